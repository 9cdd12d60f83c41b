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
// and 577 MiB at peak. The margins around the speech are Whisper's: a second
// each side got espeak-ng's Italian sentences 16 words wrong against 20 and
// its French ones 29 against 31, but the Italian dictated marks 9 of 11
// against 11.
inline constexpr whisper::FileWindows kFileWindows{60, 0.3, 0.5};

// A window decoder over the shared `model`, biased towards `contextual`
// (the host's words, as it lists them). An error when the model's front
// end is out of range.
Result<std::unique_ptr<whisper::WindowDecoder>> windowDecoder(ModelPtr model,
                                                              const std::vector<std::string>& contextual);

}  // namespace platform::parakeet
