// English capitals of single words: the pronoun "I", titles and the name
// after them, the word list's names; and whether a sentence asks.
//
// A recognizer that writes (Whisper) capitalises names itself, and its
// lowercase words are lowercase on purpose ("sans serif", "a randy joke",
// "3:30 pm"), so its capitals stand and the word list only capitalises
// text that arrives as a decoder's, all lower case and unpunctuated. The
// pronoun, title and after-title rules touch only lowercase words, which
// Whisper never leaves them as; they stay for the decoder's text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/transcript/word-case.h"

namespace platform::transcript {

// "Mr." for "mr" and "mr." (a decoder spells titles with and without the
// dot), likewise "Mrs.", "Ms.", "Dr.", "St.", "Jr.", "Sr.", "Messrs.";
// null for other words. `lower`: ASCII lower case.
const char* titleOf(std::string lower);

// The title a recognizer that writes spelled out or left without its dot,
// as a person writes it before a name: "Mr." for "mister" or "Mr" ("And
// mister John Dashwood", "Mrs Brown"); likewise "Mrs", "Ms", "Dr", "St",
// "Messrs", each in its own case only ("MS" and "DR" are other words).
// Null for any other word, and where no name follows: `next` is the word
// after it, "" where punctuation or the text's end comes first ("Thank
// you, mister.", "a mister nobody").
const char* writtenTitle(const std::string& word, const std::string& next);

// Whether a sentence opens the way an English question does; `spoken` its
// words as recognized, `written` the same words cased (a capital marks a
// name). Not empty.
bool asksQuestion(const std::vector<std::string>& spoken, const std::vector<std::string>& written);

// `word` with a capital first letter when it has no capital: an ASCII or
// Latin-1 letter ("écrire" "Écrire").
std::string capitaliseFirst(std::string word);

class EnglishCase {
 public:
  // `wordCase`: the capitals of English words; null when there is no list.
  explicit EnglishCase(std::shared_ptr<const WordCase> wordCase) : wordCase_(std::move(wordCase)) {}

  // `word` as the recognizer wrote it, cased. `useList`: whether the word
  // list may capitalise it (its segment arrived as a decoder's).
  // `nameWords`: how many more words after a title may still be its name;
  // 3 right after the title, counting down along the name.
  std::string word(const std::string& word, bool useList, int& nameWords) const;

  // Whether `word`, capitalised as a sentence's first word, is a common word
  // that the sentence's going on after a dictated "," writes in lower case:
  // "Comma. And" is ", and", "Comma. May I" ", may I"; names stay ("Tavrin",
  // "I", "Will Smith": a name-and-common word stays before a name, `next`).
  // Without the list no word is known to be common.
  bool isCommonCapital(const std::string& word, const std::string& next) const;

 private:
  WordCase::Kind kind(const std::string& lower) const;

  std::shared_ptr<const WordCase> wordCase_;
};

}  // namespace platform::transcript
