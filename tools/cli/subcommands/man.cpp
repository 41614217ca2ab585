// tavix man: the manual page, made from the command line (manual.h); hidden
// from the help, for the build that installs the page.
#include "cli/manual.h"
#include "cli/registry.h"
#include "tavix.h"

namespace tavix::cli {
namespace man_subcommand {

const Registrar kRegistered{"man", "print the manual page tavix(1) in roff",
                            [](CLI::App* cmd, Output* /*out*/) -> Run {
                              cmd->group("");
                              const CLI::App* root = cmd->get_parent();
                              return [root] {
                                WriteLine(ManualPage(*root, Tavix_Version()));
                              };
                            }};

}  // namespace man_subcommand
}  // namespace tavix::cli
