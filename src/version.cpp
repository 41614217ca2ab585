// Tavix_Version: the version the build was configured with.
#include "tavix.h"

#ifndef TAVIX_VERSION_TEXT
#error "TAVIX_VERSION_TEXT comes from the build (project VERSION)"
#endif

extern "C" TAVIX_API const char* TAVIX_CALL Tavix_Version(void) {
  return TAVIX_VERSION_TEXT;
}
