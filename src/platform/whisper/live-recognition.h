// Live text: the microphone's audio cut into speech segments by voice
// activity, each segment re-decoded as it grows and committed at its pause.
//
// - Idle, the loop only runs the voice-activity network: silence, hum and
//   noise cost a few milliseconds of CPU a second and are never decoded.
// - Speech opens a segment, with the third of a second before it so that
//   the first word keeps its onset. While it lasts, the segment is decoded
//   whole each time at least kStepSeconds of audio have come since the last
//   decoding; the decoder, not a timer, sets the pace, so a slow machine
//   decodes less often rather than falling behind. Partial text shows what
//   consecutive hypotheses agree on (local-agreement.h).
// - A pause of kSegmentPauseSeconds ends the segment: it is decoded once more,
//   whole, and that text is committed (the partials keep the words they
//   showed of it and go on with the rest: continued()); so is a segment that reaches
//   kLongestSeconds without a pause, since Whisper reads at most 30 s.
//   That pass is told what the segment's last partial pass heard: where the
//   model reads the pause as the sentence said again, and the first round
//   is those words, the round is the text (finalText in decode.h).
//   Past kLongSpeechSeconds (kLongEnglishSpeechSeconds in English) a breath
//   of kShortPauseSeconds ends it: every decoding covers the whole segment,
//   so a long one makes partials rare and the final late (on a slow core a
//   20 s segment takes seconds per pass), and read speech rarely pauses
//   longer between its sentences.
// - A word is shown once two hypotheses in a row agree on it (in languages
//   other than English, a hypothesis' last word only once the voice has
//   paused after it or the next word is heard, and a word the decoder
//   doubted only once a third agrees), or at once
//   when the decoder was sure of every token of it and it is not the
//   hypothesis' last word, where the audio ends in a word still being
//   said (local-agreement.h).
// - Once the audio is known to end (the host said stop), a partial decoding
//   in progress gives up, so that the final pass starts at once.
// - A segment whose speech frames add up to less than kShortestSpeechSeconds
//   (a click, a cough's onset) is dropped without decoding.
// - At the end of the audio the open segment is decoded and committed.
//   The final text is the segments' texts, each window of them that was
//   read again meanwhile taking their place (live-revision.h).
#pragma once

#include "platform/error.h"
#include "platform/sound/audio-source.h"
#include "platform/transcript/transcript.h"
#include "platform/whisper/worker.h"

namespace platform::whisper {

// A word waits for the first decoding after it ends: a short step keeps that
// wait short, and a slow machine's decodings space themselves out anyway.
inline constexpr double kStepSeconds = 0.15;
inline constexpr double kSegmentPauseSeconds = 0.6;
inline constexpr double kLongSpeechSeconds = 8;
// English's model decodes a few seconds in a tenth of a second, so cutting
// at its breaths pays: read speech's words came a median 0.4 s sooner.
// The multilingual model's lag is its passes' own cost, which a cut does
// not lower, and each cut adds a final pass over five beams; and a
// sentence cut short loses the context that Spanish and German need.
inline constexpr double kLongEnglishSpeechSeconds = 2.5;
inline constexpr double kShortPauseSeconds = 0.2;
inline constexpr double kLongestSeconds = 28;


// Runs on the task's worker thread, the decoder's and the detector's only
// user meanwhile. Fails when the audio or the engine failed; otherwise the
// transcript holds the final text. `partial` may be empty: no partial text
// is decoded then. Each decoding takes the threads the machine leaves free
// at the time (spare-cores.h), or `threads` when it is not kSpareThreads.
// `revision`: whether the committed segments of English are read again as
// longer windows while the speaker goes on (kNone: each keeps its own
// text).
inline constexpr int kSpareThreads = 0;
enum class Revision { kNone, kWhileIdle };
Result<> recognizeLive(Decoder& decoder, VoiceActivity& voice, sound::AudioSource& source,
                       transcript::Transcript& transcript, const PartialText& partial,
                       int threads = kSpareThreads, Revision revision = Revision::kWhileIdle);

}  // namespace platform::whisper
