// What an error tells of the text: what stayed open, the writing that explains a contradiction, and the document
// reader that reads a text the SMILES readers refuse.

#include "ingest_shared.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vesk/notation/document_reader.hpp"

namespace vesk::chemistry {

namespace {

// A bond whose cis/trans configuration the text leaves open ('ctu:'), with
// why the bond can have none where the table says so.
std::string open_configuration(const ir::Molecule& m, const smiles::Molecule& table, std::size_t bond) {
  const auto& ends = m.graph().record().edges;
  std::string text = fmt::format("configuration of {} between {} and {}", debug(BondId::from_index(bond)),
                                 debug(AtomId(ends[bond].first.value)), debug(AtomId(ends[bond].second.value)));
  const smiles::Bond* written = detail::table_bond(table, BondId::from_index(bond));
  if (written == nullptr) return text;
  switch (smiles::cis_trans_bar(table, static_cast<std::uint32_t>(written - table.bonds.data()))) {
    case smiles::CisTransBar::SmallRing:
      text += ", which cannot be cis/trans: it lies on a ring of fewer than 8 atoms";
      break;
    case smiles::CisTransBar::Ends:
      text += ", which cannot be cis/trans: an end has no neighbour of its own besides the other end";
      break;
    case smiles::CisTransBar::None: break;
  }
  return text;
}

// The reasons that name a search stopped at its budget, not the molecule.
constexpr std::array kBudgetReasons{OpenReason::AromaticBudget, OpenReason::RingBudget, OpenReason::UnionBudget,
                                    OpenReason::HmoBudget,      OpenReason::ClarBudget, OpenReason::ChargeBudget,
                                    OpenReason::AromaticWork};

}  // namespace

namespace detail {

bool is_budget(OpenReason reason) { return std::ranges::find(kBudgetReasons, reason) != kBudgetReasons.end(); }

// What an underdetermined resolution of `m` (lifted from `table`) left
// open, for the message: first each budget that stopped a search (its
// first atom), then atoms of open element, bonds of open order, bonds of
// open cis/trans configuration, then the atoms the report leaves with
// several candidates and the fields in which those differ, then the other
// reasons the report leaves atoms open; at most four, then how many more.
std::string left_open(const ir::Molecule& m, const smiles::Molecule& table, const ResolveReport& report) {
  constexpr std::size_t kShown = 4;
  std::vector<std::string> parts;
  std::size_t more = 0;
  const auto add = [&](auto&& make) {
    if (parts.size() < kShown)
      parts.push_back(make());
    else
      ++more;
  };
  // A budget that stopped a search comes first: the candidates listed after
  // it are open because of it.
  std::vector<OpenReason> reasons{OpenReason::Element, OpenReason::BondOrder, OpenReason::StereoBond};
  const std::size_t named_above = reasons.size();
  for (const OpenAtom& open : report.left_open) {
    if (!is_budget(open.reason) || std::ranges::find(reasons, open.reason) != reasons.end()) continue;
    reasons.push_back(open.reason);
    add([&] { return fmt::format("{}: {}", debug(open.atom), message(open.reason)); });
  }
  const auto atoms = m.atom_forms();
  for (std::size_t i = 0; i < atoms.size(); ++i)
    if (!atoms[i].element.get_if<ir::ElementForm::Lit>())
      add([&] { return fmt::format("element of {}", debug(AtomId::from_index(i))); });
  const auto bonds = m.bond_forms();
  const auto& ends = m.graph().record().edges;
  for (std::size_t b = 0; b < bonds.size(); ++b)
    if (!bonds[b].order.as_lit())
      add([&] {
        return fmt::format("order of {} between {} and {}", debug(BondId::from_index(b)),
                           debug(AtomId(ends[b].first.value)), debug(AtomId(ends[b].second.value)));
      });
  for (std::size_t b = 0; b < bonds.size(); ++b) {
    const ir::CisTransStereoForm* flag = bonds[b].constraints.cis_trans_stereo();
    const ir::StereoCoset* coset = flag ? flag->coset() : nullptr;
    if (coset && coset->kind() == ir::StereoCoset::Kind::Undetermined)
      add([&] { return open_configuration(m, table, b); });
  }
  for (const auto& [atom, candidates] : report.unresolved.iter()) {
    if (candidates.size() < 2) continue;
    add([&] {
      return fmt::format("{} of {} ({} candidates)", candidate_differences(candidates), debug(atom), candidates.size());
    });
  }
  // Atoms the report leaves open without candidates to show (a search
  // stopped at its budget): the first atom of each reason, the others
  // counted. Open elements, bond orders and cis/trans bonds are named above,
  // and so is the first atom of each budget.
  std::vector<OpenReason> budgets_met;
  for (const OpenAtom& open : report.left_open) {
    if (is_budget(open.reason) && std::ranges::find(budgets_met, open.reason) == budgets_met.end()) {
      budgets_met.push_back(open.reason);  // its first atom, shown or counted first
      continue;
    }
    if (const auto at = std::ranges::find(reasons, open.reason); at != reasons.end()) {
      if (at - reasons.begin() < static_cast<std::ptrdiff_t>(named_above)) continue;
      ++more;
      continue;
    }
    reasons.push_back(open.reason);
    add([&] { return fmt::format("{}: {}", debug(open.atom), message(open.reason)); });
  }
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += "; ";
    out += p;
  }
  if (more != 0) out += fmt::format("; and {} more", more);
  return out;
}

}  // namespace detail

namespace {

// An aromatic bond ':' next to an atom written in upper case, which the
// reading takes as not aromatic, can lie in no aromatic system (tools that
// write `C:1:C:C:C:C:C1` mean benzene): where the ':' stands (before the atom
// or ring label where the bond was written at one of its ends), or none for
// any other bond.
std::optional<std::size_t> colon_at_upper_case(const smiles::Molecule& table, std::string_view text,
                                               const smiles::Bond& b) {
  if (b.order != smiles::kOrderAromatic || b.implicit || b.hydrogen_bond || b.dative != smiles::DativeArrow::None)
    return std::nullopt;
  if (table.atoms[b.atoms[0]].aromatic != smiles::Aromatic::No &&
      table.atoms[b.atoms[1]].aromatic != smiles::Aromatic::No)
    return std::nullopt;
  for (const std::size_t at : b.written_at)
    if (at != 0 && at <= text.size() && text[at - 1] == ':') return at - 1;
  return std::nullopt;
}

// What such a ':' means and what to write instead.
std::string colon_cause(const smiles::Molecule& table, const smiles::Bond& b, std::size_t at) {
  const bool both = table.atoms[b.atoms[0]].aromatic == smiles::Aromatic::No &&
                    table.atoms[b.atoms[1]].aromatic == smiles::Aromatic::No;
  return fmt::format(
      "':' at position {} is an aromatic bond {}, which {} not aromatic: write aromatic atoms in lower case, or a "
      "single or double bond",
      at, both ? "between atoms written in upper case" : "next to an atom written in upper case", both ? "are" : "is");
}

// The position of the '@' of atom x's bracket in `text`, if it can be found:
// x's bracket ends before the first thing written after it at x's end (a
// ring label, or the next atom a chain bond joins), and begins where the
// chain bond from its preceding atom was written.
std::optional<std::size_t> chirality_position(const smiles::Molecule& table, std::string_view text, std::uint32_t x) {
  std::optional<std::size_t> open, after;
  for (const smiles::Bond& b : table.bonds) {
    if (b.atoms[0] != x && b.atoms[1] != x) continue;
    if (!b.ring && b.atoms[1] == x && b.atoms[0] != x) {
      open = b.written_at[1];
      break;
    }
    const std::size_t at = b.ring && b.atoms[1] == x ? b.written_at[1] : b.written_at[0];
    if (!after || at < *after) after = at;
  }
  if (!open && after) {
    const std::size_t close = text.substr(0, std::min(*after, text.size())).rfind(']');
    if (close != std::string_view::npos) open = text.substr(0, close).rfind('[');
  }
  if (!open || *open >= text.size() || text[*open] != '[') return std::nullopt;
  const std::size_t close = text.find(']', *open);
  const std::size_t at = text.substr(0, close).find('@', *open);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

// Why a tetrahedral mark at a centre with a dative (or hydrogen) bond cannot
// be kept, in plain words, or empty: the molecule's stereo frame holds the
// atoms joined by ordinary bonds, a hydrogen and one lone pair, which a donor
// with two lone pairs (a thioether sulfur) or a centre holding ligands across
// dative bonds (an acceptor) does not fill.
std::string dative_stereo_cause(const smiles::Molecule& table, std::string_view text, std::uint32_t x) {
  if (x >= table.atoms.size() || !table.atoms[x].chirality) return {};
  std::int64_t bond_orders = 0;
  std::size_t donated = 0, other = 0;
  for (const smiles::Bond& b : table.bonds) {
    if ((b.atoms[0] != x && b.atoms[1] != x) || b.atoms[0] == b.atoms[1]) continue;
    if (b.hydrogen_bond) {
      ++other;
    } else if (b.dative == smiles::DativeArrow::None) {
      bond_orders += b.order == smiles::kOrderAromatic ? 1 : b.order;
    } else if ((b.dative == smiles::DativeArrow::LowerToHigher) == (b.atoms[0] == x)) {
      ++donated;
    } else {
      ++other;
    }
  }
  if (donated + other == 0) return {};
  const auto at = chirality_position(table, text, x);
  if (!at) return {};
  const smiles::Atom& atom = table.atoms[x];
  if (donated == 1 && other == 0) {
    if (!atom.element) return {};
    const std::int64_t non_bonding =
        valence_electrons(*atom.element) - atom.charge.value_or(0) - bond_orders - atom.hydrogens;
    if (non_bonding < 4) return {};
    return fmt::format(
        "'@' at position {} marks a centre with two lone pairs, one given across a dative bond: its stereo frame "
        "holds one lone pair, so the configuration cannot be kept; write it without '@'",
        *at);
  }
  return fmt::format(
      "'@' at position {} marks a centre with ligands across dative or hydrogen bonds that its stereo frame does not "
      "hold (it holds the atoms joined by ordinary bonds, a hydrogen and one lone pair), so the configuration cannot "
      "be kept; write it without '@'",
      *at);
}

}  // namespace

namespace detail {

// How the writing of `text` explains a contradiction, or empty: a ':' at an
// atom written in upper case, which no aromatic system can hold (the bond
// the contradiction names, else the first such ':' in the text); a '@' at a
// centre whose dative ligands its stereo frame does not hold.
std::string written_cause(const smiles::Molecule& table, std::string_view text, const ResolveContradiction& c) {
  if (text.empty()) return {};
  if (const auto* discharge = std::get_if<ResolveContradiction::Discharge>(&c.error)) {
    const auto* assertion = std::get_if<DischargeContradiction::Assertion>(&discharge->contradiction.error);
    if (assertion != nullptr && assertion->bond && assertion->bond->aromatic_outside) {
      const auto* leaf = assertion->constraint.get_if<ir::Constraint::Bond>();
      const smiles::Bond* b = leaf ? table_bond(table, leaf->id) : nullptr;
      if (b != nullptr && AtomId(b->atoms[0]) == assertion->bond->first &&
          AtomId(b->atoms[1]) == assertion->bond->second)
        if (const auto at = colon_at_upper_case(table, text, *b)) return colon_cause(table, *b, *at);
    }
  }
  if (const auto* stereo = std::get_if<ResolveContradiction::Stereo>(&c.error)) {
    const auto* unrealizable =
        std::get_if<StereoInconsistency::TetrahedralConstraintUnrealizable>(&stereo->contradiction.inconsistency.error);
    return unrealizable ? dative_stereo_cause(table, text, unrealizable->atom.value) : std::string();
  }
  if (c.kind() != ResolveContradiction::Kind::Aromaticity && c.kind() != ResolveContradiction::Kind::Discharge)
    return {};
  const smiles::Bond* first = nullptr;
  std::size_t first_at = 0;
  for (const smiles::Bond& b : table.bonds) {
    const auto at = colon_at_upper_case(table, text, b);
    if (at && (first == nullptr || *at < first_at)) {
      first = &b;
      first_at = *at;
    }
  }
  return first ? colon_cause(table, *first, first_at) : std::string();
}

smiles::ParseError with_document_reader(smiles::ParseError error, std::string_view text) {
  using H = smiles::ParseError::Hint;
  if (error.hint() != H::None) return error;
  const auto kind = notation::document_read_by(text);
  if (!kind) return error;
  switch (*kind) {
    case notation::DocumentKind::Molecule: return std::move(error).with_hint(H::MoleculeDocument);
    case notation::DocumentKind::Reaction: return std::move(error).with_hint(H::ReactionDocument);
    case notation::DocumentKind::ReactionSpan: return std::move(error).with_hint(H::ReactionSpanDocument);
    case notation::DocumentKind::Edits: return std::move(error).with_hint(H::EditDocument);
  }
  return error;
}

}  // namespace detail

}  // namespace vesk::chemistry
