// libFuzzer harness for the string grammars of the notation and their EDN
// faces.
//
// The first byte picks what the rest of the input is read as:
//   0  a numeric form (parse_num): an accepted text is written, the written
//      text reads back to an equivalent form and is written again to the same
//      text; written at a value position (fmt_value_num) it reads back equal;
//   1  a predicate list of charge, unpaired-electron and ring-membership
//      predicates: what the writers produce reads back to the values read and
//      is written the same again;
//   2  a boolean, then electron counts: accepted counts read back from what
//      they write, and so does an accepted boolean through its EDN face;
//   3  EDN text through the stream readers of NumDsl, BooleanDsl, stereo
//      ligands and every entity reference: the reader never moves past the
//      end, an accepted numeric form, boolean or plain reference reads back
//      from what it writes, and when the text is one EDN value without "/"
//      that the tree reader of the same type accepts too, both readers give
//      the same value.
// A failed parse must carry a message. Any violation aborts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "property.hpp"
#include "vesk/edn/all.hpp"
#include "vesk/notation/num.hpp"
#include "vesk/notation/refs.hpp"
#include "vesk/notation/shared.hpp"

namespace {

using namespace vesk::notation;
using vesk::ir::NumForm;

using fuzz_property::require;

void check_num(std::string_view text) {
  auto f = parse_num(text);
  if (!f) {
    // A number past the 64-bit range, or a ring size past 255, is named as
    // such; every other failure is a syntax error.
    const std::string message = f.error().message();
    const bool out_of_range = message.find("is out of the 64-bit range") != std::string::npos ||
                              message.find("is above 255") != std::string::npos;
    require(message == "syntax error" || (f.error().kind() == ParseError::Kind::InvalidValue && out_of_range),
            "numeric failures are syntax errors or numbers out of range");
    return;
  }
  const std::string w1 = fmt_num(*f);
  auto g = parse_num(w1);
  require(g.has_value(), "written numeric text reads back");
  require(fmt_num(*g) == w1, "numeric text is written the same after a round trip");
  require(*g == *parse_num(w1), "reading is deterministic");
  require(vesk::ir::equiv(*g, *f), "written numeric text reads back to an equivalent form");
  std::string w2;
  fmt_value_num(w2, *f);
  auto h = parse_num(w2);
  require(h.has_value() && *h == *f, "numeric text written at a value position reads back equal");
}

struct Predicates {
  NumForm charge;
  vesk::ir::UnpairedElectronsForm spin;
  vesk::ir::RingMembershipForm ring;
};

std::expected<Predicates, ParseError> parse_predicates(std::string_view text) {
  static constexpr std::string_view tags[] = {"#c", "#u", "#s", "#R"};
  return parse_whole(text, [](Cursor& c) -> PResult<Predicates> {
    Predicates p;
    auto r = predicate_list(c, tags, unknown_bond_predicate, [&](std::size_t i, Cursor& cur) -> PResult<void> {
      if (i == 0) {
        auto v = charge(cur);
        if (!v) return std::unexpected(std::move(v.error()));
        if (!vesk::ir::is_undetermined(p.charge)) return hard_fail(duplicate_bond_predicate("#c"));
        p.charge = std::move(*v);
        return {};
      }
      if (i == 3) {
        auto v = ring_membership(cur);
        if (!v) return std::unexpected(std::move(v.error()));
        p.ring = std::move(*v);
        return {};
      }
      auto v = optional_value(cur);
      if (!v) return std::unexpected(std::move(v.error()));
      using C = UnpairedElectronsPredicate::Component;
      return apply_unpaired_electrons_predicate(p.spin, {i == 1 ? C::Count : C::Multiplicity, std::move(*v)},
                                                duplicate_bond_predicate);
    });
    if (!r) return std::unexpected(std::move(r.error()));
    return p;
  });
}

std::string write_predicates(const Predicates& p) {
  std::string out;
  fmt_charge(out, p.charge);
  fmt_unpaired_electrons(out, p.spin);
  fmt_ring_membership(out, p.ring);
  return out;
}

void check_predicates(std::string_view text) {
  auto p = parse_predicates(text);
  if (!p) {
    require(!p.error().message().empty(), "predicate failures carry a message");
    return;
  }
  // An expression whose value is a plain integer ("#c++2") is written in
  // parentheses ("#c(2)"), so the values read back from the first text.
  const std::string w1 = write_predicates(*p);
  auto q = parse_predicates(w1);
  require(q.has_value(), "written predicates read back");
  require(q->charge == p->charge && q->spin == p->spin, "written charge and spin read back as read");
  // A ring count whose scope is All and whose count is undetermined is not
  // written: the predicate is left out.
  if (!vesk::ir::is_undetermined(p->ring.count)) require(q->ring == p->ring, "written ring membership reads back");
  require(write_predicates(*q) == w1, "predicates are written the same after a round trip");
}

void check_boolean(std::string_view text) {
  auto b = parse_boolean(text);
  require(b.has_value() == (text.empty() || text == "+" || text == "!" || text == "*"), "boolean language");
  if (b) {
    auto back = vesk::edn::from_edn<BooleanDsl>(vesk::edn::to_edn(BooleanDsl{*b}));
    require(back.has_value() && back->form == *b, "a boolean reads back from its EDN");
  }
  auto counts = parse_whole(text, electron_counts);
  if (!counts) return;
  std::string written;
  fmt_electron_counts(written, *counts);
  auto back = parse_whole(written, electron_counts);
  require(back.has_value() && *back == *counts, "electron counts read back from what they write");
}

template <class Read>
auto run_stream(std::string_view text, Read read) {
  vesk::edn::EdnStreamDeserializer s(text);
  auto r = read(s);
  require(s.position() <= text.size(), "the pull reader stays within the text");
  if (!r) require(!r.error().message().empty(), "stream failures carry a message");
  return r;
}

template <class Ref, class Read>
void check_ref(std::string_view text, Read read) {
  auto r = run_stream(text, read);
  if (!r) return;
  if constexpr (!std::is_same_v<Ref, AtomRef>) {
    if (r->as_structural()) return;
  }
  if (const auto* k = r->as_keyword(); k && k->text.find('/') != std::string::npos) return;
  auto back = vesk::edn::from_edn<Ref>(vesk::edn::to_edn(*r));
  require(back.has_value() && *back == *r, "a plain reference reads back from what it writes");
}

template <class Ref, class Read>
void agree(std::string_view text, const vesk::edn::Edn& value, Read read) {
  auto tree = vesk::edn::from_edn<Ref>(value);
  if (!tree) return;
  vesk::edn::EdnStreamDeserializer s(text);
  auto stream = read(s);
  if (stream) require(*stream == *tree, "reference: tree and stream readers agree");
}

void check_stream(std::string_view text) {
  if (auto n = run_stream(text, read_num_dsl)) {
    auto back = vesk::edn::from_edn<NumDsl>(vesk::edn::to_edn(*n));
    require(back.has_value(), "a numeric form reads back from its EDN");
    require(fmt_num(back->form) == fmt_num(n->form), "a numeric form's EDN reads back to the same text");
  }
  auto boolean = run_stream(text, read_boolean_dsl);
  if (boolean) {
    auto back = vesk::edn::from_edn<BooleanDsl>(vesk::edn::to_edn(*boolean));
    require(back.has_value() && *back == *boolean, "a boolean reads back from its EDN");
  }
  auto ligand = run_stream(text, read_stereo_ligand);
  check_ref<AtomRef>(text, read_atom_ref);
  check_ref<BondRef>(text, read_bond_ref);
  check_ref<DativeBondRef>(text, read_dative_bond_ref);
  check_ref<AromaticSystemRef>(text, read_aromatic_system_ref);
  check_ref<MulticenterBondRef>(text, read_multicenter_bond_ref);
  check_ref<NoncovalentBondRef>(text, read_noncovalent_bond_ref);
  check_ref<StereoAtomRef>(text, read_stereo_atom_ref);
  check_ref<StereoBondRef>(text, read_stereo_bond_ref);
  // The tree readers over the same text, when it is one EDN value: what both
  // readers accept, they read the same (texts with "/" aside: namespaced
  // keywords are read differently by the two readers on purpose).
  if (text.find('/') != std::string_view::npos) return;
  auto v = vesk::edn::read_string(text);
  if (!v) return;
  if (auto t = vesk::edn::from_edn<NumDsl>(*v)) {
    vesk::edn::EdnStreamDeserializer s(text);
    if (auto n = read_num_dsl(s)) require(*n == *t, "numeric form: tree and stream readers agree");
  }
  if (auto t = vesk::edn::from_edn<BooleanDsl>(*v); t && boolean)
    require(*t == *boolean, "boolean: tree and stream readers agree");
  if (auto t = parse_stereo_ligand(*v); t && ligand)
    require(*t == *ligand, "stereo ligand: tree and stream readers agree");
  agree<AtomRef>(text, *v, read_atom_ref);
  agree<BondRef>(text, *v, read_bond_ref);
  agree<DativeBondRef>(text, *v, read_dative_bond_ref);
  agree<AromaticSystemRef>(text, *v, read_aromatic_system_ref);
  agree<MulticenterBondRef>(text, *v, read_multicenter_bond_ref);
  agree<NoncovalentBondRef>(text, *v, read_noncovalent_bond_ref);
  agree<StereoAtomRef>(text, *v, read_stereo_atom_ref);
  agree<StereoBondRef>(text, *v, read_stereo_bond_ref);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: check_num(text); break;
    case 1: check_predicates(text); break;
    case 2: check_boolean(text); break;
    default: check_stream(text); break;
  }
  return 0;
}
