// Entity references (both readers, writing) and the shared EDN reading helpers.

#include <gtest/gtest.h>

#include <string>

#include "vesk/edn/all.hpp"
#include "vesk/notation/edn_utils.hpp"
#include "vesk/notation/refs.hpp"

namespace {

using namespace vesk::notation;
using vesk::edn::Edn;
using vesk::edn::EdnStreamDeserializer;
using vesk::graph::StereoLigandKind;

// Parses text into a finished tree value for the readers that work on one. Malformed text throws,
// so a mistyped input ends the test with its own message and cannot pass for a reader's error.
Edn edn(std::string_view text) {
  auto v = vesk::edn::read_string(text);
  if (!v) throw std::runtime_error("bad EDN in test: " + v.error().message());
  return std::move(*v);
}

// The message of a value reader's failure, or "ok".
template <class Ref>
std::string tree_error(std::string_view text) {
  // The reader gets a value with no text behind it, so its messages carry a path such as <root>
  // and no byte offset.
  auto r = vesk::edn::from_edn<Ref>(edn(text));
  return r ? "ok" : r.error().message();
}

// The message of a stream reader's failure, or "ok". The result type follows from the callable
// passed in; Ref just names the family at the call. Text after the value is not looked at, so "ok"
// means that one value was read, not that the input ended there.
template <class Ref, class Read>
std::string stream_error(std::string_view text, Read read) {
  EdnStreamDeserializer s(text);
  auto r = read(s);
  return r ? "ok" : r.error().message();
}

TEST(EntityRefs, IndexKeywordAndNegative) {
  EXPECT_EQ(*vesk::edn::from_edn<AtomRef>(edn("0")), AtomRef::index(0));
  EXPECT_EQ(tree_error<AtomRef>("-1"), "value '-1' out of range for usize at <root>");
  EXPECT_EQ(tree_error<BondRef>("-1"), "value '-1' out of range for usize at <root>");
  EXPECT_EQ(tree_error<StereoBondRef>("-1"), "value '-1' out of range for usize at <root>");
  // The stream reader adds where the value stands in the text.
  EXPECT_EQ(stream_error<AtomRef>("-1", read_atom_ref),
            "value '-1' out of range for usize at <root> (the value starts at byte 0)");
  EXPECT_EQ(stream_error<BondRef>("-1", read_bond_ref),
            "value '-1' out of range for usize at <root> (the value starts at byte 0)");
  // Offsets count from the start of the whole text: the leading space is byte 0, so the minus sign
  // stands at byte 1.
  EXPECT_EQ(stream_error<StereoAtomRef>(" -7", read_stereo_atom_ref),
            "value '-7' out of range for usize at <root> (the value starts at byte 1)");
  // A comma, a comment and a discarded form are all skipped before the value, and their bytes
  // still count: the line break is byte 5, the discarded 9 is byte 9, and -12 starts at byte 11.
  EXPECT_EQ(stream_error<AtomRef>(" ,; c\n#_ 9 -12", read_atom_ref),
            "value '-12' out of range for usize at <root> (the value starts at byte 11)");
  // The two readers differ on a namespaced keyword: the tree reader keeps the name alone, "a1",
  // while the stream reader below keeps "ns/a1".
  EXPECT_EQ(*vesk::edn::from_edn<AtomRef>(edn(":ns/a1")), AtomRef::keyword("a1"));
  EdnStreamDeserializer s(":ns/a1");
  EXPECT_EQ(*read_atom_ref(s), AtomRef::keyword("ns/a1"));
  // A float is refused even when its value is whole; it is not converted to an index.
  EXPECT_EQ(tree_error<AtomRef>("2.0"), "type mismatch at <root>: expected atom ref (int or keyword), got float");
  EXPECT_EQ(tree_error<AtomRef>("{:atoms [0 1]}"),
            "type mismatch at <root>: expected atom ref (int or keyword), got map");
  EXPECT_EQ(tree_error<DativeBondRef>("\"x\""),
            "type mismatch at <root>: expected dative-bond ref (int, keyword, or structural map), got string");
  EXPECT_NE(stream_error<AtomRef>("2.0", read_atom_ref), "ok");
  EXPECT_EQ(stream_error<AtomRef>("", read_atom_ref), "unexpected end of input at byte 0");
  // When no value is found, the offset is the end of the text, here its full 16 bytes, and not the
  // place where the comment began.
  EXPECT_EQ(stream_error<AtomRef>("; only a comment", read_atom_ref), "unexpected end of input at byte 16");
  EXPECT_EQ(stream_error<AtomRef>(" #_ 5 ", read_atom_ref), "unexpected end of input at byte 6");
  // The discard marker drops exactly one value, so 9 is skipped and 5 is the reference.
  EdnStreamDeserializer d(" ,; c\n#_ 9 5");
  EXPECT_EQ(*read_atom_ref(d), AtomRef::index(5));
}

// A negative index fails the same way in every reference type, in both
// readers; the stream reader says where the value stands.
TEST(EntityRefs, NegativeIndexInEveryFamily) {
  // Both readers must give this same text; the stream form just adds the offset. A change to the
  // wording in one reader therefore shows up here for each family.
  const std::string want = "value '-1' out of range for usize at <root>";
  const std::string at_0 = want + " (the value starts at byte 0)";
  EXPECT_EQ(tree_error<AtomRef>("-1"), want);
  EXPECT_EQ(tree_error<BondRef>("-1"), want);
  EXPECT_EQ(tree_error<DativeBondRef>("-1"), want);
  EXPECT_EQ(tree_error<AromaticSystemRef>("-1"), want);
  EXPECT_EQ(tree_error<MulticenterBondRef>("-1"), want);
  EXPECT_EQ(tree_error<NoncovalentBondRef>("-1"), want);
  EXPECT_EQ(tree_error<StereoAtomRef>("-1"), want);
  EXPECT_EQ(tree_error<StereoBondRef>("-1"), want);
  EXPECT_EQ(stream_error<AtomRef>("-1", read_atom_ref), at_0);
  EXPECT_EQ(stream_error<BondRef>("-1", read_bond_ref), at_0);
  EXPECT_EQ(stream_error<DativeBondRef>("-1", read_dative_bond_ref), at_0);
  EXPECT_EQ(stream_error<AromaticSystemRef>("-1", read_aromatic_system_ref), at_0);
  EXPECT_EQ(stream_error<MulticenterBondRef>("-1", read_multicenter_bond_ref), at_0);
  EXPECT_EQ(stream_error<NoncovalentBondRef>("-1", read_noncovalent_bond_ref), at_0);
  EXPECT_EQ(stream_error<StereoAtomRef>("-1", read_stereo_atom_ref), at_0);
  EXPECT_EQ(stream_error<StereoBondRef>("-1", read_stereo_bond_ref), at_0);
  // The offset is that of the number at fault, not of the vector around it: the bracket is byte 0,
  // the tag starts at byte 1 and -1 at byte 4.
  EXPECT_EQ(stream_error<StereoLigandRef>("[:h -1]", read_stereo_ligand), want + " (the value starts at byte 4)");
  // Inside the structural forms of the other families too.
  EXPECT_EQ(stream_error<BondRef>("{:atoms [0 -1]}", read_bond_ref), want + " (the value starts at byte 11)");
  EXPECT_EQ(stream_error<DativeBondRef>("{:donors [1] :acceptor -1}", read_dative_bond_ref),
            want + " (the value starts at byte 23)");
  EXPECT_EQ(stream_error<StereoAtomRef>("{:site -1 :ligands [1 2 3 4]}", read_stereo_atom_ref),
            want + " (the value starts at byte 7)");
  // Two levels down the offset still counts from the start of the text. The ligand vector opens at
  // byte 31, the tagged pair at byte 36, and its -1 stands at byte 40.
  EXPECT_EQ(stream_error<StereoBondRef>("{:site {:atoms [0 1]} :ligands [2 3 [:h -1] 5]}", read_stereo_bond_ref),
            want + " (the value starts at byte 40)");
  // The largest index reads; one past it is no 64-bit EDN integer.
  EXPECT_EQ(*vesk::edn::from_edn<BondRef>(edn("9223372036854775807")), BondRef::index(9223372036854775807u));
  // One more than the largest signed 64-bit value must fail, but the wording of that failure is
  // left open here.
  EXPECT_NE(stream_error<BondRef>("9223372036854775808", read_bond_ref), "ok");
}

TEST(EntityRefs, StructuralForms) {
  auto bond = vesk::edn::from_edn<BondRef>(edn("{:atoms [1 0]}"));
  ASSERT_TRUE(bond);
  // The atoms keep the order in which they were written: [1 0] has atom 1 first and is not sorted.
  EXPECT_EQ(bond->as_structural()->atoms[0], AtomRef::index(1));
  EXPECT_EQ(tree_error<BondRef>("{:atoms [0 1 2]}"), "bond structural ref :atoms must have exactly 2 atoms, got 3");
  // The stream reader says where the reference, or the key at fault, starts.
  EXPECT_EQ(stream_error<BondRef>("{:atoms [0 1 2]}", read_bond_ref),
            "bond structural ref :atoms must have exactly 2 atoms, got 3 (the ref starts at byte 0)");
  // For a wrong count the offset is that of the reference's opening brace, which two leading
  // spaces put at byte 2.
  EXPECT_EQ(stream_error<BondRef>("  {:atoms [0]}", read_bond_ref),
            "bond structural ref :atoms must have exactly 2 atoms, got 1 (the ref starts at byte 2)");
  // The rule of exactly two atoms belongs to bonds; an aromatic system's list may even be empty.
  EXPECT_EQ(tree_error<AromaticSystemRef>("{:atoms []}"), "ok");
  // The atoms are valid in both texts, so the extra key alone causes the error, whether it comes
  // after :atoms or before it.
  for (const char* t : {"{:atoms [0 1] :id :b1}", "{:attrs {} :atoms [0 1]}"}) {
    EXPECT_EQ(tree_error<BondRef>(t), "bond structural ref must not carry :attrs or :id");
  }
  // Here the offset points at the offending key instead of the reference: :id starts at byte 14,
  // and in the next check :attrs comes first, at byte 1.
  EXPECT_EQ(stream_error<BondRef>("{:atoms [0 1] :id :b1}", read_bond_ref),
            "bond structural ref must not carry :attrs or :id (the key starts at byte 14)");
  EXPECT_EQ(stream_error<BondRef>("{:attrs {} :atoms [0 1]}", read_bond_ref),
            "bond structural ref must not carry :attrs or :id (the key starts at byte 1)");
  // The readers differ on a key they do not know: the tree reader passes over :order, while the
  // stream reader below reports it with its offset.
  EXPECT_EQ(tree_error<BondRef>("{:atoms [0 1] :order 2}"), "ok");
  EXPECT_EQ(stream_error<BondRef>("{:atoms [0 1] :order 2}", read_bond_ref),
            "unexpected key :order in bond structural ref (the key starts at byte 14)");
  // A repeated key is no error for the stream reader, and the later value replaces the earlier
  // one: the second atom is 3, from [2 3], not 1.
  EdnStreamDeserializer rep("{:atoms [0 1] :atoms [2 3]}");
  auto repeated = read_bond_ref(rep);
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->as_structural()->atoms[1], AtomRef::index(3));
  EXPECT_EQ(tree_error<DativeBondRef>("{:acceptor 0}"),
            "missing required field 'donors' at dative-bond structural ref");
  EXPECT_EQ(tree_error<DativeBondRef>("{:donors [1 2]}"),
            "missing required field 'acceptor' at dative-bond structural ref");
  EXPECT_EQ(stream_error<DativeBondRef>("{:acceptor 0}", read_dative_bond_ref),
            "missing required field 'donors' at dative-bond structural ref (the ref starts at byte 0)");
  // A wrong type under a key is reported at that key, while a missing field is reported at the
  // name of the reference form.
  EXPECT_EQ(tree_error<DativeBondRef>("{:donors 1 :acceptor 0}"), "type mismatch at :donors: expected vector, got int");
  EXPECT_EQ(tree_error<MulticenterBondRef>("{}"), "missing required field 'atoms' at multicenter-bond structural ref");
  EXPECT_EQ(stream_error<NoncovalentBondRef>("{}", read_noncovalent_bond_ref),
            "missing required field 'atoms' at noncovalent-bond structural ref (the ref starts at byte 0)");
}

TEST(EntityRefs, StereoReferencesAgreeInBothReaders) {
  const char* text = "{:site 0 :ligands [1 [:h 0] [:lp 0] :a7]}";
  // A bare index or keyword is an Atom ligand; the :h and :lp tags pick the other two kinds and
  // wrap the atom they belong to. Order counts, since the vectors are compared element by element.
  const std::vector<StereoLigandRef> ligands = {
      {AtomRef::index(1), StereoLigandKind::Atom},
      {AtomRef::index(0), StereoLigandKind::ImplicitHydrogen},
      {AtomRef::index(0), StereoLigandKind::LonePair},
      {AtomRef::keyword("a7"), StereoLigandKind::Atom},
  };
  const auto expected = StereoAtomRef::structural({AtomRef::index(0), ligands});
  EXPECT_EQ(*vesk::edn::from_edn<StereoAtomRef>(edn(text)), expected);
  EdnStreamDeserializer s(text);
  EXPECT_EQ(*read_stereo_atom_ref(s), expected);
  // The reader must have consumed the closing brace as well; anything left over would make this
  // check fail.
  EXPECT_TRUE(s.expect_eof());

  // The site of a stereo bond is itself a bond reference, so it may be structural in turn, and
  // both readers have to build the same nested value.
  auto sb = vesk::edn::from_edn<StereoBondRef>(edn("{:site {:atoms [0 1]} :ligands [2 3]}"));
  ASSERT_TRUE(sb);
  EXPECT_TRUE(sb->as_structural()->site.as_structural());
  EdnStreamDeserializer sbs("{:site {:atoms [0 1]} :ligands [2 3]}");
  EXPECT_EQ(*read_stereo_bond_ref(sbs), *sb);

  EXPECT_EQ(stream_error<StereoLigandRef>("[:x 0]", read_stereo_ligand),
            "unknown stereo ligand tag :x (the keyword starts at byte 1)");
  EXPECT_EQ(parse_stereo_ligand(edn("[:x 0]")).error().message(), "unknown stereo ligand tag :x");
  // A two-element vector is taken as a tagged ligand, so the complaint is about its first element.
  // In the next check a vector with just a tag gets the plain atom reference's message instead.
  EXPECT_EQ(parse_stereo_ligand(edn("[1 2]")).error().message(),
            "type mismatch at stereo-ligand: expected ligand tag keyword, got int");
  EXPECT_EQ(parse_stereo_ligand(edn("[:h]")).error().message(),
            "type mismatch at <root>: expected atom ref (int or keyword), got vector");
  EXPECT_EQ(tree_error<StereoAtomRef>("{:site 0}"), "missing required field 'ligands' at stereo-atom structural ref");
  EXPECT_EQ(stream_error<StereoAtomRef>("{:ligands []}", read_stereo_atom_ref),
            "missing required field 'site' at stereo-atom structural ref (the ref starts at byte 0)");
  // The inner error passes through with its own offset: byte 7 is the brace of the :site map,
  // while the outer reference starts at byte 0.
  EXPECT_EQ(stream_error<StereoBondRef>("{:site {:atoms [0]} :ligands []}", read_stereo_bond_ref),
            "bond structural ref :atoms must have exactly 2 atoms, got 1 (the ref starts at byte 7)");
  EXPECT_EQ(tree_error<StereoAtomRef>("{:site 0 :ligands 3}"), "type mismatch at :ligands: expected vector, got int");
}

TEST(EntityRefs, WritingAndRereading) {
  using vesk::edn::to_edn;
  EXPECT_EQ(to_edn(BondRef::index(3)), Edn::integer(3));
  EXPECT_EQ(to_edn(BondRef::keyword("b1")), Edn::keyword(std::string_view("b1")));
  EXPECT_EQ(*vesk::edn::from_edn<BondRef>(to_edn(BondRef::keyword("b1"))), BondRef::keyword("b1"));
  EXPECT_EQ(*vesk::edn::from_edn<AtomRef>(to_edn(AtomRef::index(7))), AtomRef::index(7));
  // An index or a keyword can be written, but a structural reference cannot: writing one raises
  // vesk::Stop instead of returning a value, so callers have to turn it into one of the other two
  // forms first.
  EXPECT_THROW((void)to_edn(StereoAtomRef::structural({AtomRef::index(0), {}})), vesk::Stop);
  // EXPECT_THROW checks the exception's type alone, so the message is compared in a catch block.
  try {
    (void)to_edn(DativeBondRef::structural({{}, AtomRef::index(0)}));
  } catch (const vesk::Stop& e) {
    EXPECT_STREQ(e.what(), "dative-bond structural refs are input-only and never rendered");
  }
  const vesk::AtomId ids[] = {vesk::AtomId(0), vesk::AtomId(5)};
  EXPECT_EQ(format_atom_ids(ids), "[0 5]");
  EXPECT_EQ(format_atom_ids({}), "[]");
}

TEST(EdnHelpers, TreeHelpers) {
  auto pair_of = [](std::string_view text) {
    // get_if points into the temporary that edn returns, which lives until the end of this
    // statement. The call that uses the pointer therefore has to stay in the same expression.
    auto r = atoms_pair(*edn(text).get_if<vesk::edn::EdnMap>(), "bond-entry");
    return r ? std::string("ok") : r.error().message();
  };
  EXPECT_EQ(pair_of("{:atoms [0 1 2]}"), "bond-entry :atoms must have exactly 2 atoms, got 3");
  EXPECT_EQ(pair_of("{:atoms [0]}"), "bond-entry :atoms must have exactly 2 atoms, got 1");
  EXPECT_EQ(pair_of("{}"), "missing required field 'atoms' at bond-entry");
  EXPECT_EQ(pair_of("{:atoms \"0 1\"}"), "type mismatch at :atoms: expected vector, got string");
  EXPECT_EQ(pair_of("{:atoms [0 \"x\"]}"), "type mismatch at <root>: expected atom ref (int or keyword), got string");
  // The list has three atoms and a bad one. The bad element is reported, so the elements are read
  // before their number is checked.
  EXPECT_EQ(pair_of("{:atoms [0 \"x\" 2]}"), "type mismatch at <root>: expected atom ref (int or keyword), got string");

  EXPECT_EQ(optional_id_keyword(*edn("{:id \"b1\"}").get_if<vesk::edn::EdnMap>()).error().message(),
            "type mismatch at :id: expected keyword, got string");
  // A missing :id is a success that holds no keyword, unlike the wrong type above, which is an
  // error. The outer star unwraps the result and leaves the optional to compare.
  EXPECT_EQ(*optional_id_keyword(*edn("{}").get_if<vesk::edn::EdnMap>()), std::nullopt);
  EXPECT_EQ(*optional_id_keyword(*edn("{:id :x/b1}").get_if<vesk::edn::EdnMap>()), "b1");

  EXPECT_EQ(parse_single_key_map(edn("{}"), "edit").error().message(), "edit must have exactly one key, got 0");
  EXPECT_EQ(parse_single_key_map(edn("{\"atom\" {}}"), "edit").error().message(),
            "type mismatch at edit: expected keyword key, got string");
  EXPECT_EQ(parse_single_key_map(edn("[:atom]"), "edit").error().message(),
            "type mismatch at edit: expected single-key map, got vector");
  // The namespace is dropped from the key, as the tree readers do for references, so :x/atom
  // selects "atom".
  EXPECT_EQ(parse_single_key_map(edn("{:x/atom 1}"), "edit")->first, "atom");
  EXPECT_EQ(pair(edn("[1 2 3]"), "span").error().message(), "span expects [left right]");
  EXPECT_EQ(*pair(edn("[1 2]"), "span")->second, Edn::integer(2));
  EXPECT_EQ(expect_map(edn("[]"), "dative-bond-entry").error().message(),
            "type mismatch at dative-bond-entry: expected map, got vector");
  EXPECT_EQ(single_key_map("and", Edn::integer(1)), edn("{:and 1}"));
}

TEST(EdnHelpers, StreamHelpers) {
  EdnStreamDeserializer s("{:and [1 2] :or [3]}");
  // The header call takes the opening brace and the first key and leaves the stream at the value.
  // The caller has to consume that value before asking for the close, as skip_value does here.
  EXPECT_EQ(*read_single_key_map_header(s), "and");
  EXPECT_TRUE(s.skip_value());
  // A second key is found where the closing brace should be, and the offset is where :or starts,
  // byte 12.
  EXPECT_EQ(consume_single_key_map_close(s, "constraint").error().message(),
            "constraint must have exactly one key (another key at byte 12)");
  EdnStreamDeserializer end("{:and 1");
  (void)read_single_key_map_header(end);
  (void)end.skip_value();
  EXPECT_EQ(consume_single_key_map_close(end, "constraint").error().message(),
            "constraint must have exactly one key (the text ends at byte 7)");
  // The closing brace is looked for past the comment and its line break, so the reported end is
  // the full length, 18, not the 8 where the comment starts.
  EdnStreamDeserializer comment("{:and 1 ; the end\n");
  (void)read_single_key_map_header(comment);
  (void)comment.skip_value();
  EXPECT_EQ(consume_single_key_map_close(comment, "atom delta").error().message(),
            "atom delta must have exactly one key (the text ends at byte 18)");
  EdnStreamDeserializer other("{:and 1 \"or\" 2}");
  (void)read_single_key_map_header(other);
  (void)other.skip_value();
  // What follows is a string and no keyword, so the message does not speak of another key; it just
  // gives the place, byte 8.
  EXPECT_EQ(consume_single_key_map_close(other, "constraint").error().message(),
            "constraint must have exactly one key (found at byte 8)");

  EdnStreamDeserializer empty("[]");
  EXPECT_TRUE(read_vec(empty, read_atom_ref)->empty());
  EdnStreamDeserializer cut("[");
  // The text ends after the bracket at byte 0, so the end is reported at byte 1; an unclosed
  // vector is an error and not an empty list.
  EXPECT_EQ(read_vec(cut, read_atom_ref).error().message(), "unexpected end of input at byte 1");

  // Keys outside a handler's table may be skipped whole.
  EdnStreamDeserializer m("{:atoms [0 1] :attrs \"1\" :note {:x [1 2]}}");
  std::vector<AtomRef> atoms;
  // The handler gets each key with the stream standing at its value, and has to consume that value
  // on the paths that succeed. Otherwise the map reader would go on in the middle of an entry.
  auto r =
      read_map(m, [&](std::string_view key, EdnStreamDeserializer& st) -> std::expected<void, vesk::edn::EdnError> {
        if (key == "atoms") {
          auto v = read_vec(st, read_atom_ref);
          if (!v) return std::unexpected(std::move(v.error()));
          atoms = std::move(*v);
          return {};
        }
        auto skipped = st.skip_value();
        // The error of skip_value is wrapped explicitly to give the error type that the handler's
        // declared result carries.
        if (!skipped) return std::unexpected(vesk::edn::EdnError(std::move(skipped.error())));
        return {};
      });
  ASSERT_TRUE(r);
  EXPECT_EQ(atoms.size(), 2u);
  EXPECT_TRUE(m.expect_eof());
  EXPECT_EQ(missing("sum", "charge-sum").message(), "missing required field 'sum' at charge-sum");
  EXPECT_EQ(eof_err().message(), "unexpected end of input");
  EdnStreamDeserializer spaces("  ");
  EXPECT_TRUE(spaces.expect_eof());
  // Given a stream, the message gains the stream's position. The check before it has already moved
  // past both spaces, hence byte 2.
  EXPECT_EQ(eof_err(spaces).message(), "unexpected end of input at byte 2");
}

}  // namespace
