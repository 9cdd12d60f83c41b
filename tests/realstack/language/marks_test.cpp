// Dictated marks in German, French, Spanish and Italian: marks.tsv spoken
// through espeak-ng (an MBROLA voice but for Spanish), transcribed by the
// production binary under the language's locale. A mark is written when
// its command's words are gone and the mark is there
// (testing_support::markWritten()).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>

#include "support/child.h"
#include "support/dictated_marks.h"
#include "support/recordings.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace {

// The lines of marks.tsv, by language.
std::map<std::string, std::vector<testing_support::SpokenLine>> readDictations() {
  std::map<std::string, std::vector<testing_support::SpokenLine>> found;
  std::ifstream table(MARKS_FILE);
  for (std::string line; std::getline(table, line);) {
    const size_t tab = line.find('\t');
    if (line.empty() || line[0] == '#' || tab == std::string::npos || line.find('~') == std::string::npos) continue;
    found[line.substr(0, tab)].push_back(testing_support::parseSpokenLine(line.substr(tab + 1)));
  }
  return found;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string transcribe(const std::string& path, const std::string& locale) {
  testing_support::ChildOptions options;
  options.argv = {ZENTROVA_DICTATE, "--file", path, locale};
  const auto run = testing_support::run(options, "", 120);
  EXPECT_EQ(run.status, 0) << path;
  if (run.lines.empty()) return "";
  const auto last = nlohmann::json::parse(run.lines.back(), nullptr, false);
  return last.is_object() ? last.value("text", "") : "";
}

// The MBROLA voices speak a command as a person would; the small
// multilingual model still mishears one now and then ("frage Zeichen" is
// taken back, "de point" for "deux-points" is not). Spanish is spoken by
// espeak-ng's own voice, the one both engines hear: Whisper heard too
// little of MBROLA's es3 ("signo de interrogación" as "si uno de
// Interochacón", 6 of 11 written) and Parakeet too little of es2, whose
// commands it loses whole sentences of, as the publisher's own model in
// transformers does ("A civil supuest signa indicación" for "ha recibido
// el presupuesto signo de interrogación"; 1 of 11 written, where Whisper
// wrote 10). Measured, of the marks that can be told: 11 of 11 in German
// and in Italian, 9 of 11 in French, 10 of 11 in Spanish (es2, Whisper);
// a mark less each. The speech is the same on every run
// (speakInLanguage()), and so is the text.
TEST(LanguageMarks, DictatedMarksAreWrittenInEachLanguage) {
  const std::map<std::string, std::pair<std::string, std::string>> voices = {
      {"de", {"mb-de6", "de-DE"}}, {"fr", {"mb-fr4", "fr-FR"}}, {"es", {"es", "es-ES"}}, {"it", {"mb-it3", "it-IT"}}};
  const std::map<std::string, size_t> fewest = {{"de", 10}, {"fr", 8}, {"es", 9}, {"it", 10}};
  const testing_support::TempDir dir("language-marks");
  for (const auto& [language, dictations] : readDictations()) {
    const auto& [voice, locale] = voices.at(language);
    size_t marks = 0, written = 0;
    for (size_t i = 0; i < dictations.size(); ++i) {
      const std::string stem = dir / (language + std::to_string(i));
      ASSERT_TRUE(testing_support::speakInLanguage(voice, dictations[i].spoken, stem + ".raw.wav", stem + ".wav"))
          << voice << " missing: scripts/test-voices.sh installs it";
      std::string text = transcribe(stem + ".wav", locale);
      std::cout << language << ": " << nlohmann::json(text).dump() << "\n";
      const auto& spans = dictations[i].spans;
      for (size_t k = 0; k < spans.size(); ++k) {
        const auto& [command, mark] = spans[k];
        if (lower(text).find(lower(command)) != std::string::npos) {  // left as words
          ++marks;
          continue;
        }
        const std::optional<bool> found = testing_support::markWritten(text, mark, dictations[i].endsAt(k));
        if (!found) continue;
        ++marks;
        if (!*found) continue;
        ++written;
        text.replace(text.find(mark), mark.size(), " ");
      }
    }
    std::cout << language << ": " << written << " of " << marks << " marks written\n";
    EXPECT_GE(written, fewest.at(language)) << language << ", of " << marks;
  }
}

}  // namespace
