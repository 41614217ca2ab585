/*
 * Turns the library's tab-separated port list into ListedPort records and answers questions about
 * a device file: which listed port it is, which processes hold it open, and why this user cannot
 * read and write it. ListPorts fetches the text and ParsePortList cuts it into records; FindPort
 * then matches a device name against them through SameDevice, which compares files rather than
 * spellings. Nothing is cached, so each call looks at the system afresh.
 */
#include "port_list.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tavix.h"

namespace tavix::cli {
namespace {

constexpr std::size_t kFields = 14;

// Empty fields are kept, so positions stay fixed: "a\t\tb" gives "a", "" and "b". For the last
// field `tab` is npos, and substr cuts the huge count down to the end of the line.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

int NumberOr(const std::string& s, int none) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) {
    return none;
  }
  return std::atoi(s.c_str());
}

}  // namespace

std::string PortNumberingHelp() {
  const char* dir = std::getenv("TAVIX_PORT_DIR");
  if (dir != nullptr && *dir != '\0') {
    return std::string("Port numbers: port n opens ") + dir +
           "/COMn (TAVIX_PORT_DIR is set).";
  }
  return "Port numbers: port n opens /dev/tavix/COMn where tavix ports "
         "assign made it, else /dev/ttyS(n-1), never the kernel's console; "
         "with TAVIX_PORT_DIR set, the file COMn in that folder.";
}

const std::string& ListedPort::StableName() const {
  if (!byId.empty()) return byId;
  if (!byPath.empty()) return byPath;
  return path;
}

// A line without exactly 14 fields is dropped whole, since members are filled by position. A field
// that is not a plain number becomes 0 in `com` and -1 in `latencyMs`.
std::vector<ListedPort> ParsePortList(const std::string& text) {
  std::vector<ListedPort> ports;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const auto f = SplitTabs(text.substr(start, end - start));
    start = end + 1;
    if (f.size() != kFields) continue;
    ListedPort p;
    p.path = f[0];
    p.com = NumberOr(f[1], 0);
    p.byId = f[2];
    p.byPath = f[3];
    p.description = f[4];
    p.vid = f[5];
    p.pid = f[6];
    p.manufacturer = f[7];
    p.product = f[8];
    p.serial = f[9];
    p.location = f[10];
    p.kind = f[11];
    p.console = f[12] == "1";
    p.latencyMs = NumberOr(f[13], -1);
    ports.push_back(std::move(p));
  }
  return ports;
}

std::vector<ListedPort> ListPorts() {
  // A port plugged in between the two calls makes the text longer: ask
  // again with the new length.
  std::vector<char> buffer(256);
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::int32_t needed = Tavix_ListPorts(
        buffer.data(), static_cast<std::int32_t>(buffer.size()));
    if (needed < 0)
      throw std::runtime_error("the library cannot list the ports");
    // If the first call, with 256 bytes, answers 700, its text is not used: the buffer grows to
    // 700 and the next call fills it.
    if (static_cast<std::size_t>(needed) <= buffer.size()) {
      return ParsePortList(std::string(buffer.data()));
    }
    buffer.resize(static_cast<std::size_t>(needed));
  }
  throw std::runtime_error("the port list keeps changing");
}

// stat follows links, so a link /dev/tavix/COM3 and the /dev/ttyUSB0 it leads to are the same
// device. If either cannot be examined, only equal spelling counts.
bool SameDevice(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) {
    return a == b;
  }
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Accepts a bare name such as "ttyUSB0", a full path or a link. The result points into `ports`, so
// it is valid only while that vector is unchanged; null means no match.
const ListedPort* FindPort(const std::vector<ListedPort>& ports,
                           const std::string& device) {
  for (const ListedPort& p : ports) {
    const std::string base = p.path.substr(p.path.find_last_of('/') + 1);
    if (device == base || SameDevice(device, p.path)) return &p;
  }
  return nullptr;
}

std::vector<std::string> Holders(const std::string& path,
                                 const std::string& procRoot) {
  std::vector<std::string> holders;
  char target[PATH_MAX];
  // The links in a process's fd folder name the resolved file, so `path` is resolved before the
  // comparison.
  if (::realpath(path.c_str(), target) == nullptr) return holders;
  const std::string wanted = target;
  std::error_code ec;
  for (const auto& proc : std::filesystem::directory_iterator(procRoot, ec)) {
    const std::string pid = proc.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process whose fd folder cannot be opened is passed over, so an empty result does not prove
    // that the device is free.
    std::error_code fdError;
    for (const auto& fd :
         std::filesystem::directory_iterator(proc.path() / "fd", fdError)) {
      std::error_code linkError;
      const auto link = std::filesystem::read_symlink(fd.path(), linkError);
      if (linkError || link.string() != wanted) continue;
      std::string name;
      std::ifstream(proc.path() / "comm") >> name;
      holders.push_back(pid + (name.empty() ? "" : " (" + name + ")"));
      break;
    }
  }
  return holders;
}

std::string AccessProblem(const std::string& path) {
  if (::access(path.c_str(), R_OK | W_OK) == 0) return std::string();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "missing";
  const group* g = ::getgrgid(st.st_gid);
  const std::string name =
      g != nullptr ? g->gr_name : std::to_string(st.st_gid);
  std::vector<gid_t> groups(static_cast<std::size_t>(::getgroups(0, nullptr)));
  const int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
  groups.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  // getgroups need not include the effective group, so that one is compared separately.
  const bool member =
      st.st_gid == ::getegid() ||
      std::find(groups.begin(), groups.end(), st.st_gid) != groups.end();
  if (!member) {
    return "no access: needs group " + name + " (sudo usermod -aG " + name +
           " $USER, then log in again)";
  }
  return "no access: the file's mode does not allow its group to read and "
         "write it";
}

}  // namespace tavix::cli
