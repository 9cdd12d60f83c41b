// A recognizer's text as words, each with the punctuation it carries, and
// the contextual strings found among them. A line feed in the text is a
// word of its own ("\n" or "\n\n"), so written text keeps its paragraphs.
//
// Two kinds of recognizer feed the transcript: one that decodes words gives
// "send it to zoho comma and copy tavrin", one that writes (Whisper) gives
// "Send it to Zoho, and copy Tavrin." Both split into the same words; the
// punctuation around a word is kept apart, so the written form's tables see
// "zoho" while the text keeps "Zoho,". A full stop that belongs to its word
// stays in it: "Mr.", "a.m.", "U.S.", "etc.", an initial "J.".
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/transcript/word-case.h"

namespace platform::transcript {

struct Token {
  std::string lead;    // opening quotes and brackets: "\"", "("
  std::string word;    // as written: "Zoho", "$340", "3:30", "a.m.", "Mr."
  std::string trail;   // marks and closing quotes: ",", "?\"", ")."
  bool given = false;  // a contextual string: its casing is final
};

bool isLineBreak(const Token& token);

// `text`'s words. Whisper's notes on what is not speech ("[BLANK_AUDIO]")
// are dropped.
std::vector<Token> tokenize(const std::string& text);

// Whether the text arrived as a decoder's: no capital and no punctuation.
bool isSpokenForm(const std::vector<Token>& tokens);

// The mark that ends `text`, closing quotes and brackets aside: '.', ',',
// '?', '!', ';', ':' ('.' for an ellipsis), or 0 when there is none.
char endMarkOf(const std::string& text);
// `text` without the marks at its end; closing quotes and brackets stay.
std::string withoutEndMarks(std::string text);

std::string asciiLower(std::string text);
// `text` in lower case for ASCII and the Latin-1 letters of Western
// European languages ("À" "à", "É" "é"), as the mark tables spell words.
std::string foldCase(std::string text);

// The strings a request names (product and company names, jargon), which
// take the place of the words that spell them:
// - a word equal to one up to ASCII case, or its possessive ("zoho," and
//   "zoho's" become "Zoho," and "Zoho's"), when the string has a capital:
//   one in lower case ("invoice") sets no casing, so a sentence's capital
//   or a German noun's stays;
// - a run of up to four words, or one word with dots or hyphens in it,
//   whose letters and digits, case-folded and joined, equal those of a
//   string made of letters, digits, spaces, hyphens and dots ("T.R.C. 20",
//   "TRC-20" and "TRC 20" become "TRC20"; "pro forma" "proforma"). Strings
//   with other signs ("C++", "R&D") match only the first way: their letters
//   alone would find them in ordinary words.
// - a word in none of the word lists that is one letter (two, from six
//   letters on) away from exactly one string of four or more letters
//   ("Taverin" Tavrin, "proform" and "performa" proforma, "USDD" USDT): a
//   recognizer that never met the name writes it the nearest way it can
//   spell. Words of the lists stay ("tavern"), and so does everything
//   without the lists.
// - never with the number said after it: "TRC201250" is "TRC20 1250".
// Punctuation inside the run stops it; the run's own punctuation before
// and after it stays. Common words do not merge into a one-word string:
// with "invoice" listed, "send it in voice" stays, by the word list's
// common words (none without the list).
class ContextualStrings {
 public:
  ContextualStrings(const std::vector<std::string>& strings, std::shared_ptr<const WordCase> words);
  void mark(std::vector<Token>& tokens) const;

 private:
  void splitNumbers(std::vector<Token>& tokens) const;
  bool find(const std::vector<Token>& tokens, size_t at, size_t length, std::string& found) const;
  bool allCommon(const std::vector<Token>& tokens, size_t at, size_t length) const;
  const std::string* nearMiss(const std::string& lower) const;

  std::shared_ptr<const WordCase> words_;
  std::unordered_map<std::string, std::string> exact_;    // lowercase -> as given
  std::unordered_map<std::string, std::string> spelled_;  // letters and digits -> as given
  std::unordered_set<std::string> oneWord_;               // letters of the strings without a space
  std::vector<std::pair<std::string, std::string>> nearMisses_;  // lowercase letters -> as given
};

}  // namespace platform::transcript
