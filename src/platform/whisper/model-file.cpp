#include "platform/whisper/model-file.h"

#include <ggml.h>
#include <unistd.h>
#include <whisper.h>

#include <cstdint>
#include <cstdio>
#include <memory>

namespace platform::whisper {
namespace {

constexpr uint32_t kMagic = 0x67676d6c;  // "ggml", the converter's and the loader's
constexpr int32_t kMostVocabulary = 1 << 20;
constexpr uint32_t kLongestToken = 1 << 16;
constexpr int32_t kLongestTensorName = 256;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reads the file front to back, each read checked against its end.
class Reader {
 public:
  explicit Reader(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {
    if (!file_) return;
    if (std::fseek(file_.get(), 0, SEEK_END) == 0) size_ = std::ftell(file_.get());
    std::rewind(file_.get());
  }
  bool open() const { return file_ != nullptr && size_ >= 0; }
  long remaining() const { return size_ - at_; }

  bool read(void* out, size_t bytes) {
    if (static_cast<long>(bytes) > remaining()) return false;
    if (std::fread(out, 1, bytes, file_.get()) != bytes) return false;
    at_ += static_cast<long>(bytes);
    return true;
  }
  template <typename T>
  bool read(T& value) {
    return read(&value, sizeof value);
  }
  bool skip(uint64_t bytes) {
    if (bytes > static_cast<uint64_t>(remaining())) return false;
    at_ += static_cast<long>(bytes);
    return std::fseek(file_.get(), at_, SEEK_SET) == 0;
  }

 private:
  std::unique_ptr<std::FILE, FileCloser> file_;
  long size_ = -1;
  long at_ = 0;
};

struct Header {
  int32_t nVocab, audioCtx, audioState, audioHead, audioLayer;
  int32_t textCtx, textState, textHead, textLayer, mels, ftype;
};

Result<> checkHeader(Reader& in) {
  uint32_t magic = 0;
  Header h{};
  if (!in.read(magic) || magic != kMagic) return Error{"not a ggml model file (bad magic)"};
  if (!in.read(h)) return Error{"the header is cut short"};
  const bool sound = h.nVocab > 0 && h.nVocab <= kMostVocabulary && h.audioCtx > 0 && h.audioState > 0 &&
                     h.audioHead > 0 && h.audioLayer > 0 && h.textCtx > 0 && h.textState == h.audioState &&
                     h.textHead > 0 && h.textLayer > 0 && (h.mels == 80 || h.mels == 128) && h.ftype >= 0;
  if (!sound) return Error{"the header's sizes are not those of a Whisper model"};
  int32_t filterMels = 0, filterBins = 0;
  if (!in.read(filterMels) || !in.read(filterBins) || filterMels != h.mels || filterBins <= 0 ||
      !in.skip(uint64_t{4} * static_cast<uint64_t>(filterMels) * static_cast<uint64_t>(filterBins)))
    return Error{"the mel filters are damaged"};
  int32_t tokens = 0;
  if (!in.read(tokens) || tokens <= 0 || tokens > h.nVocab) return Error{"the vocabulary's size is damaged"};
  for (int32_t i = 0; i < tokens; ++i) {
    uint32_t length = 0;
    if (!in.read(length) || length > kLongestToken || !in.skip(length))
      return Error{"the vocabulary is damaged"};
  }
  return {};
}

// One tensor's header and the size of its data, which it skips.
Result<> checkTensor(Reader& in) {
  int32_t dims = 0, nameLength = 0, type = 0;
  if (!in.read(dims) || !in.read(nameLength) || !in.read(type)) return Error{"a tensor header is cut short"};
  if (dims < 1 || dims > 4 || nameLength < 1 || nameLength > kLongestTensorName || type < 0 ||
      type >= GGML_TYPE_COUNT || ggml_type_size(static_cast<ggml_type>(type)) == 0)
    return Error{"a tensor header is damaged"};
  int64_t shape[4] = {1, 1, 1, 1};
  for (int32_t d = 0; d < dims; ++d) {
    int32_t extent = 0;
    if (!in.read(extent) || extent < 1) return Error{"a tensor's shape is damaged"};
    shape[d] = extent;
  }
  const auto kind = static_cast<ggml_type>(type);
  if (shape[0] % ggml_blck_size(kind) != 0) return Error{"a tensor's shape does not fit its type"};
  const uint64_t bytes = ggml_row_size(kind, shape[0]) * static_cast<uint64_t>(shape[1] * shape[2] * shape[3]);
  if (!in.skip(static_cast<uint64_t>(nameLength)) || !in.skip(bytes)) return Error{"a tensor is cut short"};
  return {};
}

}  // namespace

std::optional<ModelFile> modelFor(const std::string& root, const std::string& localeIdentifier) {
  // The language subtag: letters up to the first '-' or '_', any case.
  std::string language;
  for (char c : localeIdentifier) {
    if (c == '-' || c == '_') break;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
    language += static_cast<char>(c | 0x20);
  }
  const std::string detector = root + "/silero-vad.bin";
  if (language == "en") return ModelFile{root + "/" + ZENTROVA_ENGLISH_MODEL, language, detector};
  // Whisper's own table of the languages its multilingual models speak;
  // "und" and other codes it lacks have no recognizer.
  const int id = language.size() >= 2 && language.size() <= 3 ? whisper_lang_id(language.c_str()) : -1;
  if (id < 0) return std::nullopt;
  ModelFile model{root + "/" + ZENTROVA_MULTILINGUAL_MODEL, whisper_lang_str(id), detector};
  // A multilingual model is optional: without it, other languages fall back
  // to English as they would without a model for them.
  if (::access(model.path.c_str(), F_OK) != 0) return std::nullopt;
  return model;
}

Result<> checkModelFile(const std::string& path) {
  Reader in(path);
  if (!in.open()) return Error{"the model file cannot be read"};
  if (Result<> header = checkHeader(in); !header.ok()) return header;
  int tensors = 0;
  while (in.remaining() > 0) {
    if (Result<> tensor = checkTensor(in); !tensor.ok()) return tensor;
    ++tensors;
  }
  if (tensors == 0) return Error{"the model holds no tensors"};
  return {};
}

bool modelUsable(const ModelFile& model) {
  if (!checkModelFile(model.path).ok()) return false;
  Reader in(model.voiceActivity);
  uint32_t magic = 0;
  return in.open() && in.read(magic) && magic == kMagic;
}

}  // namespace platform::whisper
