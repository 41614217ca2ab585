/*
 * Runs a Spool on real folders: order across a restart, the size bound, leftovers of a broken
 * write, and folders that must be refused. Each test works inside its own temporary folder, and a
 * restart is played by building a second Spool on the same path.
 */
#include "influx/spool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace tavix::influx {
namespace {

namespace fs = std::filesystem;

class SpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/tavix-spool-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
  }
  // remove_all deletes a link itself and not what it points to, so the links made in these tests
  // are no danger to their targets.
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_F(SpoolTest, KeepsBatchesInOrderAcrossARestart) {
  const std::string folder = dir_ + "/spool";
  {
    Spool s(folder, 1 << 20);
    s.Push("a 1\nb 2\n");
    s.Push("c 3\n");
    EXPECT_EQ(s.batches(), 2u);
    // Eight bytes for the first batch and four for the second.
    EXPECT_EQ(s.bytes(), 12u);
  }
  // The folder is created with mode 0700, so the owner has all rights and nobody else has any.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all,
            fs::perms::owner_all);
  Spool again(folder, 1 << 20);  // what a stopped run left
  ASSERT_EQ(again.batches(), 2u);
  auto first = again.Oldest();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text, "a 1\nb 2\n");
  EXPECT_EQ(first->lines, 2u);
  again.Remove(*first);
  // The restarted spool found numbers 1 and 2, so this batch becomes 3 and must come out after "c
  // 3", even though 1 has just been removed.
  again.Push("d 4\n");
  EXPECT_EQ(again.Oldest()->text, "c 3\n");
  again.Remove(*again.Oldest());
  EXPECT_EQ(again.Oldest()->text, "d 4\n");
  again.Remove(*again.Oldest());
  EXPECT_FALSE(again.Oldest());
  EXPECT_EQ(again.bytes(), 0u);
}

TEST_F(SpoolTest, DropsTheOldestBeyondItsBoundAndCountsTheirLines) {
  Spool s(dir_ + "/spool", 10);
  EXPECT_EQ(s.Push("1\n2\n3\n"), 0u);  // 6 bytes
  EXPECT_EQ(s.Push("4\n5\n"), 0u);     // 10
  // Dropping the first batch removes 6 of the 12 bytes and reports its three lines.
  EXPECT_EQ(s.Push("6\n"), 3u);        // 12: the first batch goes
  EXPECT_EQ(s.Oldest()->text, "4\n5\n");
  EXPECT_EQ(s.bytes(), 6u);
  // One batch larger than the bound is still kept: the newest is never lost.
  EXPECT_EQ(s.Push(std::string(20, 'x') + "\n"), 3u);
  // The 21 bytes pushed out both waiting batches, with two lines and one line, which makes the 3
  // above.
  EXPECT_EQ(s.batches(), 1u);
}

TEST_F(SpoolTest, ABatchCutByACrashIsRemovedAndAPlantedNameNotFollowed) {
  const std::string folder = dir_ + "/spool";
  { Spool s(folder, 1 << 20); }
  std::ofstream(folder + "/0000000000000001.lp.part") << "half";
  // A link where the next batch's temporary file goes: never written through.
  const std::string victim = dir_ + "/victim";
  std::ofstream(victim) << "keep";
  ASSERT_EQ(::symlink(victim.c_str(),
                      (folder + "/0000000000000001.lp.part2").c_str()),
            0);
  Spool s(folder, 1 << 20);
  // The constructor deletes names that end in .part. The link ending in .part2 is neither that nor
  // a batch name, so it is passed over and the test removes it.
  EXPECT_FALSE(fs::exists(folder + "/0000000000000001.lp.part"));
  EXPECT_EQ(s.batches(), 0u);
  ::unlink((folder + "/0000000000000001.lp.part2").c_str());
  // This link must be made after the Spool, whose constructor would have deleted it. The folder
  // held no batches, so the first Push takes number 1 and meets exactly this name.
  ASSERT_EQ(
      ::symlink(victim.c_str(), (folder + "/0000000000000001.lp.part").c_str()),
      0);
  // O_EXCL makes open fail on an existing name, even a link, so Push throws before it writes a
  // byte.
  EXPECT_THROW(s.Push("x 1\n"), std::runtime_error);
  std::ifstream in(victim);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "keep");
}

TEST_F(SpoolTest, RefusesAFolderThatIsALinkOrAFile) {
  std::ofstream(dir_ + "/file") << "x";
  EXPECT_THROW(Spool(dir_ + "/file", 100), std::runtime_error);
  // The link leads to a real folder, so following it would succeed. Only a check of the link
  // itself can refuse it.
  ASSERT_EQ(::symlink(dir_.c_str(), (dir_ + "/link").c_str()), 0);
  try {
    Spool(dir_ + "/link", 100);
    ADD_FAILURE() << "a link was taken as the spool";
  } catch (const std::runtime_error& e) {
    // The message must name the path as it was given, so that a user can tell which folder was
    // refused.
    EXPECT_NE(std::string(e.what()).find(dir_ + "/link"), std::string::npos);
  }
}

}  // namespace
}  // namespace tavix::influx
