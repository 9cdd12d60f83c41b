/*
 * Gives both engine libraries a log callback that does nothing, and turns a caught exception into
 * the sentence a task reports.
 */
#include "platform/whisper/engine-log.h"

#include <ggml.h>
#include <whisper.h>

#include <mutex>
#include <new>
#include <system_error>

namespace platform::whisper {
namespace {

// A null callback would bring back the libraries' default output to standard error.
void discard(ggml_log_level, const char*, void*) {}

}  // namespace

void silenceEngineLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    whisper_log_set(discard, nullptr);
    ggml_log_set(discard, nullptr);
  });
}

std::string engineFault(const std::exception_ptr& thrown) {
  try {
    // Rethrown so the handlers can sort it by type; `thrown` must not be null.
    std::rethrow_exception(thrown);
  } catch (const std::bad_alloc&) {
    return "The speech recognizer ran out of memory.";
  } catch (const std::system_error& error) {
    return std::string("The speech recognizer could not start its work: ") + error.what() + ".";
  } catch (...) {
    return kDecoderFailure;
  }
}

}  // namespace platform::whisper
