// The live loop on the real model, fed by a scripted source as a microphone
// would feed it: what it commits, what it shows meanwhile, and what it
// never decodes.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <future>
#include <memory>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "backends/whisper/engine.h"
#include "platform/whisper/live-recognition.h"
#include "platform/whisper/live-revision.h"
#include "platform/whisper/local-agreement.h"
#include "support/wer.h"

namespace {

using namespace whisper_test;
using namespace platform::whisper;

const std::string kClip = "sense_and_sensibility_01_austen_64kb-0870";  // 7 s, one sentence

struct LiveRun {
  platform::Result<> outcome;
  std::string text;  // the transcript's at the end
  std::vector<std::string> partials;
  std::vector<Decoding> decodings;

  size_t finalDecodings() const {
    return static_cast<size_t>(std::count_if(decodings.begin(), decodings.end(),
                                             [](const Decoding& d) { return !d.partial; }));
  }
  size_t longestWindow() const {
    size_t longest = 0;
    for (const Decoding& d : decodings) longest = std::max(longest, d.samples);
    return longest;
  }
};

LiveRun runLive(Samples audio, bool partials, std::optional<size_t> errorAfter = {},
               ScriptedSource** exposed = nullptr) {
  clearDecodings();
  Decoder decoder = englishDecoder();
  auto voice = detector();  // new, as each task's (VoiceActivity.ANewDetectorStartsAsOneJustReset)
  ScriptedSource source(std::move(audio), 1600, errorAfter);  // 100 ms, a capture callback's worth
  if (exposed != nullptr) *exposed = &source;
  platform::transcript::Transcript transcript({true, "en", {}});
  LiveRun run;
  PartialText partial;
  if (partials) partial = [&run](const std::string& text) { run.partials.push_back(text); };
  // The segments' own texts: what is read again, and when, follows the
  // threads' timing (LiveRevision below).
  run.outcome = recognizeLive(decoder, *voice, source, transcript, partial, kSpareThreads, Revision::kNone);
  run.text = transcript.text();
  run.decodings = decodings();
  return run;
}

// Whether a later text takes back any word of an earlier one, compared as
// spoken.
bool takesBack(const std::string& earlier, const std::string& later) {
  const Words before = wordsOf(earlier), after = wordsOf(later);
  if (after.size() < before.size()) return true;
  for (size_t i = 0; i < before.size(); ++i) {
    if (spokenForm(before[i]) != spokenForm(after[i])) return true;
  }
  return false;
}

TEST(LiveRecognition, SpeechThenSilenceCommitsOneTextShownGrowingMeanwhile) {
  Samples audio = silence(0.5);
  append(audio, recording(kClip));
  append(audio, silence(2));
  const LiveRun run = runLive(audio, true);
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.error().localizedDescription;
  std::cout << run.text << "\n";
  EXPECT_LE(wer::rate(wer::words(reference(kClip)), run.text), 0.25) << run.text;
  // One segment, decoded once to commit, from just before the speech to
  // its pause: the silence around it is not decoded.
  EXPECT_EQ(run.finalDecodings(), 1u);
  EXPECT_LE(run.longestWindow(), seconds(7.1 + 0.33 + 0.6 + 0.1));
  EXPECT_GE(run.longestWindow(), seconds(5));
  // Partial texts: growing as the speech goes on, shown word by word, and
  // the committed text last, with the words shown before kept where its
  // decoding heard them otherwise (a first "And" it restores): at most a
  // word or two.
  ASSERT_GE(run.partials.size(), 3u);
  EXPECT_LE(wer::errors(wer::words(run.text), wer::words(run.partials.back())), 2u)
      << run.partials.back();
  EXPECT_LT(wordsOf(run.partials.front()).size(), wordsOf(run.text).size() / 2)
      << run.partials.front();
  size_t takebacks = 0;
  for (size_t i = 1; i < run.partials.size(); ++i) {
    EXPECT_NE(run.partials[i], run.partials[i - 1]) << "the same text reported twice";
    takebacks += takesBack(run.partials[i - 1], run.partials[i]);
    std::cout << "partial " << i << ": " << run.partials[i] << "\n";
  }
  // Words are taken back only when two hypotheses agree on others: now and
  // then, not at every step as each new guess would.
  EXPECT_LE(takebacks, run.partials.size() / 4);
}

TEST(LiveRecognition, SpeechEndingWithTheAudioIsCommitted) {
  const LiveRun run = runLive(recording(kClip), false);
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.error().localizedDescription;
  EXPECT_LE(wer::rate(wer::words(reference(kClip)), run.text), 0.25) << run.text;
  EXPECT_EQ(run.finalDecodings(), 1u);
}

TEST(LiveRecognition, SoundsThatAreNotSpeechAreNeverDecoded) {
  Samples audio = silence(2);
  append(audio, whiteNoise(3, 0.05));
  append(audio, hum(3, 50, 0.3));
  append(audio, clicks(3, 0.25, 0.8));
  append(audio, silence(1));
  const LiveRun run = runLive(audio, true);
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.error().localizedDescription;
  EXPECT_EQ(run.text, "");
  EXPECT_TRUE(run.partials.empty()) << run.partials.front();
  EXPECT_TRUE(run.decodings.empty()) << run.decodings.size() << " decodings";
}

// A recording cut to its speech, as `voice` hears it.
Samples speechOf(const Samples& clip, VoiceActivity& voice) {
  std::vector<float> probabilities;
  voice.reset();
  EXPECT_TRUE(voice.append(asFloat(clip).data(), clip.size(), probabilities));
  const auto first = std::find_if(probabilities.begin(), probabilities.end(),
                                  [](float p) { return p >= 0.5f; });
  const auto last = std::find_if(probabilities.rbegin(), probabilities.rend(),
                                 [](float p) { return p >= 0.5f; });
  const size_t from = static_cast<size_t>(first - probabilities.begin()) * VoiceActivity::kFrame;
  const size_t to = static_cast<size_t>(probabilities.rend() - last) * VoiceActivity::kFrame;
  return Samples(clip.begin() + static_cast<std::ptrdiff_t>(from), clip.begin() + static_cast<std::ptrdiff_t>(to));
}

// The five recordings, each cut to its speech, twice over: well past
// Whisper's 30 s with no pause the detector would end a segment at.
Samples speechWithoutPauses() {
  auto voice = detector();
  Samples out;
  for (int round = 0; round < 2; ++round) {
    for (const auto& [name, text] : wer::librivoxTranscripts()) append(out, speechOf(recording(name), *voice));
  }
  return out;
}

// Two sentences read one after the other with a breath between them, far
// shorter than a pause: in English the breath ends the first segment, so
// that the second sentence's passes do not decode the first one again.
TEST(LiveRecognition, EnglishSpeechEndsItsSegmentAtABreathOnceItHasLastedAFewSeconds) {
  const std::string second = "sense_and_sensibility_01_austen_64kb-0920";
  auto voice = detector();
  Samples audio = silence(0.5);
  const Samples first = speechOf(recording(kClip), *voice);
  ASSERT_GT(first.size(), seconds(kLongEnglishSpeechSeconds));
  ASSERT_LT(first.size(), seconds(kLongSpeechSeconds));
  append(audio, first);
  append(audio, silence(kShortPauseSeconds + 0.15));
  append(audio, speechOf(recording(second), *voice));
  append(audio, silence(1));
  const LiveRun run = runLive(audio, true);
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.error().localizedDescription;
  std::cout << run.text << "\n";
  EXPECT_EQ(run.finalDecodings(), 2u);
  EXPECT_LT(run.longestWindow(), first.size() + seconds(0.33 + kShortPauseSeconds + 0.15 + 0.1));
  EXPECT_LE(wer::rate(wer::words(reference(kClip) + " " + reference(second)), run.text), 0.25) << run.text;
}

TEST(LiveRecognition, SpeechWithoutPausesIsCommittedEvery28Seconds) {
  Samples audio = speechWithoutPauses();
  const double spoken = static_cast<double>(audio.size()) / kRate;
  ASSERT_GT(spoken, 2 * kLongestSeconds * 0.75);
  append(audio, silence(1));
  const LiveRun run = runLive(audio, false);
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.error().localizedDescription;
  std::cout << spoken << " s of speech: " << run.text << "\n";
  for (const Decoding& d : run.decodings) {
    EXPECT_LE(d.samples, seconds(kLongestSeconds)) << "a window longer than the longest segment";
    std::cout << "window of " << static_cast<double>(d.samples) / kRate << " s\n";
  }
  EXPECT_EQ(run.longestWindow(), seconds(kLongestSeconds)) << "no segment was cut at its length";
  EXPECT_LE(wer::rate(wer::words(allReferences(2)), run.text), 0.3) << run.text;
}

// A partial pass reuses its decoder's state, and its encoder is sized to
// the segment: the attention's keys past the segment's end are padding that
// a longer segment encoded before has filled. The same audio must give the
// same words, each as sure to the last bit, after any other segment.
TEST(LiveRecognition, APartialPassHearsTheSameWhateverTheStateEncodedBefore) {
  const std::vector<float> clip = asFloat(recording(kClip));
  Samples longer = allRecordings();
  longer.resize(std::min(longer.size(), seconds(25)));
  Decoder decoder = englishDecoder();
  const auto first = decoder.hear(clip);
  ASSERT_TRUE(first.ok());
  ASSERT_FALSE(first->empty());
  ASSERT_TRUE(decoder.hear(asFloat(longer)).ok());
  const auto again = decoder.hear(clip);
  ASSERT_TRUE(again.ok());
  ASSERT_EQ(again->size(), first->size());
  for (size_t i = 0; i < first->size(); ++i) {
    EXPECT_EQ((*again)[i].text, (*first)[i].text) << i;
    EXPECT_EQ((*again)[i].sureness, (*first)[i].sureness) << (*first)[i].text;
  }
}

TEST(LiveRecognition, AFailingSourceEndsWithItsError) {
  const LiveRun run = runLive(recording(kClip), false, seconds(3));
  ASSERT_FALSE(run.outcome.ok());
  EXPECT_EQ(run.outcome.error().localizedDescription, ScriptedSource::kError);
}

// The host says stop while a partial decoding runs (the longest of the
// run, 20 ms into it): that decoding gives up rather than finishing a
// partial no one will see, no partial follows, and the segment's final pass
// comes next. whisper.cpp looks at the stop only between its steps (after
// the encoder, between tokens), so how soon it gives up is the machine's;
// that it gives up is ours.
TEST(LiveRecognition, AStopDuringAPartialDecodingGivesItUpAndTheFinalPassFollows) {
  Samples audio = recording(kClip);
  append(audio, silence(1));
  const LiveRun clean = runLive(audio, true);
  ASSERT_TRUE(clean.outcome.ok());
  size_t longest = 0;
  for (size_t i = 0; i < clean.decodings.size(); ++i) {
    const Decoding& d = clean.decodings[i];
    if (d.partial && d.ended - d.started > clean.decodings[longest].ended - clean.decodings[longest].started)
      longest = i;
  }
  ASSERT_TRUE(clean.decodings[longest].partial);
  EXPECT_EQ(clean.decodings[longest].outcome, 0);

  ScriptedSource* source = nullptr;
  std::thread stopper;
  beforeEachDecoding([&](size_t index) {
    if (index != longest) return;
    stopper = std::thread([&source] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      source->signalEnd();
    });
  });
  const LiveRun stopped = runLive(audio, true, {}, &source);
  beforeEachDecoding({});
  if (stopper.joinable()) stopper.join();
  ASSERT_TRUE(stopped.outcome.ok()) << stopped.outcome.error().localizedDescription;
  ASSERT_GT(stopped.decodings.size(), longest + 1);
  const Decoding& cut = stopped.decodings[longest];
  EXPECT_TRUE(cut.partial);
  EXPECT_NE(cut.outcome, 0) << "the partial decoding ran to its end after the stop";
  EXPECT_FALSE(stopped.decodings[longest + 1].partial) << "another partial came after the stop";
  EXPECT_LE(wer::rate(wer::words(reference(kClip)), stopped.text), 0.25) << stopped.text;
}

// How long reading `audio` again takes, offered whole as one window, on
// this machine now: what a revision's waits and give-ups are measured
// against.
std::chrono::steady_clock::duration revisionTime(const Decoder& decoder, const Samples& audio, size_t last) {
  Reviser reviser(decoder);
  const auto from = std::chrono::steady_clock::now();
  reviser.offer(0, last, asFloat(audio));
  EXPECT_EQ(reviser.finish(false).size(), 1u);
  return std::chrono::steady_clock::now() - from;
}

// Offers `audio` as one window and returns once its decoding has started.
void offerUntilDecoding(Reviser& reviser, const Samples& audio, size_t last) {
  auto started = std::make_shared<std::promise<void>>();
  beforeEachDecoding([started](size_t index) {
    if (index == 0) started->set_value();
  });
  clearDecodings();
  reviser.offer(0, last, asFloat(audio));
  started->get_future().wait();
  beforeEachDecoding({});
}

// Two sentences committed as two segments, then offered as one window: it
// is read again as a file's window, on a thread that only takes a core
// nothing else wants, and the longer offer is the one that stands.
TEST(LiveRevision, CommittedSegmentsAreReadAgainAsOneWindowOnAnIdleCore) {
  const std::string second = "sense_and_sensibility_01_austen_64kb-0920";
  Samples first = recording(kClip);
  append(first, silence(0.6));
  Samples both = first;
  append(both, recording(second));
  append(both, silence(0.6));
  std::atomic<int> notIdle{0};
  beforeEachDecoding([&](size_t) { notIdle += sched_getscheduler(0) != SCHED_IDLE; });
  clearDecodings();
  Decoder decoder = englishDecoder();
  Reviser reviser(decoder);
  reviser.offer(0, 0, asFloat(first));
  reviser.offer(0, 1, asFloat(both));
  const Revisions revised = reviser.finish(false);
  beforeEachDecoding({});
  EXPECT_EQ(notIdle, 0);
  ASSERT_EQ(revised.size(), 1u);
  EXPECT_EQ(revised.begin()->first, 0u);
  EXPECT_EQ(revised.begin()->second.last, 1u);
  const std::string& text = revised.begin()->second.text;
  std::cout << text << "\n";
  EXPECT_LE(wer::rate(wer::words(reference(kClip) + " " + reference(second)), text), 0.1) << text;
  for (const Decoding& d : decodings()) EXPECT_FALSE(d.partial);
}

// A revision gives way to the live decoder: while a partial or a final
// pass decodes it waits at its next step, for as long as that takes, and
// goes on once it is done.
TEST(LiveRevision, ARevisionWaitsWhileTheLiveDecoderDecodes) {
  Samples audio = recording(kClip);
  append(audio, silence(0.6));
  Decoder decoder = englishDecoder();
  const auto whole = revisionTime(decoder, audio, 0);

  Reviser reviser(decoder);
  reviser.liveDecoding(true);
  offerUntilDecoding(reviser, audio, 0);
  std::this_thread::sleep_for(2 * whole);
  ASSERT_EQ(decodings().size(), 1u);
  EXPECT_EQ(decodings()[0].ended, std::chrono::steady_clock::time_point{}) << "the revision did not wait";
  reviser.liveDecoding(false);
  const Revisions revised = reviser.finish(false);
  ASSERT_EQ(revised.size(), 1u);
  EXPECT_LE(wer::rate(wer::words(reference(kClip)), revised.begin()->second.text), 0.25);
}

// The audio's end gives up the revision that runs, rather than keeping the
// host's final waiting for it, and what it would have given is not kept.
// The encoder of Whisper's 30 s takes most of a revision's time and looks
// at the abort between its operations: giving up takes a small part of
// what the whole revision takes on the same machine.
TEST(LiveRevision, TheEndGivesUpTheRevisionThatRuns) {
  Samples audio = allRecordings();
  audio.resize(std::min(audio.size(), seconds(28)));
  Decoder decoder = englishDecoder();
  const auto whole = revisionTime(decoder, audio, 3);

  Reviser reviser(decoder);
  offerUntilDecoding(reviser, audio, 3);
  const auto asked = std::chrono::steady_clock::now();
  const Revisions revised = reviser.finish();
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_TRUE(revised.empty());
  const std::vector<Decoding> all = decodings();
  ASSERT_EQ(all.size(), 1u) << "the revision went on to another attempt";
  EXPECT_NE(all[0].outcome, 0) << "the decoding ran to its end";
  EXPECT_LT(took, whole / 4) << "given up after " << std::chrono::duration<double>(took).count() << " s of "
                             << std::chrono::duration<double>(whole).count() << " s";
}

}  // namespace
