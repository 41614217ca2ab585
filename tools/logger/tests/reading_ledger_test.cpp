/*
 * Tests the ledger that decides for each reading whether to write, hold, skip or refuse it, and
 * how to explain missing numbers. The first test replays short tables of arrivals, each against a
 * fresh ledger, and compares the verdict on each reading with the one its step expects. The second
 * calls the ledger directly to check that topics and devices are kept apart and limited in number.
 */
#include "logger/reading_ledger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavix::logger {
namespace {

constexpr const char* kDevice = "lab1";
constexpr const char* kTopic = "tavix/lab1/ai/0";
constexpr double kNow = 1798207198;  // the log's clock in every case

// One thing that arrives from the broker, and what the ledger must say.
struct Step {
  // The defaults describe a reading that is simply written: no gap, no new run, nothing held. A
  // step therefore states only how it differs.
  enum class What { kReading, kInfo, kStatus } what = What::kReading;
  std::string run = "a";
  std::uint64_t seq = 0;
  double time = kNow;
  std::uint64_t dropped = 0;  // kInfo
  bool up = true;             // kInfo: link; kStatus: online
  Verdict::Kind kind = Verdict::Kind::kWrite;
  const char* fault = nullptr;
  std::uint64_t missing = 0;
  const char* cause = nullptr;
  bool newRun = false;
  bool release = false;      // writes the held reading first
  bool heldDropped = false;  // the held one was not confirmed
  bool back = false;
  std::vector<std::string> spooled;  // kInfo

  // Works on a copy, as the other modifiers do, so calls can be chained on a temporary: Read("a",
  // 6).Releases().Gap(3, kCauseUnknown) expects all three at once.
  Step Is(Verdict::Kind k) const {
    Step s = *this;
    s.kind = k;
    return s;
  }
  Step Held() const { return Is(Verdict::Kind::kHeld); }
  Step Duplicate() const { return Is(Verdict::Kind::kDuplicate); }
  Step Untrusted(const char* why) const {
    Step s = Is(Verdict::Kind::kUntrusted);
    s.fault = why;
    return s;
  }
  // Expects a gap of n missing numbers with this cause. The verdict that reports it is the one
  // that confirms the gap, not that of the held reading.
  Step Gap(std::uint64_t n, const char* why) const {
    Step s = *this;
    s.missing = n;
    s.cause = why;
    return s;
  }
  Step NewRun() const {
    Step s = *this;
    s.newRun = true;
    return s;
  }
  Step Releases() const {
    Step s = *this;
    s.release = true;
    return s;
  }
  Step DropsHeld() const {
    Step s = *this;
    s.heldDropped = true;
    return s;
  }
  // Expects the sequence to be set back, after a reading that had moved it too far ahead.
  Step Back() const {
    Step s = *this;
    s.back = true;
    return s;
  }
  Step Spooled(std::vector<std::string> runs) const {
    Step s = *this;
    s.spooled = std::move(runs);
    return s;
  }
  // Changes the time that is sent, not the verdict that is expected.
  Step At(double t) const {
    Step s = *this;
    s.time = t;
    return s;
  }
};

Step Read(std::string run, std::uint64_t seq) {
  Step s;
  s.run = std::move(run);
  s.seq = seq;
  return s;
}
// `dropped` is the bridge's count for the run so far, so only a rise since the last reading can
// explain a gap.
Step Info(std::string run, std::uint64_t dropped = 0, bool linkUp = true) {
  Step s;
  s.what = Step::What::kInfo;
  s.run = std::move(run);
  s.dropped = dropped;
  s.up = linkUp;
  return s;
}
Step Status(bool online) {
  Step s;
  s.what = Step::What::kStatus;
  s.up = online;
  return s;
}

constexpr std::uint64_t kForged = 1000000000000000;  // a seq of 10^15

// `duplicates` is the ledger's total at the end of the case, checked in addition to the verdict of
// each step.
struct Case {
  const char* name;
  std::vector<Step> steps;
  std::uint64_t duplicates;
};

// Walks through the rule behind most cases: a jump is not believed until a second reading follows
// it. After 1, reading 5 is held; 6 releases it and reports 2, 3 and 4 as missing. If the old
// sequence goes on instead, as 42 does after 41 and a forged number, the held reading is dropped.
TEST(ReadingLedger, DuplicatesRunsGapCausesAndWhatItCannotTrust) {
  // Numbers worth knowing when a case is changed: a new run is accepted at once if it starts at 1,
  // but one starting at 3 is held, and 4 then reports two missing. From 5 to kForged, kForged - 6
  // numbers lie between. A number less than kRepeatWindow below the last is a duplicate; at
  // exactly that distance it is held. The time limits are tried one second to either side.
  const Case cases[] = {
      {"in order", {Info("a"), Read("a", 1), Read("a", 2), Read("a", 3)}, 0},
      {"the logger starts in the middle of a run: no gap",
       {Info("a"), Read("a", 500), Read("a", 501)},
       0},
      {"a reading again after a reconnection is skipped",
       {Info("a"), Read("a", 1), Read("a", 2), Read("a", 3),
        Read("a", 2).Duplicate(), Read("a", 3).Duplicate(), Read("a", 4)},
       2},
      {"a gap the bridge did not explain, confirmed by the next reading",
       {Info("a"), Read("a", 1), Read("a", 5).Held(),
        Read("a", 6).Releases().Gap(3, kCauseUnknown)},
       0},
      {"a gap of readings the full queue dropped",
       {Info("a"), Read("a", 1), Read("a", 2), Info("a", 7),
        Read("a", 10).Held(), Read("a", 10).Duplicate(),
        Read("a", 11).Releases().Gap(7, kCauseDropped)},
       1},
      {"drops counted before the last reading explain no later gap",
       {Info("a"), Read("a", 1), Info("a", 7), Read("a", 2),
        Read("a", 4).Held(), Read("a", 5).Releases().Gap(1, kCauseUnknown)},
       0},
      {"a gap while the device was unplugged",
       {Info("a"), Read("a", 1), Info("a", 0, false), Info("a"),
        Read("a", 3).Held(),
        Read("a", 4).Releases().Gap(1, kCauseDeviceOffline)},
       0},
      {"a gap while the bridge was offline (its last will)",
       {Info("a"), Read("a", 1), Status(false), Status(true),
        Read("a", 4).Held(),
        Read("a", 5).Releases().Gap(2, kCauseBridgeOffline)},
       0},
      {"a restarted bridge is a new run, not a gap of minus thousands",
       {Info("a"), Read("a", 4000), Read("a", 4001), Info("b"),
        Read("b", 1).NewRun(), Read("b", 2)},
       0},
      {"a new run whose first readings are missing",
       {Info("a"), Read("a", 10), Status(false), Info("b"), Read("b", 3).Held(),
        Read("b", 4).NewRun().Releases().Gap(2, kCauseBridgeOffline)},
       0},
      {"spooled readings of the old run after the new info, then the new "
       "run, then a late repeat of the old one",
       {Info("a"), Read("a", 1), Info("b"), Read("a", 2), Read("a", 3),
        Read("b", 1).NewRun(), Read("a", 3).Duplicate(),
        Read("b", 1).Duplicate(), Read("b", 2)},
       2},
      {"a logger started after a restart: the old run's spooled readings "
       "are believed as the new info announces them",
       {Info("b").Spooled({"a"}), Read("a", 7), Read("a", 8),
        Read("b", 1).NewRun(), Read("c", 1).Untrusted(kFaultRun)},
       0},
      {"readings before their device's info wait for it",
       {Read("a", 1).Is(Verdict::Kind::kUnannounced), Status(false),
        Read("a", 1).Is(Verdict::Kind::kUnannounced), Info("a"), Read("a", 1)},
       0},
      {"a run the info never announced moves nothing",
       {Info("a"), Read("a", 1), Read("made-up", 1).Untrusted(kFaultRun),
        Read("made-up", kForged).Untrusted(kFaultRun), Read("a", 2)},
       0},
      {"a forged seq far ahead hides no later reading",
       {Info("a"), Read("a", 40), Read("a", 41), Read("a", kForged).Held(),
        Read("a", 42).DropsHeld(), Read("a", 43), Read("a", kForged).Held(),
        Read("a", kForged).Duplicate(), Read("a", 44).DropsHeld()},
       1},
      {"a forged first reading is undone by the run's next two",
       {Info("a"), Read("a", kForged), Read("a", 7).Held(),
        Read("a", 8).Releases().Back(), Read("a", 9)},
       0},
      {"two forged readings in a row are undone the same way",
       {Info("a"), Read("a", 5), Read("a", kForged).Held(),
        Read("a", kForged + 1).Releases().Gap(kForged - 6, kCauseUnknown),
        Read("a", 6).Held(), Read("a", 7).Releases().Back(), Read("a", 8)},
       0},
      {"a repeat close below the last is a duplicate, far below it is held",
       {Info("a"), Read("a", 20000),
        Read("a", 20000 - kRepeatWindow + 1).Duplicate(),
        Read("a", 20000 - kRepeatWindow).Held(), Read("a", 20001).DropsHeld()},
       1},
      {"a forged reading of the current run's next number is held as a new "
       "run would be",
       {Info("a"), Read("a", 3), Info("b"), Read("b", kForged).Held(),
        Read("a", 4).DropsHeld(), Read("b", 1).NewRun()},
       0},
      {"times far from the log's clock are refused",
       {Info("a"), Read("a", 1),
        Read("a", 2).At(kNow + 10 * 365.25 * 86400).Untrusted(kFaultTime),
        Read("a", 2).At(1e18).Untrusted(kFaultTime),
        Read("a", 2).At(1e300).Untrusted(kFaultTime),
        Read("a", 2).At(-1).Untrusted(kFaultTime),
        Read("a", 2).At(kNow + kTimeAheadMax + 1).Untrusted(kFaultTime),
        Read("a", 2).At(kNow - kTimeBehindMax - 1).Untrusted(kFaultTime),
        Read("a", 2).At(kNow + kTimeAheadMax - 1),
        Read("a", 3).At(kNow - kTimeBehindMax + 1)},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new ledger for each case, as runs, held readings and counts would otherwise carry over.
    ReadingLedger ledger;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& s = c.steps[i];
      // Info and status messages give no verdict to compare. They only change what the ledger says
      // of later readings.
      if (s.what == Step::What::kInfo) {
        ledger.OnInfo(kDevice, s.run, s.dropped, s.up, s.spooled);
        continue;
      }
      if (s.what == Step::What::kStatus) {
        ledger.OnStatus(kDevice, s.up);
        continue;
      }
      // The log's clock stays at kNow, so a step's own time alone decides whether it is too far
      // off.
      const Verdict v =
          ledger.OnReading({kDevice, kTopic, s.run, s.seq, s.time, kNow});
      EXPECT_EQ(v.kind, s.kind);
      EXPECT_EQ(v.missing, s.missing);
      EXPECT_EQ(v.newRun, s.newRun);
      EXPECT_EQ(v.releaseHeld, s.release);
      EXPECT_EQ(v.heldDropped, s.heldDropped);
      EXPECT_EQ(v.seqBack, s.back);
      // The cause and the fault are optional texts. An expected null must be null, and any other
      // is compared by its characters, not by its address. ASSERT_NE keeps a null from reaching
      // that comparison and ends the whole test, later cases included.
      for (const auto& [got, want] :
           {std::pair{v.cause, s.cause}, std::pair{v.fault, s.fault}}) {
        if (want == nullptr) {
          EXPECT_EQ(got, nullptr);
        } else {
          ASSERT_NE(got, nullptr);
          EXPECT_STREQ(got, want);
        }
      }
    }
    EXPECT_EQ(ledger.duplicates(), c.duplicates);
  }
}

// Sequence numbers belong to a topic, runs and drop counts to a device. The first half checks that
// neither leaks into another, the second fills the ledger up to kMaxStreams.
TEST(ReadingLedger, TopicsAreCountedApartAndBounded) {
  ReadingLedger ledger;
  ledger.OnInfo(kDevice, "a", 0, true);
  ledger.OnInfo("lab2", "c", 0, true);
  const auto read = [&](const char* device, const std::string& topic,
                        const char* run, std::uint64_t seq) {
    return ledger.OnReading({device, topic, run, seq, kNow, kNow});
  };
  // Each topic has its own seq: the same number on another is no repeat.
  EXPECT_EQ(read(kDevice, "tavix/lab1/ai/0", "a", 1).kind,
            Verdict::Kind::kWrite);
  EXPECT_EQ(read(kDevice, "tavix/lab1/di", "a", 1).kind, Verdict::Kind::kWrite);
  EXPECT_EQ(read("lab2", "tavix/lab2/ai/0", "c", 1).kind,
            Verdict::Kind::kWrite);
  // News of one device explains no gap of another; a run is its device's.
  ledger.OnInfo("lab2", "c", 5, true);
  // Run c was announced by lab2 only, so it is refused on lab1.
  EXPECT_EQ(read(kDevice, "tavix/lab1/ai/0", "c", 2).kind,
            Verdict::Kind::kUntrusted);
  // Number 2 is missing, so 3 is held until 4 confirms it. The five drops just told by lab2 must
  // not be given as the cause.
  EXPECT_EQ(read(kDevice, "tavix/lab1/ai/0", "a", 3).kind,
            Verdict::Kind::kHeld);
  const Verdict v = read(kDevice, "tavix/lab1/ai/0", "a", 4);
  ASSERT_NE(v.cause, nullptr);
  EXPECT_STREQ(v.cause, kCauseUnknown);
  // A held reading never confirmed is counted once.
  EXPECT_EQ(read(kDevice, "tavix/lab1/di", "a", 9).kind, Verdict::Kind::kHeld);
  // On di, 9 after 1 is the only reading still held, since 4 has released the one on ai/0.
  // Dropping it empties the store, so a second call finds nothing.
  EXPECT_EQ(ledger.DropHeld(), 1u);
  EXPECT_EQ(ledger.DropHeld(), 0u);

  // Starts from the streams already open, so the loop adds just enough new topics to reach the
  // limit.
  for (std::size_t i = ledger.streams(); i < kMaxStreams; ++i) {
    read(kDevice, "t" + std::to_string(i), "a", 1);
  }
  EXPECT_EQ(ledger.streams(), kMaxStreams);
  // A topic beyond the limit is refused and counted, and takes no place.
  EXPECT_EQ(read(kDevice, "one-more", "a", 1).kind, Verdict::Kind::kRefused);
  EXPECT_EQ(ledger.refused(), 1u);
  EXPECT_EQ(ledger.streams(), kMaxStreams);
  // Devices are bounded as streams are: an info too many is not kept.
  for (std::size_t i = 0; i < kMaxStreams; ++i) {
    ledger.OnInfo("d" + std::to_string(i), "r", 0, true);
  }
  // lab1 and lab2 already hold places, so the last of these kMaxStreams devices finds none. Those
  // announced earlier are not pushed out to make room.
  EXPECT_TRUE(ledger.Announced(kDevice));
  EXPECT_FALSE(ledger.Announced("d" + std::to_string(kMaxStreams - 1)));
}

}  // namespace
}  // namespace tavix::logger
