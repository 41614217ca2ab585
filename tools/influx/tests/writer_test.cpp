/*
 * Runs a real writer against an HTTP server on loopback and compares what the server kept with the
 * lines put in. The server's status can change while the writer runs, so a test can make it fail,
 * refuse and recover. The writer sends on its own thread: the tests poll its counts until they
 * show the expected state, and its notes land in the fixture under a mutex.
 */
#include "influx/writer.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavix::influx {
namespace {

using namespace std::chrono_literals;

// A write endpoint on loopback that answers `status` and keeps what it took.
class Endpoint2xx {
 public:
  Endpoint2xx() {
    server_.Post("/write",
                 [this](const httplib::Request& req, httplib::Response& res) {
                   res.status = status_;
                   if (status_ / 100 == 2) {
                     std::lock_guard<std::mutex> lock(mu_);
                     bodies_.push_back(req.body);
                   } else {
                     res.set_content("no", "text/plain");
                   }
                 });
    // The system picks a free port. Binding here, before the thread starts, makes port_ known when
    // the constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~Endpoint2xx() {
    // Makes listen_after_bind return; without it the join would wait forever.
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  void Answer(int status) { status_ = status; }
  std::string Taken() const {
    std::lock_guard<std::mutex> lock(mu_);
    std::string all;
    for (const std::string& b : bodies_) all += b;
    return all;
  }

 private:
  httplib::Server server_;
  // Atomic because the test thread sets it while the server's thread answers.
  std::atomic<int> status_{204};
  mutable std::mutex mu_;
  std::vector<std::string> bodies_;
  int port_ = 0;
  std::thread thread_;
};

bool Eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look, for what came true during the final sleep.
  return done();
}

class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array, as mkdtemp writes the chosen name over the Xs.
    char name[] = "/tmp/tavix-writer-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  WriterSettings Settings(int port) const {
    WriterSettings s;
    s.endpoint = {"127.0.0.1", port, "/write?db=t"};
    s.spool = dir_ + "/spool";
    // Small limits keep the tests quick: 10 lines added at once make batches of 3, 3, 3 and 1, the
    // last closed by its age, and retries come after 20, 40, 80 and then 100 ms.
    s.batchLines = 3;
    s.batchAge = 20ms;
    s.timeout = 2000ms;
    s.retryFirst = 20ms;
    s.retryMost = 100ms;
    return s;
  }
  void Note(const std::string& line) {
    std::lock_guard<std::mutex> lock(mu_);
    notes_ += line + "\n";
  }
  std::string Notes() {
    std::lock_guard<std::mutex> lock(mu_);
    return notes_;
  }
  std::string dir_;
  std::mutex mu_;
  std::string notes_;
};

std::string Lines(int from, int to) {
  std::string s;
  for (int i = from; i < to; ++i) s += "m x=" + std::to_string(i) + " 1\n";
  return s;
}

void AddLines(Writer& w, int from, int to) {
  for (int i = from; i < to; ++i) w.Add("m x=" + std::to_string(i) + " 1");
}

TEST_F(WriterTest, AnEndpointDownLosesNothingAndGetsEveryLineOnceInOrder) {
  Endpoint2xx endpoint;
  endpoint.Answer(503);
  Writer w(Settings(endpoint.port()),
           [this](const std::string& l) { Note(l); });
  AddLines(w, 0, 10);
  // The second failure shows that a retry took place, and that the note on the first, written
  // after its count, is there to be read.
  ASSERT_TRUE(Eventually([&] { return w.counts().failures >= 2; }));
  EXPECT_EQ(w.counts().sent, 0u);
  EXPECT_FALSE(w.counts().up);
  EXPECT_NE(Notes().find("is not answering (status 503"), std::string::npos);
  AddLines(w, 10, 12);
  endpoint.Answer(204);
  ASSERT_TRUE(Eventually([&] { return w.counts().sent == 12; }));
  EXPECT_EQ(endpoint.Taken(), Lines(0, 12));
  EXPECT_EQ(w.counts().spooled, 0u);
  EXPECT_EQ(w.counts().dropped, 0u);
  EXPECT_NE(Notes().find("answers again"), std::string::npos);
}

TEST_F(WriterTest, ABatchTheEndpointRefusesIsCountedAndHoldsUpNoOther) {
  Endpoint2xx endpoint;
  endpoint.Answer(400);
  Writer w(Settings(endpoint.port()),
           [this](const std::string& l) { Note(l); });
  AddLines(w, 0, 3);
  ASSERT_TRUE(Eventually([&] { return w.counts().refused == 3; }));
  endpoint.Answer(204);
  AddLines(w, 3, 6);
  ASSERT_TRUE(Eventually([&] { return w.counts().sent == 3; }));
  EXPECT_EQ(endpoint.Taken(), Lines(3, 6));
  // The refusal's note is written before the writer goes on to the next batch, so it is there once
  // `sent` is 3.
  EXPECT_NE(Notes().find("refused a batch of 3 lines (400): no"),
            std::string::npos);
}

TEST_F(WriterTest, WhatAStoppedRunCouldNotSendTheNextRunSends) {
  int port = 0;
  {
    // Nothing listens on the port any more: the connection is refused.
    Endpoint2xx gone;
    port = gone.port();
  }
  {
    Writer w(Settings(port), nullptr);
    AddLines(w, 0, 7);
    w.Stop();
    EXPECT_EQ(w.counts().sent, 0u);
    EXPECT_EQ(w.counts().spooled, 3u);  // 3 + 3 + 1 lines
  }
  Endpoint2xx endpoint;
  // No line is added here: the new writer finds the spool in the same folder and sends it unasked.
  Writer again(Settings(endpoint.port()), nullptr);
  ASSERT_TRUE(Eventually([&] { return again.counts().sent == 7; }));
  EXPECT_EQ(endpoint.Taken(), Lines(0, 7));
}

}  // namespace
}  // namespace tavix::influx
