// libFuzzer harness for the entity strings: atom strings, atom update
// strings and the EDN face of atom constraints, and the strings of the bond
// families (bonds, dative bonds, aromatic systems, multicenter bonds,
// noncovalent bonds) with their updates, EDN faces and constraint maps.
//
// The first byte picks what the rest of the input is read as:
//   0  an atom string: an accepted atom is written and the text reads back
//      as the value first read (its undetermined constraint entries, which
//      the writer leaves out, aside); the written text is stable; raising then
//      lowering under the concrete defaults, writing, reading and raising
//      again gives the raised atom;
//   1  an atom update string: the written text reads back as the update
//      first read, and is stable;
//   2  EDN text through the stream and tree readers of atom constraints: an
//      accepted constraint reads back equal from what it writes;
//   3 to 7  the same text read as a bond, dative-bond, aromatic-system,
//      multicenter-bond or noncovalent-bond value and update, and as EDN
//      text through the family's constraint-map readers: accepted values and
//      updates write a text that reads back as the value first read (values
//      without their undetermined constraint entries) and is written the same;
//      the EDN faces read back equal; under every defaults record, raising,
//      lowering, writing, reading and raising again gives the raised value;
//      an accepted constraint map reads back equal through both readers.
// A failed parse must carry a message and the offset in the text where
// reading stopped, and its message for a string read alone names that offset
// and what stands there. Any violation aborts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "property.hpp"
#include "vesk/edn/all.hpp"
#include "vesk/notation/aromatic_system.hpp"
#include "vesk/notation/atom.hpp"
#include "vesk/notation/atom_constraint.hpp"
#include "vesk/notation/bond.hpp"
#include "vesk/notation/noncovalent.hpp"

namespace {

using namespace vesk::notation;

using fuzz_property::require;

vesk::ir::AtomForm without_undetermined_constraints(vesk::ir::AtomForm a) {
  vesk::ir::AtomConstraintsForm kept;
  for (const auto& e : a.constraints)
    if (!vesk::ir::is_undetermined(e)) kept.set(e);
  a.constraints = std::move(kept);
  return a;
}

// A failed whole-string parse says where in the text reading stopped.
void check_stop(const ParseError& e, std::string_view text) {
  require(e.offset().has_value() && *e.offset() <= text.size(), "failures carry an offset within the text");
}

// Read alone, the failure also says where reading stopped and what stands
// there, unless its own words name the offset already.
void check_said_alone(const ParseError& e) {
  const std::string at = " at offset " + std::to_string(*e.offset());
  require(e.message_alone().contains(at + " (") || e.message().contains(at + " "),
          "a string read alone names the offset and what stands there");
}

void check_atom(std::string_view text) {
  auto a = parse_atom(text);
  if (!a) {
    require(!a.error().message().empty(), "atom failures carry a message");
    check_stop(a.error(), text);
    check_said_alone(a.error());
    return;
  }
  const std::string w1 = fmt_atom(*a);
  auto b = parse_atom(w1);
  require(b.has_value(), "written atom text reads back");
  require(fmt_atom(*b) == w1, "atom text is written the same after a round trip");
  auto c = parse_atom(w1);
  require(c.has_value() && *c == *b, "written atom text reads back equal");
  require(b->form == without_undetermined_constraints(b->form), "written text holds no undetermined constraint");
  require(b->form == without_undetermined_constraints(a->form), "written atom text reads back as the atom read");
  const auto d = vesk::ir::MoleculeDefaults::concrete();
  vesk::ir::AtomForm raised = b->form;
  raise_atom(raised, d);
  vesk::ir::AtomForm lowered = raised;
  lower_atom(lowered, d);
  auto back = parse_atom(fmt_atom(lowered));
  require(back.has_value(), "lowered atom text reads back");
  raise_atom(back->form, d);
  require(back->form == without_undetermined_constraints(raised), "raise after lower gives the raised atom");
}

void check_update(std::string_view text) {
  auto u = parse_atom_update(text);
  if (!u) {
    require(!u.error().message().empty(), "update failures carry a message");
    check_stop(u.error(), text);
    check_said_alone(u.error());
    return;
  }
  const std::string w1 = fmt_atom_update(*u);
  auto v = parse_atom_update(w1);
  require(v.has_value(), "written update text reads back");
  require(fmt_atom_update(*v) == w1, "update text is written the same after a round trip");
  auto x = parse_atom_update(w1);
  require(x.has_value() && *x == *v, "written update text reads back equal");
  require(*v == *u, "written update text reads back as the update read");
}

void check_edn(std::string_view text) {
  vesk::edn::EdnStreamDeserializer s(text);
  if (auto r = read_atom_constraint_dsl(s)) {
    const auto v = vesk::edn::ToEdn<AtomConstraintDsl>::to_edn(*r);
    auto back = vesk::edn::from_edn<AtomConstraintDsl>(v);
    require(back.has_value() && *back == *r, "atom constraint EDN round trip");
  }
  if (auto v = vesk::edn::read_string(text)) {
    if (auto r = vesk::edn::from_edn<AtomConstraintDsl>(*v)) {
      auto back = vesk::edn::from_edn<AtomConstraintDsl>(vesk::edn::ToEdn<AtomConstraintDsl>::to_edn(*r));
      require(back.has_value() && *back == *r, "atom constraint tree round trip");
    }
  }
}

// Every defaults record of the families that have defaults: each flag on and
// off, spin modes 0, 1 and 2.
template <class F>
std::vector<typename F::Defaults> every_defaults_record() {
  using D = typename F::Defaults;
  std::vector<D> out;
  for (int bits = 0; bits < 8; ++bits)
    for (std::uint8_t spin = 0; spin < 3; ++spin) {
      D d;
      d.charge_open = (bits & 1) != 0;
      d.unpaired_multiplicity_open = (bits & 2) != 0;
      if constexpr (std::is_same_v<D, vesk::ir::BondDefaults>)
        d.cis_trans_stereo_open = (bits & 4) != 0;
      else if (bits >= 4)
        continue;
      d.unpaired_count = vesk::ir::unpaired_count_default(spin);
      out.push_back(d);
    }
  return out;
}
void raise(vesk::ir::BondForm& b, const vesk::ir::BondDefaults& d) { raise_bond(b, d); }
template <class Tag>
void raise(vesk::ir::ElectronSystemForm<Tag>& f, const vesk::ir::ElectronSystemDefaults& d) {
  raise_electron_system(f, d);
}

template <class F>
void check_family(std::string_view text) {
  if (auto a = parse_entity<F>(text)) {
    const std::string w1 = fmt_entity<F>(a->form);
    auto b = parse_entity<F>(w1);
    require(b.has_value(), "written bond-family text reads back");
    require(fmt_entity<F>(b->form) == w1, "bond-family text is written the same after a round trip");
    for (const auto& e : b->form.constraints)
      require(!vesk::ir::is_undetermined(e), "written bond-family text holds no undetermined constraint");
    auto first = a->form;
    decltype(first.constraints) kept;
    for (const auto& e : first.constraints)
      if (!vesk::ir::is_undetermined(e)) kept.set(e);
    first.constraints = std::move(kept);
    require(b->form == first, "written bond-family text reads back as the value read");
    auto face = vesk::edn::from_edn<EntityDsl<F>>(vesk::edn::ToEdn<EntityDsl<F>>::to_edn(*b));
    require(face.has_value() && *face == *b, "bond-family EDN face reads back equal");
    if constexpr (!std::is_same_v<typename F::Defaults, NoDefaults>) {
      static const auto records = every_defaults_record<F>();
      for (const auto& d : records) {
        auto raised = b->form;
        raise(raised, d);
        const auto lowered = EntityDsl<F>::from_ir(raised, d);
        auto back = parse_entity<F>(fmt_entity<F>(lowered.form));
        require(back.has_value() && back->form == lowered.form, "lowered bond-family text reads back equal");
        raise(back->form, d);
        require(back->form == raised, "raise after lower gives the raised bond-family value");
      }
    }
  } else {
    require(!a.error().message().empty(), "bond-family failures carry a message");
    check_stop(a.error(), text);
    check_said_alone(a.error());
  }
  if (auto u = parse_entity_update<F>(text)) {
    const std::string w1 = fmt_entity_update<F>(u->update);
    auto v = parse_entity_update<F>(w1);
    require(v.has_value(), "written bond-family update reads back");
    require(fmt_entity_update<F>(v->update) == w1, "bond-family update is written the same after a round trip");
    require(*v == *u, "written bond-family update reads back as the update read");
    auto face = vesk::edn::from_edn<EntityUpdateDsl<F>>(vesk::edn::ToEdn<EntityUpdateDsl<F>>::to_edn(*v));
    require(face.has_value() && *face == *v, "bond-family update EDN face reads back equal");
  } else {
    require(!u.error().message().empty(), "bond-family update failures carry a message");
    check_stop(u.error(), text);
    check_said_alone(u.error());
  }
  vesk::edn::EdnStreamDeserializer s(text);
  if (auto r = read_entity_constraint_dsl<F>(s)) {
    auto back = vesk::edn::from_edn<EntityConstraintDsl<F>>(vesk::edn::ToEdn<EntityConstraintDsl<F>>::to_edn(*r));
    require(back.has_value() && *back == *r, "bond-family constraint EDN round trip");
  }
  if (auto v = vesk::edn::read_string(text)) {
    if (auto r = vesk::edn::from_edn<EntityConstraintDsl<F>>(*v)) {
      const auto written = vesk::edn::to_text(vesk::edn::ToEdn<EntityConstraintDsl<F>>::to_edn(*r));
      require(written.has_value(), "bond-family constraint is written");
      vesk::edn::EdnStreamDeserializer again(*written);
      auto back = read_entity_constraint_dsl<F>(again);
      require(back.has_value() && *back == *r, "bond-family constraint tree and stream readers agree");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 8) {
    case 0: check_atom(text); break;
    case 1: check_update(text); break;
    case 2: check_edn(text); break;
    case 3: check_family<BondFamily>(text); break;
    case 4: check_family<DativeBondFamily>(text); break;
    case 5: check_family<AromaticSystemFamily>(text); break;
    case 6: check_family<MulticenterBondFamily>(text); break;
    default: check_family<NoncovalentBondFamily>(text); break;
  }
  return 0;
}
