// The commands of dictated marks that a recognizer wrote otherwise: split
// ("frage Zeichen"), joined to the word before ("thirty-colon"), parted by
// marks of its own where it heard a pause between the command's words
// ("punto, y aparte", "A. Capo."), with its first word written as the mark
// it names ("pronto. Interrogativo"), or as a word that sounds like them
// ("Come," "Kolan", "Kamu", "semical", "explanation point"). They are
// taken back to the command, for the mark tables to write, only where the
// words around make the command plain.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/transcript/recognized-text.h"
#include "platform/transcript/word-case.h"
#include "platform/transcript/written-form.h"

namespace platform::transcript {

class HeardMarks {
 public:
  // `language`: ISO 639-1; `words`: the English word lists, or null. The
  // words that sound like a command are English's alone, and need the
  // lists: a word the lists know as a common one ("come") is a command only
  // between pauses the recognizer marked, and never after a determiner, a
  // pronoun, "to" or a modal ("to come", "I come", "a coma").
  HeardMarks(const std::string& language, std::shared_ptr<const WordCase> words);

  void restore(std::vector<Token>& tokens) const;

 private:
  void splitJoined(std::vector<Token>& tokens) const;
  void joinSplit(std::vector<Token>& tokens) const;
  void joinMarked(std::vector<Token>& tokens) const;
  void markedHead(std::vector<Token>& tokens) const;
  void soundAlike(std::vector<Token>& tokens) const;
  bool plainCommand(const std::vector<Token>& tokens, size_t at) const;

  std::vector<std::string> singleWords_;  // the one-word commands, case-folded
  std::vector<std::vector<std::string>> severalWords_;  // the others' words, case-folded
  MarkTagger marks_;  // the language's table, null without one
  bool english_;
  std::shared_ptr<const WordCase> words_;
};

}  // namespace platform::transcript
