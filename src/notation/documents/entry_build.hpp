#pragma once
// The skeleton the document builders share (molecules, reaction spans and the
// add deltas of reactions): one document entry of a family has its
// participant references resolved in the naming context and its entity
// registered under its keyword, giving the registered id and the participants
// in ids (`resolve_entry`); `with_attributes` turns those into the entry
// record of a molecule or a span, `incidence_of` into the incidence of a
// delta. `build_entries` is the whole walk over a document's entry lists:
// every atom's keyword first (so that references may point forwards), the
// atom aliases, the atom values, then each family in family order.
//
// The walk's order of failures is the builders' own: `rules` says whether a
// dative bond's donors or its acceptor are resolved first and whether an
// empty donor list is refused before the acceptor is read.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "vesk/base/try.hpp"
#include "vesk/ir/delta/delta.hpp"
#include "vesk/ir/entity/family.hpp"
#include "vesk/notation/error.hpp"
#include "vesk/notation/resolve.hpp"

namespace vesk::notation::detail {

// Participants in molecule (or union) ids, without a value.
struct ParticipantSpace {
  using Atom = AtomId;
  using Bond = BondId;
  using Ligand = graph::StereoLigand;
  struct None {
    friend bool operator==(None, None) = default;
  };
  template <class Form>
  using Value = None;
  static constexpr std::string_view prefix = "";
  static constexpr std::string_view suffix = "Participants";
};

template <ir::EntityKind K>
struct ResolvedEntry {
  typename ir::Family<K>::Id id;
  ir::FamilyEntry<K, ParticipantSpace> participants;
};

struct EntryRules {
  ir::DativeOrder dative = ir::DativeOrder::DonorsFirst;
  // "dative bond requires at least one donor", checked once the donors are read.
  bool require_donor = false;
};

// Resolves the participant references of one document entry of family K in
// `ctx` and registers the entity under `keyword`.
template <ir::EntityKind K, class In, class Ctx>
std::expected<ResolvedEntry<K>, ParseError> resolve_entry(const In& in, std::optional<std::string> keyword, Ctx& ctx,
                                                          EntryRules rules = {}) {
  using ir::EntityKind;
  if constexpr (K == EntityKind::Bond || K == EntityKind::NoncovalentBond) {
    VESK_TRY(x, resolve(in.atoms[0], ctx));
    VESK_TRY(y, resolve(in.atoms[1], ctx));
    if constexpr (K == EntityKind::Bond) {
      VESK_TRY(id, ctx.register_bond(std::move(keyword), *x, *y));
      return ResolvedEntry<K>{*id, {*x, *y, {}}};
    } else {
      VESK_TRY(id, ctx.register_noncovalent_bond(std::move(keyword), *x, *y));
      return ResolvedEntry<K>{*id, {*x, *y, {}}};
    }
  } else if constexpr (K == EntityKind::DativeBond) {
    std::optional<AtomId> acceptor;
    if (rules.dative == ir::DativeOrder::AcceptorFirst) {
      VESK_TRY(a, resolve(in.acceptor, ctx));
      acceptor = *a;
    }
    VESK_TRY(donors, resolve_atom_refs(in.donors, ctx));
    if (rules.require_donor && donors->empty())
      return std::unexpected(ParseError::invalid_value("dative bond requires at least one donor"));
    if (!acceptor) {
      VESK_TRY(a, resolve(in.acceptor, ctx));
      acceptor = *a;
    }
    VESK_TRY(id, ctx.register_dative_bond(std::move(keyword), *donors, *acceptor));
    return ResolvedEntry<K>{*id, {std::move(*donors), *acceptor, {}}};
  } else if constexpr (K == EntityKind::AromaticSystem || K == EntityKind::MulticenterBond) {
    VESK_TRY(members, resolve_atom_refs(in.atoms, ctx));
    if constexpr (K == EntityKind::AromaticSystem) {
      VESK_TRY(id, ctx.register_aromatic_system(std::move(keyword), *members));
      return ResolvedEntry<K>{*id, {std::move(*members), {}}};
    } else {
      VESK_TRY(id, ctx.register_multicenter_bond(std::move(keyword), *members));
      return ResolvedEntry<K>{*id, {std::move(*members), {}}};
    }
  } else {
    static_assert(K == EntityKind::StereoAtom || K == EntityKind::StereoBond);
    VESK_TRY(site, resolve(in.site, ctx));
    VESK_TRY(ligands, resolve_ligands(in.ligands, ctx));
    if constexpr (K == EntityKind::StereoAtom) {
      VESK_TRY(id, ctx.register_stereo_atom(std::move(keyword), *site, *ligands));
      return ResolvedEntry<K>{*id, {*site, std::move(*ligands), {}}};
    } else {
      VESK_TRY(id, ctx.register_stereo_bond(std::move(keyword), *site, *ligands));
      return ResolvedEntry<K>{*id, {*site, std::move(*ligands), {}}};
    }
  }
}

// The participants with a value: the entry record `Entry` of the family
// (participants in order, then the value).
template <class Entry, ir::EntityKind K, class V>
Entry with_attributes(ir::FamilyEntry<K, ParticipantSpace>&& p, V&& value) {
  if constexpr (requires { p.first; })
    return Entry{p.first, p.second, std::forward<V>(value)};
  else if constexpr (requires { p.donors; })
    return Entry{std::move(p.donors), p.acceptor, std::forward<V>(value)};
  else if constexpr (requires { p.members; })
    return Entry{std::move(p.members), std::forward<V>(value)};
  else
    return Entry{p.site, std::move(p.ligands), std::forward<V>(value)};
}

// The participants as the incidence of a delta.
template <ir::EntityKind K>
auto incidence_of(ir::FamilyEntry<K, ParticipantSpace>&& p) {
  if constexpr (requires { p.first; })
    return ir::PairIncidence{{p.first, p.second}};
  else if constexpr (requires { p.donors; })
    return ir::DativeIncidence{std::move(p.donors), p.acceptor};
  else if constexpr (requires { p.members; })
    return ir::MemberIncidence{std::move(p.members)};
  else
    return ir::StereoIncidence<decltype(p.site)>{p.site, std::move(p.ligands)};
}

// Frees a list read once it is taken over, so that the next one reuses its
// memory.
template <class T>
void release(std::vector<T>& list) {
  std::vector<T>().swap(list);
}

// The failure of an entry, with where the entry starts when the entry
// records it (a span document's entries, read as trees).
template <class Entry>
ParseError in_entry(ParseError e, const Entry& entry) {
  if constexpr (requires { entry.at; })
    if (entry.at != ref_place_unknown) return std::move(e).in_entry_at(entry.at);
  return e;
}

// Fills `entries` (molecule or span entries) from a document's entry lists in
// `ctx`. `keyword(e)` takes an entry's keyword; `push_atom(e, out)` appends
// an atom's value (resolving aliases); `value(e)` takes the value of another
// entry. The constraints are left to the caller. A failure of an alias says
// where the alias starts; one of an entry leaves the entry's entity in
// `failed`, when given, for a caller whose entries do not record their place.
template <class Input, class Entries, class Ctx, class Keyword, class PushAtom, class Value>
std::expected<void, ParseError> build_entries(Input& input, Entries& entries, Ctx& ctx, EntryRules rules,
                                              Keyword&& keyword, PushAtom&& push_atom, Value&& value,
                                              std::optional<ir::Entity>* failed = nullptr) {
  auto fail_at = [&](ParseError e, const auto& entry, ir::Entity entity) {
    if (failed != nullptr) *failed = entity;
    return std::unexpected(in_entry(std::move(e), entry));
  };
  for (std::size_t i = 0; i < input.atoms.size(); ++i) {
    auto& a = input.atoms[i];
    if (auto id = ctx.register_atom(keyword(a)); !id)
      return fail_at(std::move(id.error()), a, ir::Entity(AtomId(static_cast<std::uint32_t>(i))));
  }
  for (std::size_t i = 0; i < input.atom_aliases.size(); ++i) {
    auto& [name, atom] = input.atom_aliases[i];
    if (auto r = ctx.add_atom_alias(std::move(name), std::move(atom)); !r) {
      if (i < input.atom_alias_at.size())
        return std::unexpected(std::move(r.error()).starting_at("alias", input.atom_alias_at[i]));
      return r;
    }
  }
  entries.atoms.reserve(input.atoms.size());
  for (auto& a : input.atoms) {
    const AtomId id(static_cast<std::uint32_t>(entries.atoms.size()));
    if (auto r = push_atom(a, entries.atoms); !r) return fail_at(std::move(r.error()), a, ir::Entity(id));
  }
  release(input.atoms);
  std::expected<void, ParseError> out;
  ir::for_each_family([&](auto fam) {
    using Fam = decltype(fam);
    if constexpr (Fam::kind != ir::EntityKind::Atom) {
      auto& from = Fam::list(input);
      auto& to = Fam::list(entries);
      to.reserve(from.size());
      for (auto& e : from) {
        if (!out) return;
        auto r = resolve_entry<Fam::kind>(e, keyword(e), ctx, rules);
        if (!r) {
          using Id = typename ir::Family<Fam::kind>::Id;
          out = fail_at(std::move(r.error()), e, ir::Entity(Id(static_cast<std::uint32_t>(to.size()))));
          return;
        }
        using Entry = typename std::remove_cvref_t<decltype(to)>::value_type;
        to.push_back(with_attributes<Entry>(std::move(r->participants), value(e)));
      }
      release(from);
    }
  });
  return out;
}

}  // namespace vesk::notation::detail
