// The two request kinds of the local speech service. Their option setters
// only record values; a task copies them when it starts.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sound/audio-handoff.h"
#include "platform/speech.h"

namespace platform::whisper {

struct RequestOptions {
  std::optional<bool> reportsPartialResults;  // unset: the request kind's default
  std::vector<std::string> contextualStrings;
  bool addsPunctuation = false;
};

// Shared by both kinds: the recorded options, and the rule that a request
// feeds one task only.
class RequestState {
 public:
  void record(const std::function<void(RequestOptions&)>& change);
  RequestOptions options();
  // True for the first caller only.
  bool claim() { return !claimed_.exchange(true); }

 private:
  std::mutex mutex_;  // options may be set on one thread and read on another
  RequestOptions options_;
  std::atomic<bool> claimed_{false};
};

// The option setters of both kinds, once: each records its value in the
// request's state.
template <class Kind>
class RecordedOptions : public Kind {
 public:
  void setShouldReportPartialResults(bool value) override {
    state_.record([value](RequestOptions& options) { options.reportsPartialResults = value; });
  }
  void setRequiresOnDeviceRecognition(bool) override {}  // always on the device
  void setContextualStrings(const std::vector<std::string>& strings) override {
    state_.record([&strings](RequestOptions& options) { options.contextualStrings = strings; });
  }
  void setAddsPunctuation(bool value) override {
    state_.record([value](RequestOptions& options) { options.addsPunctuation = value; });
  }

  RequestState& state() { return state_; }

 private:
  RequestState state_;
};

class LiveRequest final : public RecordedOptions<AudioBufferRecognitionRequest> {
 public:
  void appendAudioPCMBuffer(const PcmBuffer& buffer) override;
  void endAudio() override { handoff_->end(); }

  std::shared_ptr<sound::AudioHandoff> handoff() const { return handoff_; }

 private:
  std::shared_ptr<sound::AudioHandoff> handoff_ = std::make_shared<sound::AudioHandoff>();
};

class FileRequest final : public RecordedOptions<URLRecognitionRequest> {
 public:
  explicit FileRequest(FileURL url) : url_(std::move(url)) {}

  const FileURL& url() const { return url_; }

 private:
  const FileURL url_;
};

}  // namespace platform::whisper
