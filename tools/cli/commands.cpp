/*
 * Runs the subcommands. Those that talk to a device open a Session, pass the library's results
 * through Check and print after it has returned, so a failed call throws before its result is
 * shown. RunScan looks for the port itself, and RunAdv converts a code without any port.
 * RunEepromDump and RunWatch loop over one open Session and can write rows before a later call
 * fails. RunWatch shares the stop flag with the signal handler.
 */
#include "commands.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "port.h"
#include "search.h"
#include "tavix.h"

namespace tavix::cli {
namespace {

using nlohmann::json;

// The separate declaration carries the attribute, which makes the compiler check the arguments
// against the format string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
  // Text beyond 255 characters is cut off, so this suits short lines; longer messages are built
  // with std::string.
  char buf[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

// Pads to four digits and does not cut: 255 gives 0x00FF, while a negative value shows all the
// digits of its unsigned form.
std::string Hex4(int v) { return Format("0x%04X", static_cast<unsigned>(v)); }

// Highest bit first, with an underscore between groups of four: 0xA5 at width 8 gives 1010_0101.
// Bits at or above `width` are left out.
std::string Bits(int v, int width) {
  std::string s;
  for (int bit = width - 1; bit >= 0; --bit) {
    s += ((v >> bit) & 1) != 0 ? '1' : '0';
    if (bit % 4 == 0 && bit != 0) s += '_';
  }
  return s;
}

std::string Where(const PortTarget& t, bool byDevice) {
  if (byDevice) return t.path;
  return "port " + std::to_string(t.port) + " (" + t.path + ")";
}

// An open port plus how to name it in messages.
class Session {
 public:
  // The port is opened while the members are initialised, so a Session that exists has an open
  // port; a failure leaves as Failure from the constructor.
  explicit Session(const Connection& c)
      : port_(OpenOrFail(c)), byDevice_(!c.device.empty()) {}

  TavixPort handle() const { return port_.handle(); }
  std::string where() const { return Where(port_.target(), byDevice_); }

  // Passes a device function's result through, or throws the failure that
  // -1 and -2 stand for. `what` names the command in messages.
  int Check(int result, const char* what) const {
    // The two error codes become different exit statuses, 4 for no valid reply and 5 for a
    // refusal, so a script can tell them apart.
    if (result == TAVIX_ERR_LINK) {
      throw Failure{kExitNoReply, "no-reply",
                    std::string("no valid reply from the device on ") +
                        where() + " to the " + what +
                        " command: it did not answer in time or the reply "
                        "did not verify (check the cable, the power and "
                        "the baud rate)"};
    }
    if (result == TAVIX_ERR_REFUSED) {
      throw Failure{kExitRefused, "refused",
                    std::string("the device on ") + where() + " refused the " +
                        what + " command"};
    }
    // Any other result is passed back unchanged, which lets callers use a checked reading directly
    // as a value.
    return result;
  }

 private:
  // Static because it runs before port_ exists: where() cannot be used yet, so the name comes from
  // the target the error carries.
  static OpenPort OpenOrFail(const Connection& c) {
    try {
      return Open(c.port, c.device, c.baud);
    } catch (const OpenError& e) {
      const std::string name =
          c.device.empty() ? Where(e.target, false) : e.target.path;
      throw Failure{kExitOpen,
                    "open",
                    "cannot open " + name + ": " + e.diagnosis.text,
                    {{"path", e.target.path}}};
    }
  }

  OpenPort port_;
  bool byDevice_;
};

// JSON goes out as a single line. The flush makes the result visible at once even when stdout is a
// pipe.
void Print(const Output& out, const json& j, const std::string& human) {
  if (out.json) {
    std::cout << j.dump() << '\n';
  } else {
    std::cout << human << '\n';
  }
  std::cout.flush();
}

// Set by the signal handler and polled by RunWatch, which clears it at its start. The handler does
// nothing but this store; printing and restoring are left to the loop's normal exit.
std::atomic<bool> gStop{false};

extern "C" void OnInterrupt(int) { gStop.store(true); }

}  // namespace

// An unknown range gives "?" and not null, so the result can go straight into a %s.
const char* RangeName(int range) {
  switch (range) {
    case 0:
      return "0 V to 5 V";
    case 1:
      return "0 V to 10 V";
    case 2:
      return "-5 V to +5 V";
    case 3:
      return "-10 V to +10 V";
    default:
      return "?";
  }
}

void RunScan(int wantedId, int baud, bool progress, const Output& out) {
  // Null when the variable is unset. The same value serves the progress lines and the result, so
  // both name a port by the same path.
  const char* portDir = std::getenv("TAVIX_PORT_DIR");
  std::mutex errMutex;
  // The lock keeps the text and its flush together should the callback run on several threads.
  // Progress goes to stderr, leaving stdout to the result; the escape sequence clears the previous
  // line first.
  const SearchResult r = Search(wantedId, baud, [&](int port) {
    if (!progress) return;
    std::lock_guard<std::mutex> lock(errMutex);
    std::fprintf(stderr, "\r\033[Kscanning port %d of 63 (%s)...", port,
                 PortDevicePath(port, portDir).c_str());
    std::fflush(stderr);
  });
  if (progress) std::fputs("\r\033[K", stderr);
  // A negative port means that none matched; the ports tried still go into the failure's details.
  if (r.port < 0) {
    throw Failure{kExitNotFound,
                  "not-found",
                  Format("no device with id %d (%s) answered on ports 1 to 63 "
                         "at %d baud",
                         wantedId, Hex4(wantedId).c_str(), baud),
                  {{"tried", r.tried}}};
  }
  const std::string path = PortDevicePath(r.port, portDir);
  Print(out,
        {{"port", r.port},
         {"device_id", wantedId},
         {"path", path},
         {"tried", r.tried}},
        Format("found device id %d (%s) on port %d (%s) after trying %zu "
               "port(s)",
               wantedId, Hex4(wantedId).c_str(), r.port, path.c_str(),
               r.tried.size()));
}

void RunInfo(const Connection& c, const Output& out) {
  Session s(c);
  int32_t id = 0;
  int32_t word = 0;
  // Check throws before the zeros that id and word start with could be printed as a reading.
  s.Check(Tavix_Info(s.handle(), &id, &word), "identification");
  Print(out, {{"device_id", id}, {"info_word", word}},
        Format("device id  %d (%s)\ninfo word  %d (%s)", id, Hex4(id).c_str(),
               word, Hex4(word).c_str()));
}

namespace {

// Shared by RunAd and RunWatch, so both send the same request and word a failure alike.
int ReadInput(const Session& s, const AnalogInput& in) {
  return s.Check(
      Tavix_AD(s.handle(), in.channel, in.setting, in.flag ? 1 : 0, in.count),
      "analog input");
}

}  // namespace

void RunAd(const Connection& c, const AnalogInput& in, const Output& out) {
  Session s(c);
  const int code = ReadInput(s, in);
  json j = {{"channel", in.channel}, {"code", code}};
  std::string human =
      Format("channel %d: code %d (%s)", in.channel, code, Hex4(code).c_str());
  // Without a range the JSON has no range or millivolts key at all, so a missing conversion cannot
  // be taken for 0 mV.
  if (in.range >= 0) {
    const double mv = Tavix_ADV(in.range, code);
    j["range"] = in.range;
    j["millivolts"] = mv;
    human +=
        Format(" = %.3f mV (range %d: %s)", mv, in.range, RangeName(in.range));
  }
  Print(out, j, human);
}

void RunAdv(int range, int code, const Output& out) {
  const double mv = Tavix_ADV(range, code);
  Print(out, {{"range", range}, {"code", code}, {"millivolts", mv}},
        Format("%.3f mV (code %d, range %d: %s)", mv, code, range,
               RangeName(range)));
}

void RunCal(const Connection& c, const Output& out) {
  Session s(c);
  s.Check(Tavix_CAL(s.handle()), "calibration");
  Print(out, {{"ok", true}}, "calibration command accepted");
}

void RunDa(const Connection& c, const AnalogOutput& a, bool load,
           const Output& out) {
  Session s(c);
  if (load) {
    // The loaded value takes effect with the separate call that RunDaUpdate makes.
    s.Check(Tavix_DA_Data(s.handle(), a.channel, a.setting, a.value),
            "analog output load");
  } else {
    s.Check(Tavix_DA(s.handle(), a.channel, a.setting, a.value),
            "analog output");
  }
  // The value shown is the one sent, not one read back; RunRda asks the device.
  Print(out, {{"channel", a.channel}, {"value", a.value}},
        load ? Format("analog output %d loaded with %d (%s); da-update "
                      "applies it",
                      a.channel, a.value, Hex4(a.value).c_str())
             : Format("analog output %d set to %d (%s)", a.channel, a.value,
                      Hex4(a.value).c_str()));
}

void RunDaUpdate(const Connection& c, const Output& out) {
  Session s(c);
  s.Check(Tavix_DA_Update(s.handle()), "analog output update");
  Print(out, {{"ok", true}}, "analog outputs updated");
}

void RunRda(const Connection& c, int channel, const Output& out) {
  Session s(c);
  const int v = s.Check(Tavix_RDA(s.handle(), channel), "analog output read");
  Print(out, {{"channel", channel}, {"value", v}},
        Format("analog output %d: %d (%s)", channel, v, Hex4(v).c_str()));
}

void RunDi(const Connection& c, const Output& out) {
  Session s(c);
  const int v = s.Check(Tavix_DI(s.handle()), "digital input");
  Print(
      out, {{"value", v}},
      Format("digital inputs: %s (%s)", Hex4(v).c_str(), Bits(v, 16).c_str()));
}

void RunDo(const Connection& c, int value, const Output& out) {
  Session s(c);
  s.Check(Tavix_DO(s.handle(), value), "digital output");
  // Shows eight bits, so 5 prints as 0x05 (0000_0101); RunRdo prints the device's reply at
  // sixteen.
  Print(out, {{"value", value}},
        Format("digital outputs set to 0x%02X (%s)",
               static_cast<unsigned>(value), Bits(value, 8).c_str()));
}

void RunRdo(const Connection& c, const Output& out) {
  Session s(c);
  const int v = s.Check(Tavix_RDO(s.handle()), "digital output read");
  Print(
      out, {{"value", v}},
      Format("digital outputs: %s (%s)", Hex4(v).c_str(), Bits(v, 16).c_str()));
}

void RunEepromRead(const Connection& c, int address, const Output& out) {
  Session s(c);
  const int v = s.Check(Tavix_EEP_RD(s.handle(), address), "EEPROM read");
  Print(out, {{"address", address}, {"value", v}},
        Format("EEPROM word %s: %d (%s)", Hex4(address).c_str(), v,
               Hex4(v).c_str()));
}

void RunEepromWrite(const Connection& c, int address, int value,
                    const Output& out) {
  Session s(c);
  s.Check(Tavix_EEP_WR(s.handle(), address, value), "EEPROM write");
  Print(out, {{"address", address}, {"value", value}},
        Format("EEPROM word %s set to %d (%s)", Hex4(address).c_str(), value,
               Hex4(value).c_str()));
}

void RunEepromDump(const Connection& c, int start, int count,
                   const Output& out) {
  Session s(c);
  // JSON rows are gathered and written after the last read, so a failure midway prints no broken
  // array. In CSV form the rows already written stay.
  json rows = json::array();
  if (!out.json) std::cout << "address,value\n";
  // `count` is a number of words, not an end address: start 16 and count 4 read 16 to 19. A count
  // of 0 leaves the bare header or an empty array.
  for (int address = start; address < start + count; ++address) {
    const int v = s.Check(Tavix_EEP_RD(s.handle(), address), "EEPROM read");
    if (out.json) {
      rows.push_back({{"address", address}, {"value", v}});
    } else {
      // Streamed: a long dump shows its rows as they are read.
      std::cout << address << ',' << v << '\n';
    }
  }
  if (out.json) std::cout << rows.dump() << '\n';
  std::cout.flush();
}

void RunWatch(const Connection& c, const WatchOptions& w, const Output& out) {
  Session s(c);
  // Cleared before the handlers are installed: a stop left from an earlier run would end this one
  // at once, and clearing later could lose a fresh signal.
  gStop.store(false);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  struct sigaction oldInt {
  }, oldTerm{};
  // The former actions are kept so that finish can put them back. The Session is already open
  // here, so an interrupt during opening still acts as it did before.
  sigaction(SIGINT, &action, &oldInt);
  sigaction(SIGTERM, &action, &oldTerm);

  // Live mode rewrites one terminal line in place; piped, CSV and JSON output get a line per
  // reading.
  const bool live = !w.csv && !out.json && ::isatty(STDOUT_FILENO) != 0;
  const bool hasRange = w.input.range >= 0;
  if (w.csv) std::cout << "time_s,channel,code,millivolts\n" << std::flush;

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  // Converted to whole clock ticks once, so that due times are multiples counted from `start` and
  // delays do not add up.
  const auto interval = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(w.interval));
  // Has to run on both ways out, normal and by exception, or the process would keep a handler that
  // merely sets a flag nobody polls.
  auto finish = [&] {
    if (live) std::cout << '\n' << std::flush;
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
  };
  try {
    // A count of 0 has no upper limit and runs until a signal sets the flag.
    for (int n = 0; (w.count == 0 || n < w.count) && !gStop.load(); ++n) {
      if (n > 0) {
        // Readings on a fixed grid; short sleeps keep Ctrl-C prompt.
        const auto due = start + n * interval;
        // A late reading is not waited for: at 1 s intervals, if the first takes 2.5 s, the next
        // two quick ones follow at once and the fourth waits for 3 s.
        while (!gStop.load() && Clock::now() < due) {
          std::this_thread::sleep_for(std::min<Clock::duration>(
              due - Clock::now(), std::chrono::milliseconds(50)));
        }
        // A stop during the wait ends the loop here, before another exchange with the device.
        if (gStop.load()) break;
      }
      // Milliseconds are all a reading's time can tell: an exchange lasts
      // several of them.
      const double t =
          std::round(
              std::chrono::duration<double>(Clock::now() - start).count() *
              1000.0) /
          1000.0;
      const int code = ReadInput(s, w.input);
      // The 0.0 is a filler that is not printed, since each output form tests hasRange first.
      const double mv = hasRange ? Tavix_ADV(w.input.range, code) : 0.0;
      if (w.csv) {
        // Without a range the last field stays empty but its comma remains, so rows keep four
        // columns: 1.000,0,512,
        std::cout << Format("%.3f,%d,%d,", t, w.input.channel, code)
                  << (hasRange ? Format("%.3f", mv) : "") << '\n';
      } else if (out.json) {
        json j = {{"time_s", t}, {"channel", w.input.channel}, {"code", code}};
        if (hasRange) j["millivolts"] = mv;
        std::cout << j.dump() << '\n';
      } else {
        std::string line = Format("%8.3f s  channel %d: code %5d (%s)", t,
                                  w.input.channel, code, Hex4(code).c_str());
        if (hasRange) line += Format("  %10.3f mV", mv);
        std::cout << (live ? "\r\033[K" : "") << line << (live ? "" : "\n");
      }
      // Needed in live mode, where the line has no newline, and for readers of a pipe, who get
      // each reading as it is taken.
      std::cout.flush();
    }
  } catch (...) {
    // Runs before the rethrow so that an error message starts on a fresh line below the live one.
    finish();
    throw;
  }
  finish();
}

}  // namespace tavix::cli
