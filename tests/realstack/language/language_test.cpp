// The locale picks the language the model decodes in: speech in German,
// French, Spanish and Italian comes back in its own language, however the
// locale is spelled or wherever it comes from, while a locale no model
// speaks, and the empty one, are taken as English, as en-US is.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "support/child.h"
#include "support/recordings.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "support/wer.h"

namespace {

// For Whisper the language fixed or not makes the difference between a few
// errors and nearly every word wrong (its English model hears German as
// English: 0.9 and more); Parakeet hears each of its languages under any
// locale. Within that, espeak-ng's robotic voices reach the small
// multilingual model unevenly: 0.36 of the words wrong in German, 0.24 in
// Spanish, 0.4 in Italian and 0.58 in French, where it loses whole phrases
// (the speech made repeatably: a fresh dither alone moved German between
// 0.25 and 0.36); a bound per language some ten points above each.
struct Spoken {
  std::string path;
  std::string sentence;
};

// Every sentence of the table in its language's espeak-ng voice, at 16 kHz,
// made once per test process; by language code.
class Languages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<testing_support::TempDir>("language");
    std::ifstream table(SENTENCES_FILE);
    int n = 0;
    for (std::string line; std::getline(table, line);) {
      const size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      const std::string language = line.substr(0, tab), sentence = line.substr(tab + 1);
      const std::string stem = *folder_ / (language + "-" + std::to_string(n++));
      if (!testing_support::speakInLanguage(language, sentence, stem + ".raw.wav", stem + ".wav")) return;
      speech_[language].push_back({stem + ".wav", sentence});
    }
  }
  static void TearDownTestSuite() { folder_.reset(); }
  void SetUp() override {
    ASSERT_EQ(speech_.size(), 4u) << "espeak-ng and sox made no test set (scripts/setup.sh installs them)";
  }

  // The final of a `--file` run with `locale` (none when empty) and
  // `environment`, which must be clean.
  static std::string transcribe(const std::string& path, const std::vector<std::string>& locale,
                                const std::map<std::string, std::string>& environment = {}) {
    testing_support::ChildOptions options;
    options.argv = {ZENTROVA_DICTATE, "--file", path};
    options.argv.insert(options.argv.end(), locale.begin(), locale.end());
    options.env = environment;
    options.unsetEnv = {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"};
    for (const auto& [name, value] : environment) std::erase(options.unsetEnv, name);
    const auto run = testing_support::run(options, "", 120);
    EXPECT_EQ(run.status, 0) << path;
    EXPECT_EQ(run.stderrText, "") << path;
    if (run.lines.empty()) return "";
    const auto last = nlohmann::json::parse(run.lines.back(), nullptr, false);
    EXPECT_TRUE(last.is_object() && last.value("t", "") == "final") << run.lines.back();
    return last.is_object() ? last.value("text", "") : "";
  }

  // Errors over words of `sentences` transcribed with `locale`.
  static double errorRate(const std::vector<Spoken>& sentences, const std::vector<std::string>& locale,
                          const std::map<std::string, std::string>& environment = {}) {
    size_t errors = 0, words = 0;
    for (const Spoken& s : sentences) {
      const std::string text = transcribe(s.path, locale, environment);
      const auto said = wer::wordsOfAnyLanguage(s.sentence);
      const size_t wrong = wer::errors(said, wer::wordsOfAnyLanguage(text));
      if (wrong > 0) std::cout << "  \"" << s.sentence << "\" -> \"" << text << "\"\n";
      errors += wrong;
      words += said.size();
    }
    return words == 0 ? 1 : static_cast<double>(errors) / static_cast<double>(words);
  }

  static inline std::unique_ptr<testing_support::TempDir> folder_;
  static inline std::map<std::string, std::vector<Spoken>> speech_;
};

// Each language as a host names it, in the forms locales come in.
TEST_F(Languages, EachLocaleTranscribesItsOwnLanguage) {
  const struct {
    const char* language;
    std::vector<std::string> locale;
    std::map<std::string, std::string> environment;
    double mostWordErrors;
  } cases[] = {
      {"de", {"de-DE"}, {}, 0.45},
      // espeak-ng's French loses whisper-cli 28 of its 45 words; plain
      // attention over the whole window (a sentence said once, the same on
      // every run) hears it worse still (34), MBROLA's voice 9 of 45.
      {"fr", {"fr_FR"}, {}, 0.80},
      {"es", {"es"}, {}, 0.35},
      // whisper-cli itself gets half of espeak-ng's Italian wrong (20 of 40
      // words; the tool 16); MBROLA's Italian voice gets 0.175
      // (bench/languages.py).
      {"it", {}, {{"LANG", "it_IT.UTF-8"}}, 0.70},
  };
  for (const auto& c : cases) {
    const double rate = errorRate(speech_[c.language], c.locale, c.environment);
    std::cout << c.language << ": word error rate " << rate << "\n";
    EXPECT_LE(rate, c.mostWordErrors) << c.language;
  }
}

// A locale that falls back is en-US: on the same audio it gives exactly
// en-US's text, whatever the engine does with German speech under it
// (Whisper's English model garbles it, Parakeet writes it as German), and
// so not de-DE's where the two differ: a German dictated mark is a mark
// under de-DE only. Nothing fails.
TEST_F(Languages, AnUnknownLocaleIsNotTakenForAnotherLanguage) {
  std::vector<Spoken> speech = speech_["de"];
  const std::string stem = *folder_ / "de-dictated";
  const std::string dictated = "die Zahlung ist angekommen Ausrufezeichen bitte zahlen Sie bald";
  ASSERT_TRUE(testing_support::speakInLanguage("de", dictated, stem + ".raw.wav", stem + ".wav"));
  speech.push_back({stem + ".wav", dictated});
  size_t differ = 0;
  for (const Spoken& s : speech) {
    const std::string english = transcribe(s.path, {"en-US"}), german = transcribe(s.path, {"de-DE"});
    for (const char* locale : {"xx-YY", ""})
      EXPECT_EQ(transcribe(s.path, {locale}), english) << '"' << locale << "\", \"" << s.sentence << '"';
    if (english != german) {
      std::cout << "  en-US \"" << english << "\", de-DE \"" << german << "\"\n";
      ++differ;
    }
  }
  EXPECT_GE(differ, 1u) << "no recording tells en-US's text from de-DE's";
}

// English read speech keeps its accuracy under the locales that fall back.
TEST(FallbackLocales, TranscribeEnglish) {
  const auto transcripts = wer::librivoxTranscripts();
  const std::string name = "sense_and_sensibility_01_austen_64kb-0870";
  for (const char* locale : {"xx-YY", "", "en_GB", "und"}) {
    testing_support::ChildOptions options;
    options.argv = {ZENTROVA_DICTATE, "--file", testing_support::librivox(name), locale};
    const auto run = testing_support::run(options, "", 120);
    ASSERT_EQ(run.status, 0) << '"' << locale << '"';
    EXPECT_EQ(run.stderrText, "");
    ASSERT_FALSE(run.lines.empty());
    const auto last = nlohmann::json::parse(run.lines.back());
    EXPECT_LE(wer::rate(wer::words(transcripts.at(name)), last.value("text", "")), 0.15)
        << '"' << locale << "\": " << last.dump();
  }
}

}  // namespace
