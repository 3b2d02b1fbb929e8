/*
 * Tests whether a molecule keeps its structural rules and gives back the first fault found as an
 * error value, or nothing when all tests pass. The whole-molecule check goes from form counts to
 * bonds, then to the relation families and last to the constraints. The order matters: later steps
 * index tables or fetch entities by ids that earlier steps have proved in range. The scope can
 * switch off bonds and single relation families, while the form counts and constraints are always
 * tested. The stereo tests are shared by the whole-molecule pass, the constraint pass and the
 * single-entity entry points. The message function turns a fault into text.
 */
#include "vesk/ir/molecule/integrity.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/container/small_vector.hpp>
#include <boost/container_hash/hash.hpp>

#include "vesk/ir/entity/family.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir {

namespace {

using E = MoleculeIntegrityError;
using Result = std::optional<MoleculeIntegrityError>;

// Wraps one fault alternative in an engaged Result. An engaged Result means failure throughout,
// which is why callers write `if (Result r = ...) return r;`.
Result fail(auto v) { return E{std::move(v)}; }

// Orders the two ids before packing them, the smaller one in the high half, so both directions of
// a pair share a key: (7, 3) and (3, 7) both give 3 * 2^32 + 7 = 12884901895.
std::uint64_t pair_key(std::uint32_t a, std::uint32_t b) {
  if (a > b) std::swap(a, b);
  return (std::uint64_t{a} << 32) | b;
}

// A set of atom pairs for the bonds of a molecule of usual size: open
// addressing over a fixed table whose slots are stamped with the round that
// filled them, so a new round clears nothing. The table lives on the heap,
// allocated at the first round: thread-local storage takes its room from
// each thread's stack.
class SeenPairs {
 public:
  // Four slots per pair times 1024 pairs is exactly the 4096 slots of the table. `start` does not
  // test its argument, so a caller with more pairs must take another route, or the indexes would
  // run past the vectors.
  static constexpr std::size_t max_pairs = 1024;

  // Starts a round for `pairs` pairs at most: the round uses the first slots
  // of the table, at least four per pair, so a small molecule touches little.
  void start(std::size_t pairs) {
    // At least 64 slots are used. For 100 pairs the loop looks for 400 slots and stops at 512, so
    // bits_ becomes 9.
    bits_ = 6;
    while ((std::size_t{1} << bits_) < 4 * pairs) ++bits_;
    // Stamps begin at 0 and the first round is numbered 1, so a fresh slot reads as empty.
    if (stamps_.empty()) {
      stamps_.assign(kSlots, 0);
      keys_.assign(kSlots, 0);
    }
    // Raising the round number empties the table, since slots stamped by earlier rounds no longer
    // match. After a wrap, old stamps could equal new round numbers and make stale keys look
    // present.
    if (++round_ == 0) {  // the stamps wrapped: clear them once
      std::ranges::fill(stamps_, 0);
      // Round 0 is skipped because 0 is the stamp of a slot that was never filled.
      round_ = 1;
    }
  }
  // Adds `key`; false when it was there already.
  bool insert(std::uint64_t key) {
    const std::size_t mask = (std::size_t{1} << bits_) - 1;
    // The slot comes from the top bits_ bits of the product, where the multiplication has mixed in
    // the whole key, and is thus below the round's slot count. As bits_ is at least 6, the shift
    // stays below 64.
    std::size_t slot = static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ULL) >> (64 - bits_));
    // Linear probing that wraps at the end of the round's slots. It ends because a round fills at
    // most a quarter of them, which holds only while no more pairs are inserted than `start` was
    // told.
    for (;; slot = (slot + 1) & mask) {
      // A slot with another round's stamp counts as empty whatever key it still holds, so the key
      // may be compared only after the stamp has matched.
      if (stamps_[slot] != round_) {
        stamps_[slot] = round_;
        keys_[slot] = key;
        return true;
      }
      if (keys_[slot] == key) return false;
    }
  }

 private:
  static constexpr unsigned kBits = 12;
  static constexpr std::size_t kSlots = std::size_t{1} << kBits;  // at most a quarter full
  std::vector<std::uint32_t> stamps_;
  std::vector<std::uint64_t> keys_;
  std::uint32_t round_ = 0;
  unsigned bits_ = kBits;
};

// The first atom seen twice in `atoms` gives DuplicateParticipant. Short
// lists (stereo frames, most members) are scanned; long ones use a hash set.
template <class R>
Result check_unique_participants(Entity entity, const R& atoms) {
  // The limit is also the inline capacity of the vector below, so the scanning path needs no heap
  // allocation.
  constexpr std::size_t scan_limit = 16;
  if (std::ranges::size(atoms) <= scan_limit) {
    boost::container::small_vector<std::uint32_t, scan_limit> seen;
    for (AtomId a : atoms) {
      if (std::ranges::find(seen, a.value) != seen.end()) return fail(E::DuplicateParticipant{entity, a});
      seen.push_back(a.value);
    }
    return std::nullopt;
  }
  // Both paths go through the atoms in list order and report the same atom, the first one that
  // repeats an earlier entry.
  std::unordered_set<std::uint32_t> seen;
  seen.reserve(std::ranges::size(atoms));
  for (AtomId a : atoms)
    if (!seen.insert(a.value).second) return fail(E::DuplicateParticipant{entity, a});
  return std::nullopt;
}

// Member lists of multicenter bonds as hash keys.
struct MemberListHash {
  // The hash depends on the order of the members, so two lists of the same atoms match only if
  // both are sorted the same way.
  std::size_t operator()(const std::vector<AtomId>& ids) const {
    std::size_t seed = ids.size();
    for (AtomId a : ids) boost::hash_combine(seed, a.value);
    return seed;
  }
};

// Tests one coset value against the kind's coset space.
Result check_literal(Entity entity, std::uint32_t c, StereoKind kind) {
  // Cosets are numbered from 0, so with a count of 2 the values 0 and 1 pass and 2 fails.
  const std::size_t count = kind.space().coset_count();
  if (c >= count) return fail(E::CosetOutOfRange{entity, c, count, kind});
  return std::nullopt;
}

// Reports the first value out of range in the set's own iteration order. An empty set passes.
Result check_set(Entity entity, const U32Set& set, StereoKind kind) {
  for (std::uint32_t c : set)
    if (Result r = check_literal(entity, c, kind)) return r;
  return std::nullopt;
}

// Tests a configuration against a frame of n ligands: first the frame size, then each coset value
// the configuration names. The size comes first, so every later test can take the kind's degree as
// the frame size.
Result check_configuration(Entity entity, std::size_t n, const StereoConfigurationForm& configuration) {
  const auto* k = configuration.as_kinded();
  // Without a kind there is no degree or coset space to test against, so any frame size passes.
  if (!k) return std::nullopt;
  const StereoKind kind = k->kind;
  const std::size_t degree = kind.degree();
  if (n != degree) return fail(E::StereoFrameSize{entity, n, degree, kind});
  const StereoCoset& coset = k->coset;
  switch (coset.kind()) {
    case StereoCoset::Kind::Undetermined: return std::nullopt;
    case StereoCoset::Kind::Lit: return check_literal(entity, std::get<StereoCoset::Lit>(coset.node()).coset, kind);
    case StereoCoset::Kind::LitSet: return check_set(entity, std::get<StereoCoset::LitSet>(coset.node()).set, kind);
    case StereoCoset::Kind::Term: break;
  }
  // A term is a single chain: walk it from the root.
  for (const StereoTerm* t = &std::get<StereoCoset::Term>(coset.node()).term; t;) {
    // Each case either returns or moves t to the child. A new case must do one of the two, or the
    // loop would never end.
    switch (t->kind()) {
      case StereoTerm::Kind::Var: {
        const auto& var = *std::get<StereoTerm::Var>(t->node()).var;
        // A variable ends the chain. Its admitted values must all lie in the coset space; without
        // an admitted set there is nothing to test.
        if (var.admitted) return check_set(entity, *var.admitted, kind);
        return std::nullopt;
      }
      case StereoTerm::Kind::Lit: return check_literal(entity, std::get<StereoTerm::Lit>(t->node()).coset, kind);
      case StereoTerm::Kind::LitSet: return check_set(entity, std::get<StereoTerm::LitSet>(t->node()).set, kind);
      case StereoTerm::Kind::Swap:
      // These steps hold nothing to test here. The break leaves only the switch, so the walk goes
      // on with the child.
      case StereoTerm::Kind::Mirror: t = t->child(); break;
      case StereoTerm::Kind::Apply: {
        const auto& p = std::get<StereoTerm::Apply>(t->node()).permutation;
        // The degree was found equal to the frame size above, so this also ties the permutation to
        // the stored ligands.
        if (p.degree != degree) return fail(E::PermutationDegree{entity, p.degree, degree});
        t = t->child();
        break;
      }
    }
  }
  return std::nullopt;
}

// The entries of a stereo constraint set, in key order, against a frame of n.
template <class Entries>
Result check_stereo_constraints(Entity entity, std::size_t n, const Entries& entries) {
  // Stops at the first bad entry. Entries of a kind not named below pass without a test.
  for (const auto& entry : entries) {
    const auto& node = entry.node();
    using Family = std::remove_cvref_t<decltype(entry)>;
    if (const auto* s = std::get_if<typename Family::LigandSymmetry>(&node)) {
      const std::size_t d = s->value.permutation.permutation.permutation.degree;
      if (d != n) return fail(E::PermutationDegree{entity, d, n});
    } else if (const auto* f = std::get_if<typename Family::Fluxionality>(&node)) {
      const std::size_t d = f->value.permutation.permutation.degree;
      if (d != n) return fail(E::PermutationDegree{entity, d, n});
    } else if (const auto* t = std::get_if<typename Family::Topicity>(&node)) {
      // Both positions of the pair are tested, the first one first. In a frame of 4 the positions
      // 0 to 3 pass.
      for (StereoLigandPosition p : {t->value.pair.first, t->value.pair.second})
        if (p.index() >= n) return fail(E::LigandPositionOutOfRange{entity, p.value, n});
    }
  }
  return std::nullopt;
}

// Serves atom and bond forms alike, as it needs only a configuration and a constraint set. A
// configuration fault is reported ahead of a constraint fault.
template <class Form>
Result check_stereo_atom(Entity entity, std::size_t n, const Form& form) {
  if (Result r = check_configuration(entity, n, form.configuration)) return r;
  return check_stereo_constraints(entity, n, form.constraints.iter());
}

// Walks the constraint tree depth first with its own stack, so deep nesting does not use up the
// call stack. Every id in the tree must already be known to exist, because the stereo leaves fetch
// their entity by id.
Result check_molecule_constraint(const Molecule& m, const Constraint& c) {
  boost::container::small_vector<const Constraint*, 16> todo{&c};
  while (!todo.empty()) {
    const Constraint& n = *todo.back();
    todo.pop_back();
    if (const auto* x = n.get_if<Constraint::Not>()) {
      todo.push_back(&*x->operand);
    } else if (const auto* kids = n.children()) {
      // Children are pushed last to first, so they are popped in their stored order: A, B, C goes
      // on as C, B, A and A is tested first. The fault reported is thus the first in reading
      // order.
      for (std::size_t i = kids->size(); i-- > 0;) todo.push_back(&(*kids)[i]);
    } else if (const auto* s = n.get_if<Constraint::StereoAtom>()) {
      // The leaf names its own kind, which must fit the number of ligands the entity stores,
      // whatever the entity's own configuration says.
      const std::size_t frame = m.stereo_atom(s->id).ligands.size();
      if (frame != s->kind.degree()) return fail(E::StereoFrameSize{s->id, frame, s->kind.degree(), s->kind});
      // The leaf's one entry is tested as an entry of the entity's set.
      if (Result r = check_stereo_constraints(s->id, frame, std::span(&s->form, 1))) return r;
    } else if (const auto* b = n.get_if<Constraint::StereoBond>()) {
      const std::size_t frame = m.stereo_bond(b->id).ligands.size();
      if (frame != b->kind.degree()) return fail(E::StereoFrameSize{b->id, frame, b->kind.degree(), b->kind});
      if (Result r = check_stereo_constraints(b->id, frame, std::span(&b->form, 1))) return r;
    }
  }
  // Leaves other than the two stereo kinds have only their references to answer for, and the
  // caller tests those.
  return std::nullopt;
}

}  // namespace

// Tests one stereo entity by its ligand count and form alone. Whether the site and ligands exist,
// repeat or clash with other entities is left to check_integrity.
std::optional<MoleculeIntegrityError> check_stereo_entity(StereoAtomId id, std::size_t ligands,
                                                          const StereoAtomForm& form) {
  return check_stereo_atom(id, ligands, form);
}
std::optional<MoleculeIntegrityError> check_stereo_entity(StereoBondId id, std::size_t ligands,
                                                          const StereoBondForm& form) {
  return check_stereo_atom(id, ligands, form);
}

std::string MoleculeIntegrityError::message() const {
  auto kind_text = [](StereoKind k) { return debug(k); };
  // Each case reads the alternative that matches its kind. The kinds and the variant's
  // alternatives must stay in step, since std::get throws on a mismatch.
  switch (kind()) {
    case Kind::UnavailableReference:
      return fmt::format("molecule references unavailable {}",
                         std::get<UnavailableReference>(error).entity.to_string());
    case Kind::ValueCountMismatch: {
      const auto& e = std::get<ValueCountMismatch>(error);
      return fmt::format("molecule stores {} {} values for {} graph entities", e.values, enum_name(e.kind), e.entities);
    }
    case Kind::ElectronCountLength: {
      const auto& e = std::get<ElectronCountLength>(error);
      return fmt::format("{}: electron-count vector has length {}, expected {}", e.entity.to_string(), e.length,
                         e.expected);
    }
    case Kind::DuplicateParticipant: {
      const auto& e = std::get<DuplicateParticipant>(error);
      return fmt::format("{}: participant atom {} is duplicated", e.entity.to_string(), debug(e.atom));
    }
    case Kind::ParallelBonds:
      return fmt::format("bond: parallel bonds on atoms {}", debug(std::get<ParallelBonds>(error).atoms));
    case Kind::ParallelDativeBonds: {
      const auto& e = std::get<ParallelDativeBonds>(error);
      return fmt::format("dative bond: parallel datives to acceptor {} sharing donor {}", debug(e.acceptor),
                         debug(e.donor));
    }
    case Kind::ParallelNoncovalentBonds:
      return fmt::format("noncovalent bond: parallel bonds on atoms {}",
                         debug(std::get<ParallelNoncovalentBonds>(error).atoms));
    case Kind::AromaticSystemOverlap:
      return fmt::format("aromatic systems: overlap on atom {}", debug(std::get<AromaticSystemOverlap>(error).atom));
    case Kind::IdenticalMulticenterParticipants:
      return fmt::format("multicenter bonds: identical participant set {}",
                         debug(std::get<IdenticalMulticenterParticipants>(error).atoms));
    case Kind::DuplicateStereoAtomSite:
      return fmt::format("stereo atom: duplicate site {}", debug(std::get<DuplicateStereoAtomSite>(error).site));
    case Kind::DuplicateStereoBondSite:
      return fmt::format("stereo bond: duplicate site {}", debug(std::get<DuplicateStereoBondSite>(error).site));
    case Kind::StereoFrameSize: {
      const auto& e = std::get<StereoFrameSize>(error);
      return fmt::format("{}: stereo frame has {} ligands, expected {} for {}", e.entity.to_string(), e.ligands,
                         e.expected, kind_text(e.kind));
    }
    case Kind::CosetOutOfRange: {
      const auto& e = std::get<CosetOutOfRange>(error);
      // The upper bound printed is exclusive: with a count of 2, coset 2 is reported as outside
      // 0..2. The ligand position message below reads the same way.
      return fmt::format("{}: coset {} is outside 0..{} for {}", e.entity.to_string(), e.coset, e.count,
                         kind_text(e.kind));
    }
    case Kind::PermutationDegree: {
      const auto& e = std::get<PermutationDegree>(error);
      return fmt::format("{}: permutation has degree {}, expected {} for the stored ligand frame", e.entity.to_string(),
                         e.degree, e.expected);
    }
    case Kind::LigandPositionOutOfRange: {
      const auto& e = std::get<LigandPositionOutOfRange>(error);
      return fmt::format("{}: ligand position {} is outside 0..{}", e.entity.to_string(), e.position, e.ligands);
    }
    case Kind::NoMembers: return fmt::format("{}: has no member atoms", std::get<NoMembers>(error).entity.to_string());
  }
  return {};
}

std::optional<MoleculeIntegrityError> check_integrity(const Molecule& m) {
  return check_integrity(m, IntegrityScope{});
}

std::optional<MoleculeIntegrityError> check_integrity(const Molecule& m, const IntegrityScope& scope) {
  const Graph& g = m.graph();
  const std::size_t atoms = g.node_count();
  const std::size_t bonds = g.edge_count();
  // One form is stored per graph atom and per graph bond. This is tested first and whatever the
  // scope, as the later steps use the graph's counts as the limits for ids.
  if (m.atom_forms().size() != atoms)
    return fail(E::ValueCountMismatch{EntityKind::Atom, m.atom_forms().size(), atoms});
  if (m.bond_forms().size() != bonds)
    return fail(E::ValueCountMismatch{EntityKind::Bond, m.bond_forms().size(), bonds});
  auto atom_exists = [&](AtomId a) { return a.index() < atoms; };
  // Gives the first missing atom in the order of the range. It must run before an atom id is used
  // as an index into a table.
  auto require = [&](auto&& range) -> Result {
    for (AtomId a : range)
      if (!atom_exists(a)) return fail(E::UnavailableReference{a});
    return std::nullopt;
  };

  // Bonds. The endpoints are checked bond by bond, and the first bond that
  // repeats an earlier bond's pair is reported unless an endpoint fault comes
  // first.
  if (scope.bonds) {
    // Both branches report the same fault for the same bonds; only the way repeats are found
    // differs. A change to the order of tests in one must be made in the other.
    if (bonds <= SeenPairs::max_pairs) {
      // The pairs met so far in a small table kept per thread, in bond
      // order: the first pair found again is the first repeat.
      thread_local SeenPairs seen;
      // Also drops the pairs left by an earlier call on the same thread, so it has to come before
      // the first insert.
      seen.start(bonds);
      const std::span<const graph::Endpoints> ends = g.record().edges;
      for (std::size_t i = 0; i < bonds; ++i) {
        const AtomId a(ends[i].first.value), b(ends[i].second.value);
        if (!atom_exists(a)) return fail(E::UnavailableReference{a});
        if (!atom_exists(b)) return fail(E::UnavailableReference{b});
        if (a == b) return fail(E::DuplicateParticipant{BondId::from_index(i), b});
        // The lower atom is named first, so the error is the same whichever way round the bond was
        // stored.
        if (!seen.insert(pair_key(a.value, b.value))) return fail(E::ParallelBonds{{std::min(a, b), std::max(a, b)}});
      }
    } else {
      // Only repeats before this bond count. With a fault at bond 2000, a repeat at 1500 is
      // reported in its place, while one at 2500 is ignored.
      std::size_t checked = bonds;  // the bonds before the first endpoint fault
      Result endpoint_fault;
      for (std::size_t i = 0; i < bonds && !endpoint_fault; ++i) {
        const auto [na, nb] = g.edge_endpoints(EdgeId::from_index(i));
        const AtomId a(na.value), b(nb.value);
        if (!atom_exists(a)) {
          endpoint_fault = fail(E::UnavailableReference{a});
        } else if (!atom_exists(b)) {
          endpoint_fault = fail(E::UnavailableReference{b});
        } else if (a == b) {
          endpoint_fault = fail(E::DuplicateParticipant{BondId::from_index(i), b});
        }
        if (endpoint_fault) checked = i;
      }
      // Read off the graph's neighbour runs, where parallel edges stand side
      // by side: no set, no allocation. Within a run of equal neighbours the
      // second-lowest edge is the run's first repeat (equal neighbours need
      // not stand in edge order).
      const graph::Csr& csr = g.record();
      // Starting at `checked` means no repeat found yet, and it also shuts out repeats at or after
      // the endpoint fault.
      std::size_t repeat = checked;
      for (std::size_t u = 0; u < csr.node_count; ++u) {
        const std::size_t end = csr.offsets[u + 1];
        // The inner loop moves k past the whole run, so this loop has no step of its own.
        for (std::size_t k = csr.offsets[u]; k < end;) {
          const std::uint32_t v = csr.neighbors[k].node.value;
          // Keeps the two lowest edges of the run. For edges 9, 4, 7 the pair (lowest, second)
          // goes from (9, none) to (4, 9) to (4, 7), so bond 7 is the first to repeat bond 4.
          std::uint32_t lowest = csr.neighbors[k].edge.value, second = std::numeric_limits<std::uint32_t>::max();
          for (++k; k < end && csr.neighbors[k].node.value == v; ++k) {
            const std::uint32_t e = csr.neighbors[k].edge.value;
            if (e < lowest) {
              second = lowest;
              lowest = e;
            } else if (e < second) {
              second = e;
            }
          }
          // Each pair is judged only from its lower atom, which also leaves out loops. A run of
          // one edge keeps `second` at the maximum and can never win.
          if (v > u && second < repeat) repeat = second;
        }
      }
      if (repeat < checked) {
        const auto [na, nb] = g.edge_endpoints(EdgeId::from_index(repeat));
        const AtomId a(na.value), b(nb.value);
        return fail(E::ParallelBonds{{std::min(a, b), std::max(a, b)}});
      }
      if (endpoint_fault) return endpoint_fault;
    }
  }
  // Dative bonds: donors, then the acceptor.
  if (scope.relations[0] && m.dative_bonds().len() != 0) {
    // The acceptor sits in the high half and the key is not sorted, so acceptor 5 with donor 2
    // differs from acceptor 2 with donor 5. Bonds to acceptor 5 with donors {2, 3} and {3, 4}
    // clash on donor 3.
    std::unordered_set<std::uint64_t> pairs;
    const DativeBondSet& s = m.dative_bonds();
    for (std::size_t i = 0; i < s.len(); ++i) {
      const DativeBondView v = m.dative_bond(DativeBondId::from_index(i));
      const std::vector<AtomId> ids = v.atom_ids();
      if (Result r = require(ids)) return r;
      if (Result r = check_unique_participants(v.id, ids)) return r;
      for (NodeId d : v.donors)
        if (!pairs.insert((std::uint64_t{v.acceptor.value} << 32) | d.value).second)
          return fail(E::ParallelDativeBonds{v.acceptor, AtomId(d.value)});
    }
  }
  // Aromatic systems.
  if (scope.relations[1] && m.aromatic_systems().len() != 0) {
    // Indexed by atom id, which is why `require` runs before the overlap test.
    std::vector<unsigned char> member(atoms, 0);  // the atoms an earlier system holds
    const AromaticSystemSet& s = m.aromatic_systems();
    for (std::size_t i = 0; i < s.len(); ++i) {
      const AromaticSystemView v = m.aromatic_system(AromaticSystemId::from_index(i));
      const std::vector<AtomId> ids = v.atom_ids();
      if (ids.empty()) return fail(E::NoMembers{v.id});
      if (Result r = require(ids)) return r;
      // Comes before the overlap test, which would otherwise report an atom listed twice in one
      // system as shared between two.
      if (Result r = check_unique_participants(v.id, ids)) return r;
      for (AtomId a : ids)
        if (std::exchange(member[a.index()], 1) != 0) return fail(E::AromaticSystemOverlap{a});
      // A null pointer means the form holds no count list, and nothing is tested. A list must have
      // one count per member.
      if (const auto* counts = v.form->electrons.counts(); counts && counts->size() != ids.size())
        return fail(E::ElectronCountLength{v.id, counts->size(), ids.size()});
    }
  }
  // Multicenter bonds.
  if (scope.relations[2] && m.multicenter_bonds().len() != 0) {
    // Only equal member sets clash: {1, 2, 3} beside {1, 2, 4} is accepted, unlike aromatic
    // systems, which may not share an atom.
    std::unordered_set<std::vector<AtomId>, MemberListHash> sets;
    const MulticenterBondSet& s = m.multicenter_bonds();
    for (std::size_t i = 0; i < s.len(); ++i) {
      const MulticenterBondView v = m.multicenter_bond(MulticenterBondId::from_index(i));
      std::vector<AtomId> ids = v.atom_ids();
      if (ids.empty()) return fail(E::NoMembers{v.id});
      if (Result r = require(ids)) return r;
      if (Result r = check_unique_participants(v.id, ids)) return r;
      // Stored ascending and without repeats: equal lists are equal sets.
      if (sets.contains(ids)) return fail(E::IdenticalMulticenterParticipants{ids});
      if (const auto* counts = v.form->electrons.counts(); counts && counts->size() != ids.size())
        return fail(E::ElectronCountLength{v.id, counts->size(), ids.size()});
      // Moved in last, because the tests above still read the list and its size.
      sets.insert(std::move(ids));
    }
  }
  // Noncovalent bonds.
  if (scope.relations[3] && m.noncovalent_bonds().len() != 0) {
    // Uses the sorted key, as the two atoms have no direction here: a bond 3-7 after a bond 7-3 is
    // a repeat.
    std::unordered_set<std::uint64_t> pairs;
    const NoncovalentBondSet& s = m.noncovalent_bonds();
    for (std::size_t i = 0; i < s.len(); ++i) {
      const NoncovalentBondView v = m.noncovalent_bond(NoncovalentBondId::from_index(i));
      const auto [a, b] = v.atoms;
      if (!atom_exists(a)) return fail(E::UnavailableReference{a});
      if (!atom_exists(b)) return fail(E::UnavailableReference{b});
      if (a == b) return fail(E::DuplicateParticipant{v.id, a});
      if (!pairs.insert(pair_key(a.value, b.value)).second)
        return fail(E::ParallelNoncovalentBonds{{std::min(a, b), std::max(a, b)}});
    }
  }
  // Every ligand must name an existing atom, whatever its kind, even those left out of the
  // duplicate test below.
  auto require_frame = [&](std::span<const StereoLigand> frame) -> Result {
    for (const StereoLigand& l : frame)
      if (!atom_exists(l.atom_id)) return fail(E::UnavailableReference{l.atom_id});
    return std::nullopt;
  };
  std::vector<AtomId> participants;  // one stereo entity's site and ligand atoms, reused
  // Only ligands of kind Atom join the duplicate test. Other kinds also carry an atom id, but it
  // may repeat or equal the site without a fault.
  auto add_atom_ligands = [&](std::span<const StereoLigand> frame) {
    for (const StereoLigand& l : frame)
      if (l.kind == StereoLigandKind::Atom) participants.push_back(l.atom_id);
  };
  // Stereo atoms.
  if (scope.relations[4] && m.stereo_atoms().len() != 0) {
    std::vector<unsigned char> site_taken(atoms, 0);
    const StereoAtomSet& s = m.stereo_atoms();
    for (std::size_t i = 0; i < s.len(); ++i) {
      const StereoAtomView v = m.stereo_atom(StereoAtomId::from_index(i));
      if (!atom_exists(v.site)) return fail(E::UnavailableReference{v.site});
      if (Result r = require_frame(v.ligands)) return r;
      // The site goes in first, so an atom ligand equal to it is a duplicate: site 4 with atom
      // ligands 1 and 4 gives the list 4, 1, 4 and fails on atom 4.
      participants.assign(1, v.site);
      add_atom_ligands(v.ligands);
      if (Result r = check_unique_participants(v.id, participants)) return r;
      // Marks the site and reads its old mark in one step. The index is in range because the site
      // was tested above.
      if (std::exchange(site_taken[v.site.index()], 1) != 0) return fail(E::DuplicateStereoAtomSite{v.site});
      if (Result r = check_stereo_atom(v.id, v.ligands.size(), *v.form)) return r;
    }
  }
  // Stereo bonds.
  if (scope.relations[5] && m.stereo_bonds().len() != 0) {
    // Sized by bonds, not atoms, since the site of a stereo bond is a bond.
    std::vector<unsigned char> site_taken(bonds, 0);
    const StereoBondSet& s = m.stereo_bonds();
    for (std::size_t i = 0; i < s.len(); ++i) {
      const StereoBondView v = m.stereo_bond(StereoBondId::from_index(i));
      if (v.site.index() >= bonds) return fail(E::UnavailableReference{v.site});
      if (Result r = require_frame(v.ligands)) return r;
      // Here the site is a bond and does not join the list, so only the atom ligands are compared
      // with each other.
      participants.clear();
      add_atom_ligands(v.ligands);
      if (Result r = check_unique_participants(v.id, participants)) return r;
      if (std::exchange(site_taken[v.site.index()], 1) != 0) return fail(E::DuplicateStereoBondSite{v.site});
      if (Result r = check_stereo_atom(v.id, v.ligands.size(), *v.form)) return r;
    }
  }
  // Constraints.
  const auto counts = family_counts(m);
  // An entity exists when its number is below the count of its own family; the counts are indexed
  // by entity kind.
  auto exists = [&](Entity e) { return e.number() < counts[static_cast<std::size_t>(e.kind())]; };
  for (const Constraint& c : m.constraints()) {
    // Must come before the next test, which fetches stereo entities by the ids in the constraint.
    if (auto missing = validate_constraint_references(c, exists)) return fail(E::UnavailableReference{*missing});
    if (Result r = check_molecule_constraint(m, c)) return r;
  }
  return std::nullopt;
}

}  // namespace vesk::ir
