#include "platform/transcript/transcript.h"

namespace platform::transcript {
namespace {

bool endsSentence(char mark) { return mark == '.' || mark == '?' || mark == '!' || mark == '\n'; }

bool isWord(Piece::Kind kind) { return kind == Piece::Kind::kWord || kind == Piece::Kind::kWritten; }

// The word right after the piece at `at`, or "" when punctuation or the end
// comes first.
const std::string& nextWord(const std::vector<Piece>& pieces, size_t at) {
  static const std::string kNone;
  return at + 1 < pieces.size() && isWord(pieces[at + 1].kind) ? pieces[at + 1].text : kNone;
}

}  // namespace

// How far the writing of one segment has come.
struct Transcript::Writing {
  Writing(Segment& segment, bool useList) : segment(segment), useList(useList) {}
  Segment& segment;
  bool useList;  // the segment arrived as a decoder's
  std::string out;
  std::optional<Piece::Kind> previous;
  bool capital = false;  // the next word opens a sentence
  bool lowers = false;   // the next word goes on with a sentence a dictated "," left open
  int nameWords = 0;
  std::vector<std::string> spoken, written;  // of the last sentence
};

Transcript::Transcript(const FormatOptions& options, std::shared_ptr<const WordCase> wordCase)
    : punctuate_(options.addsPunctuation),
      writesEnglish_(options.addsPunctuation && options.language == "en"),
      written_(options.addsPunctuation ? options.language : ""),
      contextual_(options.contextualStrings, writesEnglish_ ? wordCase : nullptr),
      heard_(written_, writesEnglish_ ? wordCase : nullptr) {
  if (writesEnglish_) english_.emplace(std::move(wordCase));
}

void Transcript::setHypothesis(const std::string& hypothesis) {
  current_ = format(hypothesis, false);
}

void Transcript::commit(const std::string& text) {
  current_ = {};
  Segment segment = format(text, true);
  if (segment.text.empty()) return;
  committed_ = this->text(segment);
  last_ = std::move(segment);
}

std::string Transcript::text() const {
  std::string text = this->text(current_);
  if (!current_.text.empty()) return text;
  const bool leftOpen = punctuate_ && last_.leavesSentenceOpen && !last_.endsWithDictatedMark &&
                        !text.empty() && (text.back() == ',' || text.back() == ';');
  if (leftOpen) text.back() = '.';
  return leftOpen ? text : text + last_.endMark;
}

// The committed text and `next` joined. A dictated mark that opens `next`
// takes the place of the mark before it; a dictated line feed that of the
// automatic end mark.
std::string Transcript::text(const Segment& next) const {
  if (next.text.empty()) return committed_;
  if (committed_.empty()) return next.text;
  if (next.opensWithMark) return withoutEndMarks(committed_) + next.text;
  if (next.opensWithBreak || last_.endsWithBreak) return committed_ + next.text;
  return committed_ + last_.endMark + ' ' + next.text;
}

Transcript::Segment Transcript::format(const std::string& text, bool finished) const {
  Segment segment;
  std::vector<Token> tokens = tokenize(text);
  const bool spokenForm = isSpokenForm(tokens);
  contextual_.mark(tokens);
  heard_.restore(tokens);
  const std::vector<Piece> pieces = writtenForm(tokens, written_);
  if (pieces.empty()) return segment;
  segment.text = caseSentences(pieces, segment, spokenForm);
  const bool endsMarked = endMarkOf(segment.text) != 0 || segment.endsWithBreak;
  if (!punctuate_ || !finished || segment.text.empty() || endsMarked) {
    segment.endMark.clear();
    return segment;
  }
  if (segment.endMark.empty()) segment.endMark = ".";
  return segment;
}

// Cases the words, attaches the marks and capitalises each sentence's first
// word; sets what `segment` records of its ends, and "?" as its end mark when
// its last sentence asks (for format to keep or drop).
std::string Transcript::caseSentences(const std::vector<Piece>& pieces, Segment& segment,
                                      bool useList) const {
  using Kind = Piece::Kind;
  const bool continues = !committed_.empty() && last_.leavesSentenceOpen;
  Writing writing(segment, useList);
  writing.capital = punctuate_ && !continues;
  writing.lowers = writesEnglish_ && continues;
  for (size_t at = 0; at < pieces.size(); ++at) {
    const Piece& piece = pieces[at];
    if (piece.kind == Kind::kMark || piece.kind == Kind::kBreak) {
      addDictated(writing, piece);
    } else if (piece.kind == Kind::kTrail) {
      addTrail(writing, piece);
    } else if (piece.kind == Kind::kLead) {
      if (!writing.out.empty() && writing.previous != Kind::kBreak) writing.out += ' ';
      writing.out += piece.text;
      writing.previous = piece.kind;
    } else {
      addWord(writing, pieces, at);
    }
  }
  segment.endsWithBreak = writing.previous == Kind::kBreak;
  segment.endsWithDictatedMark = writing.previous == Kind::kMark;
  const char mark = endMarkOf(writing.out);
  segment.leavesSentenceOpen = !segment.endsWithBreak && (mark == ',' || mark == ':' || mark == ';');
  if (writesEnglish_ && !writing.spoken.empty() && asksQuestion(writing.spoken, writing.written))
    segment.endMark = "?";
  return writing.out;
}

// A dictated mark replaces the mark before it; a line feed after a line
// feed replaces it, and a mark after one has no word to attach to.
void Transcript::addDictated(Writing& writing, const Piece& piece) const {
  using Kind = Piece::Kind;
  const bool isMark = piece.kind == Kind::kMark;
  const bool afterText = !committed_.empty();
  writing.nameWords = 0;
  if (!writing.previous && !afterText) return;  // nothing to attach to
  if (isMark && (writing.previous == Kind::kBreak || (!writing.previous && last_.endsWithBreak))) return;
  if (isMark) writing.out = withoutEndMarks(std::move(writing.out));
  if (writing.previous == Kind::kBreak) {
    while (!writing.out.empty() && writing.out.back() == '\n') writing.out.pop_back();
  }
  if (!writing.previous) (isMark ? writing.segment.opensWithMark : writing.segment.opensWithBreak) = true;
  writing.out += piece.text;
  writing.previous = piece.kind;
  const bool ends = endsSentence(piece.text[0]);
  writing.capital = punctuate_ && ends;
  writing.lowers = !ends;
  if (ends) {
    writing.spoken.clear();
    writing.written.clear();
  }
}

// The recognizer's own marks: its capitals after them stand as written.
void Transcript::addTrail(Writing& writing, const Piece& piece) const {
  writing.out += piece.text;
  writing.previous = piece.kind;
  writing.nameWords = 0;
  if (endsSentence(endMarkOf(piece.text))) {
    writing.spoken.clear();
    writing.written.clear();
  }
}

void Transcript::addWord(Writing& writing, const std::vector<Piece>& pieces, size_t at) const {
  const Piece& piece = pieces[at];
  const bool cased = piece.kind == Piece::Kind::kWord && english_;
  const char* title = cased ? writtenTitle(piece.text, nextWord(pieces, at)) : nullptr;
  const std::string heard = title != nullptr ? title : piece.text;
  std::string word = cased ? english_->word(heard, writing.useList, writing.nameWords) : piece.text;
  if (!cased) writing.nameWords = 0;
  if (cased && writing.lowers && english_->isCommonCapital(word, nextWord(pieces, at)))
    word[0] = static_cast<char>(word[0] - 'A' + 'a');
  if (writing.capital) word = capitaliseFirst(std::move(word));
  writing.capital = writing.lowers = false;
  writing.spoken.push_back(piece.text);
  writing.written.push_back(word);
  const bool joins = writing.previous == Piece::Kind::kBreak || writing.previous == Piece::Kind::kLead;
  if (!writing.out.empty() && !joins) writing.out += ' ';
  writing.out += word;
  writing.previous = piece.kind;
}

}  // namespace platform::transcript
