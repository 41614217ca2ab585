#include "outbox.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace tavix::bridge {
namespace {

// Correlation data is binary: kept as hexadecimal in the file.
std::string Hex(const std::string& bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out +=
        static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16));
  }
  return out;
}

std::string Line(const Message& m) {
  nlohmann::json j{{"topic", m.topic},
                   {"payload", m.payload},
                   {"qos", m.qos},
                   {"retain", m.retain}};
  if (!m.correlation.empty()) {
    j["correlation"] = Hex(m.correlation);
  }
  // Invalid UTF-8 in a payload is kept as it is, not refused.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         "\n";
}

// A line that says how many messages from the file's start have been
// handed on or dropped.
std::string GoneLine(std::size_t gone) {
  return nlohmann::json{{"gone", gone}}.dump() + "\n";
}

// Reads a line: a message (true), or a count of messages gone (`gone`
// set); false for anything else.
bool FromLine(const std::string& line, Message* m, std::size_t* gone) {
  const auto j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  if (const auto g = j.find("gone"); g != j.end() && g->is_number_unsigned()) {
    *gone = g->get<std::size_t>();
    return false;
  }
  const auto topic = j.find("topic");
  const auto payload = j.find("payload");
  if (topic == j.end() || !topic->is_string() || payload == j.end() ||
      !payload->is_string()) {
    return false;
  }
  m->topic = *topic;
  m->payload = *payload;
  m->qos = j.value("qos", 1);
  m->retain = j.value("retain", false);
  if (const auto c = j.find("correlation"); c != j.end() && c->is_string()) {
    m->correlation = Unhex(c->get<std::string>());
  }
  return true;
}

}  // namespace

Outbox::Outbox(std::size_t capacity, std::string spoolPath)
    : capacity_(capacity == 0 ? 1 : capacity), path_(std::move(spoolPath)) {
  if (!path_.empty()) Load();
}

Outbox::~Outbox() {
  if (file_ != nullptr) std::fclose(file_);
}

void Outbox::Fail(const std::string& what) const {
  throw std::runtime_error("the spool file " + path_ + " " + what + ": " +
                           std::strerror(errno));
}

void Outbox::Load() {
  {
    std::ifstream in(path_);
    std::string line;
    std::deque<Message> all;
    std::size_t gone = 0;
    while (std::getline(in, line)) {
      Message m;
      // A line cut short by a crash is the only kind that fails to parse.
      if (FromLine(line, &m, &gone)) all.push_back(std::move(m));
    }
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(
                                             std::min(gone, all.size())));
    while (all.size() > capacity_) {
      all.pop_front();
      ++dropped_;
    }
    queue_ = std::move(all);
  }
  restored_ = queue_.size();
  Rewrite();
}

void Outbox::Rewrite() {
  const std::string tmp = path_ + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "w");
  if (f == nullptr) Fail("cannot be written");
  for (const Message& m : queue_) {
    const std::string line = Line(m);
    std::fwrite(line.data(), 1, line.size(), f);
  }
  if (std::fflush(f) != 0 || ::fsync(fileno(f)) != 0) {
    std::fclose(f);
    Fail("cannot be written");
  }
  std::fclose(f);
  if (std::rename(tmp.c_str(), path_.c_str()) != 0) Fail("cannot be replaced");
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  file_ = std::fopen(path_.c_str(), "a");
  if (file_ == nullptr) Fail("cannot be opened");
  fileLines_ = queue_.size();
  fileGone_ = 0;
}

void Outbox::Append(const Message& m) {
  const std::string line = Line(m);
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() ||
      std::fflush(file_) != 0) {
    Fail("cannot be written");
  }
  ++fileLines_;
}

void Outbox::Push(Message m) {
  if (queue_.size() >= capacity_) {
    queue_.pop_front();
    ++dropped_;
    ++fileGone_;
  }
  queue_.push_back(std::move(m));
  if (path_.empty()) return;
  try {
    // A rewrite also drops the lines of messages long gone, and reopens
    // the file after a failure.
    if (file_ == nullptr || fileLines_ >= 2 * capacity_) {
      Rewrite();
    } else {
      Append(queue_.back());
    }
  } catch (const std::runtime_error& e) {
    // The message stays queued in memory; the bridge reports the error.
    spoolError_ = e.what();
  }
}

std::vector<Message> Outbox::Take(std::size_t max) {
  std::vector<Message> out;
  while (!queue_.empty() && out.size() < max) {
    out.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  fileGone_ += out.size();
  if (file_ == nullptr || out.empty()) return out;
  if (queue_.empty()) {
    // Everything in the file has been handed on.
    if (::ftruncate(fileno(file_), 0) == 0) {
      fileLines_ = 0;
      fileGone_ = 0;
      return out;
    }
  }
  const std::string line = GoneLine(fileGone_);
  if (std::fwrite(line.data(), 1, line.size(), file_) == line.size() &&
      std::fflush(file_) == 0) {
    ++fileLines_;
  } else {
    spoolError_ = "the spool file " + path_ +
                  " cannot be written: " + std::strerror(errno);
  }
  return out;
}

}  // namespace tavix::bridge
