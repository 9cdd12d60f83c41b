// The production executable on a model with one file damaged, as an install
// gone wrong leaves it: every run ends with its line and a status the host
// can act on. Damage that start-up can see ends with status 1 before any
// event; damage only reading the model finds ends the dictation with status
// 3; damage nothing can see (noise inside data without a checksum) still
// ends as an ordinary run. Never a silent exit, a crash or a final event
// standing for a failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "realstack/live/rig.h"
#include "support/child.h"
#include "support/test_data.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const char* const kUnavailable = "Dictation isn't available on this Mac right now.";
const char* const kNotLoaded =
    "Dictation stopped: The speech recognizer\u2019s model could not be loaded.";
constexpr double kRunSeconds = 60;
const std::string kRecording =
    testing_support::librivox("sense_and_sensibility_01_austen_64kb-0930");
const char* const kModel = ZENTROVA_ENGLISH_MODEL;
const char* const kDetector = ZENTROVA_VOICE_ACTIVITY_MODEL;
const char* const kParakeet = ZENTROVA_PARAKEET_MODEL;
// Header fields of a ggml Whisper file, by byte offset.
constexpr long kVocabularySize = 4, kAudioHead = 16, kAudioLayer = 20, kMels = 40, kFileType = 44;

// Where the value of the GGUF key `key` (a u32) lies in `path`: just past
// the key's name and its type.
long ggufValueAt(const fs::path& path, const std::string& key) {
  std::ifstream in(path, std::ios::binary);
  std::string head(1 << 20, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  const size_t at = head.find(key);
  return at == std::string::npos ? 0 : static_cast<long>(at + key.size() + 4);
}

enum class Damage {
  Truncated,          // at half
  TruncatedAfterNul,  // cut at half, then back to just after a NUL byte
  CutToHeader,        // the first 20 bytes: the magic and part of the header
  CutByLastByte,
  Emptied,
  NoisyStart,
  NoisyMiddle,
  NoisyField,  // noise over the 4 bytes at `at`
  SetField,    // the int32 at `at` set to `value`
  SetKey,      // the u32 value of the GGUF key `key` set to `value`
  BytesAppended,
  ReplacedByModel,  // the English model's file in its place
};
enum class Outcome {
  Unavailable,  // status 1 at start-up, its message the only line
  NotLoaded,    // status 3 once the task runs
  Unseen,       // a final (0) or an error (3), never silence
};

struct DamageCase {
  const char* name;
  const char* file;  // under the model root
  Damage damage;
  Outcome outcome;
  long at = 0;
  int32_t value = 0;
  const char* key = "";
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

void overwrite(const fs::path& path, uintmax_t at, const std::string& bytes) {
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(at));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string noise(size_t count) {
  std::mt19937 random(11);  // the same damage on every run
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xff);
  return bytes;
}

// Where a cut just after a NUL byte, at or before the middle, leaves the file.
uintmax_t afterNulBeforeMiddle(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(fs::file_size(path) / 2, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const size_t nul = bytes.rfind('\0');
  return nul == std::string::npos ? 0 : nul + 1;
}

void damage(const fs::path& path, const DamageCase& c) {
  const uintmax_t size = fs::file_size(path);
  switch (c.damage) {
    case Damage::Truncated: return fs::resize_file(path, size / 2);
    case Damage::TruncatedAfterNul: return fs::resize_file(path, afterNulBeforeMiddle(path));
    case Damage::CutToHeader: return fs::resize_file(path, 20);
    case Damage::CutByLastByte: return fs::resize_file(path, size - 1);
    case Damage::Emptied: return fs::resize_file(path, 0);
    case Damage::NoisyStart: return overwrite(path, 0, noise(64));
    case Damage::NoisyMiddle: return overwrite(path, size / 2, noise(4096));
    case Damage::NoisyField: return overwrite(path, static_cast<uintmax_t>(c.at), noise(4));
    case Damage::SetField:
      return overwrite(path, static_cast<uintmax_t>(c.at),
                       std::string(reinterpret_cast<const char*>(&c.value), 4));
    case Damage::SetKey:
      return overwrite(path, static_cast<uintmax_t>(ggufValueAt(path, c.key)),
                       std::string(reinterpret_cast<const char*>(&c.value), 4));
    case Damage::BytesAppended: return overwrite(path, size, std::string(16, '\0'));
    case Damage::ReplacedByModel:
      fs::copy_file(fs::path(testing_support::modelRoot()) / kModel, path,
                    fs::copy_options::overwrite_existing);
      return;
  }
}

// A test binary and the model root built into it.
struct Program {
  const char* path;
  const char* modelRoot;
};
const Program kFileMode{FILE_MODE_DICTATE, FILE_MODE_ROOT};
const Program kLiveMode{LIVE_MODE_DICTATE, LIVE_MODE_ROOT};

// `program`'s model root: the shipped models, linked file by file, with
// `c.file` a damaged copy. The Parakeet model stays out unless it is the
// one damaged: without it, English is Whisper's in file mode too, and the
// Whisper cases damage the model that decodes.
void layOutModel(const Program& program, const DamageCase& c) {
  const fs::path root = program.modelRoot;
  ASSERT_EQ(root.filename(), "model-root");  // never clear anything else
  fs::remove_all(root);
  fs::create_directories(root);
  for (const auto& entry : fs::directory_iterator(testing_support::modelRoot())) {
    if (!entry.is_regular_file()) continue;
    if (entry.path().filename() == kParakeet && c.file != std::string(kParakeet)) continue;
    const fs::path target = root / entry.path().filename();
    if (entry.path().filename() == c.file) {
      fs::copy_file(entry.path(), target);
      damage(target, c);
    } else {
      fs::create_symlink(entry.path(), target);
    }
  }
  ASSERT_TRUE(fs::exists(root / c.file)) << c.file;
}

testing_support::RunResult dictate(const Program& program, std::vector<std::string> arguments,
                                   std::map<std::string, std::string> env = {}) {
  testing_support::ChildOptions options;
  options.argv = {program.path};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.env = std::move(env);
  return testing_support::run(options, "", kRunSeconds);
}

std::string lastKind(const testing_support::RunResult& run) {
  if (run.lines.empty()) return "";
  return json::parse(run.lines.back(), nullptr, false).value("t", "");
}

std::string lastMessage(const testing_support::RunResult& run) {
  if (run.lines.empty()) return "";
  return json::parse(run.lines.back(), nullptr, false).value("message", "");
}

void expectOutcome(const testing_support::RunResult& run, Outcome outcome) {
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.termSignal, 0) << "the process died of a signal";
  EXPECT_EQ(run.stderrText, "");
  for (const std::string& line : run.lines)
    EXPECT_TRUE(testing_support::isJsonObjectLine(line)) << line;
  switch (outcome) {
    case Outcome::Unavailable:
      EXPECT_EQ(run.status, 1);
      ASSERT_EQ(run.lines.size(), 1u);
      EXPECT_EQ(lastMessage(run), kUnavailable);
      return;
    case Outcome::NotLoaded:
      EXPECT_EQ(run.status, 3);
      EXPECT_EQ(lastKind(run), "error");
      EXPECT_EQ(lastMessage(run), kNotLoaded);
      return;
    case Outcome::Unseen:
      EXPECT_TRUE((run.status == 0 && lastKind(run) == "final") ||
                  (run.status == 3 && lastKind(run) == "error"))
          << "status " << run.status << ", last line "
          << (run.lines.empty() ? "none" : run.lines.back());
      return;
  }
}

class DamagedModelTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedModelTest, FileModeEndsWithItsLineAndStatus) {
  const DamageCase& c = GetParam();
  layOutModel(kFileMode, c);
  expectOutcome(dictate(kFileMode, {"--file", kRecording, "en-US"}), c.outcome);
}

using D = Damage;
using O = Outcome;
INSTANTIATE_TEST_SUITE_P(
    EveryModelFile, DamagedModelTest,
    ::testing::Values(
        // The Whisper model: its whole structure is walked at start-up
        // (model-file.h), so what cuts it or overwrites its sizes is seen
        // there; noise among its weights is not damage anything can tell
        // from weights, and loads.
        DamageCase{"model_truncated", kModel, D::Truncated, O::Unavailable},
        DamageCase{"model_truncated_after_nul", kModel, D::TruncatedAfterNul, O::Unavailable},
        DamageCase{"model_cut_in_header", kModel, D::CutToHeader, O::Unavailable},
        DamageCase{"model_cut_by_last_byte", kModel, D::CutByLastByte, O::Unavailable},
        DamageCase{"model_emptied", kModel, D::Emptied, O::Unavailable},
        DamageCase{"model_noisy_start", kModel, D::NoisyStart, O::Unavailable},
        DamageCase{"model_noisy_vocabulary_size", kModel, D::NoisyField, O::Unavailable,
                   kVocabularySize},
        DamageCase{"model_noisy_mels", kModel, D::NoisyField, O::Unavailable, kMels},
        DamageCase{"model_bytes_appended", kModel, D::BytesAppended, O::Unavailable},
        DamageCase{"model_noisy_middle", kModel, D::NoisyMiddle, O::Unseen},
        // A layer count the tensors do not match: whisper.cpp finds tensors
        // missing and refuses the file.
        DamageCase{"model_one_audio_layer_more", kModel, D::SetField, O::NotLoaded, kAudioLayer, 5},
        // Sizes the structure walk alone would pass and whisper.cpp builds
        // its graph from, aborting the process (a failed assertion in ggml)
        // on those it cannot build: the header check refuses them first.
        DamageCase{"model_audio_heads_not_dividing_the_state", kModel, D::SetField, O::Unavailable,
                   kAudioHead, 5},
        DamageCase{"model_file_type_unknown", kModel, D::SetField, O::Unavailable, kFileType,
                   0x7fffffff},
        // The detector: its structure is walked at start-up too, its
        // layers' sizes checked against each other. Noise inside its
        // weights loads and hears nothing.
        DamageCase{"detector_truncated", kDetector, D::Truncated, O::Unavailable},
        DamageCase{"detector_truncated_after_nul", kDetector, D::TruncatedAfterNul, O::Unavailable},
        DamageCase{"detector_emptied", kDetector, D::Emptied, O::Unavailable},
        DamageCase{"detector_noisy_start", kDetector, D::NoisyStart, O::Unavailable},
        DamageCase{"detector_bytes_appended", kDetector, D::BytesAppended, O::Unavailable},
        DamageCase{"detector_noisy_middle", kDetector, D::NoisyMiddle, O::Unseen},
        // ggml files that are no detector, whose sizes whisper.cpp would
        // read unchecked and abort on.
        DamageCase{"detector_cut_in_header", kDetector, D::CutToHeader, O::Unavailable},
        DamageCase{"detector_replaced_by_the_model", kDetector, D::ReplacedByModel, O::Unavailable},
        // The Parakeet model: its header is read and every tensor's extent
        // checked against the file's size at start-up; its keys are checked
        // against its tensors when it is read, before any graph is built.
        DamageCase{"parakeet_truncated", kParakeet, D::Truncated, O::Unavailable},
        DamageCase{"parakeet_cut_in_header", kParakeet, D::CutToHeader, O::Unavailable},
        DamageCase{"parakeet_cut_by_last_byte", kParakeet, D::CutByLastByte, O::Unavailable},
        DamageCase{"parakeet_emptied", kParakeet, D::Emptied, O::Unavailable},
        DamageCase{"parakeet_noisy_start", kParakeet, D::NoisyStart, O::Unavailable},
        DamageCase{"parakeet_replaced_by_whisper", kParakeet, D::ReplacedByModel, O::Unavailable},
        DamageCase{"parakeet_noisy_middle", kParakeet, D::NoisyMiddle, O::Unseen},
        DamageCase{"parakeet_one_layer_more", kParakeet, D::SetKey, O::NotLoaded, 0, 25, "parakeet.layers"},
        DamageCase{"parakeet_heads_not_dividing_the_width", kParakeet, D::SetKey, O::NotLoaded, 0, 7,
                   "parakeet.heads"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DamagedModelTest, IntactLayoutTranscribes) {
  // The multilingual model, damaged: English never reads it.
  layOutModel(kFileMode, DamageCase{"other", ZENTROVA_MULTILINGUAL_MODEL, D::Truncated, O::Unseen});
  const auto run = dictate(kFileMode, {"--file", kRecording, "en-US"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(lastKind(run), "final");
  EXPECT_NE(run.lines.empty() ? "" : run.lines.back(), "{\"t\":\"final\",\"text\":\"\"}");
}

// Live mode: start-up damage ends before the microphone is opened; load
// damage ends the dictation after its ready event.
TEST(DamagedModelLiveTest, StartUpDamageEndsBeforeReady) {
  const auto env = live_rig::serverEnvironment();
  if (env.empty()) GTEST_SKIP() << "the PulseAudio rig is not running";
  layOutModel(kLiveMode, DamageCase{"model_truncated", kModel, D::Truncated, O::Unavailable});
  expectOutcome(dictate(kLiveMode, {"en-US"}, env), Outcome::Unavailable);
}

TEST(DamagedModelLiveTest, LoadDamageStopsTheDictationAfterReady) {
  const auto env = live_rig::serverEnvironment();
  if (env.empty()) GTEST_SKIP() << "the PulseAudio rig is not running";
  layOutModel(kLiveMode, DamageCase{"model_one_audio_layer_more", kModel, D::SetField, O::NotLoaded,
                                    kAudioLayer, 5});
  const auto run = dictate(kLiveMode, {"en-US"}, env);
  expectOutcome(run, Outcome::NotLoaded);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.front(), "{\"t\":\"ready\"}");
}

}  // namespace
