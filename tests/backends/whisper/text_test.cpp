// The engine's rules on words alone: what live text shows of consecutive
// hypotheses, and where a decoded text is cut because the model repeats
// itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "platform/whisper/decode.h"
#include "platform/whisper/live-revision.h"
#include "platform/whisper/local-agreement.h"
#include "platform/whisper/prompt.h"

namespace {

using namespace platform::whisper;

// One hypothesis and the words shown after it; no hypothesis: a new segment.
struct Step {
  const char* hypothesis;
  const char* shown;
  size_t sure = 0;  // words of the hypothesis the caller has other evidence for
  bool lastWordEnded = true;  // false: the audio may end inside its last word
  size_t doubted = SIZE_MAX;  // the first word past the shown ones the decoder doubted
};
struct AgreementCase {
  const char* name;
  std::vector<Step> steps;
};

TEST(LocalAgreement, ShowsWhatConsecutiveHypothesesAgreeOn) {
  const AgreementCase cases[] = {
      {"one hypothesis shows nothing", {{"the", ""}}},
      {"growth one agreed word at a time",
       {{"the", ""},
        {"the pro", "the"},
        {"the proforma", "the"},
        {"the proforma invoice", "the proforma"},
        {"the proforma invoice is", "the proforma invoice"}}},
      {"one other guess rewrites nothing",
       {{"a b c", ""}, {"a b c", "a b c"}, {"a x c", "a b c"}, {"a y c", "a b c"}}},
      {"two hypotheses agreeing on another word do not rewrite it",
       {{"a b c", ""}, {"a b c", "a b c"}, {"a y c", "a b c"}, {"a y c d", "a b c"}}},
      {"four hypotheses agreeing on another word rewrite it",
       {{"a b c", ""},
        {"a b c", "a b c"},
        {"a y c", "a b c"},
        {"a y c d", "a b c"},
        {"a y c d", "a b c"},
        {"a y c d", "a y c"}}},
      {"a first word dropped and restored stays shown, and the words after it grow",
       {{"and he", ""},
        {"and he was", "and he"},
        {"he was not", "and he was"},
        {"he was not an", "and he was not"},
        {"and he was not an ill", "and he was not an"},
        {"and he was not an ill man", "and he was not an ill"}}},
      {"a first word one hypothesis adds holds back nothing after it",
       {{"And Mr. John", ""},
        {"Mr. John Dashwood", "Mr. John"},
        {"And Mr. John Dashwood had", "Mr. John Dashwood"},
        {"And Mr. John Dashwood had then", "Mr. John Dashwood had"}}},
      {"an opening word is lined up once, not everywhere",
       {{"a b c d", ""}, {"x a b c", "a b c"}, {"y x a b c", "a b c"}}},
      {"a shorter hypothesis takes nothing back",
       {{"a b c", ""}, {"a b c", "a b c"}, {"a b", "a b c"}, {"a b", "a b c"}}},
      {"case and punctuation are no new word, written as the newest has them",
       {{"hello world", ""},
        {"hello world", "hello world"},
        {"Hello, world.", "Hello, world."},
        {"hello world how", "hello world"},
        {"Hello world, how are", "Hello world, how"}}},
      {"an agreed respelling of a word a shorter text keeps",
       {{"it is 3:30 now", ""},
        {"it is 3:30 now", "it is 3:30 now"},
        {"It is 3:30", "It is 3:30 now"}}},
      {"a new segment starts from nothing",
       {{"one two", ""},
        {"one two", "one two"},
        {nullptr, ""},
        {"three", ""},
        {"three four", "three"}}},
      {"empty hypotheses show nothing", {{"", ""}, {"", ""}, {"a", ""}, {"a", "a"}}},
      {"sure words show without a second hypothesis, and agreement goes on past them",
       {{"the proforma invoice is", "the proforma", 2},
        {"the proforma invoice is due", "the proforma invoice is", 0},
        {"the proforma invoice is due on Monday", "the proforma invoice is due on", 6}}},
      {"sure words do not replace shown ones they differ from",
       {{"a b c", ""}, {"a b c", "a b c"}, {"a y c d e", "a b c", 4}}},
      {"sure words past the hypothesis' end are no words", {{"a b", "a b", 5}}},
      {"a word that may be half said waits for the next word or the pause",
       {{"Bonjour clair.", "", 0, false},
        {"Bonjour clair", "Bonjour", 0, false},
        {"Bonjour Claire, merci", "Bonjour", 0, false},
        {"Bonjour Claire, merci pour", "Bonjour Claire, merci", 0, false},
        {"Bonjour Claire, merci pour", "Bonjour Claire, merci pour", 0, true}}},
      {"a hypothesis of one word half said shows nothing", {{"tout", "", 0, false}, {"tout", "", 0, false}}},
      {"a doubted guess two hypotheses agree on is not shown before a third heard it otherwise",
       {{"mit dem", "", 0, true, 0},
        {"mit dem", "", 0, true, 0},
        {"mitbringen die", "", 0, true, 0},
        {"mitbringen die neuen", "", 0, true, 0},
        {"mitbringen die neuen", "mitbringen die neuen", 0, true, 3}}},
      {"the words before a doubted one show on two hypotheses, the doubted ones on three",
       {{"viele Grüße", "", 0, true, 1},
        {"viele Grüße und", "viele", 0, true, 1},
        {"viele Grüße und bis", "viele Grüße", 0, true, 1}}},
      {"doubted words wait for the third hypothesis lined up past an opening word",
       {{"And he", "", 0, true, 0}, {"he was", "", 0, true, 0}, {"And he was", "he", 0, true, 0}}},
  };
  for (const AgreementCase& c : cases) {
    LocalAgreement agreement;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      if (step.hypothesis == nullptr) {
        agreement.reset();
        continue;
      }
      const Words hypothesis = wordsOf(step.hypothesis);
      EXPECT_EQ(joined(agreement.update(hypothesis, step.sure, step.lastWordEnded, step.doubted)), step.shown)
          << c.name << ", step " << i << " (\"" << step.hypothesis << "\")";
    }
  }
}

TEST(LocalAgreement, WordsAreComparedAsSpoken) {
  const struct {
    const char* word;
    const char* spoken;
  } cases[] = {
      {"Zoho,", "zoho"},    {"\"Hello!\"", "hello"}, {"3:30", "3:30"},
      {"(aside)", "aside"}, {"U.S.", "u.s"},         {"...", ""},
      {"don't", "don't"},   {"Émile", "Émile"},
  };
  for (const auto& c : cases) EXPECT_EQ(spokenForm(c.word), c.spoken) << c.word;
  EXPECT_EQ(wordsOf("  two\tspaced \n words "), (Words{"two", "spaced", "words"}));
  EXPECT_EQ(joined({"a", "b"}), "a b");
}

// A segment's last decoding against the words its partials showed: the
// reader keeps what was shown and reads on, unless the decoding has left it.
TEST(LocalAgreement, AFinishedSegmentContinuesWhatWasShown) {
  const struct {
    const char* name;
    const char* shown;
    const char* decoded;
    const char* kept;
  } cases[] = {
      {"nothing shown: the decoding", "", "Send it.", "Send it."},
      {"the decoding goes on from the shown words", "send the", "Send the invoice.", "send the invoice."},
      {"a first word restored stays out", "Mr. John Dashwood had", "And Mr. John Dashwood had then leisure.",
       "Mr. John Dashwood had then leisure."},
      {"a shown word dropped stays in", "cold-hearted, and rather selfish,", "cold-hearted, rather selfish, is.",
       "cold-hearted, and rather selfish, is."},
      {"words heard anew stay as shown", "an ill disposed young", "an old-sposed young man.",
       "an ill disposed young man."},
      {"a repeated word pairs with its first place", "to the", "to the shop to the bank.",
       "to the shop to the bank."},
      {"the last shown word missing: the decoding", "the pro", "The proforma invoice.",
       "The proforma invoice."},
      {"most shown words missing: the decoding", "a b c d e", "x y z e f", "x y z e f"},
      {"an empty decoding takes the shown words back", "the", "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(joined(continued(wordsOf(c.shown), wordsOf(c.decoded))), c.kept) << c.name;
}

TEST(Decode, RepeatsAreCutWhereTheModelLoops) {
  const struct {
    const char* text;
    const char* kept;
  } cases[] = {
      // What people say twice stays.
      {"very very good", "very very good"},
      {"It had had no effect.", "It had had no effect."},
      {"I think that that is right.", "I think that that is right."},
      {"that that", "that that"},
      {"the cat sat on the mat", "the cat sat on the mat"},
      {"", ""},
      {"one", "one"},
      // Loops the model falls into: cut after the first round.
      {"Mr. John, Mr. John, Mr. John", "Mr. John,"},
      {"and, and, and", "and,"},
      {"He said and, and, and then", "He said and,"},
      {"had had had", "had"},
      {"Thank you. Thank you.", "Thank you."},
      {"one two three one two three one", "one two three"},
      {"go to the shop go to the shop", "go to the shop"},
      {"at the end of the day, at the end of the day,", "at the end of the day,"},
      {"Mr. John Dash Dash Dash Dash", "Mr. John Dash"},
      // However long the run: a letter's closing said over and over.
      {"call me. Kind regards, and... I will be in the office all week if you want to call me. Kind regards, "
       "and... I will be in the office all week if you want to call me. Kind regards, and... I will",
       "call me. Kind regards, and... I will be in the office all week if you want to"},
      {"Thank you all for your patience during the move. See you at the meeting on Friday morning. Thank you all "
       "for your patience during the move. See you at the meeting on Friday morning.",
       "Thank you all for your patience during the move. See you at the meeting on Friday morning."},
      // A last round that the token bound cut short.
      {"Est-ce que nous pouvons nous voir, je dis au bureau ? Est-ce que nous pouvons nous voir, je dis au bureau",
       "Est-ce que nous pouvons nous voir, je dis au bureau ?"},
      {"We meet at noon in the hall. We meet at noon", "We meet at noon in the hall."},
      // A word the model stutters on goes, with what follows it.
      {"he was not an old-s-y-y-y-y-y-y-y-y-y-y-y-y-", "he was not an"},
      {"Call me at ninenineninenineninenineninenine", "Call me at"},
      // Said again with a word heard otherwise each time.
      {"The customer's servers-alts will be ready next Wednesday. The customer's server's-alts will be ready next "
       "Wednesday. The customer's-serviors-alts will be ready next Wednesday.",
       "The customer's servers-alts will be ready next Wednesday."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(withoutRepeats(c.text), c.kept) << '"' << c.text << '"';
    EXPECT_EQ(loops(c.text), std::string(c.text) != c.kept) << '"' << c.text << '"';
  }
  // A phrase said again later, not back to back, is no loop; nor is a
  // short one said again with a word changed.
  EXPECT_FALSE(loops("Send it to me today. Then call Peter and send it to me again."));
  EXPECT_FALSE(loops("I will call you, I will email you."));
  EXPECT_FALSE(loops("Room one two three, room one two four."));
  EXPECT_FALSE(loops("Please book the room for Monday, please book the car for Tuesday."));
  EXPECT_FALSE(loops("It costs $1,000,000,000. Wait... what? Mississippi, 2020-2020."));
  EXPECT_FALSE(loops("Tell the team in Leeds that the team in"));
  EXPECT_FALSE(loops("We can meet in the office or we can meet"));
}

// A loop is not cut and left: the window is decoded again, and the words
// the loop had taken the place of come back.
TEST(Decode, ALoopingPassIsDecodedAgainUntilOneDoesNotLoop) {
  const std::string loop = "See you on Friday. See you on Friday. See you on Friday.";
  const struct {
    const char* name;
    std::vector<std::string> texts;  // what each attempt writes, in order
    std::string kept;
    size_t tries;
  } cases[] = {
      {"the first pass stands when it does not loop", {"See you on Friday. Bring the slides."},
       "See you on Friday. Bring the slides.", 1},
      {"the second attempt after a loop", {loop, "See you on Friday. Bring the slides."},
       "See you on Friday. Bring the slides.", 2},
      {"the third after two", {loop, loop, "See you on Friday. Bring the slides."},
       "See you on Friday. Bring the slides.", 3},
      {"every attempt loops: the first, cut", {loop, "Bring, bring, bring", loop, loop}, "See you on Friday.", 4},
  };
  for (const auto& c : cases) {
    std::vector<Attempt> tried;
    const auto text = firstWithoutLoop([&](Attempt attempt) -> platform::Result<std::string> {
      tried.push_back(attempt);
      return c.texts.at(tried.size() - 1);
    });
    ASSERT_TRUE(text.ok()) << c.name;
    EXPECT_EQ(*text, c.kept) << c.name;
    ASSERT_EQ(tried.size(), c.tries) << c.name;
    EXPECT_TRUE(std::equal(tried.begin(), tried.end(), std::begin(kAttempts))) << c.name;
  }
  // A decoder failure ends the search with its error.
  size_t calls = 0;
  const auto failed = firstWithoutLoop([&](Attempt) -> platform::Result<std::string> {
    return ++calls == 1 ? platform::Result<std::string>(loop) : platform::Error{"broken"};
  });
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(calls, 2u);
}

// A file's window whose text Whisper ended early is decoded again with
// timestamps; a text that fits its audio is never decoded twice, and the
// second text must earn its place.
TEST(Decode, AFileTextFarShorterThanItsAudioIsDecodedAgainWithTimestamps) {
  const std::string early = "El tren a Sevilla sale tarde.";  // 6 words
  const std::string whole = "El tren a Sevilla sale tarde. Llegaremos a las nueve de la noche.";
  const std::string loop = early + " Sale tarde. Sale tarde. Sale tarde.";
  const struct {
    const char* name;
    double seconds;
    std::vector<std::string> texts;  // what each attempt writes, in order
    std::vector<Attempt> tried;
    std::string kept;
  } cases[] = {
      {"a text that fits its audio", 5.0, {early}, {Attempt::kPlain}, early},
      {"a short window is not judged", 2.9, {"Sí."}, {Attempt::kPlain}, "Sí."},
      {"the model heard no speech", 11.0, {""}, {Attempt::kPlain}, ""},
      {"early: the timestamped text with more words", 11.0, {early, whole},
       {Attempt::kPlain, Attempt::kTimestamps}, whole},
      {"early: a timestamped text no longer stays out", 11.0, {early, "El tren a Sevilla."},
       {Attempt::kPlain, Attempt::kTimestamps}, early},
      {"early: a timestamped text that loops stays out", 11.0, {early, loop},
       {Attempt::kPlain, Attempt::kTimestamps}, early},
      {"early: a timestamped text that hears the window another way stays out", 6.0,
       {"Asevid, supuest?", "Acivid, al supo es, sigo en vacación."}, {Attempt::kPlain, Attempt::kTimestamps},
       "Asevid, supuest?"},
      {"early: a word in four heard otherwise still goes on", 11.0,
       {"El tren a Sevila sale tarde.", whole}, {Attempt::kPlain, Attempt::kTimestamps}, whole},
      {"early after a loop: the timestamped text is not decoded twice", 11.0, {loop, early},
       {Attempt::kPlain, Attempt::kTimestamps}, early},
  };
  for (const auto& c : cases) {
    std::vector<Attempt> tried;
    const auto text = fileText(
        [&](Attempt attempt) -> platform::Result<std::string> {
          tried.push_back(attempt);
          return c.texts.at(tried.size() - 1);
        },
        c.seconds);
    ASSERT_TRUE(text.ok()) << c.name;
    EXPECT_EQ(*text, c.kept) << c.name;
    EXPECT_EQ(tried, c.tried) << c.name;
  }
  // The second decoding's failure is the window's.
  size_t calls = 0;
  const auto failed = fileText(
      [&](Attempt) -> platform::Result<std::string> {
        return ++calls == 1 ? platform::Result<std::string>(early) : platform::Error{"broken"};
      },
      11.0);
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(calls, 2u);
}

// A live segment read twice, the second time in the speaker's pause, keeps
// its first round without the 30 s window's decoding, where the last
// partial heard the same words; the loop guard goes on where it did not.
TEST(Decode, ALiveSegmentReadAgainInItsPauseKeepsTheRoundThePartialHeard) {
  const std::string sentence = "We still need two more drivers for the night shift.";
  const std::string twice = sentence + " " + sentence + " We still need two";
  const std::string whole = "We still need two more drivers for the night shift.";
  const Words heard = wordsOf("we still need two more drivers for the night shift");
  const struct {
    const char* name;
    Words heard;
    std::vector<std::string> texts;  // what each attempt writes, in order
    std::vector<Attempt> tried;
    std::string kept;
  } cases[] = {
      {"no loop", heard, {sentence}, {Attempt::kPlain}, sentence},
      {"read again, the round heard as the partial heard it", heard, {twice}, {Attempt::kPlain}, sentence},
      {"a word of the round heard otherwise", wordsOf("we still need two more drivers for the late shift"),
       {twice, whole}, {Attempt::kPlain, Attempt::kWhole}, whole},
      {"the partial heard more than the round", wordsOf(sentence + " Thanks."), {twice, whole},
       {Attempt::kPlain, Attempt::kWhole}, whole},
      {"the partial heard less", wordsOf("we still need two more drivers"), {twice, whole},
       {Attempt::kPlain, Attempt::kWhole}, whole},
      {"no partial was heard", {}, {twice, whole}, {Attempt::kPlain, Attempt::kWhole}, whole},
      {"a loop inside the sentence took words' place", wordsOf("the the the night shift"),
       {"The the the night shift.", whole}, {Attempt::kPlain, Attempt::kWhole}, whole},
  };
  for (const auto& c : cases) {
    std::vector<Attempt> tried;
    const auto text = finalText(
        [&](Attempt attempt) -> platform::Result<std::string> {
          tried.push_back(attempt);
          return c.texts.at(tried.size() - 1);
        },
        c.heard);
    ASSERT_TRUE(text.ok()) << c.name;
    EXPECT_EQ(*text, c.kept) << c.name;
    EXPECT_EQ(tried, c.tried) << c.name;
  }
}

// Live text's final: each window read again takes its segments' place, and
// every segment's words come once, in order, whatever was revised.
TEST(LiveRevision, EachRevisedWindowTakesItsSegmentsPlaceOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> segments;
    std::vector<size_t> firsts;
    Revisions revised;
    std::vector<std::string> pieces;
  };
  const std::vector<std::string> four = {"one two", "three four", "five six", "seven eight"};
  const Case cases[] = {
      {"nothing revised", four, {0, 2}, {}, four},
      {"a whole window", four, {0, 2}, {{0, {1, "One, two, three, four."}}},
       {"One, two, three, four.", "five six", "seven eight"}},
      {"both windows", four, {0, 2}, {{0, {1, "R1 r1 r1 r1"}}, {2, {3, "R2 r2 r2 r2"}}}, {"R1 r1 r1 r1", "R2 r2 r2 r2"}},
      {"a window's start: the segments after stand", four, {0}, {{0, {1, "R r r r"}}},
       {"R r r r", "five six", "seven eight"}},
      {"the last window only", four, {0, 3}, {{3, {3, "Seven, eight."}}},
       {"one two", "three four", "five six", "Seven, eight."}},
      {"a revision that lost words is passed over", four, {0}, {{0, {2, "one two three"}}}, four},
      {"one that kept most stands", four, {0}, {{0, {2, "one two three four five"}}},
       {"one two three four five", "seven eight"}},
      {"an empty revision of words", four, {0}, {{0, {0, ""}}}, four},
      {"an empty revision of a wordless segment", {"", "one"}, {0, 1}, {{0, {0, ""}}}, {"", "one"}},
      {"a revision past its window is not trusted", four, {0, 2}, {{0, {2, "one two three four five six"}}}, four},
      {"no segments", {}, {}, {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(finalPieces(c.segments, c.firsts, c.revised), c.pieces) << c.name;
}

// The names lead English alone; the commands of the dictated marks lead
// the languages whose commands the model misses unprompted, in their own
// words, when the request adds punctuation.
TEST(Prompt, NamesForEnglishAndCommandsWhereTheModelMissesThem) {
  const struct {
    const char* language;
    std::vector<std::string> strings;
    bool commands;
    const char* prompt;
  } cases[] = {
      {"en", {}, false, ""},
      {"en", {"Zentrova"}, false, "Zentrova."},
      {"en", {"Zoho", "proforma invoice"}, false, "Zoho, proforma invoice."},
      {"en", {"Zoho"}, true,
       "Zoho. Comma, period, question mark, exclamation point, colon, semicolon, new line, new paragraph."},
      {"en", {}, true, "Comma, period, question mark, exclamation point, colon, semicolon, new line, new paragraph."},
      // The multilingual model writes these languages' commands unprompted.
      {"de", {"Zoho"}, true, ""},
      {"fr", {"Zoho"}, true, ""},
      {"it", {}, true, ""},
      // "punto y aparte" is "punto" and "nuevo párrafo", both listed.
      {"es", {}, true,
       "Coma, punto, signo de interrogación, signo de exclamación, dos puntos, punto y coma, nueva línea, nuevo "
       "párrafo."},
      {"de", {"Zoho"}, false, ""},
      {"sv", {"Zoho"}, true, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(promptFor(c.language, c.strings, c.commands), c.prompt) << c.language;
}

}  // namespace
