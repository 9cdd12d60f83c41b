#include "platform/parakeet/live-recognition.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstddef>
#include <optional>

#include "platform/parakeet/engine-text.h"
#include "platform/spare-cores.h"
#include "platform/whisper/local-agreement.h"
#include "platform/whisper/words.h"

namespace platform::parakeet {
namespace {

using whisper::VoiceActivity;
using whisper::Words;

constexpr size_t kVadFrame = VoiceActivity::kFrame;
constexpr double kRate = sound::kDecoderRate;
// Below this a frame in speech counts towards a pause: a lower bar than the
// one that opens a segment, so that a soft syllable does not end it.
constexpr float kPauseBelow = VoiceActivity::kSpeech - 0.15f;

constexpr size_t samples(double seconds) { return static_cast<size_t>(seconds * kRate); }
constexpr size_t frames(double seconds) { return samples(seconds) / kVadFrame; }
constexpr size_t kPrerollFrames = frames(0.33);
constexpr size_t kPauseFrames = frames(kSegmentPauseSeconds);
constexpr size_t kShortestSpeechFrames = frames(whisper::kShortestSpeechSeconds);
constexpr size_t kLongestSamples = samples(kLongestSeconds);
constexpr size_t kStepSamples = samples(kStepSeconds);
constexpr size_t kContextSamples = samples(kContextSeconds);
// Kept after a segment's last speech frame for its final pass.
constexpr size_t kTailSamples = samples(0.3);
constexpr size_t kCommitSamples = samples(kCommitSeconds);
// A word this far before the end is committed even where the passes keep
// disagreeing on it, so that a pass never covers more than a few seconds.
// Not sooner: where librivox's recordings join mid-word, a pass now and
// then heard a sentence that was never said squeezed into a fifth of a
// second, and at 4 s one of those was committed before the next pass could
// disagree.
constexpr size_t kForcedCommitSamples = samples(8.0);
// The most committed words looked for again at the cut, and how far from
// it a pass may place them.
constexpr size_t kRepeatedWords = 3;
constexpr size_t kNearCut = samples(0.5);
// A word each of whose tokens the search gave this probability or more is
// shown on one pass, unless it is the last one heard: the audio may end in
// the middle of it.
constexpr float kSure = 0.95f;

class Segmenter {
 public:
  Segmenter(LiveWorker& worker, transcript::Transcript& transcript, const whisper::PartialText& partial,
            const std::atomic<bool>* audioEnds, int threads)
      : threads_(threads),
        hearing_(worker.hearing),
        transcript_(transcript),
        shown_(transcript),
        partial_(partial),
        audioEnds_(audioEnds),
        stream_(*worker.voice) {}

  // Judges the new audio frame by frame, ends the segment at a pause and
  // decodes the open one's newest audio for partial text.
  Result<> feed(const std::vector<int16_t>& block) {
    const auto judged = [this](const float* samples, float probability) { return frame(samples, probability); };
    if (Result<> fed = stream_.feed(block, judged, Error{kDecoderFailure}); !fed.ok()) return fed;
    const bool ending = audioEnds_ != nullptr && audioEnds_->load();
    if (partial_ && inSpeech_ && !ending && segment_.size() >= decodedAt_ + kStepSamples) return refresh();
    return {};
  }

  // The end of the audio: the open segment, with what was too short to
  // judge, is the last.
  Result<> finish() {
    if (inSpeech_) segment_.insert(segment_.end(), stream_.rest().begin(), stream_.rest().end());
    if (Result<> ended = endSegment(); !ended.ok()) return ended;
    for (const std::string& text : texts_) transcript_.commit(text);
    return {};
  }

 private:
  Result<> frame(const float* samples, float probability) {
    if (!inSpeech_) {
      preroll_.insert(preroll_.end(), samples, samples + kVadFrame);
      if (preroll_.size() > kPrerollFrames * kVadFrame)
        preroll_.erase(preroll_.begin(), preroll_.end() - static_cast<std::ptrdiff_t>(kPrerollFrames * kVadFrame));
      if (probability < VoiceActivity::kSpeech) return {};
      inSpeech_ = true;
      segment_.swap(preroll_);
      preroll_.clear();
      speechFrames_ = 1;
      quietFrames_ = 0;
      lastSpeech_ = segment_.size();
      return {};
    }
    segment_.insert(segment_.end(), samples, samples + kVadFrame);
    if (probability >= VoiceActivity::kSpeech) {
      ++speechFrames_;
      lastSpeech_ = segment_.size();
    }
    quietFrames_ = probability < kPauseBelow ? quietFrames_ + 1 : 0;
    if (quietFrames_ >= kPauseFrames || segment_.size() >= kLongestSamples) return endSegment();
    return {};
  }

  // The words after the cut, decoded with the context before it up to
  // `to`; their times in the segment's samples. Nothing when the pass heard
  // no word at all, not even the context's: Parakeet (transformers' as
  // well as ours) hears nothing in some stretches of a few seconds that
  // begin inside a word, where a longer one hears every word.
  Result<std::optional<std::vector<TimedWord>>> afterCut(size_t to, const std::atomic<bool>* cancel) {
    const size_t from = cut_ > kContextSamples ? cut_ - kContextSamples : 0;
    to = std::max(from, std::min(to, segment_.size()));
    const int threads = threads_ > 0 ? threads_ : spare_.threads();
    Result<std::vector<TimedWord>> heard = hearing_.words(segment_.data() + from, to - from, threads, cancel);
    if (!heard.ok()) return heard.error();
    if (heard->empty()) return std::optional<std::vector<TimedWord>>();
    for (TimedWord& word : *heard) {
      word.start += from;
      word.end += from;
    }
    // A pass places a word's tokens a frame or a few earlier or later than
    // the pass before (its context starts elsewhere), so the words after the
    // cut are found by the words before it: where this pass hears the last
    // committed words again near the cut, what follows them is new. Only
    // where it does not are they found by time, from where the word after
    // the last committed one began.
    const size_t slack = hearing_.frameSamples();
    // Of the places that hear them, the one nearest the cut: a short word
    // ("to", "the") may come again a few words on.
    std::optional<size_t> found;
    for (size_t count = std::min({kRepeatedWords, committed_.size(), heard->size()}); count > 0 && !found; --count) {
      size_t nearest = SIZE_MAX;
      for (size_t at = count; at <= heard->size(); ++at) {
        const TimedWord& last = (*heard)[at - 1];
        const size_t distance = last.end > cut_ ? last.end - cut_ : cut_ - last.end;
        if (distance > kNearCut || distance >= nearest) continue;
        bool same = true;
        for (size_t i = 0; i < count && same; ++i)
          same = whisper::spokenForm((*heard)[at - count + i].text) ==
                 whisper::spokenForm(committed_[committed_.size() - count + i]);
        if (!same) continue;
        nearest = distance;
        found = at;
      }
    }
    size_t first = 0;
    if (found) {
      first = *found;
    } else {
      while (first < heard->size() && (*heard)[first].start + slack < cut_) ++first;
    }
    return std::optional(std::vector<TimedWord>(
        std::make_move_iterator(heard->begin() + static_cast<std::ptrdiff_t>(first)),
        std::make_move_iterator(heard->end())));
  }

  // Decodes the newest audio, commits the words that have settled and shows
  // what the passes agree on.
  // Once the audio is known to end, a partial would only delay the final
  // that the host now waits for: the decoding gives up, and the final pass
  // of the segment follows at once.
  Result<> refresh() {
    decodedAt_ = segment_.size();
    Result<std::optional<std::vector<TimedWord>>> pass = afterCut(segment_.size(), audioEnds_);
    if (!pass.ok() && audioEnds_ != nullptr && audioEnds_->load()) return {};
    if (!pass.ok()) return pass.error();
    if (!*pass) return {};  // a pass that heard nothing tells nothing
    std::vector<TimedWord>* heard = &**pass;
    const size_t end = segment_.size();
    size_t agreed = 0;
    while (agreed < heard->size() && agreed < pending_.size() &&
           whisper::spokenForm((*heard)[agreed].text) == whisper::spokenForm(pending_[agreed].text))
      ++agreed;
    size_t settled = 0;
    while (settled < heard->size()) {
      const TimedWord& word = (*heard)[settled];
      const bool agreedAndOld = settled < agreed && word.end + kCommitSamples <= end;
      if (!agreedAndOld && word.end + kForcedCommitSamples > end) break;
      ++settled;
    }
    for (size_t i = 0; i < settled; ++i) committed_.push_back((*heard)[i].text);
    if (settled > 0) {
      const size_t next = settled < heard->size() ? (*heard)[settled].start : (*heard)[settled - 1].end;
      cut_ = std::max(cut_, std::max(next, (*heard)[settled - 1].start + 1));
    }
    pending_.assign(heard->begin() + static_cast<std::ptrdiff_t>(settled), heard->end());

    Words hypothesis = committed_;
    for (const TimedWord& word : pending_) hypothesis.push_back(word.text);
    size_t sure = committed_.size();
    while (sure + 1 < hypothesis.size() && pending_[sure - committed_.size()].sureness >= kSure) ++sure;
    sure = std::max(sure, agreement_.shown().size());
    const bool lastWordEnded = quietFrames_ > 0;
    shown_.setHypothesis(whisper::joined(agreement_.update(hypothesis, sure, lastWordEnded)));
    report();
    return {};
  }

  Result<> endSegment() {
    Words words;
    if (inSpeech_ && speechFrames_ >= kShortestSpeechFrames) {
      // The pause that ended the segment is left out but for a margin: a
      // second of audio with more than half of it digital silence skews the
      // features' normalisation, and the model heard nothing in it.
      Result<std::optional<std::vector<TimedWord>>> pass = afterCut(lastSpeech_ + kTailSamples, nullptr);
      if (!pass.ok()) return pass.error();
      words = committed_;
      for (const TimedWord& word : *pass ? **pass : pending_) words.push_back(word.text);
    }
    if (inSpeech_) {
      const std::string text = whisper::joined(words);
      texts_.push_back(text);
      const Words kept = whisper::continued(agreement_.shown(), words);
      shown_.commit(kept == words ? text : whisper::joined(kept));
    }
    inSpeech_ = false;
    segment_.clear();
    decodedAt_ = 0;
    cut_ = 0;
    committed_.clear();
    pending_.clear();
    agreement_.reset();
    report();
    return {};
  }

  void report() {
    if (!partial_) return;
    std::string text = shown_.text();
    if (text == reported_) return;
    reported_ = std::move(text);
    partial_(reported_);
  }

  const int threads_;
  SpareCores spare_;
  Hearing& hearing_;
  // The final text: each segment's words, committed once the audio has
  // ended.
  transcript::Transcript& transcript_;
  transcript::Transcript shown_;  // the partials: shown words kept (continued())
  const whisper::PartialText& partial_;
  const std::atomic<bool>* audioEnds_;  // may be null
  whisper::LocalAgreement agreement_;
  whisper::JudgedStream stream_;
  std::vector<float> preroll_;  // the last frames before speech
  std::vector<float> segment_;  // the open segment's audio
  bool inSpeech_ = false;
  size_t speechFrames_ = 0, quietFrames_ = 0;
  size_t decodedAt_ = 0;  // the segment's length when last decoded
  size_t lastSpeech_ = 0;  // of segment_: where its last speech frame ends
  size_t cut_ = 0;        // of segment_: where the words not yet committed begin
  Words committed_;       // the open segment's words before the cut
  std::vector<TimedWord> pending_;  // the last pass' words after the cut
  std::string reported_;
  std::vector<std::string> texts_;  // the finished segments' texts
};

}  // namespace

Result<> recognizeLive(LiveWorker& worker, sound::AudioSource& source, transcript::Transcript& transcript,
                       const whisper::PartialText& partial, int threads) {
  Segmenter segmenter(worker, transcript, partial, source.endSignal(), threads);
  std::vector<int16_t> block;
  Result<> read = source.next(block);
  for (; read.ok() && !block.empty(); read = source.next(block)) {
    if (Result<> fed = segmenter.feed(block); !fed.ok()) return fed;
  }
  if (Result<> finished = segmenter.finish(); !finished.ok()) return finished;
  return read;
}

}  // namespace platform::parakeet
