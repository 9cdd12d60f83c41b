// The written form of a transcript: segments and hypothesis joined and
// cased; English capitals from the word lists, titles and question marks,
// first on small lists that show each rule, then on Debian's own.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/transcript/transcript.h"
#include "platform/transcript/word-case.h"

namespace {

using namespace platform::transcript;
using Kind = WordCase::Kind;

struct Step {
  enum Kind { kHypothesis, kCommit } kind;
  const char* text;
  const char* expected;  // the whole text after this step
};

struct FormatCase {
  const char* name;
  FormatOptions options;
  std::vector<Step> steps;
};

TEST(Transcript, FormatsSegmentsAndHypothesis) {
  const std::vector<std::string> words = {"Claude", "USDT", "iPhone", "two words", "", "partner"};
  const FormatCase cases[] = {
      {"plain",
       {false, "en", {}},
       {{Step::kHypothesis, "hello", "hello"},
        {Step::kHypothesis, "hello world", "hello world"},
        {Step::kCommit, "hello world", "hello world"},
        {Step::kHypothesis, "again", "hello world again"},
        {Step::kCommit, "", "hello world"},
        {Step::kCommit, "i said", "hello world i said"}}},
      {"punctuated",
       {true, "en", {}},
       {{Step::kHypothesis, "hello there", "Hello there"},
        {Step::kCommit, "hello there", "Hello there."},
        {Step::kHypothesis, "i'm here and i know", "Hello there. I'm here and I know"},
        {Step::kCommit, "i'm here and i know", "Hello there. I'm here and I know."}}},
      {"notes on non-speech dropped",
       {true, "en", {}},
       {{Step::kHypothesis, "[BLANK_AUDIO]", ""},
        {Step::kCommit, "[Music] yes [BLANK_AUDIO]", "Yes."}}},
      // Whisper's caption for music and tones, spelled through byte tokens
      // that its non-speech filter does not know.
      {"music signs dropped, a word beside them kept",
       {true, "en", {}},
       {{Step::kHypothesis, "\u266A", ""},
        {Step::kHypothesis, "\u266A\u266A \u266B", ""},
        {Step::kCommit, "\u266A la la \u266A", "La la."}}},
      {"contextual casing",
       {false, "en", words},
       {{Step::kHypothesis, "ask claude about usdt", "ask Claude about USDT"},
        {Step::kCommit, "iphone two words", "iPhone two words"}}},
      {"casing then sentence case",
       {true, "en", words},
       {{Step::kCommit, "usdt rose", "USDT rose."}, {Step::kCommit, "claude", "USDT rose. Claude."}}},
      {"not english: no pronoun rule",
       {true, "sv", {}},
       {{Step::kCommit, "i i", "I i."}}},
      // Whisper's segments come with a leading space and marks of their own.
      {"written segments",
       {true, "en", words},
       {{Step::kHypothesis, " Ask claude", "Ask Claude"},
        {Step::kCommit, " Ask claude, then wait.", "Ask Claude, then wait."},
        {Step::kHypothesis, " What", "Ask Claude, then wait. What"},
        {Step::kCommit, " What now?", "Ask Claude, then wait. What now?"},
        {Step::kCommit, " iPhone sales", "Ask Claude, then wait. What now? iPhone sales."}}},
      // The recognizer ends a segment on a comma when it guesses speech goes
      // on: the text reads finished until it does; a dictated comma stays.
      {"a recognizer's comma at the end",
       {true, "en", words},
       {{Step::kCommit, " He might even have been made amiable himself,",
         "He might even have been made amiable himself."},
        {Step::kCommit, " and rich;", "He might even have been made amiable himself, and rich."},
        {Step::kHypothesis, " or", "He might even have been made amiable himself, and rich; or"},
        {Step::kCommit, " dear partner comma", "He might even have been made amiable himself, and rich; dear partner,"}}},
      {"written, not english: as recognized",
       {true, "sv", words},
       {{Step::kCommit, " \u00bfQu\u00e9 dijo claude?", "\u00bfQu\u00e9 dijo Claude?"},
        {Step::kCommit, " Nada, comma", "\u00bfQu\u00e9 dijo Claude? Nada, comma."},
        {Step::kCommit, " y usdt.", "\u00bfQu\u00e9 dijo Claude? Nada, comma. Y USDT."}}},
      // A string in lower case sets no casing: the recognizer's capitals stay.
      {"lower-case strings keep the recognizer's capitals",
       {true, "sv", words},
       {{Step::kCommit, " Partner ist unser Partner.", "Partner ist unser Partner."},
        {Step::kCommit, " the partner", "Partner ist unser Partner. The partner."}}},
      {"written, no punctuation asked: the recognizer's own stays",
       {false, "en", words},
       {{Step::kCommit, " Ask claude, comma.", "Ask Claude, comma."},
        {Step::kCommit, " then twelve", "Ask Claude, comma. then twelve"}}},
  };
  for (const FormatCase& c : cases) {
    Transcript transcript(c.options);
    for (const Step& step : c.steps) {
      if (step.kind == Step::kHypothesis)
        transcript.setHypothesis(step.text);
      else
        transcript.commit(step.text);
      EXPECT_EQ(transcript.text(), step.expected) << c.name << " after \"" << step.text << '"';
    }
  }
}

const std::vector<std::string> kDebianLists = {"/usr/share/dict/american-english-small",
                                               "/usr/share/dict/american-english",
                                               "/usr/share/dict/american-english-large"};

// A list of common words, then a larger one: the shape of Debian's lists.
std::shared_ptr<const WordCase> fixtureLists() {
  std::istringstream common(
      "will\nmay\nmark\nbill\nchina\nsmith\nthe\nand\ncalled\nhad\nsaw\ncome\nmax\nin\nvoice\r\n");
  std::istringstream larger(
      "John\njohn\nMonday\nmonday's\nLondon\nEnglish\nenglish\nApril\nMay\nWill\nMark\nBill\n"
      "China\nchina\nSmith\nNASA\nO'Brien\nMac\nMAC\nMax\nmax\nJohn's\nZ\xc3\xbcrich\nsaw\n"
      "British\nMary\nJapan\nI\nDashwood\n");
  return WordCase::fromLists({&common, &larger});
}

TEST(WordCase, CapitalisesWhatTheCommonWordsLeaveNoDoubtAbout) {
  const auto words = fixtureLists();
  ASSERT_TRUE(words);
  const struct {
    const char* word;
    Kind kind;
    const char* capitalised;
  } cases[] = {
      {"monday", Kind::kProper, "Monday"},
      {"john", Kind::kProper, "John"},    // lower case only in the larger list
      {"english", Kind::kProper, "English"},
      {"nasa", Kind::kProper, "NASA"},
      {"o'brien", Kind::kProper, "O'Brien"},
      {"mac", Kind::kProper, "Mac"},      // title case wins over the acronym
      {"will", Kind::kEither, "Will"},    // a name and a common word
      {"may", Kind::kEither, "May"},
      {"china", Kind::kEither, "China"},
      {"max", Kind::kEither, "Max"},      // "\r\n" line endings read too
      {"the", Kind::kCommon, "the"},
      {"saw", Kind::kCommon, "saw"},
      {"dashwood", Kind::kProper, "Dashwood"},
      {"monday's", Kind::kProper, "Monday's"},  // possessives by their stem
      {"john's", Kind::kProper, "John's"},
      {"zurich", Kind::kUnknown, "zurich"},     // letters outside ASCII skipped
      {"paris", Kind::kUnknown, "paris"},
      {"", Kind::kUnknown, ""},
      {"'s", Kind::kUnknown, "'s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(words->kind(c.word), c.kind) << c.word;
    EXPECT_EQ(words->capitalised(c.word), c.capitalised) << c.word;
  }
}

TEST(WordCase, LoadsTheReadableListsAndRefusesWhenNone) {
  EXPECT_EQ(WordCase::load({}), nullptr);
  EXPECT_EQ(WordCase::load({"/nonexistent/list"}), nullptr);
  EXPECT_EQ(WordCase::load({"/"}), nullptr) << "a folder is not a list";
  // A missing common list hands doubt to the next one that can be read.
  const auto words = WordCase::load({"/nonexistent/list", kDebianLists[1]});
  ASSERT_TRUE(words);
  EXPECT_EQ(words->kind("monday"), Kind::kProper);
  EXPECT_EQ(words->kind("john"), Kind::kEither);  // the medium list has "john"
}

TEST(WordCase, DebianListsAreReadOncePerProcess) {
  const auto first = sharedDebianWordCase();
  const auto second = sharedDebianWordCase();
  ASSERT_TRUE(first.get()) << "the Debian word lists are missing: run scripts/setup.sh";
  EXPECT_EQ(first.get().get(), second.get().get());
}

struct Case {
  const char* decoded;
  const char* written;
};

void expectFinished(const FormatOptions& options, const std::shared_ptr<const WordCase>& words,
                    const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Transcript transcript(options, words);
    transcript.commit(c.decoded);
    EXPECT_EQ(transcript.text(), c.written) << '"' << c.decoded << '"';
  }
}

const FormatOptions kEnglish{true, "en", {"Claude", "quote", "USDT"}};

TEST(Transcript, WritesNamesTitlesAndThePronounAsEnglishDoes) {
  expectFinished(kEnglish, fixtureLists(),
                 {
                     {"i saw john in london on monday", "I saw John in London on Monday."},
                     {"it was may and i'm sure", "It was may and I'm sure."},
                     {"they speak english in april", "They speak English in April."},
                     {"nasa and o'brien", "NASA and O'Brien."},
                     {"mark paid the bill in china", "Mark paid the bill in china."},
                     {"the british and mary's", "The British and Mary's."},
                     // Titles, with and without the dictionary's dot, and the name after.
                     {"mr john dashwood had", "Mr. John Dashwood had."},
                     {"and mrs. smith called", "And Mrs. Smith called."},
                     {"dr will and ms may", "Dr. Will and Ms. May."},
                     {"the dr. saw", "The Dr. saw."},  // a common word ends the name at once
                     {"dr smith will", "Dr. Smith will."},  // a twin ends it after the first word
                     {"st john's", "St. John's."},
                     // No second full stop after an abbreviation.
                     {"ask john smith jr", "Ask John smith Jr."},
                     {"mr", "Mr."},
                     // The vocabulary's casing wins over the list and the titles.
                     {"claude quote usdt monday", "Claude quote USDT Monday."},
                 });
}

TEST(Transcript, EndsWhatOpensAsAQuestionWithAQuestionMark) {
  expectFinished(kEnglish, fixtureLists(),
                 {
                     // Question words.
                     {"who called", "Who called?"},
                     {"why not", "Why not?"},
                     {"where is london", "Where is London?"},
                     {"what time is it", "What time is it?"},
                     {"how many people are there", "How many people are there?"},
                     {"how about monday", "How about Monday?"},
                     {"when he came we left", "When he came we left."},
                     {"when the train is late we wait", "When the train is late we wait."},
                     {"what a day", "What a day."},
                     // An auxiliary verb, then its subject.
                     {"did you see it", "Did you see it?"},
                     {"will you come", "Will you come?"},
                     {"did john call mary on monday", "Did John call Mary on Monday?"},
                     {"can claude read", "Can Claude read?"},
                     {"is there time", "Is there time?"},
                     {"don't you know", "Don't you know?"},
                     {"would mr smith come", "Would Mr. Smith come?"},
                     {"ask mr smith jr", "Ask Mr. Smith Jr."},
                     {"will smith called", "Will smith called."},
                     {"don't go", "Don't go."},
                     {"had he married her he might", "Had he married her he might."},
                     {"can", "Can."},
                     {"i can see you", "I can see you."},
                     {"did", "Did."},
                 });
}

TEST(Transcript, KeepsTheEnglishRulesToEnglishPunctuatedText) {
  const auto words = fixtureLists();
  // Not English, or no punctuation asked: only the vocabulary's casing.
  expectFinished({true, "sv", {"Claude"}}, words,
                 {{"did john see claude in london", "Did john see Claude in london."},
                  {"mr i", "Mr i."}});
  expectFinished({false, "en", {"Claude"}}, words,
                 {{"did john see claude in london", "did john see Claude in london"}});
  // No list: sentence case, "I", titles and the word after them, question marks.
  expectFinished(kEnglish, nullptr,
                 {{"did i see mr john dashwood in london", "Did I see Mr. John dashwood in london?"}});
}

TEST(Transcript, PartialsFollowTheRulesButAwaitTheirEndMark) {
  Transcript transcript(kEnglish, fixtureLists());
  transcript.setHypothesis("did john");
  EXPECT_EQ(transcript.text(), "Did John");
  transcript.commit("did john call mary");
  EXPECT_EQ(transcript.text(), "Did John call Mary?");
  transcript.setHypothesis("mr");
  EXPECT_EQ(transcript.text(), "Did John call Mary? Mr.");
  transcript.setHypothesis("mr john saw");
  EXPECT_EQ(transcript.text(), "Did John call Mary? Mr. John saw");
  transcript.commit("mr john saw the");
  EXPECT_EQ(transcript.text(), "Did John call Mary? Mr. John saw the.");
}

// The list decides which of Whisper's sentence-opening capitals a dictated
// "," ";" ":" before the word takes away, and keeps ordinary words from
// merging into a contextual string.
TEST(Transcript, WordListOnWrittenText) {
  expectFinished({true, "en", {"invoice", "Claude"}}, fixtureLists(),
                 {
                     {"Send it. Comma. And mark it.", "Send it, and mark it."},
                     {"Send it. Comma. May I?", "Send it, may I?"},
                     {"Send it. Comma. Will Smith called.", "Send it, Will Smith called."},
                     {"Send it. Comma. Claude will.", "Send it, Claude will."},
                     {"Send it. Comma. John will.", "Send it, John will."},
                     {"Send it. Comma. I will.", "Send it, I will."},
                     {"Send it. Comma. Mr. Smith will.", "Send it, Mr. Smith will."},
                     {"Send it in voice.", "Send it in voice."},
                     {"Send the in voice.", "Send the in voice."},
                 });
  // Without the list the two words merge: nothing tells they are common.
  expectFinished({true, "en", {"invoice"}}, nullptr, {{"Send it in voice.", "Send it invoice."}});
}

// A name the model never met comes back as the nearest spelling it knows:
// a word of no list a letter or two from one string (two from six letters
// on) is that string; words of the lists, and words as near to two
// strings, stay.
TEST(Transcript, NearMissesOfTheStringsAreTheStrings) {
  const auto words = WordCase::load(kDebianLists);
  ASSERT_TRUE(words) << "the Debian word lists are missing: run scripts/setup.sh";
  expectFinished({true, "en", {"Tavrin", "proforma", "USDT", "Neon", "Noen", "QRV", "Zoho"}}, words,
                 {
                     {"Taverin and Tabverin will review it.", "Tavrin and Tavrin will review it."},
                     {"Send the proform, and the performa.", "Send the proforma, and the proforma."},
                     {"Proform first.", "Proforma first."},
                     {"Pay in USDD.", "Pay in USDT."},
                     {"Tavern staff came.", "Tavern staff came."},
                     {"Tabverinn came.", "Tabverinn came."},
                     {"Neen came.", "Neen came."},
                     {"Dashwood came to Norland.", "Dashwood came to Norland."},
                     {"QRX and Zoha.", "QRX and Zoho."},
                 });
}

TEST(Transcript, DebianListsCapitaliseNamesDaysMonthsAndNationalities) {
  const auto words = WordCase::load(kDebianLists);
  ASSERT_TRUE(words) << "the Debian word lists are missing: run scripts/setup.sh";
  expectFinished(kEnglish, words,
                 {
                     {"and mr john dashwood had then leisure", "And Mr. John Dashwood had then leisure."},
                     {"did john call mary on monday", "Did John call Mary on Monday?"},
                     {"we flew from london to paris in april", "We flew from London to Paris in April."},
                     {"the english and the french", "The English and the french."},
                     {"will you see bill and mark in may", "Will you see bill and mark in may?"},
                     {"on friday in september i met german and japanese friends",
                      "On Friday in September I met German and Japanese friends."},
                     {"mrs jennings went to st paul's with dr brown",
                      "Mrs. Jennings went to St. Paul's with Dr. Brown."},
                     {"what did susan say about christmas", "What did Susan say about Christmas?"},
                 });
}

// Whisper capitalises names itself and writes lowercase on purpose: the
// list, which would capitalise "sans" and "pm", leaves its text alone and
// only capitalises text that comes all lowercase and unpunctuated.
// Commands Whisper wrote as a word it nearly heard are marks where the
// words around make the command plain; the same words in their own sense,
// and names, stay.
TEST(Transcript, NearMissesOfCommandsAreMarksWhereThePauseShows) {
  const auto words = WordCase::load(kDebianLists);
  ASSERT_TRUE(words) << "the Debian word lists are missing: run scripts/setup.sh";
  expectFinished(kEnglish, words,
                 {
                     {"Dear John Come, I will be late today period.", "Dear John, I will be late today."},
                     {"Dear John, come, I will be late today.", "Dear John, I will be late today."},
                     {"Dear John Konu, I will be late today.", "Dear John, I will be late today."},
                     {"The meeting is at 330 Kolan bring the slides.", "The meeting is at 3:30: bring the slides."},
                     {"The meeting is at three thirty-colon bring the slides.",
                      "The meeting is at 3:30: bring the slides."},
                     {"Is it ready? I hope so explanation point.", "Is it ready? I hope so!"},
                     {"I hope so, exlamation point.", "I hope so!"},
                     {"Thanks semi colon bye.", "Thanks; bye."},
                     {"We paid the invoice semical they sent the goods.", "We paid the invoice; they sent the goods."},
                     {"Thanks semicolin bye.", "Thanks; bye."},
                     {"Dear partner Kamu the invoice is attached.", "Dear partner, the invoice is attached."},
                     {"Dear partner Kama the invoice is attached.", "Dear partner, the invoice is attached."},
                 });
  expectFinished(kEnglish, words,
                 {
                     {"Come, let's go.", "Come, let's go."},
                     {"Please come, John.", "Please come, John."},
                     {"They come, they go.", "They come, they go."},
                     {"He fell into a coma.", "He fell into a coma."},
                     {"Dear Colin, thanks.", "Dear Colin, thanks."},
                     {"Thanks, Colin, for the help.", "Thanks, Colin, for the help."},
                     {"We bought a gallon of milk.", "We bought a gallon of milk."},
                     {"Ice cream cone, please.", "Ice cream cone, please."},
                     {"Give me an explanation, please.", "Give me an explanation, please."},
                     {"The explanation points to fraud.", "The explanation points to fraud."},
                     {"A long-term plan.", "A long-term plan."},
                     {"Draw a semicircle.", "Draw a semicircle."},
                     {"The semifinal starts.", "The semifinal starts."},
                     {"She read the Kama Sutra.", "She read the Kama Sutra."},
                 });
}

TEST(Transcript, DebianListsLeaveWrittenTextAlone) {
  const auto words = WordCase::load(kDebianLists);
  ASSERT_TRUE(words) << "the Debian word lists are missing: run scripts/setup.sh";
  expectFinished(kEnglish, words,
                 {
                     {"May I ask whether we may go?", "May I ask whether we may go?"},
                     {"Will Smith called Bill about the bill in May.",
                      "Will Smith called Bill about the bill in May."},
                     {"Set it in a sans serif font at 3:30 pm.", "Set it in a sans serif font at 3:30 PM."},
                     {"We flew from london to paris", "We flew from london to paris."},
                     {"we flew from london to paris", "We flew from London to Paris."},
                     {"set it in a sans serif font", "Set it in a Sans serif font."},
                     // A dictated "," before a word Whisper capitalised as a
                     // sentence's first: common words lose the capital.
                     {"Send it. Colon. The invoice.", "Send it: the invoice."},
                     {"He was here. Semicolon. She was there.", "He was here; she was there."},
                     {"Meet me. Comma. Monday works.", "Meet me, Monday works."},
                     {"Send it. Comma. Tavrin will.", "Send it, Tavrin will."},
                     // A title without its dot and no name after it.
                     {"Elm Dr is closed.", "Elm Dr is closed."},
                     {"Ask John Smith Jr about it.", "Ask John Smith Jr about it."},
                 });
  Transcript transcript(kEnglish, words);
  transcript.commit(" Send the invoice,");
  transcript.commit(" And copy Tavrin.");
  EXPECT_EQ(transcript.text(), "Send the invoice, and copy Tavrin.");
}

}  // namespace
