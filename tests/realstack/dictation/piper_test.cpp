// Piper speaks a text the same samples on every run, whatever it spoke
// before: what the tests keep of it (support/piper.h) is what it would
// speak again, and a bound measured on it holds on the next run. Its
// network draws noise for every phoneme's length and for the waveform: a
// session made before the seed is set gives another take of the sentence
// each time, and one on more threads another take on a machine with more
// cores.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/piper.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;

std::string bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

testing_support::RunResult speak(const std::string& voice, const std::vector<std::string>& args) {
  testing_support::ChildOptions options;
  options.argv = testing_support::piperSpeakCommand(voice);
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  return testing_support::run(options, "", 120);
}

TEST(PiperVoices, SpeakATextTheSameOnEveryRunWhateverCameBefore) {
  ASSERT_EQ(testing_support::piperMissing(), "");
  TempDir dir;
  const std::string text = "Please send me your holiday plans before the end of the month.";
  for (const std::string voice : testing_support::kPiperVoices) {
    const std::string alone = dir / (voice + "-alone.wav");
    const std::string after = dir / (voice + "-after.wav");
    const auto first = speak(voice, {alone, text});
    ASSERT_EQ(first.status, 0) << voice << ": " << first.stderrText;
    std::ofstream(dir / "list.tsv") << (dir / "before.wav") << "\tWe still need two more drivers.\n"
                                    << after << "\t" << text << "\n";
    const auto second = speak(voice, {"--list", dir / "list.tsv"});
    ASSERT_EQ(second.status, 0) << voice << ": " << second.stderrText;
    const std::string spoken = bytesOf(alone);
    // Two seconds of speech or more (each voice takes about three), as
    // 16-bit samples at 22.05 kHz.
    EXPECT_GT(spoken.size(), 44u + 2 * 22050 * 2) << voice;
    EXPECT_TRUE(spoken == bytesOf(after)) << voice << ": another take after another text";
    EXPECT_FALSE(bytesOf(dir / "before.wav") == spoken) << voice;
  }
}

}  // namespace
