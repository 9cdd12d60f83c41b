#include "platform/parakeet/weights.h"

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml-cpu.h>
#include <ggml.h>
#include <gguf.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace platform::parakeet {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The CPU backend's buffer type that repacks matrices for its kernels, or
// null when this build or processor has none.
ggml_backend_buffer_type_t repackedType() {
  ggml_backend_dev_t cpu = ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU);
  if (cpu == nullptr) return nullptr;
  ggml_backend_reg_t reg = ggml_backend_dev_backend_reg(cpu);
  auto extra = reinterpret_cast<ggml_backend_dev_get_extra_bufts_t>(
      ggml_backend_reg_get_proc_address(reg, "ggml_backend_dev_get_extra_bufts"));
  if (extra == nullptr) return nullptr;
  for (ggml_backend_buffer_type_t* type = extra(cpu); type != nullptr && *type != nullptr; ++type) {
    if (std::string(ggml_backend_buft_name(*type)) == "CPU_REPACK") return *type;
  }
  return nullptr;
}

// Matrices the repacked kernels take: 4-bit blocks, rows in eights.
bool repackable(const ggml_tensor* t) {
  return (t->type == GGML_TYPE_Q4_0 || t->type == GGML_TYPE_Q4_K) && ggml_n_dims(t) == 2 && t->ne[1] % 8 == 0;
}

// Asks the kernel to back `buffer` with huge pages where it can: the
// weights are written once, at start-up, and read by every window, and in
// 4 KiB pages the write alone took some 95,000 page faults, a fifth of a
// short file's time. Advice only: without huge pages nothing changes.
void preferHugePages(ggml_backend_buffer_t buffer) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto base = reinterpret_cast<uintptr_t>(ggml_backend_buffer_get_base(buffer));
  const uintptr_t end = base + ggml_backend_buffer_get_size(buffer);
  const uintptr_t from = (base + page - 1) / page * page;
  if (page == 0 || end <= from) return;
  madvise(reinterpret_cast<void*>(from), end - from, MADV_HUGEPAGE);
}

ggml_context* metaContext(size_t tensors) {
  ggml_init_params params{ggml_tensor_overhead() * (tensors + 1), nullptr, true};
  return ggml_init(params);
}

}  // namespace

Weights::~Weights() {
  if (plainBuffer) ggml_backend_buffer_free(plainBuffer);
  if (packedBuffer) ggml_backend_buffer_free(packedBuffer);
  if (plain) ggml_free(plain);
  if (packed) ggml_free(packed);
}

Result<> readWeights(const std::string& path, gguf_context* file, ggml_context* meta, Weights& out) {
  const int64_t count = gguf_get_n_tensors(file);
  ggml_backend_buffer_type_t repacked = repackedType();
  out.plain = metaContext(static_cast<size_t>(count));
  out.packed = metaContext(static_cast<size_t>(count));
  if (out.plain == nullptr || out.packed == nullptr) return Error{"no memory for the model's tensors"};
  bool anyPacked = false;
  for (int64_t i = 0; i < count; ++i) {
    const char* name = gguf_get_tensor_name(file, i);
    ggml_tensor* stored = ggml_get_tensor(meta, name);
    if (stored == nullptr) return Error{std::string("no tensor ") + name};
    const bool pack = repacked != nullptr && repackable(stored);
    anyPacked = anyPacked || pack;
    ggml_tensor* t = ggml_dup_tensor(pack ? out.packed : out.plain, stored);
    ggml_set_name(t, name);
    out.byName.emplace(name, t);
  }
  out.plainBuffer = ggml_backend_alloc_ctx_tensors_from_buft(out.plain, ggml_backend_cpu_buffer_type());
  if (anyPacked) out.packedBuffer = ggml_backend_alloc_ctx_tensors_from_buft(out.packed, repacked);
  if (out.plainBuffer == nullptr || (anyPacked && out.packedBuffer == nullptr)) {
    return Error{"no memory for the model's tensors"};
  }
  ggml_backend_buffer_set_usage(out.plainBuffer, GGML_BACKEND_BUFFER_USAGE_WEIGHTS);
  preferHugePages(out.plainBuffer);
  if (out.packedBuffer) preferHugePages(out.packedBuffer);
  if (out.packedBuffer) ggml_backend_buffer_set_usage(out.packedBuffer, GGML_BACKEND_BUFFER_USAGE_WEIGHTS);

  std::unique_ptr<std::FILE, FileCloser> in(std::fopen(path.c_str(), "rb"));
  if (!in) return Error{"the model file cannot be read"};
  const size_t data = gguf_get_data_offset(file);
  std::vector<char> staging;
  for (int64_t i = 0; i < count; ++i) {
    ggml_tensor* t = out.byName.at(gguf_get_tensor_name(file, i));
    const size_t bytes = ggml_nbytes(t);
    if (std::fseek(in.get(), static_cast<long>(data + gguf_get_tensor_offset(file, i)), SEEK_SET) != 0) {
      return Error{"the model file cannot be read"};
    }
    // Plain tensors are read in place; repacked ones through a copy that
    // the backend rearranges as it stores it.
    const bool host = t->buffer == out.plainBuffer;
    if (!host) staging.resize(bytes);
    char* into = host ? static_cast<char*>(t->data) : staging.data();
    if (std::fread(into, 1, bytes, in.get()) != bytes) return Error{"the model file ends inside its tensors"};
    if (!host) ggml_backend_tensor_set(t, staging.data(), 0, bytes);
  }
  return {};
}

}  // namespace platform::parakeet
