// Feeds arbitrary write outcomes and reply bytes through every export on
// the scripted fake, and checks each result against a model of the wire
// format: one exchange per export call, the data block untouched on every
// failure, results only 0 to 65535, -1 or -2. Memory errors are the
// sanitizers' to find.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "link/serial_port.h"
#include "platform/fake/fake_serial.h"
#include "protocol/exchange.h"
#include "tavix.h"

namespace tavix {
namespace {

using fake::Op;
using Bytes = std::vector<std::uint8_t>;

#define FUZZ_CHECK(cond)                                                    \
  do {                                                                      \
    if (!(cond)) {                                                          \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
                   #cond);                                                  \
      std::abort();                                                         \
    }                                                                       \
  } while (0)

constexpr sys::Handle kHandle = 7;

// What ComWrite makes of the scripted write calls: 0 or -1.
int ExpectedSend(const std::vector<fake::WriteStep>& steps) {
  std::uint32_t left = kCommandFrameSize;
  int stalled = 0;
  std::size_t next = 0;
  while (left > 0) {
    const fake::WriteStep step =
        next < steps.size() ? steps[next++] : fake::WriteStep{};
    if (!step.ok) return -1;
    const auto written =
        step.written < 0 ? left : static_cast<std::uint32_t>(step.written);
    if (written == 0) {
      if (++stalled == kMaxStalledWrites) return -1;
      continue;
    }
    stalled = 0;
    left -= written;
  }
  return 0;
}

// What RecvReply makes of one read: L, kRefused or -1, and the block after.
int ExpectedRecv(const fake::ReadStep& step, DataBlock* block) {
  if (!step.ok) return -1;
  const std::size_t got = std::min<std::size_t>(step.bytes.size(), 6);
  if (got == 0) return -1;
  const int length = step.bytes[0];
  if (length == 0xFF) return kRefused;
  if (length > 4 || got < static_cast<std::size_t>(length) + 2) return -1;
  unsigned sum = 0;
  for (int i = 0; i <= length; ++i) sum += step.bytes[i];
  if ((sum & 0xFF) != step.bytes[length + 1]) return -1;
  for (int i = 0; i < length; ++i) (*block)[i] = step.bytes[i + 1];
  return length;
}

// Write calls that hand over the 8 frame bytes in parts: each part at most
// what is left, as a platform reports; zero-byte and failing calls too.
std::vector<fake::WriteStep> ConsumeWrites(FuzzedDataProvider& in) {
  std::vector<fake::WriteStep> steps;
  std::int64_t left = kCommandFrameSize;
  const int count = in.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < count && left > 0; ++i) {
    fake::WriteStep s;
    s.ok = in.ConsumeIntegralInRange(0, 7) != 0;
    s.written = in.ConsumeIntegralInRange<std::int64_t>(0, left);
    left -= s.written;
    steps.push_back(s);
  }
  return steps;
}

// A reply as the device might send it: raw bytes; a frame that verifies,
// with L from 0 to 4 and possibly bytes behind it; such a frame spoilt (its
// checksum off, cut short, its length byte changed); or the refusal marker
// with anything behind it. Streams longer than 6 bytes are cut by the read.
fake::ReadStep ConsumeRead(FuzzedDataProvider& in) {
  fake::ReadStep r;
  r.ok = in.ConsumeIntegralInRange(0, 15) != 0;
  const int shape = in.ConsumeIntegralInRange(0, 3);
  if (shape == 0) {
    const std::size_t n = in.ConsumeBool() ? in.ConsumeIntegralInRange(0, 6)
                                           : in.ConsumeIntegralInRange(0, 40);
    r.bytes = in.ConsumeBytes<std::uint8_t>(n);
    return r;
  }
  if (shape == 3) {
    r.bytes = {kRefusal};
  } else {
    const int length = in.ConsumeIntegralInRange(0, 4);
    r.bytes.push_back(static_cast<std::uint8_t>(length));
    for (int i = 0; i < length; ++i) {
      r.bytes.push_back(in.ConsumeIntegral<std::uint8_t>());
    }
    r.bytes.push_back(Checksum(r.bytes.data(), length + 1));
    if (shape == 2) {
      switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0:
          r.bytes.back() = static_cast<std::uint8_t>(
              r.bytes.back() + in.ConsumeIntegralInRange(1, 255));
          break;
        case 1:
          r.bytes.resize(
              in.ConsumeIntegralInRange<std::size_t>(0, r.bytes.size() - 1));
          break;
        default:
          r.bytes[0] = in.ConsumeIntegral<std::uint8_t>();
          break;
      }
    }
  }
  const auto tail =
      in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(0, 34));
  r.bytes.insert(r.bytes.end(), tail.begin(), tail.end());
  return r;
}

enum class Kind { Zero, Word, Info };

struct Export {
  std::uint8_t code;
  Kind kind;
};

constexpr Export kExports[] = {
    {0x01, Kind::Word}, {0x09, Kind::Zero}, {0x0F, Kind::Word},
    {0x10, Kind::Zero}, {0x18, Kind::Zero}, {0x1F, Kind::Zero},
    {0x20, Kind::Word}, {0x21, Kind::Zero}, {0x24, Kind::Word},
    {0xF0, Kind::Word}, {0xF1, Kind::Zero}, {0xF7, Kind::Info},
};

std::int32_t CallExport(int which, const std::int32_t* a, std::int32_t* id,
                        std::int32_t* word) {
  switch (which) {
    case 0:
      return Tavix_AD(kHandle, a[0], a[1], a[2], a[3]);
    case 1:
      return Tavix_CAL(kHandle);
    case 2:
      return Tavix_RDA(kHandle, a[0]);
    case 3:
      return Tavix_DA(kHandle, a[0], a[1], a[2]);
    case 4:
      return Tavix_DA_Data(kHandle, a[0], a[1], a[2]);
    case 5:
      return Tavix_DA_Update(kHandle);
    case 6:
      return Tavix_DI(kHandle);
    case 7:
      return Tavix_DO(kHandle, a[0]);
    case 8:
      return Tavix_RDO(kHandle);
    case 9:
      return Tavix_EEP_RD(kHandle, a[0]);
    case 10:
      return Tavix_EEP_WR(kHandle, a[0], a[1]);
    default:
      return Tavix_Info(kHandle, id, word);
  }
}

bool IsResult(std::int32_t r) {
  return r == -1 || r == -2 || (r >= 0 && r <= 65535);
}

// One device function: its frame, its single exchange and its result.
void FuzzExport(FuzzedDataProvider& in) {
  const int which = in.ConsumeIntegralInRange(0, 11);
  const Export& e = kExports[which];
  std::int32_t args[4];
  for (std::int32_t& a : args) a = in.ConsumeIntegral<std::int32_t>();
  const std::int32_t idCanary = in.ConsumeIntegral<std::int32_t>();
  const std::int32_t wordCanary = in.ConsumeIntegral<std::int32_t>();
  const auto writes = ConsumeWrites(in);
  const fake::ReadStep read = ConsumeRead(in);

  fake::FakeSerial& f = fake::Serial();
  f.Reset();
  f.script.writes.assign(writes.begin(), writes.end());
  f.script.reads.push_back(read);

  std::int32_t id = idCanary;
  std::int32_t word = wordCanary;
  const std::int32_t result = CallExport(which, args, &id, &word);
  FUZZ_CHECK(IsResult(result));

  // The first write call is handed the whole frame; each later one the
  // bytes behind those written so far.
  const auto writeCalls = f.CallsOf(Op::Write);
  FUZZ_CHECK(!writeCalls.empty());
  const Bytes frame = writeCalls[0].bytes;
  std::size_t done = 0;
  for (std::size_t i = 0; i < writeCalls.size(); ++i) {
    FUZZ_CHECK(writeCalls[i].handle == kHandle);
    FUZZ_CHECK(done < frame.size());
    FUZZ_CHECK(writeCalls[i].bytes == Bytes(frame.begin() + done, frame.end()));
    const fake::WriteStep step =
        i < writes.size() ? writes[i] : fake::WriteStep{};
    done += step.written < 0 ? frame.size() - done
                             : static_cast<std::size_t>(step.written);
  }
  const int sent = ExpectedSend(writes);
  const auto reads = f.CallsOf(Op::Read);
  if (sent < 0) {
    FUZZ_CHECK(result == -1);
    FUZZ_CHECK(reads.empty());
  } else {
    FUZZ_CHECK(reads.size() == 1);
    FUZZ_CHECK(reads[0].args == std::vector<std::uint32_t>{6});
  }
  // The queues are cleared before the frame, and aborted and discarded
  // after a failed read; nothing else touches the port.
  const auto& calls = f.calls;
  FUZZ_CHECK(calls.size() >= 3 && calls[0].op == Op::ClearError &&
             calls[1].op == Op::Purge &&
             calls[1].args == std::vector<std::uint32_t>{0x0C});
  std::size_t at = 2;
  while (at < calls.size() && calls[at].op == Op::Write) ++at;
  FUZZ_CHECK(at > 2);
  if (sent == 0) {
    FUZZ_CHECK(at < calls.size() && calls[at].op == Op::Read);
    ++at;
    if (!read.ok) {
      FUZZ_CHECK(at < calls.size() && calls[at].op == Op::Purge &&
                 calls[at].args == std::vector<std::uint32_t>{0x0F});
      ++at;
    }
  }
  FUZZ_CHECK(at == calls.size());
  FUZZ_CHECK(frame.size() == kCommandFrameSize);
  FUZZ_CHECK(frame[0] == 0x55 && frame[1] == 0xAA && frame[2] == e.code);
  unsigned sum = 0;
  for (int i = 0; i < 7; ++i) sum += frame[i];
  FUZZ_CHECK(frame[7] == (sum & 0xFF));
  if (sent < 0) {
    FUZZ_CHECK(id == idCanary && word == wordCanary);
    return;
  }

  DataBlock block{frame[3], frame[4], frame[5], frame[6]};
  const int recv = ExpectedRecv(read, &block);
  const std::int32_t expected = recv < 0               ? -1
                                : recv == kRefused     ? -2
                                : e.kind == Kind::Word ? Word(block, 0)
                                                       : 0;
  FUZZ_CHECK(result == expected);
  if (e.kind == Kind::Info && expected == 0) {
    FUZZ_CHECK(id == Word(block, 0) && word == Word(block, 2));
  } else {
    FUZZ_CHECK(id == idCanary && word == wordCanary);
  }
}

// RecvReply itself, on a block of exactly 4 heap bytes so that any access
// past it is caught.
void FuzzRecvReply(FuzzedDataProvider& in) {
  auto block = std::make_unique<DataBlock>();
  for (std::uint8_t& b : *block) b = in.ConsumeIntegral<std::uint8_t>();
  const DataBlock before = *block;
  const fake::ReadStep read = ConsumeRead(in);
  fake::FakeSerial& f = fake::Serial();
  f.Reset();
  f.script.reads.push_back(read);

  DataBlock expected = before;
  const int want = ExpectedRecv(read, &expected);
  const std::int32_t got = RecvReply(kHandle, *block);
  FUZZ_CHECK(got == want);
  FUZZ_CHECK(*block == expected);
  if (got < 0 || got == kRefused) FUZZ_CHECK(*block == before);
}

// Opening and closing: the open fails, the line settings are refused, or
// the handle comes back; a refused port is closed again.
void FuzzOpenClose(FuzzedDataProvider& in) {
  fake::FakeSerial& f = fake::Serial();
  f.Reset();
  f.script.openFails = in.ConsumeBool();
  f.script.setLineFails = in.ConsumeBool();
  f.script.getLineFails = in.ConsumeBool();
  f.script.handle = in.ConsumeIntegralInRange<sys::Handle>(0, 1 << 20);
  const std::int32_t port = in.ConsumeIntegral<std::int32_t>();
  const std::int32_t baud = in.ConsumeIntegral<std::int32_t>();
  const TavixPort h = Tavix_ComIni(port, baud);
  const bool fails = f.script.openFails || f.script.setLineFails;
  FUZZ_CHECK(h == (fails ? -1 : f.script.handle));
  const std::size_t closes = f.CallsOf(Op::Close).size();
  FUZZ_CHECK(closes ==
             (!f.script.openFails && f.script.setLineFails ? 1u : 0u));
  FUZZ_CHECK(Tavix_CloseCom(h) == (h == -1 ? -1 : 0));
  FUZZ_CHECK(f.CallsOf(Op::Close).size() == closes + (h == -1 ? 0 : 1));
}

// The search over 63 scripted ports: the first whose identification
// verifies and matches, every port it opened closed again.
void FuzzSearch(FuzzedDataProvider& in) {
  fake::FakeSerial& f = fake::Serial();
  f.Reset();
  f.script.openFails = in.ConsumeIntegralInRange(0, 7) == 0;
  const std::int32_t wanted = in.ConsumeBool()
                                  ? in.ConsumeIntegralInRange(0, 3)
                                  : in.ConsumeIntegral<std::int32_t>();
  std::vector<fake::ReadStep> reads;
  const int count = in.ConsumeIntegralInRange(0, 63);
  for (int i = 0; i < count; ++i) reads.push_back(ConsumeRead(in));
  f.script.reads.assign(reads.begin(), reads.end());

  int expected = -1;
  for (int port = 1; port <= 63 && !f.script.openFails; ++port) {
    DataBlock block{};
    const fake::ReadStep step =
        static_cast<std::size_t>(port - 1) < reads.size() ? reads[port - 1]
                                                          : fake::ReadStep{};
    const int recv = ExpectedRecv(step, &block);
    if (recv >= 0 && recv != kRefused && Word(block, 0) == wanted) {
      expected = port;
      break;
    }
  }
  const std::int32_t result = Tavix_FCom(wanted, 9600);
  FUZZ_CHECK(result == expected);
  const std::size_t opens = f.CallsOf(Op::Open).size();
  FUZZ_CHECK(opens ==
             (expected == -1 ? 63u : static_cast<std::size_t>(expected)));
  const std::size_t opened = f.script.openFails ? 0 : opens;
  FUZZ_CHECK(f.CallsOf(Op::Close).size() == opened);
}

// The conversion: within its range's limits for every 16-bit code, and
// defined (no overflow) for any 32-bit one.
void FuzzConversion(FuzzedDataProvider& in) {
  const std::int32_t range = in.ConsumeIntegral<std::int32_t>();
  const std::int32_t code = in.ConsumeIntegral<std::int32_t>();
  const double mv = Tavix_ADV(range, code);
  FUZZ_CHECK(std::isfinite(mv));
  const double c = Tavix_ADV(range, code & 0xFFFF);
  switch (range) {
    case 1:
      FUZZ_CHECK(c >= 0 && c <= 10000);
      break;
    case 2:
      FUZZ_CHECK(c >= -5000 && c <= 5000);
      break;
    case 3:
      FUZZ_CHECK(c >= -10000 && c <= 10000);
      break;
    default:
      FUZZ_CHECK(c >= 0 && c <= 5000);
      break;
  }
}

}  // namespace
}  // namespace tavix

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The search writes its port numbers to standard output.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzedDataProvider in(data, size);
  // Several calls in a row: nothing of one may reach the next.
  for (int call = 0; call < 8 && in.remaining_bytes() > 0; ++call) {
    switch (in.ConsumeIntegralInRange(0, 15)) {
      case 12:
        tavix::FuzzRecvReply(in);
        break;
      case 13:
        tavix::FuzzOpenClose(in);
        break;
      case 14:
        tavix::FuzzSearch(in);
        break;
      case 15:
        tavix::FuzzConversion(in);
        break;
      default:
        tavix::FuzzExport(in);
        break;
    }
  }
  return 0;
}
