/* Tavix_ADV as a C client of tavix.h sees it through the import library:
 * prints the bits of its results, to be compared with those of a native
 * build. On 32-bit x86 it computes them under each x87 precision setting
 * (extended, the MinGW default, first) and fails unless all agree and the
 * known values come out exactly: the result must not depend on the
 * floating-point settings of the process that loads the DLL. */
#include <inttypes.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "tavix.h"

#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#include <float.h>
#define TAVIX_X87 1
#endif

static uint64_t Bits(double d) {
  uint64_t b;
  memcpy(&b, &d, sizeof b);
  return b;
}

static const int32_t kRanges[] = {0, 1, 2, 3, 4, -1};
enum { kRangeCount = sizeof kRanges / sizeof kRanges[0] };

/* Codes printed one by one: the ends of the integer range, the edges of
 * 0..65535, and codes whose quotient an x87 unit at extended precision
 * rounds twice into a different double. */
static const int32_t kListed[] = {
    INT_MIN, -2147450881, -65536, -1,    0,     1,     1835,    3670,
    7340,    32767,       32768,  65534, 65535, 65536, 1000000, INT_MAX};
enum { kListedCount = sizeof kListed / sizeof kListed[0] };

struct Results {
  /* FNV-1a over the bits of every code from 0 to 65535, per range. */
  uint64_t hash[kRangeCount];
  uint64_t listed[kRangeCount][kListedCount];
};

static void Compute(struct Results* r) {
  int i, j;
  int32_t code;
  for (i = 0; i < kRangeCount; ++i) {
    uint64_t h = 14695981039346656037ull;
    for (code = 0; code <= 65535; ++code) {
      uint64_t b = Bits(Tavix_ADV(kRanges[i], code));
      for (j = 0; j < 8; ++j) {
        h ^= (b >> (8 * j)) & 0xFF;
        h *= 1099511628211ull;
      }
    }
    r->hash[i] = h;
    for (j = 0; j < kListedCount; ++j) {
      r->listed[i][j] = Bits(Tavix_ADV(kRanges[i], kListed[j]));
    }
  }
}

/* The values that the x87 unit at extended precision gets wrong, or that
 * show a wrong order of the steps. */
static int CheckKnown(const char* setting) {
  static const struct {
    int32_t range, code;
    double mv;
  } kKnown[] = {
      {0, 32768, 2500.038147554742}, {0, -1, -0.07629510948348212},
      {3, 32768, 0.30517578125},     {0, 1835, 140.00152590218968},
      {1, 1835, 280.00305180437937},
  };
  int failures = 0;
  size_t k;
  for (k = 0; k < sizeof kKnown / sizeof kKnown[0]; ++k) {
    double got = Tavix_ADV(kKnown[k].range, kKnown[k].code);
    if (Bits(got) != Bits(kKnown[k].mv)) {
      fprintf(stderr, "%s: Tavix_ADV(%d, %d) = %.17g, want %.17g\n", setting,
              (int)kKnown[k].range, (int)kKnown[k].code, got, kKnown[k].mv);
      ++failures;
    }
  }
  return failures;
}

static void Print(const struct Results* r) {
  int i, j;
  for (i = 0; i < kRangeCount; ++i) {
    printf("range %d codes 0..65535 hash %016" PRIx64 "\n", (int)kRanges[i],
           r->hash[i]);
    for (j = 0; j < kListedCount; ++j) {
      printf("range %d code %d bits %016" PRIx64 "\n", (int)kRanges[i],
             (int)kListed[j], r->listed[i][j]);
    }
  }
}

int main(void) {
  struct Results first;
  int failures = 0;
#ifdef TAVIX_X87
  static const struct {
    unsigned int pc;
    const char* name;
  } kSettings[] = {
      {_PC_64, "x87 extended precision"},
      {_PC_53, "x87 double precision"},
      {_PC_24, "x87 single precision"},
  };
  const unsigned int saved = _control87(0, 0);
  size_t s;
  for (s = 0; s < sizeof kSettings / sizeof kSettings[0]; ++s) {
    struct Results r;
    _control87(kSettings[s].pc, _MCW_PC);
    if ((_control87(0, 0) & _MCW_PC) != kSettings[s].pc) {
      fprintf(stderr, "%s: could not be set\n", kSettings[s].name);
      return 1;
    }
    failures += CheckKnown(kSettings[s].name);
    Compute(&r);
    _control87(saved, _MCW_PC);
    if (s == 0) {
      first = r;
    } else if (memcmp(&r, &first, sizeof r) != 0) {
      fprintf(stderr, "%s: results differ from those at %s\n",
              kSettings[s].name, kSettings[0].name);
      ++failures;
    }
  }
#else
  failures += CheckKnown("default settings");
  Compute(&first);
#endif
  Print(&first);
  return failures == 0 ? 0 : 1;
}
