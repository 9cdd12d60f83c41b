// File mode of the production binary on hostile input: files that lie in
// their headers, files that are not audio, and paths that are not files.
// Whatever the input, the run ends by itself in bounded time and memory with
// either a final event and status 0 or one error event and status 3, and
// nothing else.
//
// What the table found and what it pins down: a header declaring 1024
// channels at 2^31-1 Hz once made the reader ask for a terabyte and abort,
// and 2^31-1 Hz alone took more than a gigabyte; reads are now bounded in
// samples. A FIFO nobody opens ends with an error event once its writer has
// had about 10 s to come.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>

#include "reliability/host.h"
#include "support/recordings.h"
#include "support/test_data.h"

namespace reliability {
namespace {

namespace fs = std::filesystem;

constexpr double kWithinSeconds = 60;     // the longest case decodes about a minute of audio
// What a run may hold beyond the model that decodes it: Whisper's tiny
// model took about 100 MB of a 300 MB bound, Parakeet's file alone is some
// 380 MB. A bad file that made the tool allocate what its header declares
// (4 GB) would pass either far.
constexpr double kMostBeyondTheModel = 200;
// The bound follows the size of the model file on disk, in units of 10^6 bytes, with 300 MB as its
// floor. A 75 MB model gives 275 and so 300; a 380 MB model gives 580. A missing model file makes
// file_size throw, which fails the test.
double mostMegabytes() {
  const double model =
      static_cast<double>(fs::file_size(testing_support::englishFileModel(ZENTROVA_ENGLISH_MODEL))) / 1e6;
  return std::max(300.0, model + kMostBeyondTheModel);
}

// Little-endian (WAV) and big-endian (AIFF) field writers.
void le(std::string& out, uint64_t value, int bytes) {
  // Lowest byte first: 0x1234 in two bytes comes out as 34 12. Bits above `bytes` are dropped, so
  // an oversized value wraps instead of shifting the fields after it.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
void be(std::string& out, uint64_t value, int bytes) {
  // Highest byte first: the same 0x1234 comes out as 12 34.
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The defaults describe sound 16 kHz mono 16-bit PCM, which is what `wav({}, data)` writes; a case
// changes just the fields it lies about.
struct WavHeader {
  uint16_t format = 1;  // PCM; 3 is float
  uint32_t channels = 1;
  uint32_t rate = 16000;
  uint16_t bits = 16;
  // Replaces the length in the data chunk alone. The RIFF length is still counted from the real
  // bytes, so the two then contradict each other.
  std::optional<uint32_t> declaredDataBytes;  // absent: the true length
};

// Applies `change` to a default header, so that a table row can state its lie inside one
// expression.
WavHeader header(const std::function<void(WavHeader&)>& change) {
  WavHeader h;
  change(h);
  return h;
}

// Builds the file from the inside out, because each chunk's length goes before its content. No pad
// byte is added, so `data` should have an even length, as RIFF aligns chunks to two bytes.
std::string wav(const WavHeader& h, const std::string& data) {
  // Bytes per frame, cut to the 16 bits the field has: 65535 channels of 16 bits make 131070,
  // stored as 65534. Mono at 7 bits gives 7 / 8 = 0 in integer division.
  const uint32_t blockAlign = (h.channels * h.bits / 8) & 0xFFFF;
  std::string fmt;
  le(fmt, h.format, 2);
  le(fmt, h.channels, 2);
  le(fmt, h.rate, 4);
  // Multiplied in 64 bits, then cut to four bytes by `le`: 2^32-1 Hz times 2 is 0x1FFFFFFFE and is
  // stored as 0xFFFFFFFE.
  le(fmt, static_cast<uint64_t>(h.rate) * blockAlign, 4);
  le(fmt, blockAlign, 2);
  le(fmt, h.bits, 2);
  std::string body = "WAVEfmt ";
  le(body, fmt.size(), 4);
  body += fmt + "data";
  le(body, h.declaredDataBytes.value_or(static_cast<uint32_t>(data.size())), 4);
  body += data;
  std::string file = "RIFF";
  // Counts what follows this field: for one second of silence 8 + 4 + 16 + 4 + 4 + 32000 = 32036,
  // in a file of 32044 bytes.
  le(file, body.size(), 4);
  return file + body;
}

std::string zeros(size_t bytes) { return std::string(bytes, '\0'); }

// The standard fixes the output of mt19937 for a given seed, so a case gets the same bytes on
// every run and a failure can be repeated.
std::string randomBytes(size_t bytes, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(bytes, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

// Repeats `pattern` until `count` samples are written; it must not be empty, since the index is
// taken modulo its size.
std::string floats(const std::vector<float>& pattern, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    uint32_t bits = 0;
    // Copies the bit pattern, so NaN and the infinities reach the file as they are; converting the
    // value to an integer would be undefined for them.
    std::memcpy(&bits, &pattern[i % pattern.size()], sizeof bits);
    le(out, bits, 4);
  }
  return out;
}

// An AIFF file whose sample rate is the given 80-bit extended float.
std::string aiff(const std::string& rate80) {
  // Few frames: at a rate that comes out as 1 Hz they are still minutes.
  const uint32_t frames = 64;
  // The COMM chunk: channels, frames, bits per sample, rate. `rate80` must be exactly 10 bytes,
  // which makes the chunk 2 + 4 + 2 + 10 = 18 bytes long.
  std::string comm;
  be(comm, 1, 2);
  be(comm, frames, 4);
  be(comm, 16, 2);
  comm += rate80;
  std::string ssnd;
  // SSND opens with an offset and a block size, both zero here, so the samples start right after
  // these eight bytes.
  be(ssnd, 0, 4);
  be(ssnd, 0, 4);
  ssnd += zeros(frames * 2);
  std::string body = "AIFFCOMM";
  be(body, comm.size(), 4);
  body += comm + "SSND";
  be(body, ssnd.size(), 4);
  body += ssnd;
  std::string file = "FORM";
  be(file, body.size(), 4);
  return file + body;
}

// Appends byte by byte, so zero bytes count; a string made from a C literal would end at the first
// one.
std::string bytesFromHex(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

std::string write(const TempDir& dir, const std::string& name, const std::string& content) {
  const std::string path = dir / name;
  // The stream is a temporary that closes at the end of this statement, so the content is flushed
  // before the tool is given the path.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

using testing_support::sox;

const std::string kSpeech = testing_support::librivox("sense_and_sensibility_01_austen_64kb-0870");

// `either` is for input that a reader may fairly decode or refuse. The run must still end cleanly
// and within its bounds; just the choice between the two endings is left open.
enum class Outcome { either, final, error };

struct BadFile {
  const char* name;
  // Makes the input in `dir` and returns the path to hand to --file; an
  // empty optional skips the case, with the reason in `skip`.
  std::function<std::optional<std::string>(const TempDir& dir, std::string& skip)> make;
  Outcome expected;
};

// Builds the table on the first call and keeps it. No input exists until the test calls a row's
// `make`, so a row costs nothing before its turn.
const std::vector<BadFile>& badFiles() {
  using S = std::optional<std::string>;
  // The rows that need this capture it by value: they live in a static table and run after this
  // function has returned, when a reference would dangle.
  const std::string second = zeros(32000);  // one second of 16 kHz 16-bit silence
  static const std::vector<BadFile> cases = {
      {"header cut after 30 bytes",
       [=](const TempDir& d, std::string&) -> S { return write(d, "cut.wav", wav({}, second).substr(0, 30)); },
       Outcome::error},
      {"RIFF and nothing else", [](const TempDir& d, std::string&) -> S { return write(d, "riff.wav", "RIFF"); },
       Outcome::error},
      {"valid header, zero frames",
       [](const TempDir& d, std::string&) -> S { return write(d, "zero.wav", wav({}, "")); }, Outcome::either},
      {"declares 4 GB of data, holds one second",
       [=](const TempDir& d, std::string&) -> S {
         return write(d, "huge.wav", wav(header([](WavHeader& h) { h.declaredDataBytes = 0xFFFFFFFF; }), second));
       },
       Outcome::either},
      {"random bytes behind a valid header",
       [](const TempDir& d, std::string&) -> S { return write(d, "noise.wav", wav({}, randomBytes(200000, 1))); },
       Outcome::either},
      {"random bytes named .wav",
       [](const TempDir& d, std::string&) -> S { return write(d, "random.wav", randomBytes(100000, 2)); },
       Outcome::error},
      {"random bytes named .mp3",
       [](const TempDir& d, std::string&) -> S { return write(d, "random.mp3", randomBytes(100000, 3)); },
       Outcome::either},
      {"rate 0 Hz", [=](const TempDir& d, std::string&) -> S { return write(d, "r0.wav", wav(header([](WavHeader& h) { h.rate = 0; }), second)); },
       Outcome::error},
      {"rate 1 Hz (a minute of audio in 64 samples)",
       [](const TempDir& d, std::string&) -> S { return write(d, "r1.wav", wav(header([](WavHeader& h) { h.rate = 1; }), zeros(128))); },
       Outcome::either},
      {"rate 2^31-1 Hz",
       [=](const TempDir& d, std::string&) -> S { return write(d, "r2g.wav", wav(header([](WavHeader& h) { h.rate = 0x7FFFFFFF; }), second)); },
       Outcome::either},
      {"rate 2^32-1 Hz",
       [=](const TempDir& d, std::string&) -> S { return write(d, "r4g.wav", wav(header([](WavHeader& h) { h.rate = 0xFFFFFFFF; }), second)); },
       Outcome::either},
      {"zero channels",
       [=](const TempDir& d, std::string&) -> S { return write(d, "c0.wav", wav(header([](WavHeader& h) { h.channels = 0; }), second)); },
       Outcome::error},
      {"65535 channels",
       [](const TempDir& d, std::string&) -> S {
         // Four whole frames: 65535 channels of 2 bytes, times 4.
         return write(d, "c65535.wav", wav(header([](WavHeader& h) { h.channels = 65535; }), zeros(65535 * 2 * 4)));
       },
       Outcome::either},
      {"1024 channels at 2^31-1 Hz",
       [](const TempDir& d, std::string&) -> S {
         // The file holds 8 KB of samples, four frames, so a large peak can come only from what
         // the header declares.
         return write(d, "c1024.wav", wav(header([](WavHeader& h) { h.channels = 1024; h.rate = 0x7FFFFFFF; }), zeros(1024 * 2 * 4)));
       },
       Outcome::either},
      {"1000 channels at 384 kHz",
       [](const TempDir& d, std::string&) -> S {
         return write(d, "c1000.wav", wav(header([](WavHeader& h) { h.channels = 1000; h.rate = 384000; }), zeros(1000 * 2 * 64)));
       },
       Outcome::either},
      {"0 bits per sample",
       [=](const TempDir& d, std::string&) -> S { return write(d, "b0.wav", wav(header([](WavHeader& h) { h.bits = 0; }), second)); },
       Outcome::either},
      {"7 bits per sample",
       [=](const TempDir& d, std::string&) -> S { return write(d, "b7.wav", wav(header([](WavHeader& h) { h.bits = 7; }), second)); },
       Outcome::either},
      {"unknown format tag",
       [=](const TempDir& d, std::string&) -> S { return write(d, "tag.wav", wav(header([](WavHeader& h) { h.format = 99; }), second)); },
       Outcome::either},
      {"float samples: NaN, infinities, 1e30",
       [](const TempDir& d, std::string&) -> S {
         const float inf = INFINITY;
         // Tag and width change together, as the samples are 32-bit floats. The 16000 samples
         // cycle through the five values and last one second.
         return write(d, "nan.wav",
                      wav(header([](WavHeader& h) { h.format = 3; h.bits = 32; }), floats({NAN, inf, -inf, 1e30f, -1e30f}, 16000)));
       },
       Outcome::either},
      {"AIFF rate NaN",
       [](const TempDir& d, std::string&) -> S {
         // An 80-bit extended float has a sign, a 15-bit exponent and a 64-bit mantissa with an
         // explicit leading bit. An exponent of all ones with more than that leading bit set is
         // NaN.
         return write(d, "nan.aiff", aiff(bytesFromHex({0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0})));
       },
       Outcome::either},
      {"AIFF rate infinite",
       [](const TempDir& d, std::string&) -> S {
         // The same exponent with the leading mantissa bit alone is infinity.
         return write(d, "inf.aiff", aiff(bytesFromHex({0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0})));
       },
       Outcome::either},
      {"AIFF rate 2^65",
       [](const TempDir& d, std::string&) -> S {
         // Exponent 0x4040 is 16448; less the bias of 16383 that is 65, so the rate is 2^65, more
         // than a 64-bit integer holds.
         return write(d, "big.aiff", aiff(bytesFromHex({0x40, 0x40, 0x80, 0, 0, 0, 0, 0, 0, 0})));
       },
       Outcome::either},
      {"AIFF rate 2^-63",
       [](const TempDir& d, std::string&) -> S {
         // Exponent 0x3FC0 is 16320, and 16320 - 16383 = -63: above zero, yet zero once cut to an
         // integer.
         return write(d, "tiny.aiff", aiff(bytesFromHex({0x3F, 0xC0, 0x80, 0, 0, 0, 0, 0, 0, 0})));
       },
       Outcome::either},
      {"FLAC named .wav",
       [](const TempDir& d, std::string& skip) -> S {
         // sox picks the format from the extension, so the file is written as .flac and renamed
         // afterwards. The comma expression sets the reason first and then returns the empty
         // optional.
         if (!sox({kSpeech, d / "speech.flac"})) return skip = "sox could not write FLAC", std::nullopt;
         fs::rename(d / "speech.flac", d / "speech.wav");
         return d / "speech.wav";
       },
       Outcome::final},
      {"Ogg/Vorbis cut in half",
       [](const TempDir& d, std::string& skip) -> S {
         if (!sox({kSpeech, d / "whole.ogg"})) return skip = "sox could not write Ogg", std::nullopt;
         const auto size = fs::file_size(d / "whole.ogg");
         fs::copy_file(d / "whole.ogg", d / "half.ogg");
         // Keeps the start of the stream with its headers, so the damage is an end that comes too
         // early.
         fs::resize_file(d / "half.ogg", size / 2);
         return d / "half.ogg";
       },
       Outcome::either},
      {"1 GB sparse file of zeros",
       [](const TempDir& d, std::string&) -> S {
         const std::string path = write(d, "sparse.wav", "");
         // Growing an empty file leaves a hole that reads as 2^30 zero bytes while taking hardly
         // any disk space. It has no RIFF header, hence the expected error.
         fs::resize_file(path, uintmax_t{1} << 30);
         return path;
       },
       Outcome::error},
      {"a folder", [](const TempDir& d, std::string&) -> S { return d.path(); }, Outcome::error},
      {"missing file", [](const TempDir& d, std::string&) -> S { return d / "missing.wav"; }, Outcome::error},
      {"empty path", [](const TempDir&, std::string&) -> S { return std::string(); }, Outcome::error},
      {"/dev/zero", [](const TempDir&, std::string&) -> S { return std::string("/dev/zero"); }, Outcome::error},
      {"/dev/null", [](const TempDir&, std::string&) -> S { return std::string("/dev/null"); }, Outcome::error},
      {"FIFO without a writer",
       [](const TempDir& d, std::string& skip) -> S {
         // Opening a FIFO for reading normally blocks until a writer opens it, and none does here.
         if (mkfifo((d / "fifo").c_str(), 0600) != 0) return skip = "mkfifo failed", std::nullopt;
         return d / "fifo";
       },
       Outcome::error},
      {"symbolic link loop",
       [](const TempDir& d, std::string&) -> S {
         // A link may be made before its target exists, so the loop can be closed by the second
         // call.
         fs::create_symlink(d / "loop-b", d / "loop-a");
         fs::create_symlink(d / "loop-a", d / "loop-b");
         return d / "loop-a";
       },
       Outcome::error},
      {"name with spaces, quotes, a backslash and non-ASCII",
       [](const TempDir& d, std::string&) -> S {
         const std::string path = d / "my \"dictée\" 'n\\ \xE2\x80\x94 \xF0\x9F\x8E\xA4.wav";
         fs::copy_file(kSpeech, path);
         return path;
       },
       Outcome::final},
      {"name that is invalid UTF-8",
       [](const TempDir& d, std::string&) -> S {
         // FF and FE never occur in UTF-8, and C3 lacks its continuation byte. Linux accepts such
         // names, and the content is good speech, so a final is required.
         const std::string path = d / "bad-\xFF\xFE-\xC3.wav";
         fs::copy_file(kSpeech, path);
         return path;
       },
       Outcome::final},
      // The error names the file: its stray bytes must not cost the event.
      {"missing file whose name is invalid UTF-8",
       [](const TempDir& d, std::string&) -> S { return d / "gone-\xFF\xFE-\xC3.wav"; }, Outcome::error},
      {"no read permission",
       [=](const TempDir& d, std::string& skip) -> S {
         if (geteuid() == 0) return skip = "running as root, who reads any file", std::nullopt;
         const std::string path = write(d, "locked.wav", wav({}, second));
         // Set after the content is written, since the mode would also keep this process from
         // opening the file.
         fs::permissions(path, fs::perms::none);
         return path;
       },
       Outcome::error},
  };
  return cases;
}

TEST(BadFiles, EachEndsInOneFinalOrOneStatusThreeErrorInBoundedTimeAndMemory) {
  int tried = 0;
  for (const BadFile& c : badFiles()) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, declared before the run so that it outlives the child reading
    // from it.
    TempDir dir;
    std::string skip;
    const auto path = c.make(dir, skip);
    if (!path) {
      std::cout << "skipped: " << c.name << ": " << skip << "\n";
      continue;
    }
    ++tried;
    Measured run({ZENTROVA_DICTATE, "--file", *path});
    auto& child = run.child();
    // An assertion, not an expectation: a hung child leaves nothing to check, and the peak can be
    // read only after the wait. It ends the whole test, so later rows do not run.
    ASSERT_TRUE(child.wait(kWithinSeconds)) << "still running after " << kWithinSeconds << " s";
    const std::string outcome = expectCleanEnding(child, 3);
    if (c.expected != Outcome::either) {
      EXPECT_EQ(outcome, c.expected == Outcome::final ? "final" : "error");
    }
    for (const auto& line : child.lines()) {
      const std::string kind = kindOf(line.text);
      // Live mode's other kinds, such as ready and level, have no place here, and a line that is
      // no event has the kind "" and fails as well.
      EXPECT_TRUE(kind == "partial" || kind == "final" || kind == "error") << "in file mode: " << line.text;
    }
    if (outcome == "error") {
      const std::string message = eventOf(child.lines().back().text)->value("message", "");
      // rfind with position 0 tests for the prefix alone. An event without a message yields "" and
      // fails here.
      EXPECT_EQ(message.rfind("Dictation stopped: ", 0), 0u) << message;
    }
    // The peak is -1 when it could not be read, which would otherwise pass the upper bound
    // unnoticed.
    EXPECT_GT(run.peakMegabytes(), 0);
    EXPECT_LT(run.peakMegabytes(), mostMegabytes());
    std::cout << c.name << ": " << outcome << " in " << child.exitedAt() << " s, "
              << run.peakMegabytes() << " MB: " << child.lines().back().text << "\n";
  }
  std::cout << tried << " hostile inputs tried\n";
  // Four rows can skip themselves; this floor keeps the test from passing when hardly any input
  // was tried.
  EXPECT_GE(tried, 20);
}

}  // namespace
}  // namespace reliability
