// What live text shows of a segment that is still being spoken: the words
// that consecutive hypotheses agree on, not each guess of the moment.
//
// Whisper re-decodes the whole segment each time more audio has come, and
// the end of each hypothesis is its guess at a word still being said ("the
// pro" becomes "the proforma" becomes "the proforma invoice"). A word is
// shown once kAgreeing hypotheses in a row hold it, at the same place and
// after the same words; the words are compared as spoken (case and
// punctuation aside), and written as the newest hypothesis writes them, so
// that a comma the model adds once the sentence goes on is not a change of
// word. Whisper drops and restores a sentence's first word ("And") from one
// hypothesis to the next: texts are lined up with one of them allowed an
// opening word the other lacks, so that the words after it are agreed all
// the same (the first partial waited a second for two hypotheses to agree
// on the "And"), and the opening word is shown only once two hold it. A
// shown word is taken back only when the last kMoving hypotheses agree on
// something else in its place, and two that agree on the absence of a
// shown first word are no reason to take it back. Words the caller has
// other evidence for (the decoder was sure of them) are shown on one
// hypothesis, where they follow the shown words on. Where the caller says
// the audio may end inside the hypothesis' last word (the voice has not
// paused), that word is not shown on agreement: two passes a fraction of a
// second apart both hear a word half said ("Bonjour clair" before "Bonjour
// Claire, merci", "tout" before "toute la journée"), and it waits for the
// next word or the pause. Words the caller says the decoder doubted are
// shown once kDoubtedAgreeing hypotheses hold them: two passes on the first
// half second of a sentence agree on a guess ("mit dem" before "mitbringen
// die", "Feel" before "viele Grüße") that a third hears otherwise.
// Knows nothing of Whisper: words in, words out.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/whisper/words.h"

namespace platform::whisper {

// The words that a finished segment keeps in live text: those `shown`, then
// what `decoded`, its last decoding, says after the last of them. That
// decoding reads the whole segment once more and may drop or restore its
// first word, or hear a shown word anew; showing that would rewrite what the
// reader has read, and the final text takes the decoding as it is anyway.
// When the decoding does not hold the last shown word, or holds fewer than
// half of them, the shown words were on a wrong track and it replaces them.
Words continued(const Words& shown, const Words& decoded);

class LocalAgreement {
 public:
  static constexpr size_t kAgreeing = 2;
  static constexpr size_t kDoubtedAgreeing = 3;
  static constexpr size_t kMoving = 4;

  // `hypothesis`: the model's text for the segment now, whose first `sure`
  // words need no second hypothesis: the caller has other evidence for
  // them. `lastWordEnded`: false where its last word may still be being
  // said. `doubted`: the first of its words after the shown ones that the
  // decoder doubted, if any. Returns the words to show of it.
  const Words& update(const Words& hypothesis, size_t sure = 0, bool lastWordEnded = true,
                      size_t doubted = SIZE_MAX);
  // A new segment starts: nothing is shown of it and nothing remembered.
  void reset();
  const Words& shown() const { return shown_; }

 private:
  // Where two texts share words from their starts: `words` in a row from
  // `first` in the one and `second` in the other, one of them allowed an
  // opening word that the other lacks.
  struct LineUp {
    size_t first = 0, second = 0, words = 0;
  };
  static LineUp lineUp(const Words& a, const Words& b);
  std::pair<size_t, size_t> agreed(size_t count) const;

  std::deque<Words> recent_;  // the last kMoving hypotheses, newest last
  Words shown_;
};

}  // namespace platform::whisper
