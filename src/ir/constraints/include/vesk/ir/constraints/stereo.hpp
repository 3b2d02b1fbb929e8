#pragma once
// Stereo constraints of stereo atoms and stereo bonds, and their keyed sets,
// the `constraints` field of the stereo forms. The atom and bond types are
// twins that never mix.
//
//   #  kind             payload              key
//   0  LigandSymmetry   LigandSymmetryForm   LigandSymmetry(oriented permutation)
//   1  Fluxionality     FluxionalityForm     Fluxionality(permutation)
//   2  Topicity         TopicityForm         Topicity(pair)
//   3  Stereogenicity   StereogenicityForm   Stereogenicity
//
// So a set holds any number of ligand-symmetry, fluxionality and topicity
// entries (one per argument) and at most one stereogenicity entry, in that
// order. Matching departs from the other families in one rule: a pattern's
// ligand-symmetry or fluxionality entry fails when the target has no entry
// for its permutation (a missing entry is not read as undetermined), while a
// missing topicity or stereogenicity entry reads as Undetermined.
//
// Reads by argument never answer none: an absent entry reads as the
// undetermined value of its key.

#include <array>
#include <compare>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <variant>

#include <boost/container/small_vector.hpp>

#include "vesk/base/debug.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/base/record.hpp"
#include "vesk/ir/constraints/keyed.hpp"
#include "vesk/ir/constraints/stereo_values.hpp"

namespace vesk::ir {

// The key of a stereo constraint. Debug: "LigandSymmetry(OrientedLigandPermutation { … })",
// "Topicity(StereoLigandPair { … })", "Stereogenicity".
template <class Tag>
class StereoConstraintKey {
 public:
  struct LigandSymmetry {
    OrientedLigandPermutation permutation;
    friend bool operator==(const LigandSymmetry&, const LigandSymmetry&) = default;
    friend std::strong_ordering operator<=>(const LigandSymmetry&, const LigandSymmetry&) = default;
    VESK_TUPLE_RECORD(LigandSymmetry, permutation)
  };
  struct Fluxionality {
    LigandPermutation permutation;
    friend bool operator==(const Fluxionality&, const Fluxionality&) = default;
    friend std::strong_ordering operator<=>(const Fluxionality&, const Fluxionality&) = default;
    VESK_TUPLE_RECORD(Fluxionality, permutation)
  };
  struct Topicity {
    StereoLigandPair pair;
    friend bool operator==(const Topicity&, const Topicity&) = default;
    friend std::strong_ordering operator<=>(const Topicity&, const Topicity&) = default;
    VESK_TUPLE_RECORD(Topicity, pair)
  };
  struct Stereogenicity {
    friend bool operator==(Stereogenicity, Stereogenicity) = default;
    friend std::strong_ordering operator<=>(Stereogenicity, Stereogenicity) = default;
    VESK_TUPLE_RECORD(Stereogenicity)
  };
  using Node = std::variant<LigandSymmetry, Fluxionality, Topicity, Stereogenicity>;
  enum class Kind : std::uint8_t { LigandSymmetry, Fluxionality, Topicity, Stereogenicity };
  static_assert(std::variant_size_v<Node> == 4, "Kind names every alternative of Node");

  StereoConstraintKey(Node n) : node_(std::move(n)) {}  // NOLINT
  StereoConstraintKey(LigandSymmetry k) : node_(k) {}   // NOLINT
  StereoConstraintKey(Fluxionality k) : node_(k) {}     // NOLINT
  StereoConstraintKey(Topicity k) : node_(k) {}         // NOLINT
  StereoConstraintKey(Stereogenicity k) : node_(k) {}   // NOLINT

  const Node& node() const { return node_; }
  Kind kind() const { return static_cast<Kind>(node_.index()); }

  friend bool operator==(const StereoConstraintKey&, const StereoConstraintKey&) = default;
  friend std::strong_ordering operator<=>(const StereoConstraintKey&, const StereoConstraintKey&) = default;
  void hash_feed(Hasher& h) const { h.value(node_); }
  void debug_fmt(DebugOut& out) const { out.value(node_); }

 private:
  Node node_;
};

template <class Tag>
struct StereoConstraintFamily {
  enum class Kind : std::uint8_t { LigandSymmetry, Fluxionality, Topicity, Stereogenicity };
  static constexpr std::array<std::string_view, 4> kind_names = {"LigandSymmetry", "Fluxionality", "Topicity",
                                                                 "Stereogenicity"};
  using LigandSymmetry = ConstraintAlt<StereoConstraintFamily, Kind::LigandSymmetry, LigandSymmetryForm>;
  using Fluxionality = ConstraintAlt<StereoConstraintFamily, Kind::Fluxionality, FluxionalityForm>;
  using Topicity = ConstraintAlt<StereoConstraintFamily, Kind::Topicity, TopicityForm>;
  using Stereogenicity = ConstraintAlt<StereoConstraintFamily, Kind::Stereogenicity, StereogenicityForm>;
  using Node = std::variant<LigandSymmetry, Fluxionality, Topicity, Stereogenicity>;
  static_assert(std::variant_size_v<Node> == kind_names.size(), "one alternative per kind");

  using Key = StereoConstraintKey<Tag>;
  static Key key_of(const ConstraintForm<StereoConstraintFamily>& e);
};

struct StereoAtomTag {
  static constexpr std::string_view set_name = "StereoAtomConstraintsForm";
};
struct StereoBondTag {
  static constexpr std::string_view set_name = "StereoBondConstraintsForm";
};

using StereoAtomConstraintForm = ConstraintForm<StereoConstraintFamily<StereoAtomTag>>;
using StereoBondConstraintForm = ConstraintForm<StereoConstraintFamily<StereoBondTag>>;
using StereoAtomConstraintKey = StereoConstraintKey<StereoAtomTag>;
using StereoBondConstraintKey = StereoConstraintKey<StereoBondTag>;

template <class Tag>
struct StereoConstraintSetTraits
    : ConstraintSetTraits<ConstraintForm<StereoConstraintFamily<Tag>>, StereoConstraintKey<Tag>,
                          boost::container::small_vector<ConstraintForm<StereoConstraintFamily<Tag>>, 2>> {};

// The payloads of the entries of one kind, in key order, read in place.
template <class Entry, class Alt>
class StereoPayloadRun {
 public:
  using Payload = typename Alt::Payload;
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Payload;
    using difference_type = std::ptrdiff_t;
    using pointer = const Payload*;
    using reference = const Payload&;
    iterator() = default;
    explicit iterator(const Entry* e) : e_(e) {}
    reference operator*() const { return std::get_if<Alt>(&e_->node())->value; }
    pointer operator->() const { return &**this; }
    iterator& operator++() {
      ++e_;
      return *this;
    }
    iterator operator++(int) {
      auto t = *this;
      ++e_;
      return t;
    }
    friend bool operator==(iterator, iterator) = default;

   private:
    const Entry* e_ = nullptr;
  };

  StereoPayloadRun(const Entry* first, const Entry* last) : first_(first), last_(last) {}
  iterator begin() const { return iterator(first_); }
  iterator end() const { return iterator(last_); }
  std::size_t size() const { return static_cast<std::size_t>(last_ - first_); }
  bool empty() const { return first_ == last_; }

 private:
  const Entry* first_;
  const Entry* last_;
};

template <class Tag>
class StereoConstraintsForm : public KeyedConstraints<StereoConstraintsForm<Tag>, StereoConstraintSetTraits<Tag>> {
  using Base = KeyedConstraints<StereoConstraintsForm<Tag>, StereoConstraintSetTraits<Tag>>;
  using Family = StereoConstraintFamily<Tag>;

 public:
  using Entry = ConstraintForm<Family>;
  static constexpr std::string_view type_name = Tag::set_name;
  using Base::Base;

  StereoPayloadRun<Entry, typename Family::LigandSymmetry> ligand_symmetries() const {
    return run<typename Family::LigandSymmetry>();
  }
  StereoPayloadRun<Entry, typename Family::Fluxionality> fluxionalities() const {
    return run<typename Family::Fluxionality>();
  }
  StereoPayloadRun<Entry, typename Family::Topicity> topicities() const { return run<typename Family::Topicity>(); }

  // The stored form for the oriented permutation; else that permutation with
  // `invariant` Undetermined.
  LigandSymmetryForm ligand_symmetry(const OrientedLigandPermutation& p) const;
  // The stored form for the permutation; else that permutation with `active`
  // Undetermined.
  FluxionalityForm fluxionality(const LigandPermutation& p) const;
  // The relation stored for the pair; else Undetermined.
  TopicityRelationForm topicity(const StereoLigandPair& pair) const;
  // The stored stereogenicity; else Undetermined.
  StereogenicityForm stereogenicity() const;

 private:
  // The entries of one kind: a contiguous run, since keys order by kind first.
  template <class Alt>
  StereoPayloadRun<Entry, Alt> run() const {
    const Entry* b = this->entries_.data();
    const Entry* e = b + this->entries_.size();
    const auto k = static_cast<std::size_t>(Alt::kind);
    const Entry* first = b;
    while (first != e && first->node().index() < k) ++first;
    const Entry* last = first;
    while (last != e && last->node().index() == k) ++last;
    return {first, last};
  }
};

using StereoAtomConstraintsForm = StereoConstraintsForm<StereoAtomTag>;
using StereoBondConstraintsForm = StereoConstraintsForm<StereoBondTag>;

extern template class ConstraintForm<StereoConstraintFamily<StereoAtomTag>>;
extern template class ConstraintForm<StereoConstraintFamily<StereoBondTag>>;
extern template class KeyedConstraints<StereoAtomConstraintsForm, StereoConstraintSetTraits<StereoAtomTag>>;
extern template class KeyedConstraints<StereoBondConstraintsForm, StereoConstraintSetTraits<StereoBondTag>>;
extern template class StereoConstraintsForm<StereoAtomTag>;
extern template class StereoConstraintsForm<StereoBondTag>;

}  // namespace vesk::ir
