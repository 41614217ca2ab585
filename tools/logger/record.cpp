/*
 * Builds error column names by suffix: "ai0" gives "ai0_error".
 */
#include "record.h"

namespace tavix::logger {

std::string ErrorColumnName(const ValueColumn& column) {
  return column.name + "_error";
}

}  // namespace tavix::logger
