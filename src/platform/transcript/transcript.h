// The text of one recognition: the segments the recognizer has finished
// plus the hypothesis of the one in progress, formatted the way the request
// asks. A hypothesis goes through the same formatting as the finished
// segment it becomes, so the text does not change its form when the segment
// ends.
//
// The recognizer's text for a segment comes as it is, in either of two
// forms: a decoder's lowercase words ("send the invoice to zoho comma and
// copy tavrin"), or written text (Whisper: "Send the invoice to Zoho, and
// copy Tavrin."), leading space and all. Written text stays as written:
// its capitals, digits, marks, quotes and abbreviations ("$340", "3:30 PM",
// "March 5, 2024", "Mr."); formatting it again gives the same text. What
// follows adds to it what it lacks.
//
// Formatting, applied per segment:
// - Contextual strings: the words that spell one take its place and its
//   casing ("zoho," becomes "Zoho,", "TRC 20" "TRC20"; recognized-text.h).
// - Punctuation on: the segment starts with a capital letter, and a
//   finished segment that ends without a mark of its own (. ? ! , ; :) gets
//   a full stop. A hypothesis gets none.
// - Punctuation on and an English model: the written form of English.
//   - Numbers, amounts, percentages, times, dates and years as a person
//     writes them ("$340", "12%", "at 3:30", "March 5", "in 2025"), also
//     where the recognizer wrote them as words ("twenty-five", "twelve
//     percent"), and the marks the user dictates ("comma" ",", "new
//     paragraph" an empty line), by the tables of written-form.h. A
//     dictated mark attaches to the word before and takes the place of the
//     mark there, the recognizer's or the automatic end mark (never "?." or
//     ",,"), also when it opens the next segment; the recognizer's marks
//     around the command word go with it ("invoice, comma," is "invoice,").
//     A dictated line feed keeps the recognizer's mark before it
//     ("Thanks. New paragraph." is "Thanks.\n\n") and replaces only the
//     automatic one. After a dictated ".", "?", "!" or line feed the next
//     word has a capital; a command the recognizer wrote otherwise ("Come,"
//     "Kolan", "frage Zeichen") is one where the words around make it
//     plain (heard-marks.h); after a dictated ",", ":" or ";", or a segment
//     ending with one, the next word has none: a capital the recognizer
//     gave it for opening a sentence goes when the word list knows the word
//     as a common one ("Comma. And" is ", and"; names and "I" keep theirs).
//   - A title a recognizer that writes spelled out or left without its
//     dot, before a capitalised name: "mister John" and "Mr John" are "Mr.
//     John", likewise "Mrs", "Ms", "Dr", "St", "Messrs" (writtenTitle).
//   - Lowercase words only (the recognizer's capitals stand): the pronoun
//     "I" and its contractions are capitalised; titles are abbreviated
//     ("mr" and "mr." become "Mr.", likewise "Mrs.", "Ms.", "Dr.", "St.",
//     "Jr.", "Sr.", "Messrs.") and the name after them capitalised; in a
//     segment that arrives as a decoder's (all lower case, unpunctuated)
//     names, days, months and nationalities take the capitals of the word
//     list (word-case.h, english-case.h).
//   - A finished segment without a mark of its own whose last sentence
//     opens as a question ends with "?" (asksQuestion); a full stop is not
//     added after an abbreviation.
//   Without the word list (null): sentence case, "I", titles and the one
//   word after them, question marks and the written form; capitals after a
//   dictated "," stay.
// - Punctuation off: the words as recognized, the recognizer's own marks
//   and capitals included (they are its text, not ones this adds), with the
//   contextual strings' casing; no capital or mark is added.
// - Punctuation on and German, French, Spanish or Italian: the
//   recognizer's text as it is, with the contextual strings' casing, a
//   capital at each segment's start and its end mark, and the marks the
//   user dictates in that language ("Komma", "à la ligne"; written-form.h)
//   placed as in English, a capital after a dictated end mark or line
//   feed. Whisper's capital after a dictated "," stays: without a word
//   list of the language a common word cannot be told from a name or a
//   German noun.
// - Any other language: as the last, without dictated marks.
// Whisper's notes on what is not speech ("[BLANK_AUDIO]", "[Music]") never
// reach the text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/transcript/english-case.h"
#include "platform/transcript/heard-marks.h"
#include "platform/transcript/recognized-text.h"
#include "platform/transcript/word-case.h"
#include "platform/transcript/written-form.h"

namespace platform::transcript {

struct FormatOptions {
  bool addsPunctuation = false;
  std::string language;  // the model's, ISO 639-1: "en", "de", ...
  std::vector<std::string> contextualStrings;
};

class Transcript {
 public:
  // `wordCase`: the capitals of English words; null when there is no list.
  explicit Transcript(const FormatOptions& options, std::shared_ptr<const WordCase> wordCase = nullptr);

  // `hypothesis`: the recognizer's text so far for the segment in progress
  // (for a recognizer that writes, a prefix of its words).
  void setHypothesis(const std::string& hypothesis);
  // Ends the segment in progress with its final `text` (may be empty).
  void commit(const std::string& text);
  // Committed segments and the current hypothesis, joined by spaces. With
  // no hypothesis the text reads as finished: the last segment has its end
  // mark, and a comma or semicolon the recognizer left at its end (it
  // guesses that speech goes on) becomes a full stop; a dictated one stays,
  // and the next segment still follows the recognizer's mark.
  std::string text() const;

 private:
  // A segment as written, without the automatic end mark that a finished
  // one gets (kept apart: a dictated mark opening the next segment takes
  // its place).
  struct Segment {
    std::string text;
    std::string endMark;          // "." or "?", finished segments only
    bool opensWithMark = false;   // attaches to the text before
    bool opensWithBreak = false;  // a line feed: no space before
    bool endsWithBreak = false;
    bool leavesSentenceOpen = false;  // ends with "," ":" or ";"
    bool endsWithDictatedMark = false;
  };
  struct Writing;
  Segment format(const std::string& segment, bool finished) const;
  std::string text(const Segment& next) const;
  std::string caseSentences(const std::vector<Piece>& pieces, Segment& segment, bool useList) const;
  void addDictated(Writing& writing, const Piece& piece) const;
  void addTrail(Writing& writing, const Piece& piece) const;
  void addWord(Writing& writing, const std::vector<Piece>& pieces, size_t at) const;

  bool punctuate_;
  bool writesEnglish_;   // punctuation on and an English model
  std::string written_;  // the language whose written form applies; "" for none
  ContextualStrings contextual_;
  HeardMarks heard_;
  std::optional<EnglishCase> english_;  // when writesEnglish_
  std::string committed_;  // without its last segment's automatic end mark
  Segment last_;           // the last committed segment, for what follows it
  Segment current_;        // the hypothesis, formatted
};

}  // namespace platform::transcript
