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

namespace tavix::host {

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

const std::string& StableName(const ListedPort& port) {
  if (!port.by_id.empty()) return port.by_id;
  if (!port.by_path.empty()) return port.by_path;
  return port.path;
}

std::vector<ListedPort> ListPorts() {
  try {
    return tavix::ports();
  } catch (const tavix::Error&) {
    throw std::runtime_error("the library cannot list the ports");
  }
}

bool SameDevice(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) {
    return a == b;
  }
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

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
  if (::realpath(path.c_str(), target) == nullptr) return holders;
  const std::string wanted = target;
  std::error_code ec;
  for (const auto& proc : std::filesystem::directory_iterator(procRoot, ec)) {
    const std::string pid = proc.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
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

}  // namespace tavix::host
