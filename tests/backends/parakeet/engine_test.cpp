// The Parakeet engine part by part, each where a fault in it shows: the
// bias tree on a table of matches; model files made small here (a tiny
// model of the real layout, hidden width 64) that must load and decode, and
// damaged copies of it that must be refused with the problem named; the
// search's rules on a tiny joint whose choice is fixed by its bias; and on
// the installed model, the encoder's rows, the greedy tokens and the
// joint's steps against what transformers computed from the publisher's
// weights for the same clips (reference/, scripts/parakeet-reference.py).
#include <ggml.h>
#include <gguf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/parakeet/bias.h"
#include "platform/parakeet/encoder.h"
#include "platform/parakeet/engine-text.h"
#include "platform/parakeet/features.h"
#include "platform/parakeet/model.h"
#include "platform/parakeet/search.h"
#include "platform/parakeet/transducer.h"
#include "platform/parakeet/windows.h"
#include "backends/parakeet/reference.h"
#include "platform/sound/sound-file.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace {

using namespace platform::parakeet;
namespace fs = std::filesystem;

const fs::path kReference = parakeet_test::referenceDir();
using parakeet_test::clipSamples;
using parakeet_test::floats;

// ---------------------------------------------------------------------------
// The bias tree.

TEST(ParakeetBias, MatchesFollowTheTreeAndStartOnlyAtAWordStart) {
  // Token ids stand for pieces: 10, 20, 30, 40, 50 open a word ("▁Ta"),
  // the others continue one ("v", "rin"). Two words share "10 11"; "40 20"
  // is a phrase whose second word opens with a word start; "50" is a word
  // and the start of a longer one.
  const BiasTree tree({{10, 11, 12}, {10, 11, 13}, {30}, {40, 20}, {50}, {50, 51}, {10, 11, 12}}, 2.5f);
  struct Step {
    int token;
    bool startsWord;
    int depth;        // of the node after the token; 0 is the root
    bool complete;    // a listed word ends there
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"along a branch to the word's end", {{10, true, 1, false}, {11, false, 2, false}, {12, false, 3, true}}},
      {"the shared prefix's other word", {{10, true, 1, false}, {11, false, 2, false}, {13, false, 3, true}}},
      {"a broken match goes back to the root", {{10, true, 1, false}, {11, false, 2, false}, {99, false, 0, false}}},
      {"broken by a piece that continues a word, not this one", {{10, true, 1, false}, {12, false, 0, false}}},
      {"broken by the start of another listed word", {{10, true, 1, false}, {11, false, 2, false}, {30, true, 1, true}}},
      {"broken by an unlisted word start", {{10, true, 1, false}, {77, true, 0, false}}},
      {"a word's first piece inside a word begins nothing", {{10, false, 0, false}, {30, false, 0, false}}},
      {"a continuing piece from the root begins nothing", {{11, false, 0, false}, {12, false, 0, false}}},
      {"a phrase goes on across its words' starts", {{40, true, 1, false}, {20, true, 2, true}}},
      {"a phrase's second word alone is not listed", {{20, true, 0, false}}},
      {"a word, then the longer word it begins", {{50, true, 1, true}, {51, false, 2, true}}},
      {"a word said twice matches twice", {{30, true, 1, true}, {30, true, 1, true}}},
      {"after a whole word, a piece goes back to the root", {{30, true, 1, true}, {31, false, 0, false}}},
      {"a match starts again after the root", {{99, true, 0, false}, {10, true, 1, false}, {11, false, 2, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BiasTree::Node node = 0;
    for (const Step& s : c.steps) {
      const float bonus = tree.bonusFor(node, s.token, s.startsWord);
      node = tree.step(node, s.token, s.startsWord);
      EXPECT_EQ(tree.depth(node), s.depth) << "token " << s.token;
      EXPECT_EQ(tree.complete(node), s.complete) << "token " << s.token;
      EXPECT_EQ(node == 0, s.depth == 0) << "token " << s.token;
      EXPECT_EQ(bonus, s.depth == 0 ? 0.0f : 2.5f) << "token " << s.token;
    }
  }
  EXPECT_FALSE(tree.empty());
  EXPECT_EQ(tree.bonus(), 2.5f);
  // The root lists the words' first pieces only, each once; the shared
  // prefix is one node with both endings below it.
  std::vector<int> firsts;
  for (const auto& [token, child] : tree.next(0)) firsts.push_back(token);
  std::sort(firsts.begin(), firsts.end());
  EXPECT_EQ(firsts, (std::vector<int>{10, 30, 40, 50}));
  const BiasTree::Node shared = tree.step(tree.step(0, 10, true), 11, false);
  EXPECT_EQ(tree.next(shared).size(), 2u);
  EXPECT_EQ(tree.step(shared, 12, false), tree.step(tree.step(tree.step(0, 10, true), 11, false), 12, false));
  EXPECT_NE(tree.step(shared, 12, false), tree.step(shared, 13, false));
}

TEST(ParakeetBias, AnEmptyTreeMatchesNothing) {
  for (const BiasTree& tree : {BiasTree(), BiasTree({}, 3.0f), BiasTree({{}, {}}, 3.0f)}) {
    EXPECT_TRUE(tree.empty());
    EXPECT_TRUE(tree.next(0).empty());
    EXPECT_EQ(tree.depth(0), 0);
    EXPECT_FALSE(tree.complete(0));
    for (int token : {0, 5, 8192}) {
      EXPECT_EQ(tree.step(0, token, true), 0);
      EXPECT_EQ(tree.bonusFor(0, token, true), 0.0f);
    }
  }
  // An empty word among others adds nothing, and marks no word at the root.
  const BiasTree tree({{}, {7}}, 1.0f);
  EXPECT_FALSE(tree.complete(0));
  EXPECT_EQ(tree.next(0).size(), 1u);
}

// ---------------------------------------------------------------------------
// A tiny model of the real layout, written with ggml's own GGUF writer.

struct TinyTensor {
  std::string name;
  std::vector<int64_t> ne;  // ggml's order, innermost first
  ggml_type type = GGML_TYPE_F32;
  std::vector<float> values;  // when empty, small random values
};

struct TinyModel {
  std::map<std::string, uint32_t> keys;
  std::vector<int32_t> durations{0, 1, 2, 3, 4};
  std::vector<std::string> pieces{"<unk>", "▁", "a", "b", "▁a"};
  std::vector<std::string> merges{"▁ a"};
  std::vector<TinyTensor> tensors;

  uint32_t key(const std::string& name) const { return keys.at("parakeet." + name); }

  TinyTensor& tensor(const std::string& name) {
    for (TinyTensor& t : tensors) {
      if (t.name == name) return t;
    }
    throw std::runtime_error("no tensor " + name + " in the tiny model");
  }
  void remove(const std::string& name) {
    std::erase_if(tensors, [&](const TinyTensor& t) { return t.name == name; });
  }

  // Writes the file; false when ggml's writer failed.
  bool write(const std::string& path) const {
    size_t bytes = ggml_tensor_overhead() * (tensors.size() + 1);
    for (const TinyTensor& t : tensors) {
      int64_t n = 1;
      for (int64_t d : t.ne) n *= d;
      bytes += static_cast<size_t>(n) * 4 + 64;
    }
    ggml_init_params params{bytes, nullptr, false};
    ggml_context* ctx = ggml_init(params);
    gguf_context* file = gguf_init_empty();
    for (const auto& [name, value] : keys) gguf_set_val_u32(file, name.c_str(), value);
    gguf_set_val_f32(file, "parakeet.preemphasis", 0.97f);
    gguf_set_val_str(file, "parakeet.source", "tiny@test");
    gguf_set_arr_data(file, "parakeet.durations", GGUF_TYPE_INT32, durations.data(), durations.size());
    const auto strings = [&](const char* name, const std::vector<std::string>& values) {
      std::vector<const char*> raw;
      for (const std::string& v : values) raw.push_back(v.c_str());
      gguf_set_arr_str(file, name, raw.data(), raw.size());
    };
    strings("tokenizer.pieces", pieces);
    strings("tokenizer.merges", merges);
    std::mt19937 random(7);
    for (const TinyTensor& t : tensors) {
      ggml_tensor* g = ggml_new_tensor(ctx, t.type, static_cast<int>(t.ne.size()), t.ne.data());
      ggml_set_name(g, t.name.c_str());
      const int64_t n = ggml_nelements(g);
      std::vector<float> values = t.values;
      if (values.empty()) {
        // Weights of a trained network's scale: a row's products stay near 1.
        std::normal_distribution<float> normal(0.0f, 1.0f / std::sqrt(static_cast<float>(t.ne[0])));
        values.resize(n);
        for (float& v : values) v = normal(random);
      }
      values.resize(n, 0.0f);
      switch (t.type) {
        case GGML_TYPE_F32:
          std::copy(values.begin(), values.end(), static_cast<float*>(g->data));
          break;
        case GGML_TYPE_F16:
          ggml_fp32_to_fp16_row(values.data(), static_cast<ggml_fp16_t*>(g->data), n);
          break;
        case GGML_TYPE_Q8_0:
        case GGML_TYPE_Q4_0:
          ggml_quantize_chunk(t.type, values.data(), g->data, 0, n / t.ne[0], t.ne[0], nullptr);
          break;
        default:
          std::fill_n(static_cast<char*>(g->data), ggml_nbytes(g), 0);
      }
      gguf_add_tensor(file, g);
    }
    const bool written = gguf_write_to_file(file, path.c_str(), false);
    gguf_free(file);
    ggml_free(ctx);
    return written;
  }
};

// The real model's layout at a small size: every size the loader checks,
// consistent with every tensor; its matrices in q8_0 as the installed file
// has them, the rest f32.
TinyModel tinyModel() {
  TinyModel m;
  const int64_t h = 64, layers = 2, heads = 4, ff = 128, kernel = 9, c = 8, mels = 16, p = 32, predLayers = 2;
  const int64_t vocab = static_cast<int64_t>(m.pieces.size()) + 1, outputs = vocab + 5;
  m.keys = {{"parakeet.hidden_size", h},
            {"parakeet.layers", layers},
            {"parakeet.heads", heads},
            {"parakeet.ff_size", ff},
            {"parakeet.conv_kernel", kernel},
            {"parakeet.subsampling_channels", c},
            {"parakeet.subsampling_factor", 8},
            {"parakeet.mel_bins", mels},
            {"parakeet.decoder_hidden", p},
            {"parakeet.decoder_layers", predLayers},
            {"parakeet.vocab_size", vocab},
            {"parakeet.blank_id", vocab - 1},
            {"parakeet.max_symbols_per_step", 3},
            {"parakeet.sample_rate", 16000},
            {"parakeet.n_fft", 512},
            {"parakeet.hop", 160},
            {"parakeet.window", 400}};
  const auto add = [&](const std::string& name, std::vector<int64_t> ne, ggml_type type = GGML_TYPE_F32) {
    m.tensors.push_back({name, std::move(ne), type, {}});
  };
  const ggml_type q = GGML_TYPE_Q8_0;
  const char* sub[5] = {"0", "2", "3", "5", "6"};
  for (int i = 0; i < 5; ++i) {
    const std::string name = std::string("encoder.subsampling.layers.") + sub[i];
    const bool pointwise = i == 2 || i == 4;
    add(name + ".weight", pointwise ? std::vector<int64_t>{1, 1, c, c} : std::vector<int64_t>{3, 3, 1, c});
    add(name + ".bias", {c});
  }
  add("encoder.subsampling.linear.weight", {c * (mels / 8), h});
  add("encoder.subsampling.linear.bias", {h});
  for (int i = 0; i < layers; ++i) {
    const std::string b = "encoder.layers." + std::to_string(i) + ".";
    for (const char* norm : {"norm_feed_forward1", "norm_self_att", "norm_conv", "norm_feed_forward2", "norm_out"}) {
      m.tensors.push_back({b + norm + ".weight", {h}, GGML_TYPE_F32, std::vector<float>(h, 1.0f)});
      add(b + norm + ".bias", {h});
    }
    for (const char* ffn : {"feed_forward1", "feed_forward2"}) {
      add(b + ffn + ".linear1.weight", {h, ff}, q);
      add(b + ffn + ".linear2.weight", {ff, h}, q);
    }
    for (const char* proj : {"q_proj", "k_proj", "v_proj", "o_proj", "relative_k_proj"}) {
      add(b + "self_attn." + proj + ".weight", {h, h}, q);
    }
    add(b + "self_attn.bias_u", {h / heads, heads});
    add(b + "self_attn.bias_v", {h / heads, heads});
    add(b + "conv.pointwise_conv1.weight", {h, 2 * h}, q);
    add(b + "conv.depthwise_conv.weight", {kernel, h});
    add(b + "conv.depthwise_conv.bias", {h});
    add(b + "conv.pointwise_conv2.weight", {h, h}, q);
  }
  add("encoder_projector.weight", {h, p}, q);
  add("encoder_projector.bias", {p});
  add("decoder.embedding.weight", {p, vocab});
  for (int l = 0; l < predLayers; ++l) {
    const std::string n = std::to_string(l);
    add("decoder.lstm.weight_ih_l" + n, {p, 4 * p}, q);
    add("decoder.lstm.weight_hh_l" + n, {p, 4 * p}, q);
    add("decoder.lstm.bias_ih_l" + n, {4 * p});
    add("decoder.lstm.bias_hh_l" + n, {4 * p});
  }
  add("decoder.decoder_projector.weight", {p, p}, q);
  add("decoder.decoder_projector.bias", {p});
  add("joint.head.weight", {p, outputs}, q);
  add("joint.head.bias", {outputs});
  return m;
}

std::vector<float> noise(size_t count, float level, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal(0.0f, level);
  std::vector<float> samples(count);
  for (float& s : samples) s = normal(random);
  return samples;
}

bool allFinite(const std::vector<float>& values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

class ParakeetTinyModel : public ::testing::Test {
 protected:
  // Writes `model` and reads it back.
  platform::Result<ModelPtr> load(const TinyModel& model, const std::string& name = "tiny.gguf") {
    const std::string path = dir_ / name;
    if (!model.write(path)) return platform::Error{"the tiny model could not be written"};
    return loadModel(path);
  }
  testing_support::TempDir dir_{"parakeet-tiny"};
};

TEST_F(ParakeetTinyModel, LoadsWithItsSizesAndDecodesNoise) {
  const TinyModel tiny = tinyModel();
  const auto model = load(tiny);
  ASSERT_TRUE(model.ok()) << model.error().localizedDescription;
  const Sizes& s = (*model)->sizes;
  EXPECT_EQ(s.hidden, 64);
  EXPECT_EQ(s.layers, 2);
  EXPECT_EQ(s.heads, 4);
  EXPECT_EQ(s.mels, 16);
  EXPECT_EQ(s.vocab, 6);
  EXPECT_EQ(s.blank, 5);
  EXPECT_EQ(s.maxSymbolsPerStep, 3);
  EXPECT_EQ(s.durations, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ((*model)->source, "tiny@test");
  EXPECT_EQ((*model)->blocks.size(), 2u);
  ASSERT_NE((*model)->vocabulary, nullptr);
  EXPECT_EQ((*model)->vocabulary->size(), 5u);

  // The file worker's whole path: front end, encoder, search, text; with
  // the host's words the search is a beam.
  for (const std::vector<std::string>& words : {std::vector<std::string>{}, std::vector<std::string>{"ab", "a"}}) {
    SCOPED_TRACE(words.empty() ? "without words" : "with words");
    auto decoder = windowDecoder(*model, words);
    ASSERT_TRUE(decoder.ok()) << decoder.error().localizedDescription;
    for (size_t samples : {size_t{16000}, size_t{160}, size_t{1300}, size_t{48000}}) {
      const auto text = (*decoder)->fileWindow(noise(samples, 0.1f, 3), 2);
      EXPECT_TRUE(text.ok()) << samples << " samples";
    }
  }
}

// Runs in a death test's process: decodes `samples` of noise on the tiny
// model and leaves with 0 when the text is empty, 3 when it is not or
// decoding failed. The model's folder is its own, gone before it leaves.
[[noreturn]] void decodeShortWindow(const std::vector<std::string>& words, size_t samples) {
  int code = 2;
  {
    const testing_support::TempDir dir("parakeet-window");
    const std::string path = dir / "tiny.gguf";
    const auto model = tinyModel().write(path) ? loadModel(path) : platform::Error{"not written"};
    auto decoder = model.ok() ? windowDecoder(*model, words) : model.error();
    if (decoder.ok()) {
      const auto text = (*decoder)->fileWindow(noise(samples, 0.1f, 3), 1);
      code = text.ok() && text->empty() ? 0 : 3;
    }
  }
  std::_Exit(code);
}

TEST(ParakeetTinyWindow, AWindowShorterThanAFrameDecodesToNothing) {
  // Less than a hop of audio has no feature frame and so no encoder frame:
  // nothing to search. Each case in a process of its own, so that one that
  // crashes fails alone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const std::vector<std::string>& words : {std::vector<std::string>{}, std::vector<std::string>{"ab", "a"}}) {
    for (size_t samples : {size_t{0}, size_t{1}, size_t{159}}) {
      SCOPED_TRACE(std::to_string(samples) + (words.empty() ? " samples without words" : " samples with words"));
      EXPECT_EXIT(decodeShortWindow(words, samples), ::testing::ExitedWithCode(0), "");
    }
  }
}

TEST_F(ParakeetTinyModel, EncodesEveryLengthToItsFrameCount) {
  const auto model = load(tinyModel());
  ASSERT_TRUE(model.ok()) << model.error().localizedDescription;
  const int mels = (*model)->sizes.mels;
  EncoderState encoder;
  // Around each stride's edge: a count the graph disagrees with would read
  // past the output buffer, or leave rows unwritten.
  for (int frames : {1, 2, 3, 7, 8, 9, 15, 16, 17, 100, 250, 33}) {
    SCOPED_TRACE(std::to_string(frames) + " feature frames");
    const std::vector<float> features = noise(static_cast<size_t>(frames) * mels, 1.0f, frames);
    const auto encoded = encoder.encode(**model, features.data(), frames, 2, nullptr, true);
    ASSERT_TRUE(encoded.ok()) << encoded.error().localizedDescription;
    EXPECT_EQ(encoded->frames, (frames + 7) / 8);
    EXPECT_EQ(encoded->frames, encoderFrames(frames));
    EXPECT_EQ(encoded->projected.size(), static_cast<size_t>(encoded->frames) * 32);
    EXPECT_EQ(encoded->hidden.size(), static_cast<size_t>(encoded->frames) * 64);
    EXPECT_TRUE(allFinite(encoded->projected));
    EXPECT_TRUE(allFinite(encoded->hidden));
  }
  EXPECT_EQ(encoderFrames(0), 0);
  const auto none = encoder.encode(**model, nullptr, 0, 1);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->frames, 0);
  // The same input gives the same output on a state that has encoded others.
  const std::vector<float> features = noise(40 * static_cast<size_t>(mels), 1.0f, 9);
  const auto first = EncoderState().encode(**model, features.data(), 40, 1);
  const auto again = encoder.encode(**model, features.data(), 40, 3);
  ASSERT_TRUE(first.ok() && again.ok());
  EXPECT_EQ(first->projected, again->projected);
}

// The subsampling in stretches (which bounds a long window's memory) gives
// what one pass over the window gives, to the bit: each stretch's margins
// cover what its own frames read, at the stretch's first and last frames
// too, for stretches of one frame up to more than the window.
TEST_F(ParakeetTinyModel, TheSubsamplingInStretchesGivesWhatOnePassGives) {
  const auto model = load(tinyModel());
  ASSERT_TRUE(model.ok()) << model.error().localizedDescription;
  const int mels = (*model)->sizes.mels;
  for (int frames : {17, 257, 520}) {
    const std::vector<float> features = noise(static_cast<size_t>(frames) * mels, 1.0f, frames + 1);
    EncoderState whole;
    whole.setStretch(1 << 20);
    const auto reference = whole.encode(**model, features.data(), frames, 2, nullptr, true);
    ASSERT_TRUE(reference.ok());
    // Stretches of a frame or two only on the shorter windows: a graph of
    // a hundred stretches takes minutes under ThreadSanitizer.
    for (int stretch : {1, 2, 3, 13, 100}) {
      if (stretch < 3 && frames > 257) continue;
      SCOPED_TRACE(std::to_string(frames) + " frames in stretches of " + std::to_string(stretch));
      EncoderState stretched;
      stretched.setStretch(stretch);
      const auto encoded = stretched.encode(**model, features.data(), frames, 2, nullptr, true);
      ASSERT_TRUE(encoded.ok());
      EXPECT_EQ(encoded->hidden, reference->hidden);
      EXPECT_EQ(encoded->projected, reference->projected);
    }
  }
}

TEST_F(ParakeetTinyModel, DamagedFilesAreRefusedWithTheirProblem) {
  struct Case {
    const char* what;
    std::function<void(TinyModel&)> damage;
    const char* named;  // in the error
  };
  const Case cases[] = {
      {"heads that do not divide the width", [](TinyModel& m) { m.keys["parakeet.heads"] = 6; },
       "hidden size not a multiple of the heads"},
      {"more heads than the width", [](TinyModel& m) { m.keys["parakeet.heads"] = 128; },
       "hidden size not a multiple of the heads"},
      {"a missing tensor", [](TinyModel& m) { m.remove("encoder.layers.1.self_attn.v_proj.weight"); },
       "no tensor encoder.layers.1.self_attn.v_proj.weight"},
      {"a missing tensor of the joint", [](TinyModel& m) { m.remove("joint.head.bias"); }, "no tensor joint.head.bias"},
      {"more layers than the file holds", [](TinyModel& m) { m.keys["parakeet.layers"] = 3; },
       "no tensor encoder.layers.2."},
      // Refused on its count alone, before anything is made for that many.
      {"a layer count far past the file's tensors", [](TinyModel& m) { m.keys["parakeet.layers"] = 1u << 16; },
       "more layers or heads than any model has"},
      {"a matrix of the wrong shape", [](TinyModel& m) { m.tensor("encoder.layers.0.feed_forward1.linear1.weight").ne = {64, 96}; },
       "tensor encoder.layers.0.feed_forward1.linear1.weight has the wrong shape"},
      {"a matrix transposed", [](TinyModel& m) { m.tensor("encoder.layers.0.conv.pointwise_conv1.weight").ne = {128, 64}; },
       "tensor encoder.layers.0.conv.pointwise_conv1.weight has the wrong shape"},
      {"a joint without the durations' outputs", [](TinyModel& m) { m.tensor("joint.head.weight").ne = {32, 6}; },
       "tensor joint.head.weight has the wrong shape"},
      {"a tensor with a dimension more", [](TinyModel& m) { m.tensor("encoder.layers.1.self_attn.bias_u").ne = {16, 4, 2}; },
       "tensor encoder.layers.1.self_attn.bias_u has the wrong shape"},
      {"a subsampling kernel of the wrong size", [](TinyModel& m) { m.tensor("encoder.subsampling.layers.0.weight").ne = {5, 5, 1, 8}; },
       "tensor encoder.subsampling.layers.0.weight has the wrong shape"},
      {"a norm read element by element stored in f16",
       [](TinyModel& m) {
         TinyTensor& t = m.tensor("encoder.layers.0.conv.depthwise_conv.weight");
         t.type = GGML_TYPE_F16;
       },
       "tensor encoder.layers.0.conv.depthwise_conv.weight is not float32"},
      {"the embedding quantised",
       [](TinyModel& m) { m.tensor("decoder.embedding.weight").type = GGML_TYPE_Q8_0; },
       "tensor decoder.embedding.weight is not float32"},
      {"a vocabulary of one piece too few", [](TinyModel& m) { m.pieces.pop_back(); m.merges.clear(); },
       "the vocabulary does not match the model"},
      {"a vocabulary of one piece too many", [](TinyModel& m) { m.pieces.push_back("b▁"); },
       "the vocabulary does not match the model"},
      {"an empty vocabulary", [](TinyModel& m) { m.pieces.clear(); m.merges.clear(); },
       "the vocabulary does not match the model"},
      {"a merge whose join is no piece", [](TinyModel& m) { m.merges.push_back("a b"); }, "merge"},
      {"a vocabulary size that names no blank", [](TinyModel& m) { m.keys["parakeet.vocab_size"] = 7; },
       "blank is not the last token"},
      {"a size key missing", [](TinyModel& m) { m.keys.erase("parakeet.decoder_layers"); }, "no key parakeet.decoder_layers"},
      {"a size key of zero", [](TinyModel& m) { m.keys["parakeet.ff_size"] = 0; }, "key parakeet.ff_size out of range"},
      {"a size key beyond any model", [](TinyModel& m) { m.keys["parakeet.hidden_size"] = 1u << 30; },
       "key parakeet.hidden_size out of range"},
      {"a subsampling factor the graph does not build", [](TinyModel& m) { m.keys["parakeet.subsampling_factor"] = 4; },
       "subsampling factor other than 8"},
      {"an even convolution kernel", [](TinyModel& m) { m.keys["parakeet.conv_kernel"] = 8; }, "even convolution kernel"},
      {"no durations", [](TinyModel& m) { m.durations.clear(); }, "no durations"},
      {"a negative duration", [](TinyModel& m) { m.durations[2] = -1; }, "duration out of range"},
      {"a window longer than the transform", [](TinyModel& m) { m.keys["parakeet.window"] = 1024; },
       "front end out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TinyModel tiny = tinyModel();
    c.damage(tiny);
    const auto model = load(tiny, "damaged.gguf");
    ASSERT_FALSE(model.ok());
    const std::string& message = model.error().localizedDescription;
    EXPECT_EQ(message.rfind(kModelNotLoaded, 0), 0u) << message;
    EXPECT_NE(message.find(c.named), std::string::npos) << message;
  }
}

TEST_F(ParakeetTinyModel, AMatrixOfATypeTheGraphsCannotMultiplyIsRefused) {
  // ggml's CPU backend has no product for an int32 matrix: a file that
  // holds one must be refused on loading, not abort the first decoding.
  for (ggml_type type : {GGML_TYPE_I32, GGML_TYPE_I8}) {
    SCOPED_TRACE(ggml_type_name(type));
    TinyModel tiny = tinyModel();
    tiny.tensor("encoder.layers.1.feed_forward2.linear2.weight").type = type;
    const auto model = load(tiny, "damaged.gguf");
    if (model.ok()) {
      ADD_FAILURE() << "loaded; its first encoding would crash";
      continue;
    }
    EXPECT_NE(model.error().localizedDescription.find("encoder.layers.1.feed_forward2.linear2.weight"),
              std::string::npos)
        << model.error().localizedDescription;
  }
  // Each type the converter writes loads.
  for (ggml_type type : {GGML_TYPE_F32, GGML_TYPE_F16, GGML_TYPE_Q8_0, GGML_TYPE_Q4_0}) {
    SCOPED_TRACE(ggml_type_name(type));
    TinyModel tiny = tinyModel();
    for (TinyTensor& t : tiny.tensors) {
      if (t.type != GGML_TYPE_F32) t.type = type;
    }
    const auto model = load(tiny);
    EXPECT_TRUE(model.ok()) << model.error().localizedDescription;
  }
}

TEST_F(ParakeetTinyModel, ATruncatedFileIsRefused) {
  const std::string whole = dir_ / "whole.gguf";
  ASSERT_TRUE(tinyModel().write(whole));
  ASSERT_TRUE(loadModel(whole).ok());
  EXPECT_TRUE(looksWhole(whole));
  std::vector<char> bytes(fs::file_size(whole));
  std::ifstream(whole, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  gguf_init_params params{};
  params.no_alloc = true;
  gguf_context* header = gguf_init_from_file(whole.c_str(), params);
  ASSERT_NE(header, nullptr);
  const size_t data = gguf_get_data_offset(header);
  size_t end = data;  // of the last tensor's data, before the padding that follows it
  for (int64_t i = 0; i < gguf_get_n_tensors(header); ++i) {
    end = std::max(end, data + gguf_get_tensor_offset(header, i) + gguf_get_tensor_size(header, i));
  }
  gguf_free(header);
  // Inside the magic, the keys, the tensor list, the first tensor's data,
  // and a byte short of the last one's.
  for (size_t size : {size_t{0}, size_t{3}, size_t{64}, data / 2, data - 1, data + 100, bytes.size() / 2, end - 1}) {
    SCOPED_TRACE(std::to_string(size) + " of " + std::to_string(bytes.size()) + " bytes");
    const std::string cut = dir_ / "cut.gguf";
    std::ofstream(cut, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(size));
    EXPECT_FALSE(looksWhole(cut));
    const auto model = loadModel(cut);
    ASSERT_FALSE(model.ok());
    // Why: a download cut short is the damage a user meets most.
    EXPECT_NE(model.error().localizedDescription, kModelNotLoaded)
        << "the error does not say what is wrong with the file";
  }
  EXPECT_FALSE(loadModel(dir_ / "absent.gguf").ok());
  EXPECT_FALSE(looksWhole(dir_ / "absent.gguf"));
}

// The tiny model's joint with its scores fixed: the head's weights zero and
// its bias high on `token` and on the duration at `durationIndex`, so that
// every step chooses the same whatever the frame and the tokens before.
// `runnerUp`, when given, scores `runnerUpScore`.
TinyModel fixedJoint(int token, int durationIndex, int runnerUp = -1, float runnerUpScore = 0) {
  TinyModel tiny = tinyModel();
  const int vocab = static_cast<int>(tiny.key("vocab_size"));
  const size_t outputs = static_cast<size_t>(vocab) + tiny.durations.size();
  tiny.tensor("joint.head.weight").values.assign(32 * outputs, 0.0f);
  std::vector<float> bias(outputs, 0.0f);
  bias[token] = 10.0f;
  if (runnerUp >= 0) bias[runnerUp] = runnerUpScore;
  bias[vocab + durationIndex] = 10.0f;
  tiny.tensor("joint.head.bias").values = bias;
  return tiny;
}

TEST_F(ParakeetTinyModel, TheSearchMovesOnAsTheJointSays) {
  struct Case {
    const char* what;
    int token, durationIndex;
    std::vector<std::pair<int, int>> written;  // frame, duration of each token
  };
  // Seven frames; at most three tokens on one frame (the tiny model's
  // max_symbols_per_step).
  const Case cases[] = {
      {"a token that stays writes the frame's most, then moves one frame", 2, 0,
       {{0, 0}, {0, 0}, {0, 0}, {1, 0}, {1, 0}, {1, 0}, {2, 0}, {2, 0}, {2, 0}, {3, 0}, {3, 0}, {3, 0},
        {4, 0}, {4, 0}, {4, 0}, {5, 0}, {5, 0}, {5, 0}, {6, 0}, {6, 0}, {6, 0}}},
      {"a token of one frame", 3, 1, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}}},
      {"a token of three frames", 4, 3, {{0, 3}, {3, 3}, {6, 3}}},
      {"a token of four frames", 2, 4, {{0, 4}, {4, 4}}},
      {"a blank that would stay moves one frame", 5, 0, {}},
      {"a blank of two frames", 5, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto model = load(fixedJoint(c.token, c.durationIndex));
    ASSERT_TRUE(model.ok()) << model.error().localizedDescription;
    Encoded encoded;
    encoded.frames = 7;
    encoded.projected.assign(7 * 32, 0.5f);
    Transducer transducer(*model);
    const auto tokens = greedySearch(transducer, encoded, (*model)->sizes, {});
    ASSERT_TRUE(tokens.ok()) << tokens.error().localizedDescription;
    std::vector<std::pair<int, int>> written;
    for (const Token& t : *tokens) {
      written.emplace_back(t.frame, t.duration);
      EXPECT_EQ(t.id, c.token);
      // log-softmax over the six tokens, one of them 10 above the rest.
      EXPECT_NEAR(t.logProb, 10.0f - std::log(std::exp(10.0f) + 5.0f), 1e-4f);
    }
    EXPECT_EQ(written, c.written);
  }
}

TEST_F(ParakeetTinyModel, ABiasTipsACloseCallTowardsAListedWord) {
  // The tiny vocabulary: 2 "a", 3 "b", 4 "▁a" (opens a word), 5 the blank.
  // Each step scores the best at 10 and a runner-up below it, on frames of
  // one step each.
  struct Case {
    const char* what;
    int best, runnerUp;
    float runnerUpScore, bonus;
    std::vector<std::vector<int>> words;
    int written;  // every step's token; -1: none
  };
  const Case cases[] = {
      {"a listed word within the bonus wins", 2, 4, 8.0f, 2.5f, {{4}}, 4},
      {"a listed word beyond the bonus does not", 2, 4, 6.0f, 2.5f, {{4}}, 2},
      {"a word is not begun by a piece that continues one", 2, 3, 9.5f, 2.5f, {{3}}, 2},
      {"an unlisted runner-up stays behind", 2, 4, 9.5f, 2.5f, {{3, 2}}, 2},
      {"no bonus, no change", 2, 4, 9.5f, 0.0f, {{4}}, 2},
      {"over the blank too", 5, 4, 8.0f, 2.5f, {{4}}, 4},
      {"the blank stays where the word is far behind", 5, 4, 1.0f, 2.5f, {{4}}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto model = load(fixedJoint(c.best, 1, c.runnerUp, c.runnerUpScore));
    ASSERT_TRUE(model.ok()) << model.error().localizedDescription;
    const Vocabulary& vocabulary = *(*model)->vocabulary;
    std::vector<bool> starts(vocabulary.size() + 1, false);
    for (size_t id = 0; id < vocabulary.size(); ++id) starts[id] = vocabulary.startsWord(static_cast<TokenId>(id));
    const BiasTree tree(c.words, c.bonus);
    Encoded encoded;
    encoded.frames = 4;
    encoded.projected.assign(4 * 32, 0.0f);
    Transducer transducer(*model);
    const auto tokens = greedySearch(transducer, encoded, (*model)->sizes, {&tree, &starts});
    ASSERT_TRUE(tokens.ok()) << tokens.error().localizedDescription;
    ASSERT_EQ(tokens->size(), c.written < 0 ? 0u : 4u);
    // Scores without the bonus: what the audio said of the written token.
    const float top = 10.0f, next = c.runnerUpScore;
    const float total = std::log(std::exp(top) + std::exp(next) + 4.0f);
    for (const Token& t : *tokens) {
      EXPECT_EQ(t.id, c.written);
      EXPECT_NEAR(t.logProb, (t.id == c.best ? top : next) - total, 1e-4f);
    }
  }
}

TEST_F(ParakeetTinyModel, ACancelledSearchOrEncodingEndsWithAnError) {
  const auto model = load(fixedJoint(2, 0));
  ASSERT_TRUE(model.ok()) << model.error().localizedDescription;
  std::atomic<bool> cancel{true};
  Encoded encoded;
  encoded.frames = 3;
  encoded.projected.assign(3 * 32, 0.0f);
  Transducer transducer(*model);
  SearchSettings settings;
  settings.cancel = &cancel;
  const auto tokens = greedySearch(transducer, encoded, (*model)->sizes, settings);
  ASSERT_FALSE(tokens.ok());
  EXPECT_EQ(tokens.error().localizedDescription, kDecoderFailure);
  const std::vector<float> features = noise(100 * 16, 1.0f, 4);
  const auto cancelled = EncoderState().encode(**model, features.data(), 100, 2, &cancel);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().localizedDescription, kDecoderFailure);
  // Ids outside the vocabulary are an error for the prediction network,
  // not a read past its embedding.
  const auto start = transducer.start();
  ASSERT_TRUE(start.ok());
  for (int token : {-1, 6, 1 << 30}) EXPECT_FALSE(transducer.next(*start, token).ok()) << token;
}

// ---------------------------------------------------------------------------
// The installed model against transformers' reference.

// A reference clip, its samples as the model reads them (s16 / 32768), and
// what the engine made of them.
struct Clip {
  std::string name;
  nlohmann::json reference;
  Encoded encoded;
};


struct Closeness {
  double cosine = 1, relativeL2 = 0;
};

Closeness closeness(const float* ours, const float* theirs, size_t n) {
  double dot = 0, a2 = 0, b2 = 0, d2 = 0;
  for (size_t i = 0; i < n; ++i) {
    dot += static_cast<double>(ours[i]) * theirs[i];
    a2 += static_cast<double>(ours[i]) * ours[i];
    b2 += static_cast<double>(theirs[i]) * theirs[i];
    d2 += std::pow(static_cast<double>(ours[i]) - theirs[i], 2);
  }
  return {dot / std::sqrt(a2 * b2), std::sqrt(d2 / b2)};
}

int argmax(const float* values, int n) { return static_cast<int>(std::max_element(values, values + n) - values); }

// The model is read, and each clip encoded, once for the suite: the tests
// check different parts of the same run.
class ParakeetReference : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path path = fs::path(testing_support::modelRoot()) / ZENTROVA_PARAKEET_MODEL;
    if (!fs::exists(path)) return;
    const auto started = std::chrono::steady_clock::now();
    auto loaded = loadModel(path.string());
    if (!loaded.ok()) {
      loadError_ = new std::string(loaded.error().localizedDescription);
      return;
    }
    model_ = new ModelPtr(*loaded);
    const Sizes& s = (*model_)->sizes;
    const LogMel front = LogMel::make({s.sampleRate, s.nFft, s.window, s.hop, s.mels, s.preemphasis}).value();
    clips_ = new std::vector<Clip>;
    EncoderState encoder;
    const int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    for (const char* name : {"goforward", "librivox-0880", "de-espeak"}) {
      Clip clip{name, nlohmann::json::parse(std::ifstream(kReference / (std::string(name) + ".json"))), {}};
      const std::vector<float> samples = clipSamples(clip.reference);
      if (samples.size() != clip.reference.at("samples").get<size_t>()) continue;  // the test data is not installed
      const Features features = front.compute(samples);
      auto encoded = encoder.encode(**model_, features.values.data(), static_cast<int>(features.frames), threads,
                                    nullptr, true);
      if (!encoded.ok()) {
        loadError_ = new std::string(name + std::string(": ") + encoded.error().localizedDescription);
        return;
      }
      clip.encoded = std::move(*encoded);
      clips_->push_back(std::move(clip));
    }
    setUpSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }
  static void TearDownTestSuite() {
    delete clips_;
    delete model_;
    delete loadError_;
    clips_ = nullptr;
    model_ = nullptr;
    loadError_ = nullptr;
  }
  void SetUp() override {
    if (loadError_ != nullptr) FAIL() << *loadError_;
    if (model_ == nullptr) GTEST_SKIP() << "the Parakeet model is not installed";
    if (clips_->empty()) GTEST_SKIP() << "no reference clip whose audio is installed";
    RecordProperty("suite_setup_seconds", std::to_string(setUpSeconds_));
    RecordProperty("matrices", matrices());
  }

  // The type of the file's matrices, which the bounds below are for.
  static std::string matrices() { return ggml_type_name(model().blocks.at(0).q->type); }

  static const Model& model() { return **model_; }
  static const std::vector<Clip>& clips() { return *clips_; }

  static ModelPtr* model_;
  static std::vector<Clip>* clips_;
  static std::string* loadError_;
  static double setUpSeconds_;
};

ModelPtr* ParakeetReference::model_ = nullptr;
std::vector<Clip>* ParakeetReference::clips_ = nullptr;
std::string* ParakeetReference::loadError_ = nullptr;
double ParakeetReference::setUpSeconds_ = 0;

// How close the engine comes to transformers' float32 with the file's
// encoder matrices, measured on the three clips (worst row of any clip;
// every row of the encoder's output and of its projection):
//   f32   cosine 0.999999, relative L2 8e-6,  logits 0.0002 apart
//   f16   cosine 0.999999, relative L2 0.002, logits 0.021
//   q8_0  cosine 0.9967,   relative L2 0.088, logits 1.63 (goforward's
//         second step, a duration's logit of 5.4)
//   q4_K  (the encoder's matrices, the transducer's in q8_0: the installed
//         form) cosine 0.86, relative L2 0.76, logits 1.98; every token
//         transformers' own, three of them a frame early or late (another
//         duration chosen), 7 of the 39 steps of the joint otherwise
//   q4_0  (the encoder's matrices, the transducer's in q8_0) cosine 0.23 on
//         one row, the others 0.85 to 0.98 at relative L2 up to 0.64;
//         logits 4.1; goforward writes "meters" for "metres" (one token,
//         "ers" for "res") and librivox-0880 three of its tokens a frame
//         early; 4 of the 39 steps of the joint choose otherwise.
// Different frames of the reference are at most 0.91 alike, so at q8_0 and
// finer a row off by a frame, a transposed kernel or a wrong position term
// fails the cosine by far. 4-bit matrices blur frames that much on their
// own: there the rows are held to what they measured, which only a gross
// fault breaks, and the tokens and the text to the differences counted
// above; the exact checks need a file of 8 bits or more
// (ZENTROVA_PARAKEET_MODEL may name one).
struct Bounds {
  double minCosine;       // every row, but `outlierRows`
  int outlierRows;        // per clip and kind, held to `outlierCosine`
  double outlierCosine;
  double maxRelativeL2;   // every row but the outliers
  float maxLogitDifference;
  int tokenSubstitutions;  // per clip, the count of tokens the same
  int frameSlack;          // frames a token may be written early or late
  int stepsOtherwise;      // reference steps whose joint chooses otherwise
  int wordsOtherwise;      // per clip
};

Bounds boundsFor(const std::string& type) {
  if (type == "f32") return {0.9999, 0, 0, 0.001, 0.01f, 0, 0, 0, 0};
  if (type == "f16") return {0.9999, 0, 0, 0.01, 0.1f, 0, 0, 0, 0};
  if (type == "q8_0") return {0.99, 0, 0, 0.15, 2.5f, 0, 0, 0, 0};
  if (type == "q4_K") return {0.85, 0, 0, 0.8, 2.5f, 0, 1, 8, 0};
  return {0.8, 1, 0.1, 0.8, 6.0f, 1, 1, 6, 1};
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// Words of `ours` that are not `theirs`'s at the same place, and the
// difference in their counts.
int wordsOtherwise(const std::string& ours, const std::string& theirs) {
  const std::vector<std::string> a = words(ours), b = words(theirs);
  int differ = static_cast<int>(std::max(a.size(), b.size()) - std::min(a.size(), b.size()));
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) differ += a[i] != b[i];
  return differ;
}

TEST_F(ParakeetReference, EncoderRowsMatchTransformers) {
  SCOPED_TRACE("matrices in " + matrices());
  const Bounds bounds = boundsFor(matrices());
  for (const Clip& clip : clips()) {
    SCOPED_TRACE(clip.name);
    const nlohmann::json& files = clip.reference.at("files");
    ASSERT_EQ(clip.encoded.frames, clip.reference.at("encoder_frames").get<int>());
    for (const auto& [kind, values, width] :
         {std::tuple{"encoder", &clip.encoded.hidden, model().sizes.hidden},
          std::tuple{"projected", &clip.encoded.projected, model().sizes.predHidden}}) {
      const nlohmann::json& file = files.at(kind);
      ASSERT_EQ(file.at("cols").get<int>(), width);
      const std::vector<float> expected = floats(kReference / std::string(file.at("name")));
      const std::vector<int> rows = file.at("rows");
      ASSERT_EQ(expected.size(), rows.size() * width);
      ASSERT_EQ(values->size(), static_cast<size_t>(clip.encoded.frames) * width);
      double worstCosine = 1, worstL2 = 0;
      int outliers = 0;
      for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_LT(rows[i], clip.encoded.frames);
        const float* ours = values->data() + static_cast<size_t>(rows[i]) * width;
        const Closeness c = closeness(ours, expected.data() + i * width, width);
        worstCosine = std::min(worstCosine, c.cosine);
        worstL2 = std::max(worstL2, c.relativeL2);
        if (c.cosine < bounds.minCosine && ++outliers <= bounds.outlierRows) {
          EXPECT_GE(c.cosine, bounds.outlierCosine) << kind << " row " << rows[i];
          continue;
        }
        EXPECT_GE(c.cosine, bounds.minCosine) << kind << " row " << rows[i];
        EXPECT_LE(c.relativeL2, bounds.maxRelativeL2) << kind << " row " << rows[i];
        // Where the bound tells frames apart, no other reference row is as close.
        for (size_t j = 0; j < rows.size() && bounds.minCosine > 0.95; ++j) {
          if (j == i) continue;
          EXPECT_LT(closeness(ours, expected.data() + j * width, width).cosine, bounds.minCosine)
              << kind << " row " << rows[i] << " against the reference's row " << rows[j];
        }
      }
      RecordProperty(clip.name + "_" + kind + "_min_cosine", std::to_string(worstCosine));
      RecordProperty(clip.name + "_" + kind + "_max_relative_l2", std::to_string(worstL2));
    }
  }
}

TEST_F(ParakeetReference, GreedyTokensAndTextMatchTransformers) {
  SCOPED_TRACE("matrices in " + matrices());
  const Bounds bounds = boundsFor(matrices());
  Transducer transducer(*model_);
  for (const Clip& clip : clips()) {
    SCOPED_TRACE(clip.name);
    const auto tokens = greedySearch(transducer, clip.encoded, model().sizes, {});
    ASSERT_TRUE(tokens.ok()) << tokens.error().localizedDescription;
    std::vector<std::array<int, 3>> ours, theirs;
    std::vector<TokenId> ids;
    for (const Token& t : *tokens) {
      ours.push_back({t.id, t.frame, t.duration});
      ids.push_back(t.id);
      EXPECT_LE(t.logProb, 0.0f);
    }
    for (const nlohmann::json& t : clip.reference.at("tokens")) {
      theirs.push_back({t.at("id").get<int>(), t.at("frame").get<int>(), t.at("duration").get<int>()});
    }
    const std::string text = model().vocabulary->text(ids), expected = clip.reference.at("text");
    if (bounds.tokenSubstitutions == 0 && bounds.frameSlack == 0) {
      EXPECT_EQ(ours, theirs);
      EXPECT_EQ(text, expected);
    } else {
      ASSERT_EQ(ours.size(), theirs.size()) << text;
      int substituted = 0;
      for (size_t i = 0; i < ours.size(); ++i) {
        substituted += ours[i][0] != theirs[i][0];
        EXPECT_LE(std::abs(ours[i][1] - theirs[i][1]), bounds.frameSlack) << "token " << i;
      }
      EXPECT_LE(substituted, bounds.tokenSubstitutions) << text;
      EXPECT_LE(wordsOtherwise(text, expected), bounds.wordsOtherwise) << text;
      RecordProperty(clip.name + "_tokens_substituted", std::to_string(substituted));
    }
    // An empty bias tree is no bias.
    const BiasTree none;
    const std::vector<bool> starts(model().sizes.vocab, false);
    const auto unbiased = greedySearch(transducer, clip.encoded, model().sizes, {&none, &starts});
    ASSERT_TRUE(unbiased.ok());
    ASSERT_EQ(unbiased->size(), tokens->size());
    for (size_t i = 0; i < tokens->size(); ++i) EXPECT_EQ((*unbiased)[i].id, (*tokens)[i].id);
  }
}

TEST_F(ParakeetReference, TheFileWorkersWindowWritesTheReferenceText) {
  // The same clips through the window decoder the file loop uses: its front
  // end made from the model file's numbers, its encoder and search.
  SCOPED_TRACE("matrices in " + matrices());
  const Bounds bounds = boundsFor(matrices());
  auto decoder = windowDecoder(*model_, {});
  ASSERT_TRUE(decoder.ok()) << decoder.error().localizedDescription;
  for (const Clip& clip : clips()) {
    SCOPED_TRACE(clip.name);
    const auto text = (*decoder)->fileWindow(clipSamples(clip.reference), 4);
    ASSERT_TRUE(text.ok()) << text.error().localizedDescription;
    const std::string expected = clip.reference.at("text");
    if (bounds.wordsOtherwise == 0) {
      EXPECT_EQ(*text, expected);
    } else {
      EXPECT_LE(wordsOtherwise(*text, expected), bounds.wordsOtherwise) << *text;
    }
  }
}

TEST_F(ParakeetReference, TheJointChoosesEachReferenceStep) {
  // Every step of transformers' search replayed on its own frame, the
  // prediction network fed the reference's tokens: each step's best token
  // and duration, whatever our search did with them; the first steps'
  // scores to a tolerance.
  SCOPED_TRACE("matrices in " + matrices());
  const Bounds bounds = boundsFor(matrices());
  const Sizes& s = model().sizes;
  const int durations = static_cast<int>(s.durations.size());
  Transducer transducer(*model_);
  int otherwise = 0;
  for (const Clip& clip : clips()) {
    SCOPED_TRACE(clip.name);
    double worstLogit = 0;
    auto prediction = transducer.start();
    ASSERT_TRUE(prediction.ok());
    const nlohmann::json& steps = clip.reference.at("steps");
    const nlohmann::json& first = clip.reference.at("first_steps");
    for (size_t i = 0; i < steps.size(); ++i) {
      const int frame = steps[i][0], token = steps[i][1], duration = steps[i][2];
      SCOPED_TRACE("step " + std::to_string(i) + " on frame " + std::to_string(frame));
      ASSERT_LT(frame, clip.encoded.frames);
      const auto logits = transducer.joint(clip.encoded.projected.data() + static_cast<size_t>(frame) * s.predHidden,
                                           *prediction);
      ASSERT_TRUE(logits.ok());
      ASSERT_EQ(logits->size(), static_cast<size_t>(s.vocab + durations));
      const float* scores = logits->data();
      const int best = argmax(scores, s.vocab), bestDuration = argmax(scores + s.vocab, durations);
      const int advance = best == s.blank ? std::max(1, s.durations[bestDuration]) : s.durations[bestDuration];
      if (bounds.stepsOtherwise == 0) {
        EXPECT_EQ(best, token);
        EXPECT_EQ(advance, duration);
      }
      otherwise += best != token || advance != duration;
      if (i < first.size()) {
        const nlohmann::json& f = first[i];
        EXPECT_EQ(f.at("frame").get<int>(), frame);
        if (bounds.stepsOtherwise == 0) {
          EXPECT_EQ(bestDuration, f.at("duration_index").get<int>());
        }
        const auto near = [&](float ours, float theirs, const char* what) {
          EXPECT_NEAR(ours, theirs, bounds.maxLogitDifference) << what;
          worstLogit = std::max(worstLogit, static_cast<double>(std::abs(ours - theirs)));
        };
        near(scores[token], f.at("token_logit").get<float>(), "the token's logit");
        near(scores[s.blank], f.at("blank_logit").get<float>(), "the blank's logit");
        for (int d = 0; d < durations; ++d) near(scores[s.vocab + d], f.at("duration_logits")[d].get<float>(), "a duration's logit");
      }
      if (token != s.blank) {
        prediction = transducer.next(*prediction, token);
        ASSERT_TRUE(prediction.ok());
      }
    }
    RecordProperty(clip.name + "_first_steps_max_logit_diff", std::to_string(worstLogit));
  }
  EXPECT_LE(otherwise, bounds.stepsOtherwise);
  RecordProperty("steps_chosen_otherwise", std::to_string(otherwise));
}

}  // namespace
