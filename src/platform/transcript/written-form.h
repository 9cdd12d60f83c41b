// A recognizer's words in, the pieces of the written text out: numbers,
// amounts, times and dates as a person writes them, and the marks the user
// dictates. Casing is not done here (transcript.h does it over the words).
//
// The tables read the words in lower case, whatever their casing; what a
// recognizer wrote already ("$340", "3:30", "March 5, 2024", "Three
// items") is in no table and stays as written. Punctuation the recognizer
// put inside a span stops it ("It costs three. Thirty came" is no time);
// the punctuation around a span stays around its written form ("forty
// dollars," "$40,"), except around a dictated mark, which replaces it.
//
// The rules live in one table per category, each in the shape of a tagger
// that finds a span of words at a position and writes it:
//   cardinal      two or more number words: "two hundred twelve" 212,
//                 "sixty seven" 67; a lone "ten" and above too: 10. A lone
//                 "zero" ... "nine" stays a word ("three items", "one of
//                 them") unless a unit, currency, percent, time, decimal or
//                 another digit follows.
//   thousands     a comma from 1,000 up: 18,000, 2,500, 1,250; a round
//                 million stays a word: "3 million". Never in a year.
//   decimal       "three point five" 3.5, "zero point eight" 0.8,
//                 "one point two million" 1.2 million
//   money         "three hundred forty dollars" $340, "forty five dollars
//                 and fifty cents" $45.50, "eight hundred euros" €800; other
//                 currencies and units stay words after the digits:
//                 "2,500 USDT", "18,000 pounds" (numbers.cpp, kUnits)
//   percent       "twelve percent" 12%, "three point five percent" 3.5%
//   time          "three thirty" 3:30, "nine fifteen a m" 9:15 AM,
//                 "ten p m" 10 PM
//   date          "march fifth" March 5, "october third twenty twenty four"
//                 October 3, 2024; "may" and "march" are months only with
//                 an ordinal day and no subject before them ("we may")
//   year          "nineteen ninety nine" 1999 anywhere; after "in" or in a
//                 date also "two thousand five" 2005 and "ten fifty" 1050
//   digit string  "four five six seven" 4567
//   digits        what the recognizer wrote in digits, in the same style
//                 (digit-forms.cpp): a time it wrote without its colon
//                 where the words around make it one ("at 330", "at 3 30",
//                 "at 9.15", "915 a.m." become 3:30, 3:30, 9:15, 9:15 AM;
//                 "330 degrees", "sold 915", "stands at 3.30" and "rose
//                 by 3.30" stay);
//                 its halves of the day "9:15 a.m." 9:15 AM; thousands
//                 grouped where they count something ("2500 USDT" 2,500,
//                 "in 1999", "order 4567" stay); its signs and percent
//                 "800 euros" €800, "12 percent" 12%; its ordinal days
//                 "March 5th" March 5; its digits one by one "4 5 6 7"
//                 4567. A value is never changed: where the
//                 words do not tell, the digits stay as written.
//   marks         "comma" , "period"/"full stop" . "question mark" ?
//                 "exclamation point"/"exclamation mark" ! "colon" :
//                 "semicolon"/"semi-colon" ; "new line"/"newline" a line
//                 feed, "new paragraph" an empty line; "period" that is a
//                 noun stays a word ("a long period of time", "the trial
//                 period", "a 30 day period"; but "all day period" ends
//                 the sentence). German, French, Spanish and Italian have tables
//                 of their own ("Komma", "virgule", "punto y aparte", "a
//                 capo"; marks.cpp), with the same guard for nouns.
// Where several categories match at a word, the longest span wins; on a
// tie, marks first, then date, year, time, money, percent, digit string,
// cardinal, digits (written-form.cpp). Other languages get their marks
// only. Ordinals outside dates ("the first time",
// "on second thought") and "quote" are never touched.
#pragma once

#include <string>
#include <vector>

#include "platform/transcript/number-words.h"
#include "platform/transcript/recognized-text.h"

namespace platform::transcript {

struct Piece {
  enum class Kind {
    kWord,     // a spoken word, for the caller to case
    kWritten,  // written already: "$340", "March 5", "3:30"
    kMark,     // a dictated mark: "," "." "?" "!" ":" ";"
    kBreak,    // a dictated line feed: "\n" or "\n\n"
    kLead,     // the recognizer's opening quote or bracket, before a word
    kTrail,    // the recognizer's marks and closing quotes after a word: ",", ".\""
  };
  Kind kind;
  std::string text;
};

// What a tagger found at a word: how many words it covers and the pieces it
// writes for them. Zero length: nothing.
struct Span {
  size_t length = 0;
  std::vector<Piece> pieces;
};
using Tagger = Span (*)(const Words& words, size_t at);

// The categories, each in its own file.
Span tagDate(const Words& words, size_t at);         // times-dates.cpp
Span tagYear(const Words& words, size_t at);         // times-dates.cpp
Span tagTime(const Words& words, size_t at);         // times-dates.cpp
Span tagMoney(const Words& words, size_t at);        // money.cpp
Span tagPercent(const Words& words, size_t at);      // money.cpp
Span tagDigitString(const Words& words, size_t at);  // numbers.cpp
Span tagCardinal(const Words& words, size_t at);     // numbers.cpp: decimals too
Span tagMark(const Words& words, size_t at);         // marks.cpp: English
Span tagDigitTime(const Words& words, size_t at);    // digit-forms.cpp
Span tagDigitDate(const Words& words, size_t at);    // digit-forms.cpp
Span tagDigitAmount(const Words& words, size_t at);  // digit-forms.cpp
Span tagDigitRun(const Words& words, size_t at);     // digit-forms.cpp

// The dictated marks of `language` (ISO 639-1) at a word; null when the
// language has no table.
using MarkTagger = Span (*)(const Words& words, size_t at);
MarkTagger markTaggerFor(const std::string& language);
// The commands of `language`'s marks, one spelling each ("comma",
// "period", ...), for a recognizer to expect, but for a command whose marks
// each have their own ("punto y aparte"); empty without a table.
std::vector<std::string> dictatedCommands(const std::string& language);
// Every command of `language` that is one word ("comma", "semi-colon",
// "fragezeichen"), case-folded.
std::vector<std::string> oneWordCommands(const std::string& language);
// Every command of `language` of two words or more ("a capo", "punto y
// aparte"), each as its case-folded words.
std::vector<std::vector<std::string>> severalWordCommands(const std::string& language);

// "AM" or "PM" for a half of the day said or written at `at` ("a.m.", "p
// m", "pm"), with the words it takes; null for any other word.
const char* meridiemAt(const Words& words, size_t at, size_t& length);
// "March" for "march": a month's written name, or null.
const char* monthOf(const std::string& lower);

// A unit or currency that keeps its word after the digits ("USDT",
// "pounds", "kilometers"), which makes a lone digit before it digits.
bool isUnit(const std::string& word);

// Whether `word` is one of `list`'s words (C strings).
template <typename List>
bool isOneOf(const std::string& word, const List& list) {
  for (const char* member : list) {
    if (word == member) return true;
  }
  return false;
}

// The pieces of `tokens` in `language` (ISO 639-1): English with every
// table, a language with a table of marks with its marks, any other with
// its words as they are. A contextual string is written already.
std::vector<Piece> writtenForm(const std::vector<Token>& tokens, const std::string& language);

// One piece written as a span.
Span written(size_t length, std::string text);

}  // namespace platform::transcript
