/*
 * Forms an error column's name with one fixed suffix.
 */
#include "recording/record.h"

namespace tavix::recording {

std::string ErrorColumnName(const ValueColumn& column) {
  return column.name + "_error";
}

}  // namespace tavix::recording
