// The retained messages of one device (status, info, state topics): the
// latest payload of each topic, sent once the connection takes it and all
// again on every new connection. A topic holds one message however often
// it changes, so the table is bounded by the number of topics: 2 + 9 + 16
// + the analog outputs (at most 256), and with discovery its configurations
// (as many again, and the alarms').
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "mqtt/message.h"

namespace tavix::bridge {

class RetainedTable {
 public:
  // `last` (the status) is sent only after every other pending topic: who
  // sees "online" finds the state there.
  explicit RetainedTable(std::string last) : last_(std::move(last)) {}

  // What a message is as new as: the model's change number for a state
  // topic. A message older than the one kept for its topic is ignored (a
  // snapshot taken before a change may arrive after it).
  static constexpr std::uint64_t kNewest =
      std::numeric_limits<std::uint64_t>::max();

  // Keeps `m` for its topic; it is to be sent unless the topic already
  // holds the same payload.
  void Put(mqtt::Message m, std::uint64_t version = kNewest);
  // What another client published on one of the topics the bridge owns
  // (Topics::OwnsRetained): the bridge's own message is to be sent again
  // over it, or, where the bridge has none and `retained` says the broker
  // keeps the stranger's, an empty retained message clears it.
  void Correct(const std::string& topic, const std::string& payload,
               bool retained);
  // Up to `max` of the messages to be sent, in the order they were put.
  std::vector<mqtt::Message> Take(std::size_t max);
  // A new connection: every topic is to be sent again.
  void SendAllAgain();
  bool pending() const { return !order_.empty(); }
  std::size_t size() const { return topics_.size(); }

 private:
  struct Entry {
    mqtt::Message message;
    std::uint64_t version = 0;
    bool pending = false;
    bool clearing = false;  // a stranger's message cleared: gone once sent
  };
  void MarkPending(std::map<std::string, Entry>::iterator it);
  const std::string last_;
  std::map<std::string, Entry> topics_;
  std::deque<std::string> order_;  // the pending topics, each once
};

}  // namespace tavix::bridge
