#include "platform/whisper/live-recognition.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <system_error>

#include "platform/spare-cores.h"
#include "platform/whisper/engine-log.h"
#include "platform/whisper/live-revision.h"
#include "platform/whisper/local-agreement.h"

namespace platform::whisper {
namespace {

constexpr size_t kVadFrame = VoiceActivity::kFrame;
constexpr double kRate = sound::kDecoderRate;
// Below this a frame in speech counts towards a pause: a lower bar than the
// one that opens a segment, so that a soft syllable does not end it.
constexpr float kPauseBelow = VoiceActivity::kSpeech - 0.15f;

constexpr size_t frames(double seconds) { return static_cast<size_t>(seconds * kRate) / kVadFrame; }
constexpr size_t kPrerollFrames = frames(0.33);
constexpr size_t kPauseFrames = frames(kSegmentPauseSeconds);
constexpr size_t kShortPauseFrames = frames(kShortPauseSeconds);
constexpr size_t kLongestSamples = static_cast<size_t>(kLongestSeconds * kRate);
constexpr size_t kShortestSpeechFrames = frames(kShortestSpeechSeconds);
constexpr size_t kStepSamples = static_cast<size_t>(kStepSeconds * kRate);
constexpr float kSure = 0.95f;
constexpr size_t kUnsureTail = 1;
// A word with a token under this needs a third hypothesis
// (local-agreement.h). The guesses that German and French dictations'
// partials showed and took back mostly began with a token under it ("mit"
// at 0.19 before "mitbringen", "Feel" at 0.17 before "viele"); the words
// that stayed mostly had theirs above.
constexpr float kDoubted = 0.25f;

// While it lives, the live decoder decodes and a revision waits.
class LiveDecoding {
 public:
  explicit LiveDecoding(std::optional<Reviser>& reviser) : reviser_(reviser) {
    if (reviser_) reviser_->liveDecoding(true);
  }
  ~LiveDecoding() {
    if (reviser_) reviser_->liveDecoding(false);
  }
  LiveDecoding(const LiveDecoding&) = delete;
  LiveDecoding& operator=(const LiveDecoding&) = delete;

 private:
  std::optional<Reviser>& reviser_;
};

class Segmenter {
 public:
  Segmenter(Decoder& decoder, VoiceActivity& voice, transcript::Transcript& transcript,
            const PartialText& partial, const std::atomic<bool>* audioEnds, int threads, Revision revision)
      : threads_(threads),
        longSamples_(static_cast<size_t>(
            (decoder.settings.language == "en" ? kLongEnglishSpeechSeconds : kLongSpeechSeconds) * kRate)),
        wary_(decoder.settings.language != "en"),
        decoder_(decoder),
        transcript_(transcript),
        shown_(transcript),
        partial_(partial),
        audioEnds_(audioEnds),
        stream_(voice) {
    // The multilingual model's windows cost four to five times English's,
    // and the time the partials leave did not get a German or French
    // dictation's windows read again before its end (the same words wrong,
    // and a second state's 200 MB held).
    // A thread that cannot be started leaves each segment its own text, as
    // in the other languages: the dictation goes on.
    if (revision == Revision::kWhileIdle && decoder.settings.language == "en") {
      try {
        reviser_.emplace(decoder);
      } catch (const std::system_error&) {
        reviser_.reset();
      }
    }
  }

  // Judges the new audio frame by frame, ends the segment at a pause and
  // re-decodes the open one for partial text.
  Result<> feed(const std::vector<int16_t>& block) {
    const auto judged = [this](const float* samples, float probability) { return frame(samples, probability); };
    if (Result<> fed = stream_.feed(block, judged, Error{kDecoderFailure}); !fed.ok()) return fed;
    const bool ending = audioEnds_ != nullptr && audioEnds_->load();
    if (partial_ && inSpeech_ && !ending && segment_.size() >= decodedAt_ + kStepSamples) return refresh();
    return {};
  }

  // The end of the audio: the open segment, with what was too short to
  // judge, is the last. A revision still running would only delay its final
  // pass, which the host waits for.
  Result<> finish() {
    const Revisions revised = reviser_ ? reviser_->finish() : Revisions{};
    if (inSpeech_) segment_.insert(segment_.end(), stream_.rest().begin(), stream_.rest().end());
    if (Result<> ended = endSegment(); !ended.ok()) return ended;
    for (const std::string& piece : finalPieces(texts_, firsts_, revised)) transcript_.commit(piece);
    return {};
  }

 private:
  Result<> frame(const float* samples, float probability) {
    if (reviser_) keepForRevision(samples);
    if (!inSpeech_) {
      preroll_.insert(preroll_.end(), samples, samples + kVadFrame);
      if (preroll_.size() > kPrerollFrames * kVadFrame)
        preroll_.erase(preroll_.begin(), preroll_.end() - static_cast<std::ptrdiff_t>(kPrerollFrames * kVadFrame));
      if (probability < VoiceActivity::kSpeech) return {};
      inSpeech_ = true;
      segment_.swap(preroll_);
      preroll_.clear();
      if (reviser_ && window_.empty()) window_ = segment_;
      segmentAt_ = window_.size() - std::min(window_.size(), segment_.size());
      speechFrames_ = 1;
      quietFrames_ = 0;
      return {};
    }
    segment_.insert(segment_.end(), samples, samples + kVadFrame);
    if (probability >= VoiceActivity::kSpeech) ++speechFrames_;
    quietFrames_ = probability < kPauseBelow ? quietFrames_ + 1 : 0;
    const size_t pause = segment_.size() >= longSamples_ ? kShortPauseFrames : kPauseFrames;
    if (quietFrames_ >= pause || segment_.size() >= kLongestSamples) return endSegment();
    return {};
  }

  // Decodes the open segment whole and shows what the hypotheses agree on,
  // or what the decoder is sure of.
  // Once the audio is known to end, a partial would only delay the final
  // that the host now waits for: the decoding gives up, and the final pass
  // of the segment follows at once.
  Result<> refresh() {
    decodedAt_ = segment_.size();
    decoder_.settings.threads = threads();
    Result<Heard> heard = [&] {
      const LiveDecoding busy(reviser_);
      return decoder_.hear(segment_, audioEnds_);
    }();
    if (!heard.ok() && audioEnds_ != nullptr && audioEnds_->load()) return {};
    if (!heard.ok()) return heard.error();
    Words hypothesis;
    for (const HeardWord& word : *heard) hypothesis.push_back(word.text);
    heard_ = hypothesis;
    const size_t shown = agreement_.shown().size();
    const bool lastWordEnded = !wary_ || quietFrames_ > 0;
    const size_t doubted = wary_ ? firstUnder(*heard, shown, kDoubted) : SIZE_MAX;
    shown_.setHypothesis(joined(agreement_.update(hypothesis, sureWords(*heard, shown), lastWordEnded, doubted)));
    report();
    return {};
  }

  // The first word from `from` on with a token under `floor`, or the
  // hypothesis' end.
  static size_t firstUnder(const Heard& heard, size_t from, float floor) {
    while (from < heard.size() && heard[from].sureness >= floor) ++from;
    return from;
  }

  // How many of the hypothesis' first words may be shown on its word
  // alone: after the `shown` ones, those the decoder was sure of, kSure
  // for every token, up to the last kUnsureTail words: the audio ends
  // in them, and a word being said is the one Whisper guesses at.
  static size_t sureWords(const Heard& heard, size_t shown) {
    const size_t tail = heard.size() > kUnsureTail ? heard.size() - kUnsureTail : 0;
    return std::max(shown, std::min(firstUnder(heard, shown, kSure), tail));
  }

  Result<> endSegment() {
    Result<std::string> text = std::string();
    if (inSpeech_ && speechFrames_ >= kShortestSpeechFrames) {
      decoder_.settings.threads = threads();
      const LiveDecoding busy(reviser_);
      text = decoder_.run(segment_, Pass::kFinal, nullptr, heard_);
    }
    if (!text.ok()) return text.error();
    if (inSpeech_) {
      texts_.push_back(*text);
      if (reviser_) offerWindow();
      const Words decoded = wordsOf(*text);
      const Words kept = continued(agreement_.shown(), decoded);
      shown_.commit(kept == decoded ? *text : joined(kept));
    }
    inSpeech_ = false;
    segment_.clear();
    decodedAt_ = 0;
    heard_.clear();
    agreement_.reset();
    report();
    return {};
  }

  // The window's audio runs on through the pauses between its segments;
  // one that has held nothing but a pause for longer than a window is
  // dropped, so a long silence costs no memory.
  void keepForRevision(const float* samples) {
    if (window_.empty()) return;
    window_.insert(window_.end(), samples, samples + kVadFrame);
    if (!inSpeech_ && window_.size() - windowEnd_ > kLongestSamples) {
      window_.clear();
      windowEnd_ = 0;
    }
  }

  // The segment just committed joins the open window, or opens the next one
  // where the window would outgrow what Whisper reads at once, or where the
  // window was dropped after a long pause.
  void offerWindow() {
    const size_t segment = texts_.size() - 1;
    if (segmentAt_ == 0 || window_.size() > kLongestSamples) {
      window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(segmentAt_));
      firsts_.push_back(segment);
    }
    windowEnd_ = window_.size();
    // A window of segments with no words (a cough, a breath) is left as it
    // is: Whisper would guess words for it.
    bool said = false;
    for (size_t s = firsts_.back(); s <= segment; ++s) said = said || !texts_[s].empty();
    if (said) reviser_->offer(firsts_.back(), segment, window_);
  }

  int threads() { return threads_ == kSpareThreads ? spare_.threads() : threads_; }

  void report() {
    if (!partial_) return;
    std::string text = shown_.text();
    if (text == reported_) return;
    reported_ = std::move(text);
    partial_(reported_);
  }

  const int threads_;
  const size_t longSamples_;  // past these a breath ends the segment
  // Whether partials wait on the words the model may have guessed
  // (local-agreement.h): a hypothesis' last word, for the voice to pause
  // or the next word, and a word it doubted, for a third hypothesis. The
  // multilingual model's partials showed words half said in German and
  // French dictations; with the wait for the last word they rewrote a
  // shown word in 4.5 and 3.4 % of them live, against 5.8 and 4.8 %, the
  // words no later. In English both cut the passage's rewrites as well,
  // but showed its words 0.1 s later, a fifth of their half second, and
  // its first partial (a doubted "And") half a second later.
  const bool wary_;
  SpareCores spare_;
  Decoder& decoder_;
  // The final text: each segment as last decoded, committed only (its text
  // is read once the audio has ended and the open segment is committed).
  transcript::Transcript& transcript_;
  transcript::Transcript shown_;         // the partials: shown words kept (continued())
  const PartialText& partial_;
  const std::atomic<bool>* audioEnds_;  // may be null
  LocalAgreement agreement_;
  Words heard_;  // the open segment's last hypothesis, for its final pass
  whisper::JudgedStream stream_;
  std::vector<float> preroll_;   // the last frames before speech
  std::vector<float> segment_;   // the open segment's audio
  bool inSpeech_ = false;
  size_t speechFrames_ = 0, quietFrames_ = 0;
  size_t decodedAt_ = 0;  // the segment's length when last decoded
  std::string reported_;
  // The committed segments' texts, and the first segment of each window
  // they were read again in (live-revision.h); the final text is made of
  // them once the audio has ended.
  std::vector<std::string> texts_;
  std::vector<size_t> firsts_;
  std::optional<Reviser> reviser_;
  std::vector<float> window_;  // the open window's audio; empty: none open
  size_t windowEnd_ = 0;       // of window_: where its last segment ended
  size_t segmentAt_ = 0;       // of window_: where the open segment begins
};

}  // namespace

Result<> recognizeLive(Decoder& decoder, VoiceActivity& voice, sound::AudioSource& source,
                       transcript::Transcript& transcript, const PartialText& partial, int threads,
                       Revision revision) {
  Segmenter segmenter(decoder, voice, transcript, partial, source.endSignal(), threads, revision);
  std::vector<int16_t> block;
  Result<> read = source.next(block);
  for (; read.ok() && !block.empty(); read = source.next(block)) {
    if (Result<> fed = segmenter.feed(block); !fed.ok()) return fed;
  }
  if (Result<> finished = segmenter.finish(); !finished.ok()) return finished;
  return read;
}

}  // namespace platform::whisper
