#include "platform/whisper/engine-log.h"

#include <ggml.h>
#include <whisper.h>

#include <mutex>

namespace platform::whisper {
namespace {

void discard(ggml_log_level, const char*, void*) {}

}  // namespace

void silenceEngineLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    whisper_log_set(discard, nullptr);
    ggml_log_set(discard, nullptr);
  });
}

}  // namespace platform::whisper
