#include "vesk/ir/stereo/kind.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#include "vesk/base/stop.hpp"

namespace vesk::ir {

namespace {

// Published tables, one per kind. A slot goes from null to its table once and
// never changes again; the table is never freed (it points into the registry,
// whose spaces live as long).
constinit std::array<std::atomic<const StereoKindTable*>, StereoKind::COUNT> g_tables{};
// Serialises builds; readers of a published slot never take it.
constinit std::mutex g_build_mutex;

constexpr const char* kKindNames[] = {"Tetrahedral",         "CisTrans",  "Axial", "SquarePlanar",
                                      "TrigonalBipyramidal", "Octahedral"};

}  // namespace

// ---- StereoKind ----

const StereoKindTable& StereoKind::table() const {
  check(v_ < COUNT, "stereo kind index out of range");
  auto& slot = g_tables[v_];
  if (const StereoKindTable* t = slot.load(std::memory_order_acquire)) [[likely]]
    return *t;
  std::lock_guard lock(g_build_mutex);
  if (const StereoKindTable* t = slot.load(std::memory_order_relaxed)) return *t;
  // Built completely before it is published; a failed build publishes nothing.
  const StereoKindTable* t = new StereoKindTable(StereoKindTable::build(*this));
  slot.store(t, std::memory_order_release);
  return *t;
}

std::size_t StereoKind::degree() const { return table().degree(); }
bool StereoKind::is_chiral_class() const { return table().is_chiral(); }
Permutation StereoKind::involution() const { return table().involution(); }
std::optional<CanonicalPermutation> StereoKind::canonicalize_permutation(const Permutation& p) const {
  return table().canonicalize_permutation(p);
}

void StereoKind::debug_fmt(DebugOut& out) const {
  check(v_ < COUNT, "stereo kind index out of range");
  out.raw(kKindNames[v_]);
}

// ---- StereoKindTable ----

StereoKindTable StereoKindTable::build(StereoKind kind) {
  StereoKindTable t;
  const chem::CosetSpace& space = kind.space();
  t.space_ = &space;
  t.degree_ = space.degree();
  t.count_ = space.coset_count();
  check(t.count_ >= 1 && t.count_ <= 255, "a stereo coset space has 1 to 255 cosets");
  t.chiral_ = space.is_chiral();
  if (t.chiral_) {
    t.involution_ = space.involution();
    t.mirror_ = space.involution();
  } else {
    // The chosen ligand swaps of the achiral geometries, which have no mirror
    // action: CisTrans exchanges its two cosets, SquarePlanar two of its three.
    switch (kind.value()) {
      case StereoKind::CisTrans: t.involution_ = Permutation::from_image({1, 0, 2, 3}); break;
      case StereoKind::SquarePlanar: t.involution_ = Permutation::from_image({2, 1, 0, 3}); break;
      default: stop("internal error: entered unreachable code: only achiral kinds reach the chosen-swap branch");
    }
    t.mirror_ = Permutation::identity(t.degree_);
  }

  const std::size_t n = chem::detail::kFactorials[t.degree_];
  t.images_.assign(n * t.count_, 0);
  t.in_parent_.assign(n, 0);
  for (std::size_t r = 0; r < n; ++r) {
    const Permutation g = Permutation::unrank(t.degree_, r);
    if (!space.reindex(0, g)) continue;  // outside the parent group
    for (std::uint32_t k = 0; k < t.count_; ++k) {
      const auto image = space.reindex(k, g);
      check(image.has_value(), "a parent-group permutation reindexes every coset");
      t.images_[r * t.count_ + k] = static_cast<std::uint8_t>(*image);
    }
    t.in_parent_[r] = 1;
  }

  // Two permutations act alike when every coset has the same image under
  // both, or none under both: a permutation outside the parent group (or of
  // another degree) has an empty row and acts alike only with another such.
  const auto copy_row = [&t](const Permutation& g) {
    const auto r = t.row(g);
    return std::vector<std::uint8_t>(r.begin(), r.end());
  };
  const std::vector<std::uint8_t> identity_row = copy_row(Permutation::identity(t.degree_));
  const std::vector<std::uint8_t> mirror_row = copy_row(t.mirror_);
  const std::vector<std::uint8_t> involution_row = copy_row(t.involution_);
  const auto classify = [&](std::span<const std::uint8_t> row) {
    if (std::ranges::equal(row, identity_row)) return Action::Identity;
    if (t.chiral_ && std::ranges::equal(row, mirror_row)) return Action::Mirror;
    if (std::ranges::equal(row, involution_row)) return Action::Swap;
    return Action::Other;
  };
  t.action_.resize(n);
  for (std::size_t r = 0; r < n; ++r) {
    const std::span<const std::uint8_t> row =
        t.in_parent_[r] ? std::span<const std::uint8_t>(t.images_.data() + r * t.count_, t.count_)
                        : std::span<const std::uint8_t>();
    t.action_[r] = classify(row);
  }
  t.outside_action_ = classify({});
  return t;
}

std::optional<CanonicalPermutation> StereoKindTable::canonicalize_permutation(const Permutation& p) const {
  switch (action(p)) {
    case Action::Identity: return std::nullopt;
    case Action::Mirror: return CanonicalPermutation{CanonicalPermutation::Mirror{}};
    case Action::Swap: return CanonicalPermutation{CanonicalPermutation::Swap{}};
    case Action::Other: return CanonicalPermutation{CanonicalPermutation::Apply{p}};
  }
  stop("internal error: entered unreachable code: permutation action");
}

// ---- Stereogenicity, Topicity ----

}  // namespace vesk::ir
