/*
 * Stands in for the platform's serial calls by logging each one and answering from the script,
 * both held in the one object behind Serial(). A call adds its record before it consults the
 * script, so calls scripted to fail are logged too. Write and Read use up their queued steps front
 * first, while the other answers stay the same until the test changes them. The object lives as
 * long as the process, so a test that needs a fresh log and script has to call Reset.
 */
#include "platform/fake/fake_serial.h"

#include <algorithm>

#include "platform/open_failure.h"

namespace tavix::fake {

FakeSerial& Serial() {
  static FakeSerial instance;  // test-only: the library itself has no statics
  return instance;
}

// Returns copies in call order, so the result stays valid when later calls grow the log.
std::vector<Call> FakeSerial::CallsOf(Op op) const {
  std::vector<Call> out;
  std::copy_if(calls.begin(), calls.end(), std::back_inserter(out),
               [op](const Call& c) { return c.op == op; });
  return out;
}

std::vector<Op> FakeSerial::Ops() const {
  std::vector<Op> out;
  for (const Call& c : calls) out.push_back(c.op);
  return out;
}

}  // namespace tavix::fake

namespace tavix::sys {

using fake::Call;
using fake::Op;
using fake::Serial;

namespace {

// The reference points into the growing vector: fill it in before the next Record, which may move
// the elements.
Call& Record(Op op, Handle h) {
  Call& c = Serial().calls.emplace_back();
  c.op = op;
  c.handle = h;
  return c;
}

}  // namespace

bool DevicePath(const char* name, std::string* path) {
  Call& c = Record(Op::DevicePath, kInvalidHandle);
  c.name = name;
  if (Serial().script.noDevicePath) return false;
  *path = fake::kDeviceFolder + std::string(name);
  return true;
}

Handle Open(const char* name) {
  Call& c = Record(Op::Open, kInvalidHandle);
  c.name = name;
  return Serial().script.openFails ? kInvalidHandle : Serial().script.handle;
}

Handle OpenPath(const char* path) {
  Call& c = Record(Op::OpenPath, kInvalidHandle);
  c.name = path;
  return Serial().script.openFails ? kInvalidHandle : Serial().script.handle;
}

bool EnterLowLatency(Handle h) {
  Record(Op::EnterLowLatency, h);
  return !Serial().script.noLowLatency;
}

void LeaveLowLatency(Handle h) { Record(Op::LeaveLowLatency, h); }

ExclusiveMode TakeExclusiveMode(Handle h) {
  Record(Op::TakeExclusiveMode, h);
  return Serial().script.exclusive;
}

bool SetupQueues(Handle h, std::uint32_t inQueue, std::uint32_t outQueue) {
  Call& c = Record(Op::SetupQueues, h);
  c.args = {inQueue, outQueue};
  return true;
}

bool ApplyPortTimeouts(Handle h) {
  Record(Op::ApplyPortTimeouts, h);
  return true;
}

bool GetLine(Handle h, LineSettings* line) {
  Record(Op::GetLine, h);
  // On failure the caller's settings stay untouched, but the call is already logged.
  if (Serial().script.getLineFails) return false;
  *line = LineSettings{9600, 7, 2, 2, NativeLine{fake::kNativeMarker}};
  return true;
}

bool SetLine(Handle h, const LineSettings& line) {
  Call& c = Record(Op::SetLine, h);
  c.line = line;
  return !Serial().script.setLineFails;
}

bool Write(Handle h, const std::uint8_t* bytes, std::uint32_t count,
           std::uint32_t* written) {
  Call& c = Record(Op::Write, h);
  c.args = {count};
  // Copied, so the record outlives the caller's buffer.
  c.bytes.assign(bytes, bytes + count);
  auto& steps = Serial().script.writes;
  // A scripted count is passed on unchecked, even by a failing step: for 10 bytes, {false, 3}
  // reports 3 written and returns false, while the default -1 reports 10.
  fake::WriteStep step;
  if (!steps.empty()) {
    step = steps.front();
    steps.pop_front();
  }
  *written =
      step.written < 0 ? count : static_cast<std::uint32_t>(step.written);
  return step.ok;
}

bool Read(Handle h, std::uint8_t* bytes, std::uint32_t count,
          std::uint32_t* got) {
  Call& c = Record(Op::Read, h);
  c.args = {count};
  auto& steps = Serial().script.reads;
  fake::ReadStep step;
  if (!steps.empty()) {
    // Moved out first, because pop_front destroys the queued step.
    step = std::move(steps.front());
    steps.pop_front();
  }
  // With 3 bytes scripted and 8 asked for, 3 are copied and 5 filled with the marker. With 10
  // scripted, the last 2 are lost, as the step has left the queue. A failing step still copies its
  // bytes but reports 0.
  const auto n = std::min<std::size_t>(count, step.bytes.size());
  std::copy_n(step.bytes.begin(), n, bytes);
  // What a buffer may hold beyond the bytes delivered: a refusal marker, so
  // that code looking past the count shows.
  std::fill(bytes + n, bytes + count, fake::kStaleByte);
  *got = step.ok ? static_cast<std::uint32_t>(n) : 0;
  return step.ok;
}

bool Purge(Handle h, std::uint32_t flags) {
  Call& c = Record(Op::Purge, h);
  c.args = {flags};
  return !Serial().script.purgeFails;
}

bool ClearError(Handle h, std::uint32_t* errors, QueueCounts* counts) {
  Call& c = Record(Op::ClearError, h);
  // Logs whether the caller asked for the queue counts, not the counts themselves.
  c.args = {counts != nullptr ? 1u : 0u};
  *errors = Serial().script.lineErrors;
  if (counts != nullptr) *counts = Serial().script.queues;
  return true;
}

CloseResult Close(Handle h) {
  Record(Op::Close, h);
  // A port whose close fails is still closed as far as the caller can tell.
  return Serial().script.notAPort ? CloseResult::NotAPort : CloseResult::Closed;
}

// The scripted port has no device to look at: the text names what it was
// given, for tests of the export's text convention.
std::string DescribeOpenFailure(const char* path, std::uint32_t baud) {
  if (baud == kLookOnly) return std::string();  // a look finds nothing
  return "cannot open " + std::string(path) + ": the scripted port at " +
         std::to_string(baud) + " baud";
}

}  // namespace tavix::sys
