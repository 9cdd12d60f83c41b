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

// Whether the model writes `language`'s dictated commands as words only
// when the prompt leads it to them. The multilingual model writes German,
// French and Italian commands as said ("Komma", "virgule", "a capo": 11 of
// 11, 9 of 11 and 11 of 11 marks written on the bench's dictated marks),
// and there a prompt of commands only drew read speech towards its words
// (87 words wrong of 318 in Italian without one, 93 with it); in Spanish it
// takes "coma" for "como" and "signo de interrogación" for other words
// unless told (4 of 11 written, 10 with the prompt).
bool needsCommands(const std::string& language) { return language == "en" || language == "es"; }

}  // namespace

// The names go to English alone. They are English words or read as such,
// and put before German, French, Spanish or Italian speech they drew the
// decoding towards English ("El trena se viva y" for "El tren a Sevilla")
// and cost words against whisper-cli on the same audio.
std::string promptFor(const std::string& language, const std::vector<std::string>& contextualStrings,
                      bool commands) {
  std::string prompt = language == "en" ? listed(contextualStrings, false) : "";
  if (!commands || !needsCommands(language)) return prompt;
  const std::string marks = listed(transcript::dictatedCommands(language), true);
  if (marks.empty()) return prompt;
  return prompt.empty() ? marks : prompt + " " + marks;
}

}  // namespace platform::whisper
