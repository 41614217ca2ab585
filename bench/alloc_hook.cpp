// Interposes the C allocator for the whole process: the executable's
// definitions take precedence over glibc's for libtavix.so and libstdc++
// too, and each forwards to glibc's own entry point.
#include "alloc_hook.h"

#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);
}

namespace {

// Initial-exec TLS needs no allocation of its own, so the hook cannot
// recurse into itself.
__attribute__((
    tls_model("initial-exec"))) thread_local std::uint64_t allocations = 0;

}  // namespace

namespace tavix::bench {

std::uint64_t ThreadAllocations() { return allocations; }

}  // namespace tavix::bench

extern "C" {

void* malloc(std::size_t size) {
  ++allocations;
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  ++allocations;
  return __libc_calloc(count, size);
}

void* realloc(void* p, std::size_t size) {
  ++allocations;
  return __libc_realloc(p, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
  ++allocations;
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  ++allocations;
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  ++allocations;
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return 12;  // ENOMEM
  *out = p;
  return 0;
}

void free(void* p) { __libc_free(p); }

}  // extern "C"
