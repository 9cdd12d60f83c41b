/*
 * Turns a GGUF file into a checked Model, on the caller's thread or in the background, and offers
 * a cheaper look at the header and length alone. Loading goes in a fixed order: header, weights,
 * sizes, bounds on the sizes, vocabulary, tensors, since the shape expected of each tensor is
 * computed from the sizes. One Reader serves all the lookups; it notes the first problem and lets
 * the reading go on, so its problem has to be looked at before a value is divided by or allocated
 * from. Failures come back as an Error, and a half-filled Model frees what it holds.
 */
#include "platform/parakeet/model.h"

#include <ggml.h>
#include <gguf.h>

#include <cstdio>

#include "platform/background-read.h"
#include "platform/parakeet/engine-text.h"
#include "platform/whisper/engine-log.h"

namespace platform::parakeet {
namespace {

// Reads the keys and tensors of an opened file; an empty string when all is
// there and consistent, else what is wrong.
class Reader {
 public:
  // Borrows both: the Model that holds them must outlive the Reader, and the weights must have
  // been read before, since tensor() looks names up in them.
  Reader(gguf_context* file, const Weights& weights) : file_(file), weights_(weights) {}

  std::string problem() const { return problem_; }

  // The range, 1 to 2^20, keeps the cast to int exact and every divisor above zero. The 0 returned
  // on failure is a placeholder, to be told from a value only by problem().
  int u32(const char* key) {
    const int64_t id = gguf_find_key(file_, key);
    if (id < 0 || gguf_get_kv_type(file_, id) != GGUF_TYPE_UINT32) return fail(std::string("no key ") + key), 0;
    const uint32_t value = gguf_get_val_u32(file_, id);
    if (value == 0 || value > (1u << 20)) return fail(std::string("key ") + key + " out of range"), 0;
    return static_cast<int>(value);
  }
  // An absent key is no problem here and gives `fallback`; a key of another type is one.
  float f32(const char* key, float fallback) {
    const int64_t id = gguf_find_key(file_, key);
    if (id < 0) return fallback;
    if (gguf_get_kv_type(file_, id) != GGUF_TYPE_FLOAT32) return fail(std::string("key ") + key + " not a float"), 0;
    return gguf_get_val_f32(file_, id);
  }
  // Notes no problem: an absent key or one of another type reads as empty, so this suits only text
  // that loading can do without.
  std::string str(const char* key) {
    const int64_t id = gguf_find_key(file_, key);
    if (id < 0 || gguf_get_kv_type(file_, id) != GGUF_TYPE_STRING) return {};
    return gguf_get_val_str(file_, id);
  }
  std::vector<std::string> strings(const char* key) {
    const int64_t id = gguf_find_key(file_, key);
    // The key's own type is tested first, as only an array has an element type to ask for.
    if (id < 0 || gguf_get_kv_type(file_, id) != GGUF_TYPE_ARRAY || gguf_get_arr_type(file_, id) != GGUF_TYPE_STRING) {
      fail(std::string("no string array ") + key);
      return {};
    }
    std::vector<std::string> out(gguf_get_arr_n(file_, id));
    for (size_t i = 0; i < out.size(); ++i) out[i] = gguf_get_arr_str(file_, id, i);
    return out;
  }
  std::vector<int> ints(const char* key) {
    const int64_t id = gguf_find_key(file_, key);
    if (id < 0 || gguf_get_kv_type(file_, id) != GGUF_TYPE_ARRAY || gguf_get_arr_type(file_, id) != GGUF_TYPE_INT32) {
      fail(std::string("no int32 array ") + key);
      return {};
    }
    const auto* data = static_cast<const int32_t*>(gguf_get_arr_data(file_, id));
    // Copied out, so the result does not depend on the file staying open.
    return std::vector<int>(data, data + gguf_get_arr_n(file_, id));
  }

  // The tensor `name` with exactly the dimensions `ne` (ggml's order,
  // innermost first), of a type the graphs multiply (float32, float16,
  // q8_0, q4_0, q4_K: ggml multiplies others, integers, by crashing); null,
  // and the problem noted, otherwise.
  ggml_tensor* tensor(const std::string& name, std::initializer_list<int64_t> ne) {
    const auto found = weights_.byName.find(name);
    if (found == weights_.byName.end()) return fail("no tensor " + name), nullptr;
    ggml_tensor* t = found->second;
    const ggml_type type = t->type;
    if (type != GGML_TYPE_F32 && type != GGML_TYPE_F16 && type != GGML_TYPE_Q8_0 && type != GGML_TYPE_Q4_0 &&
        type != GGML_TYPE_Q4_K) {
      return fail("tensor " + name + " is of a type the engine cannot multiply"), nullptr;
    }
    int dims = 0;
    for (int64_t n : ne) {
      if (t->ne[dims] != n) return fail("tensor " + name + " has the wrong shape"), nullptr;
      ++dims;
    }
    // ggml fills unused dimensions with 1, so the rest must be 1: {1024} accepts 1024x1x1x1 and
    // refuses 1024x2.
    for (int d = dims; d < GGML_MAX_DIMS; ++d) {
      if (t->ne[d] != 1) return fail("tensor " + name + " has the wrong shape"), nullptr;
    }
    return t;
  }
  // As tensor(), and the data must be float32 (read element by element).
  ggml_tensor* f32Tensor(const std::string& name, std::initializer_list<int64_t> ne) {
    ggml_tensor* t = tensor(name, ne);
    // A null has had its problem noted by tensor() already.
    if (t != nullptr && t->type != GGML_TYPE_F32) return fail("tensor " + name + " is not float32"), nullptr;
    return t;
  }

 private:
  void fail(const std::string& what) {
    // The first problem wins: later ones may only follow from it, as wrong shapes do from a wrong
    // size.
    if (problem_.empty()) problem_ = what;
  }

  gguf_context* file_;
  const Weights& weights_;
  std::string problem_;
};

// Reads on past a missing key, leaving 0 in its place, so the caller checks problem() before
// checkSizes(), which divides by the heads.
void readSizes(Reader& r, Sizes& s) {
  s.hidden = r.u32("parakeet.hidden_size");
  s.layers = r.u32("parakeet.layers");
  s.heads = r.u32("parakeet.heads");
  s.ffSize = r.u32("parakeet.ff_size");
  s.convKernel = r.u32("parakeet.conv_kernel");
  s.subChannels = r.u32("parakeet.subsampling_channels");
  s.subFactor = r.u32("parakeet.subsampling_factor");
  s.mels = r.u32("parakeet.mel_bins");
  s.predHidden = r.u32("parakeet.decoder_hidden");
  s.predLayers = r.u32("parakeet.decoder_layers");
  s.vocab = r.u32("parakeet.vocab_size");
  s.blank = r.u32("parakeet.blank_id");
  s.maxSymbolsPerStep = r.u32("parakeet.max_symbols_per_step");
  s.durations = r.ints("parakeet.durations");
  s.sampleRate = r.u32("parakeet.sample_rate");
  s.nFft = r.u32("parakeet.n_fft");
  s.hop = r.u32("parakeet.hop");
  s.window = r.u32("parakeet.window");
  // The only one of these keys that may be missing.
  s.preemphasis = r.f32("parakeet.preemphasis", 0.97f);
}

// Sizes the graphs take for granted; a file that breaks one is damaged.
std::string checkSizes(const Sizes& s) {
  // Far past Parakeet's own sizes, and small enough that a damaged count
  // is refused before anything is made for it.
  if (s.layers > 256 || s.heads > 256 || s.predLayers > 16) return "more layers or heads than any model has";
  if (s.hidden > 16384 || s.ffSize > 65536 || s.predHidden > 16384 || s.subChannels > 4096 || s.mels > 1024)
    return "wider than any model is";
  if (s.convKernel > 255 || s.vocab > (1 << 20)) return "sizes out of range";
  // Each head takes an equal share of the width: 1024 / 8 = 128.
  if (s.hidden % s.heads != 0) return "hidden size not a multiple of the heads";
  if (s.subFactor != 8) return "subsampling factor other than 8";
  // readRest() sizes the linear layer's input by this quotient, 128 / 8 = 16, and a remainder
  // would be lost.
  if (s.mels % s.subFactor != 0) return "mel bins not a multiple of the subsampling";
  // An odd kernel has a middle tap, with as many taps before it as after: 4 and 4 of 9.
  if (s.convKernel % 2 == 0) return "even convolution kernel";
  // The pieces thus take the ids from 0 up, 0 to 8191 of 8193 tokens, with the blank after them;
  // load() counts the pieces on that footing.
  if (s.blank != s.vocab - 1) return "blank is not the last token";
  if (s.durations.empty() || s.durations.size() > 16) return "no durations";
  for (int d : s.durations) {
    if (d < 0 || d > 64) return "duration out of range";
  }
  // The window has to fit in the transform: 400 samples of 512.
  if (s.window > s.nFft || s.hop <= 0) return "front end out of range";
  return {};
}

// Fills every block with pointers to the weights' tensors, which the blocks do not own. A tensor
// that fails its check is left null and the loop goes on; load() refuses the model afterwards, so
// no graph meets the null.
void readBlocks(Reader& r, Model& m) {
  const Sizes& s = m.sizes;
  const int64_t h = s.hidden, ff = s.ffSize, hd = s.hidden / s.heads;
  m.blocks.resize(s.layers);
  for (int i = 0; i < s.layers; ++i) {
    const std::string p = "encoder.layers." + std::to_string(i) + ".";
    Block& b = m.blocks[i];
    const auto norm = [&](ggml_tensor** out, const std::string& name) {
      out[0] = r.f32Tensor(p + name + ".weight", {h});
      out[1] = r.f32Tensor(p + name + ".bias", {h});
    };
    norm(b.ff1Norm, "norm_feed_forward1");
    norm(b.attNorm, "norm_self_att");
    norm(b.convNorm, "norm_conv");
    norm(b.ff2Norm, "norm_feed_forward2");
    norm(b.outNorm, "norm_out");
    // Innermost first, a matrix reads as {inputs, outputs}: this one widens h to ff, and the next
    // brings it back.
    b.ff1In = r.tensor(p + "feed_forward1.linear1.weight", {h, ff});
    b.ff1Out = r.tensor(p + "feed_forward1.linear2.weight", {ff, h});
    b.ff2In = r.tensor(p + "feed_forward2.linear1.weight", {h, ff});
    b.ff2Out = r.tensor(p + "feed_forward2.linear2.weight", {ff, h});
    b.q = r.tensor(p + "self_attn.q_proj.weight", {h, h});
    b.k = r.tensor(p + "self_attn.k_proj.weight", {h, h});
    b.v = r.tensor(p + "self_attn.v_proj.weight", {h, h});
    b.o = r.tensor(p + "self_attn.o_proj.weight", {h, h});
    b.posK = r.tensor(p + "self_attn.relative_k_proj.weight", {h, h});
    b.biasU = r.f32Tensor(p + "self_attn.bias_u", {hd, s.heads});
    b.biasV = r.f32Tensor(p + "self_attn.bias_v", {hd, s.heads});
    // Gives twice the width, while the depthwise kernel after it has h channels: the width is
    // halved between the two.
    b.pw1 = r.tensor(p + "conv.pointwise_conv1.weight", {h, 2 * h});
    b.dw = r.f32Tensor(p + "conv.depthwise_conv.weight", {s.convKernel, h});
    b.dwBias = r.f32Tensor(p + "conv.depthwise_conv.bias", {h});
    b.pw2 = r.tensor(p + "conv.pointwise_conv2.weight", {h, h});
  }
}

void readRest(Reader& r, Model& m) {
  const Sizes& s = m.sizes;
  const int64_t c = s.subChannels, h = s.hidden, p = s.predHidden;
  // The numbers in the tensors' names, which skip 1 and 4; `i` below counts positions in this
  // list, not these numbers.
  const char* sub[5] = {"0", "2", "3", "5", "6"};
  for (int i = 0; i < 5; ++i) {
    const std::string name = std::string("encoder.subsampling.layers.") + sub[i];
    const bool pointwise = i == 2 || i == 4;
    const int64_t k = pointwise ? 1 : 3;
    // The third dimension is the input channels each filter sees: with 256 channels, the first
    // layer and the depthwise ones (i = 1, 3) are 3x3x1x256, the pointwise ones (i = 2, 4)
    // 1x1x256x256.
    m.sub[i][0] = r.f32Tensor(name + ".weight", {k, k, i == 0 || !pointwise ? 1 : c, c});
    m.sub[i][1] = r.f32Tensor(name + ".bias", {c});
  }
  // Channels times the mel rows left after subsampling: 256 * (128 / 8) = 4096 inputs.
  m.subLinear[0] = r.tensor("encoder.subsampling.linear.weight", {c * (s.mels / s.subFactor), h});
  m.subLinear[1] = r.f32Tensor("encoder.subsampling.linear.bias", {h});
  m.encProj[0] = r.tensor("encoder_projector.weight", {h, p});
  m.encProj[1] = r.f32Tensor("encoder_projector.bias", {p});
  m.embedding = r.f32Tensor("decoder.embedding.weight", {p, s.vocab});
  for (int l = 0; l < s.predLayers; ++l) {
    const std::string n = std::to_string(l);
    // An LSTM's three gates and its cell candidate lie in one matrix, hence 4 * p outputs: 2560
    // for 640.
    m.lstmIh.push_back(r.tensor("decoder.lstm.weight_ih_l" + n, {p, 4 * p}));
    m.lstmHh.push_back(r.tensor("decoder.lstm.weight_hh_l" + n, {p, 4 * p}));
    m.lstmBiasIh.push_back(r.f32Tensor("decoder.lstm.bias_ih_l" + n, {4 * p}));
    m.lstmBiasHh.push_back(r.f32Tensor("decoder.lstm.bias_hh_l" + n, {4 * p}));
  }
  m.predProj[0] = r.tensor("decoder.decoder_projector.weight", {p, p});
  m.predProj[1] = r.f32Tensor("decoder.decoder_projector.bias", {p});
  // One head scores tokens and durations together: 8193 + 5 = 8198 outputs.
  const int64_t outputs = s.vocab + static_cast<int64_t>(s.durations.size());
  m.head[0] = r.tensor("joint.head.weight", {p, outputs});
  m.head[1] = r.f32Tensor("joint.head.bias", {outputs});
}

Result<ModelPtr> load(const std::string& path) {
  auto model = std::make_shared<Model>();
  gguf_init_params params{};
  // Only the tensors' descriptions are made, in `meta`; readWeights() below brings in the data.
  params.no_alloc = true;
  params.ctx = &model->meta;
  // The model owns the file and `meta` from here on, so each early return below frees them through
  // ~Model().
  model->file = gguf_init_from_file(path.c_str(), params);
  if (model->file == nullptr) return Error{std::string(kModelNotLoaded) + " (its header cannot be read)"};
  if (Result<> read = readWeights(path, model->file, model->meta, model->weights); !read.ok()) {
    return Error{std::string(kModelNotLoaded) + " (" + read.error().localizedDescription + ")"};
  }
  Reader reader(model->file, model->weights);
  readSizes(reader, model->sizes);
  // Has to come before checkSizes(): a missing heads key reads as 0, and the remainder by it would
  // crash.
  if (!reader.problem().empty()) return Error{std::string(kModelNotLoaded) + " (" + reader.problem() + ")"};
  if (const std::string bad = checkSizes(model->sizes); !bad.empty()) {
    return Error{std::string(kModelNotLoaded) + " (" + bad + ")"};
  }
  model->source = reader.str("parakeet.source");
  std::vector<std::string> pieces = reader.strings("tokenizer.pieces");
  const std::vector<std::string> merges = reader.strings("tokenizer.merges");
  // One piece for each token but the blank: 8192 for 8193. Skipped when a problem is noted, so
  // that a missing array is reported as itself and not as a mismatch.
  if (reader.problem().empty() && static_cast<int>(pieces.size()) != model->sizes.vocab - 1) {
    return Error{std::string(kModelNotLoaded) + " (the vocabulary does not match the model)"};
  }
  if (reader.problem().empty()) {
    Result<Vocabulary> vocabulary = Vocabulary::make(std::move(pieces), merges);
    if (!vocabulary.ok()) return Error{std::string(kModelNotLoaded) + " (" + vocabulary.error().localizedDescription + ")"};
    model->vocabulary = std::make_unique<Vocabulary>(std::move(*vocabulary));
  }
  // Reached even when the vocabulary's arrays were missing; the check after both calls then
  // reports that earlier problem.
  readBlocks(reader, *model);
  readRest(reader, *model);
  if (!reader.problem().empty()) return Error{std::string(kModelNotLoaded) + " (" + reader.problem() + ")"};
  return ModelPtr(std::move(model));
}

}  // namespace

// Either is null when the header could not be read.
Model::~Model() {
  if (file != nullptr) gguf_free(file);
  if (meta != nullptr) ggml_free(meta);
}

bool looksWhole(const std::string& path) {
  whisper::silenceEngineLog();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  // Stays -1 when the seek fails, and the file then does not count as whole.
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  std::fclose(file);
  gguf_init_params params{};
  // With `ctx` left null, no ggml context is made, and the header is all there is to free.
  params.no_alloc = true;
  gguf_context* header = gguf_init_from_file(path.c_str(), params);
  if (header == nullptr) return false;
  // The key tells a Parakeet file from any other GGUF.
  bool whole = size > 0 && gguf_find_key(header, "parakeet.hidden_size") >= 0;
  // A GGUF ends with its last tensor's padding to the alignment: a file
  // that does not was cut short, even where the cut took padding alone.
  const size_t data = gguf_get_data_offset(header), align = gguf_get_alignment(header);
  for (int64_t i = 0; whole && i < gguf_get_n_tensors(header); ++i) {
    const size_t end = gguf_get_tensor_offset(header, i) + gguf_get_tensor_size(header, i);
    // Rounds the tensor's end up to the alignment: with 32, an end at 100 becomes 128, and the
    // file must reach `data` + 128.
    whole = data + (end + align - 1) / align * align <= static_cast<size_t>(size);
  }
  gguf_free(header);
  return whole;
}

Result<ModelPtr> loadModel(const std::string& path) {
  whisper::silenceEngineLog();
  return load(path);
}

ModelLoader::ModelLoader(std::string path) {
  // The thread may outlive the constructor's argument, so the path moves into the lambda.
  loaded_ = readInBackground<Result<ModelPtr>>(
      "model-load", [path = std::move(path)] { return loadModel(path); }, Error{kModelNotLoaded});
}

// Blocks until the read is done and may be called again: a shared future keeps its result, and
// each caller gets a pointer to the same Model.
Result<ModelPtr> ModelLoader::model() const {
  // The host reads one sentence for every way a model fails to load; what
  // was wrong with the file is for the tests, through loadModel.
  const Result<ModelPtr>& loaded = loaded_.get();
  if (!loaded.ok()) return Error{kModelNotLoaded};
  return loaded;
}

}  // namespace platform::parakeet
