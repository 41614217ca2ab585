// The errors a client finds in its queue (SYSTem:ERRor?), with the numbers
// and texts of IEEE 488.2 and SCPI, written once: the replies, the status
// bits and the tests read them from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace tavix::scpi {

enum class Error {
  kNone = 0,
  kCommand = -100,
  kSyntax = -102,
  kDataType = -104,
  kParameterNotAllowed = -108,
  kMissingParameter = -109,
  kUndefinedHeader = -113,
  kCommandProtected = -203,
  kParameter = -220,
  kSettingsConflict = -221,
  kDataOutOfRange = -222,
  kTooMuchData = -223,
  kIllegalParameterValue = -224,
  kHardware = -240,
  kHardwareMissing = -241,
  kQueueOverflow = -350,
  kInputBufferOverrun = -363,
};

// "No error", "Undefined header", ...
const char* ErrorText(Error e);
// Every error with its text, in the order of the table (for the tests and
// the documentation's check).
struct ErrorRow {
  Error error;
  const char* text;
};
const ErrorRow* ErrorTable(std::size_t* count);

// The bits of the standard event status register (*ESR?).
enum EventBit : std::uint8_t {
  kOperationComplete = 1 << 0,
  kQueryError = 1 << 2,
  kDeviceError = 1 << 3,     // -300..-399
  kExecutionError = 1 << 4,  // -200..-299
  kCommandError = 1 << 5,    // -100..-199
  kPowerOn = 1 << 7,
};
// The event bit an error sets.
std::uint8_t EventOf(Error e);

// A detail after the text is cut to this many bytes.
inline constexpr std::size_t kMaxDetail = 96;
// Errors a client's queue holds; one more replaces the last with -350.
inline constexpr std::size_t kErrorQueueLength = 16;

// One client's error queue, oldest first, as 488.2 keeps it: when it is
// full, the newest entry becomes "Queue overflow" and later errors are lost
// until it is read.
class ErrorQueue {
 public:
  void Push(Error e, const std::string& detail = {});
  // `-113,"Undefined header;FOO"`, or `0,"No error"` when empty.
  std::string Pop();
  std::size_t size() const { return entries_.size(); }
  void Clear() { entries_.clear(); }

 private:
  struct Entry {
    Error error;
    std::string detail;
  };
  std::deque<Entry> entries_;
};

}  // namespace tavix::scpi
