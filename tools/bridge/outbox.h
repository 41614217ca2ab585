// The messages waiting for the broker: a bounded queue that drops its
// oldest message when full and counts what it dropped, optionally mirrored
// in a file so that a restart of the bridge keeps them. Not thread-safe:
// the bridge holds its own lock around it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "mqtt/message.h"

namespace tavix::bridge {

class Outbox {
 public:
  // `spoolPath` empty: memory only. Otherwise the messages a previous run
  // left in that file are loaded first. Throws std::runtime_error saying
  // why the file cannot be used: also when it is a symbolic link, not a
  // regular file or another user's, or when its folder is writable by every
  // user without the sticky bit.
  Outbox(std::size_t capacity, std::string spoolPath);
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Adds a message at the back; when full the oldest goes first.
  void Push(mqtt::Message m);
  // Each message queued, from the front.
  template <typename F>
  void ForEach(F f) const {
    for (const mqtt::Message& m : queue_) f(m);
  }
  // Removes up to `max` messages from the front.
  std::vector<mqtt::Message> Take(std::size_t max);

  std::size_t size() const { return queue_.size(); }
  bool empty() const { return queue_.empty(); }
  std::size_t capacity() const { return capacity_; }
  // Messages dropped because the queue was full, since the start.
  std::uint64_t dropped() const { return dropped_; }
  // Messages that a previous run left in the spool and that were loaded.
  std::size_t restored() const { return restored_; }
  // The last failure to write the spool, "" when none; taken by the call.
  std::string TakeSpoolError() { return std::exchange(spoolError_, {}); }

 private:
  void CheckFolder() const;  // throws when others may plant files in it
  void Load();
  void Rewrite();  // the file holds exactly the queue afterwards
  void Append(const mqtt::Message& m);
  void Fail(const std::string& what) const;

  std::size_t capacity_;
  std::string path_;
  std::FILE* file_ = nullptr;
  std::size_t fileLines_ = 0;  // lines in the file, of any kind
  std::size_t fileGone_ = 0;   // messages at the file's start no longer queued
  std::deque<mqtt::Message> queue_;
  std::uint64_t dropped_ = 0;
  std::size_t restored_ = 0;
  std::string spoolError_;
};

}  // namespace tavix::bridge
