// Atom forms: new, ground and undetermined tests, normal forms, meet and join,
// matches, equivalence, difference_to (what enters the update and what stays
// absent), the update's hash, AtomFieldKind and MoleculeDefaults.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <optional>
#include <vector>

#include "entity/entity_test_util.hpp"

namespace {

using namespace entity_test;
using vesk::debug;
using vesk::structural_hash;
using vesk::ir::AtomFieldKind;
using vesk::ir::MoleculeDefaults;
using vesk::ir::UnpairedElectronsUpdate;

// Checks the algebra of AtomForm with tables of named cases, where SCOPED_TRACE makes a failure
// name its row. Most rows start from GroundCarbon or the empty AtomForm and change a little
// through With, so the outcome rests on that change. Normal forms and equivalence settle when two
// spellings mean the same, and difference_to is then expected to leave equivalent scalar values
// out. The closing round trip feeds its updates to a local apply and judges the result by equiv.
// Each test builds its own forms, so the tests can run in any order.
TEST(EntityAtom, NewGroundUndetermined) {
  struct Case {
    const char* name;
    AtomForm form;
    // The two flags are not opposites: a literal element with everything else open is neither
    // undetermined nor ground.
    bool undetermined;
    bool ground;
  };
  const Case cases[] = {
      {"new, literal element", AtomForm::new_(El(Element::C)), false, false},
      {"new, undetermined element", AtomForm::new_(ElementForm::undetermined()), true, false},
      {"all literal, natural isotopes", GroundCarbon(), false, true},
      {"literal mass", With(GroundCarbon(), [](AtomForm& a) { a.isotope_mass = IsotopeMassForm::lit(13); }), false,
       true},
      {"isotope undetermined", With(GroundCarbon(), [](AtomForm& a) { a.isotope_mass = {}; }), false, false},
      {"mass set",
       With(GroundCarbon(),
            [](AtomForm& a) {
              // Two possible masses leave the isotope undecided, so the form is not ground
              // although 12 and 13 are both plain values.
              a.isotope_mass = IsotopeMassForm::lit_set({12, 13});
            }),
       false, false},
      {"charge set",
       With(GroundCarbon(),
            [](AtomForm& a) {
              a.charge = Set({0, 1});
            }),
       false, false},
      {"multiplicity open", With(GroundCarbon(), [](AtomForm& a) { a.unpaired_electrons.multiplicity = U(); }), false,
       false},
      {"literal constraint", With(GroundCarbon(), [](AtomForm& a) { a.constraints.set(Valence(Lit(4))); }), false,
       true},
      {"open constraint", With(GroundCarbon(), [](AtomForm& a) { a.constraints.set(Valence(From(3))); }), false, false},
      {"top with an undetermined entry", With(AtomForm{}, [](AtomForm& a) { a.constraints.set(Degree(U())); }), true,
       false},
      {"top with an open entry", With(AtomForm{}, [](AtomForm& a) { a.constraints.set(Degree(From(1))); }), false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Constraint entries count for both tests. Degree(U()) restricts nothing, so top stays
    // undetermined with it, while Degree(From(1)) ends that. Valence(Lit(4)) keeps GroundCarbon
    // ground, and Valence(From(3)) does not.
    EXPECT_EQ(is_undetermined(c.form), c.undetermined);
    EXPECT_EQ(is_ground(c.form), c.ground);
  }
  // new_ fills in the element and leaves every other field as a default AtomForm has it.
  EXPECT_EQ(AtomForm::new_(El(Element::N)), With(AtomForm{}, [](AtomForm& a) { a.element = El(Element::N); }));
}

// One empty set, in a scalar field or inside a constraint entry, is enough to make the whole form
// a contradiction. A set with one value turns into that literal, for example a charge of Set({-1})
// into Lit(-1).
TEST(EntityAtom, Normalize) {
  struct Case {
    const char* name;
    AtomForm input;
    std::optional<AtomForm> expected;  // none: Contradiction
  };
  const Case cases[] = {
      {"ground stays", GroundCarbon(), GroundCarbon()},
      {"one-element set becomes the literal", AtomForm::new_(ElementForm::lit_set(vesk::ir::ElementSet{Element::O})),
       AtomForm::new_(El(Element::O))},
      {"one-value charge set becomes the literal", With(GroundCarbon(), [](AtomForm& a) { a.charge = Set({-1}); }),
       With(GroundCarbon(), [](AtomForm& a) { a.charge = Lit(-1); })},
      {"empty charge set", With(GroundCarbon(), [](AtomForm& a) { a.charge = Set({}); }), std::nullopt},
      {"empty element set", AtomForm::new_(ElementForm::lit_set(vesk::ir::ElementSet{})), std::nullopt},
      {"empty multiplicity set", With(GroundCarbon(), [](AtomForm& a) { a.unpaired_electrons.multiplicity = Set({}); }),
       std::nullopt},
      {"undetermined entries dropped",
       With(GroundCarbon(),
            [](AtomForm& a) {
              // Only Degree(Lit(3)) survives. The ring entry goes too: its size 6 merely says
              // where it applies, and its value is undetermined.
              a.constraints = Atoms({Valence(U()), RingSize(6, U()), Degree(Lit(3))});
            }),
       With(GroundCarbon(), [](AtomForm& a) { a.constraints = Atoms({Degree(Lit(3))}); })},
      {"contradictory entry", With(GroundCarbon(), [](AtomForm& a) { a.constraints.set(Degree(Set({}))); }),
       std::nullopt},
      {"empty mass set", With(GroundCarbon(), [](AtomForm& a) { a.isotope_mass = IsotopeMassForm::lit_set({}); }),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case is const and is needed again below, so normalize gets a copy of its own.
    auto n = normalize(AtomForm(c.input));
    // This has to be an ASSERT: if only n held a value, reading c.expected below would be
    // undefined behaviour. It leaves the test at once, so later rows do not run after such a
    // failure.
    ASSERT_EQ(n.has_value(), c.expected.has_value()) << debug(c.input);
    if (n) {
      EXPECT_EQ(*n, *c.expected) << debug(*n);
      // Idempotent, and normalized agrees.
      EXPECT_EQ(*normalize(AtomForm(*n)), *n);
      // normalized takes the const input itself and returns its result in a holder, hence the
      // extra get().
      EXPECT_EQ(normalized(c.input)->get(), *n);
    }
  }
}

// meet narrows to what both sides allow and fails when nothing is left, while join widens until it
// covers both. Charges 0 and 1 therefore have no meet, and their join is Set({0, 1}).
TEST(EntityAtom, MeetJoin) {
  const auto charged = [](std::int64_t q) { return With(GroundCarbon(), [q](AtomForm& a) { a.charge = Lit(q); }); };
  struct Case {
    const char* name;
    AtomForm a, b;
    std::optional<AtomForm> meet, join;  // join none: nothing expected, checked below
  };
  const Case cases[] = {
      {"literal charges differ", charged(0), charged(1), std::nullopt,
       With(GroundCarbon(),
            [](AtomForm& a) {
              a.charge = Set({0, 1});
            })},
      {"with itself", GroundCarbon(), GroundCarbon(), GroundCarbon(), GroundCarbon()},
      {"top is the meet's identity", AtomForm{}, GroundCarbon(), GroundCarbon(), AtomForm{}},
      {"elements differ", AtomForm::new_(El(Element::C)), AtomForm::new_(El(Element::N)), std::nullopt,
       AtomForm::new_(ElementForm::lit_set(vesk::ir::ElementSet{Element::C, Element::N}))},
      {"constraint keys of both sides met, common keys joined",
       With(AtomForm{},
            [](AtomForm& a) {
              a.constraints = Atoms({Valence(Lit(4)), Degree(Lit(2))});
            }),
       With(AtomForm{},
            [](AtomForm& a) {
              a.constraints = Atoms({Degree(Set({1, 2})), RingAll(Lit(1))});
            }),
       With(AtomForm{},
            [](AtomForm& a) {
              // Valence and RingAll each stand on one side and pass through unchanged. Degree
              // stands on both, and Lit(2) met with Set({1, 2}) leaves Lit(2).
              a.constraints = Atoms({Valence(Lit(4)), Degree(Lit(2)), RingAll(Lit(1))});
            }),
       With(AtomForm{},
            [](AtomForm& a) {
              // A key missing on one side reads as undetermined there, so joining it would say
              // nothing and it drops out. The shared Degree widens from Lit(2) to Set({1, 2}).
              a.constraints = Atoms({Degree(Set({1, 2}))});
            })},
      {"conflicting constraint", With(AtomForm{}, [](AtomForm& a) { a.constraints = Atoms({Degree(Lit(2))}); }),
       With(AtomForm{}, [](AtomForm& a) { a.constraints = Atoms({Degree(Lit(3))}); }), std::nullopt,
       With(AtomForm{},
            [](AtomForm& a) {
              // A single conflicting entry, degree 2 against 3, sinks the meet even though all
              // scalar fields agree. The join still exists and lists both values.
              a.constraints = Atoms({Degree(Set({2, 3}))});
            })},
      {"multiplicity conflicts", GroundCarbon(),
       With(GroundCarbon(), [](AtomForm& a) { a.unpaired_electrons.multiplicity = Lit(3); }), std::nullopt,
       With(GroundCarbon(),
            [](AtomForm& a) {
              // GroundCarbon has multiplicity 1, so joining with 3 gives Set({1, 3}). The count is
              // equal on both sides and stays a literal.
              a.unpaired_electrons.multiplicity = Set({1, 3});
            })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m = meet(c.a, c.b);
    ASSERT_EQ(m.has_value(), c.meet.has_value());
    if (m) {
      EXPECT_EQ(*m, *c.meet) << debug(*m);
    }
    // is_compatible has to give the same answer as the existence of a meet, and to give it in
    // either argument order.
    EXPECT_EQ(is_compatible(c.a, c.b), c.meet.has_value());
    EXPECT_EQ(is_compatible(c.b, c.a), c.meet.has_value());
    const auto j = join(c.a, c.b);
    // A join is required in every row, also where the meet fails, because a wider form covering
    // both operands can be written for each of these pairs.
    ASSERT_TRUE(j.has_value());
    EXPECT_EQ(*j, *c.join) << debug(*j);
    // Both operands match their join; the meet matches both.
    EXPECT_TRUE(matches(*j, c.a));
    EXPECT_TRUE(matches(*j, c.b));
    // Rows without a meet have no form to compare here, so they end with the join checks.
    if (m) {
      EXPECT_TRUE(matches(c.a, *m));
      EXPECT_TRUE(matches(c.b, *m));
    }
  }
}

// matches is directional: the pattern comes first, and the target must be at least as specific.
// Top matches GroundCarbon, but GroundCarbon does not match top.
TEST(EntityAtom, Matches) {
  struct Case {
    const char* name;
    AtomForm pattern, target;
    bool expected;
  };
  const Case cases[] = {
      {"top matches ground", AtomForm{}, GroundCarbon(), true},
      {"ground does not match top", GroundCarbon(), AtomForm{}, false},
      {"element pattern", AtomForm::new_(El(Element::C)), GroundCarbon(), true},
      {"other element", AtomForm::new_(El(Element::N)), GroundCarbon(), false},
      {"charge range", With(AtomForm{}, [](AtomForm& a) { a.charge = From(0); }), GroundCarbon(), true},
      {"constraint missing from target reads undetermined",
       With(AtomForm{}, [](AtomForm& a) { a.constraints.set(Degree(Lit(3))); }), GroundCarbon(), false},
      {"undetermined pattern entry", With(AtomForm{}, [](AtomForm& a) { a.constraints.set(Degree(U())); }),
       GroundCarbon(), true},
      {"constraint present on target", With(AtomForm{}, [](AtomForm& a) { a.constraints.set(Degree(From(2))); }),
       With(GroundCarbon(), [](AtomForm& a) { a.constraints.set(Degree(Lit(3))); }), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // GroundCarbon has no degree entry, so the pattern Degree(Lit(3)) fails on it while
    // Degree(U()) passes. Once the target carries Degree(Lit(3)), the pattern Degree(From(2))
    // accepts it, since 3 lies in the range from 2 upward.
    EXPECT_EQ(matches(c.pattern, c.target), c.expected);
  }
}

// equiv compares what forms allow and not how they are spelled, so it can hold where == does not.
TEST(EntityAtom, Equiv) {
  const auto bad_charge = With(GroundCarbon(), [](AtomForm& a) { a.charge = Set({}); });
  const auto bad_element = AtomForm::new_(ElementForm::lit_set(vesk::ir::ElementSet{}));
  EXPECT_TRUE(equiv(bad_charge, bad_element));  // contradictory in different fields
  // A contradiction is equivalent to another contradiction, but not to a form that can be
  // satisfied.
  EXPECT_FALSE(equiv(bad_charge, GroundCarbon()));
  // Set({0}) normalizes to Lit(0), which is the charge GroundCarbon already has.
  EXPECT_TRUE(equiv(GroundCarbon(), With(GroundCarbon(), [](AtomForm& a) { a.charge = Set({0}); })));
  EXPECT_TRUE(equiv(GroundCarbon(), With(GroundCarbon(), [](AtomForm& a) { a.constraints.set(Valence(U())); })));
  EXPECT_FALSE(equiv(GroundCarbon(), With(GroundCarbon(), [](AtomForm& a) { a.charge = Lit(1); })));
}

// An absent scalar in the update means "leave as is", so a target that is undetermined must appear
// as a present U(). Constraints work by key: a removed key is named with an undetermined value,
// because leaving it out would keep the old entry.
TEST(EntityAtom, DifferenceTo) {
  struct Case {
    const char* name;
    AtomForm from, to;
    AtomUpdate expected;
  };
  const Case cases[] = {
      {"equal forms give the empty update", GroundCarbon(), GroundCarbon(), AtomUpdate{}},
      {"removed constraint: its undetermined entry",
       With(GroundCarbon(), [](AtomForm& a) { a.constraints.set(Valence(Lit(4))); }), GroundCarbon(),
       With(AtomUpdate{}, [](AtomUpdate& u) { u.constraints = Atoms({Valence(U())}); })},
      {"removed ring entry keeps its scope",
       With(GroundCarbon(), [](AtomForm& a) { a.constraints.set(RingSize(6, Lit(1))); }), GroundCarbon(),
       With(AtomUpdate{}, [](AtomUpdate& u) { u.constraints = Atoms({RingSize(6, U())}); })},
      {"undetermined target entry the receiver lacks is put in", GroundCarbon(),
       With(GroundCarbon(), [](AtomForm& a) { a.constraints.set(Degree(U())); }),
       With(AtomUpdate{}, [](AtomUpdate& u) { u.constraints = Atoms({Degree(U())}); })},
      {"equivalent entry left out", With(GroundCarbon(), [](AtomForm& a) { a.constraints.set(Degree(Lit(2))); }),
       With(GroundCarbon(), [](AtomForm& a) { a.constraints.set(Degree(Set({2}))); }), AtomUpdate{}},
      {"changed entry copied, others kept out",
       With(GroundCarbon(),
            [](AtomForm& a) {
              a.constraints = Atoms({Valence(Lit(4)), Degree(Lit(2))});
            }),
       With(GroundCarbon(),
            [](AtomForm& a) {
              // Valence is 4 on both sides and stays out of the update. Degree goes from 2 to 3,
              // and the update carries the new value 3, not the step between them.
              a.constraints = Atoms({Valence(Lit(4)), Degree(Lit(3))});
            }),
       With(AtomUpdate{}, [](AtomUpdate& u) { u.constraints = Atoms({Degree(Lit(3))}); })},
      {"equivalent charges leave charge absent", GroundCarbon(),
       With(GroundCarbon(), [](AtomForm& a) { a.charge = Set({0}); }), AtomUpdate{}},
      {"changed charge", GroundCarbon(), With(GroundCarbon(), [](AtomForm& a) { a.charge = Lit(-1); }),
       With(AtomUpdate{}, [](AtomUpdate& u) { u.charge = Lit(-1); })},
      {"undetermined target element is present", GroundCarbon(),
       With(GroundCarbon(), [](AtomForm& a) { a.element = {}; }),
       With(AtomUpdate{}, [](AtomUpdate& u) { u.element = ElementForm::undetermined(); })},
      {"only the multiplicity", GroundCarbon(),
       With(GroundCarbon(), [](AtomForm& a) { a.unpaired_electrons.multiplicity = Lit(3); }),
       With(AtomUpdate{},
            [](AtomUpdate& u) {
              // The two parts of the unpaired electrons are tracked apart: nullopt keeps the
              // count, and only the multiplicity is replaced.
              u.unpaired_electrons = UnpairedElectronsUpdate{std::nullopt, Lit(3)};
            })},
      {"every scalar field", AtomForm{}, GroundCarbon(),
       With(AtomUpdate{},
            [](AtomUpdate& u) {
              // Starting from top, every literal of GroundCarbon is a change, so this row also
              // spells out its scalar values. The expected update has no constraints because
              // GroundCarbon carries no entries.
              u.element = El(Element::C);
              u.isotope_mass = IsotopeMassForm::natural();
              u.charge = Lit(0);
              u.implicit_hydrogens = Lit(0);
              u.lone_pairs = Lit(0);
              u.unpaired_electrons = UnpairedElectronsUpdate{Lit(0), Lit(1)};
            })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto u = difference_to(c.from, c.to);
    EXPECT_EQ(u, c.expected) << debug(u);
    // is_empty must agree with equality to a default update. An update holding just Degree(U()) is
    // not empty, even though from and to are equivalent in that row.
    EXPECT_EQ(u.is_empty(), c.expected == AtomUpdate{});
  }
}

TEST(EntityAtom, UpdateHashAndDebug) {
  const auto u = difference_to(AtomForm{}, GroundCarbon());
  // The copy is a separate object with equal contents, so the hash may depend on contents alone.
  EXPECT_EQ(structural_hash(u), structural_hash(AtomUpdate(u)));
  EXPECT_NE(structural_hash(u), structural_hash(AtomUpdate{}));
  // An absent field and a present Undetermined one hash apart.
  EXPECT_NE(structural_hash(AtomUpdate{}), structural_hash(With(AtomUpdate{}, [](AtomUpdate& x) { x.charge = U(); })));
  // The full text is pinned, so renaming, reordering or adding a field of AtomForm also means
  // changing this string.
  EXPECT_EQ(debug(AtomForm{}),
            "AtomForm { element: Undetermined, isotope_mass: Undetermined, charge: Undetermined, "
            "implicit_hydrogens: Undetermined, lone_pairs: Undetermined, unpaired_electrons: "
            "UnpairedElectronsForm { count: Undetermined, multiplicity: Undetermined }, constraints: "
            "AtomConstraintsForm { entries: [] } }");
}

TEST(EntityAtom, Order) {
  // Element first, then the isotope mass, and the constraints last.
  EXPECT_LT(AtomForm::new_(El(Element::C)), AtomForm::new_(El(Element::N)));
  // An undetermined element sorts ahead of hydrogen, which puts the empty form before forms that
  // name an element.
  EXPECT_LT(AtomForm{}, AtomForm::new_(El(Element::H)));
  const auto with_entry = With(GroundCarbon(), [](AtomForm& a) { a.constraints.set(Valence(Lit(4))); });
  EXPECT_LT(GroundCarbon(), with_entry);  // a proper prefix first
  // The charge is compared before the constraints. with_entry has one entry more but charge 0, so
  // it precedes the form with charge 1 and no entries; with constraints compared first the order
  // would be reversed.
  EXPECT_LT(with_entry, With(GroundCarbon(), [](AtomForm& a) { a.charge = Lit(1); }));
}

TEST(EntityAtom, FieldKindAndDefaults) {
  const std::vector<AtomFieldKind> kinds = {AtomFieldKind::Element,   AtomFieldKind::IsotopeMass,
                                            AtomFieldKind::Charge,    AtomFieldKind::ImplicitHydrogens,
                                            AtomFieldKind::LonePairs, AtomFieldKind::UnpairedElectrons};
  // Enumerators print bare, without their type name, also inside a vector.
  EXPECT_EQ(debug(kinds), "[Element, IsotopeMass, Charge, ImplicitHydrogens, LonePairs, UnpairedElectrons]");
  const MoleculeDefaults d;
  // Every switch open (boolean switches on, unpaired counts Open), one byte each.
  for (auto f : std::bit_cast<std::array<std::uint8_t, MoleculeDefaults::switch_count>>(d)) EXPECT_EQ(f, 1);
  EXPECT_EQ(vesk::ir::AtomDefaults::switch_count, 12u);
  // The remaining ten switches are 4 for bonds, 3 for aromatic systems and 3 for multicenter
  // bonds.
  EXPECT_EQ(MoleculeDefaults::switch_count - vesk::ir::AtomDefaults::switch_count, 10u);
}

}  // namespace

namespace {

// The update applied as the editor applies it: present fields set, the
// constraints overlaid (an undetermined entry removes its key).
AtomForm apply(AtomForm a, const AtomUpdate& u) {
  // The test is for presence, not for the value: a present but undetermined element must still be
  // assigned, or the update could never widen a field.
  if (u.element) a.element = *u.element;
  if (u.isotope_mass) a.isotope_mass = *u.isotope_mass;
  if (u.charge) a.charge = *u.charge;
  if (u.implicit_hydrogens) a.implicit_hydrogens = *u.implicit_hydrogens;
  if (u.lone_pairs) a.lone_pairs = *u.lone_pairs;
  // This runs without a check because the update's unpaired electrons are not optional as a whole,
  // only their two parts are. Passing the current value lets absent parts keep what they had.
  a.unpaired_electrons = u.unpaired_electrons.apply_to(a.unpaired_electrons);
  // Keys that the update does not mention stay in place, which is why difference_to has to name
  // the keys it removes.
  a.constraints.update(u.constraints);
  return a;
}

// Applying difference_to(from, to) to `from` gives a form equivalent to `to`,
// for every pair of a table of forms; and between equivalent forms the update
// holds no scalar field.
TEST(EntityAtom, DifferenceRoundTrip) {
  const std::vector<AtomForm> forms = {
      AtomForm{},
      GroundCarbon(),
      AtomForm::new_(El(Element::N)),
      With(GroundCarbon(),
           [](AtomForm& a) {
             a.constraints = Atoms({Valence(Lit(4)), RingSize(6, Lit(1))});
           }),
      With(GroundCarbon(),
           [](AtomForm& a) {
             // Coming from the form above, Set({4}) and Lit(4) agree, so Valence needs no update,
             // while the ring entry must be removed by name.
             a.constraints = Atoms({Valence(Set({4})), Degree(U())});
           }),
      With(AtomForm{},
           [](AtomForm& a) {
             // Most fields here are open, so going to this form from GroundCarbon has to turn
             // literals back into undetermined values, and the way back has to fill them in.
             a.charge = From(-1);
             a.isotope_mass = IsotopeMassForm::lit_set({12, 13});
             a.constraints = Atoms({RingAll(Lit(2)), AromVal(Aromatic(Lit(1)))});
           }),
      With(GroundCarbon(),
           [](AtomForm& a) {
             // Compared with GroundCarbon both parts move: the count from 0 to 2, and the
             // multiplicity from 1 to undetermined.
             a.unpaired_electrons = UnpairedElectronsForm{Lit(2), U()};
           }),
  };
  // Seven forms give 49 ordered pairs, including each form with itself, so every change is tried
  // in both directions.
  for (const auto& from : forms)
    for (const auto& to : forms) {
      const auto u = difference_to(from, to);
      const auto applied = apply(from, u);
      // Strict equality would be too much to ask: where the target says Set({4}) and the source
      // Lit(4), the update leaves Valence out and the source's spelling remains.
      EXPECT_TRUE(equiv(applied, to)) << debug(from) << " -> " << debug(to) << " gave " << debug(applied);
      if (equiv(from, to)) {
        // Constraints are not part of this check, since an undetermined entry can enter the update
        // even between equivalent forms.
        EXPECT_FALSE(u.element || u.isotope_mass || u.charge || u.implicit_hydrogens || u.lone_pairs);
      }
    }
}

}  // namespace
