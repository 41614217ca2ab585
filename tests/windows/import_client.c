/* The additions after the sixteen as a C client of tavix.h calls them
 * through the import library, which must name them as the compiler
 * decorates them. Prints what they return, to be compared with the output of
 * a native build of this program. */
#include <stdio.h>

#include "tavix.h"

int main(void) {
  const char *version = Tavix_Version();
  if (version == NULL) {
    fprintf(stderr, "Tavix_Version() returned NULL\n");
    return 1;
  }
  printf("version %s\n", version);
  /* The plan differs from machine to machine; its being a text does not. */
  printf("scan targets: %s\n",
         Tavix_ScanTargets(NULL, NULL, 0) >= 1 ? "a text" : "none");
  return 0;
}
