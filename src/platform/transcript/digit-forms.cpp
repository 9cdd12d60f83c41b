// Numbers the recognizer wrote in digits, brought to the tables' one style.
// A recognizer that writes picks a form of its own for what it heard:
// "330", "3 30" or "3.30" for "three thirty", "2500", "March 5th", "800
// euros". The words around such digits tell what they are; where they do
// not, the digits stay as written, since a wrong guess would change the
// value ("sold 330" is a count, "stands at 3.30" a price).
#include <array>
#include <optional>
#include <string>

#include "platform/transcript/written-form.h"

namespace platform::transcript {
namespace {

// Words after which digits read as a time of day: "at 330", "by 9.15".
constexpr std::array kBeforeTimes = {"at", "by", "until", "till", "til", "from", "around", "before", "after"};

// Words before "at" that make what follows a value, not a time: "priced at
// 3.30", "stands at 330".
constexpr std::array kValuedAt = {"priced", "stands", "stood",     "valued", "capped", "sold",
                                  "bought", "traded", "trading",   "rate",   "price",  "estimated",
                                  "costs",  "cost",   "peaked",    "fixed"};

// Words before "by" that make what follows the size of a change, not a
// time: "rose by 3.30", "cut by 915".
constexpr std::array kChangedBy = {"rose",      "risen",    "fell",    "fallen",  "grew",   "grown",
                                   "increased", "decreased", "dropped", "raised",  "cut",    "reduced",
                                   "gained",    "lost",     "up",      "down",    "jumped", "climbed",
                                   "slipped",   "changed",  "higher",  "lower",   "more",   "less"};

// Words before a number that name it, so that its digits are an identifier
// and never grouped: "order 45670", "room 1250".
constexpr std::array kIdentifiers = {"order",  "number", "no",   "invoice", "account", "room",   "code",
                                     "pin",    "zip",    "flight", "ticket", "reference", "ref", "id",
                                     "extension", "ext", "page", "line",    "version", "model",  "serial",
                                     "phone",  "suite",  "unit", "box",     "route",   "gate",   "#"};

// Words after which four digits read as a year: "in 1999", "since 2020".
constexpr std::array kBeforeYears = {"in", "since", "until", "till", "of", "from", "year", "by", "before", "after"};

// English words ending in "s" that are not plural nouns.
constexpr std::array kNotPlural = {"is",  "was", "has", "as", "us",   "its",    "this",  "thus",
                                   "yes", "his", "does", "goes", "plus", "always", "across", "less"};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool allDigits(const std::string& word) {
  if (word.empty()) return false;
  for (char c : word) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// Something counted follows: a unit, a currency or a plural noun ("units",
// "visitors").
bool countedAt(const Words& words, size_t at) {
  const std::string& word = wordAt(words, at);
  if (isUnit(word) || word == "dollars" || word == "euros" || word == "percent" || word == "%") return true;
  return word.size() > 3 && word.back() == 's' && word[word.size() - 2] != 's' && !isOneOf(word, kNotPlural);
}

std::string clock(int hour, int minutes) {
  return std::to_string(hour) + (minutes < 10 ? ":0" : ":") + std::to_string(minutes);
}

// "330", "1030", "9.15", "9-15", "9:15": an hour of 1 to 12 and two digits
// of minutes; `plain` is set for digits alone, `colon` for "9:15".
struct Clock {
  int hour = 0;
  int minutes = 0;
  char separator = 0;  // 0 for "330"; '.', '-' or ':'
};
std::optional<Clock> clockOf(const std::string& word) {
  Clock found;
  std::string digits;
  for (size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    if (isDigit(c)) {
      digits += c;
    } else if ((c == '.' || c == '-' || c == ':') && found.separator == 0 && i + 3 == word.size() && i > 0) {
      found.separator = c;
    } else {
      return std::nullopt;
    }
  }
  if (digits.size() < 3 || digits.size() > 4) return std::nullopt;
  found.hour = std::stoi(digits.substr(0, digits.size() - 2));
  found.minutes = std::stoi(digits.substr(digits.size() - 2));
  if (found.hour < 1 || found.hour > 12 || found.minutes > 59) return std::nullopt;
  if (found.separator == 0 && digits.size() == 4 && digits[0] == '0') return std::nullopt;
  return found;
}

// The hour said before a time: "at", "by", ... and not a value's "at" nor
// a change's "by".
bool timeExpected(const Words& words, size_t at) {
  const std::string& before = wordBefore(words, at);
  if (!isOneOf(before, kBeforeTimes)) return false;
  if (before == "by") return !isOneOf(wordBefore(words, at - 1), kChangedBy);
  return before != "at" || !isOneOf(wordBefore(words, at - 1), kValuedAt);
}

// `text` as a time with its half of the day, when one follows at `next`.
Span withMeridiem(const Words& words, size_t next, size_t length, const std::string& text) {
  size_t meridiemLength = 0;
  const char* meridiem = meridiemAt(words, next, meridiemLength);
  if (meridiem == nullptr) return written(length, text);
  return written(length + meridiemLength, text + " " + meridiem);
}

// "9am", "9.15pm", "9:15a.m.": a time and its half of the day as one word.
Span joinedMeridiem(const std::string& word) {
  for (const char* suffix : {"a.m.", "p.m.", "am", "pm"}) {
    const std::string tail = suffix;
    if (word.size() <= tail.size() || word.compare(word.size() - tail.size(), tail.size(), tail) != 0) continue;
    const std::string time = word.substr(0, word.size() - tail.size());
    const std::string half = tail[0] == 'a' ? " AM" : " PM";
    if (const auto found = clockOf(time)) return written(1, clock(found->hour, found->minutes) + half);
    if (allDigits(time) && time.size() <= 2 && std::stoi(time) >= 1 && std::stoi(time) <= 12)
      return written(1, std::to_string(std::stoi(time)) + half);
  }
  return {};
}

// "2500", "2,500", "45.50": a number the recognizer wrote; its whole part
// as written, without commas, and its fraction ("" for none).
struct WrittenNumber {
  std::string whole, fraction;
  bool grouped = false;  // written with commas already
};
std::optional<WrittenNumber> numberOf(const std::string& word) {
  WrittenNumber number;
  const size_t point = word.find('.');
  const std::string whole = word.substr(0, point);
  if (point != std::string::npos) {
    number.fraction = word.substr(point + 1);
    if (!allDigits(number.fraction)) return std::nullopt;
  }
  for (size_t i = 0; i < whole.size(); ++i) {
    if (whole[i] == ',' && i > 0 && (whole.size() - i) % 4 == 0) {
      number.grouped = true;
      continue;
    }
    if (!isDigit(whole[i])) return std::nullopt;
    number.whole += whole[i];
  }
  if (number.whole.empty() || number.whole.size() > 18 || (number.whole.size() > 1 && number.whole[0] == '0'))
    return std::nullopt;
  return number;
}

// Four digits or more, not grouped: grouped when they count something, and
// neither name it ("order 4567") nor read as a year ("in 1999 prices").
std::string groupedIfCounted(const WrittenNumber& number, const Words& words, size_t at, bool counted) {
  std::string text = number.whole;
  const bool plain = !number.grouped && number.whole.size() >= 4 && number.whole.size() <= 18;
  if (plain && counted && !isOneOf(wordBefore(words, at), kIdentifiers)) {
    const bool year = number.whole.size() == 4 && number.whole < "2100" && number.whole >= "1100";
    if (!year || !isOneOf(wordBefore(words, at), kBeforeYears)) text = grouped(std::stoull(number.whole));
  } else if (number.grouped) {
    text = grouped(std::stoull(number.whole));
  }
  return number.fraction.empty() ? text : text + "." + number.fraction;
}

}  // namespace

// "2500 USDT" 2,500 USDT, "800 euros" €800, "45 dollars and 50 cents"
// $45.50, "1.2 million dollars" $1.2 million, "12 percent" 12%.
Span tagDigitAmount(const Words& words, size_t at) {
  const std::optional<WrittenNumber> number = numberOf(wordAt(words, at));
  if (!number) return {};
  size_t length = 1;
  const std::string& scale = wordAt(words, at + 1);
  const bool scaled = scale == "million" || scale == "billion";
  if (scaled) ++length;
  const std::string text = groupedIfCounted(*number, words, at, countedAt(words, at + length));
  const std::string shown = scaled ? text + " " + scale : text;
  const std::string& unit = wordAt(words, at + length);
  if (unit == "percent") return written(length + 1, shown + "%");
  if (unit == "per" && wordAt(words, at + length + 1) == "cent") return written(length + 2, shown + "%");
  const bool dollars = unit == "dollars" || unit == "dollar";
  if (!dollars && unit != "euros" && unit != "euro") {
    if (shown == wordAt(words, at) || scaled) return {};
    return written(1, shown);
  }
  std::string amount = (dollars ? "$" : "€") + shown;
  length += 1;
  const std::optional<WrittenNumber> cents =
      wordAt(words, at + length) == "and" ? numberOf(wordAt(words, at + length + 1)) : std::nullopt;
  const std::string& centWord = wordAt(words, at + length + 2);
  if (cents && !scaled && number->fraction.empty() && cents->fraction.empty() && cents->whole.size() <= 2 &&
      (centWord == "cents" || centWord == "cent")) {
    amount += "." + std::string(cents->whole.size() == 1 ? "0" : "") + cents->whole;
    length += 3;
  }
  return written(length, std::move(amount));
}

// Times: "at 330" 3:30, "at 3 30" 3:30, "at 9.15" 9:15, "915 a.m." 9:15 AM,
// "9:15 a.m." 9:15 AM, "10 p.m." 10 PM, "9am" 9 AM.
Span tagDigitTime(const Words& words, size_t at) {
  const std::string& word = wordAt(words, at);
  if (Span joined = joinedMeridiem(word); joined.length > 0) return joined;
  size_t meridiemLength = 0;
  if (allDigits(word) && word.size() <= 2 && meridiemAt(words, at + 1, meridiemLength) != nullptr) {
    const int hour = std::stoi(word);
    if (hour >= 1 && hour <= 12) return withMeridiem(words, at + 1, 1, std::to_string(hour));
  }
  const std::string& next = wordAt(words, at + 1);
  const bool expected = timeExpected(words, at);
  if (allDigits(word) && word.size() <= 2 && next.size() > 2 && allDigits(next.substr(0, 2))) {
    // "2 15pm": the minutes joined to the half of the day.
    Span minutes = joinedMeridiem(word + next);
    if (minutes.length > 0) return written(2, minutes.pieces.front().text);
  }
  if (allDigits(word) && word.size() <= 2 && next.size() == 2 && allDigits(next)) {
    const int hour = std::stoi(word), minutes = std::stoi(next);
    const bool timed = expected || meridiemAt(words, at + 2, meridiemLength) != nullptr;
    if (hour >= 1 && hour <= 12 && minutes <= 59 && timed && !countedAt(words, at + 2))
      return withMeridiem(words, at + 2, 2, clock(hour, minutes));
  }
  const std::optional<Clock> found = clockOf(word);
  if (!found) return {};
  const bool halfFollows = meridiemAt(words, at + 1, meridiemLength) != nullptr;
  if (found->separator == ':' && !halfFollows) return {};
  if (!halfFollows && (!expected || countedAt(words, at + 1))) return {};
  return withMeridiem(words, at + 1, 1, clock(found->hour, found->minutes));
}

// "4 5 6 7" 4567: three digits or more said one by one, as an order or a
// phone number is.
Span tagDigitRun(const Words& words, size_t at) {
  size_t length = 0;
  std::string digits;
  for (; wordAt(words, at + length).size() == 1 && allDigits(wordAt(words, at + length)); ++length)
    digits += wordAt(words, at + length);
  if (length < 3) return {};
  return written(length, std::move(digits));
}

// "March 5th" March 5, "June 21st 2024" June 21, 2024.
Span tagDigitDate(const Words& words, size_t at) {
  const char* month = monthOf(wordAt(words, at));
  const std::string& day = wordAt(words, at + 1);
  if (month == nullptr || day.size() < 3 || day.size() > 4) return {};
  const std::string digits = day.substr(0, day.size() - 2);
  const std::string suffix = day.substr(day.size() - 2);
  if (!allDigits(digits) || !isOneOf(suffix, std::array{"st", "nd", "rd", "th"})) return {};
  const int value = std::stoi(digits);
  if (value < 1 || value > 31) return {};
  std::string text = std::string(month) + " " + std::to_string(value);
  const std::string& year = wordAt(words, at + 2);
  if (year.size() == 4 && allDigits(year)) return written(3, text + ", " + year);
  return written(2, std::move(text));
}

}  // namespace platform::transcript
