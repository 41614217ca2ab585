/*
 * Keeps one message per topic and a queue of the topics still to be sent, which Put() and
 * SendAllAgain() fill and Take() drains.
 */
#include "retained.h"

namespace tavix::bridge {

void RetainedTable::Put(Message m, std::uint64_t version) {
  auto [it, added] = topics_.try_emplace(m.topic);
  Entry& e = it->second;
  if (!added) {
    if (version < e.version) return;
    // The version advances even for an unchanged payload, so an older snapshot stays shut out.
    e.version = version;
    if (e.message.payload == m.payload && e.message.retain == m.retain) return;
  }
  e.version = version;
  e.message = std::move(m);
  if (!e.pending) {
    e.pending = true;
    order_.push_back(it->first);
  }
}

std::vector<Message> RetainedTable::Take(std::size_t max) {
  std::vector<Message> out;
  while (out.size() < max && !order_.empty()) {
    // A queue of last, a, b becomes a, b, last; alone, it is sent.
    if (order_.front() == last_ && order_.size() > 1) {
      order_.pop_front();  // behind the others
      order_.push_back(last_);
    }
    Entry& e = topics_.at(order_.front());
    order_.pop_front();
    e.pending = false;
    out.push_back(e.message);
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
