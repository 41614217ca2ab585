// The instrument against a device in memory: what each command asks of the
// device and answers, the errors it queues, and each client's own state.
#include "scpi/instrument.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "tavix.h"

namespace tavix::scpi {
namespace {

using service::Op;
using service::Outcome;

// Plays the device from memory. Each command is recorded before the outcome is looked at, so tests
// can count failed requests too. With an outcome other than kOk nothing is stored and the result
// carries no value.
class FakeLink : public DeviceLink {
 public:
  service::Result Run(const service::Command& c) override {
    commands.push_back(c);
    service::Result r;
    r.outcome = outcome;
    if (outcome != Outcome::kOk) return r;
    switch (c.op) {
      case Op::kInfo:
        // In decimal these are 4660 and 258, the numbers the *IDN? and SYST:INF? replies are
        // compared with.
        r.deviceId = 0x1234;
        r.infoWord = 0x0102;
        break;
      case Op::kAD:
        // The channel is part of the code, so a reading of the wrong input shows: channel 2 gives
        // 0x4002.
        r.value = 0x4000 + c.channel;
        break;
      case Op::kDI:
        r.value = 0xA5C3;
        break;
      case Op::kDO:
        outputs = c.value;
        break;
      case Op::kRDO:
        r.value = outputs;
        break;
      case Op::kDA:
        analog[c.channel] = c.value;
        break;
      case Op::kRDA:
        r.value = analog[c.channel];
        break;
      case Op::kEepRead:
        r.value = eeprom[c.address];
        break;
      case Op::kEepWrite:
        eeprom[c.address] = c.value;
        break;
      default:
        break;
    }
    return r;
  }
  // AFailedExchangeAnswersNotANumberAndQueuesWhy looks for the word "missing" from this text in
  // the queued error.
  std::string Link() override { return "port 3 (/dev/x): missing"; }

  Outcome outcome = Outcome::kOk;
  std::vector<service::Command> commands;
  // 0x81 is 129, the value the read-only test reads back without having set it.
  int outputs = 0x81;
  std::map<int, int> analog, eeprom;
};

// A channel file: input 1 in degrees (10 per volt) at range 1, averaged
// over 2; output 0 in volts (1000 codes a volt) with setting 5.
host::ChannelList Channels() {
  // The input's gain applies to millivolts: 1000 mV times 0.01 is 10 degrees. The output's gain is
  // volts per code, so 2.5 V becomes code 2500.
  return host::ParseChannels(R"({"inputs": [
      {"channel": 1, "name": "t", "range": 1, "unit": "degC",
       "scale": {"gain": 0.01, "offset": 0}, "decimals": 2, "average": 2}],
    "outputs": [{"channel": 0, "name": "v", "setting": 5, "unit": "V",
                 "scale": {"gain": 0.001, "offset": 0}}]})",
                             "test");
}

class InstrumentTest : public ::testing::Test {
 protected:
  InstrumentTest() { settings.channels = Channels(); }
  // Reads the queue through SYST:ERR? until it reports no error, which also empties it, so the
  // next case starts clear.
  std::string Errors(Instrument& in) {
    std::string all;
    for (std::string e = in.Execute("SYST:ERR?"); e != "0,\"No error\"";
         e = in.Execute("SYST:ERR?")) {
      all += e + "\n";
    }
    return all;
  }
  FakeLink link;
  Settings settings;
};

// Tavix_ADV's millivolts as the instrument writes volts, with up to seven significant digits.
std::string Volts(int range, int code) {
  char text[32];
  std::snprintf(text, sizeof text, "%.7G", Tavix_ADV(range, code) / 1000.0);
  return text;
}

TEST_F(InstrumentTest, AnswersQueriesAndQueuesNothing) {
  Instrument in(link, settings);
  struct Case {
    const char* line;
    std::string reply;
  };
  // The cases share one instrument and run in order, so what one sets the next ones see. After a
  // semicolon a header without a leading colon continues in the last one's path: DATA? after
  // SOUR:DIG:DATA reads the digital output. With a colon it starts from the root, as in
  // :SOUR:DATA?.
  const Case cases[] = {
      {"*IDN?", std::string("Tavix,0x0102,4660,") + Tavix_Version()},
      {"*OPC?", "1"},
      {"SYST:VERS?", "1999.0"},
      {"SYST:INF?", "4660,258"},
      {"*TST?", "0"},
      {"MEAS:VOLT:DC? (@0,2)", Volts(0, 0x4000) + "," + Volts(0, 0x4002)},
      {"measure:voltage? (@1)", Volts(1, 0x4001)},  // the file's range
      {"MEAS? (@1)", host::FormatValue(settings.channels.inputs[0],
                                       Tavix_ADV(1, 0x4001) * 0.01)},
      {"MEAS? (@0)",
       host::FormatValue(host::InputChannel{}, Tavix_ADV(0, 0x4000))},
      {"MEAS:UNIT? (@0,1)", "\"mV\",\"degC\""},
      {"CONF? (@0,1)", "0,1"},
      {"SENS:DIG?", std::to_string(0xA5C3)},
      {"SOUR:DIG:DATA 7;DATA?", "7"},
      {"SOUR:DATA 1234,(@2,3);:SOUR:DATA? (@3)", "1234"},
      {"SOUR:VOLT 2.5,(@0);VOLT? (@0)", "2.5"},
      {"MEM:EEPR 16,#HBEEF;:MEM:EEPR? 16", std::to_string(0xBEEF)},
      {"*IDN?;SYST:ERR?",
       std::string("Tavix,0x0102,4660,") + Tavix_Version() + ";0,\"No error\""},
      {"*RST;*CLS;*WAI;*OPC", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(in.Execute(c.line), c.reply) << c.line;
    EXPECT_EQ(Errors(in), "") << c.line;
  }
  // 2.5 V at 0.001 V per code. The last case was *RST, so this also shows that a reset leaves the
  // output and the drove mark alone.
  EXPECT_EQ(link.analog[0], 2500);
  EXPECT_TRUE(in.session().drove);
}

TEST_F(InstrumentTest, AsksTheDeviceWhatTheChannelFileSays) {
  Instrument in(link, settings);
  in.Execute("MEAS? (@1)");
  ASSERT_EQ(link.commands.size(), 2u);  // averaged over two conversions
  EXPECT_EQ(link.commands[0].op, Op::kAD);
  EXPECT_EQ(link.commands[0].channel, 1);
  link.commands.clear();
  // A raw code bypasses the volts scale, yet the file's setting 5 still goes with it.
  in.Execute("SOUR:DATA 9,(@0)");
  ASSERT_EQ(link.commands.size(), 1u);
  EXPECT_EQ(link.commands[0].setting, 5);
}

TEST_F(InstrumentTest, QueuesEachErrorWithItsNumber) {
  struct Case {
    const char* line;
    const char* reply;
    int error;
  };
  // A query that is understood but given unusable parameters still answers 9.91E+37, so a client
  // waiting for a value gets one; an unknown header, broken syntax or a parameter to *IDN? gives
  // no reply. 70 V would need code 70000, above 65535. (@0:100) has valid channels, but 101 of
  // them, more than a list may hold.
  const Case cases[] = {
      {"FOO?", "", -113},
      {"MEAS:VOLT:AC? (@0)", "", -113},
      {"*IDN? 3", "", -108},
      {"MEAS:VOLT? (@0", "", -102},
      {"MEAS:VOLT?", "9.91E+37", -109},
      {"MEAS:VOLT? 3", "9.91E+37", -104},
      {"MEAS:VOLT? (@256)", "9.91E+37", -222},
      {"MEAS:VOLT? (@0:100)", "9.91E+37", -223},
      {"CONF 4,(@0)", "", -222},
      {"SOUR:DIG 256", "", -222},
      {"SOUR:DIG 1.5", "", -222},
      {"SOUR:DATA 65536,(@0)", "", -222},
      {"SOUR:VOLT 1,(@1)", "", -221},
      {"SOUR:VOLT 70,(@0)", "", -222},
      {"SOUR:VOLT? (@1)", "9.91E+37", -221},
      {"CAL", "", -109},
      {"CAL NOW", "", -224},
      {"*ESE 300", "", -222},
      {"MEM:EEPR? 70000", "9.91E+37", -222},
  };
  for (const Case& c : cases) {
    // A new instrument for each case, so the error and the event bit found can only come from this
    // line.
    Instrument in(link, settings);
    EXPECT_EQ(in.Execute(c.line), c.reply) << c.line;
    const std::string e = in.Execute("SYST:ERR?");
    // Finding the text at position 0 makes this a prefix test; the wording after the number is
    // left open.
    EXPECT_EQ(e.rfind(std::to_string(c.error) + ",\"", 0), 0u)
        << c.line << ": " << e;
    EXPECT_EQ(in.Execute("SYST:ERR?"), "0,\"No error\"") << c.line;
    EXPECT_NE(in.Execute("*ESR?"), "0") << c.line;
  }
}

TEST_F(InstrumentTest, ACommandErrorEndsTheLineAnExecutionErrorDoesNot) {
  Instrument in(link, settings);
  // The reply holds only the first *OPC?; the one after BOGUS is not run.
  EXPECT_EQ(in.Execute("*OPC?;BOGUS;*OPC?"), "1");
  EXPECT_EQ(in.Execute("SOUR:DIG 999;*OPC?"), "1");
  // Both lines left their error in the same queue, and neither *OPC? removed one.
  EXPECT_EQ(in.Execute("SYST:ERR:COUN?"), "2");
}

TEST_F(InstrumentTest, StatusRegistersFollowTheErrors) {
  Instrument in(link, settings);
  EXPECT_EQ(in.Execute("*ESR?;*STB?"), "0;0");
  in.Execute("BOGUS");
  in.Execute("SOUR:DIG 999");
  // Bit 2 alone: the event mask is still 0, so the recorded events do not reach bit 5.
  EXPECT_EQ(in.Execute("*STB?"), "4");  // an error queued
  in.Execute("*ESE 48;*SRE 32");
  // 48 enables the event bits of command errors (32) and execution errors (16), and BOGUS and 999
  // have set one each. That raises bit 5 of the status byte, which *SRE 32 lets into the summary
  // bit: 4 + 32 + 64 = 100.
  EXPECT_EQ(in.Execute("*ESE?;*SRE?;*STB?"), "48;32;100");
  EXPECT_EQ(in.Execute("*ESR?"),
            std::to_string(kCommandError | kExecutionError));
  EXPECT_EQ(in.Execute("*ESR?"), "0");  // read clears it
  in.Execute("*OPC");
  EXPECT_EQ(in.Execute("*ESR?"), std::to_string(kOperationComplete));
  in.Execute("*CLS");
  EXPECT_EQ(in.Execute("*STB?;SYST:ERR?"), "0;0,\"No error\"");
}

TEST_F(InstrumentTest, ConfiguredRangesBelongToTheClientUntilReset) {
  Instrument one(link, settings);
  Instrument two(link, settings);
  one.Execute("CONF:VOLT:DC 3,(@0,1)");
  // Input 1 has range 1 in the file, so a client's CONF overrides the file for that client until
  // *RST.
  EXPECT_EQ(one.Execute("CONF? (@0,1)"), "3,3");
  EXPECT_EQ(one.Execute("MEAS:VOLT? (@0)"), Volts(3, 0x4000));
  EXPECT_EQ(two.Execute("CONF? (@0,1)"), "0,1");
  EXPECT_EQ(two.Execute("MEAS:VOLT? (@0)"), Volts(0, 0x4000));
  one.Execute("*RST");
  EXPECT_EQ(one.Execute("CONF? (@0,1)"), "0,1");
}

TEST_F(InstrumentTest, ReadOnlyRefusesEveryChangeAndAnswersEveryQuery) {
  settings.readOnly = true;
  for (const char* line : {"SOUR:DIG 1", "SOUR:DATA 1,(@0)", "SOUR:VOLT 1,(@0)",
                           "MEM:EEPR 1,2", "CAL CONF"}) {
    Instrument in(link, settings);
    EXPECT_EQ(in.Execute(line), "") << line;
    EXPECT_EQ(in.Execute("SYST:ERR?").rfind("-203,", 0), 0u) << line;
  }
  // The refusals come before the link: the device saw no command from those lines.
  EXPECT_TRUE(link.commands.empty());
  Instrument in(link, settings);
  EXPECT_EQ(in.Execute("SOUR:DIG?;SENS:DIG?"), "129;" + std::to_string(0xA5C3));
}

TEST_F(InstrumentTest, AFailedExchangeAnswersNotANumberAndQueuesWhy) {
  struct Case {
    Outcome outcome;
    int error;
  };
  for (const Case& c :
       {Case{Outcome::kNotOpen, -241}, Case{Outcome::kNoReply, -240},
        Case{Outcome::kRefused, -240}, Case{Outcome::kExpired, -240}}) {
    link.outcome = c.outcome;
    Instrument in(link, settings);
    link.commands.clear();
    EXPECT_EQ(in.Execute("MEAS:VOLT? (@0,2);SENS:DIG?"),
              "9.91E+37,9.91E+37;9.91E+37");
    // A device that did not answer is asked nothing more on that line: a
    // line waits at most one timeout. A refusal is an answer.
    const bool answered = c.outcome == Outcome::kRefused;
    // A refused line asks three times, for inputs 0 and 2 and for the digital inputs. Otherwise
    // the first failure answers for the rest of the line.
    EXPECT_EQ(link.commands.size(), answered ? 3u : 1u);
    EXPECT_EQ(in.Execute("*IDN?"),
              std::string("Tavix,unknown,unknown,") + Tavix_Version());
    // The *IDN? above is a new line and asks the device again, adding one error: 3 + 1 after a
    // refusal, 1 + 1 otherwise.
    EXPECT_EQ(in.Execute("SYST:ERR:COUN?"), answered ? "4" : "2");
    const std::string e = in.Execute("SYST:ERR?");
    EXPECT_EQ(e.rfind(std::to_string(c.error) + ",\"", 0), 0u) << e;
  }
  link.outcome = Outcome::kNotOpen;
  Instrument in(link, settings);
  in.Execute("SENS:DIG?");
  EXPECT_NE(in.Execute("SYST:ERR?").find("missing"), std::string::npos);
}

TEST_F(InstrumentTest, AnOverlongLineIsAnErrorAndTheNextLineIsRead) {
  Instrument in(link, settings);
  in.Overrun();
  EXPECT_EQ(in.Execute("*OPC?"), "1");
  EXPECT_EQ(in.Execute("SYST:ERR?").rfind("-363,\"Input buffer overrun", 0),
            0u);
}

// Lines made of pieces of SCPI and bytes of anything, many of them: none
// ends the instrument, every reply stays one line, the queue its bound.
TEST_F(InstrumentTest, ArbitraryLinesLeaveItServing) {
  const char* pieces[] = {
      "MEAS", ":VOLT",     ":DC", "?",  " ", "(@",           "0",
      ":",    "255",       ",",   ")",  ";", "*IDN?",        "*ESE",
      "SOUR", ":DIG",      " 7",  "\"", "'", "#H",           "1e",
      "CONF", "SYST:ERR?", "(",   "@",  "-", "999999999999", "MEM:EEPR",
      "CAL",  "\t",        "\r"};
  // A fixed seed gives the same lines on each run, so a failure can be repeated.
  std::mt19937 random(7);
  // One instrument takes all the lines, so its state builds up and the error queue is pushed to
  // its bound.
  Instrument in(link, settings);
  for (int i = 0; i < 20000; ++i) {
    std::string line;
    const int n = static_cast<int>(random() % 24);
    for (int k = 0; k < n; ++k) {
      // About one piece in eight is a raw byte, which may be a zero or a newline.
      if (random() % 8 == 0) {
        line += static_cast<char>(random() % 256);
      } else {
        line += pieces[random() % (sizeof pieces / sizeof pieces[0])];
      }
    }
    const std::string reply = in.Execute(line);
    // Replies are newline-terminated on the wire: a newline inside one would look like two replies
    // and shift the ones that follow.
    ASSERT_EQ(reply.find('\n'), std::string::npos) << line;
    ASSERT_LE(in.session().errors.size(), kErrorQueueLength);
  }
  EXPECT_EQ(in.Execute("*CLS;*OPC?"), "1");
}

}  // namespace
}  // namespace tavix::scpi
