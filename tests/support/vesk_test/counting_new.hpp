#pragma once
// Counting replacements of the global allocation functions, for tests that
// show that a path does not allocate. They replace operator new and delete
// for the whole test executable: include this header from exactly one source
// file of it. They forward to malloc and free and count the allocations of
// the calling thread.

#include <cstddef>
#include <cstdlib>
#include <new>

namespace vesk_test {
namespace {

thread_local std::size_t allocations = 0;

void* counted_alloc(std::size_t n) {
  ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

// The number of allocations made by `f` on this thread.
template <class F>
std::size_t allocations_of(F&& f) {
  const std::size_t before = allocations;
  f();
  return allocations - before;
}

}  // namespace
}  // namespace vesk_test

void* operator new(std::size_t n) { return vesk_test::counted_alloc(n); }
void* operator new[](std::size_t n) { return vesk_test::counted_alloc(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
