// The reading of a line: headers, parameters, channel lists and numbers, a
// table of cases each; and what a line the parser cannot read leaves.
#include "scpi/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavix::scpi {
namespace {

// A unit written back as "[:]A:B?|p1|p2" (a common one as "*IDN?").
std::string Show(const Unit& u) {
  std::string s = u.absolute ? ":" : "";
  for (std::size_t i = 0; i < u.mnemonics.size(); ++i) {
    // A colon in front is written only for an absolute header, so A:B and :A:B stay distinct in
    // the comparison.
    s += (i == 0 ? "" : ":") + u.mnemonics[i];
  }
  if (u.query) s += "?";
  for (const std::string& p : u.parameters) s += "|" + p;
  return s;
}

TEST(ParseLineTest, ReadsUnitsHeadersAndParameters) {
  struct Case {
    const char* line;
    std::vector<std::string> units;
  };
  // Mnemonics come back in capitals, while parameters keep their text: blanks around one are
  // dropped, those inside a channel list stay. Commas and semicolons within quotes or parentheses
  // do not divide, and empty commands, as in "a;;b;", are skipped without a fault.
  const Case cases[] = {
      {"*IDN?", {"*IDN?"}},
      {"*idn?", {"*IDN?"}},
      {"meas:volt:dc? (@0,2,4:7)", {"MEAS:VOLT:DC?|(@0,2,4:7)"}},
      {":SYST:ERR?", {":SYST:ERR?"}},
      {"CONF:VOLT:DC 1,(@1)", {"CONF:VOLT:DC|1|(@1)"}},
      {"  conf  2 , (@1, 3)  ", {"CONF|2|(@1, 3)"}},
      {"*CLS;*ESE 32;*ESE?", {"*CLS", "*ESE|32", "*ESE?"}},
      {"SOUR:DIG:DATA 5;DATA?", {"SOUR:DIG:DATA|5", "DATA?"}},
      {"a;;b;", {"A", "B"}},
      {"SYST:ERR?\r", {"SYST:ERR?"}},
      {"X 'a;b','c\"d',\"e,f\"", {"X|'a;b'|'c\"d'|\"e,f\""}},
      {"", {}},
      {"   ", {}},
  };
  for (const Case& c : cases) {
    const Line line = ParseLine(c.line);
    EXPECT_EQ(line.fault.error, Error::kNone) << c.line << line.fault.detail;
    std::vector<std::string> shown;
    for (const Unit& u : line.units) shown.push_back(Show(u));
    EXPECT_EQ(shown, c.units) << c.line;
  }
}

TEST(ParseLineTest, StopsAtWhatItCannotRead) {
  struct Case {
    const char* line;
    Error error;
    std::size_t unitsBefore;  // read before the fault
  };
  // An open quote or parenthesis leaves no units at all, even with a good *IDN? before it, whereas
  // a bad header keeps the units read so far: "*IDN?;A::B" leaves one. The 13 letters are one
  // mnemonic that is too long, and the nine parameters are more than a command may have.
  const Case cases[] = {
      {"MEAS:VOLT? (@1", Error::kSyntax, 0},
      {"*IDN?;X 'open", Error::kSyntax, 0},
      {"*IDN?;A::B", Error::kSyntax, 1},
      {"*IDN?;*RST;:", Error::kSyntax, 2},
      {"1ABC", Error::kSyntax, 0},
      {"*", Error::kSyntax, 0},
      {"*I2N?", Error::kSyntax, 0},
      {"A-B", Error::kSyntax, 0},
      {"ABCDEFGHIJKLM", Error::kSyntax, 0},
      {"A 1,,2", Error::kSyntax, 0},
      {"A 1)", Error::kSyntax, 0},
      {"A\x01", Error::kSyntax, 0},
      {"A \xC3\xA9", Error::kSyntax, 0},
      {"A 1,2,3,4,5,6,7,8,9", Error::kParameterNotAllowed, 0},
  };
  for (const Case& c : cases) {
    const Line line = ParseLine(c.line);
    EXPECT_EQ(line.fault.error, c.error) << c.line;
    EXPECT_EQ(line.units.size(), c.unitsBefore) << c.line;
  }
}

TEST(ParseLineTest, BoundsTheLineAndItsCommands) {
  std::string many;
  // The <= makes one command more than allowed; those up to the bound are still returned beside
  // the fault.
  for (std::size_t i = 0; i <= kMaxCommandsPerLine; ++i) many += "*OPC;";
  Line line = ParseLine(many);
  EXPECT_EQ(line.fault.error, Error::kTooMuchData);
  EXPECT_EQ(line.units.size(), kMaxCommandsPerLine);

  // A line of exactly kMaxLineBytes passes the length check and fails for its content. One byte
  // more is refused for its length, although blanks alone would otherwise be a valid empty line.
  line = ParseLine(std::string(kMaxLineBytes, 'A'));
  EXPECT_EQ(line.fault.error, Error::kSyntax);  // a mnemonic too long
  line = ParseLine(std::string(kMaxLineBytes + 1, ' '));
  EXPECT_EQ(line.fault.error, Error::kInputBufferOverrun);
  EXPECT_TRUE(line.units.empty());
}

TEST(ReadNumberTest, DecimalAndNonDecimalData) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  // An empty value means no number. #Q17 is octal, 8 + 7 = 15, and #B101 is 5; #B12 fails on a
  // digit outside its base, 0x10 because hexadecimal is written with #H, and 1e999 because a
  // double cannot hold it.
  const Case cases[] = {
      {"12", 12},     {"-1.5e3", -1500}, {"+.5", 0.5},  {"5.", 5},
      {"1E-2", 0.01}, {"#H1F", 31},      {"#hff", 255}, {"#B101", 5},
      {"#Q17", 15},   {"", {}},          {".", {}},     {"1e", {}},
      {"1.2.3", {}},  {"0x10", {}},      {"#H", {}},    {"#B12", {}},
      {"#X1", {}},    {"1e999", {}},     {"ten", {}},   {"1 2", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadNumber(c.text), c.value) << c.text;
  }
}

TEST(ReadIntegerTest, WholeNumbersInTheirRange) {
  struct Case {
    const char* text;
    Error error;
    long long value;
  };
  // 2.0 is whole and accepted. 1.5 is a number, so it is reported as out of range, not as the
  // wrong type; only text that is no number at all gives kDataType.
  const Case cases[] = {
      {"0", Error::kNone, 0},
      {"255", Error::kNone, 255},
      {"2.0", Error::kNone, 2},
      {"#HFF", Error::kNone, 255},
      {"256", Error::kDataOutOfRange, 0},
      {"-1", Error::kDataOutOfRange, 0},
      {"1.5", Error::kDataOutOfRange, 0},
      {"x", Error::kDataType, 0},
  };
  for (const Case& c : cases) {
    const IntegerOrFault r = ReadInteger(c.text, 0, 255);
    EXPECT_EQ(r.fault.error, c.error) << c.text;
    if (c.error == Error::kNone) {
      EXPECT_EQ(r.value, c.value) << c.text;
    }
  }
}

TEST(ReadChannelListTest, ListsRangesAndBounds) {
  struct Case {
    const char* text;
    Error error;
    std::vector<int> channels;
  };
  // Blanks may follow "(@" but not come between its two characters. A range may run downwards, and
  // the order given is kept. Both ends count: 0:63 is 64 channels and fits, 0:64 is 65 and does
  // not.
  const Case cases[] = {
      {"(@0,2,4:7)", Error::kNone, {0, 2, 4, 5, 6, 7}},
      {"( @ 3 )", Error::kDataType, {}},
      {"(@ 3 , 1 )", Error::kNone, {3, 1}},
      {"(@7:5)", Error::kNone, {7, 6, 5}},
      {"(@255)", Error::kNone, {255}},
      {"(@256)", Error::kDataOutOfRange, {}},
      {"(@-1)", Error::kDataOutOfRange, {}},
      {"(@)", Error::kSyntax, {}},
      {"(@1,)", Error::kSyntax, {}},
      {"(@a)", Error::kSyntax, {}},
      {"(@0:63)", Error::kNone, {}},
      {"(@0:64)", Error::kTooMuchData, {}},
      {"(@0:255)", Error::kTooMuchData, {}},
      {"3", Error::kDataType, {}},
      {"(3)", Error::kDataType, {}},
  };
  for (const Case& c : cases) {
    const ChannelsOrFault r = ReadChannelList(c.text, 0, 255);
    EXPECT_EQ(r.fault.error, c.error) << c.text;
    // An empty expectation means the channels are not compared, which is why the 64 channels of
    // (@0:63) are counted after the loop.
    if (!c.channels.empty()) {
      EXPECT_EQ(r.channels, c.channels) << c.text;
    }
  }
  EXPECT_EQ(ReadChannelList("(@0:63)", 0, 255).channels.size(),
            kMaxListChannels);
}

TEST(ErrorQueueTest, OverflowReplacesTheNewestWithQueueOverflow) {
  ErrorQueue q;
  EXPECT_EQ(q.Pop(), "0,\"No error\"");
  // Three pushes too many. The oldest entries stay and the newest place turns into the overflow
  // error, so with a length of L the queue holds n0 to n(L-2) and then -350. One Pop below takes
  // n0, the loop takes L-2 more, and the next must be the overflow.
  for (std::size_t i = 0; i < kErrorQueueLength + 3; ++i) {
    q.Push(Error::kDataOutOfRange, "n" + std::to_string(i));
  }
  EXPECT_EQ(q.size(), kErrorQueueLength);
  EXPECT_EQ(q.Pop(), "-222,\"Data out of range;n0\"");
  for (std::size_t i = 1; i + 1 < kErrorQueueLength; ++i) q.Pop();
  EXPECT_EQ(q.Pop(), "-350,\"Queue overflow\"");
  EXPECT_EQ(q.Pop(), "0,\"No error\"");

  // A detail cannot break out of its quotes or run on.
  q.Push(Error::kUndefinedHeader, "a\"b\nc" + std::string(500, 'x'));
  const std::string e = q.Pop();
  EXPECT_EQ(e.rfind("-113,\"Undefined header;a'b c", 0), 0u) << e;
  // The 40 covers what surrounds the detail; number, text and punctuation take 24 characters here.
  EXPECT_LE(e.size(), 40 + kMaxDetail);
  // The opening quote is at index 5, so the search starts behind it: the next quote must be the
  // closing one at the very end.
  EXPECT_EQ(e.find('"', 6), e.size() - 1);
}

TEST(ErrorTableTest, EveryErrorHasItsTextAndEventBit) {
  std::size_t count = 0;
  const ErrorRow* rows = ErrorTable(&count);
  for (std::size_t i = 0; i < count; ++i) {
    const int n = static_cast<int>(rows[i].error);
    EXPECT_STREQ(ErrorText(rows[i].error), rows[i].text);
    const std::uint8_t bit = EventOf(rows[i].error);
    // The hundreds decide the event bit: -113 is a command error, -222 an execution error, -363 a
    // device error, and 0 sets none.
    const std::uint8_t expected = n == 0     ? 0
                                  : n > -200 ? kCommandError
                                  : n > -300 ? kExecutionError
                                             : kDeviceError;
    EXPECT_EQ(bit, expected) << n;
    // Comparing with the rows before it is enough to find a number listed twice.
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(rows[j].error, rows[i].error);
  }
}

}  // namespace
}  // namespace tavix::scpi
