// Parakeet's vocabulary: the text of the tokens the decoder emits, and the
// tokens of a word, so that the decoder can be biased towards the names and
// terms a user has listed ("Zoho", "USDT", "Tavrin").
//
// A bias only helps when it names the very tokens the model would emit for
// the word, so encode() is the publisher's tokenizer (a sentencepiece BPE
// model, as Hugging Face's tokenizers library runs it) to the token: the text
// is first cut at the pieces the tokenizer matches verbatim (its control
// tokens, and the ten digits, which are user-defined symbols: "USDT2" is
// "▁U S D T" then "2", and a space before a digit leaves no trace), each
// remaining run is cut into words at white space, every word gets the "▁"
// that marks a word's start, and its characters are merged by the merge list
// in rank order, the leftmost first among equal ranks. A character no piece
// holds is "<unk>", one for a run of them ("日本" is "▁" "<unk>"); the
// vocabulary has no byte pieces to fall back to, though where a vocabulary
// has them (<0x41>) they are used, as the tokenizer would. Its normaliser
// (NFKC and a few more) is followed as far as ordinary text takes it: white
// space and control characters, full-width ASCII, the ellipsis, the Latin
// ligatures, and a letter followed by combining accents where they compose
// to one of the vocabulary's letters ("e" U+0301 is "é"). Other
// compatibility forms ("½", "™", "ĳ") keep their characters, and so become
// "<unk>" where the tokenizer would have decomposed them.
//
// Immutable once made: every call may run on any number of threads at once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/error.h"

namespace platform::parakeet {

using TokenId = int32_t;

class Vocabulary {
 public:
  // The vocabulary of `pieces` (one per id, "▁" marking a word's start),
  // `merges` ("left right", highest priority first) and the ids of the
  // pieces matched verbatim in text, as the model file holds them; without
  // those ids, the control tokens and single characters that open the
  // vocabulary up to its last control token there (sentencepiece's layout).
  // An error when a merge is not two pieces whose join is a piece, a
  // verbatim id is not a piece, or there are no pieces.
  static Result<Vocabulary> make(std::vector<std::string> pieces, const std::vector<std::string>& merges,
                                 std::span<const TokenId> verbatim = {});

  // Pieces; the decoder's blank is the id after the last of them.
  size_t size() const { return pieces_.size(); }
  TokenId blank() const { return static_cast<TokenId>(pieces_.size()); }
  // A token that is never written: "<unk>", "<pad>", "<|nospeech|>" and the
  // other "<...>" pieces, the blank, and any id outside the vocabulary.
  bool isControl(TokenId id) const;
  // The piece of `id` as it is stored ("▁Zo"); empty outside the vocabulary.
  std::string_view piece(TokenId id) const;
  // What `id` writes: its piece with "▁" as a space (" Zo"); empty for a
  // control token.
  std::string pieceText(TokenId id) const;
  // `id` is written and begins a word (its piece begins with "▁").
  bool startsWord(TokenId id) const;
  // The text of a token sequence: what its tokens write, joined, without the
  // space that the first word's "▁" writes.
  std::string text(std::span<const TokenId> ids) const;

  // The tokens of `phrase` as the publisher's tokenizer gives them for it
  // as words within a sentence (each word with its "▁"). Invalid UTF-8
  // bytes are characters that no piece holds.
  std::vector<TokenId> encode(std::string_view phrase) const;

 private:
  struct Merge {
    uint32_t rank;
    TokenId result;
  };

  Vocabulary() = default;
  Result<> readMerges(const std::vector<std::string>& merges);
  // The opening run described at make().
  std::vector<TokenId> openingRun() const;
  Result<> readVerbatim(std::span<const TokenId> ids);
  // The verbatim piece at the start of `text`, the longest one, or -1.
  TokenId verbatimAt(std::string_view text) const;
  // Appends the tokens of one run of text between verbatim pieces.
  void encodeRun(std::string_view run, std::vector<TokenId>& out) const;
  // Appends the tokens of one word, "▁" included.
  void encodeWord(std::string_view word, std::vector<TokenId>& out) const;
  // The characters of `word` as single-character pieces (the unknown ones
  // as bytes or "<unk>"), before merging.
  std::vector<TokenId> characters(std::string_view word) const;
  void merge(std::vector<TokenId>& symbols) const;
  TokenId find(std::string_view piece) const;

  std::vector<std::string> pieces_;
  std::vector<bool> control_;
  std::unordered_map<std::string, TokenId> ids_;
  std::unordered_map<uint64_t, Merge> merges_;  // (left << 32 | right)
  // The pieces matched verbatim in text, by their first byte.
  std::unordered_map<char, std::vector<TokenId>> verbatim_;
  TokenId unknown_ = -1;  // "<unk>"; without it unknown characters are dropped
  bool bytePieces_ = false;  // <0x00>..<0xFF> are all pieces
};

}  // namespace platform::parakeet
