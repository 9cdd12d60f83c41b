// The marks the user dictates, one table per language: "comma", "Komma",
// "virgule", "coma", "virgola", ...
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/transcript/written-form.h"

namespace platform::transcript {
namespace {

constexpr Piece kComma{Piece::Kind::kMark, ","};
constexpr Piece kStop{Piece::Kind::kMark, "."};
constexpr Piece kQuestion{Piece::Kind::kMark, "?"};
constexpr Piece kExclamation{Piece::Kind::kMark, "!"};
constexpr Piece kColon{Piece::Kind::kMark, ":"};
constexpr Piece kSemicolon{Piece::Kind::kMark, ";"};
constexpr Piece kLine{Piece::Kind::kBreak, "\n"};
constexpr Piece kParagraph{Piece::Kind::kBreak, "\n\n"};

struct Dictated {
  std::vector<const char*> words;  // as written: German nouns with their capital
  std::vector<Piece> pieces;       // a full stop and a line feed for "punto y aparte"
};

// One language's marks. A command word is a noun after a determiner ("a
// comma", "der Punkt", "le point", "un punto") or after one of `nounAfter`
// ("en punto", "in punto": on the hour), and before one of `nounBefore`
// ("punto de vista", "a capo di": the head of). The first spelling of each
// mark is the one a recognizer is told to expect.
struct MarkTable {
  std::vector<Dictated> marks;  // the spelling to expect first
  std::vector<const char*> determiners;
  std::vector<const char*> nounAfter;
  std::vector<const char*> nounBefore;
};

// "quote" is one of the contextual strings (a price quote): it has no mark.
// A recognizer that writes may join a command's words: "semi-colon",
// "newline".
const MarkTable& english() {
  static const MarkTable table{
      {{{"comma"}, {kComma}},
       {{"period"}, {kStop}},
       {{"full", "stop"}, {kStop}},
       {{"question", "mark"}, {kQuestion}},
       {{"exclamation", "point"}, {kExclamation}},
       {{"exclamation", "mark"}, {kExclamation}},
       {{"colon"}, {kColon}},
       {{"semicolon"}, {kSemicolon}},
       {{"semi", "colon"}, {kSemicolon}},
       {{"semi-colon"}, {kSemicolon}},
       {{"new", "line"}, {kLine}},
       {{"newline"}, {kLine}},
       {{"new", "paragraph"}, {kParagraph}}},
      {"a", "an", "the", "this", "that", "these", "those", "each", "every", "any", "no", "my", "your", "his",
       "her", "its", "our", "their", "same", "whole"},
      {},
      {}};
  return table;
}

const MarkTable& german() {
  static const MarkTable table{
      {{{"Komma"}, {kComma}},
       {{"Punkt"}, {kStop}},
       {{"Fragezeichen"}, {kQuestion}},
       {{"Ausrufezeichen"}, {kExclamation}},
       {{"Doppelpunkt"}, {kColon}},
       {{"Semikolon"}, {kSemicolon}},
       {{"Strichpunkt"}, {kSemicolon}},
       {{"neue", "Zeile"}, {kLine}},
       {{"neuer", "Absatz"}, {kParagraph}}},
      {"der", "die", "das", "den", "dem", "des", "ein", "eine", "einen", "einem", "einer", "eines", "kein",
       "keine", "keinen", "dieser", "diese", "dieses", "diesen", "jeder", "jede", "jedes", "mein", "meine",
       "dein", "deine", "sein", "seine", "ihr", "ihre", "unser", "unsere", "welcher", "welche", "erster",
       "zweiter", "letzter", "nächster", "wichtiger", "springende"},
      {},
      {}};
  return table;
}

const MarkTable& french() {
  static const MarkTable table{
      {{{"virgule"}, {kComma}},
       {{"virgules"}, {kComma}},  // as the model hears a dictated "virgule" now and then
       {{"point"}, {kStop}},
       {{"point", "d'interrogation"}, {kQuestion}},
       {{"point", "d'exclamation"}, {kExclamation}},
       {{"point", "à", "la", "ligne"}, {kStop, kLine}},
       {{"point-virgule"}, {kSemicolon}},
       {{"point", "virgule"}, {kSemicolon}},
       {{"deux-points"}, {kColon}},
       {{"deux", "points"}, {kColon}},
       {{"à", "la", "ligne"}, {kLine}},
       {{"nouvelle", "ligne"}, {kLine}},
       {{"nouveau", "paragraphe"}, {kParagraph}}},
      {"le", "la", "les", "l'", "un", "une", "des", "du", "ce", "cet", "cette", "ces", "mon", "ton", "son", "notre",
       "votre", "leur", "chaque", "au", "aux", "quel", "premier", "dernier", "même", "de", "deux", "trois",
       "quatre", "plusieurs", "quelques"},
      {"sur", "à"},
      {"de", "du", "des", "d'honneur", "d'ébullition", "d'accord", "d'orgue", "d'appui", "d'entrée"}};
  return table;
}

const MarkTable& spanish() {
  static const MarkTable table{
      {{{"coma"}, {kComma}},
       {{"punto"}, {kStop}},
       {{"signo", "de", "interrogación"}, {kQuestion}},
       {{"signo", "de", "exclamación"}, {kExclamation}},
       {{"dos", "puntos"}, {kColon}},
       {{"punto", "y", "coma"}, {kSemicolon}},
       {{"nueva", "línea"}, {kLine}},
       {{"punto", "y", "aparte"}, {kStop, kParagraph}},
       {{"nuevo", "párrafo"}, {kParagraph}},
       {{"punto", "y", "seguido"}, {kStop}}},
      {"el", "la", "los", "las", "un", "una", "unos", "unas", "este", "esta", "ese", "esa", "aquel", "mi", "tu",
       "su", "nuestro", "cada", "al", "del", "ningún", "primer", "último", "mismo"},
      {"en", "a"},
      {"de", "del", "final"}};
  return table;
}

const MarkTable& italian() {
  static const MarkTable table{
      {{{"virgola"}, {kComma}},
       {{"punto"}, {kStop}},
       {{"punto", "interrogativo"}, {kQuestion}},
       {{"punto", "esclamativo"}, {kExclamation}},
       {{"punto", "exclamativo"}, {kExclamation}},  // as a recognizer spells it now and then, the Spanish way
       {{"due", "punti"}, {kColon}},
       {{"punto", "e", "virgola"}, {kSemicolon}},
       {{"a", "capo"}, {kLine}},
       {{"nuovo", "paragrafo"}, {kParagraph}},
       {{"punto", "e", "a", "capo"}, {kStop, kLine}},
       {{"punto", "di", "domanda"}, {kQuestion}},
       {{"nuova", "riga"}, {kLine}}},
      {"il", "lo", "la", "l'", "i", "gli", "le", "un", "uno", "una", "un'", "questo", "questa", "quel", "quello",
       "quella", "mio", "tuo", "suo", "nostro", "ogni", "al", "allo", "alla", "del", "dello", "della", "nessun",
       "primo", "ultimo", "stesso"},
      {"in", "che", "questo", "quel"},
      {"di", "del", "della", "dello", "dei", "degli", "delle", "dell'"}};
  return table;
}

// Words that make "period" the noun of time before it ("the trial period",
// "a long period") beyond the determiners.
constexpr std::array kPeriodOf = {
    "long",       "short",     "brief",      "trial",     "grace",        "waiting",      "notice",
    "billing",    "payment",   "time",       "given",     "certain",      "limited",      "initial",
    "free",       "test",      "extended",   "entire",    "first",        "second",       "third",
    "last",       "next",      "previous",   "following", "holiday",      "rest",         "early",
    "later",      "earlier",   "fixed",      "contract",  "warranty",     "refund",       "return",
    "renewal",    "reporting", "transition", "cooling",   "probation",    "probationary", "fiscal",
    "accounting", "tax",       "lock",       "vesting",   "settlement",   "review",       "introductory",
    "specified",  "such",
};

// Units of time that make "period" a noun after a count: "a 30 day
// period", "the five year period"; without one, as in "all day period" or
// "late to day period" (today), the command ends what was said.
constexpr std::array kCountedPeriodOf = {"day", "week", "month", "year", "quarter"};

bool startsWithAny(const std::string& word, const std::vector<const char*>& prefixes) {
  for (const std::string prefix : prefixes) {
    if (prefix.back() == '\'' && word.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

bool isDigits(const std::string& word) {
  return !word.empty() && word.find_first_not_of("0123456789") == std::string::npos;
}

// A command's words that are a noun where they stand: "a long period of
// time", "der Punkt", "3 Komma 5", "en punto", "a capo dell'azienda".
bool isNoun(const Words& words, size_t at, size_t length, const MarkTable& table) {
  const std::string& before = wordBefore(words, at);
  const std::string& after = wordAt(words, at + length);
  if (isOneOf(before, table.determiners) || isOneOf(before, table.nounAfter)) return true;
  if (isOneOf(after, table.nounBefore) || startsWithAny(after, table.nounBefore)) return true;
  if (isDigits(after) && (isDigits(before) || wordAt(words, at) == "punkt")) return true;  // "3 Komma 5", "Punkt 10 Uhr"
  if (&table != &english() || wordAt(words, at) != "period") return false;
  for (const std::string unit : kCountedPeriodOf) {
    if (before.ends_with("-" + unit)) return true;  // "a 30-day period"
  }
  if (isOneOf(before, kCountedPeriodOf) && at >= 2) {
    const std::string& count = wordAt(words, at - 2);
    return isDigits(count) || readCardinal(words, at - 2).has_value() || isOneOf(count, table.determiners);
  }
  return isOneOf(before, kPeriodOf) || after == "of";
}

// The longest command at `at`: "punto y coma" before "punto".
Span tagMarkIn(const MarkTable& table, const Words& words, size_t at) {
  const Dictated* found = nullptr;
  for (const Dictated& mark : table.marks) {
    const size_t length = mark.words.size();
    if (found != nullptr && found->words.size() >= length) continue;
    bool matches = true;
    for (size_t i = 0; i < length && matches; ++i) matches = wordAt(words, at + i) == foldCase(mark.words[i]);
    if (matches) found = &mark;
  }
  if (found == nullptr || isNoun(words, at, found->words.size(), table)) return {};
  return Span{found->words.size(), found->pieces};
}

Span tagGerman(const Words& words, size_t at) { return tagMarkIn(german(), words, at); }
Span tagFrench(const Words& words, size_t at) { return tagMarkIn(french(), words, at); }
Span tagSpanish(const Words& words, size_t at) { return tagMarkIn(spanish(), words, at); }
Span tagItalian(const Words& words, size_t at) { return tagMarkIn(italian(), words, at); }

const MarkTable* tableFor(const std::string& language) {
  if (language == "en") return &english();
  if (language == "de") return &german();
  if (language == "fr") return &french();
  if (language == "es") return &spanish();
  if (language == "it") return &italian();
  return nullptr;
}

}  // namespace

Span tagMark(const Words& words, size_t at) { return tagMarkIn(english(), words, at); }

MarkTagger markTaggerFor(const std::string& language) {
  if (language == "en") return tagMark;
  if (language == "de") return tagGerman;
  if (language == "fr") return tagFrench;
  if (language == "es") return tagSpanish;
  if (language == "it") return tagItalian;
  return nullptr;
}

std::vector<std::string> dictatedCommands(const std::string& language) {
  std::vector<std::string> commands;
  const MarkTable* table = tableFor(language);
  if (table == nullptr) return commands;
  // A command of several marks whose marks each have a command of their
  // own is left out: the single ones lead the model to it, and its own words
  // only drew read speech towards them ("El tren aparencia" for "El tren a
  // Valencia" after "punto y aparte").
  const auto named = [&](const Piece& piece) {
    return std::any_of(table->marks.begin(), table->marks.end(), [&](const Dictated& mark) {
      return mark.pieces.size() == 1 && mark.pieces[0].text == piece.text;
    });
  };
  std::vector<std::string> seen;  // the marks' texts, one command each
  for (const Dictated& mark : table->marks) {
    if (mark.pieces.size() > 1 && std::all_of(mark.pieces.begin(), mark.pieces.end(), named)) continue;
    std::string marks;
    for (const Piece& piece : mark.pieces) marks += piece.text;
    if (std::find(seen.begin(), seen.end(), marks) != seen.end()) continue;
    seen.push_back(marks);
    std::string command;
    for (const char* word : mark.words) command += (command.empty() ? "" : " ") + std::string(word);
    commands.push_back(std::move(command));
  }
  return commands;
}

std::vector<std::string> oneWordCommands(const std::string& language) {
  std::vector<std::string> commands;
  if (const MarkTable* table = tableFor(language)) {
    for (const Dictated& mark : table->marks) {
      if (mark.words.size() == 1) commands.push_back(foldCase(mark.words[0]));
    }
  }
  return commands;
}

std::vector<std::vector<std::string>> severalWordCommands(const std::string& language) {
  std::vector<std::vector<std::string>> commands;
  if (const MarkTable* table = tableFor(language)) {
    for (const Dictated& mark : table->marks) {
      if (mark.words.size() < 2) continue;
      std::vector<std::string> words;
      for (const char* word : mark.words) words.push_back(foldCase(word));
      commands.push_back(std::move(words));
    }
  }
  return commands;
}

}  // namespace platform::transcript
