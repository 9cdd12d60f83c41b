#pragma once

namespace platform {

// Points standard error at the null device. The tool promises nothing there,
// yet ALSA, JACK, whisper.cpp and ggml print diagnostics on it by themselves
// (ggml also on an abort, just before it ends the process).
void silenceStandardError();

}  // namespace platform
