/*
 * Reads a model's pieces and merges into a vocabulary, turns token ids back into text, and encodes
 * a phrase into ids by byte-pair merging. make fills the id map first, because the byte pieces and
 * the merges are looked up through it. encode cuts the raw phrase at verbatim tokens; each run
 * between them is normalised, split at spaces, marked with the word start, broken into characters
 * and merged by rank. A piece that is not found is -1 throughout. Once make is done, encoding and
 * decoding only read the tables.
 */
#include "platform/parakeet/tokens.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace platform::parakeet {
namespace {

constexpr std::string_view kWordStart = "\xe2\x96\x81";  // ▁, U+2581
// Above U+10FFFF, so no decoded character can equal it, and it matches no range or table entry
// below.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Something has to stand between the brackets: "<unk>" matches, and so does a byte piece such as
// "<0x41>", but "<>" does not.
bool looksLikeControl(std::string_view piece) {
  return piece.size() > 2 && piece.front() == '<' && piece.back() == '>';
}

// The length of the UTF-8 character at `text[at]` and its code point; an
// invalid byte is a character of one byte, kInvalid.
size_t charAt(std::string_view text, size_t at, char32_t& code) {
  // `at` must lie inside the text. 0xC0, 0xC1 and bytes from 0xF5 up begin no valid character, and
  // a continuation byte cannot lead one, so all of these get length 0.
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                                  : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
  code = kInvalid;
  if (length == 0 || at + length > text.size()) return 1;
  // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four. For
  // E2 96 81 the value goes 0x2, 0x96, 0x2581.
  char32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 1;
    value = (value << 6) | (next & 0x3F);
  }
  // Indexed by length, the least code point that needs that many bytes. It turns away overlong
  // forms: E0 80 80 decodes to 0, which is below 0x800. Surrogates are turned away as well.
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000)) return 1;
  code = value;
  return length;
}

// The plain space is not listed, since it needs no change. U+2581 is, so a word mark typed in a
// phrase becomes a space and cannot pass for the mark encodeWord adds. U+200D falls between the
// ranges and is kept.
bool isSpace(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200C) || c == 0x200E || c == 0x200F || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x2581 || c == 0x3000 || c == 0xFEFF || c == 0xFFFD;
}

// The gaps at 0x09, 0x0A, 0x0C and 0x0D are the controls isSpace turns into spaces.
bool isDropped(char32_t c) {
  return (c >= 0x01 && c <= 0x08) || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0x7F || c == 0x8F ||
         c == 0x9F;
}

// The letters of Parakeet's vocabulary that a base letter and a combining
// mark compose to (NFC), by base and mark; a letter with two marks composes
// through the letter with the first.
struct Composition {
  char32_t base, mark, composed;
};
// Sorted by base, then by mark, because composed searches it by halves; a new entry has to go in
// its place in that order.
constexpr Composition kCompositions[] = {
    {0x41, 0x300, 0xC0}, {0x41, 0x301, 0xC1}, {0x41, 0x302, 0xC2}, {0x41, 0x303, 0xC3},
    {0x41, 0x304, 0x100}, {0x41, 0x306, 0x102}, {0x41, 0x308, 0xC4}, {0x41, 0x30A, 0xC5},
    {0x41, 0x328, 0x104}, {0x43, 0x301, 0x106}, {0x43, 0x307, 0x10A}, {0x43, 0x30C, 0x10C},
    {0x43, 0x327, 0xC7}, {0x44, 0x30C, 0x10E}, {0x45, 0x300, 0xC8}, {0x45, 0x301, 0xC9},
    {0x45, 0x302, 0xCA}, {0x45, 0x304, 0x112}, {0x45, 0x307, 0x116}, {0x45, 0x30C, 0x11A},
    {0x45, 0x328, 0x118}, {0x47, 0x307, 0x120}, {0x47, 0x327, 0x122}, {0x49, 0x300, 0xCC},
    {0x49, 0x301, 0xCD}, {0x49, 0x302, 0xCE}, {0x49, 0x304, 0x12A}, {0x49, 0x328, 0x12E},
    {0x4B, 0x327, 0x136}, {0x4C, 0x30C, 0x13D}, {0x4C, 0x327, 0x13B}, {0x4E, 0x301, 0x143},
    {0x4E, 0x30C, 0x147}, {0x4E, 0x327, 0x145}, {0x4F, 0x301, 0xD3}, {0x4F, 0x302, 0xD4},
    {0x4F, 0x303, 0xD5}, {0x4F, 0x308, 0xD6}, {0x4F, 0x30B, 0x150}, {0x52, 0x30C, 0x158},
    {0x53, 0x301, 0x15A}, {0x53, 0x30C, 0x160}, {0x53, 0x326, 0x218}, {0x54, 0x30C, 0x164},
    {0x54, 0x326, 0x21A}, {0x55, 0x301, 0xDA}, {0x55, 0x304, 0x16A}, {0x55, 0x308, 0xDC},
    {0x55, 0x30A, 0x16E}, {0x55, 0x30B, 0x170}, {0x55, 0x328, 0x172}, {0x59, 0x301, 0xDD},
    {0x5A, 0x301, 0x179}, {0x5A, 0x307, 0x17B}, {0x5A, 0x30C, 0x17D}, {0x61, 0x300, 0xE0},
    {0x61, 0x301, 0xE1}, {0x61, 0x302, 0xE2}, {0x61, 0x303, 0xE3}, {0x61, 0x304, 0x101},
    {0x61, 0x306, 0x103}, {0x61, 0x308, 0xE4}, {0x61, 0x30A, 0xE5}, {0x61, 0x328, 0x105},
    {0x63, 0x301, 0x107}, {0x63, 0x307, 0x10B}, {0x63, 0x30C, 0x10D}, {0x63, 0x327, 0xE7},
    {0x64, 0x30C, 0x10F}, {0x65, 0x300, 0xE8}, {0x65, 0x301, 0xE9}, {0x65, 0x302, 0xEA},
    {0x65, 0x304, 0x113}, {0x65, 0x307, 0x117}, {0x65, 0x308, 0xEB}, {0x65, 0x30C, 0x11B},
    {0x65, 0x328, 0x119}, {0x67, 0x307, 0x121}, {0x67, 0x327, 0x123}, {0x69, 0x300, 0xEC},
    {0x69, 0x301, 0xED}, {0x69, 0x302, 0xEE}, {0x69, 0x304, 0x12B}, {0x69, 0x308, 0xEF},
    {0x69, 0x328, 0x12F}, {0x6B, 0x327, 0x137}, {0x6C, 0x301, 0x13A}, {0x6C, 0x30C, 0x13E},
    {0x6C, 0x327, 0x13C}, {0x6E, 0x301, 0x144}, {0x6E, 0x303, 0xF1}, {0x6E, 0x30C, 0x148},
    {0x6E, 0x327, 0x146}, {0x6F, 0x300, 0xF2}, {0x6F, 0x301, 0xF3}, {0x6F, 0x302, 0xF4},
    {0x6F, 0x303, 0xF5}, {0x6F, 0x308, 0xF6}, {0x6F, 0x30B, 0x151}, {0x72, 0x301, 0x155},
    {0x72, 0x30C, 0x159}, {0x73, 0x301, 0x15B}, {0x73, 0x30C, 0x161}, {0x73, 0x326, 0x219},
    {0x74, 0x30C, 0x165}, {0x74, 0x326, 0x21B}, {0x75, 0x300, 0xF9}, {0x75, 0x301, 0xFA},
    {0x75, 0x302, 0xFB}, {0x75, 0x304, 0x16B}, {0x75, 0x308, 0xFC}, {0x75, 0x30A, 0x16F},
    {0x75, 0x30B, 0x171}, {0x75, 0x328, 0x173}, {0x79, 0x301, 0xFD}, {0x7A, 0x301, 0x17A},
    {0x7A, 0x307, 0x17C}, {0x7A, 0x30C, 0x17E}, {0x391, 0x301, 0x386}, {0x395, 0x301, 0x388},
    {0x397, 0x301, 0x389}, {0x39F, 0x301, 0x38C}, {0x3B1, 0x301, 0x3AC}, {0x3B5, 0x301, 0x3AD},
    {0x3B7, 0x301, 0x3AE}, {0x3B9, 0x301, 0x3AF}, {0x3B9, 0x308, 0x3CA}, {0x3BF, 0x301, 0x3CC},
    {0x3C5, 0x301, 0x3CD}, {0x3C9, 0x301, 0x3CE}, {0x406, 0x308, 0x407}, {0x418, 0x306, 0x419},
    {0x438, 0x306, 0x439}, {0x456, 0x308, 0x457},
};

// What `base` followed by `mark` composes to, or 0.
char32_t composed(char32_t base, char32_t mark) {
  // The 0 in the probe is a filler the comparison ignores. lower_bound gives the first entry not
  // below the pair, which may be another pair or the end, hence the checks after it.
  const auto it = std::lower_bound(std::begin(kCompositions), std::end(kCompositions), Composition{base, mark, 0},
                                   [](const Composition& a, const Composition& b) {
                                     return a.base != b.base ? a.base < b.base : a.mark < b.mark;
                                   });
  return it != std::end(kCompositions) && it->base == base && it->mark == mark ? it->composed : 0;
}

// Meant for composed letters, which need three bytes at most. U+00E9 becomes C3 A9.
void appendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6)), out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12)), out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));  // every composed letter is in the BMP
  }
}

// What the tokenizer's normaliser makes of one character, where it changes it.
std::string_view replacement(char32_t c) {
  constexpr std::string_view kLigatures[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
  // An empty literal has a non-null pointer and means the character is dropped, while the default
  // view at the end has a null one and means it is left unchanged. normalised tells them apart by
  // data(), so the two must not be swapped.
  if (isSpace(c)) return " ";
  if (isDropped(c)) return "";
  if (c == 0x2026) return "...";
  if (c >= 0xFB00 && c <= 0xFB06) return kLigatures[c - 0xFB00];
  return {};
}

// `letter` composed with the marks from `text[end]` on, as far as they
// compose; `end` moves past those that did.
char32_t composedFrom(std::string_view text, size_t& end, char32_t letter) {
  // "e" followed by U+0301 gives U+00E9, and `end` moves on by the mark's two bytes. An invalid
  // byte or an ordinary letter composes with nothing and ends the loop.
  while (end < text.size()) {
    char32_t mark = kInvalid;
    const size_t length = charAt(text, end, mark);
    const char32_t with = composed(letter, mark);
    if (with == 0) break;
    letter = with;
    end += length;
  }
  return letter;
}

// The tokenizer's normaliser, as far as ordinary text takes it (tokens.h).
std::string normalised(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    char32_t c = kInvalid;
    const size_t length = charAt(text, at, c);
    size_t end = at + length;
    // The full-width forms lie a fixed distance above ASCII: U+FF21 less 0xFEE0 is 0x41, "A".
    if (c >= 0xFF01 && c <= 0xFF5E) {
      out += static_cast<char>(c - 0xFEE0);  // full-width ASCII
    } else if (const std::string_view r = replacement(c); r.data() != nullptr) {
      out += r;
    } else if (const char32_t letter = composedFrom(text, end, c); letter != c) {
      appendUtf8(letter, out);
    } else {
      // Bytes that are not valid UTF-8 come through here one at a time and are copied as they are.
      out.append(text.substr(at, length));
    }
    at = end;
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
  // Stays -1 when the model has no such piece; characters then skips what it cannot write.
  v.unknown_ = v.find("<unk>");
  // Stays true only if all 256 byte pieces are there, so characters can look up a byte's piece
  // without checking the result.
  v.bytePieces_ = true;
  for (int byte = 0; byte < 256 && v.bytePieces_; ++byte) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", byte);
    v.bytePieces_ = v.find(name) >= 0;
  }
  if (Result<> read = v.readMerges(merges); !read.ok()) return read.error();
  // Kept in a named vector because readVerbatim takes a span, which does not own its ids. A list
  // from the caller replaces the guessed run.
  const std::vector<TokenId> opening = verbatim.empty() ? v.openingRun() : std::vector<TokenId>{};
  if (Result<> read = v.readVerbatim(verbatim.empty() ? opening : verbatim); !read.ok()) return read.error();
  return v;
}

Result<> Vocabulary::readMerges(const std::vector<std::string>& merges) {
  merges_.reserve(merges.size());
  for (size_t rank = 0; rank < merges.size(); ++rank) {
    const std::string& line = merges[rank];
    // A merge line is "left right", and its place in the list is its rank. Both halves and the two
    // joined must be pieces, or the whole vocabulary is refused.
    const size_t space = line.find(' ');
    const TokenId left = space == std::string::npos ? -1 : find(std::string_view(line).substr(0, space));
    const TokenId right = space == std::string::npos ? -1 : find(std::string_view(line).substr(space + 1));
    const TokenId result = space == std::string::npos ? -1 : find(line.substr(0, space) + line.substr(space + 1));
    if (left < 0 || right < 0 || result < 0) {
      return Error{"The model's merge " + std::to_string(rank) + " is not two of its tokens that make a third."};
    }
    // The left id takes the high 32 bits and the right id the low ones; merge has to build its key
    // the same way. Going through uint32_t keeps a sign from spreading into the high half.
    const uint64_t key = static_cast<uint64_t>(left) << 32 | static_cast<uint32_t>(right);
    merges_.emplace(key, Merge{static_cast<uint32_t>(rank), result});  // the first of two equal merges
  }
  return {};
}

std::vector<TokenId> Vocabulary::openingRun() const {
  // Sentencepiece puts its control tokens and user-defined symbols (here the
  // digits) first, and the tokenizer matches all of them in the raw text.
  std::vector<TokenId> ids;
  // One past the last control token seen, so single characters count only when a control token
  // follows them. For "<unk>", "0", "1", "<pad>", "a", "th" the scan stops at "th" and the run is
  // the first four.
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
    // An empty piece has no first byte to be filed under, and as a match of length 0 it would keep
    // encode from moving on.
    if (pieces_[static_cast<size_t>(id)].empty()) continue;
    verbatim_[pieces_[static_cast<size_t>(id)].front()].push_back(id);
  }
  // The longest piece that matches is taken.
  for (auto& [first, candidates] : verbatim_) {
    // Pieces of equal length keep the order of the list they came in.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](TokenId a, TokenId b) { return pieces_[a].size() > pieces_[b].size(); });
  }
  return {};
}

TokenId Vocabulary::find(std::string_view piece) const {
  const auto it = ids_.find(std::string(piece));
  return it == ids_.end() ? -1 : it->second;
}

// An id outside the vocabulary counts as control, so pieceText gives nothing for it and startsWord
// says no.
bool Vocabulary::isControl(TokenId id) const {
  return id < 0 || static_cast<size_t>(id) >= pieces_.size() || control_[static_cast<size_t>(id)];
}

// The view points into the vocabulary's own pieces and must not outlive them.
std::string_view Vocabulary::piece(TokenId id) const {
  if (id < 0 || static_cast<size_t>(id) >= pieces_.size()) return {};
  return pieces_[static_cast<size_t>(id)];
}

std::string Vocabulary::pieceText(TokenId id) const {
  if (isControl(id)) return {};
  std::string text;
  const std::string_view p = piece(id);
  for (size_t at = 0; at < p.size();) {
    // The mark is three bytes long and becomes one space wherever it stands; other bytes are
    // copied singly, which leaves longer characters intact.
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
  // The first word's mark would leave a space in front: "▁ab", "c", "▁d" read "abc d". One space
  // goes and no more.
  if (text.starts_with(' ')) text.erase(0, 1);
  return text;
}

TokenId Vocabulary::verbatimAt(std::string_view text) const {
  // `text` must not be empty, which encode's loop ensures. The first byte picks the list, and
  // since that is sorted by length, the first hit is the longest.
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
    // The text before the match is encoded first, so the ids stay in the phrase's order. Matching
    // is done on the raw phrase, before normalising could change what a verbatim token looks like.
    // An empty run adds nothing.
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
    // For the last word find gives npos, and the minimum turns that into the text's end. Spaces in
    // a row are skipped, so they make no empty words.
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
    // A character is written by its own piece if there is one, then by its bytes, then as unknown.
    // With byte pieces, an "é" without a piece becomes <0xC3> and <0xA9>.
    if (const TokenId id = find(character); id >= 0) {
      symbols.push_back(id);
      lastUnknown = false;
    } else if (bytePieces_) {
      for (char byte : character) {
        char name[8];
        // Without the cast a byte from 0x80 up could be negative as a char and print as more than
        // two digits.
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
      // The test is "not lower", so a later pair of equal rank does not replace the leftmost. For
      // a, b, c with (a, b) at rank 10 and (b, c) at rank 3, "bc" is made first, and (a, b) can no
      // longer merge.
      if (it == merges_.end() || it->second.rank >= best) continue;
      best = it->second.rank, at = i, result = it->second.result;
    }
    // No neighbouring pair is in the table, so the word is done. Each round before this shortens
    // the list by one, so the loop ends.
    if (result < 0) return;
    symbols[at] = result;
    symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(at) + 1);
  }
}

}  // namespace platform::parakeet
