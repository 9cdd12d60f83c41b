#include "platform/transcript/english-case.h"

#include <initializer_list>

#include "platform/transcript/recognized-text.h"

namespace platform::transcript {
namespace {

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }

bool hasCapital(const std::string& word) {
  for (char c : word) {
    if (isUpper(c)) return true;
  }
  return false;
}

// "i", "i'm", "i'll", "i'd", "i've" and the like.
bool isEnglishPronounI(const std::string& word) {
  return word == "i" || (word.size() > 2 && word[0] == 'i' && word[1] == '\'');
}

bool isOneOf(const std::string& word, std::initializer_list<const char*> set) {
  for (const char* member : set) {
    if (word == member) return true;
  }
  return false;
}

// "Had" is left out: "Had he known, he would have come" opens a statement
// as often as a question.
bool isAuxiliary(const std::string& word) {
  return isOneOf(word, {"am", "is", "are", "was", "were", "do", "does", "did", "have", "has",
                        "can", "could", "will", "would", "shall", "should", "may", "might", "must",
                        "isn't", "aren't", "wasn't", "weren't", "don't", "doesn't", "didn't",
                        "haven't", "hasn't", "hadn't", "can't", "couldn't", "won't", "wouldn't",
                        "shouldn't"});
}

// Words that open a subject: "did you", "is the", "are there".
bool opensSubject(const std::string& word) {
  return isOneOf(word, {"i", "you", "he", "she", "it", "we", "they", "there", "the", "a", "an",
                        "this", "that", "these", "those", "my", "your", "his", "her", "its", "our",
                        "their", "any", "anyone", "anybody", "anything", "someone", "somebody",
                        "something", "everyone", "everybody", "everything", "all", "some", "no"});
}

}  // namespace

const char* titleOf(std::string lower) {
  if (!lower.empty() && lower.back() == '.') lower.pop_back();
  static const struct { const char* spoken; const char* written; } kTitles[] = {
      {"mr", "Mr."}, {"mrs", "Mrs."}, {"ms", "Ms."}, {"dr", "Dr."},
      {"st", "St."}, {"jr", "Jr."},   {"sr", "Sr."}, {"messrs", "Messrs."},
  };
  for (const auto& title : kTitles) {
    if (lower == title.spoken) return title.written;
  }
  return nullptr;
}

namespace {

// A capitalised word that is a name, not the pronoun: "John", "Dashwood's".
bool isName(const std::string& word) {
  return !word.empty() && isUpper(word[0]) && word != "I" && !word.starts_with("I'");
}

}  // namespace

// How a title comes and how it is written. "mister" in any case ("Mister
// John" opens a sentence); "doctor" and "missus" are left out ("the doctor
// Monday", "she misses John"), and so are "Jr" and "Sr", whose name comes
// before them, where a sentence's capital cannot be told from a name's.
const char* writtenTitle(const std::string& word, const std::string& next) {
  static const struct {
    const char* heard;
    bool anyCase;
    const char* written;
  } kWrittenTitles[] = {
      {"mister", true, "Mr."}, {"Mr", false, "Mr."}, {"Mrs", false, "Mrs."},         {"Ms", false, "Ms."},
      {"Dr", false, "Dr."},    {"St", false, "St."}, {"Messrs", false, "Messrs."},
  };
  for (const auto& title : kWrittenTitles) {
    if (word != title.heard && !(title.anyCase && asciiLower(word) == title.heard)) continue;
    return isName(next) ? title.written : nullptr;
  }
  return nullptr;
}

// - "who", "whose", "whom", "why": a question ("Who called").
// - "what", "where", "when", "which", "how": a question when an auxiliary
//   verb comes at once or after up to two words that do not open a subject
//   ("Where is", "What time is it", "How many people are"), or with "about"
//   ("How about Monday"). A subject right after makes a clause: "When he
//   came we left", "When the train is late".
// - An auxiliary verb followed by a subject: a pronoun, a determiner,
//   "there", or a capitalised name ("Did you", "Is the", "Can Mary"). Its
//   name-and-common twin stays a statement: "Will Smith called".
bool asksQuestion(const std::vector<std::string>& spoken, const std::vector<std::string>& written) {
  std::vector<std::string> lower;
  for (size_t i = 0; i < spoken.size() && i < 4; ++i) lower.push_back(asciiLower(spoken[i]));
  const std::string& first = lower[0];
  if (isOneOf(first, {"who", "whose", "whom", "why"})) return true;
  if (isOneOf(first, {"what", "where", "when", "which", "how"})) {
    if (lower.size() > 1 && lower[1] == "about") return true;
    for (size_t i = 1; i < lower.size() && i <= 3; ++i) {
      if (isAuxiliary(lower[i])) return true;
      if (opensSubject(lower[i])) return false;
    }
    return false;
  }
  if (!isAuxiliary(first) || lower.size() < 2) return false;
  return opensSubject(lower[1]) || isUpper(written[1][0]);
}

// Latin-1's small letters ("é", "à") too, for the languages with marks:
// in UTF-8, 0xC3 0xA0-0xBE without the division sign (0xB7), 0x20 above
// their capitals.
std::string capitaliseFirst(std::string word) {
  if (word.empty() || hasCapital(word)) return word;
  if (word[0] >= 'a' && word[0] <= 'z') {
    word[0] = static_cast<char>(word[0] - 'a' + 'A');
    return word;
  }
  const auto second = word.size() > 1 ? static_cast<unsigned char>(word[1]) : 0;
  if (static_cast<unsigned char>(word[0]) == 0xC3 && second >= 0xA0 && second <= 0xBE && second != 0xB7)
    word[1] = static_cast<char>(second - 0x20);
  return word;
}

// After a title the name that follows is capitalised even where the list
// cannot tell: its first word unless the list knows it only in lower case
// ("Mr. John"), further words the list does not know or knows only
// capitalised ("Mr. John Dashwood", but "Dr. Smith will").
std::string EnglishCase::word(const std::string& word, bool useList, int& nameWords) const {
  const int afterTitle = nameWords;
  nameWords = 0;
  const std::string lower = asciiLower(word);
  // A title in its own case only: "MS" and "DR" are other words. The name
  // after one the recognizer wrote has the capitals it gave it: "Elm Dr is
  // closed".
  const char* title = titleOf(lower);
  if (title != nullptr && !hasCapital(word)) {
    nameWords = 3;
    return title;
  }
  if (title != nullptr && (word == title || word + "." == title)) return word;
  if (hasCapital(word)) return word;
  if (isEnglishPronounI(word)) return "I" + word.substr(1);
  using Kind = WordCase::Kind;
  const bool listed = useList && wordCase_;
  const Kind kind = listed ? this->kind(word) : Kind::kUnknown;
  const bool firstOfName = afterTitle == 3 && kind != Kind::kCommon;
  const bool restOfName = listed && afterTitle > 0 && (kind == Kind::kUnknown || kind == Kind::kProper);
  if (firstOfName || restOfName) {
    nameWords = afterTitle - 1;
    return listed && kind != Kind::kUnknown ? wordCase_->capitalised(word) : capitaliseFirst(word);
  }
  return kind == Kind::kProper ? wordCase_->capitalised(word) : word;
}

bool EnglishCase::isCommonCapital(const std::string& word, const std::string& next) const {
  if (word.empty() || !isUpper(word[0]) || hasCapital(word.substr(1))) return false;
  const std::string lower = asciiLower(word);
  if (isEnglishPronounI(lower) || titleOf(lower) != nullptr) return false;
  const WordCase::Kind kind = this->kind(lower);
  if (kind == WordCase::Kind::kCommon) return true;
  const bool nameFollows = !next.empty() && isUpper(next[0]) && !isEnglishPronounI(asciiLower(next));
  return kind == WordCase::Kind::kEither && !nameFollows;
}

WordCase::Kind EnglishCase::kind(const std::string& lower) const {
  return wordCase_ ? wordCase_->kind(lower) : WordCase::Kind::kUnknown;
}

}  // namespace platform::transcript
