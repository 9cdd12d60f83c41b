#include "platform/whisper/model.h"

#include <whisper.h>


#include "platform/background-read.h"
#include "platform/whisper/engine-log.h"

namespace platform::whisper {
namespace {

Model load(const std::string& path) {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  // Flash attention: a third less processor time and a quarter less memory
  // than the plain attention on a file's whole 30 s window. whisper.cpp
  // pads the audio's keys to a multiple of 256 positions and attended to the
  // padding unmasked, where a state's earlier encodings had left their keys:
  // a window heard part of the one before and said it again.
  // scripts/whisper-patches/padding-mask.patch masks the padding.
  params.flash_attn = true;
  whisper_context* context = whisper_init_from_file_with_params_no_state(path.c_str(), params);
  return context ? Model(context, whisper_free) : nullptr;
}

}  // namespace

void StateDeleter::operator()(whisper_state* state) const { whisper_free_state(state); }

ModelLoader::ModelLoader(std::string path) {
  silenceEngineLog();
  // No model, from a read that failed or threw, fails the task that waits
  // for it with kModelNotLoaded.
  loaded_ = readInBackground<Model>("model-load", [path = std::move(path)] { return load(path); }, nullptr);
}

Result<Model> ModelLoader::model() const {
  Model model = loaded_.get();
  if (!model) return Error{kModelNotLoaded};
  return model;
}

Result<State> newState(const Model& model) {
  whisper_state* state = whisper_init_state(model.get());
  if (state == nullptr) return Error{kModelNotLoaded};
  return State(state);
}

}  // namespace platform::whisper
