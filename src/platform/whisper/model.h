// The Whisper model of one file, read once per process and shared
// read-only by every decoding state (whisper.cpp keeps the weights in the
// context and each decoder's caches in a state of its own), so a file
// decoded on four cores holds one model, not four.
//
// Reading a model takes a tenth of a second or more, so the read starts on
// a thread of its own as soon as the loader exists: start-up, the
// permissions and the audio set-up run meanwhile, and a task only waits for
// what is left of it.
#pragma once

#include <future>
#include <memory>
#include <string>

#include "platform/error.h"

struct whisper_context;
struct whisper_state;

namespace platform::whisper {

using Model = std::shared_ptr<whisper_context>;

struct StateDeleter {
  void operator()(whisper_state* state) const;
};
// One decoder's caches over a model; used by one thread at a time.
using State = std::unique_ptr<whisper_state, StateDeleter>;

class ModelLoader {
 public:
  // Starts reading `path` in the background.
  explicit ModelLoader(std::string path);
  ModelLoader(const ModelLoader&) = delete;
  ModelLoader& operator=(const ModelLoader&) = delete;

  // Worker threads: waits for the read; the model, or kModelNotLoaded when
  // whisper.cpp refused the file.
  Result<Model> model() const;

 private:
  std::shared_future<Model> loaded_;  // null: refused
};

// A fresh state over `model`, or kModelNotLoaded when there is no memory
// for its caches.
Result<State> newState(const Model& model);

}  // namespace platform::whisper
