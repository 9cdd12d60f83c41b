// The vocabulary: how a word is merged into tokens on a small vocabulary
// made to show each rule, what a token sequence writes, the model file's
// damage it refuses, and the ids the publisher's tokenizer gave the
// project's vocabulary words (reference/tokenizer.json), on the real
// vocabulary read from the installed model.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/parakeet/tokens.h"
#include "support/test_data.h"

namespace {

using namespace platform::parakeet;
namespace fs = std::filesystem;

// Control tokens with a digit among them, as sentencepiece lays them out,
// then the characters, then what the merges make: "b c" outranks "a b", so
// "abc" is "a bc" and not "ab c"; "▁ab" is made from "▁a b" only.
const std::vector<std::string> kPieces = {
    "<unk>", "<pad>", "<|nospeech|>", "2", "<|spk0|>",                             // 0..4
    "▁", "a", "b", "c", "d", "é", "x",                                           // 5..11
    "bc", "▁a", "▁abc", "aa", "▁x", "▁d", "▁é", "▁ab", "▁aa", "▁abca",             // 12..21
};
const std::vector<std::string> kMerges = {"b c", "▁ a", "▁a bc", "a a", "▁ x", "▁ d", "▁ é", "▁a b",
                                          "▁ aa", "▁abc a"};

const Vocabulary& small() {
  static const Vocabulary vocabulary = Vocabulary::make(kPieces, kMerges).value();
  return vocabulary;
}

std::string piecesOf(const Vocabulary& v, const std::vector<TokenId>& ids) {
  std::string out;
  for (TokenId id : ids) out += (out.empty() ? "" : " ") + std::string(v.piece(id));
  return out;
}

TEST(ParakeetTokens, WordsMergeAsTheTokenizerMergesThem) {
  struct Case {
    const char* text;
    const char* pieces;
  };
  const Case cases[] = {
      {"abc", "▁abc"},                // the higher-ranked "b c" first, then "▁a bc"
      {"abca", "▁abca"},
      {"ab", "▁ab"},
      {"aaa", "▁a aa"},                // "▁ a" outranks "a a"
      {"xaaa", "▁x aa a"},             // equal ranks: the leftmost pair first
      {"d", "▁d"},
      {"abc d", "▁abc ▁d"},
      {"  abc \t d  ", "▁abc ▁d"},      // white space of any kind and length
      {"abc\xc2\xa0" "d", "▁abc ▁d"},   // a no-break space
      {"\xef\xbd\x81\xef\xbd\x82", "▁ab"},  // full-width ASCII
      {"a\x01" "bc", "▁abc"},           // a control character is dropped
      {"é", "▁é"},
      {"e\xcc\x81", "▁é"},            // a letter and a combining accent compose
      {"x\xcc\x81", "▁x <unk>"},      // where they make a letter of the vocabulary
      {"a☃☃b", "▁a <unk> b"},          // a run of unknown characters is one <unk>
      {"☃", "▁ <unk>"},
      {"a\xff" "b", "▁a <unk> b"},      // a byte that is not UTF-8
      {"a\xe2\x82" "b", "▁a <unk> b"},  // a character cut short
      {"ab2d", "▁ab 2 ▁d"},            // a digit is matched verbatim; the run after it starts a word
      {"ab 2", "▁ab 2"},               // and the space before it leaves no trace
      {"2 2", "2 2"},
      {"a<pad>d", "▁a <pad> ▁d"},
      {"<|spk0|>", "<|spk0|>"},
      {"<|spk0", "▁ <unk>"},           // half a control token is text
      {"", ""},
      {" \t ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(piecesOf(small(), small().encode(c.text)), c.pieces) << c.text;
}

TEST(ParakeetTokens, VerbatimPiecesComeFromTheModelFileWhenItNamesThem) {
  // Without the digit in the list, "2" is an ordinary character of the word,
  // and what follows it no word of its own.
  const TokenId controls[] = {0, 1, 2, 4};
  const auto v = Vocabulary::make(kPieces, kMerges, controls);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(piecesOf(*v, v->encode("ab2d")), "▁ab 2 d");
  EXPECT_EQ(piecesOf(*v, v->encode("a<pad>")), "▁a <pad>");
}

TEST(ParakeetTokens, UnknownCharactersFallBackToBytesWhereTheVocabularyHasThem) {
  std::vector<std::string> pieces = {"<unk>", "▁", "a", "▁a"};
  for (int byte = 0; byte < 256; ++byte) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", byte);
    pieces.push_back(name);
  }
  const auto v = Vocabulary::make(pieces, {"▁ a"});
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(piecesOf(*v, v->encode("aé☃")), "▁a <0xC3> <0xA9> <0xE2> <0x98> <0x83>");
}

TEST(ParakeetTokens, TokensWriteTheirTextWithoutControlTokens) {
  struct Case {
    std::vector<TokenId> ids;
    const char* text;
  };
  const TokenId blank = small().blank();
  const Case cases[] = {
      {{14, 17}, "abc d"},                           // the first word's space is not written
      {{1, 14, 0, 2, 17, blank, 4}, "abc d"},        // nor <pad>, <unk>, <|nospeech|>, the blank
      {{6, 12, 3, 17}, "abc2 d"},                     // a piece without "▁" continues the word
      {{14, 5, 3, 3}, "abc 22"},                      // "▁" alone is a space
      {{-1, 99, 14}, "abc"},                          // ids outside the vocabulary
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(small().text(c.ids), c.text);
  EXPECT_EQ(small().pieceText(14), " abc");
  EXPECT_TRUE(small().startsWord(14));
  EXPECT_FALSE(small().startsWord(12));
  EXPECT_FALSE(small().startsWord(0));
  EXPECT_EQ(small().pieceText(2), "");
  EXPECT_TRUE(small().isControl(blank));
  EXPECT_FALSE(small().isControl(3));  // a digit is written
}

TEST(ParakeetTokens, DamagedVocabulariesAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces, merges;
    std::vector<TokenId> verbatim;
  };
  const Case cases[] = {
      {"no pieces", {}, {}, {}},
      {"a merge of a piece the vocabulary lacks", kPieces, {"b q"}, {}},
      {"a merge whose join is not a piece", kPieces, {"c b"}, {}},
      {"a merge that is one piece", kPieces, {"bc"}, {}},
      {"a verbatim id past the pieces", kPieces, kMerges, {0, 22}},
      {"a negative verbatim id", kPieces, kMerges, {-1}},
  };
  for (const Case& c : cases) {
    const auto v = Vocabulary::make(c.pieces, c.merges, c.verbatim);
    ASSERT_FALSE(v.ok()) << c.name;
    EXPECT_FALSE(v.error().localizedDescription.empty()) << c.name;
  }
}

// The string arrays and the verbatim ids of the model's vocabulary, read
// from its GGUF header.
struct ModelVocabulary {
  std::vector<std::string> pieces, merges;
  std::vector<TokenId> verbatim;
};

class GgufHeader {
 public:
  explicit GgufHeader(const std::string& path) : in_(path, std::ios::binary) {}

  std::optional<ModelVocabulary> vocabulary() {
    if (read<uint32_t>() != 0x46554747u || read<uint32_t>() < 2) return std::nullopt;  // "GGUF"
    read<uint64_t>();  // tensors
    ModelVocabulary v;
    for (uint64_t kv = read<uint64_t>(); kv > 0 && in_; --kv) {
      const std::string key = string();
      const uint32_t type = read<uint32_t>();
      if (key == "tokenizer.pieces" || key == "tokenizer.merges" || key == "tokenizer.added_ids") {
        if (type != kArray) return std::nullopt;
        const uint32_t itemType = read<uint32_t>();
        for (uint64_t n = read<uint64_t>(); n > 0 && in_; --n) {
          if (key == "tokenizer.added_ids") v.verbatim.push_back(static_cast<TokenId>(value(itemType)));
          else (key == "tokenizer.pieces" ? v.pieces : v.merges).push_back(string());
        }
      } else {
        skip(type);
      }
    }
    if (!in_ || v.pieces.empty()) return std::nullopt;
    return v;
  }

 private:
  static constexpr uint32_t kString = 8, kArray = 9;

  template <typename T>
  T read() {
    T value{};
    in_.read(reinterpret_cast<char*>(&value), sizeof value);
    return value;
  }
  std::string string() {
    std::string s(read<uint64_t>(), '\0');
    in_.read(s.data(), static_cast<std::streamsize>(s.size()));
    return s;
  }
  // A number of GGUF type `type`, as an integer.
  int64_t value(uint32_t type) {
    constexpr int kSizes[] = {1, 1, 2, 2, 4, 4, 4, 1, 0, 0, 8, 8, 8};
    if (type >= std::size(kSizes) || kSizes[type] == 0) return in_.setstate(std::ios::failbit), 0;
    int64_t v = 0;
    in_.read(reinterpret_cast<char*>(&v), kSizes[type]);  // little-endian, as the file is
    return v;
  }
  void skip(uint32_t type) {
    if (type == kString) {
      string();
    } else if (type == kArray) {
      const uint32_t itemType = read<uint32_t>();
      for (uint64_t n = read<uint64_t>(); n > 0 && in_; --n) skip(itemType);
    } else {
      value(type);
    }
  }

  std::ifstream in_;
};

TEST(ParakeetTokens, TheRealVocabularyGivesThePublishersIds) {
  const fs::path model = fs::path(testing_support::modelRoot()) / ZENTROVA_PARAKEET_MODEL;
  const fs::path reference = fs::path(PARAKEET_REFERENCE_DIR) / "tokenizer.json";
  if (!fs::exists(model) || !fs::exists(reference)) GTEST_SKIP() << "the model or its reference is not installed";
  const std::optional<ModelVocabulary> read = GgufHeader(model.string()).vocabulary();
  ASSERT_TRUE(read.has_value());
  const auto start = std::chrono::steady_clock::now();
  const auto stated = Vocabulary::make(read->pieces, read->merges, read->verbatim);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(stated.ok()) << stated.error().localizedDescription;
  RecordProperty("build_ms", std::to_string(ms));
  EXPECT_LT(ms, 100.0);  // a few milliseconds optimised
  // The opening run of the vocabulary is what the model file names.
  const auto inferred = Vocabulary::make(read->pieces, read->merges);
  ASSERT_TRUE(inferred.ok());

  const nlohmann::json words = nlohmann::json::parse(std::ifstream(reference)).at("words");
  ASSERT_FALSE(words.empty());
  for (const nlohmann::json& word : words) {
    const std::string text = word.at("text");
    const std::string sentence = word.at("in_sentence").at("text");
    const auto ids = word.at("ids").get<std::vector<TokenId>>();
    const auto inSentence = word.at("in_sentence").at("ids").get<std::vector<TokenId>>();
    EXPECT_EQ(stated->encode(text), ids) << text;
    EXPECT_EQ(stated->encode(" " + text), word.at("space_ids").get<std::vector<TokenId>>()) << text;
    EXPECT_EQ(stated->encode(sentence), inSentence) << sentence;
    EXPECT_EQ(inferred->encode(sentence), inSentence) << sentence;
    // A run of text after a digit starts a word, so "3,5" writes "3 ,5":
    // only words without digits come back as they were.
    if (text.find_first_of("0123456789") == std::string::npos) {
      EXPECT_EQ(stated->text(ids), text);
    }
  }
}

}  // namespace
