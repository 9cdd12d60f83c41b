/*
 * Runs both networks as prebuilt ggml graphs on the CPU backend: a call copies its inputs into the
 * graph's tensors, computes, and copies the results out. Graphs are made per batch size on first
 * use, and the single-hypothesis calls go through the batched ones with a batch of one. A caller
 * begins with start(), gives a Prediction to joint() for scores, and gives it back to next() with
 * the token chosen. What carries over between steps lives in the Prediction values alone; the
 * graphs' tensors are scratch space that a later call of the same size overwrites.
 */
#include "platform/parakeet/transducer.h"

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml-cpu.h>
#include <ggml.h>

#include <cstring>

#include "platform/parakeet/engine-text.h"

namespace platform::parakeet {
namespace {

// Capacity of each graph. An LSTM layer adds 24 nodes and the projection 2, so ten layers (242)
// still fit; ggml aborts when a graph outgrows its capacity.
constexpr size_t kNodes = 256;

// Gate `index` of the LSTM's [4 width, n] pre-activations, one row per
// hypothesis.
ggml_tensor* gate(ggml_context* ctx, ggml_tensor* gates, int64_t width, int index) {
  // The view keeps the parent's stride, so its rows lie 4 width floats apart until ggml_cont packs
  // them into a dense [width, n] tensor. With a width of 640, gate 2 starts 1280 floats into each
  // row.
  return ggml_cont(ctx, ggml_view_2d(ctx, gates, width, gates->ne[1], gates->nb[1],
                                     index * width * ggml_element_size(gates)));
}

}  // namespace

// Both networks' graphs for `n` hypotheses at once, with their inputs and
// outputs in one buffer of their own.
struct Transducer::Graphs {
  size_t n = 0;
  ggml_backend_t backend = nullptr;
  // Backs the tensor and graph structures of `ctx`, which does not own it, so it must not be
  // resized once `ctx` exists. The tensors' values are in `buffer`.
  std::vector<uint8_t> meta;
  ggml_context* ctx = nullptr;
  ggml_backend_buffer_t buffer = nullptr;
  // Prediction network: inputs [p, n] and [p, n * layers] (layer-major).
  ggml_cgraph* predict = nullptr;
  ggml_tensor* embedding = nullptr;
  ggml_tensor* hiddenIn = nullptr;
  ggml_tensor* cellIn = nullptr;
  std::vector<ggml_tensor*> hiddenOut, cellOut;  // [p, n] per layer
  ggml_tensor* output = nullptr;                 // [p, n]
  // Joint network: inputs [p, n], output [vocab + durations, n].
  ggml_cgraph* joint = nullptr;
  ggml_tensor* frame = nullptr;
  ggml_tensor* decoder = nullptr;
  ggml_tensor* logits = nullptr;

  // build() can stop halfway, so each handle is tested before it is freed.
  ~Graphs() {
    if (buffer) ggml_backend_buffer_free(buffer);
    if (ctx) ggml_free(ctx);
    if (backend) ggml_backend_free(backend);
  }

  void buildPredict(const Model& m) {
    const int64_t p = m.sizes.predHidden, layers = m.sizes.predLayers, count = static_cast<int64_t>(n);
    embedding = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, p, count);
    // Row l * count + i holds layer l of hypothesis i: with four hypotheses, layer 1 of hypothesis
    // 2 is row 6. One layer's rows are thus adjacent, and a plain view can take them for the whole
    // batch.
    hiddenIn = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, p, count * layers);
    cellIn = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, p, count * layers);
    for (ggml_tensor* t : {embedding, hiddenIn, cellIn}) ggml_set_input(t);
    predict = ggml_new_graph_custom(ctx, kNodes, false);
    ggml_tensor* x = embedding;
    for (int64_t l = 0; l < layers; ++l) {
      ggml_tensor* h = ggml_view_2d(ctx, hiddenIn, p, count, hiddenIn->nb[1], l * count * hiddenIn->nb[1]);
      ggml_tensor* c = ggml_view_2d(ctx, cellIn, p, count, cellIn->nb[1], l * count * cellIn->nb[1]);
      // Both products are [4p, n], all four gates in one multiplication; ggml_add repeats the bias
      // vectors over the n hypotheses.
      ggml_tensor* gates = ggml_add(ctx, ggml_add(ctx, ggml_mul_mat(ctx, m.lstmIh[l], x), m.lstmBiasIh[l]),
                                    ggml_add(ctx, ggml_mul_mat(ctx, m.lstmHh[l], h), m.lstmBiasHh[l]));
      // PyTorch's gate order: input, forget, cell, output.
      ggml_tensor* in = ggml_sigmoid(ctx, gate(ctx, gates, p, 0));
      ggml_tensor* forget = ggml_sigmoid(ctx, gate(ctx, gates, p, 1));
      ggml_tensor* candidate = ggml_tanh(ctx, gate(ctx, gates, p, 2));
      ggml_tensor* out = ggml_sigmoid(ctx, gate(ctx, gates, p, 3));
      // The forget gate scales the old cell state and the input gate scales the candidate; the sum
      // is the new cell state, from which the hidden state is taken.
      ggml_tensor* cell = ggml_add(ctx, ggml_mul(ctx, forget, c), ggml_mul(ctx, in, candidate));
      ggml_tensor* hidden = ggml_mul(ctx, out, ggml_tanh(ctx, cell));
      ggml_set_output(cell);
      ggml_set_output(hidden);
      cellOut.push_back(cell);
      hiddenOut.push_back(hidden);
      ggml_build_forward_expand(predict, cell);
      x = hidden;
    }
    output = ggml_add(ctx, ggml_mul_mat(ctx, m.predProj[0], x), m.predProj[1]);
    ggml_set_output(output);
    // Expanding the output also reaches the layers' hidden states, since each feeds the next layer
    // or the projection.
    ggml_build_forward_expand(predict, output);
  }

  void buildJoint(const Model& m) {
    const int64_t p = m.sizes.predHidden, count = static_cast<int64_t>(n);
    frame = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, p, count);
    decoder = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, p, count);
    ggml_set_input(frame);
    ggml_set_input(decoder);
    joint = ggml_new_graph_custom(ctx, kNodes, false);
    // Frame and prediction are summed element by element, so the encoder frame must already have
    // the prediction network's width.
    logits = ggml_add(ctx, ggml_mul_mat(ctx, m.head[0], ggml_relu(ctx, ggml_add(ctx, frame, decoder))), m.head[1]);
    ggml_set_output(logits);
    ggml_build_forward_expand(joint, logits);
  }

  bool build(const Model& m, size_t count) {
    n = count;
    backend = ggml_backend_cpu_init();
    if (backend == nullptr) return false;
    ggml_backend_cpu_set_n_threads(backend, 1);
    // Room for kNodes tensors per graph and the two graphs themselves. The `true` below is
    // no_alloc, so no tensor data is taken from here.
    meta.resize(ggml_tensor_overhead() * kNodes * 2 + ggml_graph_overhead_custom(kNodes, false) * 2);
    ggml_init_params params{meta.size(), meta.data(), true};
    ctx = ggml_init(params);
    if (ctx == nullptr) return false;
    buildPredict(m);
    buildJoint(m);
    // Every tensor of both graphs apart from the others: small (a few
    // hundred kilobytes), and the joint reads what the prediction wrote.
    buffer = ggml_backend_alloc_ctx_tensors(ctx, backend);
    return buffer != nullptr;
  }
};

Transducer::Transducer(ModelPtr model) : model_(std::move(model)), graphs_(kMostAtOnce) {}

Transducer::~Transducer() = default;

// Null for an empty or oversized batch, or when building fails. A failed build leaves its slot
// empty, so the next call of that size tries again.
Transducer::Graphs* Transducer::graphsFor(size_t count) {
  if (count == 0 || count > kMostAtOnce) return nullptr;
  std::unique_ptr<Graphs>& graphs = graphs_[count - 1];
  if (graphs) return graphs.get();
  auto made = std::make_unique<Graphs>();
  if (!made->build(*model_, count)) return nullptr;
  graphs = std::move(made);
  return graphs.get();
}

Result<Prediction> Transducer::start() {
  const Sizes& s = model_->sizes;
  Prediction zero;
  zero.hidden.assign(static_cast<size_t>(s.predLayers) * s.predHidden, 0.0f);
  zero.cell = zero.hidden;
  // The output of `zero` stays empty because next() reads only the state. The range check there
  // means sizes.vocab has to count the blank.
  return next(zero, s.blank);
}

Result<Prediction> Transducer::next(const Prediction& before, int token) {
  Result<std::vector<Prediction>> after = next(std::vector<const Prediction*>{&before}, std::vector<int>{token});
  if (!after.ok()) return after.error();
  return std::move(after->front());
}

Result<std::vector<Prediction>> Transducer::next(const std::vector<const Prediction*>& before,
                                                 const std::vector<int>& tokens) {
  const Model& m = *model_;
  const size_t n = before.size(), p = static_cast<size_t>(m.sizes.predHidden);
  const size_t layers = static_cast<size_t>(m.sizes.predLayers);
  Graphs* g = graphsFor(n);
  // graphsFor() refuses a batch of zero, so a successful result has at least one entry, which the
  // single-hypothesis overload relies on.
  if (g == nullptr || tokens.size() != n) return Error{kDecoderFailure};
  const size_t row = p * sizeof(float);
  for (size_t i = 0; i < n; ++i) {
    if (tokens[i] < 0 || tokens[i] >= m.sizes.vocab) return Error{kDecoderFailure};
    // The row is copied as raw bytes, so the embedding must hold F32 rows of p values in memory
    // the CPU can address.
    const auto* embedded = static_cast<const char*>(m.embedding->data) + tokens[i] * m.embedding->nb[1];
    ggml_backend_tensor_set(g->embedding, embedded, i * row, row);
    for (size_t l = 0; l < layers; ++l) {
      ggml_backend_tensor_set(g->hiddenIn, before[i]->hidden.data() + l * p, (l * n + i) * row, row);
      ggml_backend_tensor_set(g->cellIn, before[i]->cell.data() + l * p, (l * n + i) * row, row);
    }
  }
  if (ggml_backend_graph_compute(g->backend, g->predict) != GGML_STATUS_SUCCESS) return Error{kDecoderFailure};
  std::vector<Prediction> after(n);
  for (size_t i = 0; i < n; ++i) {
    after[i].hidden.resize(layers * p);
    after[i].cell.resize(layers * p);
    after[i].output.resize(p);
    for (size_t l = 0; l < layers; ++l) {
      // Outputs are one tensor per layer, so the row is just i, unlike the inputs' l * n + i.
      ggml_backend_tensor_get(g->hiddenOut[l], after[i].hidden.data() + l * p, i * row, row);
      ggml_backend_tensor_get(g->cellOut[l], after[i].cell.data() + l * p, i * row, row);
    }
    ggml_backend_tensor_get(g->output, after[i].output.data(), i * row, row);
  }
  return after;
}

Result<std::vector<float>> Transducer::joint(const float* frame, const Prediction& prediction) {
  Result<std::vector<std::vector<float>>> rows = joint(std::vector<const float*>{frame}, {&prediction});
  if (!rows.ok()) return rows.error();
  return std::move(rows->front());
}

Result<std::vector<std::vector<float>>> Transducer::joint(const std::vector<const float*>& frames,
                                                          const std::vector<const Prediction*>& predictions) {
  const size_t n = frames.size(), p = static_cast<size_t>(model_->sizes.predHidden);
  Graphs* g = graphsFor(n);
  if (g == nullptr || predictions.size() != n) return Error{kDecoderFailure};
  const size_t row = p * sizeof(float);
  for (size_t i = 0; i < n; ++i) {
    // Exactly p floats are read from each frame pointer; its length cannot be checked here.
    ggml_backend_tensor_set(g->frame, frames[i], i * row, row);
    ggml_backend_tensor_set(g->decoder, predictions[i]->output.data(), i * row, row);
  }
  if (ggml_backend_graph_compute(g->backend, g->joint) != GGML_STATUS_SUCCESS) return Error{kDecoderFailure};
  const size_t outputs = static_cast<size_t>(g->logits->ne[0]);
  std::vector<std::vector<float>> rows(n, std::vector<float>(outputs));
  for (size_t i = 0; i < n; ++i) {
    ggml_backend_tensor_get(g->logits, rows[i].data(), i * outputs * sizeof(float), outputs * sizeof(float));
  }
  return rows;
}

}  // namespace platform::parakeet
