#include "vesk/base/box.hpp"

#include <vector>

namespace vesk::detail {

namespace {
struct Pending {
  void* p;
  void (*del)(void*);
};
thread_local bool draining = false;
thread_local std::vector<Pending> pending;
}  // namespace

void box_release(void* p, void (*del)(void*)) noexcept {
  if (draining) {
    try {
      pending.push_back({p, del});
      return;
    } catch (...) {
      // Out of memory for the queue: free in place (recursing, but rare).
      del(p);
      return;
    }
  }
  draining = true;
  del(p);
  while (!pending.empty()) {
    Pending next = pending.back();
    pending.pop_back();
    next.del(next.p);
  }
  draining = false;
}

void box_empty() { stop("use of an empty box"); }

}  // namespace vesk::detail
