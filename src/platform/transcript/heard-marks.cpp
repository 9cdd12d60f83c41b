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

// The command a word sounds like: "comma" (KVNV), "colon" (KVLVN, GVLVN),
// "semicolon" ("semi" and a colon or its first syllable: "semical",
// "semicolin"); "" for none.
std::string soundAlikeCommand(const std::string& lower) {
  const std::string sound = soundOf(lower);
  if (sound == "KVNV") return "comma";
  if (sound == "KVLVN" || sound == "GVLVN") return "colon";
  const std::string rest = lower.starts_with("semi") ? soundOf(lower.substr(4)) : "";
  if (rest == "KVL" || rest == "KVLV" || rest == "KVLVN") return "semicolon";
  return "";
}

// Names the lists hold that are rarely a name in dictation and that a
// recognizer writes for a command it misheard ("Dear partner Kama the
// invoice"): they count as words the lists do not know.
constexpr std::array kHeardForCommands = {"kama"};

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
    : singleWords_(oneWordCommands(language)),
      severalWords_(severalWordCommands(language)),
      marks_(markTaggerFor(language)),
      english_(language == "en"),
      words_(std::move(words)) {}

void HeardMarks::restore(std::vector<Token>& tokens) const {
  if (singleWords_.empty()) return;
  splitJoined(tokens);
  if (!english_) joinSplit(tokens);
  if (!english_) joinMarked(tokens);
  if (!english_) markedHead(tokens);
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

// "punto, y aparte," "A. Capo.": a command of several words with the
// recognizer's commas or full stops between them, where it heard the
// speaker pause (the full stop of "A." stays in the word, as an
// initial's). They go where the words would be the command without them,
// not a noun ("un punto, y aparte de eso"); the marks after the last word
// stay, for the command to replace. English is left out: its pairs part
// into sentences of their own ("It was new. Line them up.").
void HeardMarks::joinMarked(std::vector<Token>& tokens) const {
  const auto pause = [](const std::string& trail) { return trail.find_first_not_of(",.") == std::string::npos; };
  for (size_t at = 0; at < tokens.size(); ++at) {
    for (const std::vector<std::string>& command : severalWords_) {
      const size_t length = command.size();
      if (at + length > tokens.size()) continue;
      Words words;  // the command's words and those beside it that the tables see
      if (at > 0 && tokens[at - 1].trail.empty()) words.push_back(foldCase(tokens[at - 1].word));
      const size_t first = words.size();
      bool matches = true, parted = false;
      for (size_t i = 0; i < length && matches; ++i) {
        const Token& token = tokens[at + i];
        std::string word = foldCase(token.word);
        const bool inner = i + 1 < length;
        if (inner && word == command[i] + ".") {
          word.pop_back();
          parted = true;
        }
        parted = parted || (inner && !token.trail.empty());
        matches = !token.given && (i == 0 || token.lead.empty()) && word == command[i] && (!inner || pause(token.trail));
        words.push_back(std::move(word));
      }
      if (!matches || !parted) continue;
      if (tokens[at + length - 1].trail.empty() && at + length < tokens.size())
        words.push_back(foldCase(tokens[at + length].word));
      if (marks_(words, first).length != length) continue;
      for (size_t i = 0; i + 1 < length; ++i) {
        Token& token = tokens[at + i];
        if (foldCase(token.word) == command[i] + ".") token.word.pop_back();
        token.trail.clear();
      }
      break;
    }
  }
}

// "pronto. Interrogativo," "prêt. D'interrogation.": a command of two
// words whose first is itself a command, which the recognizer wrote as
// its mark ("punto" as "."), the second left as a word. Only where the
// first word's mark is all that stands there and the two words are a
// command where they stand.
void HeardMarks::markedHead(std::vector<Token>& tokens) const {
  for (size_t at = 0; at + 1 < tokens.size(); ++at) {
    const Token& next = tokens[at + 1];
    if (tokens[at].trail.empty() || !next.lead.empty() || next.given) continue;
    for (const std::vector<std::string>& command : severalWords_) {
      if (command.size() != 2 || foldCase(next.word) != command[1]) continue;
      const Span head = marks_(Words{command[0]}, 0);
      if (head.length != 1 || head.pieces.size() != 1 || head.pieces[0].text != tokens[at].trail) continue;
      const Words words{foldCase(tokens[at].word), command[0], command[1]};
      if (marks_(words, 1).length != 2) continue;
      tokens[at].trail.clear();
      tokens.insert(tokens.begin() + static_cast<long>(at) + 1, Token{"", command[0], ""});
      break;
    }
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
  const std::string lower = asciiLower(token.word);
  const WordCase::Kind kind = isOneOf(lower, kHeardForCommands) ? WordCase::Kind::kUnknown : words_->kind(lower);
  if (kind == WordCase::Kind::kUnknown) return true;
  if (kind == WordCase::Kind::kProper) return false;
  const bool pauseAfter = !token.trail.empty() || at + 1 == tokens.size();
  const bool pauseBefore = !before->trail.empty() || hasCapital(token.word);
  return pauseAfter && pauseBefore;
}

}  // namespace platform::transcript
