#include "bridge/outbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace tavix::bridge {

using mqtt::Message;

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

void Outbox::CheckFolder() const {
  const auto slash = path_.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : path_.substr(0, slash + 1);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) Fail("has no folder");
  // Anyone could plant a file or a link there.
  if ((st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0) {
    throw std::runtime_error("the spool folder " + folder +
                             " is writable by every user and not sticky: "
                             "refused (chmod o-w or +t)");
  }
}

void Outbox::Load() {
  CheckFolder();
  const int fd =
      ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ELOOP) {
    throw std::runtime_error("the spool file " + path_ +
                             " is a symbolic link: refused");
  }
  if (fd < 0 && errno != ENOENT) Fail("cannot be read");
  std::deque<Message> all;
  if (fd >= 0) {
    struct stat st {};
    std::FILE* in = ::fdopen(fd, "r");
    if (in == nullptr) {
      ::close(fd);
      Fail("cannot be read");
    }
    std::string refusal;
    if (::fstat(fd, &st) != 0) {
      refusal = std::string("cannot be read: ") + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
      refusal = "is not a regular file: refused";
    } else if (st.st_uid != ::geteuid()) {
      refusal = "belongs to another user: refused";
    }
    if (!refusal.empty()) {
      std::fclose(in);
      throw std::runtime_error("the spool file " + path_ + " " + refusal);
    }
    char* line = nullptr;
    std::size_t size = 0;
    std::size_t gone = 0;
    for (ssize_t n; (n = ::getline(&line, &size, in)) >= 0;) {
      Message m;
      // A line cut short by a crash is the only kind that fails to parse.
      if (FromLine(std::string(line, static_cast<std::size_t>(n)), &m, &gone)) {
        all.push_back(std::move(m));
      }
    }
    std::free(line);
    std::fclose(in);
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(
                                             std::min(gone, all.size())));
  }
  while (all.size() > capacity_) {
    all.pop_front();
    ++dropped_;
  }
  queue_ = std::move(all);
  restored_ = queue_.size();
  Rewrite();
}

void Outbox::Rewrite() {
  // A fresh name of our own (O_EXCL): a link planted in the folder is never
  // followed. rename() replaces the spool file itself, never a link's target.
  std::string tmp = path_ + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) Fail("cannot be written");
  std::FILE* f = ::fdopen(fd, "w");
  if (f == nullptr) {
    ::close(fd);
    ::unlink(tmp.c_str());
    Fail("cannot be written");
  }
  for (const Message& m : queue_) {
    const std::string line = Line(m);
    std::fwrite(line.data(), 1, line.size(), f);
  }
  if (std::fflush(f) != 0 || ::fsync(fileno(f)) != 0) {
    std::fclose(f);
    ::unlink(tmp.c_str());
    Fail("cannot be written");
  }
  std::fclose(f);
  if (std::rename(tmp.c_str(), path_.c_str()) != 0) {
    ::unlink(tmp.c_str());
    Fail("cannot be replaced");
  }
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  const int append =
      ::open(path_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (append < 0) Fail("cannot be opened");
  file_ = ::fdopen(append, "a");
  if (file_ == nullptr) {
    ::close(append);
    Fail("cannot be opened");
  }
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
