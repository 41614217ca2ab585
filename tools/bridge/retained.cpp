/*
 * Keeps the latest message of each topic and a queue of the topics still to be sent. Put and
 * Correct queue a topic, and Take reads its message only when sending, so several changes in
 * between go out as one. An entry's `pending` flag must agree with its presence in `order_`.
 */
#include "bridge/retained.h"

namespace tavix::bridge {

using mqtt::Message;

void RetainedTable::Put(Message m, std::uint64_t version) {
  auto [it, added] = topics_.try_emplace(m.topic);
  Entry& e = it->second;
  if (!added) {
    if (version < e.version) return;
    // Raised even when the payload is unchanged, so that a message older than this one is still
    // refused later.
    e.version = version;
    if (e.message.payload == m.payload && e.message.retain == m.retain) return;
  }
  e.version = version;
  e.message = std::move(m);
  e.clearing = false;
  MarkPending(it);
}

void RetainedTable::MarkPending(std::map<std::string, Entry>::iterator it) {
  if (it->second.pending) return;
  it->second.pending = true;
  order_.push_back(it->first);
}

void RetainedTable::Correct(const std::string& topic,
                            const std::string& payload, bool retained) {
  auto it = topics_.find(topic);
  if (it == topics_.end()) {
    if (!retained || payload.empty()) return;  // nothing kept there
    Entry clear;
    clear.message = Message{topic, "", 1, true, {}};
    clear.clearing = true;
    it = topics_.emplace(topic, std::move(clear)).first;
  } else if (it->second.message.payload == payload) {
    return;  // the same as ours
  }
  MarkPending(it);
}

std::vector<Message> RetainedTable::Take(std::size_t max) {
  std::vector<Message> out;
  while (out.size() < max && !order_.empty()) {
    // One move is enough: a topic is queued only once, so the new front is a different one.
    if (order_.front() == last_ && order_.size() > 1) {
      order_.pop_front();  // behind the others
      order_.push_back(last_);
    }
    const auto it = topics_.find(order_.front());
    order_.pop_front();
    it->second.pending = false;
    out.push_back(it->second.message);
    if (it->second.clearing) topics_.erase(it);
  }
  return out;
}

void RetainedTable::SendAllAgain() {
  order_.clear();
  for (auto& [topic, e] : topics_) {
    e.pending = true;
    order_.push_back(topic);
  }
}

}  // namespace tavix::bridge
