// tavix.hpp: the Tavix library for C++17 programs, over the C functions of
// tavix.h. Header-only, so that it works with any build of the library, the
// Windows DLL included; it needs nothing but the standard library.
//
//   #include <tavix.hpp>
//
//   tavix::Port port(3);                   // COM3 at 9600 baud
//   tavix::Port usb("/dev/ttyUSB0");       // or a device by its path
//   tavix::Info id = port.info();          // id.device_id, id.info_word
//   int code = port.ad(0);                 // analog input 0
//   double mv = tavix::adv(0, code);       // in millivolts, range 0..5 V
//   port.da(0, 0, 1234);                   // analog output 0
//
// Every method of a Port runs one exchange with the device and returns its
// value. Failures are exceptions, all derived from tavix::Error (itself a
// std::runtime_error), each with a message that names the operation:
//   tavix::OpenError     the port cannot be opened (the message names the
//                        port and says why)
//   tavix::LinkError     no valid reply: nothing answered in time (about
//                        1.6 s), or the reply was incomplete or did not verify
//   tavix::RefusedError  the device refused the command ("rda: the device
//                        refused the analog output read-back of channel 4")
// An argument outside its range (tavix_limits.h, as the tavix tool and the
// Python binding check them) throws std::out_of_range before anything is
// sent, naming the argument and its range.
//
// Besides Port: tavix::adv (millivolts), tavix::find (the search, printing
// nothing), tavix::ports (the machine's serial ports), tavix::scan_targets
// (the ports a scan probes), tavix::version, tavix::port_path. docs/cpp.md
// has the whole interface.
//
// A Port closes its port when it is destroyed; it can be moved, not copied.
// Calls on one Port from several threads take turns (one exchange at a time,
// and close() waits for the exchange in progress); different Ports work side
// by side.
#ifndef TAVIX_HPP
#define TAVIX_HPP

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavix.h"
#include "tavix_limits.h"

namespace tavix {

// ------------------------------------------------------------------ errors

namespace detail {

// What each method asks of the device, in the words of the tavix tool's
// and the Python binding's messages: "the device refused the analog input
// conversion of channel 20".
inline std::string Asked(std::string_view operation) {
  static constexpr std::pair<std::string_view, const char*> kWords[] = {
      {"info", "the identification"},
      {"ad", "the analog input conversion"},
      {"cal", "the calibration"},
      {"da", "the analog output write"},
      {"da_data", "the analog output load"},
      {"da_update", "the analog output update"},
      {"rda", "the analog output read-back"},
      {"di", "the digital input read"},
      {"do", "the digital output write"},
      {"rdo", "the digital output read-back"},
      {"eep_rd", "the EEPROM read"},
      {"eep_wr", "the EEPROM write"},
  };
  for (const auto& [name, words] : kWords) {
    if (name == operation) return words;
  }
  return "the command";
}

}  // namespace detail

// Every failure the library reports. operation() is the method that failed
// ("info", "ad", "open", ...), as the message starts.
class Error : public std::runtime_error {
 public:
  Error(const char* operation, const std::string& what)
      : std::runtime_error(std::string(operation) + ": " + what),
        operation_(operation) {}
  const char* operation() const noexcept { return operation_; }

 private:
  const char* operation_;  // a literal of this header
};

// No valid reply: the port could not be used, nothing answered in time, or
// the reply was incomplete or did not verify (the C functions' -1).
class LinkError : public Error {
 public:
  explicit LinkError(const char* operation)
      : Error(operation, "no valid reply from the device") {}
};

// The device refused the command (the C functions' -2). The message names
// what was asked and of what: `asked` is " of channel 4", " at address 16"
// or empty.
class RefusedError : public Error {
 public:
  explicit RefusedError(const char* operation, const std::string& asked = {})
      : Error(operation,
              "the device refused " + detail::Asked(operation) + asked) {}
};

// The port cannot be opened. port() is its number (0 when it was opened by
// path), path() the device it names, reason() the library's account of why
// (Tavix_DescribeOpenFailure): "cannot open PATH: missing: ...", then a line
// on how port numbers name devices on this machine.
class OpenError : public Error {
 public:
  OpenError(int port, std::string path, std::string reason)
      : Error("open", (port > 0 ? "port " + std::to_string(port) + ": "
                                : std::string()) +
                          reason),
        details_(std::make_shared<const Details>(
            Details{port, std::move(path), std::move(reason)})) {}
  int port() const noexcept { return details_->port; }
  const std::string& path() const noexcept { return details_->path; }
  const std::string& reason() const noexcept { return details_->reason; }

 private:
  struct Details {
    int port;
    std::string path, reason;
  };
  // Shared, so that copying the exception cannot throw.
  std::shared_ptr<const Details> details_;
};

// ------------------------------------------------------------ the ranges

namespace detail {

// An argument's name and the values the device takes for it.
struct Range {
  const char* name;
  std::int64_t low, high;
};

// The names are the arguments' names here; the bounds are tavix_limits.h's.
inline constexpr Range kPortNumber{"port", TAVIX_PORT_MIN, TAVIX_PORT_MAX};
inline constexpr Range kBaud{"baud", TAVIX_BAUD_MIN, TAVIX_BAUD_MAX};
inline constexpr Range kChannel{"channel", TAVIX_CHANNEL_MIN,
                                TAVIX_CHANNEL_MAX};
inline constexpr Range kSetting{"setting", TAVIX_SETTING_MIN,
                                TAVIX_SETTING_MAX};
inline constexpr Range kCount{"count", TAVIX_COUNT_MIN, TAVIX_COUNT_MAX};
inline constexpr Range kInputRange{"range", TAVIX_RANGE_MIN, TAVIX_RANGE_MAX};
inline constexpr Range kCode{"code", TAVIX_CODE_MIN, TAVIX_CODE_MAX};
inline constexpr Range kValue{"value", TAVIX_VALUE_MIN, TAVIX_VALUE_MAX};
inline constexpr Range kOutputs{"outputs", TAVIX_OUTPUTS_MIN,
                                TAVIX_OUTPUTS_MAX};
inline constexpr Range kAddress{"address", TAVIX_ADDRESS_MIN,
                                TAVIX_ADDRESS_MAX};
inline constexpr Range kDeviceId{"device_id", TAVIX_DEVICE_ID_MIN,
                                 TAVIX_DEVICE_ID_MAX};

inline std::int32_t Checked(const char* operation, const Range& r,
                            std::int64_t v) {
  if (v < r.low || v > r.high) {
    throw std::out_of_range(std::string(operation) + ": " + r.name + " " +
                            std::to_string(v) + " is outside " +
                            std::to_string(r.low) + " to " +
                            std::to_string(r.high));
  }
  return static_cast<std::int32_t>(v);
}

// A text of the library's, by the convention of tavix.h: `fill(buffer,
// size)` returns the length the text needs with its NUL and writes it only
// when it fits. Asked again while the text grows between the calls; nothing
// for TAVIX_NO_TEXT.
template <class Fill>
std::optional<std::string> Text(Fill fill) {
  std::int32_t size = fill(nullptr, 0);
  std::string text;
  while (size > 0) {
    text.assign(static_cast<std::size_t>(size), '\0');
    const std::int32_t needed = fill(text.data(), size);
    if (needed == TAVIX_NO_TEXT) break;
    if (needed <= size) {
      text.resize(static_cast<std::size_t>(needed - 1));
      return text;
    }
    size = needed;
  }
  return std::nullopt;
}

// The library's account of why `path` did not open, for an OpenError.
inline std::string OpenFailure(const std::string& path, std::int32_t baud) {
  return Text([&](char* buffer, std::int32_t size) {
           return Tavix_DescribeOpenFailure(path.c_str(), baud, buffer, size);
         })
      .value_or("cannot open " + path);
}

// A C function's result: the value, or the exception its failure means.
inline std::int32_t Result(const char* operation, std::int32_t result,
                           const std::string& asked) {
  if (result == TAVIX_ERR_LINK) throw LinkError(operation);
  if (result == TAVIX_ERR_REFUSED) throw RefusedError(operation, asked);
  return result;
}

}  // namespace detail

// --------------------------------------------------------------- functions

// The version of the library the program runs on, "MAJOR.MINOR.PATCH".
inline std::string version() { return Tavix_Version(); }

// The device path that port number `port` (1 to 255) opens on this machine,
// as Tavix_PortPath gives it (tavix.h says how numbers name devices).
inline std::string port_path(int port) {
  const auto n = detail::Checked("port_path", detail::kPortNumber, port);
  return detail::Text([n](char* buffer, std::int32_t size) {
           return Tavix_PortPath(n, buffer, size);
         })
      .value_or(std::string());
}

// Why `path` does not open at `baud` (Tavix_DescribeOpenFailure), or, with
// baud 0, what stands in the way as far as the library sees without opening
// it; nothing when it sees nothing in the way.
inline std::optional<std::string> open_failure(const std::string& path,
                                               int baud) {
  return detail::Text([&](char* buffer, std::int32_t size) {
    return Tavix_DescribeOpenFailure(path.c_str(), baud, buffer, size);
  });
}

// Converts input code `code` (0 to 65535) into millivolts for input range
// `range`: 0: 0..5 V, 1: 0..10 V, 2: -5..+5 V, 3: -10..+10 V. Touches no
// port.
inline double adv(int range, int code) {
  return Tavix_ADV(detail::Checked("adv", detail::kInputRange, range),
                   detail::Checked("adv", detail::kCode, code));
}

// The device's identification and info word (each 0 to 65535).
struct Info {
  int device_id;
  int info_word;
};

// ----------------------------------------------------------- the port list

// One serial port of the machine, as the library lists it (Tavix_ListPorts).
// Texts are empty where the port has no such fact.
struct PortInfo {
  std::string path;         // /dev/ttyUSB0; Windows: COM3
  std::optional<int> com;   // the port number that opens it, if any
  std::string by_id;        // /dev/serial/by-id/... link
  std::string by_path;      // /dev/serial/by-path/... link
  std::string description;  // one line
  std::string vid, pid;     // USB ids, 4 lowercase hex digits
  std::string manufacturer, product, serial;
  std::string location;                 // USB location, such as 1-1.2:1.0
  std::string kind;                     // usb, platform, uart or other
  bool console = false;                 // the kernel writes its console to it
  std::optional<int> latency_timer_ms;  // where the driver has one
};

namespace detail {

// A decimal field of the list, or nothing when it is empty or not a number.
inline std::optional<int> Number(const std::string& field) {
  if (field.empty() || field.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The records of a Tavix_ListPorts text: one line per port, 14 fields
// separated by tabs. A line that does not have them all is left out.
inline std::vector<PortInfo> ParsePortList(const std::string& text) {
  constexpr std::size_t kFields = 14;
  std::vector<PortInfo> ports;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::vector<std::string> f;
    for (std::size_t at = start;;) {
      const std::size_t tab = text.find('\t', at);
      if (tab == std::string::npos || tab >= end) {
        f.push_back(text.substr(at, end - at));
        break;
      }
      f.push_back(text.substr(at, tab - at));
      at = tab + 1;
    }
    start = end + 1;
    if (f.size() != kFields) continue;
    PortInfo p;
    p.path = f[0];
    p.com = Number(f[1]);
    p.by_id = f[2];
    p.by_path = f[3];
    p.description = f[4];
    p.vid = f[5];
    p.pid = f[6];
    p.manufacturer = f[7];
    p.product = f[8];
    p.serial = f[9];
    p.location = f[10];
    p.kind = f[11];
    p.console = f[12] == "1";
    p.latency_timer_ms = Number(f[13]);
    ports.push_back(std::move(p));
  }
  return ports;
}

}  // namespace detail

// Every serial port the machine has, as the library lists them without
// opening any (Tavix_ListPorts). Throws Error when the library cannot list
// them.
inline std::vector<PortInfo> ports() {
  const auto text = detail::Text([](char* buffer, std::int32_t size) {
    return Tavix_ListPorts(buffer, size);
  });
  if (!text) throw Error("ports", "the serial ports cannot be listed");
  return detail::ParsePortList(*text);
}

// ------------------------------------------------------------ the scan plan

// A port of a scan (Tavix_ScanTargets): opened by its number when it has
// one, else by its path.
struct ScanTarget {
  std::optional<int> port;  // the number 1 to 63 that opens it
  std::string path;
};

// A port a scan leaves out, and why: "console" (the kernel's) or "skip".
struct LeftOutPort {
  std::string path;
  std::string why;
};

struct ScanPlan {
  std::vector<ScanTarget> targets;  // in the order of the library's plan
  std::vector<LeftOutPort> left_out;
};

namespace detail {

// The lines of a Tavix_ScanTargets text, 3 fields each; a line that has not
// all three is left out, and so is a port of a role this header does not
// know (it is not to be opened).
inline ScanPlan ParseScanPlan(const std::string& text) {
  ScanPlan plan;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const std::size_t a = line.find('\t');
    const std::size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
    if (b == std::string::npos) continue;
    const std::string role = line.substr(0, a);
    const std::string path = line.substr(b + 1);
    if (role == "probe") {
      plan.targets.push_back({Number(line.substr(a + 1, b - a - 1)), path});
    } else {
      plan.left_out.push_back({path, role});
    }
  }
  return plan;
}

}  // namespace detail

// The ports a scan probes and those it leaves out (Tavix_ScanTargets),
// opening none. `skip` names devices not to open, through any links. Throws
// Error when the library cannot list the ports.
inline ScanPlan scan_targets(const std::vector<std::string>& skip = {}) {
  std::string joined;
  for (const std::string& s : skip) joined += s + "\n";
  const auto text = detail::Text([&](char* buffer, std::int32_t size) {
    return Tavix_ScanTargets(joined.c_str(), buffer, size);
  });
  if (!text) throw Error("scan_targets", "the serial ports cannot be listed");
  return detail::ParseScanPlan(*text);
}

// ---------------------------------------------------------------- the port

class Port {
 public:
  // Opens port number `port` ("COM<port>") at `baud` bits per second, 8 data
  // bits, no parity, one stop bit, exclusively. Throws OpenError.
  explicit Port(int port, int baud = 9600)
      : Port(detail::Checked("open", detail::kPortNumber, port),
             detail::Checked("open", detail::kBaud, baud), Number{}) {}

  // Opens the serial device `path` (POSIX: /dev/ttyUSB0,
  // /dev/serial/by-id/...; Windows: COM12 or \\.\COM12) at `baud` as a port
  // by number opens (Tavix_ComIniPath). Throws OpenError, and
  // std::invalid_argument for an empty path or one with a NUL inside.
  explicit Port(const std::string& path, int baud = 9600)
      : lock_(std::make_unique<std::mutex>()) {
    if (path.empty() || path.find('\0') != std::string::npos) {
      throw std::invalid_argument("open: the path is empty or holds a NUL");
    }
    const auto b = detail::Checked("open", detail::kBaud, baud);
    handle_ = Tavix_ComIniPath(path.c_str(), b);
    if (handle_ == TAVIX_NO_PORT) {
      throw OpenError(0, path, detail::OpenFailure(path, b));
    }
  }

  ~Port() { close(); }
  Port(Port&& other) noexcept
      : lock_(std::move(other.lock_)),
        handle_(std::exchange(other.handle_, TAVIX_NO_PORT)) {}
  Port& operator=(Port&& other) noexcept {
    if (this != &other) {
      close();
      lock_ = std::move(other.lock_);
      handle_ = std::exchange(other.handle_, TAVIX_NO_PORT);
    }
    return *this;
  }
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  // Closes the port, after the exchange in progress on another thread.
  // Closing again, or a moved-from Port, does nothing. Later calls throw
  // std::logic_error.
  void close() noexcept {
    if (!lock_) return;
    std::lock_guard<std::mutex> hold(*lock_);
    if (handle_ != TAVIX_NO_PORT) {
      Tavix_CloseCom(handle_);
      handle_ = TAVIX_NO_PORT;
    }
  }
  bool is_open() const {
    if (!lock_) return false;
    std::lock_guard<std::mutex> hold(*lock_);
    return handle_ != TAVIX_NO_PORT;
  }
  // The C library's handle, for a call this class does not offer.
  TavixPort handle() const {
    if (!lock_) return TAVIX_NO_PORT;
    std::lock_guard<std::mutex> hold(*lock_);
    return handle_;
  }

  // The device's identification and info word.
  Info info() {
    std::int32_t id = 0;
    std::int32_t word = 0;
    Call("info", [&](TavixPort h) { return Tavix_Info(h, &id, &word); });
    return {id, word};
  }

  // Converts analog input `channel` (0 to 255) and returns the input code
  // (0 to 65535). `setting` (0 to 255) is sent with bit 7 added when `flag`
  // is set; `count` is 0 to 100.
  int ad(int channel, int setting = 0, bool flag = false, int count = 1) {
    const auto c = detail::Checked("ad", detail::kChannel, channel);
    const auto s = detail::Checked("ad", detail::kSetting, setting);
    const auto n = detail::Checked("ad", detail::kCount, count);
    return Call(
        "ad", [&](TavixPort h) { return Tavix_AD(h, c, s, flag ? 1 : 0, n); },
        OfChannel(c));
  }

  // ad() followed by adv(): analog input `channel` in millivolts for input
  // range `range`.
  double millivolts(int channel, int range, int setting = 0, bool flag = false,
                    int count = 1) {
    detail::Checked("millivolts", detail::kInputRange, range);
    return adv(range, ad(channel, setting, flag, count));
  }

  // Sends the calibration command.
  void cal() {
    Call("cal", [](TavixPort h) { return Tavix_CAL(h); });
  }

  // Writes `value` (0 to 65535) to analog output `channel` (0 to 255), with
  // the setting byte `setting` (0 to 255).
  void da(int channel, int setting, int value) {
    const Output o = CheckedOutput("da", channel, setting, value);
    Call(
        "da",
        [&](TavixPort h) { return Tavix_DA(h, o.channel, o.setting, o.value); },
        OfChannel(o.channel));
  }

  // Loads `value` for analog output `channel`; da_update() applies it.
  void da_data(int channel, int setting, int value) {
    const Output o = CheckedOutput("da_data", channel, setting, value);
    Call(
        "da_data",
        [&](TavixPort h) {
          return Tavix_DA_Data(h, o.channel, o.setting, o.value);
        },
        OfChannel(o.channel));
  }

  // Has the device apply the loaded analog output values.
  void da_update() {
    Call("da_update", [](TavixPort h) { return Tavix_DA_Update(h); });
  }

  // Reads analog output `channel` back (0 to 65535).
  int rda(int channel) {
    const auto c = detail::Checked("rda", detail::kChannel, channel);
    return Call(
        "rda", [&](TavixPort h) { return Tavix_RDA(h, c); }, OfChannel(c));
  }

  // Reads the digital inputs (16 bits).
  int di() {
    return Call("di", [](TavixPort h) { return Tavix_DI(h); });
  }

  // Writes the digital outputs (8 bits, 0 to 255). Named do_ since `do` is a
  // keyword.
  void do_(int outputs) {
    const auto v = detail::Checked("do", detail::kOutputs, outputs);
    Call("do", [&](TavixPort h) { return Tavix_DO(h, v); });
  }

  // Reads the digital outputs back.
  int rdo() {
    return Call("rdo", [](TavixPort h) { return Tavix_RDO(h); });
  }

  // Reads the EEPROM word at `address` (0 to 65535).
  int eep_rd(int address) {
    const auto a = detail::Checked("eep_rd", detail::kAddress, address);
    return Call(
        "eep_rd", [&](TavixPort h) { return Tavix_EEP_RD(h, a); },
        AtAddress(a));
  }

  // Writes `value` (0 to 65535) to the EEPROM word at `address`.
  void eep_wr(int address, int value) {
    const auto a = detail::Checked("eep_wr", detail::kAddress, address);
    const auto v = detail::Checked("eep_wr", detail::kValue, value);
    Call(
        "eep_wr", [&](TavixPort h) { return Tavix_EEP_WR(h, a, v); },
        AtAddress(a));
  }

 private:
  struct Number {};
  Port(std::int32_t port, std::int32_t baud, Number)
      : lock_(std::make_unique<std::mutex>()),
        handle_(Tavix_ComIni(port, baud)) {
    if (handle_ == TAVIX_NO_PORT) {
      const std::string path = port_path(port);
      throw OpenError(port, path,
                      path.empty() ? "cannot open port " + std::to_string(port)
                                   : detail::OpenFailure(path, baud));
    }
  }

  struct Output {
    std::int32_t channel, setting, value;
  };
  static Output CheckedOutput(const char* operation, int channel, int setting,
                              int value) {
    return {detail::Checked(operation, detail::kChannel, channel),
            detail::Checked(operation, detail::kSetting, setting),
            detail::Checked(operation, detail::kValue, value)};
  }

  // Runs `call` on the open handle, one call at a time.
  // `asked` names the channel or address for a refusal's message.
  template <class F>
  int Call(const char* operation, F&& call, const std::string& asked = {}) {
    if (!lock_) Closed(operation);
    std::lock_guard<std::mutex> hold(*lock_);
    if (handle_ == TAVIX_NO_PORT) Closed(operation);
    return detail::Result(operation, call(handle_), asked);
  }
  static std::string OfChannel(std::int32_t channel) {
    return " of channel " + std::to_string(channel);
  }
  static std::string AtAddress(std::int32_t address) {
    return " at address " + std::to_string(address);
  }
  [[noreturn]] static void Closed(const char* operation) {
    throw std::logic_error(std::string(operation) + ": the port is closed");
  }

  std::unique_ptr<std::mutex> lock_;  // null once moved from
  TavixPort handle_ = TAVIX_NO_PORT;
};

// Searches ports TAVIX_SEARCH_FIRST_PORT to TAVIX_SEARCH_LAST_PORT (1 to
// 63) in order, as Tavix_FCom does, for the device whose identification is
// `device_id` (0 to 65535), and returns its port number, or nothing when no
// port has it. Unlike Tavix_FCom it writes nothing to standard output. A
// silent port costs about 1.6 s.
inline std::optional<int> find(int device_id, int baud = 9600) {
  const auto id = detail::Checked("find", detail::kDeviceId, device_id);
  const auto b = detail::Checked("find", detail::kBaud, baud);
  for (int n = TAVIX_SEARCH_FIRST_PORT; n <= TAVIX_SEARCH_LAST_PORT; ++n) {
    try {
      if (Port(n, b).info().device_id == id) return n;
    } catch (const Error&) {
      // Missing, in use, silent or refusing: not the device.
    }
  }
  return std::nullopt;
}

}  // namespace tavix

#endif  // TAVIX_HPP
