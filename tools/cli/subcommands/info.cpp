// tavix info: the device id and info word.
#include "cli/registry.h"
#include "cli/session.h"

namespace tavix::cli {
namespace info_subcommand {

const Registrar kRegistered{
    "info", "read the device id and info word",
    OnPort([](const Session& s, const Output& out) {
      int32_t id = 0;
      int32_t word = 0;
      s.Check(Tavix_Info(s.handle(), &id, &word), service::Op::kInfo);
      Print(out, {{"device_id", id}, {"info_word", word}},
            Format("device id  %d (%s)\ninfo word  %d (%s)", id,
                   Hex4(id).c_str(), word, Hex4(word).c_str()));
    })};

}  // namespace info_subcommand
}  // namespace tavix::cli
