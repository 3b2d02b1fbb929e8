#pragma once
// The values of the latest short texts a reader parsed, for documents that
// repeat a few entity texts many times ("C", :single …). One table per
// thread and per use: a call site holds `thread_local RecentParses<T> recent;`.
//
// A hit hands back the value the same text parsed to; parsing depends on the
// text alone, so an entry never goes stale. Only texts up to `max_text` bytes
// are kept and the table has a fixed number of slots, so it holds a bounded
// amount of memory whatever the documents read. A slot is filled value first
// and text last: should the copy throw, the slot matches nothing.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace vesk::notation {

template <class T, std::size_t Slots = 4>
class RecentParses {
 public:
  static constexpr std::size_t max_text = 64;

  // The value parsed from `text`, or null.
  const T* find(std::string_view text) const {
    if (text.empty() || text.size() > max_text) return nullptr;
    for (const Slot& s : slots_)
      if (s.text == text) return &s.value;
    return nullptr;
  }

  // Records that `text` parsed to `value` (replacing the oldest slot).
  void remember(std::string_view text, const T& value) {
    if (text.empty() || text.size() > max_text) return;
    Slot& s = slots_[next_];
    next_ = (next_ + 1) % Slots;
    s.text.clear();
    s.value = value;
    s.text.assign(text);
  }

 private:
  struct Slot {
    std::string text;
    T value{};
  };
  std::array<Slot, Slots> slots_{};
  std::size_t next_ = 0;
};

}  // namespace vesk::notation
