// Which model file serves a locale, and whether the file is whole, before
// whisper.cpp reads it.
//
// The model root holds the converted Whisper models, named at build time:
// an English-only model (ZENTROVA_ENGLISH_MODEL) serves English locales, a
// multilingual one (ZENTROVA_MULTILINGUAL_MODEL) every other language that
// Whisper's own language table lists; beside them, the voice-activity
// detector's network (voice-activity.h). The loader trusts
// the sizes a file states (it allocates what the header asks for, and a
// tensor whose dimensions were overwritten can make it read past its
// buffers), so the file's whole structure is walked here first: header,
// mel filters, vocabulary and every tensor's header, each size within the
// file, the last tensor ending exactly where the file does. That costs one
// read of a few hundred small headers and seeks over the weights: about a
// millisecond. What it cannot see is damage inside the weights themselves,
// which have no checksum; that loads and only lowers accuracy.
#pragma once

#include <optional>
#include <string>

#include "platform/error.h"

namespace platform::whisper {

struct ModelFile {
  std::string path;           // <root>/<file name>
  std::string language;       // the ISO 639-1 code decoding is fixed to: "en"
  std::string voiceActivity;  // <root>/ZENTROVA_VOICE_ACTIVITY_MODEL, the detector every model shares
};

// The model for a locale identifier ("en-US", "en_GB", "de-DE", "pt_BR",
// "zh-Hans-CN"): its language subtag, looked up in Whisper's language table;
// none when the identifier names no language Whisper speaks, or a language
// other than English and no multilingual model is installed. The English
// model is English's whether or not it is installed: its absence is a
// recognizer that is not available.
std::optional<ModelFile> modelFor(const std::string& root, const std::string& localeIdentifier);

// The structure check above. An error names what is wrong, for the tests;
// the tool only tells usable from not.
Result<> checkModelFile(const std::string& path);

// The same walk over the voice-activity detector's file (voice-activity.h),
// whose header gives the sizes of its layers instead.
Result<> checkVoiceActivityFile(const std::string& path);

// Both files of `model` pass their checks.
bool modelUsable(const ModelFile& model);

}  // namespace platform::whisper
