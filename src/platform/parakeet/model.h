// The Parakeet TDT model of one file, read once per process and shared
// read-only by every decoding state: the weights live in one ggml context
// that no state writes to, so a file decoded on four cores holds one model.
//
// The file is the GGUF that scripts/convert-parakeet.py writes from the
// publisher's safetensors: the tensors keep transformers' names, the
// convolution module's batch norm is folded into its depthwise kernel, and
// the sizes, the front end's parameters and the vocabulary ride along as
// keys. Every size the graphs rely on is checked here against the keys, so
// a file whose header was damaged is refused before a graph reads past a
// tensor.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/parakeet/tokens.h"
#include "platform/parakeet/weights.h"

struct ggml_context;
struct ggml_tensor;
struct gguf_context;

namespace platform::parakeet {

struct Sizes {
  int hidden = 0;        // encoder width (1024)
  int layers = 0;        // conformer blocks (24)
  int heads = 0;         // attention heads (8)
  int ffSize = 0;        // feed-forward inner width (4096)
  int convKernel = 0;    // depthwise kernel (9)
  int subChannels = 0;   // subsampling channels (256)
  int subFactor = 0;     // subsampling factor (8)
  int mels = 0;          // features per frame (128)
  int predHidden = 0;    // prediction and joint width (640)
  int predLayers = 0;    // LSTM layers (2)
  int vocab = 0;         // tokens with the blank (8193)
  int blank = 0;         // the blank's id (8192)
  int maxSymbolsPerStep = 10;
  std::vector<int> durations;  // frames a token or blank may advance (0..4)
  // Front end.
  int sampleRate = 16000;
  int nFft = 512;
  int hop = 160;
  int window = 400;
  float preemphasis = 0.97f;
};

struct Block {
  ggml_tensor* ff1Norm[2];  // weight, bias
  ggml_tensor* ff1In;
  ggml_tensor* ff1Out;
  ggml_tensor* attNorm[2];
  ggml_tensor* q;
  ggml_tensor* k;
  ggml_tensor* v;
  ggml_tensor* o;
  ggml_tensor* posK;   // relative_k_proj
  ggml_tensor* biasU;  // [head_dim, heads]
  ggml_tensor* biasV;
  ggml_tensor* convNorm[2];
  ggml_tensor* pw1;    // [hidden, 2 hidden]
  ggml_tensor* dw;     // [kernel, hidden]: kernel taps of each channel
  ggml_tensor* dwBias; // [hidden]: the folded batch norm
  ggml_tensor* pw2;
  ggml_tensor* ff2Norm[2];
  ggml_tensor* ff2In;
  ggml_tensor* ff2Out;
  ggml_tensor* outNorm[2];
};

struct Model {
  Sizes sizes;
  std::string source;  // the publisher's repository and revision
  std::unique_ptr<Vocabulary> vocabulary;  // the file's pieces and BPE merges
  // Subsampling: the strided convolutions and their pointwise partners.
  ggml_tensor* sub[5][2] = {};  // layers 0, 2, 3, 5, 6: weight, bias
  ggml_tensor* subLinear[2] = {};
  std::vector<Block> blocks;
  ggml_tensor* encProj[2] = {};
  // Prediction network and joint.
  ggml_tensor* embedding = nullptr;  // [pred, vocab], f32
  std::vector<ggml_tensor*> lstmIh, lstmHh, lstmBiasIh, lstmBiasHh;
  ggml_tensor* predProj[2] = {};
  ggml_tensor* head[2] = {};  // [pred, vocab + durations]

  Weights weights;
  ggml_context* meta = nullptr;  // the tensors' descriptions in the file
  gguf_context* file = nullptr;
  Model() = default;
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;
  ~Model();
};

using ModelPtr = std::shared_ptr<const Model>;

// Reads and checks `path`; an error names what is wrong with the file.
Result<ModelPtr> loadModel(const std::string& path);

// A quick look before the model is read: the file is a GGUF whose header
// reads whole and whose tensors all end within it. Reads the header alone
// (about a megabyte, with the vocabulary); a file cut short or a header
// overwritten fails here, damage inside the weights does not.
bool looksWhole(const std::string& path);

class ModelLoader {
 public:
  // Starts reading `path` on a thread of its own.
  explicit ModelLoader(std::string path);
  ModelLoader(const ModelLoader&) = delete;
  ModelLoader& operator=(const ModelLoader&) = delete;

  // Worker threads: waits for the read; the model, or why it was refused.
  Result<ModelPtr> model() const;

 private:
  std::shared_future<Result<ModelPtr>> loaded_;
};

}  // namespace platform::parakeet
