// The Whisper speech service in process: recognizer look-up, file and live
// tasks on the real models, their deliveries and their failures.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>

#include "backends/whisper/deliveries.h"
#include "backends/whisper/engine.h"
#include "platform/local/speech-service.h"
#include "support/recordings.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "support/wer.h"

namespace {

namespace fs = std::filesystem;
using platform::Locale;
using speech_test::Deliveries;
using speech_test::Delivery;
using testing_support::librivox;
using testing_support::TempDir;
using namespace whisper_test;

// The installed models less Parakeet's (the .gguf), linked file by file:
// without it, English files are Whisper's too, the engine these tests are
// about. Made once for the suite and left, as the service's model is.
const std::string& whisperRoot() {
  static const TempDir* root = [] {
    auto* made = new TempDir("whisper-root");
    for (const auto& entry : fs::directory_iterator(testing_support::modelRoot())) {
      if (entry.is_regular_file() && entry.path().extension() != ".gguf")
        fs::create_symlink(entry.path(), made->path() + "/" + entry.path().filename().string());
    }
    return made;
  }();
  return root->path();
}

// One service for the suite, as in the tool: its model is read once.
platform::SpeechService& service() {
  static auto* speech = platform::local::makeSpeechService(whisperRoot()).release();
  return *speech;
}

std::shared_ptr<platform::SpeechRecognizer> english() {
  auto recognizer = service().recognizer(Locale{"en-US"});
  if (!recognizer) ADD_FAILURE() << "no en-US recognizer under " << whisperRoot();
  return recognizer;
}

const std::string kShort = "sense_and_sensibility_01_austen_64kb-0880";

// Partial results (optional) with the text changing, then exactly one final.
void expectPartialsThenFinal(const std::vector<Delivery>& deliveries) {
  ASSERT_FALSE(deliveries.empty());
  for (size_t i = 0; i < deliveries.size(); ++i) {
    const Delivery& delivery = deliveries[i];
    EXPECT_TRUE(delivery.onMainQueue) << "delivery " << i;
    EXPECT_FALSE(delivery.error) << delivery.error->localizedDescription;
    ASSERT_TRUE(delivery.result) << "delivery " << i;
    EXPECT_EQ(delivery.result->isFinal, i + 1 == deliveries.size()) << "delivery " << i;
    if (i > 0 && !delivery.result->isFinal) {
      EXPECT_NE(delivery.result->formattedString, deliveries[i - 1].result->formattedString);
    }
  }
}

std::vector<Delivery> transcribe(
    const std::string& path, const std::function<void(platform::RecognitionRequest&)>& setUp = {}) {
  Deliveries deliveries;
  auto request = service().urlRequest(platform::fileURLWithPath(path));
  if (setUp) setUp(*request);
  english()->recognitionTask(request, deliveries.handler());
  return deliveries.waitForEnd(120);
}

std::string finalText(const std::vector<Delivery>& deliveries) {
  if (deliveries.empty() || !deliveries.back().result) return "";
  return deliveries.back().result->formattedString;
}

// The build's root holds the multilingual model too (model-file.h).
TEST(RecognizerLookup, LocalesOfWhispersLanguagesHaveARecognizer) {
  const struct {
    const char* identifier;
    bool found;
  } cases[] = {
      {"en-US", true},  {"en_GB", true}, {"EN_us", true}, {"en", true},     {"de-DE", true},
      {"xx-YY", false}, {"und", false},  {"", false},     {"../en", false}, {"e n", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(service().recognizer(Locale{c.identifier}) != nullptr, c.found)
        << '"' << c.identifier << '"';
  EXPECT_TRUE(english()->isAvailable());
}

// A root the model is missing from, or damaged in, or whose detector is
// missing: a recognizer that says it is unavailable and fails each task with
// one error naming the model.
TEST(RecognizerLookup, ARootWithoutAUsableModelGivesAnUnavailableRecognizer) {
  const struct {
    const char* name;
    const char* model;    // written as the model file; null: none
    bool linkedDetector;  // the real detector beside it
  } cases[] = {
      {"nothing", nullptr, false},
      {"a text as the model", "not a model\n", true},
      {"an empty model", "", true},
      {"the model without its detector", "shipped", false},
  };
  for (const auto& c : cases) {
    TempDir root("model-root");
    const std::string model = root / ZENTROVA_ENGLISH_MODEL;
    if (c.model && std::string(c.model) == "shipped") {
      fs::create_symlink(englishModelPath(), model);
    } else if (c.model) {
      std::ofstream(model) << c.model;
    }
    if (c.linkedDetector) fs::create_symlink(voiceActivityPath(), root / ZENTROVA_VOICE_ACTIVITY_MODEL);
    auto local = platform::local::makeSpeechService(root.path());
    auto recognizer = local->recognizer(Locale{"en-US"});
    ASSERT_NE(recognizer, nullptr) << c.name;
    EXPECT_FALSE(recognizer->isAvailable()) << c.name;
    Deliveries deliveries;
    recognizer->recognitionTask(local->urlRequest(platform::fileURLWithPath(librivox(kShort))),
                                deliveries.handler());
    const auto all = deliveries.waitForEnd(20);
    ASSERT_EQ(all.size(), 1u) << c.name;
    EXPECT_TRUE(all[0].onMainQueue);
    EXPECT_FALSE(all[0].result) << c.name;
    ASSERT_TRUE(all[0].error) << c.name;
    EXPECT_EQ(all[0].error->localizedDescription,
              "Speech recognition is not available: the model file \u201c" + model +
                  "\u201d is missing, unreadable or damaged.");
  }
}

TEST(Authorization, IsGrantedAtOnce) {
  long status = -1;
  service().requestAuthorization([&status](long value) { status = value; });
  EXPECT_EQ(status, platform::kAuthorizedStatus);
}

TEST(FileTask, ReadSpeechGivesPartialsThenOneFinalWithinTheErrorBound) {
  wer::Tally tally;
  for (const auto& [name, reference] : wer::librivoxTranscripts()) {
    const auto deliveries = transcribe(librivox(name));
    expectPartialsThenFinal(deliveries);
    tally.add(reference, finalText(deliveries));
    std::cout << name << ": " << finalText(deliveries) << "\n";
  }
  EXPECT_EQ(tally.words, 71u);
  std::cout << "word error rate " << tally.rate() << "\n";
  EXPECT_LE(tally.rate(), 0.15);
}

// Contextual strings are the decoder's prompt and set the casing of the
// words they match; punctuation adds to Whisper's own what it lacks and
// never changes a word.
TEST(FileTask, OptionsShapeTheText) {
  const std::vector<std::string> strings = {"YOUNG", "two words", "", "Zentrova"};
  const auto plain =
      finalText(transcribe(librivox(kShort), [&](platform::RecognitionRequest& request) {
        request.setShouldReportPartialResults(false);
        request.setContextualStrings(strings);
      }));
  ASSERT_FALSE(plain.empty());
  EXPECT_NE(plain.find("YOUNG"), std::string::npos) << plain;

  const auto deliveries = transcribe(librivox(kShort), [&](platform::RecognitionRequest& request) {
    request.setShouldReportPartialResults(false);
    request.setAddsPunctuation(true);
    request.setContextualStrings(strings);
  });
  ASSERT_EQ(deliveries.size(), 1u) << "partial results were turned off";
  const std::string text = finalText(deliveries);
  ASSERT_FALSE(text.empty());
  EXPECT_TRUE(std::isupper(static_cast<unsigned char>(text[0]))) << text;
  EXPECT_EQ(text.back(), '.') << text;
  EXPECT_NE(text.find("YOUNG"), std::string::npos) << text;
  EXPECT_EQ(wer::words(text), wer::words(plain)) << "formatting changed the words";
}

// The options as they are when the task starts apply; changes after that
// reach neither the decoder nor the deliveries.
TEST(FileTask, OptionsAreTakenWhenTheTaskStarts) {
  clearDecodings();
  Deliveries deliveries;
  auto request = service().urlRequest(platform::fileURLWithPath(librivox(kShort)));
  request->setShouldReportPartialResults(false);
  request->setContextualStrings({"Dashwood", "Norland"});
  english()->recognitionTask(request, deliveries.handler());
  request->setShouldReportPartialResults(true);
  request->setContextualStrings({"changed"});
  const auto all = deliveries.waitForEnd(120);
  ASSERT_EQ(all.size(), 1u) << "partial results were turned off";
  ASSERT_TRUE(all[0].result);
  const auto decoded = decodings();
  ASSERT_FALSE(decoded.empty());
  for (const Decoding& d : decoded) {
    EXPECT_EQ(d.prompt, "Dashwood, Norland.");
    EXPECT_EQ(d.language, "en");
  }
}

TEST(FileTask, OtherFormatsAndRatesAreConverted) {
  TempDir dir;
  const std::string source = librivox(testing_support::kLongestClip);
  const auto referenceText = wer::librivoxTranscripts().at(testing_support::kLongestClip);
  for (const auto& c : testing_support::kConversions) {
    const std::string converted = dir / c.file;
    ASSERT_TRUE(testing_support::convert(source, c.soxOptions, converted)) << c.file;
    const auto deliveries = transcribe(converted);
    expectPartialsThenFinal(deliveries);
    wer::Tally tally;
    tally.add(referenceText, finalText(deliveries));
    EXPECT_LE(tally.rate(), c.bound / 2) << c.file << ": " << finalText(deliveries);
  }
}

TEST(FileTask, UnreadableInputsGiveOneErrorNamingTheFile) {
  TempDir dir;
  std::ofstream(dir / "empty.wav");
  std::ofstream(dir / "notes.txt") << "This is not audio at all, just a line of text.\n";
  {
    std::ifstream whole(librivox(kShort), std::ios::binary);
    std::string head(30, '\0');
    whole.read(head.data(), static_cast<std::streamsize>(head.size()));
    std::ofstream(dir / "truncated.wav", std::ios::binary) << head;
  }
  fs::create_directory(dir / "folder.wav");
  ASSERT_EQ(mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string name;
  } cases[] = {
      {dir / "missing.wav", "missing.wav"},
      {dir / "empty.wav", "empty.wav"},
      {dir / "notes.txt", "notes.txt"},
      {dir / "truncated.wav", "truncated.wav"},
      {dir / "folder.wav", "folder.wav"},
      {dir / "pipe.wav", "pipe.wav"},  // no writer ever comes
      {"/dev/zero", "zero"},
      // Not UTF-8: the bad bytes are replaced, so the description can be sent.
      {dir / "\xff"
             "bad\xc3.wav",
       "\uFFFD"
       "bad\uFFFD.wav"},
  };
  for (const auto& c : cases) {
    Deliveries deliveries;
    english()->recognitionTask(service().urlRequest(platform::fileURLWithPath(c.path)),
                               deliveries.handler());
    const auto all = deliveries.waitForEnd(30);
    ASSERT_EQ(all.size(), 1u) << c.path << ": no single delivery";
    EXPECT_TRUE(all[0].onMainQueue);
    EXPECT_FALSE(all[0].result) << c.path;
    ASSERT_TRUE(all[0].error) << c.path;
    const std::string& description = all[0].error->localizedDescription;
    EXPECT_NE(description.find("\u201c" + c.name + "\u201d"), std::string::npos) << description;
    EXPECT_EQ(description.back(), '.') << description;
  }
}

// Appends `samples` as 1024-frame buffers of `channels` channels, channel 0
// carrying the audio and the others loud junk that must not be heard.
void appendBuffers(platform::AudioBufferRecognitionRequest& request,
                   const std::vector<float>& samples, uint32_t channels) {
  std::vector<float> junk(1024, 0.9f);
  for (size_t at = 0; at < samples.size(); at += 1024) {
    const auto frames = static_cast<uint32_t>(std::min<size_t>(1024, samples.size() - at));
    std::vector<const float*> pointers(channels, junk.data());
    pointers[0] = samples.data() + at;
    request.appendAudioPCMBuffer({{16000, channels, true}, frames, pointers.data()});
  }
}

// Two sentences with a pause between them, all appended before the task
// starts, as audio waits while the model is read: the first sentence is
// shown once its pause is reached, not only with the whole at the end.
TEST(LiveTask, BuffersAppendedBeforeTheTaskAreRecognised) {
  const std::vector<std::string> names = {kShort, "sense_and_sensibility_01_austen_64kb-0930"};
  Samples audio = silence(0.5);
  std::string spoken;
  for (const std::string& name : names) {
    append(audio, recording(name));
    append(audio, silence(1.5));
    spoken += reference(name) + " ";
  }
  auto request = service().audioBufferRequest();
  // Buffers with nothing to hear come first: they must be ignored, not fatal.
  request->appendAudioPCMBuffer({{16000, 1, false}, 512, nullptr});
  request->appendAudioPCMBuffer({{16000, 1, true}, 0, nullptr});
  appendBuffers(*request, asFloat(audio), 2);
  Deliveries deliveries;
  english()->recognitionTask(request, deliveries.handler());
  platform::mainAsync([request] { request->endAudio(); });
  const auto all = deliveries.waitForEnd(120);
  expectPartialsThenFinal(all);
  const std::string text = finalText(all);
  EXPECT_LE(wer::rate(wer::words(spoken), text), 0.25) << text;
  ASSERT_GE(all.size(), 2u);
  EXPECT_LE(wer::words(all.front().result->formattedString).size() * 3, wer::words(text).size() * 2)
      << all.front().result->formattedString;
}

TEST(LiveTask, PartialResultsOffGiveTheFinalOnly) {
  auto request = service().audioBufferRequest();
  request->setShouldReportPartialResults(false);
  appendBuffers(*request, asFloat(recording(kShort)), 1);
  Deliveries deliveries;
  english()->recognitionTask(request, deliveries.handler());
  platform::mainAsync([request] { request->endAudio(); });
  const auto all = deliveries.waitForEnd(120);
  ASSERT_EQ(all.size(), 1u);
  expectPartialsThenFinal(all);
  // Eight words, three of which greedy decoding may spell as it hears them
  // ("old-s-posed" for "ill disposed"): a sanity bound, not an accuracy one.
  EXPECT_LE(wer::rate(wer::words(reference(kShort)), finalText(all)), 0.4) << '"' << finalText(all) << '"';
}

// A live decoding that throws (here, no memory for it) ends the task with
// the engine's error as its last delivery, never the process.
TEST(LiveTask, ADecodingThatThrowsEndsTheTaskWithItsError) {
  beforeEachDecoding([](size_t) { throw std::bad_alloc(); });
  auto request = service().audioBufferRequest();
  appendBuffers(*request, asFloat(recording(kShort)), 1);
  Deliveries deliveries;
  english()->recognitionTask(request, deliveries.handler());
  platform::mainAsync([request] { request->endAudio(); });
  const auto all = deliveries.waitForEnd(120);
  beforeEachDecoding({});
  ASSERT_FALSE(all.empty());
  ASSERT_TRUE(all.back().error);
  EXPECT_EQ(all.back().error->localizedDescription, "The speech recognizer ran out of memory.");
}

class ForeignRequest : public platform::RecognitionRequest {
 public:
  void setShouldReportPartialResults(bool) override {}
  void setRequiresOnDeviceRecognition(bool) override {}
  void setContextualStrings(const std::vector<std::string>&) override {}
  void setAddsPunctuation(bool) override {}
};

TEST(Task, RequestsThatCannotBeServedGiveOneError) {
  auto used = service().urlRequest(platform::fileURLWithPath(librivox(kShort)));
  Deliveries first;
  english()->recognitionTask(used, first.handler());
  const std::vector<std::shared_ptr<platform::RecognitionRequest>> requests = {
      used, std::make_shared<ForeignRequest>()};
  for (const auto& request : requests) {
    Deliveries deliveries;
    english()->recognitionTask(request, deliveries.handler());
    const auto all = deliveries.waitForEnd();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0].onMainQueue);
    EXPECT_FALSE(all[0].result);
    EXPECT_TRUE(all[0].error);
  }
  expectPartialsThenFinal(first.waitForEnd(120));
}

// With the Parakeet model installed, English files are Parakeet's: no
// Whisper decoding runs, and the text is read speech's.
// Whether the build's root holds Parakeet's model (the .gguf), and one
// service over that root, both engines in it, for the tests that need it.
bool parakeetInstalled() {
  for (const auto& entry : fs::directory_iterator(testing_support::modelRoot()))
    if (entry.path().extension() == ".gguf") return true;
  return false;
}

platform::SpeechService& bothEngines() {
  static auto* both = platform::local::makeSpeechService(testing_support::modelRoot()).release();
  return *both;
}

TEST(FileTask, FilesInParakeetsLanguagesGoToParakeetWhenItIsInstalled) {
  if (!parakeetInstalled()) GTEST_SKIP() << "no Parakeet model under " << testing_support::modelRoot();
  platform::SpeechService& both = bothEngines();
  clearDecodings();
  Deliveries deliveries;
  both.recognizer(Locale{"en-US"})
      ->recognitionTask(both.urlRequest(platform::fileURLWithPath(librivox(kShort))), deliveries.handler());
  const auto all = deliveries.waitForEnd(120);
  expectPartialsThenFinal(all);
  EXPECT_TRUE(decodings().empty()) << "Whisper decoded an English file beside Parakeet";
  wer::Tally tally;
  tally.add(wer::librivoxTranscripts().at(kShort), finalText(all));
  EXPECT_EQ(tally.rate(), 0.0) << finalText(all);
}

TEST(LiveTask, LiveTextIsParakeetsInItsLanguagesButEnglish) {
  if (!parakeetInstalled()) GTEST_SKIP() << "no Parakeet model under " << testing_support::modelRoot();
  platform::SpeechService& both = bothEngines();
  const TempDir scratch("live-engines");
  const std::string german = "Ich komme morgen früh mit dem Zug ins Büro.";
  const std::string wav = scratch / "de.wav";
  ASSERT_TRUE(testing_support::speakInLanguage("de", german, scratch / "espeak.wav", wav));
  const struct {
    const char* locale;
    std::string path, spoken;
    bool onWhisper;
  } cases[] = {
      {"de-DE", wav, german, false},
      {"en-US", librivox(kShort), reference(kShort), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    Samples audio = silence(0.5);
    append(audio, audioFile(c.path));
    append(audio, silence(1.5));
    clearDecodings();
    auto request = both.audioBufferRequest();
    appendBuffers(*request, asFloat(audio), 2);
    Deliveries deliveries;
    both.recognizer(Locale{c.locale})->recognitionTask(request, deliveries.handler());
    platform::mainAsync([request] { request->endAudio(); });
    const auto all = deliveries.waitForEnd(120);
    expectPartialsThenFinal(all);
    EXPECT_EQ(decodings().empty(), !c.onWhisper);
    // Which engine heard it is the point here; how well, the engines' own
    // tests say.
    const auto said = wer::wordsOfAnyLanguage(c.spoken);
    EXPECT_LE(static_cast<double>(wer::errors(said, wer::wordsOfAnyLanguage(finalText(all)))),
              0.3 * static_cast<double>(said.size()))
        << finalText(all);
  }
}

}  // namespace

