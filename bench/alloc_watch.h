// The largest single allocation a program makes while a watch is on: the program's operators
// new and delete are replaced by ones over malloc that note each size.
//
// Include this in exactly one file of a benchmark program: it defines the replacement operators,
// which a program may have only once.
#ifndef VEKORV_BENCH_ALLOC_WATCH_H_
#define VEKORV_BENCH_ALLOC_WATCH_H_

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace allocwatch {

inline std::atomic<bool> watching{false};
inline std::atomic<size_t> largest{0};

// Starts a watch; the largest size seen so far is forgotten.
inline void Start() {
  largest = 0;
  watching = true;
}

// Ends the watch; the largest size allocated while it was on (0 when nothing was).
inline size_t Stop() {
  watching = false;
  return largest.load();
}

inline void Note(size_t n) {
  if (!watching.load(std::memory_order_relaxed)) return;
  size_t seen = largest.load(std::memory_order_relaxed);
  while (n > seen && !largest.compare_exchange_weak(seen, n)) {
  }
}

inline void* Allocate(size_t n) {
  Note(n);
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

inline void* AllocateNoThrow(size_t n) noexcept {
  Note(n);
  return std::malloc(n ? n : 1);
}

}  // namespace allocwatch

void* operator new(size_t n) { return allocwatch::Allocate(n); }
void* operator new[](size_t n) { return allocwatch::Allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  return allocwatch::AllocateNoThrow(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  return allocwatch::AllocateNoThrow(n);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

#endif  // VEKORV_BENCH_ALLOC_WATCH_H_
