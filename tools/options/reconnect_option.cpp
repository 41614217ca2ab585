/*
 * Maps the --on-reconnect word to the service's enum in a callback that runs only when the option
 * is given, so *choice must hold its default beforehand.
 */
#include "options/reconnect_option.h"

#include <string>

namespace tavix::host {

CLI::Option* OnReconnect(CLI::App* cmd, service::Options::OnReconnect* choice) {
  using Choice = service::Options::OnReconnect;
  // IsMember() is checked before the callback runs, so the branch for anything but "keep" sees
  // only "restore".
  return cmd
      ->add_option_function<std::string>(
          "--on-reconnect",
          [choice](const std::string& name) {
            *choice = name == "keep" ? Choice::kKeep : Choice::kRestore;
          },
          "When the same device answers again after a lost connection: "
          "'restore' writes the outputs this run commanded where the "
          "read-back differs, 'keep' leaves them as the device has them "
          "(another device id: never written)")
      ->check(CLI::IsMember({"restore", "keep"}))
      ->default_str("restore");
}

}  // namespace tavix::host
