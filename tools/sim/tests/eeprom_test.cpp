// The EEPROM image file: loaded, replaced whole on each write, never left
// half written, and still the file it was (mode, owner, links).
#include "sim/eeprom.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "sim/image_file.h"

namespace tavix::sim {
namespace {

namespace fs = std::filesystem;

// Gives each test a new folder of its own, removed with its contents afterwards, so that a test
// can check the complete list of names for leftovers.
class EepromFile : public ::testing::Test {
 protected:
  EepromFile() {
    // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
    char tmpl[] = "/tmp/tavix-eeprom-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    file_ = dir_ + "/image.bin";
  }
  ~EepromFile() override { fs::remove_all(dir_); }

  // The order of the names is unspecified; with more than one expected, compare with
  // UnorderedElementsAre.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      out.push_back(e.path().filename().string());
    }
    return out;
  }

  static struct stat Stat(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st;
  }

  std::string dir_;
  std::string file_;
};

// Opening alone creates nothing. The first write saves the whole memory, 65536 words of 2 bytes,
// which makes 131072 bytes.
TEST_F(EepromFile, MissingFileIsAnErasedMemoryUntilTheFirstWrite) {
  Eeprom e(file_);
  EXPECT_EQ(e.Read(0), 0xFFFF);
  EXPECT_EQ(e.Read(0xFFFF), 0xFFFF);
  EXPECT_TRUE(Names().empty());
  EXPECT_TRUE(e.Write(1, 0x0A0B));
  EXPECT_THAT(Names(), ::testing::ElementsAre("image.bin"));
  EXPECT_EQ(fs::file_size(file_), 131072u);
}

TEST_F(EepromFile, WordsSurviveLowByteFirst) {
  {
    // Closed again at the end of the block, so that what is read below comes from the file.
    Eeprom e(file_);
    ASSERT_TRUE(e.Write(0, 0x1234));
    ASSERT_TRUE(e.Write(0xFFFF, 0xABCD));
  }
  std::ifstream in(file_, std::ios::binary);
  std::vector<char> raw(131072);
  in.read(raw.data(), static_cast<std::streamsize>(raw.size()));
  // Word n lies at byte 2n, so word 0xFFFF is at 131070. The casts are needed where char is
  // signed: 0xCD would otherwise compare as a negative number.
  EXPECT_EQ(static_cast<unsigned char>(raw[0]), 0x34);
  EXPECT_EQ(static_cast<unsigned char>(raw[1]), 0x12);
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

// A failed save must show in three places: Write returns false, the word in memory goes back to
// 0x0505, and the file keeps its size and contents.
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
  // By default SIGXFSZ ends the process; ignored, it lets the write that passes the limit fail
  // with an error instead.
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Less than the 131072 bytes of an image, so the save stops partway. The hard limit stays as it
  // was, so the soft one can be raised again without privileges.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Kept for later instead of asserted here: the limit and the handler must be restored first,
  // whatever the result, as they affect the whole process.
  const bool saved = e.Write(5, 0x0606);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(saved);
  EXPECT_EQ(e.Read(5), 0x0505);
  EXPECT_EQ(Eeprom(file_).Read(5), 0x0505);
  EXPECT_EQ(fs::file_size(file_), 131072u);
  EXPECT_THAT(Names(), ::testing::ElementsAre("image.bin"));  // no leftovers
}

// Opening a FIFO for reading waits for a writer, so a load without a check would hang. Each load
// therefore runs in its own thread with 5 seconds to finish.
TEST_F(EepromFile, NoRegularFileIsRefusedWithoutWaiting) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir_ + "/folder";
  fs::create_directory(folder);
  for (const std::string& path : {fifo, folder, std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    auto load = std::async(std::launch::async, [&] {
      try {
        Eeprom e(path);
      } catch (const std::runtime_error& error) {
        return std::string(error.what());
      }
      // Lacks the expected words, so a path that loads without an error fails the check below.
      return std::string("loaded");
    });
    if (load.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Opened as a FIFO's reader: a writer lets it go again.
      ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
      ADD_FAILURE() << "blocked";
    }
    EXPECT_THAT(load.get(), ::testing::HasSubstr("not a regular file"));
  }
  // The refused FIFO was not replaced by an image file either.
  EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_F(EepromFile, SavingKeepsTheModeAndOwner) {
  // Set explicitly, so that the expected mode does not depend on the caller's: 0666 less 027 is
  // 0640.
  const mode_t oldMask = ::umask(027);
  {
    Eeprom e(file_);
    ASSERT_TRUE(e.Write(0, 1));
  }
  EXPECT_EQ(Stat(file_).st_mode & 07777, 0640u);  // new: 0666 less the umask
  ::umask(oldMask);
  // 0400 is the telling case: without root the file cannot be opened for writing, but replacing it
  // needs write permission on the folder alone.
  for (const mode_t mode : {0600u, 0664u, 0400u}) {
    ASSERT_EQ(::chmod(file_.c_str(), mode), 0);
    Eeprom e(file_);
    // The mode doubles as the word written, so each round stores a new value and the check below
    // cannot pass on an old one.
    ASSERT_TRUE(e.Write(0, static_cast<std::uint16_t>(mode)));
    EXPECT_EQ(Stat(file_).st_mode & 07777, mode);
    EXPECT_EQ(Eeprom(file_).Read(0), mode);
  }
  if (::geteuid() == 0) {  // only root may give a file to another user
    // Ids other than root's own, so that a replacement file left with its creator's owner would
    // show.
    ASSERT_EQ(::chown(file_.c_str(), 4242, 4343), 0);
    Eeprom e(file_);
    ASSERT_TRUE(e.Write(0, 2));
    EXPECT_EQ(Stat(file_).st_uid, 4242u);
    EXPECT_EQ(Stat(file_).st_gid, 4343u);
  }
}

// A save that renamed its new file over the path as given would turn the link into a regular file
// and leave the target old. The checks look at both ends, the links and the files they lead to.
TEST_F(EepromFile, SavingWritesThroughLinks) {
  fs::create_directory(dir_ + "/real");
  const std::string target = dir_ + "/real/image.bin";
  {
    Eeprom e(target);
    ASSERT_TRUE(e.Write(3, 0x0303));
  }
  // A relative target counts from the link's folder, not from the directory the test runs in.
  fs::create_symlink("real/image.bin", file_);  // relative, as ln -s makes
  const std::string dangling = dir_ + "/new.bin";
  // Its target does not exist yet: the first write has to create the file in real/ and keep the
  // link.
  fs::create_symlink(dir_ + "/real/new.bin", dangling);
  const std::string hard = dir_ + "/hard.bin";
  fs::create_hard_link(target, hard);
  {
    Eeprom e(file_);
    ASSERT_TRUE(e.Write(3, 0x3333));
    Eeprom fresh(dangling);
    ASSERT_TRUE(fresh.Write(4, 0x4444));
  }
  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_EQ(Eeprom(target).Read(3), 0x3333);
  EXPECT_EQ(Eeprom(dir_ + "/real/new.bin").Read(4), 0x4444);
  // A hard link is the old file's other name: it keeps the old contents.
  EXPECT_EQ(Eeprom(hard).Read(3), 0x0303);
  EXPECT_THAT(Names(), ::testing::UnorderedElementsAre("image.bin", "new.bin",
                                                       "hard.bin", "real"));
  // Temporaries would be left beside the target rather than beside the link, so this folder is
  // checked as well.
  std::vector<std::string> real;
  for (const auto& e : fs::directory_iterator(dir_ + "/real")) {
    real.push_back(e.path().filename().string());
  }
  EXPECT_THAT(real, ::testing::UnorderedElementsAre("image.bin", "new.bin"));
}

// The lock tells a crashed save from a running one: a killed process loses its locks, so a
// temporary that can be locked is abandoned, and one that is locked stays.
TEST_F(EepromFile, StartRemovesTemporariesOfCrashedSaves) {
  {
    Eeprom e(file_);
    ASSERT_TRUE(e.Write(0, 0));
  }
  const std::string stale = file_ + kTemporaryInfix + "99999.0";
  const std::string busy = file_ + kTemporaryInfix + "99999.1";
  // Near misses that must survive: the same image with other endings, and a temporary that belongs
  // to a different image.
  const std::string others[] = {file_ + ".backup", file_ + ".AbC123",
                                dir_ + "/other.bin" + kTemporaryInfix + "1.0"};
  for (const std::string& path : others) std::ofstream(path) << "keep";
  std::ofstream(stale) << "crashed";
  std::ofstream(busy) << "saving";
  // An flock belongs to the open file, not to the process, so this one stands in the way of the
  // Eeprom below although both are in one process.
  const int saving = ::open(busy.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(saving, LOCK_EX), 0);  // a save in another process

  // Loading does the clean-up; no write is needed.
  const Eeprom e(file_);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(busy));
  for (const std::string& path : others) EXPECT_TRUE(fs::exists(path)) << path;
  ::close(saving);
}

TEST_F(EepromFile, KilledInTheMiddleOfSavesLeavesNothingBehind) {
  {
    Eeprom e(file_);
    ASSERT_TRUE(e.Write(0, 0x1234));
  }
  // The delay runs from 5 to 11 ms and starts over (round 6 waits 11, round 7 waits 5), so that
  // the kills land at different points of a save.
  for (int kill = 0; kill < 20; ++kill) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Eeprom e(file_);
      // Starts at 1, so word 0 keeps its 0x1234 as the mark of a whole file; the counter would
      // have to wrap after 65535 saves to reach it.
      for (std::uint16_t i = 1;; ++i) e.Write(i, i);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + kill % 7));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  // Opening removes what the last killed child may have left; each earlier remnant was up to the
  // next child or this load. So the names are checked after it.
  const Eeprom e(file_);
  EXPECT_THAT(Names(), ::testing::ElementsAre("image.bin"));
  EXPECT_EQ(e.Read(0), 0x1234);  // whole: every save that ended kept it
}

// With no path there is nothing to save, and Write still reports success.
TEST(Eeprom, WithoutAFileInMemoryOnly) {
  Eeprom e;
  EXPECT_TRUE(e.Write(9, 9));
  EXPECT_EQ(e.Read(9), 9);
}

}  // namespace
}  // namespace tavix::sim
