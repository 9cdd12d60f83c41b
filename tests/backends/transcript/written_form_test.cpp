// The written form, one spoken~written table per category: each spoken
// line is a finished segment as a recognizer gives it, a decoder's
// lowercase words or Whisper's written text, the written line the whole
// text a person would write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/transcript/transcript.h"

namespace {

using namespace platform::transcript;

struct Case {
  const char* spoken;
  const char* written;
};

const FormatOptions kEnglish{
    true, "en", {"Claude", "quote", "USDT", "TRC20", "invoice", "partner", "Zoho", "Zoho Books", "proforma", "C++"}};

std::string written(const std::string& segment) {
  Transcript transcript(kEnglish);
  transcript.commit(segment);
  return transcript.text();
}

// Written text is written already: formatting it again changes nothing.
void expectWritten(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(written(c.spoken), c.written) << '"' << c.spoken << '"';
    EXPECT_EQ(written(c.written), c.written) << "again: \"" << c.written << '"';
  }
}

TEST(WrittenForm, Cardinal) {
  expectWritten({
      {"two hundred twelve items", "212 items."},
      {"sixty seven", "67."},
      {"two hundred and five", "205."},
      {"one hundred", "100."},
      {"twelve people", "12 people."},
      {"ten of clubs", "10 of clubs."},
      // A lone digit word stays a word unless a unit follows.
      {"three items", "Three items."},
      {"zero", "Zero."},
      {"nine lives", "Nine lives."},
      {"five kilometers", "5 kilometers."},
      {"five o'clock", "5 o'clock."},
      // "hundred" without a number before it is not one.
      {"a hundred people", "A hundred people."},
      // Two numbers that cannot be one stay apart.
      {"sixty seventy", "60 70."},
      // Whisper's words for numbers, hyphens and all.
      {"We have twenty-five items.", "We have 25 items."},
      {"Two hundred forty-two, then ninety-nine.", "242, then 99."},
      {"Three items.", "Three items."},
      {"twenty-first", "Twenty-first."},  // an ordinal outside a date stays
  });
}

TEST(WrittenForm, Thousands) {
  expectWritten({
      {"eighteen thousand", "18,000."},
      {"twenty five hundred", "2,500."},
      {"one thousand two hundred fifty", "1,250."},
      {"one thousand", "1,000."},
      {"nine hundred ninety nine", "999."},
      {"ten thousand and one", "10,001."},
      {"two million five hundred thousand", "2,500,000."},
      {"three million people", "3 million people."},
      {"one billion two hundred million", "1,200,000,000."},
  });
}

TEST(WrittenForm, Decimal) {
  expectWritten({
      {"three point five", "3.5."},
      {"zero point eight", "0.8."},
      {"three point one four", "3.14."},
      {"one point two million", "1.2 million."},
      {"twelve hundred point five", "1,200.5."},
      // "point" with no digit after it is a word.
      {"at one point we left", "At one point we left."},
      {"two point", "Two point."},
  });
}

TEST(WrittenForm, Money) {
  expectWritten({
      {"the invoice total is three hundred forty dollars", "The invoice total is $340."},
      {"forty five dollars and fifty cents", "$45.50."},
      {"forty five dollars and five cents", "$45.05."},
      {"one point two million dollars", "$1.2 million."},
      {"eight hundred euros", "€800."},
      {"one dollar", "$1."},
      {"five dollars", "$5."},
      {"three million dollars", "$3 million."},
      {"twenty five hundred usdt", "2,500 USDT."},
      {"eighteen thousand pounds", "18,000 pounds."},
      {"fifty cents", "50 cents."},
      {"five usdt on trc20", "5 USDT on TRC20."},
      {"It costs twenty five hundred USDT.", "It costs 2,500 USDT."},
      {"It costs forty-five dollars and fifty cents.", "It costs $45.50."},
      {"It costs three hundred forty dollars, or more.", "It costs $340, or more."},
      // Without a number the currency is a word.
      {"dollars and cents", "Dollars and cents."},
      {"five dollars and a coin", "$5 and a coin."},
  });
}

TEST(WrittenForm, Percent) {
  expectWritten({
      {"twelve percent", "12%."},
      {"three point five percent", "3.5%."},
      {"five percent", "5%."},
      {"one hundred per cent", "100%."},
      {"percent of it", "Percent of it."},
      {"Growth was three point five percent.", "Growth was 3.5%."},
      {"Twelve percent, they said.", "12%, they said."},
  });
}

TEST(WrittenForm, Time) {
  expectWritten({
      {"at three thirty", "At 3:30."},
      {"nine fifteen a.m.", "9:15 AM."},
      {"nine fifteen a. m.", "9:15 AM."},
      {"four forty five p.m.", "4:45 PM."},
      {"four forty five pm", "4:45 PM."},
      {"ten a.m.", "10 AM."},
      {"seven oh five p.m.", "7:05 PM."},
      {"At seven oh-five p.m.", "At 7:05 PM."},
      {"twelve fifteen", "12:15."},
      {"three thirty on march fifth", "3:30 on March 5."},
      {"Meet at nine fifteen a m.", "Meet at 9:15 AM."},
      {"Meet at nine fifteen a.m., then go.", "Meet at 9:15 AM, then go."},
      {"Meet at three twenty-five.", "Meet at 3:25."},
      // Digits the model wrote without the colon, before a half of the day.
      {"The meeting starts at 915 am.", "The meeting starts at 9:15 AM."},
      {"Call at 9-05 p.m., then go.", "Call at 9:05 PM, then go."},
      {"It starts at 1230 pm", "It starts at 12:30 PM."},
      {"It starts at 1275 pm", "It starts at 1275 pm."},
      {"We sold 915 on Monday.", "We sold 915 on Monday."},
      // Punctuation between the words parts them: no time across a full stop.
      {"It costs three. Thirty came.", "It costs three. 30 came."},
      // Not a time: no minutes nor half of the day, or minutes past 59.
      {"at three", "At three."},
      {"five seventy", "Five 70."},
  });
}

TEST(WrittenForm, Date) {
  expectWritten({
      {"march fifth", "March 5."},
      {"june twenty first", "June 21."},
      {"october third twenty twenty four", "October 3, 2024."},
      {"december twenty fifth two thousand and five", "December 25, 2005."},
      {"on may second", "On May 2."},
      {"june twenty", "June 20."},
      {"On March twenty-first, twenty twenty-four.", "On March 21, 2024."},
      // "may" and "march" are verbs after a subject, or without an ordinal.
      {"we may second the motion", "We may second the motion."},
      {"they march first", "They march first."},
      {"march five miles", "March 5 miles."},
      {"june forty", "June 40."},
  });
}

TEST(WrittenForm, Year) {
  expectWritten({
      {"in twenty twenty five", "In 2025."},
      {"nineteen ninety nine", "1999."},
      {"in two thousand five", "In 2005."},
      {"since eighteen hundred", "Since 1800."},
      {"in ten fifty", "In 1050."},
      {"twenty oh five", "2005."},
      {"In twenty twenty-four we grew.", "In 2024 we grew."},
      // Without "in" a short year is a time; a long one a number.
      {"ten fifty", "10:50."},
      {"two thousand five", "2,005."},
  });
}

TEST(WrittenForm, DigitString) {
  expectWritten({
      {"order four five six seven", "Order 4567."},
      {"five five", "55."},
      {"zero one", "01."},
      {"call five five five one two one two", "Call 5551212."},
  });
}

TEST(WrittenForm, DictatedMarks) {
  expectWritten({
      {"dear partner comma the invoice is attached period",
       "Dear partner, the invoice is attached."},
      {"did you pay question mark", "Did you pay?"},
      {"great exclamation point", "Great!"},
      {"great exclamation mark", "Great!"},
      {"note colon pay now", "Note: pay now."},
      {"one semicolon two", "One; two."},
      {"one semi colon two", "One; two."},
      {"it stopped full stop then it went", "It stopped. Then it went."},
      // A unit of time without a count before "period" is no period of time.
      {"i will be late to day period", "I will be late to day."},
      {"we worked all day period then we left", "We worked all day. Then we left."},
      {"thanks new line best regards", "Thanks\nBest regards."},
      {"thanks new paragraph regards", "Thanks\n\nRegards."},
      // A dictated mark takes the place of the automatic one.
      {"did you pay period", "Did you pay."},
      {"paid question mark question mark", "Paid?"},
      {"paid period question mark", "Paid?"},
      {"paid new line new paragraph", "Paid\n\n"},
      {"paid new line comma", "Paid\n"},
      // A mark with nothing before it has nothing to attach to.
      {"comma hello", "Hello."},
      {"comma", ""},
      // The sentence after a dictated end mark asks its own question.
      {"i paid period did you question mark", "I paid. Did you?"},
      {"i paid period did you", "I paid. Did you?"},
  });
}

// Whisper writes the command words with punctuation of its own around them:
// the mark it put before the command goes, the one after it too.
TEST(WrittenForm, DictatedMarksInWrittenText) {
  expectWritten({
      {"Send the invoice comma and copy Tavrin", "Send the invoice, and copy Tavrin."},
      {"Send the invoice, comma, and copy Tavrin.", "Send the invoice, and copy Tavrin."},
      {"Send the invoice. Period.", "Send the invoice."},
      {"We're done. Full stop.", "We're done."},
      {"Is it done question mark", "Is it done?"},
      {"Is it done? Question mark.", "Is it done?"},
      {"Is it done. Question mark.", "Is it done?"},
      {"Paid? Period.", "Paid."},
      {"Thanks! Exclamation mark.", "Thanks!"},
      {"One semi-colon two.", "One; two."},
      {"Comma.", ""},
      {"Is it done question mark yes it is", "Is it done? Yes it is."},
      // Whisper's capital after a dictated "," needs the word list to go
      // (transcript_test.cpp); names and "I" keep theirs.
      {"Send it. Colon. The invoice.", "Send it: The invoice."},
      {"Send it. Comma. I will, Tavrin.", "Send it, I will, Tavrin."},
      // A line feed keeps the mark Whisper put before it.
      {"first line. New paragraph. Second line.", "First line.\n\nSecond line."},
      {"Dear partner, new line, thanks.", "Dear partner,\nThanks."},
      {"Line one newline line two", "Line one\nLine two."},
      {"Hello. New line.", "Hello.\n"},
      // Marks around a command word's noun stay.
      {"The U.S. Period.", "The U.S."},
      {"It was a long period of time.", "It was a long period of time."},
      {"Extend the trial period.", "Extend the trial period."},
      {"Put a comma there, please.", "Put a comma there, please."},
  });
  // A dictated comma ends the text as said; the same comma written by the
  // recognizer at the very end is its guess that speech goes on, and the
  // finished text ends with a full stop instead.
  EXPECT_EQ(written("Hello, comma."), "Hello,");
  EXPECT_EQ(written("Hello,"), "Hello.");
}

TEST(WrittenForm, MustNotChange) {
  expectWritten({
      {"wait a second", "Wait a second."},
      {"the first time", "The first time."},
      {"one of them", "One of them."},
      {"on second thought", "On second thought."},
      {"a long period of time", "A long period of time."},
      {"the trial period", "The trial period."},
      {"a period when we met", "A period when we met."},
      {"a thirty day period", "A 30 day period."},
      {"within a 30-day period", "Within a 30-day period."},
      {"the five year period ends", "The five year period ends."},
      {"the day period", "The day period."},
      {"a new line of products", "A new line of products."},
      {"put a comma there", "Put a comma there."},
      {"send the quote", "Send the quote."},
      {"the second quarter", "The second quarter."},
      {"march on", "March on."},
  });
}

// A recognizer that writes may spell a title out or leave it without its
// dot; before a name it is written as a person writes it. Without a name
// after it, or in another case, the word stays.
TEST(WrittenForm, TitlesBeforeAName) {
  expectWritten({
      {"And mister John Dashwood had then leisure.", "And Mr. John Dashwood had then leisure."},
      {"And Mr John Dashwood had then leisure.", "And Mr. John Dashwood had then leisure."},
      {"Mister Smith called.", "Mr. Smith called."},
      {"Mrs Brown lives in Boston.", "Mrs. Brown lives in Boston."},
      {"Ms Taylor met Dr Jones at St Paul's.", "Ms. Taylor met Dr. Jones at St. Paul's."},
      {"Ask Messrs Smith and Jones.", "Ask Messrs. Smith and Jones."},
      {"Could mister Tavrin come?", "Could Mr. Tavrin come?"},
      // No name after it: a form of address, a noun, another word.
      {"Thank you, mister.", "Thank you, mister."},
      {"Hey mister, wait for me.", "Hey mister, wait for me."},
      {"He is a mister nobody.", "He is a mister nobody."},
      {"Mister I am not.", "Mister I am not."},
      {"Mr, you said?", "Mr, you said?"},
      {"The MS team and the DR site.", "The MS team and the DR site."},
  });
}

// Digits Whisper chose a form of its own for, in the tables' style: the
// words around them tell what they are.
TEST(WrittenForm, WhisperDigitsInTheTablesStyle) {
  expectWritten({
      // Times it wrote without the colon, where a time was said.
      {"The meeting is at 330.", "The meeting is at 3:30."},
      {"The meeting is at 3 30, bring the slides.", "The meeting is at 3:30, bring the slides."},
      {"Call me at 9.15 tomorrow.", "Call me at 9:15 tomorrow."},
      {"Call me at 915 tomorrow.", "Call me at 9:15 tomorrow."},
      {"We open by 1030 and close until 1245.", "We open by 10:30 and close until 12:45."},
      {"Send it by 5.30 today.", "Send it by 5:30 today."},
      {"It starts at 9.15 a.m.", "It starts at 9:15 AM."},
      {"It starts at 9 15 pm.", "It starts at 9:15 PM."},
      {"It starts at 3 05.", "It starts at 3:05."},
      // Its halves of the day.
      {"Meet at 9:15 a.m. tomorrow.", "Meet at 9:15 AM tomorrow."},
      {"Meet at 10 p.m.", "Meet at 10 PM."},
      {"Meet at 9am or 4.30pm.", "Meet at 9 AM or 4:30 PM."},
      {"The shop opens at 8 a. m.", "The shop opens at 8 AM."},
      {"Call me back at 2 15pm.", "Call me back at 2:15 PM."},
      {"Call me back at 215pm.", "Call me back at 2:15 PM."},
      // Thousands grouped where they count something.
      {"Send 2500 USDT to the partner.", "Send 2,500 USDT to the partner."},
      {"The invoice lists 1250 units.", "The invoice lists 1,250 units."},
      {"We expect 3400 visitors.", "We expect 3,400 visitors."},
      {"It weighs 12000 kilograms.", "It weighs 12,000 kilograms."},
      // Its signs, percent and cents.
      {"The budget is 800 euros.", "The budget is €800."},
      {"The fee is 1200 dollars per month.", "The fee is $1,200 per month."},
      {"She paid 45 dollars and 50 cents.", "She paid $45.50."},
      {"It costs 1.2 million dollars.", "It costs $1.2 million."},
      {"Sales grew 7 percent.", "Sales grew 7%."},
      {"Sales grew 3.5 per cent.", "Sales grew 3.5%."},
      // Ordinal days in a date.
      {"The invoice is due on March 5th.", "The invoice is due on March 5."},
      {"It arrives on June 21st, 2024.", "It arrives on June 21, 2024."},
      {"It arrives June 2nd 2025.", "It arrives June 2, 2025."},
      {"We signed on October 3rd, 2024.", "We signed on October 3, 2024."},
      // Digits said one by one.
      {"Please check order 4 5 6 7.", "Please check order 4567."},
      // The same forms from a recognizer that writes times with a dot.
      {"The train leaves at 10.45.", "The train leaves at 10:45."},
      {"We close the office at 5.30 today.", "We close the office at 5:30 today."},
      {"The meeting starts at 9.15am.", "The meeting starts at 9:15 AM."},
      {"The webinar begins at four PM.", "The webinar begins at 4 PM."},
      {"Please call me back at 2 15 p.m.", "Please call me back at 2:15 PM."},
      {"The transfer of 7500 USDT is confirmed.", "The transfer of 7,500 USDT is confirmed."},
  });
}

// Digits that the words around do not make a time or a count stay as
// Whisper wrote them: a guess would change the value.
TEST(WrittenForm, WhisperDigitsThatMustNotChange) {
  expectWritten({
      {"We sold 330 on Monday.", "We sold 330 on Monday."},
      {"Heat it at 330 degrees.", "Heat it at 330 degrees."},
      {"The stock stands at 3.30 today.", "The stock stands at 3.30 today."},
      {"It is priced at 915.", "It is priced at 915."},
      {"At 330 pounds it is heavy.", "At 330 pounds it is heavy."},
      {"Rates rose 3.30 points.", "Rates rose 3.30 points."},
      {"Meet at 1275 pm", "Meet at 1275 pm."},
      {"At 1300 we stop.", "At 1300 we stop."},
      {"Please check order 4567.", "Please check order 4567."},
      {"Room 1250 units are sold.", "Room 1250 units are sold."},
      {"In 1999 prices rose.", "In 1999 prices rose."},
      {"The company was founded in 2025.", "The company was founded in 2025."},
      {"We paid 2500.", "We paid 2500."},
      {"Call 555-1212 at 3:30.", "Call 555-1212 at 3:30."},
      {"It is the 5th of March.", "It is the 5th of March."},
      {"She came 5th in the race.", "She came 5th in the race."},
      {"We have 3 30-day plans.", "We have 3 30-day plans."},
      {"Pages 3 4 and 7.", "Pages 3 4 and 7."},
      // Dotted digits that are amounts, not times.
      {"The price rose by 3.30.", "The price rose by 3.30."},
      {"Costs were cut by 915 this year.", "Costs were cut by 915 this year."},
      {"It weighs 9.15 kilograms.", "It weighs 9.15 kilograms."},
      {"Version 3.30 is out.", "Version 3.30 is out."},
      {"At 9.15 percent it is too high.", "At 9.15% it is too high."},
      {"The payment was £18,000.", "The payment was £18,000."},
  });
}

// Whisper's text as it writes it stays exactly as written.
TEST(WrittenForm, WrittenTextStaysAsWritten) {
  const char* const texts[] = {
      "Send the proforma invoice to Zoho, and copy Tavrin.",
      "It costs $340.",
      "At 3:30 PM.",
      "On March 5, 2024, we paid 2,500 USDT, or 12% more.",
      "It is 3.5 times more, about 1.2 million.",
      "It's about 5 kilometers, $5, 10%.",
      "\"Is it done?\" he asked.",
      "He said, \"Send it.\"",
      "Mr. Smith and Dr. Jones met in the U.S., etc.",
      "It's the users' files (see attached), isn't it?",
      "May I ask whether we may go? Will Smith called.",
      "We met in 2025; the second quarter was good.",
      "Call me at 555-1212 or tavrin@zoho.com.",
      "Visit zoho.com. Then pay.",
      "A well-known, long-term plan.",
      "Wait... So, what's next?",
      "Hmm \u2014 interesting.",
      "Three items, one of them red.",
      "iPhone sales rose.",
      "Plan B.",
      "Really?!",
      "One: two; three.",
  };
  for (const char* text : texts) EXPECT_EQ(written(text), text);
}

// The contextual strings take the place of the words that spell them,
// however Whisper parts or dots them; nothing else merges.
TEST(WrittenForm, ContextualStringsSpelledApart) {
  expectWritten({
      {"Ask zoho, then zoho's team.", "Ask Zoho, then Zoho's team."},
      {"Pay on T.R.C. 20 please.", "Pay on TRC20 please."},
      {"Pay on TRC-20, please.", "Pay on TRC20, please."},
      {"Pay on trc 20.", "Pay on TRC20."},
      {"Send U.S.D.T. now.", "Send USDT now."},
      {"Send USD T now.", "Send USDT now."},
      {"Send five U.S.D.T.", "Send 5 USDT."},
      {"Attach the pro forma.", "Attach the proforma."},
      {"Attach the Pro-forma, please.", "Attach the proforma, please."},
      {"Use zoho books today.", "Use Zoho Books today."},
      {"(Zoho Books) is ours.", "(Zoho Books) is ours."},
      {"Learn c++ now.", "Learn C++ now."},
      // Punctuation parts a run; words that only begin a string stay.
      {"Attach the pro, forma.", "Attach the pro, forma."},
      {"Send USD today.", "Send USD today."},
      {"The TRC 21 chain.", "The TRC 21 chain."},
      // A string never takes in the number said after it.
      {"We received TRC201250 USDT.", "We received TRC20 1,250 USDT."},
      {"Send USDT2500 today.", "Send USDT 2500 today."},
      {"Send 5 USDTs.", "Send 5 USDTs."},
      // A string with signs beyond letters is found only as one word.
      {"Plan C.", "Plan C."},
      {"Learn C plus plus.", "Learn C plus plus."},
  });
}

// Marks and numbers across segments and in the hypothesis, as file and live
// recognition deliver them.
TEST(WrittenForm, AcrossSegmentsAndHypotheses) {
  struct Step {
    bool commit;
    const char* text;
    const char* expected;
  };
  const std::vector<std::vector<Step>> runs = {
      {{false, "dear partner", "Dear partner"},
       {true, "dear partner", "Dear partner."},
       {false, "comma the", "Dear partner, the"},
       {true, "comma the invoice", "Dear partner, the invoice."}},
      {{true, "dear partner comma", "Dear partner,"},
       {true, "the invoice", "Dear partner, the invoice."}},
      {{true, "hello", "Hello."}, {true, "new line thanks", "Hello\nThanks."}},
      {{true, "hello new paragraph", "Hello\n\n"}, {true, "thanks", "Hello\n\nThanks."}},
      {{true, "paid", "Paid."}, {true, "question mark", "Paid?"}, {true, "next", "Paid? Next."}},
      // The hypothesis is written as its finished segment will be.
      {{false, "three hundred", "300"},
       {false, "three hundred forty dollars", "$340"},
       {true, "three hundred forty dollars", "$340."}},
      // Whisper's segments: its leading space goes; a segment ending with its
      // own mark gets none added, one without gets the automatic one.
      {{false, " Send the invoice", "Send the invoice"},
       {true, " Send the invoice.", "Send the invoice."},
       {false, " Did you", "Send the invoice. Did you"},
       {true, " Did you pay", "Send the invoice. Did you pay?"},
       {true, " Yes, twelve percent!", "Send the invoice. Did you pay? Yes, 12%!"}},
      // Whisper's comma at the end reads as a full stop while nothing
      // follows, and is its comma again once the next segment comes.
      {{true, " Send the invoice,", "Send the invoice."},
       {true, " and copy Tavrin", "Send the invoice, and copy Tavrin."}},
      // A hypothesis keeps Whisper's own marks, and a command word in it
      // becomes its mark as soon as it is heard.
      {{false, " Send the invoice comma", "Send the invoice,"},
       {false, " Send the invoice, comma, and", "Send the invoice, and"},
       {true, " Send the invoice, comma, and copy Tavrin.", "Send the invoice, and copy Tavrin."}},
      // A command opening the next segment replaces Whisper's mark before it.
      {{true, " Send the invoice.", "Send the invoice."},
       {false, " Comma,", "Send the invoice,"},
       {true, " Comma, and copy Tavrin.", "Send the invoice, and copy Tavrin."},
       {true, " Question mark.", "Send the invoice, and copy Tavrin?"}},
      // A line feed opening it keeps Whisper's mark, replacing only the
      // automatic one; a mark after the line feed has nothing to attach to.
      {{true, " Thanks.", "Thanks."},
       {true, " New paragraph. Best regards", "Thanks.\n\nBest regards."},
       {true, " New line.", "Thanks.\n\nBest regards\n"},
       {true, " Comma. Tavrin", "Thanks.\n\nBest regards\nTavrin."}},
  };
  for (const auto& steps : runs) {
    Transcript transcript(kEnglish);
    for (const Step& step : steps) {
      if (step.commit)
        transcript.commit(step.text);
      else
        transcript.setHypothesis(step.text);
      EXPECT_EQ(transcript.text(), step.expected) << '"' << step.text << '"';
    }
  }
}

// German, French, Spanish and Italian: the language's commands are marks,
// placed as in English; the same words as nouns stay words.
TEST(WrittenForm, DictatedMarksInOtherLanguages) {
  const struct {
    const char* language;
    std::vector<Case> cases;
  } languages[] = {
      {"de",
       {{"Sehr geehrter Herr Weber Komma die Rechnung ist beigefügt Punkt",
         "Sehr geehrter Herr Weber, die Rechnung ist beigefügt."},
        {"Haben Sie das Angebot erhalten, Fragezeichen.", "Haben Sie das Angebot erhalten?"},
        {"Ist der Bericht fertig, frage Zeichen, ich hoffe es.", "Ist der Bericht fertig? Ich hoffe es."},
        {"Die Rechnung ist beigefügt-Punkt.", "Die Rechnung ist beigefügt."},
        {"Die Zahlung ist angekommen Ausrufezeichen", "Die Zahlung ist angekommen!"},
        {"Bitte beachten Sie Doppelpunkt der Preis", "Bitte beachten Sie: der Preis."},
        {"Eins Semikolon zwei", "Eins; zwei."},
        {"Vielen Dank. Neuer Absatz. Mit freundlichen Grüßen", "Vielen Dank.\n\nMit freundlichen Grüßen."},
        {"Erste Zeile neue Zeile zweite Zeile", "Erste Zeile\nZweite Zeile."},
        // Nouns and numbers.
        {"Das ist der springende Punkt.", "Das ist der springende Punkt."},
        {"Ein wichtiger Punkt fehlt.", "Ein wichtiger Punkt fehlt."},
        {"Vielen Dank, neuer, Absatz, mit freundlichen Grüßen.", "Vielen Dank,\n\nMit freundlichen Grüßen."},
        {"Erster Punkt der Liste.", "Erster Punkt der Liste."},
        {"Es sind 3 Komma 5 Prozent.", "Es sind 3 Komma 5 Prozent."},
        {"Wir treffen uns Punkt 10 Uhr.", "Wir treffen uns Punkt 10 Uhr."},
        {"Setze ein Komma dahin.", "Setze ein Komma dahin."}}},
      {"fr",
       {{"Cher Monsieur Dubois virgule la facture est jointe point", "Cher Monsieur Dubois, la facture est jointe."},
        {"Avez-vous reçu le devis point d'interrogation", "Avez-vous reçu le devis?"},
        {"Le paiement est arrivé, point d'exclamation.", "Le paiement est arrivé!"},
        // The model's own mark before the command, French spacing or not:
        // one mark, not two.
        {"Avez-vous reçu le devis ? Point d'interrogation ?", "Avez-vous reçu le devis?"},
        {"Le rapport est-il prêt? Point d'interrogation. Je l'espère", "Le rapport est-il prêt? Je l'espère."},
        {"Nous venons demain virgules, s'il pleut virgules, nous restons", "Nous venons demain, s'il pleut, nous restons."},
        {"Veuillez noter deux-points le prix a changé", "Veuillez noter: le prix a changé."},
        {"Veuillez noter deux points le prix", "Veuillez noter: le prix."},
        {"Oui point-virgule non", "Oui; non."},
        {"Premier article à la ligne deuxième article", "Premier article\nDeuxième article."},
        {"Merci beaucoup nouveau paragraphe bien cordialement", "Merci beaucoup\n\nBien cordialement."},
        {"C'est fini point à la ligne écrivez-moi", "C'est fini.\nÉcrivez-moi."},
        {"C'est fini point écrivez-moi", "C'est fini. Écrivez-moi."},
        {"C'est fini, point, à la, ligne, écrivez-moi", "C'est fini.\nÉcrivez-moi."},
        {"Le rapport est prêt, point, d'interrogation.", "Le rapport est prêt?"},
        {"Le rapport est prêt. D'interrogation. Je l'espère.", "Le rapport est prêt? Je l'espère."},
        {"Oui. Virgule non.", "Oui; non."},
        {"C'est fini? Virgule, non.", "C'est fini, non."},
        // Nouns.
        {"C'est le point de vue du client.", "C'est le point de vue du client."},
        {"Il est sur le point de partir.", "Il est sur le point de partir."},
        {"Un point important.", "Un point important."},
        {"La cuisson à point.", "La cuisson à point."},
        {"Mettez une virgule ici.", "Mettez une virgule ici."},
        {"Il manque deux virgules.", "Il manque deux virgules."},
        {"Pas de virgules ici.", "Pas de virgules ici."}}},
      {"es",
       {{"Estimado señor García coma la factura está adjunta punto", "Estimado señor García, la factura está adjunta."},
        {"Ha recibido el presupuesto signo de interrogación", "Ha recibido el presupuesto?"},
        {"El pago ha llegado signo de exclamación", "El pago ha llegado!"},
        {"Tenga en cuenta dos puntos el precio ha cambiado", "Tenga en cuenta: el precio ha cambiado."},
        {"Uno punto y coma dos", "Uno; dos."},
        {"Muchas gracias punto y aparte un cordial saludo", "Muchas gracias.\n\nUn cordial saludo."},
        {"Primer artículo nueva línea segundo artículo", "Primer artículo\nSegundo artículo."},
        // Nouns.
        // A pause the recognizer marked between a command's words.
        {"Muchas gracias, punto, y aparte, un cordial saludo.", "Muchas gracias.\n\nUn cordial saludo."},
        {"Muchas gracias punto y, aparte. Un saludo.", "Muchas gracias.\n\nUn saludo."},
        {"Tenga en cuenta dos, puntos, el precio", "Tenga en cuenta: el precio."},
        {"Es un punto, y aparte de eso, nada.", "Es un punto, y aparte de eso, nada."},
        {"Desde mi punto, de vista.", "Desde mi punto, de vista."},
        {"Llegamos a las diez en punto.", "Llegamos a las diez en punto."},
        {"Desde mi punto de vista.", "Desde mi punto de vista."},
        {"Estaba a punto de salir.", "Estaba a punto de salir."},
        {"Estuvo en coma.", "Estuvo en coma."},
        {"Es el punto final.", "Es el punto final."}}},
      {"it",
       {{"Gentile signor Rossi virgola la fattura è allegata punto", "Gentile signor Rossi, la fattura è allegata."},
        {"Ha ricevuto il preventivo punto interrogativo", "Ha ricevuto il preventivo?"},
        {"Il pagamento è arrivato punto esclamativo", "Il pagamento è arrivato!"},
        {"La prego di notare due punti il prezzo è cambiato", "La prego di notare: il prezzo è cambiato."},
        {"Sì punto e virgola no", "Sì; no."},
        {"Primo articolo a capo secondo articolo", "Primo articolo\nSecondo articolo."},
        {"Grazie mille nuovo paragrafo cordiali saluti", "Grazie mille\n\nCordiali saluti."},
        {"È finito punto e a capo è tutto", "È finito.\nÈ tutto."},
        {"Primo articolo a. Capo. Secondo articolo.", "Primo articolo\nSecondo articolo."},
        {"Primo articolo, a, capo, secondo articolo.", "Primo articolo,\nSecondo articolo."},
        {"Il rapporto è pronto, punto interrogativo, lo spero, punto exclamativo.",
         "Il rapporto è pronto? Lo spero!"},
        {"È finito, punto. E a capo. È tutto.", "È finito.\nÈ tutto."},
        // "punto" written as its mark, the command's second word left.
        {"Il rapporto è pronto. Interrogativo, lo spero. Esclamativo.", "Il rapporto è pronto? Lo spero!"},
        {"Il rapporto è pronto? Interrogativo.", "Il rapporto è pronto? Interrogativo."},
        // Nouns.
        {"Arriviamo alle dieci in punto.", "Arriviamo alle dieci in punto."},
        {"A questo punto andiamo.", "A questo punto andiamo."},
        {"Dal punto di vista del cliente.", "Dal punto di vista del cliente."},
        {"È a capo dell'azienda.", "È a capo dell'azienda."},
        {"Lui è a capo di tutto.", "Lui è a capo di tutto."},
        {"Lui è a, capo di tutto.", "Lui è a, capo di tutto."},
        {"Sono 3 virgola 5.", "Sono 3 virgola 5."}}},
  };
  for (const auto& language : languages) {
    for (const Case& c : language.cases) {
      Transcript transcript(FormatOptions{true, language.language, {}});
      transcript.commit(c.spoken);
      EXPECT_EQ(transcript.text(), c.written) << language.language << ": \"" << c.spoken << '"';
    }
  }
}

// Without punctuation, or for another language, the words stay as
// recognized, Whisper's own marks included; only the contextual strings
// take their casing.
TEST(WrittenForm, OnlyForEnglishWithPunctuation) {
  const struct {
    FormatOptions options;
    const char* expected;
  } cases[] = {
      {{false, "en", {"Zoho"}}, "twelve percent comma Twelve percent, comma, to Zoho"},
      {{true, "sv", {"Zoho"}}, "Twelve percent comma. Twelve percent, comma, to Zoho."},
  };
  for (const auto& c : cases) {
    Transcript transcript(c.options);
    transcript.commit("twelve percent comma");
    transcript.commit(" Twelve percent, comma, to zoho");
    EXPECT_EQ(transcript.text(), c.expected);
  }
}

}  // namespace
