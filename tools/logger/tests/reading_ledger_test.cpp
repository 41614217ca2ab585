/*
 * Feeds a ReadingLedger scripted sequences of readings, info and status messages and checks its
 * verdict on each reading. The first test runs a table of cases, each a list of steps built by
 * Read, Info and Status that carry both the input and the expected answer. Info and Status return
 * no verdict; their effect shows in the cause given for a later gap. The second test checks that
 * topics and devices are kept apart and that the number of streams is bounded.
 */
#include "reading_ledger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavix::logger {
namespace {

constexpr const char* kDevice = "lab1";
constexpr const char* kTopic = "tavix/lab1/ai/0";

// One thing that arrives from the broker, and what the ledger must say.
struct Step {
  enum class What { kReading, kInfo, kStatus } what = What::kReading;
  std::string run = "a";
  std::uint64_t seq = 0;
  std::uint64_t dropped = 0;  // kInfo
  bool up = true;             // kInfo: link; kStatus: online
  Verdict::Kind kind = Verdict::Kind::kWrite;
  std::uint64_t missing = 0;
  const char* cause = nullptr;
  bool newRun = false;
};

// The defaults describe the ordinary reading: written, nothing missing, no cause, same run.
Step Read(std::string run, std::uint64_t seq,
          Verdict::Kind kind = Verdict::Kind::kWrite, std::uint64_t missing = 0,
          const char* cause = nullptr, bool newRun = false) {
  Step s;
  s.run = std::move(run);
  s.seq = seq;
  s.kind = kind;
  s.missing = missing;
  s.cause = cause;
  s.newRun = newRun;
  return s;
}
// dropped is the bridge's running total, not the number since the last message.
Step Info(std::uint64_t dropped, bool linkUp) {
  Step s;
  s.what = Step::What::kInfo;
  s.dropped = dropped;
  s.up = linkUp;
  return s;
}
// Shares the field up with Info, where it means the device link instead of the bridge.
Step Status(bool online) {
  Step s;
  s.what = Step::What::kStatus;
  s.up = online;
  return s;
}

constexpr auto kWrite = Verdict::Kind::kWrite;
constexpr auto kDup = Verdict::Kind::kDuplicate;

// duplicates is the ledger's total once all steps have run.
struct Case {
  const char* name;
  std::vector<Step> steps;
  std::uint64_t duplicates;
};

TEST(ReadingLedger, DuplicatesRunsAndGapCauses) {
  // Within a run, missing is the new seq less the last one less 1: 1 then 5 gives 3. A new run
  // counts from 1, so a first seq of 3 gives 2 missing. The first reading of a topic sets the
  // start and reports no gap, even at 500. A cause counts only if its news came after the last
  // reading; that is why Info(7) before seq 2 leaves the later gap unknown. The last case needs
  // the ledger to remember the old run after the new one has begun.
  const Case cases[] = {
      {"in order", {Read("a", 1), Read("a", 2), Read("a", 3)}, 0},
      {"the logger starts in the middle of a run: no gap",
       {Read("a", 500), Read("a", 501)},
       0},
      {"a reading again after a reconnection is skipped",
       {Read("a", 1), Read("a", 2), Read("a", 3), Read("a", 2, kDup),
        Read("a", 3, kDup), Read("a", 4)},
       2},
      {"a gap the bridge did not explain",
       {Read("a", 1), Read("a", 5, kWrite, 3, kCauseUnknown)},
       0},
      {"a gap of readings the full queue dropped",
       {Read("a", 1), Info(0, true), Read("a", 2), Info(7, true),
        Read("a", 10, kWrite, 7, kCauseDropped)},
       0},
      {"drops counted before the last reading explain no later gap",
       {Read("a", 1), Info(7, true), Read("a", 2),
        Read("a", 4, kWrite, 1, kCauseUnknown)},
       0},
      {"a gap while the device was unplugged",
       {Read("a", 1), Info(0, false), Info(0, true),
        Read("a", 3, kWrite, 1, kCauseDeviceOffline)},
       0},
      {"a gap while the bridge was offline (its last will)",
       {Read("a", 1), Status(false), Status(true),
        Read("a", 4, kWrite, 2, kCauseBridgeOffline)},
       0},
      {"a restarted bridge is a new run, not a gap of minus thousands",
       {Read("a", 4000), Read("a", 4001),
        Read("b", 1, kWrite, 0, nullptr, true), Read("b", 2)},
       0},
      {"a new run whose first readings are missing",
       {Read("a", 10), Status(false),
        Read("b", 3, kWrite, 2, kCauseBridgeOffline, true)},
       0},
      {"spooled readings of the old run, then the new run, then a late "
       "repeat of the old one",
       {Read("a", 1), Read("a", 2), Read("a", 3),
        Read("b", 1, kWrite, 0, nullptr, true), Read("a", 3, kDup),
        Read("b", 1, kDup), Read("b", 2)},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh ledger for each case, so no run, cause or count carries over.
    ReadingLedger ledger;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& s = c.steps[i];
      if (s.what == Step::What::kInfo) {
        ledger.OnInfo(kDevice, s.dropped, s.up);
        continue;
      }
      if (s.what == Step::What::kStatus) {
        ledger.OnStatus(kDevice, s.up);
        continue;
      }
      const Verdict v = ledger.OnReading(kDevice, kTopic, s.run, s.seq);
      EXPECT_EQ(v.kind, s.kind);
      EXPECT_EQ(v.missing, s.missing);
      EXPECT_EQ(v.newRun, s.newRun);
      if (s.cause == nullptr) {
        EXPECT_EQ(v.cause, nullptr);
      } else {
        // A missing cause ends the whole test, so later cases do not run; the other checks carry
        // on.
        ASSERT_NE(v.cause, nullptr);
        EXPECT_STREQ(v.cause, s.cause);
      }
    }
    EXPECT_EQ(ledger.duplicates(), c.duplicates);
  }
}

TEST(ReadingLedger, TopicsAreCountedApartAndBounded) {
  ReadingLedger ledger;
  // Each topic has its own seq: the same number on another is no repeat.
  EXPECT_EQ(ledger.OnReading(kDevice, "tavix/lab1/ai/0", "a", 1).kind, kWrite);
  EXPECT_EQ(ledger.OnReading(kDevice, "tavix/lab1/di", "a", 1).kind, kWrite);
  EXPECT_EQ(ledger.OnReading("lab2", "tavix/lab2/ai/0", "c", 1).kind, kWrite);
  // News of one device explains no gap of another.
  ledger.OnInfo("lab2", 5, true);
  // Seq 3 after 1 misses one reading. The five drops reported for lab2 must not be taken as its
  // cause.
  const Verdict v = ledger.OnReading(kDevice, "tavix/lab1/ai/0", "a", 3);
  ASSERT_NE(v.cause, nullptr);
  EXPECT_STREQ(v.cause, kCauseUnknown);

  // Starts at the current count, so the new topics fill the ledger exactly to its limit.
  for (std::size_t i = ledger.streams(); i < kMaxStreams; ++i) {
    ledger.OnReading("d", "t" + std::to_string(i), "a", 1);
  }
  EXPECT_EQ(ledger.streams(), kMaxStreams);
  EXPECT_EQ(ledger.OnReading("d", "one-more", "a", 1).kind,
            Verdict::Kind::kRefused);
  // The refused topic is counted but takes no place.
  EXPECT_EQ(ledger.refused(), 1u);
  EXPECT_EQ(ledger.streams(), kMaxStreams);
}

}  // namespace
}  // namespace tavix::logger
