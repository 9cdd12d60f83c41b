// Parakeet as a file worker's window decoder: the front end, the encoder
// and the TDT search over one window of speech, and the text of its tokens.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/parakeet/model.h"
#include "platform/whisper/file-recognition.h"
#include "platform/whisper/worker.h"

namespace platform::parakeet {

// Parakeet's windows for a file. Its encoder attends over the whole
// window, so a sentence cut by a window's end loses the context
// transformers' one pass over the file gives it: on librivox's clips joined
// into ten minutes, 28 s windows got 48 of 1704 words wrong, 45 s 35 and
// 60 s 29 (transformers 26), for 59, 62 and 67 s on two cores and 510, 525
// and 577 MiB at peak. And it hears a sentence better with the quiet around
// it than cut close to its speech as Whisper's are: a second each side got
// espeak-ng's Italian sentences 16 words wrong against 20, its French ones
// 29 against 31 (transformers, on the whole files, 17 and 23).
inline constexpr whisper::FileWindows kFileWindows{60, 1.0, 1.0};

// A window decoder over the shared `model`, biased towards `contextual`
// (the host's words, as it lists them). An error when the model's front
// end is out of range.
Result<std::unique_ptr<whisper::WindowDecoder>> windowDecoder(ModelPtr model,
                                                              const std::vector<std::string>& contextual);

}  // namespace platform::parakeet
