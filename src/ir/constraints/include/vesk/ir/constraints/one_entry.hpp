#pragma once
// The families with one constraint kind and no sub-key, so their sets hold at
// most one entry:
//
//   family            entry                            kind            payload
//   aromatic system   AromaticSystemConstraintForm     ElectronCount   NumForm (total pi electrons)
//   multicenter bond  MulticenterBondConstraintForm    ElectronCount   NumForm (total electrons)
//   noncovalent bond  NoncovalentBondConstraintForm    Intramolecular  BooleanForm
//
// The sets follow the keyed pattern with the key argument dropped (`get()`,
// `contains()`, `remove()`; no `find`), and depart from it twice:
// - matches: the pattern's and the target's values are read through the typed
//   getter (Undetermined when empty) and compared by the payload's matches.
//   So an empty electron-count pattern still demands that the target's count
//   admit something (an empty candidate set fails); an empty intramolecular
//   pattern matches everything.
// - compare_and_set compares a stored intramolecular value with the expected
//   one by equality (electron counts: by equivalence).
// The typed getters never answer none. An entry hashes as its payload alone
// (no kind index); a key writes nothing.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/ir/constraints/keyed.hpp"
#include "vesk/ir/forms/boolean.hpp"
#include "vesk/ir/forms/num.hpp"

namespace vesk::ir {

// The only key of a one-kind family. Debug: the kind's name. It carries
// nothing, so it writes nothing into a hash.
template <class Family>
struct SoleKey {
  friend bool operator==(SoleKey, SoleKey) = default;
  friend std::strong_ordering operator<=>(SoleKey, SoleKey) = default;
  void hash_feed(Hasher&) const {}
  void debug_fmt(DebugOut& out) const { out.raw(Family::kind_names[0]); }
};

struct AromaticSystemTag {
  static constexpr std::string_view set_name = "AromaticSystemConstraintsForm";
};
struct MulticenterBondTag {
  static constexpr std::string_view set_name = "MulticenterBondConstraintsForm";
};

template <class Tag>
struct ElectronCountConstraintFamily {
  enum class Kind : std::uint8_t { ElectronCount };
  static constexpr std::array<std::string_view, 1> kind_names = {"ElectronCount"};
  using ElectronCount = ConstraintAlt<ElectronCountConstraintFamily, Kind::ElectronCount, NumForm>;
  using Node = std::variant<ElectronCount>;
  using Key = SoleKey<ElectronCountConstraintFamily>;
  static Key key_of(const ConstraintForm<ElectronCountConstraintFamily>&) { return {}; }
};

using AromaticSystemConstraintFamily = ElectronCountConstraintFamily<AromaticSystemTag>;
using MulticenterBondConstraintFamily = ElectronCountConstraintFamily<MulticenterBondTag>;
using AromaticSystemConstraintForm = ConstraintForm<AromaticSystemConstraintFamily>;
using MulticenterBondConstraintForm = ConstraintForm<MulticenterBondConstraintFamily>;
using AromaticSystemConstraintKey = AromaticSystemConstraintFamily::Key;
using MulticenterBondConstraintKey = MulticenterBondConstraintFamily::Key;

struct NoncovalentBondConstraintFamily {
  enum class Kind : std::uint8_t { Intramolecular };
  static constexpr std::array<std::string_view, 1> kind_names = {"Intramolecular"};
  using Intramolecular = ConstraintAlt<NoncovalentBondConstraintFamily, Kind::Intramolecular, BooleanForm>;
  using Node = std::variant<Intramolecular>;
  using Key = SoleKey<NoncovalentBondConstraintFamily>;
  static Key key_of(const ConstraintForm<NoncovalentBondConstraintFamily>&) { return {}; }
};

using NoncovalentBondConstraintForm = ConstraintForm<NoncovalentBondConstraintFamily>;
using NoncovalentBondConstraintKey = NoncovalentBondConstraintFamily::Key;

template <class Tag>
struct ElectronCountSetTraits : ConstraintSetTraits<ConstraintForm<ElectronCountConstraintFamily<Tag>>,
                                                    typename ElectronCountConstraintFamily<Tag>::Key,
                                                    std::vector<ConstraintForm<ElectronCountConstraintFamily<Tag>>>> {
  using Entry = ConstraintForm<ElectronCountConstraintFamily<Tag>>;
  // An empty pattern reads as an undetermined count, which must still match
  // the target's count.
  static constexpr bool checks_target_only = true;
  static bool target_only_matches(const Entry& e) {
    return matches(NumForm::undetermined(), std::get<0>(e.node()).value);
  }
};

struct NoncovalentBondSetTraits : ConstraintSetTraits<NoncovalentBondConstraintForm, NoncovalentBondConstraintKey,
                                                      std::vector<NoncovalentBondConstraintForm>> {
  static bool holds_expected(const NoncovalentBondConstraintForm& stored,
                             const NoncovalentBondConstraintForm& expected) {
    return stored == expected;
  }
};

// The keyless face of a one-entry set.
template <class Derived, class Traits>
class OneEntryConstraints : public KeyedConstraints<Derived, Traits> {
  using Base = KeyedConstraints<Derived, Traits>;

 public:
  using Base::Base;
  using typename Base::Entry;

  const Entry* get() const { return this->entries_.empty() ? nullptr : &this->entries_.front(); }
  bool contains() const { return !this->entries_.empty(); }
  std::optional<Entry> remove() { return Base::remove(typename Traits::Key{}); }
  // One entry at most: there is nothing to search.
  void find() const = delete;
};

template <class Tag>
class ElectronCountConstraintsForm
    : public OneEntryConstraints<ElectronCountConstraintsForm<Tag>, ElectronCountSetTraits<Tag>> {
  using Base = OneEntryConstraints<ElectronCountConstraintsForm<Tag>, ElectronCountSetTraits<Tag>>;

 public:
  static constexpr std::string_view type_name = Tag::set_name;
  using Base::Base;

  // A copy of the stored count; Undetermined when the set is empty.
  NumForm electron_count() const {
    const auto* e = this->get();
    return e ? std::get<0>(e->node()).value : NumForm::undetermined();
  }
};

using AromaticSystemConstraintsForm = ElectronCountConstraintsForm<AromaticSystemTag>;
using MulticenterBondConstraintsForm = ElectronCountConstraintsForm<MulticenterBondTag>;

class NoncovalentBondConstraintsForm
    : public OneEntryConstraints<NoncovalentBondConstraintsForm, NoncovalentBondSetTraits> {
 public:
  static constexpr std::string_view type_name = "NoncovalentBondConstraintsForm";
  using OneEntryConstraints::OneEntryConstraints;

  // The stored value; Undetermined when the set is empty.
  BooleanForm intramolecular() const {
    const auto* e = get();
    return e ? std::get<0>(e->node()).value : BooleanForm::undetermined();
  }
};

extern template class ConstraintForm<AromaticSystemConstraintFamily>;
extern template class ConstraintForm<MulticenterBondConstraintFamily>;
extern template class ConstraintForm<NoncovalentBondConstraintFamily>;
extern template class KeyedConstraints<AromaticSystemConstraintsForm, ElectronCountSetTraits<AromaticSystemTag>>;
extern template class KeyedConstraints<MulticenterBondConstraintsForm, ElectronCountSetTraits<MulticenterBondTag>>;
extern template class KeyedConstraints<NoncovalentBondConstraintsForm, NoncovalentBondSetTraits>;

}  // namespace vesk::ir
