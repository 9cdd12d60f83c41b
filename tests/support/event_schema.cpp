/*
 * Judges one line of output against a JSON Schema read from disk and answers with a reason, empty
 * when the line is valid. eventLineProblem parses the line, turns away what a schema cannot
 * express, and hands the value to check, which walks schema node and value side by side, recursing
 * through checkOneOf, checkObject and referenced. A fault of the line travels back as a returned
 * string, a fault of the schema as an exception, which eventLineProblem turns into a "cannot be
 * checked" answer. The schema is loaded on first use and shared by later calls.
 */
#include "support/event_schema.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace testing_support {
namespace {

using Json = nlohmann::json;

// Keywords that only describe (or hold subschemas for "$ref"), and those this
// checker applies. Anything else in the schema stops the run: a keyword
// skipped would pass lines it forbids.
const std::set<std::string> kAnnotations = {"$schema", "$id", "title", "description", "$defs"};
// A name listed here needs code in check or checkObject that applies it; listed without that code,
// the keyword would be accepted and then ignored.
const std::set<std::string> kKnown = {"oneOf",     "type",      "const",   "enum",    "properties",
                                      "required",  "minimum",   "maximum", "pattern", "minLength",
                                      "maxLength", "$ref",      "additionalProperties"};

// Throws when the file cannot be opened or is not JSON; both exceptions derive from
// std::exception, so eventLineProblem reports them as its answer.
Json loadSchema() {
  std::ifstream in(eventSchemaPath());
  if (!in)
    throw std::runtime_error(std::string("cannot read the event schema ") + eventSchemaPath());
  return Json::parse(in);
}

const Json& schema() {
  // A local static is initialized once even with several threads calling. If loadSchema throws, it
  // stays uninitialized and the next call tries again. The references that referenced returns
  // point into this object, which is never changed.
  static const Json loaded = loadSchema();
  return loaded;
}

bool hasType(const Json& value, const std::string& type) {
  if (type == "object") return value.is_object();
  if (type == "string") return value.is_string();
  if (type == "number") return value.is_number();
  // JSON Schema judges an integer by its value, not its spelling: 3.0 equals its floor and passes,
  // 3.5 has the floor 3 and does not.
  if (type == "integer")
    return value.is_number_integer() ||
           (value.is_number_float() && std::floor(value.get<double>()) == value.get<double>());
  if (type == "boolean") return value.is_boolean();
  if (type == "null") return value.is_null();
  if (type == "array") return value.is_array();
  // Returning false here would blame the line for a name the schema got wrong.
  throw std::runtime_error("the event schema names an unknown type: " + type);
}

// JSON Schema counts a string's length in characters, not bytes.
size_t codePoints(const std::string& text) {
  size_t count = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts
  // characters: "é" is C3 A9, of which C3 counts and A9 does not.
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// The code points of text that the JSON parser has already checked as UTF-8.
std::vector<char32_t> decode(const std::string& text) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte tells the length of the sequence, and the shift then masks off its length
    // bits. For "é" (C3 A9) the length is 2, the mask 0x7F >> 2 = 0x1F leaves 3, and (3 << 6) |
    // 0x29 gives U+00E9.
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length && i + k < text.size(); ++k)
      point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(point);
    i += length;
  }
  return out;
}

// A pattern of one of the two forms the schema needs, read without a regex
// engine: "[SET]" (some character is in SET) or "^[SET]*$" (every character
// is). SET is a list of characters and ranges, "^" first to negate it; a
// character is itself, \uXXXX, \t \n \v \f \r, or \ before one of \ ] - ^.
// Any other pattern is refused. Python's re and ECMAScript read these alike,
// as long as SET holds the line feed: Python's "$" also matches before a
// final one.
struct Pattern {
  bool every = false;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;

  // Both ends of a range belong to it. Comparing with negated flips the result for a "^" class.
  bool inSet(char32_t point) const {
    bool found = false;
    for (const auto& [low, high] : ranges) found = found || (low <= point && point <= high);
    return found != negated;
  }

  bool matches(const std::string& text) const {
    const std::vector<char32_t> points = decode(text);
    // The first character that settles the question ends the loop: one outside SET refutes the
    // starred form, one inside SET proves the bare form.
    for (char32_t point : points)
      if (inSet(point) != every) return !every;
    // No character settled it. Empty text ends here too: it matches "^[SET]*$" but not "[SET]".
    return every;
  }
};

// Works on code points, not bytes, so that a range may have ends beyond ASCII. Whatever it cannot
// read is thrown, never approximated, since a pattern read wrongly would give wrong verdicts on
// lines.
Pattern readPattern(const std::string& source) {
  const auto refuse = [&source](const char* why) {
    return std::runtime_error("the event schema's pattern " + source + " " + why +
                              ", which tests/support/event_schema.cpp does not read");
  };
  Pattern pattern;
  std::vector<char32_t> points = decode(source);
  if (points.size() >= 4 && points.front() == U'^' && points.back() == U'$' &&
      points[points.size() - 2] == U'*') {
    pattern.every = true;
    // Drops "^" in front and "*$" behind, so "^[a-z]*$" becomes "[a-z]" and both forms go through
    // the same reader below.
    points = std::vector<char32_t>(points.begin() + 1, points.end() - 2);
  }
  if (points.size() < 2 || points.front() != U'[' || points.back() != U']')
    throw refuse("is not one character class");
  size_t i = 1;
  // Index of the closing bracket; the reads below stay in front of it.
  const size_t end = points.size() - 1;
  if (i < end && points[i] == U'^') {
    pattern.negated = true;
    ++i;
  }
  // Reads one character of SET, escaped or plain, and leaves i just behind it. The caller must
  // make sure that i < end.
  const auto character = [&]() -> char32_t {
    if (points[i] != U'\\') {
      if (points[i] == U'[' || points[i] == U']') throw refuse("has a bracket inside its class");
      return points[i++];
    }
    // In "[\]" the backslash would otherwise take the closing bracket as its escaped character.
    if (++i >= end) throw refuse("ends in a backslash");
    const char32_t escaped = points[i++];
    switch (escaped) {
      case U't': return U'\t';
      case U'n': return U'\n';
      case U'v': return U'\v';
      case U'f': return U'\f';
      case U'r': return U'\r';
      case U'\\': case U']': case U'-': case U'^': return escaped;
      case U'u': {
        // The four digits must all lie before the closing bracket.
        if (i + 4 > end) throw refuse("has a short \\u escape");
        char32_t point = 0;
        for (size_t k = 0; k < 4; ++k, ++i) {
          const char32_t digit = points[i];
          const int nibble = digit >= U'0' && digit <= U'9'   ? static_cast<int>(digit - U'0')
                      : digit >= U'a' && digit <= U'f' ? static_cast<int>(digit - U'a' + 10)
                      : digit >= U'A' && digit <= U'F' ? static_cast<int>(digit - U'A' + 10)
                                                       : -1;
          if (nibble < 0) throw refuse("has a \\u escape that is not hexadecimal");
          point = point * 16 + static_cast<char32_t>(nibble);
        }
        return point;
      }
      default: throw refuse("has an escape other than \\uXXXX, \\t, \\n, \\v, \\f and \\r");
    }
  };
  while (i < end) {
    const char32_t low = character();
    char32_t high = low;
    // A hyphen makes a range only when something follows it inside the class. In "[a-]" it stands
    // right before the bracket, so "a" becomes a range of one and the next round reads the hyphen
    // as itself.
    if (i + 1 < end && points[i] == U'-') {
      ++i;
      high = character();
      if (high < low) throw refuse("has a range backwards");
    }
    pattern.ranges.emplace_back(low, high);
  }
  // Reached by "[]" and "[^]", where the loop above has nothing to read.
  if (pattern.ranges.empty()) throw refuse("has an empty class");
  return pattern;
}

std::string check(const Json& schemaNode, const Json& value);

// Tries each branch even after a match, because exactly one may match. The reasons of the failed
// branches, labelled by title, are reported only when none did.
std::string checkOneOf(const Json& branches, const Json& value) {
  std::string reasons;
  int matches = 0;
  for (const Json& branch : branches) {
    const std::string problem = check(branch, value);
    if (problem.empty()) {
      ++matches;
      continue;
    }
    reasons +=
        (reasons.empty() ? "" : "; ") + branch.value("title", std::string("?")) + ": " + problem;
  }
  if (matches == 1) return "";
  if (matches == 0) return "matches no kind of event (" + reasons + ")";
  return "matches more than one kind of event";
}

std::string checkObject(const Json& schemaNode, const Json& value) {
  // These keywords constrain objects alone; a value of another kind is for "type" to refuse, which
  // check has applied by then.
  if (!value.is_object()) return "";
  // Needs a name of its own: properties is a reference and must have something to refer to when
  // the schema lists none.
  const Json noProperties = Json::object();
  const Json& properties =
      schemaNode.contains("properties") ? schemaNode["properties"] : noProperties;
  for (const auto& [key, member] : value.items()) {
    if (properties.contains(key)) {
      const std::string problem = check(properties[key], member);
      // Each level puts its key in front, so a nested fault reads as a path: "outer" "inner" is
      // not of type "string".
      if (!problem.empty()) return "\"" + key + "\" " + problem;
    } else if (schemaNode.contains("additionalProperties")) {
      const Json& extra = schemaNode["additionalProperties"];
      if (!extra.is_boolean())
        throw std::runtime_error("additionalProperties must be a boolean here");
      // An unlisted key is refused only by an explicit false; when the keyword is absent or true,
      // the key passes.
      if (!extra.get<bool>()) return "has the key \"" + key + "\", which this kind does not allow";
    }
  }
  for (const Json& name : schemaNode.value("required", Json::array()))
    if (!value.contains(name.get<std::string>()))
      return "lacks the key \"" + name.get<std::string>() + "\"";
  return "";
}

// The subschema that a "$ref" names: only "#/$defs/NAME" within the schema.
const Json& referenced(const Json& reference) {
  const std::string prefix = "#/$defs/";
  const std::string target = reference.get<std::string>();
  // The contains tests must come before the lookup below: operator[] on a const Json has undefined
  // behaviour for a missing key.
  if (target.rfind(prefix, 0) != 0 || !schema().contains("$defs") ||
      !schema()["$defs"].contains(target.substr(prefix.size())))
    throw std::runtime_error("the event schema's \"$ref\" " + target +
                             " is not one of its own \"$defs\"");
  return schema()["$defs"][target.substr(prefix.size())];
}

std::string check(const Json& schemaNode, const Json& value) {
  // Runs before any keyword is applied, so an unknown keyword stops the check even where the value
  // would have failed anyway.
  for (const auto& [keyword, argument] : schemaNode.items())
    if (!kAnnotations.contains(keyword) && !kKnown.contains(keyword))
      throw std::runtime_error("the event schema uses \"" + keyword +
                               "\", which tests/support/event_schema.cpp does not check");
  // A "$ref" does not replace its neighbours: when the referenced subschema accepts the value, the
  // rest of this node still applies.
  if (schemaNode.contains("$ref")) {
    const std::string problem = check(referenced(schemaNode["$ref"]), value);
    if (!problem.empty()) return problem;
  }
  if (schemaNode.contains("oneOf")) {
    const std::string problem = checkOneOf(schemaNode["oneOf"], value);
    if (!problem.empty()) return problem;
  }
  if (schemaNode.contains("type")) {
    const Json& type = schemaNode["type"];
    bool any = false;
    // A single name is wrapped in an array, so that "string" and ["string","null"] go through the
    // same loop; one fitting type is enough.
    for (const Json& name : type.is_array() ? type : Json::array({type}))
      any = any || hasType(value, name.get<std::string>());
    if (!any) return "is not of type " + type.dump();
  }
  // The library compares numbers by value across integer and float, so 1 equals 1.0 here, as JSON
  // Schema wants.
  if (schemaNode.contains("const") && value != schemaNode["const"])
    return "is not " + schemaNode["const"].dump();
  if (schemaNode.contains("enum")) {
    bool any = false;
    for (const Json& allowed : schemaNode["enum"]) any = any || value == allowed;
    if (!any) return "is none of " + schemaNode["enum"].dump();
  }
  // Bounds are inclusive and skip values that are not numbers; the string limits below skip values
  // that are not strings.
  if (value.is_number()) {
    const double number = value.get<double>();
    if (schemaNode.contains("minimum") && number < schemaNode["minimum"].get<double>())
      return "is below " + schemaNode["minimum"].dump();
    if (schemaNode.contains("maximum") && number > schemaNode["maximum"].get<double>())
      return "is above " + schemaNode["maximum"].dump();
  }
  if (value.is_string()) {
    const size_t length = codePoints(value.get<std::string>());
    if (schemaNode.contains("minLength") && length < schemaNode["minLength"].get<size_t>())
      return "is shorter than " + schemaNode["minLength"].dump() + " characters";
    if (schemaNode.contains("maxLength") && length > schemaNode["maxLength"].get<size_t>())
      return "is longer than " + schemaNode["maxLength"].dump() + " characters";
    // The pattern is read afresh for each string that gets this far, so a refusal by readPattern
    // surfaces with such a string, not when the schema loads.
    if (schemaNode.contains("pattern") &&
        !readPattern(schemaNode["pattern"].get<std::string>()).matches(value.get<std::string>()))
      return "does not match the pattern " + schemaNode["pattern"].dump();
  }
  return checkObject(schemaNode, value);
}

// Whitespace between tokens: the line is not compact. Inside strings the
// JSON parser already refuses raw control characters.
bool hasSpaceBetweenTokens(const std::string& line) {
  // Expects a line that has already parsed, so its quotes pair up. {"a": 1} gives true, {"a":"b
  // c"} false; space before or after the object counts as well.
  bool inString = false, escaped = false;
  for (char c : line) {
    if (inString) {
      // The flag lasts for one character, so in "\\" the second backslash is used up and the quote
      // after it ends the string.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      return true;
    }
  }
  return false;
}

}  // namespace

const char* eventSchemaPath() { return EVENT_SCHEMA; }

std::string eventLineProblem(const std::string& line) {
  std::set<std::string> keys;
  bool repeated = false;
  Json value;
  try {
    // The parser keeps the last of two equal keys; only this sees both.
    value = Json::parse(line, [&](int depth, Json::parse_event_t event, Json& parsed) {
      // Depth 1 is the outermost object; keys of nested objects are not compared. A key that
      // insert finds already present sets the flag for good.
      if (event == Json::parse_event_t::key && depth == 1)
        repeated = repeated || !keys.insert(parsed.get<std::string>()).second;
      // Returning false would make the parser drop the element.
      return true;
    });
  } catch (const Json::parse_error& error) {
    return std::string("not JSON: ") + error.what();
  }
  if (!value.is_object()) return "not a JSON object";
  if (repeated) return "has a key twice";
  if (hasSpaceBetweenTokens(line)) return "not compact: whitespace between tokens";
  // Loading the schema happens inside this block as well, so an unreadable file or an unsupported
  // keyword becomes a reason, not an exception for the caller or a pass.
  try {
    return check(schema(), value);
  } catch (const std::exception& error) {
    return std::string("cannot be checked: ") + error.what();
  }
}

}  // namespace testing_support
