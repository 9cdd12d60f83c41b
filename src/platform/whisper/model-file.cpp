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
// Bounds past every Whisper model there is (large: 32 layers, 1280 wide,
// 1500 audio and 448 text positions): the loader builds its graph from
// these numbers, and whisper.cpp aborts the process on sizes it cannot
// build, where a refused file would do.
constexpr int32_t kMostLayers = 64;
constexpr int32_t kMostWidth = 4096;
constexpr int32_t kMostPositions = 4096;
// whisper.cpp's file types (ggml_ftype) it can load, and its quantisation
// versions; it aborts on any other.
constexpr int32_t kQuantisationVersionFactor = 1000;
constexpr int32_t kNewestQuantisationVersion = 2;
constexpr int32_t kFileTypes[] = {0, 1, 2, 3, 7, 8, 9, 10, 11, 12, 13, 14};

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

bool within(int32_t value, int32_t most) { return value > 0 && value <= most; }

bool knownFileType(int32_t ftype) {
  if (ftype < 0 || ftype / kQuantisationVersionFactor > kNewestQuantisationVersion) return false;
  for (int32_t known : kFileTypes) {
    if (ftype % kQuantisationVersionFactor == known) return true;
  }
  return false;
}

bool soundSizes(const Header& h) {
  return within(h.nVocab, kMostVocabulary) && within(h.audioCtx, kMostPositions) &&
         within(h.audioState, kMostWidth) && within(h.audioHead, h.audioState) &&
         h.audioState % h.audioHead == 0 && within(h.audioLayer, kMostLayers) &&
         within(h.textCtx, kMostPositions) && h.textState == h.audioState && within(h.textHead, h.textState) &&
         h.textState % h.textHead == 0 && within(h.textLayer, kMostLayers) && (h.mels == 80 || h.mels == 128) &&
         knownFileType(h.ftype);
}

Result<> checkHeader(Reader& in) {
  uint32_t magic = 0;
  Header h{};
  if (!in.read(magic) || magic != kMagic) return Error{"not a ggml model file (bad magic)"};
  if (!in.read(h)) return Error{"the header is cut short"};
  if (!soundSizes(h)) return Error{"the header's sizes are not those of a Whisper model"};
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
  // Each factor fits; their product may not, and a product that wraps
  // around could land on a size the file holds.
  uint64_t bytes = ggml_row_size(kind, shape[0]);
  for (int d = 1; d < 4; ++d) {
    if (__builtin_mul_overflow(bytes, static_cast<uint64_t>(shape[d]), &bytes))
      return Error{"a tensor's shape is damaged"};
  }
  if (!in.skip(static_cast<uint64_t>(nameLength)) || !in.skip(bytes)) return Error{"a tensor is cut short"};
  return {};
}

// Every tensor from where `in` stands to the end of the file.
Result<> checkTensors(Reader& in) {
  int tensors = 0;
  while (in.remaining() > 0) {
    if (Result<> tensor = checkTensor(in); !tensor.ok()) return tensor;
    ++tensors;
  }
  if (tensors == 0) return Error{"the model holds no tensors"};
  return {};
}

// The detector's header: its name, version and window, then its layers'
// sizes, which the loader builds its graph from as they stand (four
// convolutions feeding an LSTM feeding one output).
Result<> checkDetectorHeader(Reader& in) {
  uint32_t magic = 0;
  int32_t nameLength = 0;
  if (!in.read(magic) || magic != kMagic) return Error{"not a ggml model file (bad magic)"};
  if (!in.read(nameLength) || !within(nameLength, kLongestTensorName) || !in.skip(static_cast<uint64_t>(nameLength)))
    return Error{"the detector's name is damaged"};
  struct {
    int32_t major, minor, patch, window, context, layers;
  } h{};
  if (!in.read(h) || !within(h.window, kMostPositions) || h.context < 0 || h.context > h.window || h.layers != 4)
    return Error{"the detector's header is damaged"};
  int32_t layer[4][3] = {};
  int32_t tail[4] = {};  // LSTM input and hidden sizes, the output's input and output
  if (!in.read(layer) || !in.read(tail)) return Error{"the detector's header is cut short"};
  for (int i = 0; i < 4; ++i) {
    const bool chained = i == 0 || layer[i][0] == layer[i - 1][1];
    if (!within(layer[i][0], kMostWidth) || !within(layer[i][1], kMostWidth) || !within(layer[i][2], 16) || !chained)
      return Error{"the detector's layers do not fit together"};
  }
  if (tail[0] != layer[3][1] || !within(tail[1], kMostWidth) || tail[2] != tail[1] || tail[3] != 1)
    return Error{"the detector's layers do not fit together"};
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
  const std::string detector = root + "/" + ZENTROVA_VOICE_ACTIVITY_MODEL;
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
  return checkTensors(in);
}

Result<> checkVoiceActivityFile(const std::string& path) {
  Reader in(path);
  if (!in.open()) return Error{"the detector's file cannot be read"};
  if (Result<> header = checkDetectorHeader(in); !header.ok()) return header;
  return checkTensors(in);
}

bool modelUsable(const ModelFile& model) {
  return checkModelFile(model.path).ok() && checkVoiceActivityFile(model.voiceActivity).ok();
}

}  // namespace platform::whisper
