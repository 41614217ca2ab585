// The EEPROM image file: loaded, replaced whole on each write, and never
// left half written.
#include "eeprom.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>

namespace tavix::sim {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh temporary folder holding nothing but what the test puts there, so a
// directory listing shows exactly which files an Eeprom left behind. The image path is only named
// here, not created, so a test starts with no file unless it writes one.
class EepromFile : public ::testing::Test {
 protected:
  EepromFile() {
    // mkdtemp fills in the X characters in place, so this has to be a writable array.
    char tmpl[] = "/tmp/tavix-eeprom-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    file_ = dir_ + "/image.bin";
  }
  ~EepromFile() override { fs::remove_all(dir_); }

  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      out.push_back(e.path().filename().string());
    }
    return out;
  }

  std::string dir_;
  std::string file_;
};

TEST_F(EepromFile, MissingFileIsAnErasedMemoryUntilTheFirstWrite) {
  Eeprom e(file_);
  EXPECT_EQ(e.Read(0), 0xFFFF);
  EXPECT_EQ(e.Read(0xFFFF), 0xFFFF);
  EXPECT_TRUE(Names().empty());
  EXPECT_TRUE(e.Write(1, 0x0A0B));
  EXPECT_THAT(Names(), ::testing::ElementsAre("image.bin"));
  // One write stores the whole memory: 65536 words of 2 bytes are 131072 bytes.
  EXPECT_EQ(fs::file_size(file_), 131072u);
}

TEST_F(EepromFile, WordsSurviveLowByteFirst) {
  {
    Eeprom e(file_);
    ASSERT_TRUE(e.Write(0, 0x1234));
    ASSERT_TRUE(e.Write(0xFFFF, 0xABCD));
  }
  std::ifstream in(file_, std::ios::binary);
  std::vector<char> raw(131072);
  in.read(raw.data(), static_cast<std::streamsize>(raw.size()));
  EXPECT_EQ(static_cast<unsigned char>(raw[0]), 0x34);
  EXPECT_EQ(static_cast<unsigned char>(raw[1]), 0x12);
  // Word 0xFFFF starts at byte 2 * 65535 = 131070, low byte first.
  EXPECT_EQ(static_cast<unsigned char>(raw[131070]), 0xCD);
  EXPECT_EQ(static_cast<unsigned char>(raw[131071]), 0xAB);
  EXPECT_EQ(static_cast<unsigned char>(raw[2]), 0xFF);

  const Eeprom again(file_);
  EXPECT_EQ(again.Read(0), 0x1234);
  EXPECT_EQ(again.Read(0xFFFF), 0xABCD);
  EXPECT_EQ(again.Read(1), 0xFFFF);
}

TEST_F(EepromFile, WrongSizeIsRefusedAndLeftAlone) {
  std::ofstream(file_, std::ios::binary) << "short";
  EXPECT_THROW(Eeprom{file_}, std::runtime_error);
  EXPECT_EQ(fs::file_size(file_), 5u);
}

TEST_F(EepromFile, SaveFailingMidWriteKeepsTheOldWordAndFile) {
  {
    Eeprom e(file_);
    ASSERT_TRUE(e.Write(5, 0x0505));
  }
  Eeprom e(file_);
  // A file size limit cuts the next save short, as a full disk would
  // (root is bound by it too).
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // By default SIGXFSZ ends the process; ignored, it lets the oversized write fail with an error
  // instead.
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit drops, so it can be raised again without privileges. 4096 bytes is far
  // below the 131072 of an image.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Checked only after limit and handler are restored, so the test's own output is not cut short.
  const bool saved = e.Write(5, 0x0606);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(saved);
  // The word in memory must roll back too, while the next line loads the file afresh.
  EXPECT_EQ(e.Read(5), 0x0505);
  EXPECT_EQ(Eeprom(file_).Read(5), 0x0505);
  EXPECT_EQ(fs::file_size(file_), 131072u);
  EXPECT_THAT(Names(), ::testing::ElementsAre("image.bin"));  // no leftovers
}

TEST(Eeprom, WithoutAFileInMemoryOnly) {
  Eeprom e;
  EXPECT_TRUE(e.Write(9, 9));
  EXPECT_EQ(e.Read(9), 9);
}

}  // namespace
}  // namespace tavix::sim
