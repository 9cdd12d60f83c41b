// Which model serves a locale, and the structure check on damaged copies of
// the real model: whatever is cut, emptied or overwritten where the check
// looks is an error, before whisper.cpp reads a byte of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "platform/whisper/engine-log.h"
#include "platform/whisper/model-file.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace {

namespace fs = std::filesystem;
using platform::whisper::checkModelFile;
using platform::whisper::modelFor;

// Checks two things: which model and language a locale identifier leads to, and that the structure
// check turns down damaged model files. The lookup test runs one table of identifiers against two
// temporary roots. For the damage tests, layoutOf walks the shipped model to find where its parts
// begin, and each DamageCase uses those offsets to cut or overwrite a fresh copy, which
// checkModelFile must then refuse. Two plain tests frame this: the intact model passes, and a path
// that is no regular file does not.
const std::string kShipped =
    std::string(testing_support::modelRoot()) + "/" + ZENTROVA_ENGLISH_MODEL;

// The language subtag picks the model: English its own, every other
// language of Whisper's table the multilingual one, but only where that is
// installed; the English model is named whether or not it is.
TEST(ModelFor, LocalesNameTheirModelAndLanguageOrNone) {
  platform::whisper::silenceEngineLog();  // as the service does: unknown codes are no news
  testing_support::TempDir withBoth("root"), englishOnly("root");
  // An empty file is enough, since the lookup goes by the model's presence and not its content.
  // Neither root gets an English model, so the English cases show that one is named without being
  // there.
  std::ofstream(withBoth / ZENTROVA_MULTILINGUAL_MODEL);
  const std::string english = ZENTROVA_ENGLISH_MODEL, multilingual = ZENTROVA_MULTILINGUAL_MODEL;
  // The refused identifiers matter as much as the served ones, as the file name follows from the
  // language. "english" is among them because whisper.cpp's own language look-up also takes full
  // names, which are no language subtags.
  const struct {
    const char* identifier;
    std::string file;  // empty: no model
    const char* language;
    bool needsMultilingual;
  } cases[] = {
      {"en-US", english, "en", false},
      {"en_GB", english, "en", false},
      {"EN", english, "en", false},
      {"en", english, "en", false},
      {"En-au.UTF-8", english, "en", false},
      {"de-DE", multilingual, "de", true},
      {"pt_BR", multilingual, "pt", true},
      {"zh-Hans-CN", multilingual, "zh", true},
      {"haw", multilingual, "haw", true},
      {"", "", "", false},
      {"../en", "", "", false},
      {"e n", "", "", false},
      {"en/..", "", "", false},
      {"-en", "", "", false},
      {"und", "", "", false},
      {"xx-YY", "", "", false},
      {"english", "", "", false},
      {"e", "", "", false},
  };
  for (const auto& c : cases) {
    for (const testing_support::TempDir* root : {&withBoth, &englishOnly}) {
      const auto model = modelFor(root->path(), c.identifier);
      // For example, de-DE is served under withBoth but not under englishOnly, en-US under both,
      // and xx-YY under neither because its file is empty.
      const bool served = !c.file.empty() && (root == &withBoth || !c.needsMultilingual);
      ASSERT_EQ(model.has_value(), served) << '"' << c.identifier << "\" under " << root->path();
      if (!model) continue;
      EXPECT_EQ(model->path, *root / c.file) << c.identifier;
      EXPECT_EQ(model->language, c.language) << c.identifier;
      // The detector's path is expected although no such file was created in either root: the
      // lookup names it without looking for it.
      EXPECT_EQ(model->voiceActivity, *root / ZENTROVA_VOICE_ACTIVITY_MODEL) << c.identifier;
    }
  }
}

// Where the parts of a ggml Whisper file begin, read the way the loader
// reads them.
struct Layout {
  uint64_t size = 0;
  uint64_t filters = 0;     // the mel filters' two sizes
  uint64_t vocabulary = 0;  // its token count
  // The first byte after the last token, where the first tensor's header starts with its dimension
  // count.
  uint64_t firstTensor = 0;
  uint64_t conv = 0;  // encoder.conv1.weight's header: three dimensions
};

// Reads a value's raw bytes in the machine's own byte order from an absolute offset, so calls do
// not depend on where the last one left the stream. The value starts at zero, which is what a
// stream that has already failed gives back.
template <typename T>
T readAt(std::ifstream& in, uint64_t at) {
  T value{};
  in.seekg(static_cast<std::streamoff>(at));
  in.read(reinterpret_cast<char*>(&value), sizeof value);
  return value;
}

Layout layoutOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Layout layout;
  layout.size = fs::file_size(path);
  // Four bytes of magic and eleven 32-bit header fields, 48 bytes in all; the last field,
  // kFileType, sits at 44.
  layout.filters = 4 + 11 * 4;
  const auto mels = readAt<int32_t>(in, layout.filters),
             bins = readAt<int32_t>(in, layout.filters + 4);
  // Past the two sizes lie the filters as 4-byte floats: 80 mels by 201 bins would take 64320
  // bytes and put the token count at 48 + 8 + 64320 = 64376.
  layout.vocabulary = layout.filters + 8 + uint64_t{4} * static_cast<uint64_t>(mels * bins);
  uint64_t at = layout.vocabulary + 4;
  // Each token is a 32-bit length followed by that many bytes, so the only way to the first tensor
  // is through all of them.
  for (int32_t i = 0, tokens = readAt<int32_t>(in, layout.vocabulary); i < tokens; ++i)
    at += 4 + readAt<uint32_t>(in, at);
  layout.firstTensor = at;
  // Stops at the tensor looked for. If it never turns up, conv stays 0, which
  // TheShippedModelPasses asserts against.
  while (at < layout.size && layout.conv == 0) {
    const auto dims = readAt<int32_t>(in, at), nameLength = readAt<int32_t>(in, at + 4);
    const auto type = readAt<int32_t>(in, at + 8);
    uint64_t bytes = type == 0 ? 4 : 2;  // f32 or f16, all this model holds
    for (int32_t d = 0; d < dims; ++d)
      bytes *= static_cast<uint64_t>(readAt<int32_t>(in, at + 12 + 4 * d));
    std::string name(static_cast<size_t>(nameLength), '\0');
    // The name follows the dimensions, and the dimensions follow three 32-bit fields: dimension
    // count, name length and type.
    in.seekg(static_cast<std::streamoff>(at + 12 + 4 * dims));
    in.read(name.data(), nameLength);
    if (name == "encoder.conv1.weight") layout.conv = at;
    // Steps over header, name and data to the next tensor. For encoder.conv1.weight that is 12 +
    // 12 + 20 + 184320 bytes.
    at += 12 + 4 * static_cast<uint64_t>(dims) + static_cast<uint64_t>(nameLength) + bytes;
  }
  return layout;
}

void overwrite(const std::string& path, uint64_t at, const std::string& bytes) {
  // Opening for both reading and writing keeps the file's content; writing alone would truncate
  // it. Bytes written at the file's size extend it, which is how the appending cases work.
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(at));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string int32s(std::initializer_list<int32_t> values) {
  std::string bytes;
  for (int32_t value : values) bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
  return bytes;
}

// The 64 bytes used over a file's start cover the magic, the whole header, both filter sizes and
// the first 8 bytes of the filters.
std::string noise(size_t count) {
  std::mt19937 random(11);  // the same damage on every run
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xff);
  return bytes;
}

// Header fields by their byte offset.
constexpr uint64_t kVocabularySize = 4, kAudioState = 12, kAudioHead = 16, kAudioLayer = 20,
                   kTextCtx = 24, kTextHead = 32, kMels = 40, kFileType = 44;

// One way to damage a copy. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits and underscores.
struct DamageCase {
  const char* name;
  std::function<void(const std::string& path, const Layout& layout)> damage;
};

// GoogleTest finds this by the argument's type, so it must stay in DamageCase's namespace; without
// it a failure would print the parameter as raw bytes.
void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

class DamagedModelFile : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedModelFile, IsAnError) {
  testing_support::TempDir dir("model-file");
  const std::string copy = dir / "model.bin";
  fs::copy_file(kShipped, copy);
  // The offsets come from the intact model and hold for the copy, which is still byte for byte the
  // same when the damage is done.
  GetParam().damage(copy, layoutOf(kShipped));
  // Only the check runs here and the copy is never loaded, so header values that would abort
  // whisper.cpp cannot take the test process down.
  const auto checked = checkModelFile(copy);
  ASSERT_FALSE(checked.ok()) << "the check passed a model damaged so";
  EXPECT_FALSE(checked.error().localizedDescription.empty());
}

void cutAt(const std::string& path, uint64_t size) { fs::resize_file(path, size); }
void at(const std::string& path, uint64_t offset, const std::string& bytes) {
  overwrite(path, offset, bytes);
}
using L = Layout;
using S = std::string;

INSTANTIATE_TEST_SUITE_P(
    Copies, DamagedModelFile,
    ::testing::Values(
        DamageCase{"cut_in_header", [](const S& p, const L&) { cutAt(p, 20); }},
        DamageCase{"cut_in_filters", [](const S& p, const L& l) { cutAt(p, l.filters + 1000); }},
        DamageCase{"cut_in_vocabulary",
                   [](const S& p, const L& l) { cutAt(p, l.vocabulary + 1000); }},
        DamageCase{"cut_in_tensor_header",
                   [](const S& p, const L& l) { cutAt(p, l.firstTensor + 6); }},
        DamageCase{"cut_mid_tensor", [](const S& p, const L& l) { cutAt(p, l.size / 2); }},
        DamageCase{"cut_by_last_byte", [](const S& p, const L& l) { cutAt(p, l.size - 1); }},
        DamageCase{"emptied", [](const S& p, const L&) { cutAt(p, 0); }},
        DamageCase{"noisy_start", [](const S& p, const L&) { at(p, 0, noise(64)); }},
        DamageCase{"bytes_appended", [](const S& p, const L& l) { at(p, l.size, S(16, '\0')); }},
        DamageCase{"one_byte_appended", [](const S& p, const L& l) { at(p, l.size, "\x01"); }},
        DamageCase{"vocabulary_size_huge",
                   [](const S& p, const L&) { at(p, kVocabularySize, int32s({1 << 30})); }},
        DamageCase{"mels_unknown", [](const S& p, const L&) { at(p, kMels, int32s({81})); }},
        DamageCase{"audio_state_huge",
                   [](const S& p, const L&) { at(p, kAudioState, int32s({0x7fffffff})); }},
        DamageCase{"token_count_negative",
                   [](const S& p, const L& l) { at(p, l.vocabulary, int32s({-5})); }},
        DamageCase{"token_length_huge",
                   [](const S& p, const L& l) { at(p, l.vocabulary + 4, int32s({1 << 30})); }},
        DamageCase{"tensor_dims_count",
                   [](const S& p, const L& l) { at(p, l.firstTensor, int32s({7})); }},
        DamageCase{"tensor_type_unknown",
                   [](const S& p, const L& l) { at(p, l.firstTensor + 8, int32s({999})); }},
        DamageCase{"tensor_dims_huge",
                   [](const S& p, const L& l) {
                     // The three dimensions start 12 bytes into the header. Each is the largest
                     // positive int32, so their product is near 2^93 and does not fit in 64 bits.
                     at(p, l.conv + 12, int32s({0x7fffffff, 0x7fffffff, 0x7fffffff}));
                   }},
        // Dimensions whose byte count overflows 64 bits to exactly the
        // tensor's own (2 * 92160 * (1 + 2^52) = 184320 modulo 2^64): each
        // is a size, yet their product is no size the file can hold.
        DamageCase{"tensor_dims_wrapping_to_its_size",
                   [](const S& p,
                      const L& l) { at(p, l.conv + 12, int32s({92160, 308761441, 14586017})); }},
        // Header sizes the structure walk cannot contradict but the loader
        // builds its graph from: whisper.cpp would abort the process on
        // each (a failed assertion, SIGABRT).
        DamageCase{"audio_heads_not_dividing_the_state",
                   [](const S& p, const L&) { at(p, kAudioHead, int32s({5})); }},
        DamageCase{"text_heads_not_dividing_the_state",
                   [](const S& p, const L&) { at(p, kTextHead, int32s({5})); }},
        DamageCase{"audio_layers_huge",
                   [](const S& p, const L&) { at(p, kAudioLayer, int32s({0x7fffffff})); }},
        DamageCase{"text_context_huge",
                   [](const S& p, const L&) { at(p, kTextCtx, int32s({0x7fffffff})); }},
        DamageCase{"file_type_unknown",
                   [](const S& p, const L&) { at(p, kFileType, int32s({0x7fffffff})); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModelFile, TheShippedModelPasses) {
  const Layout layout = layoutOf(kShipped);
  // This also guards the damage cases: with conv left at 0, those writing at conv + 12 would hit
  // the header's audio state instead, and would be refused for another reason than the one they
  // name.
  ASSERT_GT(layout.conv, layout.firstTensor) << "the layout reader lost its way";
  const auto checked = checkModelFile(kShipped);
  EXPECT_TRUE(checked.ok()) << checked.error().localizedDescription;
}

TEST(ModelFile, WhatIsNoFileIsAnError) {
  testing_support::TempDir dir("model-file");
  // On Linux a directory can be opened for reading and only the read fails, so a successful open
  // does not prove there is a file.
  fs::create_directory(dir / "folder.bin");
  for (const std::string& path : {dir / "missing.bin", dir / "folder.bin", std::string()})
    EXPECT_FALSE(checkModelFile(path).ok()) << '"' << path << '"';
}

}  // namespace
