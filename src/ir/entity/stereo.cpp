/*
 * Implements the operations on stereo forms once for atoms and bonds, as templates over a tag that
 * are instantiated at the end. Most of them treat configuration and constraints separately and
 * fail as a whole when either half fails. A change of ligand frame first checks the permutation
 * against the configuration, then rebuilds the constraints entry by entry and acts on the
 * configuration last. The difference of two forms yields the update that the update method applies
 * to a copy.
 */
#include "vesk/ir/entity/stereo.hpp"

#include <expected>
#include <utility>
#include <variant>

#include "entity_impl.hpp"

namespace vesk::ir {

using entity_detail::normalize_field;

// Overlays the update on a copy of the receiver's constraints and computes the configuration from
// the receiver's own, so neither half reads the other's result.
template <class Tag>
StereoEntityForm<Tag> StereoEntityForm<Tag>::update(const Update& u) const {
  StereoEntityForm r;
  r.constraints = constraints;
  r.constraints.update(u.constraints);
  r.configuration = u.configuration.apply_to(configuration);
  return r;
}

namespace {

// σ seen from the reordered frame: i ↦ P⁻¹(σ(P(i))); none when the degrees differ.
std::optional<chem::Permutation> conjugate(const chem::Permutation& sigma, const chem::Permutation& p,
                                           const chem::Permutation& p_inv) {
  if (sigma.degree != p.degree) return std::nullopt;
  // The rightmost factor acts first. With P = (0→1, 1→2, 2→0) and σ swapping 0 and 1, position 0
  // goes to 1, then 0, then 2, and position 1 stays put, so the result swaps 0 and 2, where the
  // same two ligands now sit.
  return p_inv.compose(sigma).compose(p);
}

// An entry with its ligand positions moved by p (p_inv its inverse); none when
// a permutation or pair does not fit the frame.
template <class Tag, class Entry>
std::optional<Entry> map_entry(const Entry& e, const chem::Permutation& p, const chem::Permutation& p_inv) {
  using Family = StereoConstraintFamily<Tag>;
  using Kind = typename Family::Kind;
  switch (e.kind()) {
    case Kind::LigandSymmetry: {
      const auto& a = std::get<typename Family::LigandSymmetry>(e.node());
      auto s = conjugate(a.value.permutation.permutation.permutation, p, p_inv);
      if (!s) return std::nullopt;
      // The value is copied whole and only its permutation replaced, so whatever else the entry
      // carries survives the move.
      auto v = a.value;
      v.permutation.permutation.permutation = *s;
      return Entry(typename Family::LigandSymmetry{std::move(v)});
    }
    case Kind::Fluxionality: {
      const auto& a = std::get<typename Family::Fluxionality>(e.node());
      auto s = conjugate(a.value.permutation.permutation, p, p_inv);
      if (!s) return std::nullopt;
      auto v = a.value;
      v.permutation.permutation = *s;
      return Entry(typename Family::Fluxionality{std::move(v)});
    }
    case Kind::Topicity: {
      const auto& a = std::get<typename Family::Topicity>(e.node());
      const auto first = a.value.pair.first.value;
      const auto second = a.value.pair.second.value;
      // Guards the two image lookups below: for degree 4 the valid positions are 0 to 3. An
      // Undetermined configuration sets no degree beforehand, so the check has to be made per
      // entry.
      if (first >= p.degree || second >= p.degree) return std::nullopt;
      auto v = a.value;
      // With P = (0→1, 1→2, 2→0), the inverse sends 0 to 2 and 1 to 0, so a pair of positions 0
      // and 1 is rebuilt from 2 and 0.
      v.pair = StereoLigandPair::of(p_inv.image[first], p_inv.image[second]);
      return Entry(typename Family::Topicity{std::move(v)});
    }
    // No ligand position is remapped for this kind, so the entry carries over as it is.
    case Kind::Stereogenicity: return e;
  }
  return e;
}

}  // namespace

template <class Tag>
std::optional<StereoEntityForm<Tag>> StereoEntityForm<Tag>::transform_frame_by(const chem::Permutation& p) const {
  using Entry = typename Constraints::Entry;
  if (const auto* k = configuration.as_kinded()) {
    // The degree is compared first, so reindex only sees a permutation of matching size. Its
    // result is dropped: index 0 serves as a probe of whether p is accepted, whatever the form's
    // own coset is.
    if (p.degree != k->kind.degree() || !k->kind.space().reindex(0, p)) return std::nullopt;
  }
  const chem::Permutation p_inv = p.inverse();
  StereoEntityForm r;
  for (const Entry& e : constraints) {
    std::optional<Entry> mapped = map_entry<Tag>(e, p, p_inv);
    if (!mapped) return std::nullopt;
    // Entries go into a fresh form through set instead of being edited in place, because remapping
    // alters permutation keys and the constraints are kept sorted by key. One entry that does not
    // fit abandons the whole result, with the receiver untouched.
    r.constraints.set(std::move(*mapped));
  }
  // A Kinded configuration has passed the fit check above by now, so the result is taken without a
  // further test.
  r.configuration = configuration.apply(p);
  return r;
}

template <class Tag>
bool is_compatible(const StereoEntityForm<Tag>& a, const StereoEntityForm<Tag>& b) {
  return is_compatible(a.configuration, b.configuration) && is_compatible(a.constraints, b.constraints);
}

template <class Tag>
bool is_undetermined(const StereoEntityForm<Tag>& a) {
  return is_undetermined(a.configuration) && is_undetermined(a.constraints);
}

template <class Tag>
bool is_ground(const StereoEntityForm<Tag>& a) {
  return is_ground(a.configuration) && is_ground(a.constraints);
}

template <class Tag>
std::optional<StereoEntityForm<Tag>> join(const StereoEntityForm<Tag>& a, const StereoEntityForm<Tag>& b) {
  auto c = join(a.configuration, b.configuration);
  if (!c) return std::nullopt;
  auto k = join(a.constraints, b.constraints);
  if (!k) return std::nullopt;
  return StereoEntityForm<Tag>{std::move(*c), std::move(*k)};
}

template <class Tag>
std::optional<StereoEntityForm<Tag>> meet(const StereoEntityForm<Tag>& a, const StereoEntityForm<Tag>& b) {
  auto c = meet(a.configuration, b.configuration);
  if (!c) return std::nullopt;
  auto k = meet(a.constraints, b.constraints);
  if (!k) return std::nullopt;
  return StereoEntityForm<Tag>{std::move(*c), std::move(*k)};
}

template <class Tag>
bool matches(const StereoEntityForm<Tag>& pattern, const StereoEntityForm<Tag>& target) {
  return matches(pattern.configuration, target.configuration) && matches(pattern.constraints, target.constraints);
}

template <class Tag>
Normalized<StereoEntityForm<Tag>> normalize(StereoEntityForm<Tag>&& a) {
  // Both fields are normalised in place, configuration first. If the constraints then contradict,
  // the argument may already be partly rewritten, so a caller should not go on using it.
  if (!normalize_field(a.configuration) || !normalize_field(a.constraints)) return std::unexpected(Contradiction{});
  return std::move(a);
}

template <class Tag>
Normalized<MaybeOwned<StereoEntityForm<Tag>>> normalized(const StereoEntityForm<Tag>& a) {
  // normalize consumes its argument, so it is handed a copy and the caller's form stays as
  // written.
  auto n = normalize(StereoEntityForm<Tag>(a));
  if (!n) return std::unexpected(n.error());
  return MaybeOwned<StereoEntityForm<Tag>>::owned(std::move(*n));
}

template <class Tag>
bool equiv(const StereoEntityForm<Tag>& a, const StereoEntityForm<Tag>& b) {
  // Looser than ==, which compares the forms as stored: two spellings with the same normal form
  // count as equal here.
  return equiv_by_normal_forms(a, b);
}

template <class Tag>
StereoEntityUpdate<Tag> difference_to(const StereoEntityForm<Tag>& from, const StereoEntityForm<Tag>& to) {
  StereoEntityUpdate<Tag> u;
  u.constraints = entity_detail::constraint_difference(from.constraints, to.constraints);
  // Tested with equiv, so a configuration that is merely written differently causes no change. If
  // the constraints do not differ either, the configuration update stays as default-built.
  if (equiv(from.configuration, to.configuration)) {
    // Kinded without a coset keeps the configuration when applied.
    if (const auto* k = from.configuration.as_kinded(); k && !u.constraints.empty())
      u.configuration = StereoConfigurationUpdate::Kinded{k->kind, std::nullopt};
  } else if (const auto* k = to.configuration.as_kinded()) {
    // The coset is passed along with the kind, since a Kinded update without one would keep the
    // old configuration.
    u.configuration = StereoConfigurationUpdate::Kinded{k->kind, k->coset};
  } else {
    // The target is not Kinded and the two sides differ, so Undetermined has to be stated to clear
    // the old configuration.
    u.configuration = StereoConfigurationUpdate::Undetermined{};
  }
  return u;
}

// The template bodies live in this source file, so other translation units link against these
// instantiations. A new free function template needs a line here, while members such as
// transform_frame_by come with the struct's own line.
#define VESK_INSTANTIATE_STEREO_ENTITY(Tag)                                                                       \
  template struct StereoEntityForm<Tag>;                                                                          \
  template bool is_compatible(const StereoEntityForm<Tag>&, const StereoEntityForm<Tag>&);                        \
  template bool is_undetermined(const StereoEntityForm<Tag>&);                                                    \
  template bool is_ground(const StereoEntityForm<Tag>&);                                                          \
  template std::optional<StereoEntityForm<Tag>> join(const StereoEntityForm<Tag>&, const StereoEntityForm<Tag>&); \
  template std::optional<StereoEntityForm<Tag>> meet(const StereoEntityForm<Tag>&, const StereoEntityForm<Tag>&); \
  template bool matches(const StereoEntityForm<Tag>&, const StereoEntityForm<Tag>&);                              \
  template Normalized<StereoEntityForm<Tag>> normalize(StereoEntityForm<Tag>&&);                                  \
  template Normalized<MaybeOwned<StereoEntityForm<Tag>>> normalized(const StereoEntityForm<Tag>&);                \
  template bool equiv(const StereoEntityForm<Tag>&, const StereoEntityForm<Tag>&);                                \
  template StereoEntityUpdate<Tag> difference_to(const StereoEntityForm<Tag>&, const StereoEntityForm<Tag>&);

VESK_INSTANTIATE_STEREO_ENTITY(StereoAtomTag)
VESK_INSTANTIATE_STEREO_ENTITY(StereoBondTag)

#undef VESK_INSTANTIATE_STEREO_ENTITY

}  // namespace vesk::ir
