// The queue for the broker: bounded, oldest dropped and counted, and kept
// across a restart when it has a spool file.
#include "bridge/outbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace tavix::bridge {

using mqtt::Message;

namespace {

// Each field follows from `i`, so a restored message can be compared with a fresh one. Every third
// has a correlation with a NUL byte inside, which a spool treating it as a C string would cut; the
// explicit length 3 keeps the literal whole here.
Message Numbered(int i) {
  return Message{"t/" + std::to_string(i), "p" + std::to_string(i), 1,
                 i % 2 == 0, i % 3 == 0 ? std::string("c\0d", 3) : ""};
}

// Skips the two characters "t/" of the topic that Numbered makes.
std::vector<int> Numbers(const std::vector<Message>& ms) {
  std::vector<int> out;
  for (const Message& m : ms) out.push_back(std::stoi(m.topic.substr(2)));
  return out;
}

class OutboxTest : public ::testing::Test {
 protected:
  // Gives each test a folder of its own name, emptied first so that no spool of an earlier run is
  // restored. The file itself is not created. A second call in one test would wipe the first one's
  // folder.
  std::string Spool() {
    const auto dir =
        std::filesystem::path(::testing::TempDir()) /
        ("outbox-" +
         std::string(
             ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return (dir / "spool.jsonl").string();
  }
};

// The empty path means no spool. Five messages into three places drop 1 and 2; taking messages
// makes room and does not count as dropping.
TEST_F(OutboxTest, FullQueueDropsTheOldestAndCountsThem) {
  Outbox box(3, "");
  for (int i = 1; i <= 5; ++i) box.Push(Numbered(i));
  EXPECT_EQ(box.size(), 3u);
  EXPECT_EQ(box.dropped(), 2u);
  EXPECT_EQ(Numbers(box.Take(2)), (std::vector<int>{3, 4}));
  box.Push(Numbered(6));
  EXPECT_EQ(Numbers(box.Take(10)), (std::vector<int>{5, 6}));
  EXPECT_TRUE(box.empty());
  EXPECT_EQ(box.dropped(), 2u);
}

TEST_F(OutboxTest, SpoolKeepsQueuedMessagesAcrossARestart) {
  const std::string path = Spool();
  {
    Outbox box(10, path);
    for (int i = 1; i <= 4; ++i) box.Push(Numbered(i));
    // Message 1 is handed on before the stop, so only the other three may come back.
    EXPECT_EQ(Numbers(box.Take(1)), (std::vector<int>{1}));
  }  // the bridge stops (or dies) here
  Outbox again(10, path);
  EXPECT_EQ(again.restored(), 3u);
  const auto ms = again.Take(10);
  ASSERT_EQ(Numbers(ms), (std::vector<int>{2, 3, 4}));
  // Message 3 is the one with a correlation, so the NUL byte makes the trip through the file too.
  for (const Message& m : ms) {
    const Message want = Numbered(std::stoi(m.topic.substr(2)));
    EXPECT_EQ(m.payload, want.payload);
    EXPECT_EQ(m.retain, want.retain);
    EXPECT_EQ(m.correlation, want.correlation);
  }
  // Everything handed on: nothing comes back a third time.
  Outbox third(10, path);
  EXPECT_EQ(third.restored(), 0u);
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST_F(OutboxTest, SpoolStaysBoundedWhileTheQueueDrops) {
  const std::string path = Spool();
  {
    Outbox box(5, path);
    for (int i = 1; i <= 100; ++i) box.Push(Numbered(i));
    EXPECT_EQ(box.dropped(), 95u);
  }
  std::ifstream in(path);
  int lines = 0;
  for (std::string l; std::getline(in, l);) ++lines;
  // Lines of dropped messages may linger, but the file stays within twice the queue's length of 5,
  // not the 100 pushed.
  EXPECT_LE(lines, 10);
  Outbox again(5, path);
  EXPECT_EQ(Numbers(again.Take(10)), (std::vector<int>{96, 97, 98, 99, 100}));
}

TEST_F(OutboxTest, SpoolLoadSkipsALineCutShortAndKeepsTheNewest) {
  const std::string path = Spool();
  {
    Outbox box(100, path);
    for (int i = 1; i <= 6; ++i) box.Push(Numbered(i));
  }
  // Adds a seventh line that breaks off in the middle, as if the bridge had died while writing it.
  std::ofstream(path, std::ios::app) << R"({"topic":"t/7","payl)";
  Outbox small(4, path);  // a smaller queue this time
  // Of the six whole lines, four fit and the two oldest count as dropped; the cut line is not
  // counted.
  EXPECT_EQ(small.dropped(), 2u);
  EXPECT_EQ(Numbers(small.Take(10)), (std::vector<int>{3, 4, 5, 6}));
}

TEST_F(OutboxTest, UnusableSpoolIsAnErrorAtStart) {
  const std::string dir = Spool() + ".d";
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/no-such-folder/spool.jsonl";
  // The parent folder is missing, and the constructor has to say so, not the first Push.
  EXPECT_THROW(Outbox(10, path), std::runtime_error);
}

// Gives an empty string when the file cannot be opened.
std::string Contents(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A spool in a folder others can write to must not let them aim the
// bridge's writes at a file of their choice, nor feed it messages.
TEST_F(OutboxTest, SpoolNeverFollowsALinkNorUsesAFolderOthersCanWrite) {
  namespace fs = std::filesystem;
  const std::string path = Spool();
  const fs::path folder = fs::path(path).parent_path();
  const std::string target = (folder / "victim").string();
  const std::string kept = "not the bridge's\n";
  struct Case {
    const char* what;
    std::function<void()> plant;
    bool refused;
  };
  // `refused` says whether the constructor must throw. The last two rows differ only in the sticky
  // bit, which stops users from renaming or deleting each other's files in a shared folder, as in
  // /tmp; with it the folder is accepted.
  const Case cases[] = {
      {"a link where a temporary file used to go",
       [&] { fs::create_symlink(target, path + ".tmp"); }, false},
      {"the spool file itself a link",
       [&] { fs::create_symlink(target, path); }, true},
      {"the spool file a FIFO",
       [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, true},
      {"a folder every user may write to",
       [&] { fs::permissions(folder, fs::perms::all); }, true},
      {"a sticky folder every user may write to",
       [&] { fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Undoes the case before. The target lies in the same folder and goes too, so it is written
    // anew before the next plant.
    for (const auto& e : fs::directory_iterator(folder)) fs::remove(e.path());
    fs::permissions(folder, fs::perms::owner_all);
    std::ofstream(target) << kept;
    c.plant();
    if (c.refused) {
      EXPECT_THROW(Outbox(10, path), std::runtime_error);
    } else {
      Outbox box(10, path);
      for (int i = 1; i <= 3; ++i) box.Push(Numbered(i));
      // The spool holds what others should not read: its owner's only.
      struct stat st {};
      // lstat looks at the path itself, where stat would follow a link and report its target as a
      // regular file.
      ASSERT_EQ(::lstat(path.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 077, 0u);
    }
    // Holds for refused and accepted spools alike: a refusal that came after a write through the
    // link would show here.
    EXPECT_EQ(Contents(target), kept);
  }
  fs::permissions(folder, fs::perms::owner_all);
}

}  // namespace
}  // namespace tavix::bridge
