#include "platform/transcript/heard-marks.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/transcript/written-form.h"

namespace platform::transcript {
namespace {

// Words after which a word is a noun or a verb, never a command: "a coma",
// "to come", "I come", "will come".
constexpr std::array kNeverBefore = {
    "a",     "an",    "the",   "this",   "that",  "these", "those", "my",    "your",  "his",  "her",
    "its",   "our",   "their", "to",     "i",     "you",   "he",    "she",   "it",    "we",   "they",
    "will",  "would", "can",   "could",  "shall", "should", "may",  "might", "must",  "do",   "does",
    "did",   "not",   "never", "please", "mr.",   "mrs.",  "ms.",   "dr.",   "of",    "in",   "on",
    "at",    "for",   "with",  "from",   "by",    "and",   "or",    "but",   "let's", "lets", "would've",
};

// How a word sounds, roughly: c, k and q alike, g apart, vowels (and y)
// alike, m and n alike, runs of one sound as one. "comma", "come", "Kamu"
// and "Konu" sound alike; "colon", "Kolan" and "Kulin" do.
std::string soundOf(const std::string& lower) {
  std::string sound;
  for (char c : lower) {
    char s = c;
    if (c == 'c' || c == 'k' || c == 'q') s = 'K';
    else if (c == 'g') s = 'G';
    else if (std::string_view("aeiouy").find(c) != std::string_view::npos) s = 'V';
    else if (c == 'm' || c == 'n') s = 'N';
    else if (c == 'l') s = 'L';
    else if (c < 'a' || c > 'z') return "";
    if (sound.empty() || sound.back() != s) sound += s;
  }
  return sound;
}

// The command a word sounds like: "comma" (KVNV), "colon" (KVLVN, GVLVN);
// "" for none.
std::string soundAlikeCommand(const std::string& lower) {
  const std::string sound = soundOf(lower);
  if (sound == "KVNV") return "comma";
  if (sound == "KVLVN" || sound == "GVLVN") return "colon";
  return "";
}

// "explanation", "exlamation", "exclamations": the first word of "!"'s
// command before "point" or "mark".
bool soundsExclaimed(const std::string& lower) {
  return lower == "explanation" || lower == "explanations" || lower == "exclamations" ||
         (lower.size() > 8 && lower.starts_with("ex") && lower.ends_with("lamation"));
}

bool endsSentence(const std::string& trail) {
  return trail.find_first_of(".?!") != std::string::npos;
}

bool hasCapital(const std::string& word) {
  return !word.empty() && word[0] >= 'A' && word[0] <= 'Z';
}

}  // namespace

HeardMarks::HeardMarks(const std::string& language, std::shared_ptr<const WordCase> words)
    : singleWords_(oneWordCommands(language)), english_(language == "en"), words_(std::move(words)) {}

void HeardMarks::restore(std::vector<Token>& tokens) const {
  if (singleWords_.empty()) return;
  splitJoined(tokens);
  if (!english_) joinSplit(tokens);
  if (english_ && words_) soundAlike(tokens);
}

// "thirty-colon" "thirty" "colon": a command joined to the word before.
void HeardMarks::splitJoined(std::vector<Token>& tokens) const {
  for (size_t at = 0; at < tokens.size(); ++at) {
    const size_t hyphen = tokens[at].word.rfind('-');
    if (hyphen == std::string::npos || hyphen == 0) continue;
    const std::string tail = foldCase(tokens[at].word.substr(hyphen + 1));
    if (std::find(singleWords_.begin(), singleWords_.end(), tail) == singleWords_.end()) continue;
    Token command{"", tokens[at].word.substr(hyphen + 1), tokens[at].trail};
    tokens[at].word.erase(hyphen);
    tokens[at].trail.clear();
    tokens.insert(tokens.begin() + static_cast<long>(at) + 1, std::move(command));
  }
}

// "frage Zeichen" "Fragezeichen": a one-word command written as two words
// with nothing between them. English lists its two-word spellings itself
// ("semi colon"), and its pairs keep their own sense ("a new line of").
void HeardMarks::joinSplit(std::vector<Token>& tokens) const {
  for (size_t at = 0; at + 1 < tokens.size(); ++at) {
    Token& first = tokens[at];
    const Token& second = tokens[at + 1];
    if (!first.trail.empty() || !second.lead.empty() || first.given || second.given) continue;
    const std::string joined = foldCase(first.word + second.word);
    if (std::find(singleWords_.begin(), singleWords_.end(), joined) == singleWords_.end()) continue;
    first.word += second.word;
    first.trail = second.trail;
    tokens.erase(tokens.begin() + static_cast<long>(at) + 1);
  }
}

void HeardMarks::soundAlike(std::vector<Token>& tokens) const {
  for (size_t at = 0; at < tokens.size(); ++at) {
    Token& token = tokens[at];
    if (token.given) continue;
    const std::string lower = asciiLower(token.word);
    const std::string& next = at + 1 < tokens.size() ? tokens[at + 1].word : "";
    if (soundsExclaimed(lower) && token.trail.empty() && (asciiLower(next) == "point" || asciiLower(next) == "mark")) {
      token.word = "exclamation";
      continue;
    }
    const std::string command = soundAlikeCommand(lower);
    if (command.empty() || lower == command || !plainCommand(tokens, at)) continue;
    token.word = command;
  }
}

// Whether a word that sounds like a command stands where a command would:
// not after a word that makes it a noun or a verb, and, for a common word
// ("come"), between pauses: the recognizer marked one after it (or the
// text ends there) and one before it, or capitalised it in the middle of a
// sentence. A name the lists know ("Colin") stays a name; a word they do
// not know ("Kolan", "Konu") is the command wherever it stands.
bool HeardMarks::plainCommand(const std::vector<Token>& tokens, size_t at) const {
  const Token& token = tokens[at];
  const Token* before = at > 0 ? &tokens[at - 1] : nullptr;
  if (before == nullptr || endsSentence(before->trail)) return false;  // nothing to attach to
  if (before->trail.empty() && isOneOf(asciiLower(before->word), kNeverBefore)) return false;
  const WordCase::Kind kind = words_->kind(asciiLower(token.word));
  if (kind == WordCase::Kind::kUnknown) return true;
  if (kind == WordCase::Kind::kProper) return false;
  const bool pauseAfter = !token.trail.empty() || at + 1 == tokens.size();
  const bool pauseBefore = !before->trail.empty() || hasCapital(token.word);
  return pauseAfter && pauseBefore;
}

}  // namespace platform::transcript
