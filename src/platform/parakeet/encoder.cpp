#include "platform/parakeet/encoder.h"

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml-cpu.h>
#include <ggml.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/parakeet/engine-text.h"

namespace platform::parakeet {
namespace {

constexpr float kNormEps = 1e-5f;
// Nodes of the largest graph: some 60 per block, with room to spare.
constexpr size_t kGraphNodes = 8192;

ggml_tensor* layerNorm(ggml_context* ctx, ggml_tensor* x, ggml_tensor* const norm[2]) {
  return ggml_add(ctx, ggml_mul(ctx, ggml_norm(ctx, x, kNormEps), norm[0]), norm[1]);
}

ggml_tensor* linear(ggml_context* ctx, ggml_tensor* w, ggml_tensor* x, ggml_tensor* bias = nullptr) {
  ggml_tensor* y = ggml_mul_mat(ctx, w, x);
  return bias ? ggml_add(ctx, y, bias) : y;
}

ggml_tensor* feedForward(ggml_context* ctx, ggml_tensor* x, ggml_tensor* in, ggml_tensor* out) {
  return linear(ctx, out, ggml_silu(ctx, linear(ctx, in, x)));
}

// Adds a [C] bias to a [W, H, C] convolution output, channel by channel.
ggml_tensor* channelBias(ggml_context* ctx, ggml_tensor* x, ggml_tensor* bias) {
  return ggml_add(ctx, x, ggml_reshape_3d(ctx, bias, 1, 1, bias->ne[0]));
}

// The convolutions of the subsampling on features [mels, frames] ->
// [mel / 8 * channels, frames / 8]. The time axis is the convolutions'
// height and the mel axis their width, as transformers lays them out
// (batch, channel, time, mel).
ggml_tensor* convolutions(ggml_context* ctx, const Model& m, ggml_tensor* features) {
  ggml_tensor* x = ggml_reshape_4d(ctx, features, features->ne[0], features->ne[1], 1, 1);
  x = ggml_relu(ctx, channelBias(ctx, ggml_conv_2d(ctx, m.sub[0][0], x, 2, 2, 1, 1, 1, 1), m.sub[0][1]));
  for (int stage = 1; stage <= 3; stage += 2) {
    x = channelBias(ctx, ggml_conv_2d_dw_direct(ctx, m.sub[stage][0], x, 2, 2, 1, 1, 1, 1), m.sub[stage][1]);
    x = ggml_relu(ctx, channelBias(ctx, ggml_conv_2d(ctx, m.sub[stage + 1][0], x, 1, 1, 0, 0, 1, 1),
                                   m.sub[stage + 1][1]));
  }
  // [W=mel, H=time, C] -> [mel, C, time] -> [mel * C, time]: each frame's
  // channels in turn, their mel bins within, as the linear layer reads them.
  const int64_t w = x->ne[0], t = x->ne[1], c = x->ne[2];
  x = ggml_cont(ctx, ggml_permute(ctx, x, 0, 2, 1, 3));
  return ggml_reshape_2d(ctx, x, w * c, t);
}

// features [mels, T] -> [hidden, T/8], in stretches of kStretch output
// frames: the first convolution's output is 64 times the features' size
// (over 180 MB for a window of 28 s, twice over while it is rearranged),
// and a stretch at a time keeps it to a tenth of that. Each stretch reads
// eight feature frames more on either side than its own: an output frame
// depends on the 15 input frames around its own eight, so the frames it
// keeps never see the zeros at a stretch's cut, and the text is the same as
// from one pass (the encoder tests compare both).
ggml_tensor* subsample(ggml_context* ctx, const Model& m, ggml_tensor* features, int stretch) {
  const int64_t frames = features->ne[1], mels = features->ne[0];
  const int64_t outputs = encoderFrames(static_cast<int>(frames));
  ggml_tensor* joined = nullptr;
  for (int64_t first = 0; first < outputs; first += stretch) {
    const int64_t last = std::min<int64_t>(outputs, first + stretch);
    const int64_t from = std::max<int64_t>(0, 8 * first - 8), to = std::min<int64_t>(frames, 8 * last + 8);
    ggml_tensor* part = outputs <= stretch
                            ? features
                            : ggml_view_2d(ctx, features, mels, to - from, features->nb[1], from * features->nb[1]);
    ggml_tensor* x = convolutions(ctx, m, outputs <= stretch ? part : ggml_cont(ctx, part));
    // The stretch's own frames: after the one its left margin made.
    const int64_t skip = first - from / 8;
    x = ggml_view_2d(ctx, x, x->ne[0], last - first, x->nb[1], skip * x->nb[1]);
    x = linear(ctx, m.subLinear[0], x, m.subLinear[1]);
    joined = joined ? ggml_concat(ctx, joined, x, 1) : x;
  }
  return joined;
}

// Self-attention with relative positions (Transformer-XL's): a query's
// score for a key is its content term, (q + u) . k, plus its position term,
// (q + v) . R(i - j), where R is the position embedding of the distance
// between them through the block's own projection. `pos` holds the
// embeddings of the distances T-1 down to -(T-1).
ggml_tensor* attention(ggml_context* ctx, const Block& b, ggml_tensor* x, ggml_tensor* pos, int heads) {
  const int64_t hidden = x->ne[0], t = x->ne[1], hd = hidden / heads, np = pos->ne[1];
  ggml_tensor* q = ggml_reshape_3d(ctx, linear(ctx, b.q, x), hd, heads, t);
  ggml_tensor* k = ggml_reshape_3d(ctx, linear(ctx, b.k, x), hd, heads, t);
  ggml_tensor* v = ggml_reshape_3d(ctx, linear(ctx, b.v, x), hd, heads, t);
  ggml_tensor* r = ggml_reshape_3d(ctx, ggml_mul_mat(ctx, b.posK, pos), hd, heads, np);
  // [hd, heads, t] -> [hd, t, heads]: one matrix per head.
  ggml_tensor* qu = ggml_permute(ctx, ggml_add(ctx, q, ggml_reshape_3d(ctx, b.biasU, hd, heads, 1)), 0, 2, 1, 3);
  ggml_tensor* qv = ggml_permute(ctx, ggml_add(ctx, q, ggml_reshape_3d(ctx, b.biasV, hd, heads, 1)), 0, 2, 1, 3);
  k = ggml_permute(ctx, k, 0, 2, 1, 3);
  r = ggml_permute(ctx, r, 0, 2, 1, 3);
  ggml_tensor* content = ggml_mul_mat(ctx, k, qu);  // [t keys, t queries, heads]
  ggml_tensor* byPos = ggml_mul_mat(ctx, r, qv);    // [np, t queries, heads]
  // Query i's score for key j is at position (T-1) - (i - j) of its row:
  // row i's run of T scores starts T-1-i into it, so stepping a row back
  // by one element per query lines them up (the rel-shift).
  const size_t f = ggml_element_size(byPos);
  ggml_tensor* shifted = ggml_view_3d(ctx, byPos, t, t, heads, (np - 1) * f, byPos->nb[2], (t - 1) * f);
  ggml_tensor* scores = ggml_add(ctx, content, ggml_cont(ctx, shifted));
  ggml_tensor* weights = ggml_soft_max_ext(ctx, scores, nullptr, 1.0f / std::sqrt(static_cast<float>(hd)), 0.0f);
  // Values as [t keys, hd, heads], so that the product sums over keys.
  ggml_tensor* vt = ggml_cont(ctx, ggml_permute(ctx, v, 1, 2, 0, 3));
  ggml_tensor* out = ggml_mul_mat(ctx, vt, weights);  // [hd, t, heads]
  out = ggml_cont(ctx, ggml_permute(ctx, out, 0, 2, 1, 3));
  return linear(ctx, b.o, ggml_reshape_2d(ctx, out, hidden, t));
}

// The convolution module: pointwise to twice the width, GLU, depthwise
// along time (batch norm folded in), SiLU, pointwise back.
ggml_tensor* convolution(ggml_context* ctx, const Block& b, ggml_tensor* x, ggml_tensor* padding) {
  const int64_t hidden = x->ne[0], t = x->ne[1], kernel = b.dw->ne[0];
  ggml_tensor* y = linear(ctx, b.pw1, x);  // [2 hidden, t]
  ggml_tensor* a = ggml_view_2d(ctx, y, hidden, t, y->nb[1], 0);
  ggml_tensor* gate = ggml_view_2d(ctx, y, hidden, t, y->nb[1], hidden * ggml_element_size(y));
  y = ggml_mul(ctx, ggml_cont(ctx, a), ggml_sigmoid(ctx, ggml_cont(ctx, gate)));
  // Zeros on both sides of the time axis, then one product per tap.
  ggml_tensor* padded = ggml_concat(ctx, ggml_concat(ctx, padding, y, 1), padding, 1);
  // The kernel [kernel, hidden] as [hidden, kernel]: each tap's weights in a row.
  ggml_tensor* taps = ggml_cont(ctx, ggml_transpose(ctx, b.dw));
  ggml_tensor* sum = nullptr;
  for (int64_t tap = 0; tap < kernel; ++tap) {
    ggml_tensor* shifted = ggml_view_2d(ctx, padded, hidden, t, padded->nb[1], tap * padded->nb[1]);
    ggml_tensor* w = ggml_view_1d(ctx, taps, hidden, tap * taps->nb[1]);
    ggml_tensor* term = ggml_mul(ctx, shifted, w);
    sum = sum ? ggml_add(ctx, sum, term) : term;
  }
  y = ggml_silu(ctx, ggml_add(ctx, sum, b.dwBias));
  return linear(ctx, b.pw2, y);
}

ggml_tensor* block(ggml_context* ctx, const Block& b, ggml_tensor* x, ggml_tensor* pos, ggml_tensor* padding,
                   int heads) {
  x = ggml_add(ctx, x, ggml_scale(ctx, feedForward(ctx, layerNorm(ctx, x, b.ff1Norm), b.ff1In, b.ff1Out), 0.5f));
  x = ggml_add(ctx, x, attention(ctx, b, layerNorm(ctx, x, b.attNorm), pos, heads));
  x = ggml_add(ctx, x, convolution(ctx, b, layerNorm(ctx, x, b.convNorm), padding));
  x = ggml_add(ctx, x, ggml_scale(ctx, feedForward(ctx, layerNorm(ctx, x, b.ff2Norm), b.ff2In, b.ff2Out), 0.5f));
  return layerNorm(ctx, x, b.outNorm);
}

// Sinusoidal embeddings of the distances T-1 down to -(T-1), each a row of
// `hidden` values: sin and cos of the distance at each frequency, interleaved.
void positions(int t, int hidden, float* out) {
  const int np = 2 * t - 1;
  for (int p = 0; p < np; ++p) {
    const float distance = static_cast<float>(t - 1 - p);
    for (int i = 0; i < hidden / 2; ++i) {
      const float inv = 1.0f / std::pow(10000.0f, static_cast<float>(2 * i) / static_cast<float>(hidden));
      const float angle = distance * inv;
      out[static_cast<size_t>(p) * hidden + 2 * i] = std::sin(angle);
      out[static_cast<size_t>(p) * hidden + 2 * i + 1] = std::cos(angle);
    }
  }
}

bool abortWhenCancelled(void* data) {
  const auto* cancel = static_cast<const std::atomic<bool>*>(data);
  return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

}  // namespace

int encoderFrames(int featureFrames) {
  int n = featureFrames;
  for (int i = 0; i < 3; ++i) n = n <= 0 ? 0 : (n - 1) / 2 + 1;
  return n;
}

struct EncoderState::Impl {
  ggml_backend_t backend = nullptr;
  ggml_gallocr_t alloc = nullptr;
  std::vector<uint8_t> meta;
  ~Impl() {
    if (alloc) ggml_gallocr_free(alloc);
    if (backend) ggml_backend_free(backend);
  }
};

EncoderState::EncoderState() : impl_(std::make_unique<Impl>()) {
  impl_->meta.resize(ggml_tensor_overhead() * kGraphNodes + ggml_graph_overhead_custom(kGraphNodes, false));
}

EncoderState::~EncoderState() = default;

Result<Encoded> EncoderState::encode(const Model& m, const float* features, int frames, int threads,
                                     const std::atomic<bool>* cancel, bool keepHidden) {
  const Sizes& s = m.sizes;
  Encoded result;
  result.frames = encoderFrames(frames);
  if (result.frames == 0) return result;
  Impl& impl = *impl_;
  if (impl.backend == nullptr) impl.backend = ggml_backend_cpu_init();
  if (impl.alloc == nullptr) impl.alloc = ggml_gallocr_new(ggml_backend_cpu_buffer_type());
  if (impl.backend == nullptr || impl.alloc == nullptr) return Error{kDecoderFailure};

  ggml_init_params params{impl.meta.size(), impl.meta.data(), true};
  ggml_context* ctx = ggml_init(params);
  const int t = result.frames, np = 2 * t - 1;
  ggml_tensor* input = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, s.mels, frames);
  ggml_set_input(input);
  ggml_tensor* pos = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, s.hidden, np);
  ggml_set_input(pos);
  ggml_tensor* padding = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, s.hidden, (s.convKernel - 1) / 2);
  ggml_set_input(padding);

  ggml_tensor* x = subsample(ctx, m, input, stretch_);
  for (const Block& b : m.blocks) x = block(ctx, b, x, pos, padding, s.heads);
  ggml_tensor* hidden = x;
  ggml_set_output(hidden);
  ggml_tensor* projected = linear(ctx, m.encProj[0], x, m.encProj[1]);
  ggml_set_output(projected);

  ggml_cgraph* graph = ggml_new_graph_custom(ctx, kGraphNodes, false);
  ggml_build_forward_expand(graph, projected);
  if (!ggml_gallocr_alloc_graph(impl.alloc, graph)) {
    ggml_free(ctx);
    return Error{kDecoderFailure};
  }
  ggml_backend_tensor_set(input, features, 0, ggml_nbytes(input));
  std::vector<float> table(static_cast<size_t>(np) * s.hidden);
  positions(t, s.hidden, table.data());
  ggml_backend_tensor_set(pos, table.data(), 0, ggml_nbytes(pos));
  std::vector<float> zeros(static_cast<size_t>(ggml_nelements(padding)), 0.0f);
  ggml_backend_tensor_set(padding, zeros.data(), 0, ggml_nbytes(padding));

  ggml_backend_cpu_set_n_threads(impl.backend, threads < 1 ? 1 : threads);
  ggml_backend_cpu_set_abort_callback(impl.backend, abortWhenCancelled, const_cast<std::atomic<bool>*>(cancel));
  const ggml_status status = ggml_backend_graph_compute(impl.backend, graph);
  if (status != GGML_STATUS_SUCCESS) {
    ggml_free(ctx);
    return Error{kDecoderFailure};
  }
  result.projected.resize(static_cast<size_t>(t) * s.predHidden);
  ggml_backend_tensor_get(projected, result.projected.data(), 0, ggml_nbytes(projected));
  if (keepHidden) {
    result.hidden.resize(static_cast<size_t>(t) * s.hidden);
    ggml_backend_tensor_get(hidden, result.hidden.data(), 0, ggml_nbytes(hidden));
  }
  ggml_free(ctx);
  return result;
}

}  // namespace platform::parakeet
