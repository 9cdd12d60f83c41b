/*
 * Builds the paths of installed recordings and models, and pairs each recording with its text from
 * the listings that the wer functions read.
 */
#include "support/test_data.h"

#include "support/wer.h"

#include <filesystem>
#include <system_error>

namespace testing_support {

std::string librivox(const std::string& name) { return std::string(kLibrivoxDir) + "/" + name + ".wav"; }

const char* modelRoot() { return ZENTROVA_MODEL_ROOT; }

std::string englishFileModel(const std::string& whisperEnglish) {
  std::error_code error;
  // With the error code, a root that cannot be opened gives an empty range instead of an
  // exception, and the Whisper path below is returned without a look whether it exists.
  for (const auto& entry : std::filesystem::directory_iterator(modelRoot(), error)) {
    if (entry.path().extension() == ".gguf") return entry.path().string();
  }
  return std::string(modelRoot()) + "/" + whisperEnglish;
}

std::vector<ReadRecording> readSpeech() {
  std::vector<ReadRecording> recordings;
  for (const auto& [name, reference] : wer::librivoxTranscripts())
    recordings.push_back({librivox(name), reference, true});
  const auto cards = wer::transcripts(std::string(kCardsDir) + "/cards.transcription");
  for (const auto& [name, reference] : cards)
    recordings.push_back({std::string(kCardsDir) + "/" + name + ".wav", reference, false});
  return recordings;
}

}  // namespace testing_support
