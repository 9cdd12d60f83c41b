// Live text on Parakeet: the microphone's audio cut into speech segments by
// voice activity, and the open segment's newest audio decoded again as it
// grows, from the last words committed on.
//
// - Idle, the loop only runs the voice-activity network: silence, hum and
//   noise are never decoded.
// - Speech opens a segment, with the third of a second before it so that
//   the first word keeps its onset. While it lasts, each time at least
//   kStepSeconds of audio have come since the last decoding, the audio from
//   kContextSeconds before the cut to the end is decoded (the decoder, not a
//   timer, sets the pace). The transducer gives each word the frames it was
//   heard on, so the words heard before the cut, the context's, are known and
//   dropped, and a pass costs the audio after the cut, not the segment.
// - A word is committed once two passes in a row hear the same words up to
//   it and it ends kCommitSeconds or more before the audio decoded: a
//   transducer's words that far from the end no longer change with more
//   audio. The cut moves to its end. Committed words are never decoded
//   again, nor taken back.
// - Partial text: the committed words, then what consecutive passes agree
//   on after them, or a word the search was sure of that is not the last
//   one heard (whisper/local-agreement.h).
// - A pause of kSegmentPauseSeconds ends the segment, and so does
//   kLongestSeconds of speech without one: what follows the cut is decoded
//   once more and committed, and the segment's text is its words.
// - Once the audio is known to end (the host said stop), a partial decoding
//   in progress gives up, so that the final pass starts at once.
// - A segment whose speech frames add up to less than kShortestSpeechSeconds
//   (a click, a cough's onset) is dropped without decoding.
#pragma once

#include "platform/error.h"
#include "platform/parakeet/hearing.h"
#include "platform/sound/audio-source.h"
#include "platform/transcript/transcript.h"
#include "platform/whisper/voice-activity.h"
#include "platform/whisper/worker.h"

namespace platform::parakeet {

inline constexpr double kStepSeconds = 0.15;
inline constexpr double kSegmentPauseSeconds = 0.6;
inline constexpr double kLongestSeconds = 60;
// Decoded before the cut with each pass. With 1 s, a pass that began just
// before a word cut short now and then heard a sentence that was never
// said, or dropped the word; the read passage lost a word in two replays
// of three, and none at 2 s, whose words came 0.08 s later.
inline constexpr double kContextSeconds = 2.0;
inline constexpr double kCommitSeconds = 1.2;

// What the live loop decodes with: a hearing of its own and a detector.
struct LiveWorker {
  Hearing hearing;
  std::unique_ptr<whisper::VoiceActivity> voice;
};

// Runs on the task's worker thread, the hearing's and the detector's only
// user meanwhile. Fails when the audio or the engine failed; otherwise the
// transcript holds the final text. `partial` may be empty: no partial text
// is decoded then. Each decoding takes the threads the machine leaves free
// (spare-cores.h), or `threads` when it is not 0.
Result<> recognizeLive(LiveWorker& worker, sound::AudioSource& source, transcript::Transcript& transcript,
                       const whisper::PartialText& partial, int threads = 0);

}  // namespace platform::parakeet
