// One recognizer per locale, one model read per model file, and each task
// decoding on a worker thread of its own while its deliveries go to the
// main queue.
#include "platform/local/speech-service.h"

#include <map>
#include <mutex>
#include <unistd.h>
#include <system_error>

#include "platform/dispatch.h"
#include "platform/transcript/word-case.h"
#include "platform/parakeet/languages.h"
#include "platform/parakeet/live-recognition.h"
#include "platform/parakeet/model.h"
#include "platform/parakeet/windows.h"
#include "platform/whisper/engine-log.h"
#include "platform/whisper/file-recognition.h"
#include "platform/whisper/live-recognition.h"
#include "platform/whisper/model-file.h"
#include "platform/whisper/prompt.h"
#include "platform/whisper/model.h"
#include "platform/whisper/requests.h"

namespace platform::local {
namespace {

using namespace platform::whisper;

// What one task needs on its worker thread, held there until its last
// delivery has been queued (each delivery holds the request too).
struct TaskContext {
  std::shared_ptr<RecognitionRequest> request;
  ResultHandler handler;
  RequestOptions options;
  transcript::FormatOptions format;
  std::shared_future<std::shared_ptr<const transcript::WordCase>> wordCase;  // invalid: not English
  DecodeSettings settings;
};

// Queues one delivery on the main queue. Any thread.
void deliver(const std::shared_ptr<TaskContext>& task, std::optional<RecognitionResult> result,
             std::optional<Error> error) {
  mainAsync([task, result = std::move(result), error = std::move(error)] {
    task->handler(result, error);
  });
}

void deliverError(const std::shared_ptr<TaskContext>& task, std::string description) {
  deliver(task, std::nullopt, Error{std::move(description)});
}

// Worker threads: the word list once its background load is done; null
// where the model is not English.
std::shared_ptr<const transcript::WordCase> wordCase(const TaskContext& task) {
  return task.wordCase.valid() ? task.wordCase.get() : nullptr;
}

// Worker threads: a decoder over the shared model and a detector of its own.
Result<Worker> newWorker(const ModelLoader& loader, const ModelFile& files, const DecodeSettings& settings) {
  Result<Model> model = loader.model();
  if (!model.ok()) return model.error();
  Result<State> state = newState(*model);
  if (!state.ok()) return state.error();
  Result<std::unique_ptr<VoiceActivity>> voice = VoiceActivity::open(files.voiceActivity);
  if (!voice.ok()) return voice.error();
  return Worker{Decoder{std::move(*model), std::move(*state), settings}, std::move(*voice)};
}

// Worker threads: a file worker over the shared model.
Result<FileWorker> newFileWorker(const ModelLoader& loader, const ModelFile& files, const DecodeSettings& settings) {
  Result<Worker> worker = newWorker(loader, files, settings);
  if (!worker.ok()) return worker.error();
  return FileWorker{fileDecoder(std::move(worker->decoder)), std::move(worker->voice)};
}

// Worker threads: a file worker on Parakeet, with Whisper's detector.
Result<FileWorker> newParakeetWorker(const parakeet::ModelLoader& loader, const ModelFile& files,
                                     const std::vector<std::string>& contextual) {
  Result<parakeet::ModelPtr> model = loader.model();
  if (!model.ok()) return model.error();
  Result<std::unique_ptr<WindowDecoder>> decoder = parakeet::windowDecoder(std::move(*model), contextual);
  if (!decoder.ok()) return decoder.error();
  Result<std::unique_ptr<VoiceActivity>> voice = VoiceActivity::open(files.voiceActivity);
  if (!voice.ok()) return voice.error();
  return FileWorker{std::move(*decoder), std::move(*voice)};
}

// The Parakeet model of a root, read once per process, in the background,
// from the first call on: as a recognizer in a language it hears live is
// made, else as the first file task starts. English dictation does not
// use it, and reading 380 MB for one that never decodes with it would cost
// the user memory and a second of a core.
class LazyParakeet {
 public:
  explicit LazyParakeet(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  // Any thread: the loader, started on the first call.
  std::shared_ptr<parakeet::ModelLoader> loader() {
    std::call_once(once_, [this] { loader_ = std::make_shared<parakeet::ModelLoader>(path_); });
    return loader_;
  }

 private:
  const std::string path_;
  std::once_flag once_;
  std::shared_ptr<parakeet::ModelLoader> loader_;
};

// Where a recognizer's audio is decoded: on Parakeet when it serves the
// language (null: on Whisper).
struct ParakeetEngine {
  std::shared_ptr<LazyParakeet> model;
  bool usable = true;  // false: the Parakeet model is there but damaged
};

// Worker threads: Parakeet's live decoding over the shared model, with
// Whisper's detector.
Result<parakeet::LiveWorker> newParakeetLiveWorker(const parakeet::ModelLoader& loader, const ModelFile& files,
                                                   const std::vector<std::string>& contextual) {
  Result<parakeet::ModelPtr> model = loader.model();
  if (!model.ok()) return model.error();
  Result<parakeet::Hearing> hearing = parakeet::Hearing::make(std::move(*model), contextual);
  if (!hearing.ok()) return hearing.error();
  Result<std::unique_ptr<VoiceActivity>> voice = VoiceActivity::open(files.voiceActivity);
  if (!voice.ok()) return voice.error();
  return parakeet::LiveWorker{std::move(*hearing), std::move(*voice)};
}

class Recognizer final : public SpeechRecognizer {
 public:
  Recognizer(ModelFile files, std::shared_ptr<ModelLoader> loader, ParakeetEngine parakeet = {})
      : files_(std::move(files)), loader_(std::move(loader)), parakeet_(std::move(parakeet)) {}

  bool isAvailable() override { return loader_ != nullptr && parakeet_.usable; }

  void recognitionTask(std::shared_ptr<RecognitionRequest> request, ResultHandler handler) override;

 private:
  // Worker thread: the whole of one task.
  static void runLive(const std::shared_ptr<TaskContext>& task, const ModelLoader& loader,
                      const ModelFile& files, sound::AudioSource& source);
  static void runParakeetLive(const std::shared_ptr<TaskContext>& task, Result<parakeet::LiveWorker> worker,
                              sound::AudioSource& source);
  static void runFile(const std::shared_ptr<TaskContext>& task, const FileWorkerSupply& supply, const FileWindows& windows,
                      sound::AudioSource& source);
  static std::unique_ptr<sound::AudioSource> openSource(const std::shared_ptr<TaskContext>& task);

  const ModelFile files_;
  const std::shared_ptr<ModelLoader> loader_;  // null: the model looked unusable
  const ParakeetEngine parakeet_;
};

void Recognizer::recognitionTask(std::shared_ptr<RecognitionRequest> request, ResultHandler handler) {
  auto task = std::make_shared<TaskContext>(TaskContext{std::move(request), std::move(handler), {}, {}, {}, {}});
  if (!isAvailable()) {
    const std::string& path = parakeet_.usable ? files_.path : parakeet_.model->path();
    deliverError(task, "Speech recognition is not available: the model file \u201c" + path +
                           "\u201d is missing, unreadable or damaged.");
    return;
  }
  auto* live = dynamic_cast<LiveRequest*>(task->request.get());
  auto* file = dynamic_cast<FileRequest*>(task->request.get());
  RequestState* state = live ? &live->state() : file ? &file->state() : nullptr;
  if (state == nullptr) return deliverError(task, "The request was not made by this speech service.");
  if (!state->claim()) return deliverError(task, "The request is already used by another task.");
  // The options as they are now apply; later changes do not.
  task->options = state->options();
  task->format = {task->options.addsPunctuation, files_.language, task->options.contextualStrings};
  if (task->format.language == "en") task->wordCase = transcript::sharedDebianWordCase();
  task->settings = {files_.language,
                    promptFor(files_.language, task->options.contextualStrings, task->options.addsPunctuation)};
  // Whatever the engine throws (no memory for a decoding, a worker thread
  // the system will not start, the task's own thread included) ends the
  // task with its error, as the host's one error line, never the process by
  // std::terminate.
  try {
    globalAsync("recognize", [task, files = files_, loader = loader_, lazy = parakeet_.model] {
      try {
        std::unique_ptr<sound::AudioSource> source = openSource(task);
        if (!source) return;
        const std::vector<std::string>& contextual = task->options.contextualStrings;
        if (dynamic_cast<FileRequest*>(task->request.get())) {
          if (lazy) {
            const std::shared_ptr<parakeet::ModelLoader> parakeet = lazy->loader();
            return runFile(task, [&] { return newParakeetWorker(*parakeet, files, contextual); },
                           parakeet::kFileWindows, *source);
          }
          return runFile(task, [&] { return newFileWorker(*loader, files, task->settings); },
                         whisper::kFileWindows, *source);
        }
        if (lazy && parakeet::hearsLive(files.language))
          return runParakeetLive(task, newParakeetLiveWorker(*lazy->loader(), files, contextual), *source);
        runLive(task, *loader, files, *source);
      } catch (...) {
        deliverError(task, engineFault(std::current_exception()));
      }
    });
  } catch (const std::system_error&) {
    deliverError(task, engineFault(std::current_exception()));
  }
}

// Worker thread. A file that cannot be read fails the task before any
// decoding, so the error is its one and only delivery.
std::unique_ptr<sound::AudioSource> Recognizer::openSource(const std::shared_ptr<TaskContext>& task) {
  if (auto* live = dynamic_cast<LiveRequest*>(task->request.get()))
    return std::make_unique<sound::LiveSource>(live->handoff());
  auto* file = static_cast<FileRequest*>(task->request.get());
  Result<std::unique_ptr<sound::SoundFile>> sound = sound::SoundFile::open(file->url().path);
  if (!sound.ok()) {
    deliver(task, std::nullopt, sound.error());
    return nullptr;
  }
  return std::make_unique<sound::FileSource>(std::move(*sound));
}

void Recognizer::runLive(const std::shared_ptr<TaskContext>& task, const ModelLoader& loader,
                         const ModelFile& files, sound::AudioSource& source) {
  Result<Worker> worker = newWorker(loader, files, task->settings);
  if (!worker.ok()) return deliver(task, std::nullopt, worker.error());
  transcript::Transcript transcript(task->format, wordCase(*task));
  PartialText partial;
  if (task->options.reportsPartialResults.value_or(true)) {
    partial = [&task](const std::string& text) { deliver(task, RecognitionResult{text, false}, std::nullopt); };
  }
  const Result<> recognized = recognizeLive(worker->decoder, *worker->voice, source, transcript, partial);
  if (!recognized.ok()) return deliver(task, std::nullopt, recognized.error());
  deliver(task, RecognitionResult{transcript.text(), true}, std::nullopt);
}

void Recognizer::runParakeetLive(const std::shared_ptr<TaskContext>& task, Result<parakeet::LiveWorker> worker,
                                 sound::AudioSource& source) {
  if (!worker.ok()) return deliver(task, std::nullopt, worker.error());
  transcript::Transcript transcript(task->format, wordCase(*task));
  PartialText partial;
  if (task->options.reportsPartialResults.value_or(true)) {
    partial = [&task](const std::string& text) { deliver(task, RecognitionResult{text, false}, std::nullopt); };
  }
  const Result<> recognized = parakeet::recognizeLive(*worker, source, transcript, partial);
  if (!recognized.ok()) return deliver(task, std::nullopt, recognized.error());
  deliver(task, RecognitionResult{transcript.text(), true}, std::nullopt);
}

// A file is decoded by as many workers as it keeps busy, and reports its
// progress at a pace that keeps the output linear in the file's length.
void Recognizer::runFile(const std::shared_ptr<TaskContext>& task, const FileWorkerSupply& supply, const FileWindows& windows,
                         sound::AudioSource& source) {
  PartialText progress;
  if (task->options.reportsPartialResults.value_or(true)) {
    progress = [&task](const std::string& text) { deliver(task, RecognitionResult{text, false}, std::nullopt); };
  }
  std::string text;
  const Result<> recognized =
      recognizeFile(supply, windows, decoderCount(usableCores()), source,
                    task->format, wordCase(*task), progress, text);
  if (recognized.ok()) return deliver(task, RecognitionResult{text, true}, std::nullopt);
  // With an error, the text so far goes along so that it ends as the final
  // text rather than being lost behind a less frequent progress report.
  if (text.empty()) return deliver(task, std::nullopt, recognized.error());
  deliver(task, RecognitionResult{text, false}, recognized.error());
}

class Service final : public SpeechService {
 public:
  explicit Service(std::string root) : root_(std::move(root)) {}

  std::shared_ptr<SpeechRecognizer> recognizer(const Locale& locale) override;
  // Where files in `language` are decoded.
  ParakeetEngine parakeetEngine(const std::string& language);
  // Nothing leaves the machine, so there is nothing to ask the user.
  void requestAuthorization(std::function<void(long status)> handler) override {
    handler(kAuthorizedStatus);
  }
  std::shared_ptr<AudioBufferRecognitionRequest> audioBufferRequest() override {
    return std::make_shared<LiveRequest>();
  }
  std::shared_ptr<URLRecognitionRequest> urlRequest(const FileURL& url) override {
    return std::make_shared<FileRequest>(url);
  }

 private:
  const std::string root_;
  std::mutex mutex_;  // guards loaders_ and parakeet_
  std::map<std::string, std::shared_ptr<ModelLoader>> loaders_;  // by model path
  std::shared_ptr<LazyParakeet> parakeet_;  // made with the first recognizer in its languages
};

ParakeetEngine Service::parakeetEngine(const std::string& language) {
  if (!parakeet::speaks(language)) return {};
  const std::string path = root_ + "/" + ZENTROVA_PARAKEET_MODEL;
  if (::access(path.c_str(), F_OK) != 0) return {};  // not installed: Whisper's
  std::lock_guard lock(mutex_);
  if (!parakeet_) parakeet_ = std::make_shared<LazyParakeet>(path);
  if (!parakeet::looksWhole(path)) return {parakeet_, false};
  // Live text in the language is Parakeet's: its model is read now,
  // overlapping start-up, permissions and audio set-up.
  if (parakeet::hearsLive(language)) parakeet_->loader();
  return {parakeet_, true};
}

std::shared_ptr<SpeechRecognizer> Service::recognizer(const Locale& locale) {
  std::optional<ModelFile> files = modelFor(root_, locale.identifier);
  if (!files) return nullptr;
  if (!modelUsable(*files)) return std::make_shared<Recognizer>(std::move(*files), nullptr);
  std::shared_ptr<ModelLoader> loader;
  {
    std::lock_guard lock(mutex_);
    // The first recognizer for a model starts reading it right away,
    // overlapping start-up, permissions and audio set-up.
    std::shared_ptr<ModelLoader>& shared = loaders_[files->path];
    if (!shared) shared = std::make_shared<ModelLoader>(files->path);
    loader = shared;
  }
  if (files->language == "en") transcript::sharedDebianWordCase();  // starts the word list's load
  return std::make_shared<Recognizer>(std::move(*files), std::move(loader), parakeetEngine(files->language));
}

}  // namespace

std::unique_ptr<SpeechService> makeSpeechService(std::string modelRoot) {
  silenceEngineLog();
  return std::make_unique<Service>(std::move(modelRoot));
}

}  // namespace platform::local
