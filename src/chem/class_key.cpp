#include "vesk/chem/class_key.hpp"

#include <array>
#include <atomic>
#include <mutex>

namespace vesk::chem {

namespace {

// One slot per key: the four families at degrees 0..6, then the six geometries.
constexpr std::size_t kFamilySlots = 4 * (MAX_DEGREE + 1);
constexpr std::size_t kSlots = kFamilySlots + 6;

// Published spaces. A slot goes from null to its space once and never changes
// again; the space it points to is never freed.
constinit std::array<std::atomic<const CosetSpace*>, kSlots> g_spaces{};
// Serialises builds. Readers of a published slot never take it.
constinit std::mutex g_build_mutex;

// Refuses a key whose space cannot be built; runs before any lock is taken, so
// a bad key fails alone and leaves the registry untouched.
std::size_t slot_of(ClassKey key) {
  const auto tag = static_cast<std::size_t>(key.tag);
  if (key.has_degree()) {
    // The checks of the group constructors, with their messages.
    if (key.tag == ClassKey::Tag::Cyclic)
      detail::check_cyclic_degree(key.degree);
    else if (key.tag == ClassKey::Tag::Dihedral)
      detail::check_dihedral_degree(key.degree);
    else
      detail::check_degree(key.degree);
    return tag * (MAX_DEGREE + 1) + key.degree;
  }
  if (tag > static_cast<std::size_t>(ClassKey::Tag::Octahedral)) stop("unknown class key");
  return kFamilySlots + (tag - 4);
}

Permutation perm(std::initializer_list<std::size_t> image) { return Permutation::from_image(image); }

// The subgroup R of a family key of degree n; its parent is symmetric(n).
PermutationGroup family_subgroup(ClassKey::Tag tag, std::size_t n) {
  using Tag = ClassKey::Tag;
  switch (tag) {
    case Tag::Symmetric: return PermutationGroup::symmetric(n);
    case Tag::Alternating: return PermutationGroup::alternating(n);
    case Tag::Cyclic: return PermutationGroup::cyclic(n);
    case Tag::Dihedral: return PermutationGroup::dihedral(n);
    default: break;
  }
  stop("unknown class key");
}

CosetSpace build(ClassKey key) {
  using Tag = ClassKey::Tag;
  const std::size_t n = key.degree;
  switch (key.tag) {
    case Tag::Symmetric:
    case Tag::Alternating:
    case Tag::Cyclic:
    case Tag::Dihedral:
      return CosetSpace::new_(PermutationGroup::symmetric(n), family_subgroup(key.tag, n), Decomposition::Generic,
                              Permutation::identity(n));
    case Tag::Tetrahedral:
      return CosetSpace::new_(PermutationGroup::symmetric(4), PermutationGroup::alternating(4), Decomposition::Generic,
                              perm({1, 0, 2, 3}));
    case Tag::CisTrans:
    case Tag::Axial: {
      // P keeps the position pairs {0, 1} and {2, 3} as pairs; R is its
      // rotation subgroup. The two keys differ only in the stored mirror.
      auto p = PermutationGroup::generate(4, {perm({1, 0, 2, 3}), perm({0, 1, 3, 2}), perm({2, 3, 0, 1})});
      auto r = PermutationGroup::generate(4, {perm({1, 0, 3, 2}), perm({2, 3, 0, 1})});
      const Permutation mirror = key.tag == Tag::Axial ? perm({1, 0, 2, 3}) : Permutation::identity(4);
      return CosetSpace::new_(std::move(p), std::move(r), Decomposition::Generic, mirror);
    }
    case Tag::SquarePlanar:
      return CosetSpace::new_(PermutationGroup::symmetric(4), PermutationGroup::dihedral(4),
                              Decomposition::SquarePlanar, Permutation::identity(4));
    case Tag::TrigonalBipyramidal:
      // Rotations of the bipyramid with axial positions 0 and 4; the mirror
      // exchanges the axial positions.
      return CosetSpace::new_(PermutationGroup::symmetric(5),
                              PermutationGroup::generate(5, {perm({0, 2, 3, 1, 4}), perm({4, 3, 2, 1, 0})}),
                              Decomposition::TrigonalBipyramidal, perm({4, 1, 2, 3, 0}));
    case Tag::Octahedral:
      // Rotations of the octahedron with opposite pairs {0, 5}, {1, 3}, {2, 4};
      // the mirror exchanges positions 0 and 5.
      return CosetSpace::new_(PermutationGroup::symmetric(6),
                              PermutationGroup::generate(6, {perm({0, 2, 3, 4, 1, 5}), perm({1, 2, 0, 4, 5, 3})}),
                              Decomposition::Octahedral, perm({5, 1, 2, 3, 4, 0}));
  }
  stop("unknown class key");
}

}  // namespace

ClassKey ClassKey::from_stereo_kind_index(std::size_t k) {
  if (k > 5) stop("stereo kind index out of range");
  return ClassKey{static_cast<Tag>(k + 4), 0};
}

const CosetSpace& ClassKey::space() const {
  auto& slot = g_spaces[slot_of(*this)];
  if (const CosetSpace* s = slot.load(std::memory_order_acquire)) [[likely]]
    return *s;
  std::lock_guard lock(g_build_mutex);
  if (const CosetSpace* s = slot.load(std::memory_order_relaxed)) return *s;
  // Built completely before it is published; a failed build publishes nothing.
  const CosetSpace* s = new CosetSpace(build(*this));
  slot.store(s, std::memory_order_release);
  return *s;
}

// The four group families carry their degree: Symmetric(4); the geometries are bare names.
void ClassKey::debug_fmt(DebugOut& out) const {
  static_assert(enum_names(Tag{}).size() == std::to_underlying(Tag::Octahedral) + 1);
  switch (tag) {
    case Tag::Symmetric:
    case Tag::Alternating:
    case Tag::Cyclic:
    case Tag::Dihedral: out.tuple(enum_name(tag)).item(degree).finish(); return;
    case Tag::Tetrahedral:
    case Tag::CisTrans:
    case Tag::Axial:
    case Tag::SquarePlanar:
    case Tag::TrigonalBipyramidal:
    case Tag::Octahedral: out.raw(enum_name(tag)); return;
  }
  out.raw("ClassKey(?)");
}

}  // namespace vesk::chem
