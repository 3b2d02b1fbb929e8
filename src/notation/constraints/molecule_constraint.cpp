/*
 * Turns constraints that speak about a whole molecule into MoleculeConstraintDsl and back, each
 * written in EDN as a single-key map from the kind to a payload map. Two readers build the same
 * nodes: from_edn looks payload keys up by name in a parsed value, while
 * read_molecule_constraint_dsl takes them in document order from a stream whose kind key the
 * caller has already read. Both leave an absent ref list as an empty optional, pass over payload
 * keys they do not use, and fail when a required part is missing. The first failure ends the read
 * and travels up through std::expected. to_edn is the way back.
 */
#include "vesk/notation/molecule_constraint.hpp"

#include <fmt/format.h>

#include <utility>

#include "text/edn_fail.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/edn/streaming.hpp"
#include "vesk/notation/edn_utils.hpp"

namespace vesk::notation {

using detail::de_fail;
using edn::DeError;
using edn::Edn;
using edn::EdnError;
using edn::EdnMap;
using edn::EdnStreamDeserializer;

namespace {

// The refs of an optional list key: absent gives none; a vector gives its
// refs in order; any other kind fails with TypeMismatch "vector of refs".
template <class Ref, class ReadRef>
std::expected<std::optional<std::vector<Ref>>, DeError> optional_refs(const EdnMap& map, std::string_view key,
                                                                      ReadRef&& read_ref) {
  const Edn* v = map.get_keyword(key);
  if (!v) return std::optional<std::vector<Ref>>();
  // An empty vector passes this test and comes back as an engaged optional with no refs in it.
  // That differs from an absent key: to_edn writes :atoms [] for the first and leaves the key out
  // for the second.
  if (!v->get_if<edn::EdnVector>()) return de_fail(DeError::TypeMismatch{"vector of refs", v->kind_name(), {}});
  auto refs = parse_vec(*v, key, read_ref);
  if (!refs) return std::unexpected(std::move(refs.error()));
  return std::optional<std::vector<Ref>>(std::move(*refs));
}

// The shape shared by both sum payloads: an optional ref list under `list_key` and a required
// :sum. The list is read first, so a payload with a bad ref and no :sum reports the ref. `what`
// names the payload in the errors.
template <class Ref, class ReadRef>
std::expected<std::pair<std::optional<std::vector<Ref>>, NumDsl>, DeError> sum_map(const Edn& payload,
                                                                                   std::string_view list_key,
                                                                                   std::string_view what,
                                                                                   ReadRef&& read_ref) {
  auto map = expect_map(payload, what);
  if (!map) return std::unexpected(std::move(map.error()));
  auto refs = optional_refs<Ref>(**map, list_key, read_ref);
  if (!refs) return std::unexpected(std::move(refs.error()));
  const Edn* sum = (*map)->get_keyword("sum");
  if (!sum) return std::unexpected(missing("sum", what));
  auto n = edn::FromEdn<NumDsl>::from_edn(*sum);
  if (!n) return std::unexpected(std::move(n.error()));
  return std::pair(std::move(*refs), std::move(*n));
}

// The inverse of optional_refs for a list that is present; callers test the optional first. Order
// and duplicates are kept as they stand.
template <class T>
Edn refs_edn(const std::vector<T>& refs) {
  std::vector<Edn> items;
  items.reserve(refs.size());
  for (const auto& r : refs) items.push_back(edn::ToEdn<T>::to_edn(r));
  return Edn::vector(std::move(items));
}

}  // namespace

// Exact match against molecule_constraint_keys. read_molecule_constraint_dsl has one branch per
// kind and stops on any other, so a key added to that list needs a branch there, and one in
// from_edn, before documents can use it.
bool is_molecule_constraint_key(std::string_view key) {
  for (const auto k : molecule_constraint_keys)
    if (k == key) return true;
  return false;
}

// Picks the list key and the ref reader from the ref type at compile time. Every type other than
// AtomRef takes the bond branch, so a third ref type would need a branch of its own.
template <class Ref>
std::expected<std::pair<std::optional<std::vector<Ref>>, NumDsl>, DeError> parse_sum_map(const Edn& payload) {
  if constexpr (std::is_same_v<Ref, AtomRef>)
    return sum_map<AtomRef>(payload, "atoms", "charge-sum", [](const Edn& e) { return parse_atom_ref(e); });
  else
    return sum_map<BondRef>(payload, "bonds", "bond-order-sum",
                            [](const Edn& e) { return parse_ref<BondRefTraits>(e); });
}
// The template body is defined in this source file, so code elsewhere can link only against the
// instantiations named here and below.
template std::expected<std::pair<std::optional<std::vector<AtomRef>>, NumDsl>, DeError> parse_sum_map<AtomRef>(
    const Edn&);
template std::expected<std::pair<std::optional<std::vector<BondRef>>, NumDsl>, DeError> parse_sum_map<BondRef>(
    const Edn&);

// Takes the payload map already unwrapped, since its callers need the map again or report its kind
// under their own name. Only :atoms is looked at.
std::expected<std::optional<std::vector<AtomRef>>, DeError> parse_optional_refs(const EdnMap& payload) {
  return optional_refs<AtomRef>(payload, "atoms", [](const Edn& e) { return parse_atom_ref(e); });
}

// Both keys must be present before either value is read, so {:count <bad>} without :multiplicity
// reports the missing key, not the bad count. The stream reader meets the values first and reports
// the bad count instead.
std::expected<ir::UnpairedElectronsForm, DeError> parse_unpaired_electrons(const Edn& value) {
  auto map = expect_map(value, "unpaired-electrons");
  if (!map) return std::unexpected(std::move(map.error()));
  const Edn* count = (*map)->get_keyword("count");
  if (!count) return std::unexpected(missing("count", "unpaired-electrons"));
  const Edn* multiplicity = (*map)->get_keyword("multiplicity");
  if (!multiplicity) return std::unexpected(missing("multiplicity", "unpaired-electrons"));
  auto c = edn::FromEdn<NumDsl>::from_edn(*count);
  if (!c) return std::unexpected(std::move(c.error()));
  auto m = edn::FromEdn<NumDsl>::from_edn(*multiplicity);
  if (!m) return std::unexpected(std::move(m.error()));
  return ir::UnpairedElectronsForm{std::move(c->form), std::move(m->form)};
}

// The inverse of parse_unpaired_electrons. The bare forms are wrapped in NumDsl again because the
// number writer is defined on that type; both keys are written each time, as the readers require
// them.
Edn render_unpaired_electrons(const ir::UnpairedElectronsForm& form) {
  auto map = EdnMap::with_capacity(2);
  map.insert(Edn::keyword(std::string_view("count")), edn::ToEdn<NumDsl>::to_edn(NumDsl{form.count}));
  map.insert(Edn::keyword(std::string_view("multiplicity")), edn::ToEdn<NumDsl>::to_edn(NumDsl{form.multiplicity}));
  return Edn(std::move(map));
}

// --- Stream -----------------------------------------------------------------

namespace {

std::expected<std::vector<AtomRef>, EdnError> read_atom_refs(EdnStreamDeserializer& reader) {
  return read_vec(reader, [](EdnStreamDeserializer& r) { return read_atom_ref(r); });
}

}  // namespace

// The stream counterpart of parse_unpaired_electrons. Keys may come in either order, so each value
// is stored in its optional as it is met, and completeness is tested only after the map has ended.
std::expected<ir::UnpairedElectronsForm, EdnError> read_unpaired_electrons(EdnStreamDeserializer& reader) {
  std::optional<NumDsl> count, multiplicity;
  auto r = read_map(reader, [&](std::string_view key, EdnStreamDeserializer& s) -> std::expected<void, EdnError> {
    // `slot` is chosen before the value is read, and a null slot marks a key this map does not
    // use.
    std::optional<NumDsl>* slot = key == "count" ? &count : key == "multiplicity" ? &multiplicity : nullptr;
    if (!slot) {
      // An unused key still has a value in the stream. It has to be consumed, or read_map would go
      // on in the middle of the entry.
      if (auto k = s.skip_value(); !k) return std::unexpected(EdnError(std::move(k.error())));
      return {};
    }
    auto n = read_num_dsl(s);
    if (!n) return std::unexpected(std::move(n.error()));
    *slot = std::move(*n);
    return {};
  });
  if (!r) return std::unexpected(std::move(r.error()));
  // With both keys absent, :count is the one reported, as in the value reader.
  if (!count) return std::unexpected(EdnError(missing("count", "unpaired-electrons")));
  if (!multiplicity) return std::unexpected(EdnError(missing("multiplicity", "unpaired-electrons")));
  return ir::UnpairedElectronsForm{std::move(count->form), std::move(multiplicity->form)};
}

// Reads the payload map only; the kind key is already behind the reader and its closing brace is
// left to the caller. `kind` must be one of the four names tested below. Its text must outlive the
// whole read, because the missing-:sum error uses it after the payload has been consumed.
std::expected<MoleculeConstraintDsl, EdnError> read_molecule_constraint_dsl(EdnStreamDeserializer& reader,
                                                                            std::string_view kind) {
  using M = MoleculeConstraintDsl;
  auto skip = [](EdnStreamDeserializer& s) -> std::expected<void, EdnError> {
    if (auto k = s.skip_value(); !k) return std::unexpected(EdnError(std::move(k.error())));
    return {};
  };
  // Both sums share one loop. Exactly one of `atoms` and `bonds` can be filled, as `atoms_kind`
  // fixes both the accepted list key and the reader for its refs.
  if (kind == "charge-sum" || kind == "bond-order-sum") {
    const bool atoms_kind = kind == "charge-sum";
    const std::string_view list_key = atoms_kind ? "atoms" : "bonds";
    std::optional<std::vector<AtomRef>> atoms;
    std::optional<std::vector<BondRef>> bonds;
    std::optional<NumDsl> sum;
    auto r = read_map(reader, [&](std::string_view key, EdnStreamDeserializer& s) -> std::expected<void, EdnError> {
      if (key == "sum") {
        auto n = read_num_dsl(s);
        if (!n) return std::unexpected(std::move(n.error()));
        sum = std::move(*n);
        return {};
      }
      // The other kind's list counts as an unused key: :bonds inside a :charge-sum is skipped, not
      // read as refs and not reported.
      if (key != list_key) return skip(s);
      if (atoms_kind) {
        auto l = read_atom_refs(s);
        if (!l) return std::unexpected(std::move(l.error()));
        atoms = std::move(*l);
      } else {
        auto l = read_vec(s, [](EdnStreamDeserializer& q) { return read_bond_ref(q); });
        if (!l) return std::unexpected(std::move(l.error()));
        bonds = std::move(*l);
      }
      return {};
    });
    if (!r) return std::unexpected(std::move(r.error()));
    // Tested after the loop because :sum may stand before or after the list.
    if (!sum) return std::unexpected(EdnError(missing("sum", kind)));
    if (atoms_kind) return M{M::ChargeSum{std::move(atoms), std::move(*sum)}};
    return M{M::BondOrderSum{std::move(bonds), std::move(*sum)}};
  }
  if (kind == "connected") {
    std::optional<std::vector<AtomRef>> atoms;
    auto r = read_map(reader, [&](std::string_view key, EdnStreamDeserializer& s) -> std::expected<void, EdnError> {
      if (key != "atoms") return skip(s);
      auto l = read_atom_refs(s);
      if (!l) return std::unexpected(std::move(l.error()));
      atoms = std::move(*l);
      return {};
    });
    if (!r) return std::unexpected(std::move(r.error()));
    // Nothing is required here: {:connected {}} gives a Connected whose `atoms` is an empty
    // optional.
    return M{M::Connected{std::move(atoms)}};
  }
  if (kind == "unpaired-electron-coupling") {
    std::optional<std::vector<AtomRef>> atoms;
    std::optional<ir::UnpairedElectronsForm> spin;
    auto r = read_map(reader, [&](std::string_view key, EdnStreamDeserializer& s) -> std::expected<void, EdnError> {
      if (key == "atoms") {
        auto l = read_atom_refs(s);
        if (!l) return std::unexpected(std::move(l.error()));
        atoms = std::move(*l);
        return {};
      }
      if (key == "unpaired-electrons") {
        auto u = read_unpaired_electrons(s);
        if (!u) return std::unexpected(std::move(u.error()));
        spin = std::move(*u);
        return {};
      }
      return skip(s);
    });
    if (!r) return std::unexpected(std::move(r.error()));
    // :atoms may be left out, but the electrons may not, since the node holds them directly and
    // not as an optional.
    if (!spin) return std::unexpected(EdnError(missing("unpaired-electrons", "unpaired-electron-coupling")));
    return M{M::UnpairedElectronCoupling{std::move(atoms), std::move(*spin)}};
  }
  // A wrong kind here is a mistake of the calling code, not of the document, so it stops instead
  // of returning an error. No return follows, so stopf must not come back.
  stopf("read_molecule_constraint_dsl called with non-molecule key {}", kind);
}

}  // namespace vesk::notation

namespace vesk::edn {

using namespace notation;

// Accepts exactly one entry with a keyword key, then hands the payload to the reader of that kind.
// {:connected {} :charge-sum {:sum 0}} fails with "got 2", and {} fails with "got 0".
std::expected<MoleculeConstraintDsl, DeError> FromEdn<MoleculeConstraintDsl>::from_edn(const Edn& v) {
  using M = MoleculeConstraintDsl;
  const auto* map = v.get_if<EdnMap>();
  if (!map)
    return std::unexpected(DeError(DeError::TypeMismatch{"molecule-constraint single-key map", v.kind_name(), {}}));
  if (map->size() != 1)
    return std::unexpected(
        DeError(DeError::Custom{fmt::format("molecule-constraint must have exactly one key, got {}", map->size())}));
  // The size test above is what makes front() valid. The bindings refer into `v`, so nothing is
  // copied before a payload reader runs.
  const auto& [key, payload] = map->entries().front();
  const auto* kw = key.get_if<EdnKeyword>();
  if (!kw)
    return std::unexpected(
        DeError(DeError::TypeMismatch{"keyword key", key.kind_name(), path_of("molecule-constraint")}));
  const std::string_view name = kw->name();
  if (name == "charge-sum") {
    auto s = parse_sum_map<AtomRef>(payload);
    if (!s) return std::unexpected(std::move(s.error()));
    return M{M::ChargeSum{std::move(s->first), std::move(s->second)}};
  }
  if (name == "bond-order-sum") {
    auto s = parse_sum_map<BondRef>(payload);
    if (!s) return std::unexpected(std::move(s.error()));
    return M{M::BondOrderSum{std::move(s->first), std::move(s->second)}};
  }
  if (name == "connected") {
    auto m = expect_map(payload, "connected");
    if (!m) return std::unexpected(std::move(m.error()));
    auto atoms = parse_optional_refs(**m);
    if (!atoms) return std::unexpected(std::move(atoms.error()));
    return M{M::Connected{std::move(*atoms)}};
  }
  if (name == "unpaired-electron-coupling") {
    auto m = expect_map(payload, "unpaired-electron-coupling");
    if (!m) return std::unexpected(std::move(m.error()));
    auto atoms = parse_optional_refs(**m);
    if (!atoms) return std::unexpected(std::move(atoms.error()));
    // Looked up after the atoms have been read, so a bad atom ref is reported ahead of missing
    // electrons.
    const Edn* u = (*m)->get_keyword("unpaired-electrons");
    if (!u) return std::unexpected(missing("unpaired-electrons", "unpaired-electron-coupling"));
    auto spin = parse_unpaired_electrons(*u);
    if (!spin) return std::unexpected(std::move(spin.error()));
    return M{M::UnpairedElectronCoupling{std::move(*atoms), std::move(*spin)}};
  }
  // Here the name comes straight from the document, so an unknown one is an ordinary error, unlike
  // in the stream reader.
  return std::unexpected(DeError(DeError::UnknownField{std::string(name), path_of("molecule-constraint")}));
}

// Fills the payload and notes the kind in one visit, then wraps both in the single-key map. A list
// is written only when its optional is engaged, so a ChargeSum without atoms becomes {:charge-sum
// {:sum n}} and reads back the same way. No kind has more than two payload keys, hence the
// capacity.
Edn ToEdn<MoleculeConstraintDsl>::to_edn(const MoleculeConstraintDsl& v) {
  using M = MoleculeConstraintDsl;
  auto payload = EdnMap::with_capacity(2);
  // Set in every branch of the visitor to a string literal, so the view is still valid when the
  // map is built below.
  std::string_view kind;
  std::visit(
      [&](const auto& x) {
        using A = std::remove_cvref_t<decltype(x)>;
        if constexpr (std::is_same_v<A, M::ChargeSum>) {
          kind = "charge-sum";
          if (x.atoms) payload.insert(Edn::keyword(std::string_view("atoms")), refs_edn(*x.atoms));
          payload.insert(Edn::keyword(std::string_view("sum")), ToEdn<NumDsl>::to_edn(x.sum));
        } else if constexpr (std::is_same_v<A, M::BondOrderSum>) {
          kind = "bond-order-sum";
          if (x.bonds) payload.insert(Edn::keyword(std::string_view("bonds")), refs_edn(*x.bonds));
          payload.insert(Edn::keyword(std::string_view("sum")), ToEdn<NumDsl>::to_edn(x.sum));
        } else if constexpr (std::is_same_v<A, M::Connected>) {
          kind = "connected";
          if (x.atoms) payload.insert(Edn::keyword(std::string_view("atoms")), refs_edn(*x.atoms));
        } else {
          // The last branch takes whatever alternative is left. A new one needs its own branch
          // above, or it would be written under this key if its fields happened to fit.
          kind = "unpaired-electron-coupling";
          if (x.atoms) payload.insert(Edn::keyword(std::string_view("atoms")), refs_edn(*x.atoms));
          payload.insert(Edn::keyword(std::string_view("unpaired-electrons")),
                         render_unpaired_electrons(x.unpaired_electrons));
        }
      },
      v.node);
  return single_key_map(kind, Edn(std::move(payload)));
}

}  // namespace vesk::edn
