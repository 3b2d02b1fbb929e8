#pragma once
// Box<T>: an owned, heap-held value for recursive payloads (expression trees,
// constraint trees, stereo terms).
//
// Copying copies the value deeply; == and <=> compare the values. Destruction
// never recurses: a box destroyed while another box is being destroyed on the
// same thread is queued and freed by the outermost destructor, so a chain of a
// million boxes is freed in constant stack. Recursion in a value type must go
// through Box for this to hold (a std::vector<Box<T>> is fine).
//
// A moved-from box is empty; reading it stops the call.

#include <compare>
#include <utility>

#include "vesk/base/stop.hpp"

namespace vesk {

namespace detail {
// Frees `p` with `del`, deferring nested releases to the outermost call.
void box_release(void* p, void (*del)(void*)) noexcept;
[[noreturn]] void box_empty();
}  // namespace detail

template <class T>
class Box {
 public:
  Box() : p_(new T()) {}
  Box(const T& v) : p_(new T(v)) {}        // NOLINT: implicit like a value
  Box(T&& v) : p_(new T(std::move(v))) {}  // NOLINT
  template <class... Args>
  explicit Box(std::in_place_t, Args&&... args) : p_(new T(std::forward<Args>(args)...)) {}

  Box(const Box& o) : p_(new T(o.get())) {}
  Box(Box&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Box& operator=(const Box& o) {
    if (this != &o) {
      Box copy(o);
      swap(copy);
    }
    return *this;
  }
  Box& operator=(Box&& o) noexcept {
    Box tmp(std::move(o));
    swap(tmp);
    return *this;
  }
  ~Box() {
    if (p_) detail::box_release(p_, [](void* q) { delete static_cast<T*>(q); });
  }

  void swap(Box& o) noexcept { std::swap(p_, o.p_); }

  const T& get() const {
    if (!p_) [[unlikely]]
      detail::box_empty();
    return *p_;
  }
  T& get() {
    if (!p_) [[unlikely]]
      detail::box_empty();
    return *p_;
  }
  const T& operator*() const { return get(); }
  T& operator*() { return get(); }
  const T* operator->() const { return &get(); }
  T* operator->() { return &get(); }

  // Moves the value out; the box keeps the moved-from value (it is not
  // emptied, so reading it afterwards sees whatever T's move leaves).
  T take() && { return std::move(get()); }

  friend bool operator==(const Box& a, const Box& b) { return a.get() == b.get(); }
  friend auto operator<=>(const Box& a, const Box& b) { return a.get() <=> b.get(); }

  template <class Out>
  void debug_fmt(Out& out) const {
    out.value(get());
  }
  template <class H>
  void hash_feed(H& h) const {
    h.value(get());
  }

 private:
  T* p_;
};

}  // namespace vesk
