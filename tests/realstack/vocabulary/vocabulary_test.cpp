// The contextual vocabulary on the real stack: dictated business notes that
// use every vocabulary word, spoken by several synthesized voices, come back
// with the words spelled as listed; ordinary read speech does not grow
// vocabulary words its speakers never said, nor more errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <fstream>
#include <map>
#include <set>

#include "recognition/vocabulary.h"
#include "support/child.h"
#include "support/dictations.h"
#include "support/piper.h"
#include "support/recordings.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "support/wer.h"

namespace {

namespace fs = std::filesystem;

// The librivox word error rate without the vocabulary: Whisper tiny.en
// gets one of the 71 words wrong ("Mr." counting as "mister"), in whisper-cli
// without a prompt as in the tool with the vocabulary in it. What the
// vocabulary may cost: two more words, where the prompt's names written over
// the words the speakers said, or its text leaking into a transcript, costs
// several.
constexpr double kPlainWordErrorRate = 1.0 / 71;
constexpr double kAllowedWorsening = 2.0 / 71;

// Runs of ASCII letters, digits and apostrophes: "TRC20." is the word
// "TRC20". (Not std::regex: GCC 12 warns inside <regex> in the sanitizer
// builds.)
std::vector<std::string> tokens(const std::string& text) {
  const auto inWord = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\'';
  };
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    const size_t from = at;
    while (at < text.size() && inWord(text[at])) ++at;
    if (at > from) out.push_back(text.substr(from, at - from));
    else ++at;
  }
  return out;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool isVocabulary(const std::string& word, bool anyCase) {
  return std::any_of(zentrova::words.begin(), zentrova::words.end(), [&](std::string_view listed) {
    return anyCase ? lower(std::string(listed)) == lower(word) : listed == word;
  });
}

// The vocabulary words of `text`: as listed, or (anyCase) lowercased.
std::multiset<std::string> vocabularyIn(const std::string& text, bool anyCase) {
  std::multiset<std::string> found;
  for (const std::string& token : tokens(text)) {
    if (isVocabulary(token, anyCase)) found.insert(anyCase ? lower(token) : token);
  }
  return found;
}

// Words of `heard` also in `said`, each counted at most as often as said.
size_t common(const std::multiset<std::string>& said, std::multiset<std::string> heard) {
  size_t found = 0;
  for (const std::string& word : said) {
    const auto at = heard.find(word);
    if (at == heard.end()) continue;
    heard.erase(at);
    ++found;
  }
  return found;
}

// The final text of a clean `--file` run, or a failure.
std::string transcribe(const std::string& path) {
  const testing_support::Transcription t = testing_support::transcribeFile(ZENTROVA_DICTATE, path);
  EXPECT_EQ(t.run.status, 0) << path;
  EXPECT_EQ(t.run.stderrText, "") << path;
  EXPECT_EQ(t.kind, "final") << path << ": " << (t.run.lines.empty() ? "" : t.run.lines.back());
  return t.text;
}

struct Dictation {
  std::string path;
  std::string sentence;
};

// Every sentence as 16 kHz WAV, the voices of `VoiceInTurn` in turn, made
// once per test process.
template <const char* (*VoiceInTurn)(size_t)>
class Spoken : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<testing_support::TempDir>("vocabulary");
    std::ifstream listing(SENTENCES_FILE);
    std::vector<std::string> sentences;
    for (std::string line; std::getline(listing, line);)
      if (!line.empty()) sentences.push_back(line);
    try {
      // Piper speaks each voice's sentences in one run.
      std::map<std::string, std::vector<std::string>> byVoice;
      for (size_t i = 0; i < sentences.size(); ++i) byVoice[VoiceInTurn(i)].push_back(sentences[i]);
      for (const auto& [voice, said] : byVoice)
        if (testing_support::isPiperVoice(voice)) testing_support::piperSpeech(voice, said);
      for (size_t i = 0; i < sentences.size(); ++i) {
        const std::string voice = VoiceInTurn(i);
        const std::string stem = *folder_ / (voice + "-" + std::to_string(i));
        if (!testing_support::synthesize(voice, sentences[i], stem + ".raw.wav", stem + ".wav")) return;
        dictations_.push_back({stem + ".wav", sentences[i]});
      }
    } catch (const std::exception& e) {
      problem_ = e.what();
    }
  }
  static void TearDownTestSuite() { folder_.reset(); }
  void SetUp() override {
    ASSERT_EQ(problem_, "");
    ASSERT_EQ(dictations_.size(), 10u) << "flite and sox made no test set (scripts/setup.sh installs them)";
  }

  // The vocabulary words said that come back spelled as listed, of all
  // said; the word error rate over the sentences goes to `tally`.
  static double recall(wer::Tally& tally) {
    size_t said = 0, heard = 0;
    for (const Dictation& d : dictations_) {
      const std::multiset<std::string> spoken = vocabularyIn(d.sentence, false);
      const std::string text = transcribe(d.path);
      const size_t found = common(spoken, vocabularyIn(text, false));
      said += spoken.size();
      heard += found;
      tally.add(d.sentence, text);
      if (found < spoken.size()) std::cout << fs::path(d.path).filename() << ": " << text << "\n";
    }
    std::cout << "vocabulary recall: " << heard << " of " << said << ", word error rate over " << tally.words
              << " words: " << tally.rate() << "\n";
    return said == 0 ? 0 : static_cast<double>(heard) / static_cast<double>(said);
  }

  static inline std::unique_ptr<testing_support::TempDir> folder_;
  static inline std::vector<Dictation> dictations_;
  static inline std::string problem_;
};

// flite's voices.
using SynthesizedDictation = Spoken<testing_support::fliteVoiceInTurn>;
// Piper's, closer to a person's (support/piper.h). They speak the made-up
// names and letters as espeak-ng's rules read them ("proforma" heard as
// "Profimer" twice, "Zentrova" as "introver", "USDT" as "Osk"): 27 of the
// 31 vocabulary words come back as listed, and 7 of the 77 words are
// wrong. The bounds leave room for two more vocabulary words lost and
// three more words wrong; the vocabulary's names written over what was
// said cost more of both.
using PiperDictation = Spoken<testing_support::piperVoiceInTurn>;
constexpr double kPiperRecallBound = 25.0 / 31;
constexpr double kPiperErrorBound = 10.0 / 77;

TEST_F(SynthesizedDictation, TheSentencesUseEveryVocabularyWord) {
  std::set<std::string> used;
  for (const Dictation& d : dictations_)
    for (const std::string& word : vocabularyIn(d.sentence, false)) used.insert(word);
  EXPECT_EQ(used.size(), zentrova::words.size());
}

TEST_F(SynthesizedDictation, SpokenVocabularyWordsComeBackSpelledAsListed) {
  wer::Tally tally;
  EXPECT_GE(recall(tally), 0.9);
}

TEST_F(PiperDictation, SpokenVocabularyWordsComeBackSpelledAsListed) {
  wer::Tally tally;
  EXPECT_GE(recall(tally), kPiperRecallBound);
  EXPECT_LE(tally.rate(), kPiperErrorBound);
}

// Read speech says none of the vocabulary but "partner" and the like could
// be said; only words beyond what the reference says count.
TEST(ReadSpeech, GainsAtMostTwoVocabularyWordsAndNoErrors) {
  size_t falseWords = 0, librivox = 0;
  wer::Tally tally;
  const auto recordings = testing_support::readSpeech();
  for (const testing_support::ReadRecording& r : recordings) {
    const std::string text = transcribe(r.path);
    const std::multiset<std::string> heard = vocabularyIn(text, true);
    const size_t extra = heard.size() - common(vocabularyIn(r.reference, true), heard);
    if (extra > 0) std::cout << r.path << ": " << text << "\n";
    falseWords += extra;
    if (!r.librivox) continue;
    tally.add(r.reference, text);
    ++librivox;
  }
  ASSERT_EQ(librivox, 5u);
  ASSERT_GT(recordings.size(), librivox) << "no cards recordings";
  std::cout << "false vocabulary words: " << falseWords << ", librivox word error rate "
            << tally.rate() << "\n";
  EXPECT_LE(falseWords, 2u);
  EXPECT_LE(tally.rate(), kPlainWordErrorRate + kAllowedWorsening);
}

}  // namespace
