#include "vesk/base/box.hpp"

#include <cstdlib>

#include "vesk/base/cow.hpp"

namespace vesk::detail {

namespace {
struct Pending {
  void* p;
  void (*del)(void*);
};

// The boxes whose release waits for the outermost release on this thread: a
// stack, the first entries inline, the rest in a heap block that is freed when
// the outermost release ends. The queue is trivially destructible, so boxes
// released while the thread or the program shuts down (statics holding boxes)
// still find it intact.
constexpr std::size_t kInline = 32;
struct Queue {
  bool draining;
  std::size_t size;
  std::size_t heap_cap;
  Pending* heap;
  Pending inline_items[kInline];

  bool push(Pending item) noexcept {
    if (size < kInline) {
      inline_items[size++] = item;
      return true;
    }
    std::size_t k = size - kInline;
    if (k == heap_cap) {
      std::size_t cap = heap_cap ? 2 * heap_cap : 64;
      void* grown = std::realloc(heap, cap * sizeof(Pending));
      if (!grown) return false;
      heap = static_cast<Pending*>(grown);
      heap_cap = cap;
    }
    heap[k] = item;
    ++size;
    return true;
  }
  Pending pop() noexcept {
    --size;
    return size < kInline ? inline_items[size] : heap[size - kInline];
  }
};
thread_local Queue queue;
}  // namespace

void box_release(void* p, void (*del)(void*)) noexcept {
  Queue& q = queue;
  if (q.draining) {
    // Out of memory for the queue: free in place (recursing, but rare).
    if (!q.push({p, del})) del(p);
    return;
  }
  q.draining = true;
  del(p);
  while (q.size != 0) {
    Pending next = q.pop();
    next.del(next.p);
  }
  std::free(q.heap);
  q.heap = nullptr;
  q.heap_cap = 0;
  q.draining = false;
}

void box_empty() { stop("use of an empty box"); }
void cow_empty() { stop("use of an empty shared part"); }

}  // namespace vesk::detail
