/*
 * Replaces the process's allocation functions with wrappers that forward to glibc's own entry
 * points and keep a running byte total and its maximum in two atomics. Block sizes come from
 * malloc_usable_size, not from the request, so a block subtracts on free what it added when
 * allocated.
 */
#include "alloc_tracking.hpp"

#include <atomic>
#include <cerrno>
#include <cstddef>

#include <malloc.h>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* ptr, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* ptr);
}

namespace {

// Constant-initialised, so allocations made before any dynamic initialiser runs are counted
// correctly.
std::atomic<std::int64_t> g_current{0};
std::atomic<std::int64_t> g_peak{0};

void add(std::int64_t bytes) {
  const std::int64_t now = g_current.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  std::int64_t peak = g_peak.load(std::memory_order_relaxed);
  // A failed exchange reloads peak. With now 150 and peak 120 it stores 150, but if another thread
  // stored 160 meanwhile the loop ends and 160 stays.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

std::int64_t usable(void* p) { return p != nullptr ? static_cast<std::int64_t>(malloc_usable_size(p)) : 0; }

void* track(void* p) {
  add(usable(p));
  return p;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) noexcept { return track(__libc_malloc(size)); }
void* calloc(std::size_t count, std::size_t size) noexcept { return track(__libc_calloc(count, size)); }
void* memalign(std::size_t alignment, std::size_t size) noexcept { return track(__libc_memalign(alignment, size)); }
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  return track(__libc_memalign(alignment, size));
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = track(p);
  return 0;
}
void* realloc(void* ptr, std::size_t size) noexcept {
  // Measured first, because ptr may no longer be valid after the call. A failed realloc leaves the
  // old block alive, so the total stays unchanged.
  const std::int64_t before = usable(ptr);
  void* moved = __libc_realloc(ptr, size);
  if (moved != nullptr || size == 0) add(usable(moved) - before);
  return moved;
}
void free(void* ptr) noexcept {
  if (ptr == nullptr) return;
  // The size must be read while the block still exists.
  add(-usable(ptr));
  __libc_free(ptr);
}

}  // extern "C"

namespace sayo::bench {

std::int64_t heap_current() { return g_current.load(); }
void heap_reset_peak() { g_peak.store(g_current.load()); }
std::int64_t heap_peak() { return g_peak.load(); }

}  // namespace sayo::bench
