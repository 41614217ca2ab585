/*
 * Maps the --on-exit word to an OnExit value in a callback that runs only when the option is
 * given; default_str() sets the help text alone, so the caller must initialise *choice.
 */
#include "options/exit_option.h"

#include <string>

namespace tavix::host {

CLI::Option* OnExitOption(CLI::App* cmd, OnExit* choice) {
  return cmd
      ->add_option_function<std::string>(
          "--on-exit",
          [choice](const std::string& name) {
            *choice = name == "keep" ? OnExit::kKeep : OnExit::kSafe;
          },
          "When stopped by SIGINT or SIGTERM (Ctrl-C): 'safe' writes the "
          "channel file's safe values first, 'keep' leaves the outputs as "
          "they are (SIGKILL leaves them either way)")
      ->check(CLI::IsMember({"safe", "keep"}))
      ->default_str("safe");
}

}  // namespace tavix::host
