/*
 * Turns texts into WAV files by running a Python script on a Piper model, and keeps each result
 * under a name derived from its text. piperSpeech() checks the voice and the installation, locks
 * the voice's folder, lists the texts that have no file yet and runs the script once for them.
 * Later calls for the same texts, from other processes too, find the files and start nothing.
 */
#include "support/piper.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

#include "support/child.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

const fs::path kVoicesDir = PIPER_VOICES_DIR;
const fs::path kPython = kVoicesDir / "piper-venv/bin/python";
const fs::path kScript = PIPER_SPEAK;

fs::path model(const std::string& voice) { return kVoicesDir / "piper" / (voice + ".onnx"); }

// The file a text is kept in: texts differ in their words, so a 64-bit
// FNV-1a of them names each apart.
std::string fileName(const std::string& text) {
  // The bytes are read unsigned: a negative char would spread its sign over the upper half of the
  // hash and give another name.
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  char name[24];
  std::snprintf(name, sizeof name, "%016llx.wav", static_cast<unsigned long long>(hash));
  return name;
}

// An exclusive lock on `path` for as long as it lives: another test
// program speaking with the same voice waits, then finds its texts spoken.
class FolderLock {
 public:
  // O_CLOEXEC keeps the descriptor out of programs executed meanwhile; an inherited copy would
  // hold the lock after the destructor closed this one.
  explicit FolderLock(const fs::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + path.string());
  }
  ~FolderLock() { ::close(fd_); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

}  // namespace

bool isPiperVoice(const std::string& voice) {
  return std::find(std::begin(kPiperVoices), std::end(kPiperVoices), voice) != std::end(kPiperVoices);
}

std::string piperMissing() {
  std::vector<fs::path> needed{kPython, kScript};
  for (const char* voice : kPiperVoices) {
    needed.push_back(model(voice));
    needed.push_back(model(voice).string() + ".json");
  }
  for (const fs::path& path : needed) {
    if (!fs::exists(path))
      return "no " + path.string() + ": scripts/test-voices.sh installs Piper and its voices (scripts/setup.sh runs it)";
  }
  return "";
}

std::vector<std::string> piperSpeakCommand(const std::string& voice) {
  return {kPython.string(), kScript.string(), model(voice).string()};
}

std::vector<std::string> piperSpeech(const std::string& voice, const std::vector<std::string>& texts) {
  if (!isPiperVoice(voice)) throw std::invalid_argument(voice + " is not one of Piper's voices here");
  if (const std::string missing = piperMissing(); !missing.empty()) throw std::runtime_error(missing);
  const fs::path folder = fs::path(PIPER_AUDIO_DIR) / voice;
  fs::create_directories(folder);
  // Needs the folder to exist, and comes before the look for kept files: held until return, the
  // script's run included, it keeps two programs from speaking the same text at once.
  const FolderLock lock(folder / ".lock");

  std::vector<std::string> paths;
  std::set<std::string> listed;
  std::string listing;
  for (const std::string& text : texts) {
    // Tab and line feed separate the listing's fields and entries, so a text holding either would
    // break its own line apart.
    if (text.empty() || text.find_first_of("\t\n") != std::string::npos)
      throw std::invalid_argument("piper-speak.py takes a text of one line: \"" + text + "\"");
    const std::string path = folder / fileName(text);
    paths.push_back(path);
    // A text given twice gets two paths but one line: "a", "b", "a" with nothing kept yet gives
    // three paths and two lines.
    if (!fs::exists(path) && listed.insert(path).second) listing += path + "\t" + text + "\n";
  }
  if (listing.empty()) return paths;

  const fs::path list = folder / ("list-" + std::to_string(::getpid()) + ".tsv");
  std::ofstream(list) << listing;
  ChildOptions options;
  options.argv = piperSpeakCommand(voice);
  options.argv.insert(options.argv.end(), {"--list", list.string()});
  // The venv's own packages, whatever the test's environment adds.
  options.unsetEnv = {"PYTHONPATH", "PYTHONHOME", "PYTHONSTARTUP"};
  // The high voice speaks some four seconds a second on one thread.
  const RunResult spoken = run(options, "", 900);
  // Removed before the status is looked at, so that a failed run leaves no list behind.
  fs::remove(list);
  if (spoken.status != 0)
    throw std::runtime_error("piper-speak.py " + voice + " failed (status " + std::to_string(spoken.status) +
                             "): " + spoken.stderrText);
  for (const std::string& path : paths)
    if (!fs::exists(path)) throw std::runtime_error("piper-speak.py " + voice + " made no " + path);
  return paths;
}

}  // namespace testing_support
