/*
 * Implements stereo forms that admit a subset of a small domain, the keyed payloads that pair a
 * permutation or ligand pair with a value, and the lookups of the stereo constraint sets. Join and
 * meet of subset forms turn both sides into bit masks of admitted values, combine the bits and let
 * one function choose the canonical kind. The payload functions compare keys first and then
 * delegate to the value. A lookup that finds no entry answers with an undetermined value, not with
 * a failure.
 */
#include "vesk/ir/constraints/stereo.hpp"

#include <bit>
#include <utility>

#include "keyed_impl.hpp"
#include "vesk/base/stop.hpp"

namespace vesk::ir {

// ---- subset forms ----

template <class D>
void SubsetForm<D>::hash_feed(Hasher& h) const {
  // The kind goes in first, so a Lit and a one-element LitSet of the same value feed different
  // input. The hash follows the stored form, not equivalence; normalise first where equivalent
  // forms must hash alike.
  h.variant(static_cast<std::uint8_t>(kind_));
  switch (kind_) {
    case Kind::Undetermined: return;
    case Kind::Lit: h.value(*lit_value()); return;
    case Kind::LitSet:
    case Kind::NotSet: {
      std::uint64_t n = 0;
      // The member count precedes the members, which marks where the sequence ends: mask 0b101
      // feeds length 2, then the values 0 and 2.
      for (std::size_t i = 0; i < domain_size; ++i) n += (mask_ >> i) & 1u;
      h.length(n);
      for (std::size_t i = 0; i < domain_size; ++i)
        if (mask_ & (1u << i)) h.value(static_cast<D>(i));
      return;
    }
  }
}

template <class D>
void SubsetForm<D>::debug_fmt(DebugOut& out) const {
  // Prints the values whose bits are set in the stored mask. For NotSet these are the excluded
  // values, not the admitted ones.
  auto members = [&] {
    auto l = out.set();
    for (std::size_t i = 0; i < domain_size; ++i)
      if (mask_ & (1u << i)) l.item(static_cast<D>(i));
    l.finish();
  };
  switch (kind_) {
    case Kind::Undetermined: out.raw("Undetermined"); return;
    case Kind::Lit: out.tuple("Lit").item(*lit_value()).finish(); return;
    case Kind::LitSet:
      out.raw("LitSet(");
      members();
      out.raw(")");
      return;
    case Kind::NotSet:
      out.raw("NotSet(");
      members();
      out.raw(")");
      return;
  }
}

namespace {

// The normal form of an admitted set: none for the empty set, Undetermined
// for the whole domain, Lit for one value, else NotSet of the rest when the
// rest is strictly smaller, LitSet otherwise.
template <class D>
std::optional<SubsetForm<D>> normal_of(typename SubsetForm<D>::Mask admitted) {
  using F = SubsetForm<D>;
  // Bits outside the domain are cleared first, because they would upset both the comparison with
  // the full mask and the bit counts below.
  admitted &= F::full;
  if (admitted == 0) return std::nullopt;
  if (admitted == F::full) return F::undetermined();
  const int n = std::popcount(static_cast<unsigned>(admitted));
  // The index of the single set bit is the enumerator's value, so 0b100 gives the value 2.
  if (n == 1) return F::lit(static_cast<D>(std::countr_zero(static_cast<unsigned>(admitted))));
  // The complement is taken in int and sets high bits, which the mask with full removes again. In
  // a domain of four, admitted 0b0111 leaves 0b1000 and becomes NotSet of one value, while 0b0011
  // leaves two values, a tie, and stays a LitSet.
  const auto rest = static_cast<typename F::Mask>(F::full & ~admitted);
  if (std::popcount(static_cast<unsigned>(rest)) < n) return F::not_set_mask(rest);
  return F::lit_set_mask(admitted);
}

}  // namespace

template <class D>
Normalized<SubsetForm<D>> normalize(SubsetForm<D>&& f) {
  auto n = normal_of<D>(f.to_set());
  if (!n) return std::unexpected(Contradiction{});
  return *n;
}

template <class D>
Normalized<MaybeOwned<SubsetForm<D>>> normalized(const SubsetForm<D>& f) {
  using K = typename SubsetForm<D>::Kind;
  // These two kinds are normal as they stand and can be borrowed. The other kinds give an owned
  // result even if normalising changed nothing, so an owned result does not prove a change.
  if (f.kind() == K::Undetermined || f.kind() == K::Lit) return MaybeOwned<SubsetForm<D>>::borrowed(f);
  auto n = normalize(SubsetForm<D>(f));
  if (!n) return std::unexpected(n.error());
  return MaybeOwned<SubsetForm<D>>::owned(*n);
}

template <class D>
std::optional<SubsetForm<D>> join(const SubsetForm<D>& a, const SubsetForm<D>& b) {
  auto n = normal_of<D>(static_cast<typename SubsetForm<D>::Mask>(a.to_set() | b.to_set()));
  // The union is empty only if both sides admit nothing, and the result is then Undetermined. The
  // returned optional therefore holds a value in every case.
  return n ? *n : SubsetForm<D>::undetermined();
}

// An empty intersection gives no value: Lit 0 and Lit 1 combine to 0b01 & 0b10 = 0.
template <class D>
std::optional<SubsetForm<D>> meet(const SubsetForm<D>& a, const SubsetForm<D>& b) {
  return normal_of<D>(static_cast<typename SubsetForm<D>::Mask>(a.to_set() & b.to_set()));
}

// Different spellings of one set are equivalent. In a domain of three, LitSet {0, 1} and NotSet
// {2} both normalise to NotSet {2}.
template <class D>
bool equiv(const SubsetForm<D>& a, const SubsetForm<D>& b) {
  return equiv_by_normal_forms(a, b);
}

// Covers the class and the free templates defined above. A further domain needs its own line
// below, or uses of these functions from other translation units will not link.
#define VESK_INSTANTIATE_SUBSET_FORM(D)                                                   \
  template class SubsetForm<D>;                                                           \
  template Normalized<SubsetForm<D>> normalize(SubsetForm<D>&&);                          \
  template Normalized<MaybeOwned<SubsetForm<D>>> normalized(const SubsetForm<D>&);        \
  template std::optional<SubsetForm<D>> join(const SubsetForm<D>&, const SubsetForm<D>&); \
  template std::optional<SubsetForm<D>> meet(const SubsetForm<D>&, const SubsetForm<D>&); \
  template bool equiv(const SubsetForm<D>&, const SubsetForm<D>&)

VESK_INSTANTIATE_SUBSET_FORM(Topicity);
VESK_INSTANTIATE_SUBSET_FORM(Stereogenicity);

// ---- keyed payloads ----
// Ligand symmetry and fluxionality: a permutation key and a boolean value.

bool is_undetermined(const LigandSymmetryForm& f) { return is_undetermined(f.invariant); }
bool is_ground(const LigandSymmetryForm& f) { return is_ground(f.invariant); }
bool is_compatible(const LigandSymmetryForm& a, const LigandSymmetryForm& b) {
  return a.permutation == b.permutation && is_compatible(a.invariant, b.invariant);
}
// Forms with different permutations have no join, as they speak about different things. With equal
// keys the dereference needs the boolean join to give a value for every pair; meet can fail, so
// its result is tested.
std::optional<LigandSymmetryForm> join(const LigandSymmetryForm& a, const LigandSymmetryForm& b) {
  if (a.permutation != b.permutation) return std::nullopt;
  return LigandSymmetryForm{a.permutation, *join(a.invariant, b.invariant)};
}
std::optional<LigandSymmetryForm> meet(const LigandSymmetryForm& a, const LigandSymmetryForm& b) {
  if (a.permutation != b.permutation) return std::nullopt;
  auto v = meet(a.invariant, b.invariant);
  if (!v) return std::nullopt;
  return LigandSymmetryForm{a.permutation, *v};
}
bool matches(const LigandSymmetryForm& pattern, const LigandSymmetryForm& target) {
  return pattern.permutation == target.permutation && matches(pattern.invariant, target.invariant);
}
// The form passes through unchanged, since a permutation with a boolean value is treated as
// already normal. This is why normalized can always borrow and equiv is plain equality.
Normalized<LigandSymmetryForm> normalize(LigandSymmetryForm&& f) { return std::move(f); }
Normalized<MaybeOwned<LigandSymmetryForm>> normalized(const LigandSymmetryForm& f) {
  return MaybeOwned<LigandSymmetryForm>::borrowed(f);
}
bool equiv(const LigandSymmetryForm& a, const LigandSymmetryForm& b) { return a == b; }

// Fluxionality follows the same rules as ligand symmetry, with its own permutation type as key and
// active as the value.
bool is_undetermined(const FluxionalityForm& f) { return is_undetermined(f.active); }
bool is_ground(const FluxionalityForm& f) { return is_ground(f.active); }
bool is_compatible(const FluxionalityForm& a, const FluxionalityForm& b) {
  return a.permutation == b.permutation && is_compatible(a.active, b.active);
}
std::optional<FluxionalityForm> join(const FluxionalityForm& a, const FluxionalityForm& b) {
  if (a.permutation != b.permutation) return std::nullopt;
  return FluxionalityForm{a.permutation, *join(a.active, b.active)};
}
std::optional<FluxionalityForm> meet(const FluxionalityForm& a, const FluxionalityForm& b) {
  if (a.permutation != b.permutation) return std::nullopt;
  auto v = meet(a.active, b.active);
  if (!v) return std::nullopt;
  return FluxionalityForm{a.permutation, *v};
}
bool matches(const FluxionalityForm& pattern, const FluxionalityForm& target) {
  return pattern.permutation == target.permutation && matches(pattern.active, target.active);
}
Normalized<FluxionalityForm> normalize(FluxionalityForm&& f) { return std::move(f); }
Normalized<MaybeOwned<FluxionalityForm>> normalized(const FluxionalityForm& f) {
  return MaybeOwned<FluxionalityForm>::borrowed(f);
}
bool equiv(const FluxionalityForm& a, const FluxionalityForm& b) { return a == b; }

// Topicity: a pair key and a relation.

bool is_undetermined(const TopicityForm& f) { return is_undetermined(f.relation); }
bool is_ground(const TopicityForm& f) { return is_ground(f.relation); }
bool is_compatible(const TopicityForm& a, const TopicityForm& b) {
  return a.pair == b.pair && is_compatible(a.relation, b.relation);
}
std::optional<TopicityForm> join(const TopicityForm& a, const TopicityForm& b) {
  if (a.pair != b.pair) return std::nullopt;
  return TopicityForm{a.pair, *join(a.relation, b.relation)};
}
std::optional<TopicityForm> meet(const TopicityForm& a, const TopicityForm& b) {
  if (a.pair != b.pair) return std::nullopt;
  auto r = meet(a.relation, b.relation);
  if (!r) return std::nullopt;
  return TopicityForm{a.pair, *r};
}
bool matches(const TopicityForm& pattern, const TopicityForm& target) {
  return pattern.pair == target.pair && matches(pattern.relation, target.relation);
}
// Unlike the boolean payloads, the relation has a normal form of its own and can turn out
// contradictory, so it is normalised here and the error is passed on. The pair is kept as given.
Normalized<TopicityForm> normalize(TopicityForm&& f) {
  auto r = normalize(TopicityRelationForm(f.relation));
  if (!r) return std::unexpected(r.error());
  return TopicityForm{f.pair, *r};
}
Normalized<MaybeOwned<TopicityForm>> normalized(const TopicityForm& f) {
  auto r = normalized(f.relation);
  if (!r) return std::unexpected(r.error());
  // Borrowing the relation means nothing had to change, so the whole form, pair included, can be
  // borrowed from f.
  if (r->is_borrowed()) return MaybeOwned<TopicityForm>::borrowed(f);
  return MaybeOwned<TopicityForm>::owned(TopicityForm{f.pair, r->get()});
}
bool equiv(const TopicityForm& a, const TopicityForm& b) { return equiv_by_normal_forms(a, b); }

// ---- stereo constraint families and sets ----

template <class Tag>
auto StereoConstraintFamily<Tag>::key_of(const ConstraintForm<StereoConstraintFamily>& e) -> Key {
  using K = StereoConstraintKey<Tag>;
  // The key leaves out the value, so two entries for one permutation with different values share a
  // key. Stereogenicity has an empty key, which means that all its entries share one.
  switch (e.kind()) {
    case Kind::LigandSymmetry:
      return typename K::LigandSymmetry{e.template get_if<LigandSymmetry>()->value.permutation};
    case Kind::Fluxionality: return typename K::Fluxionality{e.template get_if<Fluxionality>()->value.permutation};
    case Kind::Topicity: return typename K::Topicity{e.template get_if<Topicity>()->value.pair};
    case Kind::Stereogenicity: return typename K::Stereogenicity{};
  }
  // Each case above returns, so this is reached only with a kind outside the listed ones.
  stop("unknown stereo constraint kind");
}

template <class Tag>
LigandSymmetryForm StereoConstraintsForm<Tag>::ligand_symmetry(const OrientedLigandPermutation& p) const {
  for (const auto& f : ligand_symmetries())
    if (f.permutation == p) return f;
  // The caller gets a form for p in either case and cannot tell a missing entry from one stored as
  // undetermined.
  return LigandSymmetryForm{p, BooleanForm::undetermined()};
}

template <class Tag>
FluxionalityForm StereoConstraintsForm<Tag>::fluxionality(const LigandPermutation& p) const {
  for (const auto& f : fluxionalities())
    if (f.permutation == p) return f;
  return FluxionalityForm{p, BooleanForm::undetermined()};
}

// Scans the entries for the pair and returns just the relation, where the two lookups above return
// the whole form with its key.
template <class Tag>
TopicityRelationForm StereoConstraintsForm<Tag>::topicity(const StereoLigandPair& pair) const {
  for (const auto& f : topicities())
    if (f.pair == pair) return f.relation;
  return TopicityRelationForm::undetermined();
}

template <class Tag>
StereogenicityForm StereoConstraintsForm<Tag>::stereogenicity() const {
  // The key has no content, so one keyed lookup is enough and no scan is needed; a null entry
  // means that nothing is stated.
  const Entry* e = this->get(typename StereoConstraintKey<Tag>::Stereogenicity{});
  return e ? e->template get_if<typename Family::Stereogenicity>()->value : StereogenicityForm::undetermined();
}

// The members are defined in this source file, so other translation units can link against them
// only for the two tags instantiated here.
template struct StereoConstraintFamily<StereoAtomTag>;
template struct StereoConstraintFamily<StereoBondTag>;
VESK_INSTANTIATE_CONSTRAINT_FORM(StereoConstraintFamily<StereoAtomTag>);
VESK_INSTANTIATE_CONSTRAINT_FORM(StereoConstraintFamily<StereoBondTag>);
template class KeyedConstraints<StereoAtomConstraintsForm, StereoConstraintSetTraits<StereoAtomTag>>;
template class KeyedConstraints<StereoBondConstraintsForm, StereoConstraintSetTraits<StereoBondTag>>;
template class StereoConstraintsForm<StereoAtomTag>;
template class StereoConstraintsForm<StereoBondTag>;

}  // namespace vesk::ir
