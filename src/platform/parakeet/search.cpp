/*
 * Turns a window's encoder frames into tokens, along one greedy path or with a beam that gives
 * listed words a bonus. Both searches join the current prediction with a frame, read token scores
 * and then duration scores from the row, and move on by the chosen duration. The prediction is
 * renewed after a written token and kept after a blank. biasedSearch runs the greedy path first,
 * then the beam, and compares the listed words each wrote whole. A set cancel flag or a failed
 * transducer call ends a search with an error.
 */
#include "platform/parakeet/search.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "platform/parakeet/engine-text.h"

namespace platform::parakeet {
namespace {

// log-softmax of logits[0, n) in place; returns nothing, keeps the order.
void logSoftmax(float* logits, int n) {
  // Subtracting the largest logit first keeps every exponent at or below 0, so exp cannot overflow
  // on large logits. For {2, 2} the sum is 2, the shift 2 + 0.693, and both become -0.693. `n`
  // must be at least 1.
  const float top = *std::max_element(logits, logits + n);
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += std::exp(static_cast<double>(logits[i] - top));
  const float shift = top + static_cast<float>(std::log(sum));
  for (int i = 0; i < n; ++i) logits[i] -= shift;
}

// Whether `token`'s piece opens a word, where a listed word may begin.
bool opensWord(const SearchSettings& settings, int token) {
  // Without a table, or with an id outside it, the answer is false, and bestToken then begins no
  // listed word.
  return settings.wordStarts != nullptr && token >= 0 && static_cast<size_t>(token) < settings.wordStarts->size() &&
         (*settings.wordStarts)[token];
}

struct Choice {
  int token = 0;
  float logProb = 0;
};

// The best token from `node`, its bonus counted; `scores` are
// log-probabilities.
Choice bestToken(const float* scores, int vocab, const SearchSettings& settings, BiasTree::Node node) {
  const BiasTree* bias = settings.bias;
  int best = static_cast<int>(std::max_element(scores, scores + vocab) - scores);
  if (bias == nullptr || bias->empty()) return {best, scores[best]};
  // The plain best is the score to beat. With a bonus of 2, a listed token at -2.0 counts as 0.0
  // and wins over a plain best at -0.5; on a tie the earlier choice stays.
  float bestScore = scores[best];
  const auto consider = [&](const std::unordered_map<int, BiasTree::Node>& next, bool fromRoot) {
    for (const auto& [token, child] : next) {
      if (token < 0 || token >= vocab || (fromRoot && !opensWord(settings, token))) continue;
      const float biased = scores[token] + bias->bonus();
      if (biased > bestScore) {
        bestScore = biased;
        best = token;
      }
    }
  };
  if (node != 0) consider(bias->next(node), false);
  // A listed word is begun only where a word begins, as BiasTree::step
  // follows it.
  consider(bias->next(0), true);
  // The log-probability handed back is the model's own, without the bonus that may have decided
  // the choice.
  return {best, scores[best]};
}

}  // namespace

Result<std::vector<Token>> greedySearch(Transducer& transducer, const Encoded& encoded, const Sizes& sizes,
                                        const SearchSettings& settings) {
  std::vector<Token> tokens;
  Result<Prediction> prediction = transducer.start();
  if (!prediction.ok()) return prediction.error();
  const int vocab = sizes.vocab, width = sizes.predHidden;
  const int durations = static_cast<int>(sizes.durations.size());
  BiasTree::Node node = 0;
  int frame = 0, symbolsHere = 0;
  while (frame < encoded.frames) {
    if (settings.cancel != nullptr && settings.cancel->load(std::memory_order_relaxed)) {
      return Error{kDecoderFailure};
    }
    Result<std::vector<float>> logits =
        transducer.joint(encoded.projected.data() + static_cast<size_t>(frame) * width, *prediction);
    if (!logits.ok()) return logits.error();
    float* scores = logits->data();
    // The durations' logits follow the `vocab` token logits in the same row. Only the largest
    // matters here, so they are not normalised.
    const int durationIndex =
        static_cast<int>(std::max_element(scores + vocab, scores + vocab + durations) - (scores + vocab));
    int advance = sizes.durations[durationIndex];
    const bool biased = settings.bias != nullptr && !settings.bias->empty();
    logSoftmax(scores, vocab);
    const Choice choice = bestToken(scores, vocab, settings, node);
    if (choice.token == sizes.blank) {
      // A blank changes neither the prediction nor the bias node, so staying on the frame would
      // put the same question to the joint again.
      advance = std::max(advance, 1);
    } else {
      tokens.push_back({choice.token, frame, advance, choice.logProb});
      if (biased) {
        node = settings.bias->step(node, choice.token, opensWord(settings, choice.token));
      }
      prediction = transducer.next(*prediction, choice.token);
      if (!prediction.ok()) return prediction.error();
      // With a cap of 3, the third token in a row with duration 0 on a frame forces one frame
      // forward.
      if (advance == 0 && ++symbolsHere >= sizes.maxSymbolsPerStep) advance = 1;
    }
    if (advance > 0) symbolsHere = 0;
    frame += advance;
  }
  return tokens;
}

namespace {

// One path through the window. `prediction` is shared because paths from one parent start with the
// same one; a path that writes a token gets a new one and leaves its siblings' as it was.
struct Hypothesis {
  std::vector<Token> tokens;
  std::shared_ptr<const Prediction> prediction;
  double score = 0;  // log-probability and bonuses held
  int frame = 0;
  BiasTree::Node node = 0;
  int symbolsHere = 0;  // tokens written on `frame` so far
  bool stale = false;   // its last token is not yet read by `prediction`
};

// An extension of an expanded hypothesis, before its prediction is made.
struct Extension {
  // An index into `active`, whose expanded entries must stay whole until the extensions have
  // become hypotheses.
  size_t parent = 0;
  int token = -1;  // -1: the blank
  int advance = 1;
  double score = 0;
  float logProb = 0;
  BiasTree::Node node = 0;
};

// What `hypothesis` would score had its unfinished match given its bonus
// back: the score it ends with.
double settled(const Hypothesis& hypothesis, const BiasTree* bias) {
  // At node 0 no match is under way, and a complete word has earned its bonus. Otherwise a score
  // of -3 at depth 2 with a bonus of 1.5 settles at -6.
  if (bias == nullptr || hypothesis.node == 0 || bias->complete(hypothesis.node)) return hypothesis.score;
  return hypothesis.score - bias->depth(hypothesis.node) * bias->bonus();
}

// The change of score a token makes to a hypothesis at `node`: its bonus
// when it goes on along a word, less what a broken match had been given.
double biasChange(const BiasTree* bias, BiasTree::Node node, BiasTree::Node after) {
  if (bias == nullptr) return 0;
  double change = after == 0 ? 0 : bias->bonus();
  // One step deeper is the same word going on. With a bonus of 2, two steps along a word give +4;
  // breaking off there gives 0 - 4, which undoes it, and breaking off into another word's first
  // token gives 2 - 4.
  const bool continued = after != 0 && node != 0 && bias->depth(after) == bias->depth(node) + 1;
  if (node != 0 && !continued && !bias->complete(node)) change -= bias->depth(node) * bias->bonus();
  return change;
}

std::string key(const Hypothesis& hypothesis) {
  // Frame 7 with tokens 12 and 5 gives "7:12,5,". Durations are left out, so paths that wrote the
  // same tokens and reached the same frame by different durations count as one.
  std::string k = std::to_string(hypothesis.frame) + ":";
  for (const Token& token : hypothesis.tokens) k += std::to_string(token.id) + ",";
  return k;
}

// The tokens worth extending `scores` (log-probabilities) with: the `count`
// likeliest, and those that go on along a listed word from `node`.
std::vector<int> candidates(const float* scores, int vocab, int blank, size_t count, const BiasTree* bias,
                            BiasTree::Node node) {
  std::vector<int> ids;
  for (int id = 0; id < vocab; ++id) {
    if (id != blank) ids.push_back(id);
  }
  const size_t top = std::min(count, ids.size());
  std::partial_sort(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(top), ids.end(),
                    [scores](int a, int b) { return scores[a] > scores[b]; });
  ids.resize(top);
  if (bias == nullptr) return ids;
  // These come on top of the `count` likeliest. Without them a listed token the model ranks low
  // would not be tried, and its bonus could not lift it.
  const auto add = [&](BiasTree::Node from) {
    for (const auto& entry : bias->next(from)) {
      if (entry.first != blank && entry.first < vocab && std::find(ids.begin(), ids.end(), entry.first) == ids.end())
        ids.push_back(entry.first);
    }
  };
  if (node != 0) add(node);
  add(0);
  return ids;
}

}  // namespace

Result<std::vector<Token>> beamSearch(Transducer& transducer, const Encoded& encoded, const Sizes& sizes,
                                      const SearchSettings& settings, size_t beam) {
  if (encoded.frames <= 0) return std::vector<Token>{};
  // At most `beam` hypotheses are kept per step, so this limit also holds for the rows of each
  // joint and prediction call below. A beam of 0 becomes 1.
  beam = std::clamp<size_t>(beam, 1, Transducer::kMostAtOnce);
  const BiasTree* bias = settings.bias != nullptr && !settings.bias->empty() ? settings.bias : nullptr;
  const int vocab = sizes.vocab, width = sizes.predHidden;
  const int durations = static_cast<int>(sizes.durations.size());
  Result<Prediction> start = transducer.start();
  if (!start.ok()) return start.error();
  std::vector<Hypothesis> active(1);
  active[0].prediction = std::make_shared<const Prediction>(std::move(*start));
  std::vector<Hypothesis> finished;
  double bestFinished = -std::numeric_limits<double>::infinity();
  while (!active.empty()) {
    if (settings.cancel != nullptr && settings.cancel->load(std::memory_order_relaxed)) {
      return Error{kDecoderFailure};
    }
    // The earliest frame's hypotheses, scored together.
    int frame = active.front().frame;
    for (const Hypothesis& h : active) frame = std::min(frame, h.frame);
    std::vector<size_t> expanded;
    std::vector<const float*> frames;
    std::vector<const Prediction*> predictions;
    for (size_t i = 0; i < active.size(); ++i) {
      if (active[i].frame != frame) continue;
      expanded.push_back(i);
      frames.push_back(encoded.projected.data() + static_cast<size_t>(frame) * width);
      predictions.push_back(active[i].prediction.get());
    }
    Result<std::vector<std::vector<float>>> rows = transducer.joint(frames, predictions);
    if (!rows.ok()) return rows.error();
    std::vector<Extension> extensions;
    for (size_t e = 0; e < expanded.size(); ++e) {
      const Hypothesis& h = active[expanded[e]];
      float* scores = (*rows)[e].data();
      // Tokens and durations are two distributions, each normalised by itself, so that their
      // log-probabilities can be added into one score.
      logSoftmax(scores, vocab);
      logSoftmax(scores + vocab, durations);
      for (int d = 0; d < durations; ++d) {
        // A blank has to move on, so 0 counts as 1. If the model has both durations, the two
        // extensions get the same key later and the better one stays. The bias node is passed on:
        // a blank does not break a match.
        const int advance = std::max(sizes.durations[d], 1);
        extensions.push_back({expanded[e], -1, advance, h.score + scores[sizes.blank] + scores[vocab + d],
                              scores[sizes.blank], h.node});
      }
      for (int token : candidates(scores, vocab, sizes.blank, beam, bias, h.node)) {
        const BiasTree::Node after = bias ? bias->step(h.node, token, opensWord(settings, token)) : 0;
        const double change = biasChange(bias, h.node, after);
        for (int d = 0; d < durations; ++d) {
          int advance = sizes.durations[d];
          if (advance == 0 && h.symbolsHere + 1 >= sizes.maxSymbolsPerStep) advance = 1;
          extensions.push_back({expanded[e], token, advance,
                                h.score + scores[token] + change + scores[vocab + d], scores[token], after});
        }
      }
    }
    // The others and the extensions compete for the beam.
    std::vector<Hypothesis> next;
    // Only hypotheses waiting on a later frame are moved out; the expanded ones are still read as
    // parents below.
    for (size_t i = 0; i < active.size(); ++i) {
      if (active[i].frame != frame) next.push_back(std::move(active[i]));
    }
    std::sort(extensions.begin(), extensions.end(),
              [](const Extension& a, const Extension& b) { return a.score > b.score; });
    for (const Extension& x : extensions) {
      // Each hypothesis made here copies its parent's tokens, so their number is bounded, with
      // room beyond the beam for duplicates dropped afterwards. A beam of 4 with 2 expanded stops
      // at 8, the waiting ones included.
      if (next.size() >= beam + expanded.size() * 2) break;
      const Hypothesis& parent = active[x.parent];
      Hypothesis h;
      h.tokens = parent.tokens;
      h.prediction = parent.prediction;
      h.score = x.score;
      h.frame = frame + x.advance;
      h.node = x.node;
      h.symbolsHere = x.advance == 0 ? parent.symbolsHere + (x.token >= 0 ? 1 : 0) : 0;
      if (x.token >= 0) {
        h.tokens.push_back({x.token, frame, x.advance, x.logProb});
        h.stale = true;
      }
      next.push_back(std::move(h));
    }
    // One hypothesis per token sequence and frame, the best kept.
    std::sort(next.begin(), next.end(), [](const Hypothesis& a, const Hypothesis& b) { return a.score > b.score; });
    std::vector<Hypothesis> kept;
    std::vector<std::string> keys;
    for (Hypothesis& h : next) {
      if (kept.size() >= beam) break;
      // The list is sorted, so the rest are below the best finished score too. Until a hypothesis
      // finishes, the bound is minus infinity and cuts nothing.
      if (h.score < bestFinished) break;
      std::string k = key(h);
      if (std::find(keys.begin(), keys.end(), k) != keys.end()) continue;
      keys.push_back(std::move(k));
      kept.push_back(std::move(h));
    }
    // Predictions for the kept hypotheses that wrote a token this step, in
    // one call: their prediction is still their parent's.
    std::vector<size_t> wrote;
    std::vector<const Prediction*> before;
    std::vector<int> written;
    // Waiting until the beam is cut keeps this to at most `beam` predictions instead of one per
    // extension.
    for (size_t i = 0; i < kept.size(); ++i) {
      if (!kept[i].stale) continue;
      wrote.push_back(i);
      before.push_back(kept[i].prediction.get());
      written.push_back(kept[i].tokens.back().id);
    }
    if (!wrote.empty()) {
      Result<std::vector<Prediction>> after = transducer.next(before, written);
      if (!after.ok()) return after.error();
      for (size_t j = 0; j < wrote.size(); ++j) {
        kept[wrote[j]].prediction = std::make_shared<const Prediction>(std::move((*after)[j]));
        kept[wrote[j]].stale = false;
      }
    }
    active.clear();
    for (Hypothesis& h : kept) {
      // Finished hypotheses leave the beam, and the loop ends when none is left to extend. The
      // bound takes the settled score, so the bonus of a half-written word does not raise it.
      if (h.frame >= encoded.frames) {
        bestFinished = std::max(bestFinished, settled(h, bias));
        finished.push_back(std::move(h));
      } else {
        active.push_back(std::move(h));
      }
    }
  }
  std::vector<Token> best;
  double bestScore = -std::numeric_limits<double>::infinity();
  for (const Hypothesis& h : finished) {
    const double score = settled(h, bias);
    if (score > bestScore) {
      bestScore = score;
      best = h.tokens;
    }
  }
  return best;
}

size_t listedWords(const std::vector<Token>& tokens, const SearchSettings& settings) {
  if (settings.bias == nullptr || settings.bias->empty()) return 0;
  // With "New" and "New York" both listed, one token a word, "New York" counts once: at "New" the
  // next token goes on. A word written twice counts twice.
  size_t words = 0;
  BiasTree::Node node = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    node = settings.bias->step(node, tokens[i].id, opensWord(settings, tokens[i].id));
    // Whole: the word ends here, and the next token does not go on with it.
    const bool goesOn = i + 1 < tokens.size() && node != 0 && settings.bias->next(node).count(tokens[i + 1].id) > 0;
    if (node != 0 && settings.bias->complete(node) && !goesOn) ++words;
  }
  return words;
}

Result<std::vector<Token>> biasedSearch(Transducer& transducer, const Encoded& encoded, const Sizes& sizes,
                                        const SearchSettings& settings, size_t beam) {
  // The initialisers follow the order of SearchSettings' fields. The greedy path runs without the
  // bias but can still be cancelled.
  const SearchSettings unbiased{nullptr, settings.wordStarts, settings.cancel};
  Result<std::vector<Token>> greedy = greedySearch(transducer, encoded, sizes, unbiased);
  if (!greedy.ok() || settings.bias == nullptr || settings.bias->empty()) return greedy;
  Result<std::vector<Token>> biased = beamSearch(transducer, encoded, sizes, settings, beam);
  if (!biased.ok()) return biased;
  // Both are counted with the host's words, and a tie goes to the greedy path: 1 against 1 keeps
  // it, 2 against 1 takes the beam.
  return listedWords(*biased, settings) > listedWords(*greedy, settings) ? biased : greedy;
}

}  // namespace platform::parakeet
