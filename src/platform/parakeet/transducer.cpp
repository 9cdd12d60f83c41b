#include "platform/parakeet/transducer.h"

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml-cpu.h>
#include <ggml.h>

#include <cstring>

#include "platform/parakeet/engine-text.h"

namespace platform::parakeet {
namespace {

constexpr size_t kNodes = 256;

ggml_tensor* gate(ggml_context* ctx, ggml_tensor* gates, int64_t width, int index) {
  return ggml_view_1d(ctx, gates, width, index * width * ggml_element_size(gates));
}

}  // namespace

struct Transducer::Impl {
  ModelPtr model;
  ggml_backend_t backend = nullptr;
  std::vector<uint8_t> meta;
  ggml_context* ctx = nullptr;
  ggml_gallocr_t alloc = nullptr;
  ggml_backend_buffer_t buffer = nullptr;
  // Prediction network.
  ggml_cgraph* predict = nullptr;
  ggml_tensor* embedding = nullptr;
  ggml_tensor* hiddenIn = nullptr;
  ggml_tensor* cellIn = nullptr;
  std::vector<ggml_tensor*> hiddenOut, cellOut;
  ggml_tensor* output = nullptr;
  // Joint network.
  ggml_cgraph* joint = nullptr;
  ggml_tensor* frame = nullptr;
  ggml_tensor* decoder = nullptr;
  ggml_tensor* logits = nullptr;

  ~Impl() {
    if (alloc) ggml_gallocr_free(alloc);
    if (ctx) ggml_free(ctx);
    if (backend) ggml_backend_free(backend);
  }

  void buildPredict() {
    const Model& m = *model;
    const int64_t p = m.sizes.predHidden, layers = m.sizes.predLayers;
    embedding = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, p);
    hiddenIn = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, p, layers);
    cellIn = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, p, layers);
    for (ggml_tensor* t : {embedding, hiddenIn, cellIn}) ggml_set_input(t);
    predict = ggml_new_graph_custom(ctx, kNodes, false);
    ggml_tensor* x = embedding;
    for (int64_t l = 0; l < layers; ++l) {
      ggml_tensor* h = ggml_view_1d(ctx, hiddenIn, p, l * hiddenIn->nb[1]);
      ggml_tensor* c = ggml_view_1d(ctx, cellIn, p, l * cellIn->nb[1]);
      ggml_tensor* gates = ggml_add(ctx, ggml_add(ctx, ggml_mul_mat(ctx, m.lstmIh[l], x), m.lstmBiasIh[l]),
                                    ggml_add(ctx, ggml_mul_mat(ctx, m.lstmHh[l], h), m.lstmBiasHh[l]));
      // PyTorch's gate order: input, forget, cell, output.
      ggml_tensor* in = ggml_sigmoid(ctx, gate(ctx, gates, p, 0));
      ggml_tensor* forget = ggml_sigmoid(ctx, gate(ctx, gates, p, 1));
      ggml_tensor* candidate = ggml_tanh(ctx, gate(ctx, gates, p, 2));
      ggml_tensor* out = ggml_sigmoid(ctx, gate(ctx, gates, p, 3));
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
    ggml_build_forward_expand(predict, output);
  }

  void buildJoint() {
    const Model& m = *model;
    const int64_t p = m.sizes.predHidden;
    frame = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, p);
    decoder = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, p);
    ggml_set_input(frame);
    ggml_set_input(decoder);
    joint = ggml_new_graph_custom(ctx, kNodes, false);
    logits = ggml_add(ctx, ggml_mul_mat(ctx, m.head[0], ggml_relu(ctx, ggml_add(ctx, frame, decoder))), m.head[1]);
    ggml_set_output(logits);
    ggml_build_forward_expand(joint, logits);
  }

  bool build() {
    backend = ggml_backend_cpu_init();
    if (backend == nullptr) return false;
    ggml_backend_cpu_set_n_threads(backend, 1);
    meta.resize(ggml_tensor_overhead() * kNodes * 2 + ggml_graph_overhead_custom(kNodes, false) * 2);
    ggml_init_params params{meta.size(), meta.data(), true};
    ctx = ggml_init(params);
    buildPredict();
    buildJoint();
    // Both graphs' tensors in one buffer, apart from each other: the joint
    // reads the prediction's output after the prediction graph has run.
    buffer = ggml_backend_alloc_ctx_tensors(ctx, backend);
    return buffer != nullptr;
  }
};

Transducer::Transducer(ModelPtr model) : impl_(std::make_unique<Impl>()) { impl_->model = std::move(model); }

Transducer::~Transducer() {
  if (impl_->buffer) ggml_backend_buffer_free(impl_->buffer);
}

Result<Prediction> Transducer::start() {
  const Sizes& s = impl_->model->sizes;
  Prediction zero;
  zero.hidden.assign(static_cast<size_t>(s.predLayers) * s.predHidden, 0.0f);
  zero.cell = zero.hidden;
  return next(zero, s.blank);
}

Result<Prediction> Transducer::next(const Prediction& before, int token) {
  Impl& impl = *impl_;
  if (impl.ctx == nullptr && !impl.build()) return Error{kDecoderFailure};
  const Model& m = *impl.model;
  const int64_t p = m.sizes.predHidden;
  if (token < 0 || token >= m.sizes.vocab) return Error{kDecoderFailure};
  const auto* row = static_cast<const char*>(m.embedding->data) + token * m.embedding->nb[1];
  ggml_backend_tensor_set(impl.embedding, row, 0, p * sizeof(float));
  ggml_backend_tensor_set(impl.hiddenIn, before.hidden.data(), 0, ggml_nbytes(impl.hiddenIn));
  ggml_backend_tensor_set(impl.cellIn, before.cell.data(), 0, ggml_nbytes(impl.cellIn));
  if (ggml_backend_graph_compute(impl.backend, impl.predict) != GGML_STATUS_SUCCESS) return Error{kDecoderFailure};
  Prediction after;
  after.hidden.resize(before.hidden.size());
  after.cell.resize(before.cell.size());
  after.output.resize(p);
  for (size_t l = 0; l < impl.hiddenOut.size(); ++l) {
    ggml_backend_tensor_get(impl.hiddenOut[l], after.hidden.data() + l * p, 0, p * sizeof(float));
    ggml_backend_tensor_get(impl.cellOut[l], after.cell.data() + l * p, 0, p * sizeof(float));
  }
  ggml_backend_tensor_get(impl.output, after.output.data(), 0, p * sizeof(float));
  return after;
}

Result<std::vector<float>> Transducer::joint(const float* frame, const Prediction& prediction) {
  Impl& impl = *impl_;
  if (impl.ctx == nullptr && !impl.build()) return Error{kDecoderFailure};
  const int64_t p = impl.model->sizes.predHidden;
  ggml_backend_tensor_set(impl.frame, frame, 0, p * sizeof(float));
  ggml_backend_tensor_set(impl.decoder, prediction.output.data(), 0, p * sizeof(float));
  if (ggml_backend_graph_compute(impl.backend, impl.joint) != GGML_STATUS_SUCCESS) return Error{kDecoderFailure};
  std::vector<float> logits(static_cast<size_t>(ggml_nelements(impl.logits)));
  ggml_backend_tensor_get(impl.logits, logits.data(), 0, ggml_nbytes(impl.logits));
  return logits;
}

}  // namespace platform::parakeet
