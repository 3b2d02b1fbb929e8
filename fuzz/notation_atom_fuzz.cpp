// libFuzzer harness for atom strings, atom update strings and the EDN face of
// atom constraints.
//
// The first byte picks what the rest of the input is read as:
//   0  an atom string: an accepted atom is written and the text reads back;
//      the first written text is stable and reads back equal (an expression
//      whose text is a plain integer, such as "++7" or "(1)", is written in
//      the literal's form); raising then
//      lowering under the concrete defaults, writing, reading and raising
//      again gives the raised atom;
//   1  an atom update string: the same text properties;
//   2  EDN text through the stream and tree readers of atom constraints: an
//      accepted constraint reads back equal from what it writes.
// A failed parse must carry a message. Any violation aborts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vesk/edn/all.hpp"
#include "vesk/notation/atom.hpp"
#include "vesk/notation/atom_constraint.hpp"

namespace {

using namespace vesk::notation;

[[noreturn]] void violated(const char* what) {
  std::fprintf(stderr, "fuzz property violated: %s\n", what);
  std::abort();
}

void require(bool ok, const char* what) {
  if (!ok) violated(what);
}

vesk::ir::AtomForm without_undetermined_constraints(vesk::ir::AtomForm a) {
  vesk::ir::AtomConstraintsForm kept;
  for (const auto& e : a.constraints)
    if (!vesk::ir::is_undetermined(e)) kept.set(e);
  a.constraints = std::move(kept);
  return a;
}

void check_atom(std::string_view text) {
  auto a = parse_atom(text);
  if (!a) {
    require(!a.error().message().empty(), "atom failures carry a message");
    return;
  }
  const std::string w1 = fmt_atom(*a);
  auto b = parse_atom(w1);
  require(b.has_value(), "written atom text reads back");
  require(fmt_atom(*b) == w1, "atom text is written the same after a round trip");
  auto c = parse_atom(w1);
  require(c.has_value() && *c == *b, "written atom text reads back equal");
  require(b->form == without_undetermined_constraints(b->form), "written text holds no undetermined constraint");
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
    return;
  }
  const std::string w1 = fmt_atom_update(*u);
  auto v = parse_atom_update(w1);
  require(v.has_value(), "written update text reads back");
  require(fmt_atom_update(*v) == w1, "update text is written the same after a round trip");
  auto x = parse_atom_update(w1);
  require(x.has_value() && *x == *v, "written update text reads back equal");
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: check_atom(text); break;
    case 1: check_update(text); break;
    default: check_edn(text); break;
  }
  return 0;
}
