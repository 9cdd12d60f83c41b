// Live text as a reader sees it: read speech played at ready through the
// virtual microphone. A partial shows what consecutive hypotheses of the
// model agree on, so the words it shows rarely change as the speaker goes
// on, and the final says what the last partial said, with what each
// segment's last decoding heard better.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "rig.h"
#include "support/child.h"
#include "support/recordings.h"
#include "support/wer.h"

namespace {

using nlohmann::json;
using testing_support::Child;
using testing_support::Line;
using Words = std::vector<std::string>;

constexpr double kReadySeconds = 20;
constexpr double kDrainSeconds = 6;

// Each hypothesis ends in a guess at a word still being said, and the
// model drops and restores a sentence's first word between hypotheses:
// shown as they come, they would rewrite a shown word in partial after
// partial. Agreed text does it in 1 or 2 of some 20 to 30 partials on this
// speech ("able to suppose" taken back for "ill disposed" once four
// hypotheses hear it), more on a busy machine, where the model decodes less
// often. Two rewrites are allowed however few the partials.
constexpr double kMostRewritingShare = 0.20;
constexpr size_t kRewritesAlwaysAllowed = 2;

std::string kindOf(const json& event) { return event.is_object() ? event.value("t", "") : ""; }

bool keeps(const Words& before, const Words& after) {
  return after.size() >= before.size() && std::equal(before.begin(), before.end(), after.begin());
}

// Plays the speech at ready and ends the dictation once the text has caught
// up; the partials' words and the final's.
void dictate(const testing_support::PaddedSpeech& speech, std::vector<Words>& partials, Words& final) {
  testing_support::ChildOptions options;
  options.argv = {ZENTROVA_DICTATE, "en-US"};
  options.env = live_rig::serverEnvironment();
  Child child(options);
  ASSERT_GE(
      child.waitForLine([](const Line& l) { return l.text == R"({"t":"ready"})"; }, kReadySeconds), 0)
      << "no ready event; stderr: " << child.stderrText();
  live_rig::Playback playback(speech.path);
  ASSERT_TRUE(playback.finish(speech.seconds + 5));
  const double playedTo = child.elapsed();
  // The pause after the speech ends its segment: the partial that commits
  // it comes once the model is through, well within a second on an idle
  // machine, many seconds later on one whose processors are all taken.
  child.waitForLine(
      [&](const Line& l) {
        return l.seconds > playedTo && kindOf(json::parse(l.text, nullptr, false)) == "partial";
      },
      30);
  child.write("stop\n");
  const int last = child.waitForLine(
      [](const Line& l) { return kindOf(json::parse(l.text, nullptr, false)) == "final"; }, kDrainSeconds);
  ASSERT_GE(last, 0) << "no final event";
  for (const Line& line : child.lines()) {
    const json event = json::parse(line.text, nullptr, false);
    if (kindOf(event) == "partial") partials.push_back(wer::words(event.value("text", "")));
  }
  final = wer::words(json::parse(child.lines()[last].text).value("text", ""));
}

TEST(LiveText, ShownWordsHoldStillWhileTheSpeakerGoesOn) {
  if (live_rig::serverEnvironment().empty()) GTEST_SKIP() << "the PulseAudio rig is not running";
  std::vector<Words> partials;
  Words final;
  ASSERT_NO_FATAL_FAILURE(dictate(testing_support::longerSpeech(), partials, final));
  // The model, not a timer, sets the pace: on a slow core (a whole pass
  // over 8 s of speech takes some 2 s there) 26 s of speech bring five or
  // six partials, on a fast one some 25.
  ASSERT_GE(partials.size(), 4u) << "too few partials to tell";

  size_t rewriting = 0;
  for (size_t i = 1; i < partials.size(); ++i) rewriting += keeps(partials[i - 1], partials[i]) ? 0 : 1;
  const double share = static_cast<double>(rewriting) / static_cast<double>(partials.size() - 1);
  std::cout << rewriting << " of " << partials.size() - 1 << " partials rewrite a shown word (" << share
            << ")\n";
  EXPECT_TRUE(share <= kMostRewritingShare || rewriting <= kRewritesAlwaysAllowed)
      << rewriting << " of " << partials.size() - 1 << " partials";

  // Holding still must not mean holding back: the partials showed most of
  // what the final says.
  size_t mostShown = 0;
  for (const Words& partial : partials) mostShown = std::max(mostShown, partial.size());
  EXPECT_GE(mostShown * 2, final.size())
      << "the partials showed at most " << mostShown << " of " << final.size() << " words";

  // The final is the last partial with what each segment's last decoding
  // heard better (a first "And" it restores, a word it hears anew: some 5
  // to 9 % of the words on this speech) and what had not been agreed yet:
  // never other text.
  const Words& shown = partials.back();
  const Words finalOpening(final.begin(), final.begin() + std::min(final.size(), shown.size()));
  EXPECT_LE(wer::errors(shown, finalOpening), std::max<size_t>(3, shown.size() * 15 / 100))
      << "the final strays from the last partial";
  EXPECT_GE(final.size() + 2, shown.size()) << "the final drops what the last partial showed";
}

}  // namespace
