// What every device export shares: a failed or refused exchange maps to -1
// or -2 the same way, and a command that only writes succeeds with 0
// whatever data bytes the device sends back.
#include <functional>

#include "fake_fixture.h"
#include "tavix.h"

namespace tavix {
namespace {

using fake::Op;
using testing::FakeTest;

using Bytes = std::vector<std::uint8_t>;

// The device exports. Their arguments are chosen so that the data block as
// sent would read as a non-zero value, had a failure fallen through to the
// result.
struct Export {
  const char* name;
  std::function<std::int32_t()> call;
  bool writes;  // its success result is 0, whatever data comes back
};

const Export kExports[] = {
    {"Tavix_AD", [] { return Tavix_AD(7, 3, 5, 1, 10); }, false},
    {"Tavix_CAL", [] { return Tavix_CAL(7); }, true},
    {"Tavix_DA", [] { return Tavix_DA(7, 1, 2, 0x1234); }, true},
    {"Tavix_DA_Data", [] { return Tavix_DA_Data(7, 1, 2, 0x1234); }, true},
    {"Tavix_DA_Update", [] { return Tavix_DA_Update(7); }, true},
    {"Tavix_RDA", [] { return Tavix_RDA(7, 9); }, false},
    {"Tavix_DI", [] { return Tavix_DI(7); }, false},
    {"Tavix_DO", [] { return Tavix_DO(7, 0xA5); }, true},
    {"Tavix_RDO", [] { return Tavix_RDO(7); }, false},
    {"Tavix_EEP_RD", [] { return Tavix_EEP_RD(7, 0x1234); }, false},
    {"Tavix_EEP_WR", [] { return Tavix_EEP_WR(7, 0x1234, 0xBEEF); }, true},
    {"Tavix_Info",
     [] {
       std::int32_t id = 0;
       std::int32_t word = 0;
       return Tavix_Info(7, &id, &word);
     },
     false},
};

using EveryExportTest = FakeTest;

TEST_F(EveryExportTest, FailuresAndRefusals) {
  const struct {
    const char* what;
    std::function<void(fake::FakeSerial&)> script;
    std::int32_t result;
    std::size_t reads;
    std::size_t writes = 1;  // one command frame, never repeated
  } failures[] = {
      {"discard fails: the handle is no serial port",
       [](fake::FakeSerial& f) { f.script.purgeFails = true; }, -1, 0, 0},
      {"write fails",
       [](fake::FakeSerial& f) {
         f.script.writes = {{false, 0}};
       },
       -1, 0},
      {"read fails",
       [](fake::FakeSerial& f) {
         f.script.reads = {{false, {}}};
       },
       -1, 1},
      {"nothing arrives", [](fake::FakeSerial&) {}, -1, 1},
      {"checksum off by one",
       [](fake::FakeSerial& f) {
         f.Reply({0x02, 0x34, 0x12, 0x49});
       },
       -1, 1},
      {"frame incomplete",
       [](fake::FakeSerial& f) {
         f.Reply({0x02, 0x34, 0x12});
       },
       -1, 1},
      {"refused", [](fake::FakeSerial& f) { f.Reply({0xFF}); }, -2, 1},
      {"refused, valid frame behind",
       [](fake::FakeSerial& f) {
         f.Reply({0xFF, 0x02, 0x34, 0x12, 0x48});
       },
       -2, 1},
  };
  for (const auto& e : kExports) {
    for (const auto& f : failures) {
      fake.Reset();
      f.script(fake);
      EXPECT_EQ(e.call(), f.result) << e.name << ": " << f.what;
      // no read after a failed write
      EXPECT_EQ(fake.CallsOf(Op::Write).size(), f.writes)
          << e.name << ": " << f.what;
      EXPECT_EQ(fake.CallsOf(Op::Read).size(), f.reads)
          << e.name << ": " << f.what;
    }
  }
}

TEST_F(EveryExportTest, WritesGiveZeroWhateverDataComesBack) {
  const Bytes replies[] = {
      {0x00, 0x00},
      {0x01, 0x7F, 0x80},
      {0x02, 0x34, 0x12, 0x48},
      {0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x00},
  };
  for (const auto& e : kExports) {
    if (!e.writes) continue;
    for (const auto& reply : replies) {
      fake.Reset();
      fake.Reply(reply);
      EXPECT_EQ(e.call(), 0) << e.name << ", reply of " << reply.size();
    }
  }
}

}  // namespace
}  // namespace tavix
