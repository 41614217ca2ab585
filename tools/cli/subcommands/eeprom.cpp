// tavix eeprom: the group of the EEPROM subcommands (eeprom_*.cpp).
#include "cli/registry.h"

namespace tavix::cli {
namespace eeprom_subcommand {

const Registrar kRegistered{"eeprom", "read and write EEPROM words", nullptr};

}  // namespace eeprom_subcommand
}  // namespace tavix::cli
