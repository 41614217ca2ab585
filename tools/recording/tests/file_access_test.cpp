// What the writers open and create: a link planted at a name they would use
// is never followed, and what is not a regular file is refused at once
// instead of holding the tool in its open call.
#include "recording/file_access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "recording/csv_writer.h"
#include "recording/tests/support.h"
#include "recording/writer.h"

namespace tavix::recording {
namespace {

using test::SmallLayout;
using test::TempDir;
using test::Text;

TEST(FileAccess, ALinkAtTheMetadatasTemporaryNameIsNotFollowed) {
  // A shared folder without and with the sticky bit: anyone may plant there.
  for (const mode_t mode : {mode_t{0777}, mode_t{01777}}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), mode), 0);
    const std::string victim = dir / "victim";
    { std::ofstream(victim) << "precious\n"; }
    ASSERT_EQ(::symlink(victim.c_str(), (dir / "run.csv.json.tmp").c_str()), 0);
    auto w = CreateCsv(dir / "run.csv", SmallLayout());
    w->Add(test::RowAt(0, 0));
    w->Flush();
    w->Finish(JitterSummary{});
    w.reset();
    EXPECT_EQ(Text(victim), "precious\n");
    const auto meta = nlohmann::json::parse(Text(dir / "run.csv.json"));
    EXPECT_EQ(meta["finished"], true);
    // No temporary file is left beside them.
    EXPECT_EQ(dir.Files(),
              (std::vector<std::string>{"run.csv", "run.csv.json",
                                        "run.csv.json.tmp", "victim"}));
  }
}

TEST(FileAccess, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
  TempDir dir;
  const std::string fifo = dir / "run.csv.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Were the open call to wait for a writer, this one would end the wait
  // after a while, so that the test fails instead of hanging.
  std::atomic<bool> done{false};
  std::thread rescue([&] {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  });
  const struct {
    const char* what;
    std::function<void()> call;
  } cases[] = {
      {"metadata", [&] { ReadSmallFile(fifo, 1 << 20); }},
      {"append", [&] { CloseFile(OpenExisting(fifo)); }},
      {"a folder", [&] { ReadSmallFile(dir.path(), 1 << 20); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      ADD_FAILURE() << "taken";
    } catch (const LogError& e) {
      EXPECT_EQ(e.cause, LogError::Cause::kRefused);
      EXPECT_NE(std::string(e.what()).find("is not a regular file"),
                std::string::npos)
          << e.what();
    }
  }
  done = true;
  rescue.join();
}

TEST(FileAccess, AnOutputDeletedOrReplacedWhileItRunsStopsTheLog) {
  std::vector<const Format*> formats = {&kCsvFormat};
#ifdef TAVIX_LOG_HDF5
  formats.push_back(&kHdf5Format);
#endif
  const struct {
    const char* what;
    void (*change)(const std::string& path);
  } cases[] = {
      {"deleted", [](const std::string& path) { ::unlink(path.c_str()); }},
      {"replaced",
       [](const std::string& path) {
         { std::ofstream(path + ".new") << "other\n"; }
         ::rename((path + ".new").c_str(), path.c_str());
       }},
  };
  for (const Format* f : formats) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(f->name) + " " + c.what);
      TempDir dir;
      const std::string path = dir / (std::string("run") + f->extension);
      auto w = f->create(path, SmallLayout());
      w->Add(test::RowAt(0, 0));
      w->Flush();
      c.change(path);
      w->Add(test::RowAt(1, 0.5));
      try {
        w->Flush();
        ADD_FAILURE() << "the rows went nowhere unnoticed";
      } catch (const LogError& e) {
        EXPECT_EQ(e.cause, LogError::Cause::kIo);
        EXPECT_EQ(std::string(e.what()),
                  path +
                      " was deleted or replaced while the log ran: the "
                      "rows since are kept nowhere, so the log stops");
      }
    }
  }
}

}  // namespace
}  // namespace tavix::recording
