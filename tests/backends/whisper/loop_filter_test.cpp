// The logits filter that ends a decoding once its text loops, on the real
// model's tokens: where it ends one, and where text a person says goes on.
#include <gtest/gtest.h>
#include <whisper.h>

#include <cmath>
#include <string>
#include <vector>

#include "backends/whisper/engine.h"
#include "platform/whisper/decode.h"

namespace {

using namespace whisper_test;
using platform::whisper::endAtLoop;

// `text` as the model's tokens, with `timestamps` timestamp tokens after
// its first `at` characters (a segment's end and the next one's start).
std::vector<whisper_token_data> tokensOf(whisper_context* model, const std::string& text, size_t at = 0,
                                         int timestamps = 0) {
  std::vector<whisper_token_data> out;
  const auto push = [&](whisper_token id) {
    whisper_token_data data{};
    data.id = id;
    out.push_back(data);
  };
  const auto add = [&](const std::string& piece) {
    std::vector<whisper_token> ids(piece.size() + 8);
    const int count = whisper_tokenize(model, piece.c_str(), ids.data(), static_cast<int>(ids.size()));
    for (int i = 0; i < count; ++i) push(ids[static_cast<size_t>(i)]);
  };
  add(text.substr(0, timestamps > 0 ? at : text.size()));
  for (int i = 0; i < timestamps; ++i) push(whisper_token_beg(model) + 50);
  if (timestamps > 0) add(text.substr(at));
  return out;
}

// Whether the filter left the end of text as the one token to write.
bool ends(whisper_context* model, const std::vector<whisper_token_data>& tokens) {
  std::vector<float> logits(static_cast<size_t>(whisper_n_vocab(model)), 0.5f);
  endAtLoop(model, nullptr, tokens.data(), static_cast<int>(tokens.size()), logits.data(), nullptr);
  const auto end = static_cast<size_t>(whisper_token_eot(model));
  bool onlyEnd = logits[end] == 0.5f, untouched = true;
  for (size_t token = 0; token < logits.size(); ++token) {
    untouched = untouched && logits[token] == 0.5f;
    if (token != end) onlyEnd = onlyEnd && logits[token] == -INFINITY;
  }
  EXPECT_TRUE(onlyEnd || untouched);
  return onlyEnd;
}

TEST(LoopFilter, EndsADecodingOnceItsWordsLoopInFull) {
  const auto decoder = englishDecoder();
  whisper_context* model = decoder.model.get();
  const std::string round = "He might even have been made amiable himself.";
  const struct {
    const char* name;
    std::string text;
    bool ends;
  } cases[] = {
      {"a sentence said twice, the next word begun", round + " " + round + " He", true},
      {"its last word may still go on", round + " " + round, false},
      {"half a round again is no loop yet", round + " He might even", false},
      {"a phrase said again after other words", "I will call you about it and I will call you again", false},
      {"a word said twice", "It had had no", false},
      {"a word three times", "It had had had no", true},
      {"a short run said twice", "Mr. John, Mr. John, Mr", true},
      {"one word in six heard otherwise", "The customer's servers will be ready next week. The customer's server will "
                                          "be ready next week. The",
       true},
      {"a stutter, however the word goes on", "he was not an old-s-y-y-y-y-y-y-y-y-y-y-y", true},
      {"nothing written yet", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ends(model, tokensOf(model, c.text)), c.ends) << c.name;
  // With Whisper's timestamps a round ends in timestamp tokens; the loop
  // is seen once the next round opens.
  const std::string twice = "Thank you. Thank you.";
  EXPECT_FALSE(ends(model, tokensOf(model, twice, twice.size(), 2)));
  EXPECT_TRUE(ends(model, tokensOf(model, twice + " Thank", twice.size(), 2)));
}

}  // namespace
