#include "support/recordings.h"

#include <sstream>
#include <stdexcept>

#include "support/child.h"
#include "support/piper.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "support/wer.h"

namespace testing_support {
namespace {

RunResult runQuietly(std::vector<std::string> argv) {
  ChildOptions options;
  options.argv = std::move(argv);
  return run(options, "", 120);
}

// Repeatable (-R): sox otherwise seeds its dither afresh on every run that
// resamples or lowers the bit depth, and Whisper hears a synthetic voice
// differently under each dither (the same German sentences: 0.25 to 0.36 of
// the words wrong from one run to the next).
RunResult runSox(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/sox", "-R"};
  argv.insert(argv.end(), args.begin(), args.end());
  return runQuietly(std::move(argv));
}

}  // namespace

bool sox(const std::vector<std::string>& args) { return runSox(args).status == 0; }

bool convert(const std::string& source, const std::string& options, const std::string& target) {
  std::vector<std::string> args{source};
  std::istringstream split(options);
  for (std::string option; split >> option;) args.push_back(option);
  args.push_back(target);
  return sox(args);
}

namespace {

// `names`' librivox recordings in a row, with 0.3 s of lead-in and 0.7 s of
// tail, as `file` in `folder`.
PaddedSpeech padded(const TempDir& folder, const std::string& file, const std::vector<std::string>& names) {
  PaddedSpeech made;
  made.path = folder / file;
  std::vector<std::string> args;
  const auto transcripts = wer::librivoxTranscripts();
  for (const std::string& name : names) {
    const auto found = transcripts.find(name);
    if (found == transcripts.end()) throw std::runtime_error("no transcript for " + name);
    const auto words = wer::words(found->second);
    made.words.insert(made.words.end(), words.begin(), words.end());
    args.push_back(librivox(name));
  }
  args.insert(args.end(), {made.path, "pad", "0.3", "0.7"});
  const auto result = runSox(args);
  if (result.status != 0) throw std::runtime_error("sox failed: " + result.stderrText);
  const auto length = runQuietly({"/usr/bin/soxi", "-D", made.path});
  made.seconds = std::stod(length.lines.empty() ? "0" : length.lines.front());
  return made;
}

}  // namespace

const PaddedSpeech& paddedSpeech() {
  static const TempDir folder("speech");
  // The model hears these two well enough that a word error rate far above
  // its usual one points at the capture, not at the recognizer.
  static const PaddedSpeech speech = padded(
      folder, "padded-speech.wav",
      {"sense_and_sensibility_01_austen_64kb-0870", "sense_and_sensibility_01_austen_64kb-0930"});
  return speech;
}

const PaddedSpeech& longerSpeech() {
  static const TempDir folder("speech");
  static const PaddedSpeech speech = [] {
    std::vector<std::string> names;
    for (const auto& [name, words] : wer::librivoxTranscripts()) names.push_back(name);
    return padded(folder, "longer-speech.wav", names);
  }();
  return speech;
}

bool joinedReadSpeech(int times, const std::string& path, std::string& reference) {
  std::vector<std::string> inputs;
  reference.clear();
  const auto transcripts = wer::librivoxTranscripts();
  for (int i = 0; i < times; ++i) {
    for (const auto& [name, words] : transcripts) {
      inputs.push_back(librivox(name));
      reference += words + " ";
    }
  }
  inputs.push_back(path);
  return !transcripts.empty() && sox(inputs);
}

bool synthesize(const std::string& voice, const std::string& text, const std::string& scratch,
                const std::string& wav, double tailSeconds) {
  if (isPiperVoice(voice)) {
    std::vector<std::string> args{piperSpeech(voice, {text}).front(), "-r", "16000", "-c", "1", "-b", "16", wav,
                                  "norm", "-3"};
    if (tailSeconds > 0) args.insert(args.end(), {"pad", "0", std::to_string(tailSeconds)});
    return sox(args);
  }
  if (runQuietly({"/usr/bin/flite", "-voice", voice, "-t", text, "-o", scratch}).status != 0) return false;
  std::vector<std::string> args{scratch, "-r", "16000", "-c", "1", "-b", "16", wav};
  if (tailSeconds > 0) args.insert(args.end(), {"pad", "0", std::to_string(tailSeconds)});
  return sox(args);
}

bool speakInLanguage(const std::string& language, const std::string& text, const std::string& scratch,
                     const std::string& wav) {
  const std::vector<std::string> pace{"-v", language, "-s", "110", "-g", "8"};
  std::vector<std::string> espeak{"/usr/bin/espeak-ng"};
  std::vector<std::string> args{scratch, "-r", "16000", "-c", "1", "-b", "16", wav};
  if (language.starts_with("mb-")) {
    // espeak-ng hands its phonemes to the mbrola program through a pipe and
    // reads the samples back as they come: on a loaded machine the same
    // sentence came back cut differently one run in three, and the model
    // heard each cut differently ("signo de exclamación" as a mark, as
    // words, or not at all). Its phonemes are the same on every run, and
    // mbrola fed them at once writes the same samples; their level is set
    // here, where espeak-ng would scale them by its own voice setting.
    const std::string phonemes = scratch + ".pho";
    espeak.insert(espeak.end(), {"-q", "--pho", "--phonout=" + phonemes});
    espeak.insert(espeak.end(), pace.begin(), pace.end());
    espeak.push_back(text);
    const std::string database = "/usr/share/mbrola/" + language.substr(3) + "/" + language.substr(3);
    if (runQuietly(espeak).status != 0 || runQuietly({"/usr/bin/mbrola", "-e", database, phonemes, scratch}).status != 0)
      return false;
    args.insert(args.end(), {"norm", "-3"});
  } else {
    espeak.insert(espeak.end(), pace.begin(), pace.end());
    espeak.insert(espeak.end(), {"-w", scratch, text});
    if (runQuietly(espeak).status != 0) return false;
  }
  args.insert(args.end(), {"pad", "0.3", "0.5"});
  return sox(args);
}

}  // namespace testing_support
