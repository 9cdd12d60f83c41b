#include "platform/parakeet/tokens.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace platform::parakeet {
namespace {

constexpr std::string_view kWordStart = "\xe2\x96\x81";  // ▁, U+2581
constexpr char32_t kInvalid = 0xFFFFFFFF;

bool looksLikeControl(std::string_view piece) {
  return piece.size() > 2 && piece.front() == '<' && piece.back() == '>';
}

// The length of the UTF-8 character at `text[at]` and its code point; an
// invalid byte is a character of one byte, kInvalid.
size_t charAt(std::string_view text, size_t at, char32_t& code) {
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                                  : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
  code = kInvalid;
  if (length == 0 || at + length > text.size()) return 1;
  char32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 1;
    value = (value << 6) | (next & 0x3F);
  }
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000)) return 1;
  code = value;
  return length;
}

bool isSpace(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200C) || c == 0x200E || c == 0x200F || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x2581 || c == 0x3000 || c == 0xFEFF || c == 0xFFFD;
}

bool isDropped(char32_t c) {
  return (c >= 0x01 && c <= 0x08) || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0x7F || c == 0x8F ||
         c == 0x9F;
}

// What the tokenizer's normaliser makes of one character, where it changes it.
std::string_view replacement(char32_t c) {
  constexpr std::string_view kLigatures[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
  if (isSpace(c)) return " ";
  if (isDropped(c)) return "";
  if (c == 0x2026) return "...";
  if (c >= 0xFB00 && c <= 0xFB06) return kLigatures[c - 0xFB00];
  return {};
}

// The tokenizer's normaliser, as far as ordinary text takes it (tokens.h).
std::string normalised(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    char32_t c = kInvalid;
    const size_t length = charAt(text, at, c);
    if (c >= 0xFF01 && c <= 0xFF5E) {
      out += static_cast<char>(c - 0xFEE0);  // full-width ASCII
    } else if (const std::string_view r = replacement(c); r.data() != nullptr) {
      out += r;
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

}  // namespace

Result<Vocabulary> Vocabulary::make(std::vector<std::string> pieces, const std::vector<std::string>& merges,
                                    std::span<const TokenId> verbatim) {
  if (pieces.empty()) return Error{"The model's vocabulary has no tokens."};
  Vocabulary v;
  v.pieces_ = std::move(pieces);
  v.control_.resize(v.pieces_.size());
  v.ids_.reserve(v.pieces_.size());
  for (size_t id = 0; id < v.pieces_.size(); ++id) {
    v.control_[id] = looksLikeControl(v.pieces_[id]);
    v.ids_.emplace(v.pieces_[id], static_cast<TokenId>(id));  // the first of two equal pieces
  }
  v.unknown_ = v.find("<unk>");
  v.bytePieces_ = true;
  for (int byte = 0; byte < 256 && v.bytePieces_; ++byte) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", byte);
    v.bytePieces_ = v.find(name) >= 0;
  }
  if (Result<> read = v.readMerges(merges); !read.ok()) return read.error();
  const std::vector<TokenId> opening = verbatim.empty() ? v.openingRun() : std::vector<TokenId>{};
  if (Result<> read = v.readVerbatim(verbatim.empty() ? opening : verbatim); !read.ok()) return read.error();
  return v;
}

Result<> Vocabulary::readMerges(const std::vector<std::string>& merges) {
  merges_.reserve(merges.size());
  for (size_t rank = 0; rank < merges.size(); ++rank) {
    const std::string& line = merges[rank];
    const size_t space = line.find(' ');
    const TokenId left = space == std::string::npos ? -1 : find(std::string_view(line).substr(0, space));
    const TokenId right = space == std::string::npos ? -1 : find(std::string_view(line).substr(space + 1));
    const TokenId result = space == std::string::npos ? -1 : find(line.substr(0, space) + line.substr(space + 1));
    if (left < 0 || right < 0 || result < 0) {
      return Error{"The model's merge " + std::to_string(rank) + " is not two of its tokens that make a third."};
    }
    const uint64_t key = static_cast<uint64_t>(left) << 32 | static_cast<uint32_t>(right);
    merges_.emplace(key, Merge{static_cast<uint32_t>(rank), result});  // the first of two equal merges
  }
  return {};
}

std::vector<TokenId> Vocabulary::openingRun() const {
  // Sentencepiece puts its control tokens and user-defined symbols (here the
  // digits) first, and the tokenizer matches all of them in the raw text.
  std::vector<TokenId> ids;
  size_t end = 0;
  for (size_t id = 0; id < pieces_.size(); ++id) {
    char32_t code = kInvalid;
    const bool single = !pieces_[id].empty() && charAt(pieces_[id], 0, code) == pieces_[id].size();
    if (!control_[id] && !single) break;
    if (control_[id]) end = id + 1;
  }
  for (size_t id = 0; id < end; ++id) ids.push_back(static_cast<TokenId>(id));
  return ids;
}

Result<> Vocabulary::readVerbatim(std::span<const TokenId> ids) {
  for (TokenId id : ids) {
    if (id < 0 || static_cast<size_t>(id) >= pieces_.size()) {
      return Error{"The model's verbatim token " + std::to_string(id) + " is not one of its tokens."};
    }
    if (pieces_[static_cast<size_t>(id)].empty()) continue;
    verbatim_[pieces_[static_cast<size_t>(id)].front()].push_back(id);
  }
  // The longest piece that matches is taken.
  for (auto& [first, candidates] : verbatim_) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](TokenId a, TokenId b) { return pieces_[a].size() > pieces_[b].size(); });
  }
  return {};
}

TokenId Vocabulary::find(std::string_view piece) const {
  const auto it = ids_.find(std::string(piece));
  return it == ids_.end() ? -1 : it->second;
}

bool Vocabulary::isControl(TokenId id) const {
  return id < 0 || static_cast<size_t>(id) >= pieces_.size() || control_[static_cast<size_t>(id)];
}

std::string_view Vocabulary::piece(TokenId id) const {
  if (id < 0 || static_cast<size_t>(id) >= pieces_.size()) return {};
  return pieces_[static_cast<size_t>(id)];
}

std::string Vocabulary::pieceText(TokenId id) const {
  if (isControl(id)) return {};
  std::string text;
  const std::string_view p = piece(id);
  for (size_t at = 0; at < p.size();) {
    if (p.substr(at, kWordStart.size()) == kWordStart) {
      text += ' ';
      at += kWordStart.size();
    } else {
      text += p[at++];
    }
  }
  return text;
}

bool Vocabulary::startsWord(TokenId id) const { return !isControl(id) && piece(id).starts_with(kWordStart); }

std::string Vocabulary::text(std::span<const TokenId> ids) const {
  std::string text;
  for (TokenId id : ids) text += pieceText(id);
  if (text.starts_with(' ')) text.erase(0, 1);
  return text;
}

TokenId Vocabulary::verbatimAt(std::string_view text) const {
  const auto it = verbatim_.find(text.front());
  if (it == verbatim_.end()) return -1;
  for (TokenId id : it->second) {
    if (text.starts_with(pieces_[static_cast<size_t>(id)])) return id;
  }
  return -1;
}

std::vector<TokenId> Vocabulary::encode(std::string_view phrase) const {
  std::vector<TokenId> out;
  size_t runStart = 0;
  for (size_t at = 0; at < phrase.size();) {
    const TokenId id = verbatimAt(phrase.substr(at));
    if (id < 0) {
      ++at;
      continue;
    }
    encodeRun(phrase.substr(runStart, at - runStart), out);
    out.push_back(id);
    at += pieces_[static_cast<size_t>(id)].size();
    runStart = at;
  }
  encodeRun(phrase.substr(runStart), out);
  return out;
}

void Vocabulary::encodeRun(std::string_view run, std::vector<TokenId>& out) const {
  // Each run of text has its own words: one that follows a digit starts anew
  // ("abc2def" is "▁ab c 2 ▁de f").
  const std::string text = normalised(run);
  for (size_t at = 0; at < text.size();) {
    const size_t start = text.find_first_not_of(' ', at);
    if (start == std::string::npos) break;
    const size_t end = std::min(text.find(' ', start), text.size());
    encodeWord(std::string_view(text).substr(start, end - start), out);
    at = end;
  }
}

void Vocabulary::encodeWord(std::string_view word, std::vector<TokenId>& out) const {
  std::vector<TokenId> symbols = characters(std::string(kWordStart) + std::string(word));
  merge(symbols);
  out.insert(out.end(), symbols.begin(), symbols.end());
}

std::vector<TokenId> Vocabulary::characters(std::string_view word) const {
  std::vector<TokenId> symbols;
  bool lastUnknown = false;
  for (size_t at = 0; at < word.size();) {
    char32_t code = kInvalid;
    const size_t length = charAt(word, at, code);
    const std::string_view character = word.substr(at, length);
    at += length;
    if (const TokenId id = find(character); id >= 0) {
      symbols.push_back(id);
      lastUnknown = false;
    } else if (bytePieces_) {
      for (char byte : character) {
        char name[8];
        std::snprintf(name, sizeof name, "<0x%02X>", static_cast<unsigned char>(byte));
        symbols.push_back(find(name));
      }
      lastUnknown = false;
    } else if (unknown_ >= 0 && !lastUnknown) {
      symbols.push_back(unknown_);  // a run of unknown characters is one <unk>
      lastUnknown = true;
    }
  }
  return symbols;
}

void Vocabulary::merge(std::vector<TokenId>& symbols) const {
  // The pair of lowest rank merges first, the leftmost of equal ones; a
  // word is a few dozen characters at most, so a scan per merge costs less
  // than keeping a queue.
  while (symbols.size() > 1) {
    uint32_t best = std::numeric_limits<uint32_t>::max();
    size_t at = 0;
    TokenId result = -1;
    for (size_t i = 0; i + 1 < symbols.size(); ++i) {
      const uint64_t key = static_cast<uint64_t>(symbols[i]) << 32 | static_cast<uint32_t>(symbols[i + 1]);
      const auto it = merges_.find(key);
      if (it != merges_.end() && it->second.rank < best) best = it->second.rank, at = i, result = it->second.result;
    }
    if (result < 0) return;
    symbols[at] = result;
    symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(at) + 1);
  }
}

}  // namespace platform::parakeet
