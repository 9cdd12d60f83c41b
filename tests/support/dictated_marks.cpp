/*
 * Splits a "spoken~written" line into plain speech and paired spans, and judges whether a dictated
 * mark shows up in a transcript. Spans pair by position, the first bracket on the left with the
 * first on the right.
 */
#include "support/dictated_marks.h"

namespace testing_support {
namespace {

std::vector<std::string> bracketed(const std::string& text) {
  std::vector<std::string> spans;
  for (size_t open = text.find('['); open != std::string::npos;) {
    const size_t close = text.find(']', open + 1);
    if (close == std::string::npos) break;
    spans.push_back(text.substr(open + 1, close - open - 1));
    open = text.find('[', close + 1);
  }
  return spans;
}

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

// "hi [full stop]~hi[.]" gives spoken "hi full stop", one span {"full stop", "."} and endsWithSpan
// true. Spans without a partner on the other side are dropped.
SpokenLine parseSpokenLine(const std::string& spokenAndWritten) {
  const size_t tilde = spokenAndWritten.find('~');
  const std::string spoken = spokenAndWritten.substr(0, tilde);
  const std::string written = tilde == std::string::npos ? "" : spokenAndWritten.substr(tilde + 1);
  const std::vector<std::string> said = bracketed(spoken), shown = bracketed(written);
  SpokenLine line{replaced(replaced(spoken, "[", ""), "]", ""), {}, false};
  for (size_t i = 0; i < said.size() && i < shown.size(); ++i)
    line.spans.emplace_back(said[i], replaced(shown[i], "\\n", "\n"));
  const size_t end = spoken.find_last_not_of(" \t");
  line.endsWithSpan = end != std::string::npos && spoken[end] == ']';
  return line;
}

std::optional<bool> markWritten(const std::string& text, const std::string& shown, bool endsLine) {
  if (endsLine && shown == ".") return std::nullopt;
  if (endsLine) {
    const size_t end = text.find_last_not_of(" \t\n");
    return end != std::string::npos && end + 1 >= shown.size() &&
           text.compare(end + 1 - shown.size(), shown.size(), shown) == 0;
  }
  const bool endMark = shown == "." || shown == "?";
  // Leaves out the transcript's own closing mark: for "?", "Is it? Yes." counts, but "Is it?" does
  // not.
  const std::string body = endMark && !text.empty() ? text.substr(0, text.size() - 1) : text;
  return body.find(shown) != std::string::npos;
}

}  // namespace testing_support
