#include "vesk/chemistry/fingerprint/fingerprint_pattern.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "vesk/base/control_flow.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/chemistry/fingerprint/fingerprint_hash.hpp"
#include "vesk/ir/molecule/atom_counts.hpp"
#include "vesk/notation/molecule_doc.hpp"

namespace vesk::chemistry {

namespace {

struct TemplateText {
  std::uint32_t id;
  std::string_view text;
};

constexpr std::array<TemplateText, 9> kTemplateTexts{{
    {1, R"({:atoms ["*" "*"] :bonds [[0 1 "*"]]})"},
    {2, R"({:atoms ["*" "*" "*"] :bonds [[0 1 "*"] [1 2 "*"]]})"},
    {3, R"({:atoms ["*" "*" "*"] :bonds [[0 1 "*"] [1 2 "*"] [2 0 "*"]]})"},
    {4, R"({:atoms ["*" "*" "*" "*"] :bonds [[0 1 "*"] [1 2 "*"] [1 3 "*"]]})"},
    {5, R"({:atoms ["*" "*" "*" "*"] :bonds [[0 1 "*"] [1 2 "*"] [2 3 "*"] [3 0 "*"]]})"},
    {6, R"({:atoms ["*" "*" "*" "*" "*"] :bonds [[0 1 "*"] [1 2 "*"] [2 3 "*"] [2 4 "*"]]})"},
    {7, R"({:atoms ["*" "*" "*" "*" "*"] :bonds [[0 1 "*"] [1 2 "*"] [2 3 "*"] [3 4 "*"] [4 0 "*"]]})"},
    {8, R"({:atoms ["*" "*" "*" "*" "*" "*"] :bonds [[0 1 "*"] [1 2 "*"] [2 3 "*"] [3 4 "*"] [4 5 "*"] [5 0 "*"]]})"},
    {13, R"({:atoms ["*"] :bonds []})"},
}};

std::array<PatternTemplate, 9> read_templates() {
  std::array<PatternTemplate, 9> out;
  for (std::size_t i = 0; i < kTemplateTexts.size(); ++i) {
    auto m = notation::molecule_from_str(kTemplateTexts[i].text);
    if (!m) stopf("pattern template {} reads: {}", kTemplateTexts[i].id, m.error().message());
    out[i].id = kTemplateTexts[i].id;
    out[i].atoms = static_cast<std::uint32_t>(m->atom_count());
    out[i].bonds = static_cast<std::uint32_t>(m->bond_count());
    out[i].molecule = std::move(*m);
  }
  return out;
}

constexpr std::uint32_t kMatchStep = 0xBEEF;

// hash_combine of `h` with each value in turn.
template <class... V>
constexpr std::uint32_t chain(std::uint32_t h, V... v) {
  ((h = hash_combine(h, static_cast<std::uint32_t>(v))), ...);
  return h;
}

// What the identifiers read of the host: each atom's Z and each bond's value
// (12 when aromatic, else its order).
struct HostValues {
  std::vector<std::uint32_t> z;
  std::vector<std::uint32_t> bond;
};

HostValues host_values(const ir::Molecule& m) {
  HostValues out;
  out.z.resize(m.atom_count());
  for (std::size_t a = 0; a < out.z.size(); ++a) {
    const auto* e = m.atom_forms()[a].element.get_if<ir::ElementForm::Lit>();
    check(e != nullptr, "ground atom");
    out.z[a] = e->element.atomic_number();
  }
  out.bond.resize(m.bond_count());
  for (std::size_t b = 0; b < out.bond.size(); ++b) {
    if (m.aromatic_system_count() > 0 && ir::is_in_aromatic_system(m, BondId::from_index(b))) {
      out.bond[b] = 12;
      continue;
    }
    const auto order = m.bond_forms()[b].order.as_lit();
    check(order.has_value(), "ground bond");
    out.bond[b] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*order));
  }
  return out;
}

// The identifiers go straight into the bits: folding a set sets the same
// bits as setting one bit per identifier, repeats included.
struct Sink {
  BitFp& fp;
  std::uint64_t width;
  void add(std::uint32_t id) const {
    // A power-of-two width (the default 2048) takes the low bits.
    fp.set((width & (width - 1)) == 0 ? id & (width - 1) : id % width);
  }

  // The counter identifiers of `matches` matches of a template whose counter
  // starts at `start`. The counter's orbit from every start value reaches a
  // value it met before within pattern_counter_orbit steps, so later steps
  // add no new identifier.
  void counters(std::uint32_t start, std::uint64_t matches) const {
    std::uint32_t c = start;
    for (std::uint64_t k = std::min(matches, pattern_counter_orbit); k > 0; --k) add(c = hash_combine(c, kMatchStep));
  }
};

// The product of counts, saturated at 2^64 - 1 (far past any budget and
// any counter orbit).
std::uint64_t product(std::initializer_list<std::uint64_t> factors) {
  unsigned __int128 p = 1;
  for (const std::uint64_t f : factors) {
    p *= f;
    if (p > UINT64_MAX) return UINT64_MAX;
  }
  return static_cast<std::uint64_t>(p);
}

// A match count, saturated likewise.
void add_to(std::uint64_t& count, std::uint64_t n) { count = n > UINT64_MAX - count ? UINT64_MAX : count + n; }

struct Steps {
  std::uint64_t left;
  // Takes `n` steps; false once the budget cannot pay them.
  bool take(std::uint64_t n) {
    if (n > left) {
      left = 0;
      return false;
    }
    left -= n;
    return true;
  }
};

// Whether the host has neither a bond from an atom to itself nor two bonds
// between one pair of atoms (a valid molecule has neither).
bool is_simple(const graph::Csr& c) {
  std::vector<std::uint32_t> stamp(c.node_count, 0);
  for (std::size_t v = 0; v < c.node_count; ++v) {
    const auto mark = static_cast<std::uint32_t>(v + 1);
    for (const graph::Neighbor& nb : c.run(NodeId::from_index(v))) {
      if (nb.node.index() == v || stamp[nb.node.index()] == mark) return false;
      stamp[nb.node.index()] = mark;
    }
  }
  return true;
}

// The templates counted without listing their matches, on a host without
// loops or parallel bonds. A match is an injective map of template atoms to
// host atoms that puts every template bond on a host bond; the bond between
// two host atoms is then unique, so a match is its atom sequence.
//
// The trees (single atom, bond, path of three, star, branched path) have
// their matches counted by arithmetic on degrees and their identifiers taken
// once per combination of neighbour kinds: a neighbour's kind is its Z with
// the value of the bond to it, and the matches around one centre that pick
// neighbours of the same kinds in the same places share one identifier. The
// rings are enumerated once per cycle, from its smallest atom, and each cycle
// gives the 2k matches of its rotations and reflections.
class SimpleHost {
 public:
  SimpleHost(const graph::Csr& c, const HostValues& values, const Sink& sink, Steps& steps)
      : c_(c), values_(values), sink_(sink), steps_(steps), stamp_(c.node_count, 0), kind_of_(c.node_count, 0) {}

  // False when the steps ran out.
  bool run() {
    for (const PatternTemplate& t : TEMPLATES()) {
      const std::uint32_t start = t.id + t.atoms + t.bonds;
      std::uint64_t matches = 0;
      bool done = true;
      switch (t.id) {
        case 13: matches = atoms(); break;
        case 1: matches = bonds(); break;
        case 2: done = paths(matches); break;
        case 4: done = stars(matches); break;
        case 6: done = branches(matches); break;
        default: done = rings(t.id, t.atoms, matches); break;
      }
      if (!done) return false;
      sink_.counters(start, matches);
    }
    return true;
  }

 private:
  struct Kind {
    std::uint32_t z;
    std::uint32_t bond;
    std::uint32_t count;  // neighbours of this kind
  };

  std::uint32_t z(NodeId v) const { return values_.z[v.index()]; }
  std::uint32_t bond(EdgeId e) const { return values_.bond[e.index()]; }

  std::uint64_t atoms() {
    for (const std::uint32_t zv : values_.z) sink_.add(chain(13, zv));
    return c_.node_count;
  }

  std::uint64_t bonds() {
    for (std::size_t e = 0; e < c_.edge_count; ++e) {
      const auto [u, v] = c_.edges[e];
      const std::uint32_t b = values_.bond[e];
      sink_.add(chain(1, z(u), z(v), b));
      sink_.add(chain(1, z(v), z(u), b));
    }
    return 2 * std::uint64_t{c_.edge_count};
  }

  // The kinds of the neighbours of `v`, ascending, into `kinds_`; each
  // neighbour's index in `kinds_` into `kind_of_`, stamped in `stamp_`.
  void kinds_around(NodeId v) {
    const std::span<const graph::Neighbor> run = c_.run(v);
    keys_.clear();
    for (const graph::Neighbor& nb : run) keys_.push_back(std::uint64_t{z(nb.node)} << 32 | bond(nb.edge));
    std::sort(keys_.begin(), keys_.end());
    kinds_.clear();
    for (const std::uint64_t key : keys_) {
      if (!kinds_.empty() && (std::uint64_t{kinds_.back().z} << 32 | kinds_.back().bond) == key) {
        ++kinds_.back().count;
        continue;
      }
      kinds_.push_back({static_cast<std::uint32_t>(key >> 32), static_cast<std::uint32_t>(key), 1});
    }
    const auto mark = static_cast<std::uint32_t>(v.index() + 1);
    for (const graph::Neighbor& nb : run) {
      const std::uint64_t key = std::uint64_t{z(nb.node)} << 32 | bond(nb.edge);
      const auto at = std::lower_bound(kinds_.begin(), kinds_.end(), key, [](const Kind& k, std::uint64_t x) {
        return (std::uint64_t{k.z} << 32 | k.bond) < x;
      });
      stamp_[nb.node.index()] = mark;
      kind_of_[nb.node.index()] = static_cast<std::uint32_t>(at - kinds_.begin());
    }
  }

  // Path a0 - a1 - a2 around a1.
  bool paths(std::uint64_t& matches) {
    for (std::size_t v = 0; v < c_.node_count; ++v) {
      const std::uint64_t d = c_.run(NodeId::from_index(v)).size();
      if (d < 2) continue;
      add_to(matches, product({d, d - 1}));
      kinds_around(NodeId::from_index(v));
      const std::uint32_t zv = values_.z[v];
      if (!steps_.take(product({kinds_.size(), kinds_.size()}))) return false;
      for (std::size_t i = 0; i < kinds_.size(); ++i)
        for (std::size_t j = 0; j < kinds_.size(); ++j)
          if (i != j || kinds_[i].count >= 2)
            sink_.add(chain(2, kinds_[i].z, zv, kinds_[j].z, kinds_[i].bond, kinds_[j].bond));
    }
    return true;
  }

  // Star a1 with a0, a2, a3.
  bool stars(std::uint64_t& matches) {
    for (std::size_t v = 0; v < c_.node_count; ++v) {
      const std::uint64_t d = c_.run(NodeId::from_index(v)).size();
      if (d < 3) continue;
      add_to(matches, product({d, d - 1, d - 2}));
      kinds_around(NodeId::from_index(v));
      const std::uint32_t zv = values_.z[v];
      const std::uint64_t k = kinds_.size();
      if (!steps_.take(product({k, k, k}))) return false;
      for (std::size_t i = 0; i < k; ++i) {
        --kinds_[i].count;
        const std::uint32_t hi = chain(4, kinds_[i].z, zv);
        for (std::size_t j = 0; j < k; ++j) {
          if (kinds_[j].count == 0) continue;
          --kinds_[j].count;
          const std::uint32_t hj = chain(hi, kinds_[j].z);
          for (std::size_t l = 0; l < k; ++l)
            if (kinds_[l].count > 0) sink_.add(chain(hj, kinds_[l].z, kinds_[i].bond, kinds_[j].bond, kinds_[l].bond));
          ++kinds_[j].count;
        }
        ++kinds_[i].count;
      }
    }
    return true;
  }

  // a0 - a1 - a2 - a3 with a2 - a4, around a2: a1, a3 and a4 are neighbours
  // of a2 and a0 a neighbour of a1 other than a2. a0 may itself neighbour a2
  // (a triangle), and then a3 and a4 must avoid it. The identifier depends on
  // a1's kind seen from a2, a0's kind seen from a1 and the kinds of a3 and
  // a4, so each (a1 kind, a0 kind, a0's kind seen from a2 if any) is taken
  // once per centre.
  bool branches(std::uint64_t& matches) {
    for (std::size_t v = 0; v < c_.node_count; ++v) {
      const NodeId centre = NodeId::from_index(v);
      const std::span<const graph::Neighbor> run = c_.run(centre);
      const std::uint64_t d = run.size();
      if (d < 3) continue;
      kinds_around(centre);
      const auto mark = static_cast<std::uint32_t>(v + 1);
      const std::uint32_t none = static_cast<std::uint32_t>(kinds_.size());
      arms_.clear();
      for (const graph::Neighbor& one : run) {
        const std::uint32_t k1 = kind_of_[one.node.index()];
        for (const graph::Neighbor& zero : c_.run(one.node)) {
          if (zero.node == centre) continue;
          const bool near = stamp_[zero.node.index()] == mark;
          const std::uint64_t r = d - 1 - (near ? 1 : 0);
          add_to(matches, product({r, r - 1}));
          if (r >= 2) arms_.push_back({k1, z(zero.node), bond(zero.edge), near ? kind_of_[zero.node.index()] : none});
        }
      }
      std::sort(arms_.begin(), arms_.end());
      arms_.erase(std::unique(arms_.begin(), arms_.end()), arms_.end());
      const std::uint32_t zv = values_.z[v];
      const std::uint64_t k = kinds_.size();
      if (!steps_.take(product({arms_.size(), k, k}))) return false;
      for (const Arm& arm : arms_) {
        --kinds_[arm.one].count;
        if (arm.zero_near != none) --kinds_[arm.zero_near].count;
        const std::uint32_t h = chain(6, arm.zero_z, kinds_[arm.one].z, zv);
        for (std::size_t i = 0; i < k; ++i) {
          if (kinds_[i].count == 0) continue;
          --kinds_[i].count;
          const std::uint32_t hi = chain(h, kinds_[i].z);
          for (std::size_t j = 0; j < k; ++j)
            if (kinds_[j].count > 0)
              sink_.add(chain(hi, kinds_[j].z, arm.zero_bond, kinds_[arm.one].bond, kinds_[i].bond, kinds_[j].bond));
          ++kinds_[i].count;
        }
        if (arm.zero_near != none) ++kinds_[arm.zero_near].count;
        ++kinds_[arm.one].count;
      }
    }
    return true;
  }

  // Cycles of `size` atoms, each found once: from its smallest atom, over
  // larger atoms only, the second atom below the last.
  bool rings(std::uint32_t id, std::uint32_t size, std::uint64_t& matches) {
    cycle_.resize(size);
    cycle_bonds_.resize(size);
    for (std::size_t s = 0; s < c_.node_count; ++s) {
      const NodeId first = NodeId::from_index(s);
      const auto mark = static_cast<std::uint32_t>(s + 1);
      // `stamp_` marks the neighbours of the first atom, `kind_of_` holds
      // the bond to each.
      for (const graph::Neighbor& nb : c_.run(first)) {
        stamp_[nb.node.index()] = mark;
        kind_of_[nb.node.index()] = static_cast<std::uint32_t>(nb.edge.index());
      }
      cycle_[0] = first;
      if (!extend(id, size, 1, mark, matches)) return false;
    }
    return true;
  }

  bool extend(std::uint32_t id, std::uint32_t size, std::uint32_t depth, std::uint32_t mark, std::uint64_t& matches) {
    const NodeId last = cycle_[depth - 1];
    for (const graph::Neighbor& nb : c_.run(last)) {
      if (nb.node <= cycle_[0]) continue;
      if (std::find(cycle_.begin() + 1, cycle_.begin() + depth, nb.node) != cycle_.begin() + depth) continue;
      if (!steps_.take(1)) return false;
      cycle_[depth] = nb.node;
      cycle_bonds_[depth - 1] = nb.edge;
      if (depth + 1 < size) {
        if (!extend(id, size, depth + 1, mark, matches)) return false;
        continue;
      }
      if (stamp_[nb.node.index()] != mark || nb.node <= cycle_[1]) continue;
      cycle_bonds_[size - 1] = EdgeId::from_index(kind_of_[nb.node.index()]);
      if (!steps_.take(2 * std::uint64_t{size})) return false;
      add_to(matches, 2 * std::uint64_t{size});
      emit_cycle(id, size);
    }
    return true;
  }

  // The identifiers of the 2k matches of the cycle in `cycle_`: atom i of a
  // match is cycle atom (r + i) or (r - i) mod k, bond i joins its atoms i
  // and i + 1. The cycle's values are laid out twice over so that every
  // match reads a run: forwards from r, atoms z[r ..] and bonds out[r ..];
  // backwards, atoms z[k + r] down and bonds out[k + r - 1] down.
  void emit_cycle(std::uint32_t id, std::uint32_t size) {
    std::array<std::uint32_t, 12> zs{}, out{};
    for (std::uint32_t i = 0; i < size; ++i) {
      zs[i] = zs[i + size] = z(cycle_[i]);
      out[i] = out[i + size] = bond(cycle_bonds_[i]);
    }
    for (std::uint32_t r = 0; r < size; ++r) {
      std::uint32_t b = id;
      for (std::uint32_t i = 0; i < size; ++i) b = hash_combine(b, zs[r + i]);
      for (std::uint32_t i = 0; i < size; ++i) b = hash_combine(b, out[r + i]);
      sink_.add(b);
      b = id;
      for (std::uint32_t i = 0; i < size; ++i) b = hash_combine(b, zs[size + r - i]);
      for (std::uint32_t i = 0; i < size; ++i) b = hash_combine(b, out[size + r - 1 - i]);
      sink_.add(b);
    }
  }

  struct Arm {
    std::uint32_t one;        // a1's kind around the centre
    std::uint32_t zero_z;     // a0's Z
    std::uint32_t zero_bond;  // the bond a0 - a1
    std::uint32_t zero_near;  // a0's kind around the centre, or none
    friend auto operator<=>(const Arm&, const Arm&) = default;
  };

  const graph::Csr& c_;
  const HostValues& values_;
  const Sink& sink_;
  Steps& steps_;
  std::vector<std::uint32_t> stamp_, kind_of_;
  std::vector<std::uint64_t> keys_;
  std::vector<Kind> kinds_;
  std::vector<Arm> arms_;
  std::vector<NodeId> cycle_;
  std::vector<EdgeId> cycle_bonds_;
};

// Every template matched with the molecule model's substructure search, one
// step per match; false past the budget, or when a template's search runs past
// the substructure search's own budget.
bool search_templates(const ir::Molecule& m, const PatternFingerprinter& f, const HostValues& values, const Sink& sink,
                      Steps& steps) {
  const ir::SubstructureSearchConfig config{f.match_algorithm, f.subgraph_isomorphism_algorithm, {}};
  for (const PatternTemplate& t : TEMPLATES()) {
    std::uint64_t matches = 0;
    bool over = false;
    const auto searched =
        ir::visit_substructure_matches<Unit>(t.molecule, m, config, [&](const ir::MoleculeCorrespondence& match) {
          if (!steps.take(1)) {
            over = true;
            return ControlFlow<Unit>::stop(Unit{});
          }
          ++matches;
          std::uint32_t b = t.id;
          for (const auto& [pattern_atom, host_atom] : match.atoms.matched_pairs())
            b = hash_combine(b, values.z[host_atom.index()]);
          const auto& bonds = match.bonds.matched_pairs();
          check(bonds.size() == t.bonds, "matched bond");
          for (std::size_t i = 0; i < bonds.size(); ++i) {
            check(bonds[i].first.index() == i, "matched bond");
            b = hash_combine(b, values.bond[bonds[i].second.index()]);
          }
          sink.add(b);
          return ControlFlow<Unit>::continue_();
        });
    if (!searched && searched.error().kind() == ir::SubstructureMatchError::Kind::SearchBudget) return false;
    check(searched.has_value(), "pattern templates carry no molecule-scope constraints");
    if (over) return false;
    sink.counters(t.id + t.atoms + t.bonds, matches);
  }
  return true;
}

std::expected<BitFp, FingerprintError> fingerprint_with(const ir::Molecule& m, const PatternFingerprinter& f,
                                                        std::uint64_t budget, bool search) {
  if (!m.is_concrete()) return std::unexpected(FingerprintError{FingerprintError::NotDetermined{}});
  if (f.width == 0) return std::unexpected(FingerprintError{FingerprintError::ZeroWidth{}});
  auto fp = BitFp::zeros(f.width);
  if (!fp) return fp;
  const HostValues values = host_values(m);
  const Sink sink{*fp, f.width};
  Steps steps{budget};
  const graph::Csr& c = m.graph().record();
  const bool done =
      !search && is_simple(c) ? SimpleHost(c, values, sink, steps).run() : search_templates(m, f, values, sink, steps);
  if (!done) return std::unexpected(FingerprintError{FingerprintError::PatternBudgetExceeded{budget}});
  return fp;
}

}  // namespace

std::span<const PatternTemplate> TEMPLATES() {
  static const std::array<PatternTemplate, 9> templates = read_templates();
  return templates;
}

std::expected<BitFp, FingerprintError> PatternFingerprinter::fingerprint(const ir::Molecule& m,
                                                                         std::uint64_t budget) const {
  return fingerprint_with(m, *this, budget, false);
}

std::expected<BitFp, FingerprintError> PatternFingerprinter::fingerprint_by_search(const ir::Molecule& m,
                                                                                   std::uint64_t budget) const {
  return fingerprint_with(m, *this, budget, true);
}

}  // namespace vesk::chemistry
