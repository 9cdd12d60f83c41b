// Reading and converting audio on its own: resampling, the hand-off from
// the audio thread, cutting at pauses, and reading a stream that cannot seek
// through libsndfile.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound/audio-handoff.h"
#include "platform/sound/pause-cutter.h"
#include "platform/sound/pipe-input.h"
#include "platform/sound/resampler.h"

namespace {

using namespace platform::sound;

// Seconds times this give a sample index, so 2.5 s is sample 40000.
constexpr size_t kRate = 16000;

// A quiet stretch over the [from, to) seconds.
struct Pause {
  double from, to;
  // The pause is filled with this one value, so a higher level makes a louder pause; the noise
  // around it reaches 8000 either way.
  int16_t level = 3;  // a quiet room's dither
};

// Loud noise, with the pauses given.
std::vector<int16_t> noiseWithPauses(double seconds, const std::vector<Pause>& pauses) {
  // The fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> sample(-8000, 8000);
  std::vector<int16_t> audio(static_cast<size_t>(seconds * kRate));
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<int16_t>(sample(random));
  for (const Pause& pause : pauses) {
    // The index is not checked against the audio's size, so a pause must end within `seconds`.
    for (size_t i = static_cast<size_t>(pause.from * kRate); i < static_cast<size_t>(pause.to * kRate); ++i)
      audio[i] = pause.level;
  }
  return audio;
}

// Feeds `audio` in blocks the way a file is read; returns the segments.
std::vector<std::vector<int16_t>> cut(const std::vector<int16_t>& audio, double windowSeconds = 28) {
  PauseCutter cutter(windowSeconds);
  std::vector<std::vector<int16_t>> segments;
  // The last block is usually shorter: 5 s are 80000 samples, that is 39 blocks of 2048 and one of
  // 128.
  for (size_t at = 0; at < audio.size(); at += 2048) {
    cutter.append({audio.begin() + static_cast<std::ptrdiff_t>(at),
                   audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), at + 2048))});
    while (auto segment = cutter.take()) segments.push_back(std::move(*segment));
  }
  // What take() has not handed out comes from finish(); without it the end of the audio would be
  // missing from the joined segments.
  if (auto rest = cutter.finish()) segments.push_back(std::move(*rest));
  return segments;
}

// Joining the segments and comparing with the input shows a sample lost, repeated or moved at a
// cut.
std::vector<int16_t> joined(const std::vector<std::vector<int16_t>>& segments) {
  std::vector<int16_t> out;
  for (const auto& segment : segments) out.insert(out.end(), segment.begin(), segment.end());
  return out;
}

TEST(Resampler, PassesSixteenKilohertzThroughBitExact) {
  std::vector<float> in;
  // Dividing by a power of two is exact in float for these values, so the test can ask for
  // equality rather than nearness.
  for (int value : {0, 1, -1, 12345, -32768, 32767}) in.push_back(value / 32768.0f);
  Resampler resampler;
  std::vector<int16_t> out;
  ASSERT_TRUE(resampler.convert(in.data(), in.size(), 16000, out).ok());
  ASSERT_TRUE(resampler.flush(out).ok());
  EXPECT_EQ(out, (std::vector<int16_t>{0, 1, -1, 12345, -32768, 32767}));
}

TEST(Resampler, ClipsLoudAndSilencesNonFiniteSamples) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> in = {2.0f, -2.0f, nan, inf, -inf};
  Resampler resampler;
  std::vector<int16_t> out;
  ASSERT_TRUE(resampler.convert(in.data(), in.size(), 16000, out).ok());
  // Full scale is 32768, so 2.0 would be 65536 and is held at 32767. Infinities become silence
  // like NaN, not the nearest limit. There is no flush here: at 16 kHz the samples are expected
  // straight from convert().
  EXPECT_EQ(out, (std::vector<int16_t>{32767, -32768, 0, 0, 0}));
}

TEST(Resampler, ConvertsOtherRatesKeepingLengthAndTone) {
  for (double rate : {8000.0, 44100.0, 48000.0, 96000.0}) {
    // One second of a 440 Hz tone in uneven blocks, then the filter's tail.
    std::vector<float> tone(static_cast<size_t>(rate));
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(2 * M_PI * 440 * i / rate);
    Resampler resampler;
    std::vector<int16_t> out;
    // The blocks do not divide each rate evenly: 44100 samples make 44 blocks of 1000 and one of
    // 100. The resampler has to carry its state from call to call for the tone to stay whole.
    for (size_t at = 0; at < tone.size(); at += 1000) {
      ASSERT_TRUE(
          resampler.convert(tone.data() + at, std::min<size_t>(1000, tone.size() - at), rate, out).ok());
    }
    ASSERT_TRUE(resampler.flush(out).ok());
    EXPECT_NEAR(static_cast<double>(out.size()), 16000, 2) << rate;
    double energy = 0;
    // Leaves out 2000 samples at each end, where the filter starts and runs out. The 12000 in
    // between last 0.75 s, which is 330 whole periods of 440 Hz, so no part period skews the mean.
    for (size_t i = 2000; i < 14000; ++i) energy += static_cast<double>(out[i]) * out[i];
    const double rms = std::sqrt(energy / 12000) / 32768;
    // A sine's rms is its peak over the square root of two, here about 0.354 of full scale.
    EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.01) << rate;
  }
}

TEST(Resampler, RefusesRatesThatAreNotRates) {
  const float sample = 0.5f;
  for (double rate : {0.0, -16000.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    Resampler resampler;
    // Starts with a value in it, to show that a refused call neither clears the output nor adds to
    // it.
    std::vector<int16_t> out = {7};
    EXPECT_FALSE(resampler.convert(&sample, 1, rate, out).ok()) << rate;
    EXPECT_EQ(out, std::vector<int16_t>{7}) << rate;
  }
}

TEST(AudioHandoff, KeepsOrderAcrossThreadsAndEndsOnce) {
  AudioHandoff handoff;
  std::thread audio([&handoff] {
    // Each chunk carries its own number as its one sample, so a lost, doubled or swapped chunk
    // shows in `seen`.
    for (int i = 0; i < 1000; ++i) handoff.push({{static_cast<float>(i)}, 16000});
    handoff.end();
    handoff.push({{-1.0f}, 16000});  // after the end: dropped
  });
  std::vector<AudioChunk> taken;
  std::vector<float> seen;
  // `taken` is reused without being cleared here, so the count of 1000 holds only if take()
  // replaces what the last round left in it.
  while (handoff.take(taken)) {
    for (const AudioChunk& chunk : taken) seen.push_back(chunk.samples.at(0));
  }
  // Joined before the ASSERT, whose early return would otherwise destroy a joinable thread and
  // terminate the process. It also makes sure the push after end() has happened before the last
  // take() below.
  audio.join();
  ASSERT_EQ(seen.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_FALSE(handoff.take(taken));
}

// A cut starts a new window. With 28 s, the first cut falls in the pause at 27; the next window
// then reaches to about 55 s, so the pause at 50 is the last within it. The remaining 20 s or so
// fit one window and stay whole, despite the pause at 62.
TEST(PauseCutter, CutsInsidePausesLosingAndRepeatingNothing) {
  const struct {
    const char* what;
    double seconds;
    std::vector<Pause> pauses;
    // Compared with Pause::from by ==, so each entry must repeat the start of one of the case's
    // pauses exactly.
    std::vector<double> cutsWithin;  // one pause per expected cut, by its start
    double windowSeconds = 28;
  } cases[] = {
      {"a few seconds stay one segment", 5, {{2, 3}}, {}},
      {"the last pause in reach of each cut",
       70,
       {{3, 4}, {12, 12.7}, {27, 27.8}, {41, 42}, {50, 50.8}, {62, 63}},
       {27, 50}},
      {"of two equal pauses, the later", 35, {{9, 9.7}, {14, 14.7}}, {14}},
      {"a louder later pause is passed over", 35, {{9, 9.7}, {14, 14.7, 400}}, {9}},
      {"of pauses about as quiet, the later", 35, {{9, 9.7, 200}, {14, 14.7, 250}}, {14}},
      {"a longer window reaches later pauses",
       70,
       {{3, 4}, {12, 12.7}, {27, 27.8}, {41, 42}, {50, 50.8}, {62, 63}},
       {41},
       45},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto audio = noiseWithPauses(c.seconds, c.pauses);
    const auto segments = cut(audio, c.windowSeconds);
    EXPECT_EQ(joined(segments), audio);
    // Must stop the test on a mismatch, since the loop below indexes cutsWithin by segment.
    ASSERT_EQ(segments.size(), c.cutsWithin.size() + 1);
    size_t at = 0;
    for (size_t i = 0; i + 1 < segments.size(); ++i) {
      // The running sum turns segment lengths into the cut's place in the whole audio.
      at += segments[i].size();
      const auto pause = *std::find_if(c.pauses.begin(), c.pauses.end(),
                                       [&](const Pause& p) { return p.from == c.cutsWithin[i]; });
      // Well inside: quiet on both sides of the cut.
      EXPECT_GE(static_cast<double>(at) / kRate, pause.from + 0.2) << "cut " << i;
      // For the pause from 27 to 27.8 s, the cut must lie between 27.2 and 27.6 s.
      EXPECT_LE(static_cast<double>(at) / kRate, pause.to - 0.2) << "cut " << i;
    }
  }
}

TEST(PauseCutter, SpeechWithoutPausesIsStillCutSoMemoryStaysBounded) {
  const auto audio = noiseWithPauses(100, {});
  // A window too short to hold its margins is lengthened to them, not cut
  // past the audio it has.
  for (const auto& [windowSeconds, longest] : {std::pair{28.0, 28.0}, {60.0, 60.0}, {1.0, 9.2}}) {
    SCOPED_TRACE(windowSeconds);
    const auto segments = cut(audio, windowSeconds);
    EXPECT_EQ(joined(segments), audio);
    for (size_t i = 0; i < segments.size(); ++i) {
      EXPECT_LE(segments[i].size(), longest * kRate) << i;
      if (i + 1 < segments.size()) {
        // The last segment is exempt, being whatever is left after the final cut.
        EXPECT_GE(segments[i].size(), 8 * kRate) << i;
      }
    }
  }
}

// A pipe whose writer sends `bytes` and closes; the read end for a PipeInput.
class Pipe {
 public:
  explicit Pipe(std::string bytes) {
    // The setting holds for the whole process. With the signal ignored, a write to a closed pipe
    // returns -1 and the loop below ends.
    signal(SIGPIPE, SIG_IGN);  // a reader that stops early must not end the test
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error("pipe");
    readEnd_ = ends[0];
    // Writing needs its own thread: a pipe holds a limited amount, and a write beyond it waits for
    // the reader. The bytes are moved into the thread, so it does not depend on the constructor's
    // argument.
    writer_ = std::thread([fd = ends[1], bytes = std::move(bytes)] {
      for (size_t at = 0; at < bytes.size();) {
        const ssize_t wrote = write(fd, bytes.data() + at, bytes.size() - at);
        if (wrote <= 0) break;
        // A write may accept just part of what is offered, so the next one goes on from there.
        at += static_cast<size_t>(wrote);
      }
      // Closing the write end is what lets the reader see the end of the stream.
      close(fd);
    });
  }
  // Waits until the writer has sent everything or had a write fail, so a reader that stopped early
  // must have closed its end by now.
  ~Pipe() { writer_.join(); }
  int take() { return readEnd_; }

 private:
  int readEnd_;
  std::thread writer_;
};

// Runs 0, 7, 14 up to 245, then 1, and repeats after 251 bytes. Any 251 bytes in a row differ, so
// a read from a slightly wrong place does not match.
std::string counting(size_t bytes) {
  std::string out(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<char>(i * 7 % 251);
  return out;
}

TEST(PipeInput, SeeksBackWithinItsWindowAndRefusesWhatItNoLongerHolds) {
  const std::string stream = counting(3 * PipeInput::kWindowBytes);
  Pipe pipe(stream);
  // Destroyed before the pipe: its reads end the writer's wait.
  auto input = std::make_unique<PipeInput>(pipe.take());
  SF_VIRTUAL_IO& io = PipeInput::callbacks();
  char buffer[16];
  ASSERT_EQ(io.read(buffer, 12, input.get()), 12);
  EXPECT_EQ(io.seek(0, SEEK_SET, input.get()), 0);  // what format detection does
  // Spans the 12 bytes read before the seek and 4 new ones from the pipe, so the join between held
  // and fresh data is checked too.
  ASSERT_EQ(io.read(buffer, 16, input.get()), 16);
  EXPECT_EQ(std::string(buffer, 16), stream.substr(0, 16));
  EXPECT_EQ(io.seek(-1, SEEK_END, input.get()), -1) << "the end is not known";
  // Forward seeks read on; then a byte well past the window's start.
  EXPECT_EQ(io.seek(2 * PipeInput::kWindowBytes + 100, SEEK_SET, input.get()),
            static_cast<sf_count_t>(2 * PipeInput::kWindowBytes + 100));
  EXPECT_EQ(io.tell(input.get()), static_cast<sf_count_t>(2 * PipeInput::kWindowBytes + 100));
  EXPECT_EQ(io.seek(-100, SEEK_CUR, input.get()), static_cast<sf_count_t>(2 * PipeInput::kWindowBytes));
  ASSERT_EQ(io.read(buffer, 16, input.get()), 16);
  EXPECT_EQ(std::string(buffer, 16), stream.substr(2 * PipeInput::kWindowBytes, 16));
  EXPECT_EQ(io.seek(0, SEEK_SET, input.get()), -1) << "two windows back";
  // To the end: what is left, then nothing.
  std::string rest(stream.size(), '\0');
  // The refused seek must have left the position alone: reading goes on 16 bytes past two windows,
  // so one window less 16 bytes is left of the three.
  const sf_count_t got = io.read(rest.data(), static_cast<sf_count_t>(rest.size()), input.get());
  EXPECT_EQ(got, static_cast<sf_count_t>(stream.size() - 2 * PipeInput::kWindowBytes - 16));
  EXPECT_EQ(io.read(buffer, 16, input.get()), 0);
  // Tells a plain end of stream from a failed read, which a count of 0 alone would not.
  EXPECT_EQ(input->readError(), 0);
}

// FLAC is the format whose decoder seeks back to the start after libsndfile
// has read the header to tell the format.
TEST(PipeInput, LibsndfileReadsAFlacStreamWhole) {
  std::vector<short> samples(5 * kRate);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<short>(8000 * std::sin(i * 0.05));
  // An array rather than a pointer to a literal, because mkstemp writes the chosen name over the
  // X's.
  char path[] = "/tmp/pipe-input-test-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  SF_INFO info{};
  info.samplerate = static_cast<int>(kRate);
  info.channels = 1;
  info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  SNDFILE* out = sf_open(path, SFM_WRITE, &info);
  ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
  sf_write_short(out, samples.data(), static_cast<sf_count_t>(samples.size()));
  // Closing completes the file, so it has to come before the bytes are read back.
  sf_close(out);
  std::string bytes;
  {
    FILE* file = fopen(path, "rb");
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.append(chunk, n);
    fclose(file);
  }
  unlink(path);

  Pipe pipe(bytes);
  auto input = std::make_unique<PipeInput>(pipe.take());
  SF_INFO read{};
  SNDFILE* in = sf_open_virtual(&PipeInput::callbacks(), SFM_READ, &read, input.get());
  ASSERT_NE(in, nullptr) << sf_strerror(nullptr);
  // Room for 100 samples more than were written, so that a decoder returning too many shows in the
  // count.
  std::vector<short> back(samples.size() + 100);
  const sf_count_t got = sf_read_short(in, back.data(), static_cast<sf_count_t>(back.size()));
  sf_close(in);
  ASSERT_EQ(got, static_cast<sf_count_t>(samples.size()));
  back.resize(samples.size());
  // FLAC is lossless and the samples are 16 bits on both sides, so they must match exactly.
  EXPECT_EQ(back, samples);
}

}  // namespace
