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

void* counted_alloc_nothrow(std::size_t n) noexcept {
  ++allocations;
  return std::malloc(n ? n : 1);
}

void* counted_alloc_aligned(std::size_t n, std::align_val_t al) {
  ++allocations;
  const auto a = static_cast<std::size_t>(al);
  const std::size_t rounded = (n + a - 1) / a * a;
  if (void* p = std::aligned_alloc(a, rounded ? rounded : a)) return p;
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
// Every other form too (stable_sort's buffer comes from the nothrow form), so
// no block is ever released by a function other than the one that pairs with
// its allocation.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return vesk_test::counted_alloc_nothrow(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return vesk_test::counted_alloc_nothrow(n); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void* operator new(std::size_t n, std::align_val_t al) { return vesk_test::counted_alloc_aligned(n, al); }
void* operator new[](std::size_t n, std::align_val_t al) { return vesk_test::counted_alloc_aligned(n, al); }
void* operator new(std::size_t n, std::align_val_t al, const std::nothrow_t&) noexcept {
  try {
    return vesk_test::counted_alloc_aligned(n, al);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, std::align_val_t al, const std::nothrow_t&) noexcept {
  try {
    return vesk_test::counted_alloc_aligned(n, al);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
