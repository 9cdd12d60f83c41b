/*
 * Every helper reads the rig's env file afresh, so a rig started later is seen by the next call.
 * Child processes receive the pairs through their options, this process through setenv. Tool runs
 * block until done, while a Playback owns a player that runs alongside the test.
 */
#include "rig.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "support/wer.h"

namespace live_rig {
namespace {

testing_support::RunResult runTool(std::vector<std::string> argv) {
  testing_support::ChildOptions options;
  options.argv = std::move(argv);
  options.env = serverEnvironment();
  return testing_support::run(options, "", 30);
}

}  // namespace

std::string rigDir() {
  const char* chosen = std::getenv("ZENTROVA_RIG_DIR");
  // A variable set to nothing counts as unset.
  return chosen != nullptr && *chosen != '\0' ? chosen : RIG_DIR;
}

std::map<std::string, std::string> serverEnvironment() {
  return testing_support::readEnvironmentFile(rigDir() + "/env");
}

void useServerInThisProcess() {
  // Overwrites inherited values of the same name; without pairs nothing changes.
  for (const auto& [name, value] : serverEnvironment()) setenv(name.c_str(), value.c_str(), 1);
}

Playback::Playback(const std::string& wavPath) {
  testing_support::ChildOptions options;
  options.argv = {"/usr/bin/paplay", "--device=rig_speaker", wavPath};
  options.env = serverEnvironment();
  player_ = std::make_unique<testing_support::Child>(options);
}

bool Playback::finish(double timeoutSeconds) {
  // The exit status counts only once the player has ended, so a player that fails early also gives
  // false.
  return player_->wait(timeoutSeconds) && player_->exitStatus() == 0;
}

void suspendMicrophone(bool suspended) {
  const auto result =
      runTool({"/usr/bin/pactl", "suspend-source", "rig_microphone", suspended ? "1" : "0"});
  if (result.status != 0) throw std::runtime_error("pactl failed: " + result.stderrText);
}

bool machineHasCaptureHardware() {
  std::error_code error;
  // With the error code, a missing folder yields an empty loop instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/snd", error)) {
    const std::string name = entry.path().filename().string();
    // "pcmC0D0c" matches; "pcmC0D0p", a playback device, does not.
    if (name.rfind("pcmC", 0) == 0 && name.back() == 'c') return true;
  }
  return false;
}

bool waitForLastWord(testing_support::Child& child, const std::string& said, double seconds) {
  const auto words = wer::words(said);
  if (words.empty()) return false;
  const std::string last = words.back();
  const auto holdsIt = [&last](const testing_support::Line& line) {
    // Unparsable lines become a non-object and are passed over without throwing.
    const auto event = nlohmann::json::parse(line.text, nullptr, false);
    if (!event.is_object() || event.value("t", "") != "partial") return false;
    const auto shown = wer::words(event.value("text", ""));
    return std::find(shown.begin(), shown.end(), last) != shown.end();
  };
  return child.waitForLine(holdsIt, seconds) >= 0;
}

}  // namespace live_rig
