/*
 * Turns error codes into their texts and status bits, and keeps a bounded queue of errors for a
 * client. The texts come from one table, which can also be read whole. A detail is cleaned on its
 * way into the queue, so that taking it out can put text and detail between double quotes without
 * escaping. The queue takes no lock, so calls on the same one must not overlap.
 */
#include "scpi/errors.h"

namespace tavix::scpi {
namespace {

constexpr ErrorRow kErrors[] = {
    {Error::kNone, "No error"},
    {Error::kCommand, "Command error"},
    {Error::kSyntax, "Syntax error"},
    {Error::kDataType, "Data type error"},
    {Error::kParameterNotAllowed, "Parameter not allowed"},
    {Error::kMissingParameter, "Missing parameter"},
    {Error::kUndefinedHeader, "Undefined header"},
    {Error::kCommandProtected, "Command protected"},
    {Error::kParameter, "Parameter error"},
    {Error::kSettingsConflict, "Settings conflict"},
    {Error::kDataOutOfRange, "Data out of range"},
    {Error::kTooMuchData, "Too much data"},
    {Error::kIllegalParameterValue, "Illegal parameter value"},
    {Error::kHardware, "Hardware error"},
    {Error::kHardwareMissing, "Hardware missing"},
    {Error::kQueueOverflow, "Queue overflow"},
    {Error::kInputBufferOverrun, "Input buffer overrun"},
};

// A detail as it may stand inside the quoted text: no quote, no control
// character, bounded.
std::string Clean(const std::string& detail) {
  std::string out;
  for (const char c : detail) {
    if (out.size() >= kMaxDetail) break;
    const auto u = static_cast<unsigned char>(c);
    // A double quote would end the quoted reply early, so it becomes an apostrophe. Bytes from
    // 0x80 are replaced one by one: a two-byte UTF-8 letter leaves two blanks.
    out += c == '"' ? '\'' : (u < 0x20 || u >= 0x7F ? ' ' : c);
  }
  return out;
}

}  // namespace

const ErrorRow* ErrorTable(std::size_t* count) {
  *count = sizeof kErrors / sizeof kErrors[0];
  return kErrors;
}

const char* ErrorText(Error e) {
  for (const ErrorRow& row : kErrors) {
    if (row.error == e) return row.text;
  }
  return "Error";
}

std::uint8_t EventOf(Error e) {
  const int n = static_cast<int>(e);
  // Each range includes its upper end and excludes its lower one: -113 gives kCommandError, -200
  // already kExecutionError, -350 kDeviceError. kNone sets no bit.
  if (n <= -100 && n > -200) return kCommandError;
  if (n <= -200 && n > -300) return kExecutionError;
  if (n <= -300 && n > -400) return kDeviceError;
  if (n <= -400 && n > -500) return kQueryError;
  return 0;
}

void ErrorQueue::Push(Error e, const std::string& detail) {
  if (e == Error::kNone) return;
  if (entries_.size() < kErrorQueueLength) {
    entries_.push_back({e, Clean(detail)});
  } else {
    // The older entries keep their places. Another error while the queue is full writes the same
    // overflow entry again, so the size stays at kErrorQueueLength.
    entries_.back() = {Error::kQueueOverflow, {}};
  }
}

std::string ErrorQueue::Pop() {
  if (entries_.empty()) {
    return "0,\"" + std::string(ErrorText(Error::kNone)) + "\"";
  }
  // Copied, because pop_front() destroys the entry the text is built from.
  const Entry e = entries_.front();
  entries_.pop_front();
  std::string text =
      std::to_string(static_cast<int>(e.error)) + ",\"" + ErrorText(e.error);
  if (!e.detail.empty()) text += ";" + e.detail;
  return text + "\"";
}

}  // namespace tavix::scpi
