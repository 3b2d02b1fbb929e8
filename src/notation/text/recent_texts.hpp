#pragma once
// The bytes of the latest forms a writer wrote, for documents that repeat a
// few forms many times (the carbons of a molecule, its :single bonds …). One
// table per thread and per use: a call site holds
// `thread_local RecentTexts<Form, N> recent;`.
//
// A hit hands back the bytes an equal form was written as; the bytes depend
// on the form alone, so an entry never goes stale. Only texts up to
// `max_text` bytes are kept (a longer text belongs to a form too large to be
// worth comparing) and the table has a fixed number of slots, so it holds a
// bounded amount of memory whatever is written. Slots are kept in the order
// of their last use: the forms written most are found first, the one unused
// longest is replaced. A slot is filled form first and text last: should the
// copy throw, the slot matches nothing (and, left last in the order, ends no
// search early).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::notation {

template <class Form, std::size_t Slots>
class RecentTexts {
 public:
  static constexpr std::size_t max_text = 64;

  // The bytes written for a form equal to `form`, or null. Slots are tried
  // from the latest used; a hit becomes the latest.
  const std::string* find(const Form& form) {
    for (std::size_t r = 0; r < Slots; ++r) {
      const std::uint8_t slot = order_[r];
      const Slot& s = slots_[slot];
      // Slots fill from the front of the order: the first empty one ends the
      // filled ones.
      if (s.text.empty()) return nullptr;
      if (s.form == form) {
        std::copy_backward(order_.begin(), order_.begin() + r, order_.begin() + r + 1);
        order_[0] = slot;
        return &s.text;
      }
    }
    return nullptr;
  }

  // Records that `form` was written as `text`, in the slot used longest ago.
  void remember(const Form& form, std::string_view text) {
    if (text.empty() || text.size() > max_text) return;
    const std::uint8_t slot = order_[Slots - 1];
    Slot& s = slots_[slot];
    s.text.clear();
    s.form = form;
    s.text.assign(text);
    std::copy_backward(order_.begin(), order_.end() - 1, order_.end());
    order_[0] = slot;
  }

 private:
  static_assert(Slots > 0 && Slots <= 256);
  struct Slot {
    Form form{};
    std::string text;  // empty: the slot holds nothing
  };
  static constexpr std::array<std::uint8_t, Slots> initial_order() {
    std::array<std::uint8_t, Slots> order{};
    for (std::size_t i = 0; i < Slots; ++i) order[i] = static_cast<std::uint8_t>(i);
    return order;
  }

  std::array<Slot, Slots> slots_{};
  std::array<std::uint8_t, Slots> order_ = initial_order();  // slot indices, latest used first
};

}  // namespace vesk::notation
