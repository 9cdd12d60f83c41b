// The event schema and its checker: well-formed events pass, malformed lines
// fail, and the checker that every suite runs on the lines it captures agrees
// with python3-jsonschema on every line that is JSON at all.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/event_schema.h"

namespace {

using testing_support::ChildOptions;
using testing_support::eventLineProblem;

// Keeps two verdicts for a line because the two checkers judge different things. The schema sees
// the parsed value, while an event line must also be compact and name each key once, so {"t":
// "ready"} with its space is valid by the schema and still false here.
struct LineCase {
  const char* why;
  std::string line;
  bool valid;                // as an event line, compact and without a key twice
  // Compared word for word with what the schema script prints for the line, so the spelling
  // matters.
  const char* byJsonSchema;  // python3-jsonschema's verdict: valid, invalid, not-json
};

// The position of an entry is what ties it to its verdict, since the script's output is matched to
// this table by index. No entry may hold a real newline, which would reach the script as two
// lines. The \n inside the raw strings is a backslash and an n, an escape for the JSON parser to
// read.
const std::vector<LineCase> kLines = {
    // What the tool writes.
    {"ready", R"({"t":"ready"})", true, "valid"},
    {"level 0", R"({"t":"level","v":0})", true, "valid"},
    {"level 1", R"({"t":"level","v":1})", true, "valid"},
    {"level as doubles print", R"({"t":"level","v":0.9601209163665771})", true, "valid"},
    {"exponent, keys in another order", R"({"v":1e-05,"t":"level"})", true, "valid"},
    {"empty partial", R"({"t":"partial","text":""})", true, "valid"},
    {"escapes", R"({"text":"a\nb \"q\" \\ \u0001","t":"final"})", true, "valid"},
    {"empty final", R"({"t":"final","text":""})", true, "valid"},
    {"message in UTF-8",
     "{\"t\":\"error\",\"message\":\"Speech recognition is off for Zentrova \u2014 turn it on in "
     "System Settings \u2192 Privacy & Security \u2192 Speech Recognition.\"}",
     true, "valid"},
    // Wrong for the schema.
    {"ready with a payload", R"({"t":"ready","v":0})", false, "invalid"},
    {"level without v", R"({"t":"level"})", false, "invalid"},
    {"level as a string", R"({"t":"level","v":"0.5"})", false, "invalid"},
    {"level above 1", R"({"t":"level","v":1.5})", false, "invalid"},
    {"level below 0", R"({"t":"level","v":-0.1})", false, "invalid"},
    {"level with text", R"({"t":"level","v":0.5,"text":"a"})", false, "invalid"},
    {"final without text", R"({"t":"final"})", false, "invalid"},
    {"final text null", R"({"t":"final","text":null})", false, "invalid"},
    {"partial text an array", R"({"t":"partial","text":["a"]})", false, "invalid"},
    {"partial with a message", R"({"t":"partial","text":"a","message":"b"})", false, "invalid"},
    {"error without message", R"({"t":"error"})", false, "invalid"},
    {"empty message", R"({"t":"error","message":""})", false, "invalid"},
    {"error message a number", R"({"t":"error","message":3})", false, "invalid"},
    {"unknown kind", R"({"t":"done","text":"a"})", false, "invalid"},
    {"kind in upper case", R"({"t":"READY"})", false, "invalid"},
    // Characters: a lone surrogate is none, a pair is one.
    {"a pair of surrogates, escaped", R"({"t":"final","text":"ok \ud83d\ude00"})", true, "valid"},
    {"the same character in UTF-8", "{\"t\":\"final\",\"text\":\"ok \xF0\x9F\x98\x80\"}", true,
     "valid"},
    {"a high surrogate alone", R"({"t":"partial","text":"\ud800"})", false, "invalid"},
    {"a low surrogate alone, mid text", R"({"t":"final","text":"a\udc00b"})", false, "invalid"},
    {"two high surrogates", R"({"t":"final","text":"\ud83d\ud83d"})", false, "invalid"},
    {"a pair the wrong way round", R"({"t":"final","text":"\ude00\ud83d"})", false, "invalid"},
    {"a lone surrogate in a message", R"({"t":"error","message":"No \udfff"})", false, "invalid"},
    {"a surrogate encoded as UTF-8", "{\"t\":\"final\",\"text\":\"\xED\xA0\x80\"}", false,
     "not-json"},
    {"a byte that is not UTF-8", "{\"t\":\"final\",\"text\":\"caf\xE9\"}", false, "not-json"},
    // A message says something: white space alone does not.
    {"a space for a message", R"({"t":"error","message":" "})", false, "invalid"},
    {"control white space for a message", R"({"t":"error","message":"\t\n\r\f\u000b"})", false,
     "invalid"},
    {"Unicode white space for a message", R"({"t":"error","message":"\u00a0\u2003\u3000\ufeff"})",
     false, "invalid"},
    {"next line and separators for a message", R"({"t":"error","message":"\u0085\u2028\u2029"})",
     false, "invalid"},
    {"a word among spaces", R"({"t":"error","message":" \u00a0x\t"})", true, "valid"},
    {"white space alone is a text", R"({"t":"partial","text":" \n"})", true, "valid"},
    {"no kind", R"({"text":"a"})", false, "invalid"},
    {"kind not a string", R"({"t":1})", false, "invalid"},
    {"nested object", R"({"t":"final","text":{"t":"a"}})", false, "invalid"},
    {"not an object", R"(["t","ready"])", false, "invalid"},
    {"a bare string", R"("ready")", false, "invalid"},
    // Wrong as a line, which a schema cannot see.
    {"a key twice", R"({"t":"final","text":"a","text":"b"})", false, "valid"},
    {"the kind twice", R"({"t":"error","t":"final","text":"x"})", false, "valid"},
    {"a message twice, the last one empty", R"({"t":"error","message":"a","message":""})", false,
     "invalid"},
    {"spaces between tokens", R"({"t": "ready"})", false, "valid"},
    {"carriage return left over", "{\"t\":\"ready\"}\r", false, "valid"},
    // Not JSON.
    {"empty line", "", false, "not-json"},
    {"cut short", R"({"t":"final","text":"a)", false, "not-json"},
    {"two objects", R"({"t":"ready"}{"t":"ready"})", false, "not-json"},
    {"NaN", R"({"t":"level","v":NaN})", false, "not-json"},
    {"single quotes", R"({'t':'ready'})", false, "not-json"},
};

TEST(EventSchema, EachLineGetsItsVerdict) {
  for (const auto& c : kLines) {
    // An empty string means the line is a good event; anything else says what is wrong with it.
    const std::string problem = eventLineProblem(c.line);
    EXPECT_EQ(problem.empty(), c.valid) << c.why << ": " << c.line << "\n  problem: " << problem;
  }
}

TEST(EventSchema, Python3JsonschemaAgrees) {
  std::string input;
  // Every entry gets its own newline, so the empty case still reaches the script as a line of its
  // own and takes a verdict like the others.
  for (const auto& c : kLines) input += c.line + "\n";
  ChildOptions options;
  options.argv = {"/usr/bin/python3", SCHEMA_CHECK, testing_support::eventSchemaPath()};
  const auto result = testing_support::run(options, input);
  ASSERT_EQ(result.status, 0) << result.stderrText;
  // Stops the test here when the counts differ: the loop below indexes both lists with one
  // counter, and a verdict missing or added would read past the end or pair later lines with the
  // wrong cases.
  ASSERT_EQ(result.lines.size(), kLines.size()) << result.stderrText;
  for (size_t i = 0; i < kLines.size(); ++i) {
    EXPECT_EQ(result.lines[i], kLines[i].byJsonSchema) << kLines[i].why << ": " << kLines[i].line;
    // Where the schema decides, the checker the suites run decides alike.
    if (result.lines[i] == "invalid") {
      // The check goes one way only. A line the schema rejects must be rejected here too, but a
      // line it accepts may still be refused, as with a key given twice. Lines that are not JSON
      // are left to the table's own verdicts in the test above.
      EXPECT_FALSE(eventLineProblem(kLines[i].line).empty()) << kLines[i].line;
    }
  }
}

// Runs `program` with `argument`, its output taken as the event stream.
void runAsEventStream(const char* program, const char* argument) {
  // The result of the run is dropped, because callers look only at the test failures raised while
  // the child's lines are captured.
  ChildOptions options;
  options.argv = {program, argument};
  options.eventStream = true;
  testing_support::run(options);
}

// The hook: a child whose output is the event stream fails the running test
// on a malformed line, and only then.
TEST(EventSchema, ACapturedMalformedLineFailsTheTest) {
  // The macro catches the failure instead of letting it fail this test, and passes only if there
  // is exactly one, nonfatal, with the given words in its message. It collects from all threads,
  // so it does not matter which one reads the child's output. Its statement cannot use local
  // variables of the test, and the helper is called with literals alone.
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(runAsEventStream("/bin/echo", R"({"t":"level","v":2})"),
                                         "is above 1");
  // Unlike echo, printf adds no newline, so this output ends in the middle of a string with no
  // line end after it. The piece left over must be judged as a line all the same.
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
      runAsEventStream("/bin/printf", R"({"t":"final","text":"cut)"), "breaks the event contract");
}

// The other half of the hook's promise: no failure is expected here, so one raised by either run
// fails the test directly.
TEST(EventSchema, OtherProgramsAndWellFormedLinesPass) {
  // The event stream flag is not set for this child, so its output, which is not JSON, must be
  // captured without being judged.
  ChildOptions other;
  other.argv = {"/bin/echo", "not an event"};
  EXPECT_EQ(testing_support::run(other).lines.size(), 1u);
  ChildOptions events;
  // Here printf itself turns each \n of its format into a newline, so one argument gives two event
  // lines. The text must stay free of percent signs, which printf would take as conversions.
  events.argv = {"/bin/printf", R"({"t":"partial","text":"a"}\n{"text":"a.","t":"final"}\n)"};
  events.eventStream = true;
  EXPECT_EQ(testing_support::run(events).lines.size(), 2u);
}

}  // namespace
