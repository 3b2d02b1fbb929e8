// libFuzzer harness for the stereo texts of the notation and the EDN notation
// of stereo constraints.
//
// The first byte picks what the rest of the input is read as:
//   0  a stereo atom value: what the writer produces reads back as the value
//      without its undetermined entries, and is written the same again;
//   1  a stereo atom update: it is written (an update read from text always
//      has a text), and the text reads back as the same update;
//   2  a stand-alone coset of degree 4, 5 or 6 (the second byte): the written
//      coset reads back the same;
//   3  EDN text through every stream reader of stereo values; a value that
//      the tree reader also accepts is the same value, and a tree value reads
//      back from what it writes.
// A failed parse must carry a message; a failed text parse also the offset in
// the text where reading stopped, and a failed value or update its message
// for a string read alone, naming that offset and what stands there. Any
// violation aborts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "property.hpp"
#include "vesk/edn/all.hpp"
#include "vesk/notation/stereo.hpp"
#include "vesk/notation/stereo_values.hpp"

namespace {

using namespace vesk::notation;
using vesk::edn::Edn;
using vesk::edn::EdnStreamDeserializer;
using vesk::edn::FromEdn;
using vesk::edn::ToEdn;
using vesk::ir::StereoKind;

using fuzz_property::require;

void check_stop(const vesk::notation::ParseError& e, std::string_view text) {
  require(e.offset().has_value() && *e.offset() <= text.size(), "failures carry an offset within the text");
}

// Read alone, the failure also says where reading stopped and what stands
// there, unless its own words name the offset already.
void check_said_alone(const vesk::notation::ParseError& e) {
  const std::string at = " at offset " + std::to_string(*e.offset());
  require(e.message_alone().contains(at + " (") || e.message().contains(at + " "),
          "a string read alone names the offset and what stands there");
}

void check_value(std::string_view text) {
  auto v = parse_stereo_atom(text);
  if (!v) {
    require(!v.error().message().empty(), "failures carry a message");
    check_stop(v.error(), text);
    check_said_alone(v.error());
    return;
  }
  const std::string w1 = fmt_stereo_atom(*v);
  auto back = parse_stereo_atom(w1);
  require(back.has_value(), "a written stereo value reads back");
  vesk::ir::StereoAtomForm expected;
  expected.configuration = v->configuration;
  for (const auto& e : v->constraints)
    if (!vesk::ir::is_undetermined(e)) expected.constraints.set(e);
  require(*back == expected, "a stereo value reads back as itself without undetermined entries");
  require(fmt_stereo_atom(*back) == w1, "stereo text is written the same after a round trip");
}

void check_update(std::string_view text) {
  auto u = parse_stereo_atom_update(text);
  if (!u) {
    require(!u.error().message().empty(), "failures carry a message");
    check_stop(u.error(), text);
    check_said_alone(u.error());
    return;
  }
  std::string w1;
  require(fmt_stereo_atom_update(w1, *u).has_value(), "an update read from text has a text");
  auto back = parse_stereo_atom_update(w1);
  require(back.has_value(), "a written update reads back");
  require(*back == *u, "an update reads back as itself");
}

void check_coset(std::string_view text, std::size_t degree) {
  auto c = parse_stereo_coset(text, degree);
  if (!c) {
    check_stop(c.error(), text);
    return;
  }
  std::string w1;
  fmt_stereo_coset(w1, *c);
  auto back = parse_stereo_coset(w1, degree);
  require(back.has_value() && *back == *c, "a written coset reads back");
}

template <class T, class Read>
void check_stream(std::string_view text, const std::expected<Edn, vesk::edn::EdnError>& tree, Read&& read) {
  EdnStreamDeserializer s(text);
  auto r = read(s);
  if (!r) {
    require(!r.error().message().empty(), "failures carry a message");
    return;
  }
  if (!tree) return;
  auto t = FromEdn<T>::from_edn(*tree);
  if (t) require(*t == *r, "tree and stream readers agree");
}

template <class T>
void check_tree_round_trip(const Edn& value) {
  auto t = FromEdn<T>::from_edn(value);
  if (!t) return;
  auto back = FromEdn<T>::from_edn(ToEdn<T>::to_edn(*t));
  require(back.has_value() && *back == *t, "a tree value reads back from what it writes");
}

void check_edn(std::string_view text) {
  const auto tree = vesk::edn::read_string(text);
  check_stream<TopicityDsl>(text, tree, [](auto& s) { return read_topicity(s); });
  check_stream<StereogenicityDsl>(text, tree, [](auto& s) { return read_stereogenicity(s); });
  check_stream<CisTransStereoDsl>(text, tree, [](auto& s) { return read_cis_trans_stereo_dsl(s); });
  check_stream<StereoCosetDsl>(text, tree, [](auto& s) { return read_stereo_coset_dsl(s, 4); });
  for (std::size_t k = 0; k < StereoKind::COUNT; ++k) {
    const StereoKind kind = *StereoKind::from_index(k);
    EdnStreamDeserializer a(text);
    auto f = read_fluxionality(a, kind);
    if (f && tree) {
      if (auto t = read_edn_fluxionality(*tree, kind)) require(*t == *f, "fluxionality readers agree");
    }
    EdnStreamDeserializer b(text);
    auto l = read_ligand_symmetry(b, kind);
    if (l && tree) {
      if (auto t = read_edn_ligand_symmetry(*tree, kind)) require(*t == *l, "ligand-symmetry readers agree");
    }
  }
  if (!tree) return;
  check_tree_round_trip<StereoAtomConstraintDsl>(*tree);
  check_tree_round_trip<StereoBondConstraintDsl>(*tree);
  check_tree_round_trip<TopicityDsl>(*tree);
  check_tree_round_trip<StereogenicityDsl>(*tree);
  check_tree_round_trip<TetrahedralStereoDsl>(*tree);
  check_tree_round_trip<StereoCosetDsl>(*tree);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0: check_value(rest); break;
    case 1: check_update(rest); break;
    case 2:
      if (!rest.empty()) check_coset(rest.substr(1), 4 + static_cast<std::size_t>(rest[0]) % 3);
      break;
    default: check_edn(rest); break;
  }
  return 0;
}
