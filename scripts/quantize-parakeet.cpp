// Quantizes the float32 matrices of a Parakeet GGUF file (convert-parakeet.py's
// output) with ggml's own quantizer, for the block types the numpy converter
// does not write: ggml's k-quants choose each block's scales by a weighted
// search that only ggml's reference code reproduces.
//
//   quantize-parakeet IN.gguf OUT.gguf TYPE PREFIX
//
// Every 2-D float32 weight (".weight") whose name starts with PREFIX and
// whose rows hold whole blocks of TYPE, other than the embedding and the
// depthwise kernels (which the converter keeps exact on purpose, as it keeps
// the attention's per-head biases), becomes TYPE; the rest is copied byte for
// byte, metadata included. The tensors are streamed one at a
// time, so the float32 file is never held in memory whole. A failure prints
// one line on stderr and leaves no output file.
//
// fetch-models.sh compiles this against the ggml that build-whisper.sh built.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ggml.h"
#include "gguf.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;
struct GgufFree {
  void operator()(gguf_context* gguf) const { gguf_free(gguf); }
};
struct GgmlFree {
  void operator()(ggml_context* ctx) const { ggml_free(ctx); }
};

// The output being written, removed if the run fails.
std::string partialOutput;

int fail(const std::string& message) {
  std::fprintf(stderr, "quantize-parakeet: %s\n", message.c_str());
  if (!partialOutput.empty()) std::remove(partialOutput.c_str());
  return 1;
}

bool wanted(const ggml_tensor* t, const std::string& prefix, ggml_type type) {
  const std::string name = ggml_get_name(t);
  const std::string weight = ".weight";
  const bool isWeight = name.size() > weight.size() && name.compare(name.size() - weight.size(), weight.size(), weight) == 0;
  return t->type == GGML_TYPE_F32 && ggml_n_dims(t) == 2 && isWeight && name.rfind(prefix, 0) == 0 &&
         t->ne[0] % ggml_blck_size(type) == 0 && name != "decoder.embedding.weight" &&
         name.find("depthwise_conv") == std::string::npos;
}

bool parseType(const std::string& name, ggml_type& type) {
  for (int i = 0; i < GGML_TYPE_COUNT; ++i) {
    const auto candidate = static_cast<ggml_type>(i);
    const char* known = ggml_type_name(candidate);
    if (known != nullptr && name == known && ggml_is_quantized(candidate)) {
      type = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // ggml's reader explains a bad file on stderr in lines of its own; the
  // run's one line says what failed.
  ggml_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  if (argc != 5) return fail("usage: quantize-parakeet IN.gguf OUT.gguf TYPE PREFIX");
  const std::string in = argv[1], out = argv[2], prefix = argv[4];
  ggml_type type;
  if (!parseType(argv[3], type)) return fail(std::string("not a block type ggml quantizes to: ") + argv[3]);

  ggml_context* meta = nullptr;
  std::unique_ptr<gguf_context, GgufFree> gguf(gguf_init_from_file(in.c_str(), {true, &meta}));
  if (!gguf) return fail(in + ": not a GGUF file ggml reads");
  std::unique_ptr<ggml_context, GgmlFree> tensors(meta);

  // The source offsets before any type changes: retyping moves the later
  // tensors' offsets in the output.
  const int64_t count = gguf_get_n_tensors(gguf.get());
  const size_t sourceData = gguf_get_data_offset(gguf.get());
  std::vector<size_t> from(count);
  std::vector<bool> quantize(count);
  int64_t changed = 0;
  for (int64_t i = 0; i < count; ++i) {
    ggml_tensor* t = ggml_get_tensor(meta, gguf_get_tensor_name(gguf.get(), i));
    from[i] = sourceData + gguf_get_tensor_offset(gguf.get(), i);
    quantize[i] = wanted(t, prefix, type);
    changed += quantize[i];
  }
  if (changed == 0) return fail(in + ": no float32 matrix under '" + prefix + "' to quantize");
  std::vector<size_t> sourceBytes(count);
  for (int64_t i = 0; i < count; ++i) {
    const char* name = gguf_get_tensor_name(gguf.get(), i);
    sourceBytes[i] = ggml_nbytes(ggml_get_tensor(meta, name));
    if (quantize[i]) gguf_set_tensor_type(gguf.get(), name, type);
  }

  File source(std::fopen(in.c_str(), "rb"));
  if (!source) return fail(in + ": " + std::strerror(errno));
  File sink(std::fopen(out.c_str(), "wb"));
  if (!sink) return fail(out + ": " + std::strerror(errno));
  partialOutput = out;
  std::vector<uint8_t> header(gguf_get_meta_size(gguf.get()));
  gguf_get_meta_data(gguf.get(), header.data());
  if (std::fwrite(header.data(), 1, header.size(), sink.get()) != header.size()) return fail(out + ": write failed");

  std::vector<uint8_t> raw, packed;
  size_t written = 0;  // bytes of the data section so far
  for (int64_t i = 0; i < count; ++i) {
    ggml_tensor* t = ggml_get_tensor(meta, gguf_get_tensor_name(gguf.get(), i));
    raw.resize(sourceBytes[i]);
    if (std::fseek(source.get(), static_cast<long>(from[i]), SEEK_SET) != 0 ||
        std::fread(raw.data(), 1, raw.size(), source.get()) != raw.size()) {
      return fail(in + ": tensor " + ggml_get_name(t) + " lies past the end of the file");
    }
    const uint8_t* data = raw.data();
    size_t bytes = raw.size();
    if (quantize[i]) {
      packed.resize(ggml_row_size(type, t->ne[0]) * static_cast<size_t>(t->ne[1]));
      bytes = ggml_quantize_chunk(type, reinterpret_cast<const float*>(raw.data()), packed.data(), 0, t->ne[1],
                                  t->ne[0], nullptr);
      data = packed.data();
    }
    // The output's own layout: each tensor at its offset, zeros between.
    const size_t at = gguf_get_tensor_offset(gguf.get(), i);
    static const uint8_t zeros[64] = {};
    while (written < at) {
      const size_t gap = std::min(sizeof zeros, at - written);
      if (std::fwrite(zeros, 1, gap, sink.get()) != gap) return fail(out + ": write failed");
      written += gap;
    }
    if (std::fwrite(data, 1, bytes, sink.get()) != bytes) return fail(out + ": write failed");
    written += bytes;
  }
  // The data section ends on the alignment, as ggml's own writer ends it.
  const size_t alignment = gguf_get_alignment(gguf.get());
  static const uint8_t zeros[64] = {};
  while (written % alignment != 0) {
    const size_t gap = std::min(sizeof zeros, alignment - written % alignment);
    if (std::fwrite(zeros, 1, gap, sink.get()) != gap) return fail(out + ": write failed");
    written += gap;
  }
  if (std::fclose(sink.release()) != 0) return fail(out + ": " + std::strerror(errno));
  partialOutput.clear();
  std::printf("%s: %" PRId64 " matrices of %" PRId64 " in %s\n", out.c_str(), changed, count, ggml_type_name(type));
  return 0;
}
