#pragma once
// Cow<T>: a shared, immutable part with copy-on-write.
//
// Copying a Cow shares the part (O(1)). Reading never copies. `make_mut` gives
// a mutable reference, first copying the part when another handle shares it,
// so a change is seen by this handle only. Handles are not for concurrent
// mutation; reading a shared part from several threads is fine.
//
// A moved-from Cow is empty; using it stops the call (assigning to it is fine).

#include <atomic>
#include <memory>
#include <utility>

namespace vesk {

namespace detail {
[[noreturn]] void cow_empty();
}  // namespace detail

template <class T>
class Cow {
 public:
  Cow() : p_(std::make_shared<T>()) {}
  explicit Cow(T value) : p_(std::make_shared<T>(std::move(value))) {}

  const T& get() const {
    if (!p_) [[unlikely]]
      detail::cow_empty();
    return *p_;
  }
  const T& operator*() const { return get(); }
  const T* operator->() const { return &get(); }

  T& make_mut() {
    if (p_.use_count() != 1) {
      p_ = std::make_shared<T>(get());
    } else {
      // The count read above is a relaxed load; the acquire fence orders this
      // holder's writes after every release of the part by a former sharer
      // on another thread (whose reads of the old value must come first).
      // A count of one cannot rise behind this holder's back: only a copy of
      // this very handle could raise it, and no weak pointer is handed out.
      std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *p_;
  }

  // Whether another handle shares the part (a test hook for copy-on-write).
  bool is_shared() const { return p_.use_count() > 1; }

  // Whether two handles share one part (equal without comparing).
  bool shares_with(const Cow& o) const { return p_ == o.p_; }

  friend bool operator==(const Cow& a, const Cow& b) { return (a.p_ && a.p_ == b.p_) || a.get() == b.get(); }

  template <class Out>
  void debug_fmt(Out& out) const {
    out.value(get());
  }
  template <class H>
  void hash_feed(H& h) const {
    h.value(get());
  }

 private:
  std::shared_ptr<T> p_;
};

}  // namespace vesk
