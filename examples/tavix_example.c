/* A small program on the installed Tavix library: identifies the device on
 * a port, reads analog input 0 in millivolts, writes analog output 0 and
 * reads it back.
 *
 *   tavix_example [PORT [BAUD]]      (defaults: port 1, 9600 baud)
 */
#include <stdio.h>
#include <stdlib.h>

#include "tavix.h"

/* Prints what a failed device function's result means. */
static int Report(const char *what, int32_t result) {
  if (result == TAVIX_ERR_REFUSED) {
    fprintf(stderr, "%s: the device refused the command\n", what);
  } else {
    fprintf(stderr, "%s: no valid reply from the device\n", what);
  }
  return 1;
}

int main(int argc, char **argv) {
  const int32_t port = argc > 1 ? (int32_t)atoi(argv[1]) : 1;
  const int32_t baud = argc > 2 ? (int32_t)atoi(argv[2]) : 9600;

  printf("library %s\n", Tavix_Version());
  const TavixPort handle = Tavix_ComIni(port, baud);
  if (handle == TAVIX_NO_PORT) {
    fprintf(stderr, "cannot open port %d\n", (int)port);
    return 2;
  }

  int status = 0;
  int32_t deviceId = 0;
  int32_t infoWord = 0;
  int32_t r = Tavix_Info(handle, &deviceId, &infoWord);
  if (r != 0) {
    status = Report("info", r);
    goto done;
  }
  printf("device id %d, info word %d\n", (int)deviceId, (int)infoWord);

  r = Tavix_AD(handle, 0, 0, 0, 1);
  if (r < 0) {
    status = Report("analog input", r);
    goto done;
  }
  /* Range 0: 0 V to 5 V. */
  printf("analog input 0: code %d, %.3f mV\n", (int)r, Tavix_ADV(0, r));

  r = Tavix_DA(handle, 0, 0, 1234);
  if (r != 0) {
    status = Report("analog output", r);
    goto done;
  }
  r = Tavix_RDA(handle, 0);
  if (r < 0) {
    status = Report("analog output read", r);
    goto done;
  }
  printf("analog output 0: %d\n", (int)r);

done:
  Tavix_CloseCom(handle);
  return status;
}
