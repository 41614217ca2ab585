#include "options/number_option.h"

#include <cmath>
#include <cstdlib>
#include <optional>

#include "host/number.h"

namespace tavix::host {
namespace {

// Anything but a number ("abc", "0x", "1e3", "") is named as no number,
// before any range check. CLI11 reads integers with strtoll base 0, which
// takes "010" as octal: the text is replaced by the number's decimal.
const CLI::Validator kNumber(
    [](std::string& s) {
      const std::optional<long long> n = ParseNumber(s);
      if (!n) return NoNumberText(s);
      s = std::to_string(*n);
      return std::string();
    },
    "", "");

}  // namespace

const CLI::Validator& NumberText() { return kNumber; }

const CLI::Validator& FiniteSeconds() {
  static const CLI::Validator finite(
      [](std::string& s) {
        char* end = nullptr;
        const double v = std::strtod(s.c_str(), &end);
        if (s.empty() || *end != '\0' || !std::isfinite(v)) {
          return "'" + s + "' is not a finite number of seconds";
        }
        return std::string();
      },
      "", "");
  return finite;
}

CLI::Option* Number(CLI::App* cmd, const std::string& name, int* v,
                    const std::string& help, Range range) {
  return cmd->add_option(name, *v, help)
      ->transform(kNumber)
      ->check(CLI::Range(range.lo, range.hi));
}

CLI::Option* Number(CLI::App* cmd, const std::string& name,
                    std::optional<int>* v, const std::string& help,
                    Range range) {
  return cmd
      ->add_option_function<int>(
          name, [v](const int& n) { *v = n; }, help)
      ->transform(kNumber)
      ->check(CLI::Range(range.lo, range.hi));
}

CLI::Option* Numbers(CLI::App* cmd, const std::string& name,
                     std::vector<int>* v, const std::string& help,
                     Range range) {
  return cmd->add_option(name, *v, help)
      ->transform(kNumber)
      ->check(CLI::Range(range.lo, range.hi));
}

}  // namespace tavix::host
