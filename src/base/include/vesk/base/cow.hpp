#pragma once
// Cow<T>: a shared, immutable part with copy-on-write.
//
// Copying a Cow shares the part (O(1)). Reading never copies. `make_mut` gives
// a mutable reference, first copying the part when another handle shares it,
// so a change is seen by this handle only. Handles are not for concurrent
// mutation; reading a shared part from several threads is fine.

#include <memory>
#include <utility>

namespace vesk {

template <class T>
class Cow {
 public:
  Cow() : p_(std::make_shared<T>()) {}
  explicit Cow(T value) : p_(std::make_shared<T>(std::move(value))) {}

  const T& get() const { return *p_; }
  const T& operator*() const { return *p_; }
  const T* operator->() const { return p_.get(); }

  T& make_mut() {
    if (p_.use_count() != 1) p_ = std::make_shared<T>(std::as_const(*p_));
    return *p_;
  }

  // Whether two handles share one part (equal without comparing).
  bool shares_with(const Cow& o) const { return p_ == o.p_; }

  friend bool operator==(const Cow& a, const Cow& b) { return a.p_ == b.p_ || *a.p_ == *b.p_; }

 private:
  std::shared_ptr<T> p_;
};

}  // namespace vesk
