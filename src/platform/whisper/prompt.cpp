#include "platform/whisper/prompt.h"

#include "platform/transcript/written-form.h"

namespace platform::whisper {
namespace {

// "Zoho, proforma invoice." A list in the strings' own spelling: Whisper
// then writes them so where it hears them.
std::string listed(const std::vector<std::string>& entries, bool capitalised) {
  std::string list;
  for (const std::string& entry : entries) list += (list.empty() ? "" : ", ") + entry;
  if (list.empty()) return list;
  if (capitalised && list[0] >= 'a' && list[0] <= 'z') list[0] = static_cast<char>(list[0] - 'a' + 'A');
  return list + ".";
}

}  // namespace

// The names go to English alone. They are English words or read as such,
// and put before German, French, Spanish or Italian speech they drew the
// decoding towards English ("El trena se viva y" for "El tren a Sevilla")
// and cost words against whisper-cli on the same audio; the commands in
// the language's own words lead it to its own marks.
std::string promptFor(const std::string& language, const std::vector<std::string>& contextualStrings,
                      bool commands) {
  std::string prompt = language == "en" ? listed(contextualStrings, false) : "";
  if (!commands) return prompt;
  const std::string marks = listed(transcript::dictatedCommands(language), true);
  if (marks.empty()) return prompt;
  return prompt.empty() ? marks : prompt + " " + marks;
}

}  // namespace platform::whisper
