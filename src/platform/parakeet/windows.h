// Parakeet as a file worker's window decoder: the front end, the encoder
// and the TDT search over one window of speech, and the text of its tokens.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/parakeet/model.h"
#include "platform/whisper/worker.h"

namespace platform::parakeet {

// Parakeet's window for a file. Its encoder attends over the whole window,
// so a sentence cut by a window's end loses the context transformers' one
// pass over the file gives it: on librivox's clips joined into ten minutes,
// 28 s windows got 48 of 1704 words wrong, 45 s 35 and 60 s 29 (transformers
// 26), for 59, 62 and 67 s on two cores and 510, 525 and 577 MiB at peak.
inline constexpr double kFileWindowSeconds = 60;

// A window decoder over the shared `model`, biased towards `contextual`
// (the host's words, as it lists them). An error when the model's front
// end is out of range.
Result<std::unique_ptr<whisper::WindowDecoder>> windowDecoder(ModelPtr model,
                                                              const std::vector<std::string>& contextual);

}  // namespace platform::parakeet
