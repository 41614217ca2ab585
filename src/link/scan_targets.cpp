/*
 * Decides which ports a scan probes and writes the plan as text. Tavix_ScanTargets gathers the
 * platform's facts, PlanScan turns them and the caller's skip list into ordered lines, and
 * ScanPlanText formats these. PlanScan reaches the machine only through the functions in its
 * facts.
 */
#include "link/scan_targets.h"

#include <algorithm>

#include "link/port_list.h"
#include "platform/serial.h"
#include "tavix.h"
#include "text_result.h"

namespace tavix {
namespace {

const char* RoleName(ScanRole role) {
  switch (role) {
    case ScanRole::kProbe:
      return "probe";
    case ScanRole::kConsole:
      return "console";
    case ScanRole::kSkip:
      return "skip";
  }
  return "skip";  // not reached: every role is named above
}

}  // namespace

std::vector<ScanLine> PlanScan(const ScanFacts& facts,
                               const std::vector<std::string>& skip) {
  // Collected first because the loop over numbers has only a path to go by, and must still
  // recognise a console.
  std::vector<std::string> consoles;
  for (const sys::PortEntry& p : facts.listed) {
    if (p.console) consoles.push_back(p.path);
  }
  std::vector<ScanLine> plan;
  auto anySame = [&](const std::vector<std::string>& paths,
                     const std::string& path) {
    return std::any_of(paths.begin(), paths.end(), [&](const std::string& q) {
      return facts.same(q, path);
    });
  };
  // Compares with facts.same rather than by string, so two paths that it takes for one device give
  // one line.
  auto inPlan = [&](const std::string& path) {
    return std::any_of(plan.begin(), plan.end(), [&](const ScanLine& l) {
      return facts.same(l.path, path);
    });
  };
  auto consider = [&](int port, const std::string& path) {
    if (path.empty() || !facts.exists(path) || inPlan(path)) return;
    // The console test comes before the skip list: a console that the caller also names is
    // reported as console.
    if (anySame(consoles, path)) {
      plan.push_back({ScanRole::kConsole, port, path});
    } else if (anySame(skip, path)) {
      plan.push_back({ScanRole::kSkip, port, path});
    } else {
      plan.push_back({ScanRole::kProbe, port, path});
    }
  };
  // Numbers go first and upwards, so a device reached by both 3 and 7 is listed under 3, and one
  // with a number is not listed by path.
  for (int n = TAVIX_SEARCH_FIRST_PORT; n <= TAVIX_SEARCH_LAST_PORT; ++n) {
    consider(n, facts.pathOfNumber(n));
  }
  for (const sys::PortEntry& p : facts.listed) {
    if (p.com == 0) consider(0, p.path);
  }
  return plan;
}

std::string ScanPlanText(const std::vector<ScanLine>& plan) {
  std::string text;
  for (const ScanLine& l : plan) {
    text += RoleName(l.role);
    text += '\t';
    // Port 0 leaves the field empty but keeps both tabs, as in "probe", tab, tab, path.
    if (l.port > 0) text += std::to_string(l.port);
    text += '\t';
    text += l.path;
    text += '\n';
  }
  return text;
}

std::vector<std::string> SkipList(const char* text) {
  std::vector<std::string> paths;
  if (text == nullptr) return paths;
  std::string line;
  for (const char* c = text;; ++c) {
    // The terminator ends a line just as '\n' does, so a last path without a line end still
    // counts: "a\n\nb" gives a and b.
    if (*c == '\n' || *c == '\0') {
      if (!line.empty()) paths.push_back(line);
      line.clear();
      if (*c == '\0') break;
    } else {
      line.push_back(*c);
    }
  }
  return paths;
}

}  // namespace tavix

extern "C" TAVIX_API int32_t TAVIX_CALL Tavix_ScanTargets(const char* skip,
                                                          char* buffer,
                                                          int32_t size) {
  try {
    tavix::ScanFacts facts;
    // Set before the next line, which passes it to ListPorts; listing and plan thus resolve
    // numbers alike.
    facts.pathOfNumber = tavix::DeviceOfNumber;
    facts.listed = tavix::sys::ListPorts(facts.pathOfNumber);
    facts.exists = tavix::sys::DeviceExists;
    facts.same = tavix::sys::SameDevice;
    const auto plan = tavix::PlanScan(facts, tavix::SkipList(skip));
    return tavix::TextResult(tavix::ScanPlanText(plan), buffer, size);
  } catch (...) {  // out of memory: no plan, and nothing escapes into C
    return TAVIX_NO_TEXT;
  }
}
