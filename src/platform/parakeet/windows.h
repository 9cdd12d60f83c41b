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

// A window decoder over the shared `model`, biased towards `contextual`
// (the host's words, as it lists them). An error when the model's front
// end is out of range.
Result<std::unique_ptr<whisper::WindowDecoder>> windowDecoder(ModelPtr model,
                                                              const std::vector<std::string>& contextual);

}  // namespace platform::parakeet
