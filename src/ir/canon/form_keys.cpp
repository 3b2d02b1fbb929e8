/*
 * Encodes the value forms that entities and constraints hold as tagged keys: the tag names the
 * kind of form, and the fields after it hold its contents. Arithmetic, predicate and stereo
 * expressions are trees, folded by tree_fold, which hands a combine function the keys of a node's
 * children. The forms are keyed as written, with no simplification, so two spellings of one
 * meaning can get different keys. Tags and field order are part of the key, and changing either
 * changes how forms compare.
 */
#include "form_keys.hpp"

#include "vesk/base/tree.hpp"
#include "vesk/chem/permutation.hpp"
#include "vesk/ir/constraints/ring.hpp"
#include "vesk/ir/constraints/stereo_values.hpp"
#include "vesk/ir/forms/boolean.hpp"
#include "vesk/ir/forms/element.hpp"
#include "vesk/ir/forms/isotope_mass.hpp"
#include "vesk/ir/forms/num.hpp"
#include "vesk/ir/forms/spin.hpp"
#include "vesk/ir/stereo/configuration.hpp"

#include <iterator>
#include <span>
#include <utility>
#include <vector>

namespace vesk::ir {

namespace {

using Key = CanonicalKeyValue;
using Keys = std::vector<CanonicalKeyValue>;

// The vector is filled by push_back because a braced list would copy the key, and with it
// everything nested inside.
Key one_field(std::uint16_t tag, Key k) {
  Keys fs;
  fs.push_back(std::move(k));
  return variant(tag, std::move(fs));
}

// The fields keep the order given, so a quotient and its inverse differ in their keys.
Key two_fields(std::uint16_t tag, Key a, Key b) {
  Keys fs;
  fs.push_back(std::move(a));
  fs.push_back(std::move(b));
  return variant(tag, std::move(fs));
}

// The keys of a node's children (a fold's results), moved into a list.
Keys moved(std::span<Key> keys) {
  return Keys(std::make_move_iterator(keys.begin()), std::make_move_iterator(keys.end()));
}

template <class Set>
Key signed_list(const Set& s) {
  // The values are taken in the set's own iteration order, so equal sets get equal keys as long as
  // they iterate alike.
  Keys out;
  for (auto v : s) out.push_back(Key::signed_(v));
  return Key::list(std::move(out));
}

template <class Set>
Key unsigned_list(const Set& s) {
  Keys out;
  for (auto v : s) out.push_back(Key::unsigned_(v));
  return Key::list(std::move(out));
}

Key element_list(const ElementSet& s) {
  Keys out;
  // Elements are keyed by atomic number, so carbon is written as 6.
  for (Element e : s) out.push_back(Key::unsigned_(e.atomic_number()));
  return Key::list(std::move(out));
}

// `args` holds the keys of the children in their written order and is empty for a literal or a
// variable. The keys are moved out, so each can be used once. Operands are not sorted: x + 2 and 2
// + x get different keys.
Key arith_combine(const ArithExpr& e, std::span<Key> args) {
  using K = ArithExpr::Kind;
  switch (e.kind()) {
    case K::Lit: return one_field(0, Key::signed_(e.get_if<ArithExpr::Lit>()->value));
    case K::Var: return one_field(1, Key::text(e.get_if<ArithExpr::Var>()->name));
    case K::Neg: return one_field(2, std::move(args[0]));
    case K::Sum: return one_field(3, Key::list(moved(args)));
    case K::Product: return one_field(4, Key::list(moved(args)));
    case K::Div: return two_fields(5, std::move(args[0]), std::move(args[1]));
    case K::Rem: return two_fields(6, std::move(args[0]), std::move(args[1]));
  }
  // Each kind needs a case and a tag of its own: one without a case would fall through to here,
  // where its contents are left out of the key.
  return variant(0);
}

Key pred_combine(const PredExpr& p, std::span<Key> args) {
  using K = PredExpr::Kind;
  switch (p.kind()) {
    case K::Rel: {
      // Rel and Mem are leaves of the predicate tree. Their arithmetic sides are trees of another
      // type, so each is folded separately by arith_expr_key instead of arriving through `args`.
      const auto& r = *p.get_if<PredExpr::Rel>();
      Keys fs;
      fs.push_back(arith_expr_key(r.lhs));
      fs.push_back(unit_variant_key(r.op));
      fs.push_back(arith_expr_key(r.rhs));
      return variant(0, std::move(fs));
    }
    case K::Mem: {
      const auto& m = *p.get_if<PredExpr::Mem>();
      Keys fs;
      fs.push_back(arith_expr_key(m.expr));
      fs.push_back(unit_variant_key(m.op));
      fs.push_back(signed_list(m.set));
      return variant(1, std::move(fs));
    }
    case K::Not: return one_field(2, std::move(args[0]));
    // The operands of And and Or stay in written order with repeats kept, unlike the logical nodes
    // of constraint_key, which are keyed as sets.
    case K::And: return one_field(3, Key::list(moved(args)));
    case K::Or: return one_field(4, Key::list(moved(args)));
  }
  return variant(0);
}

Key term_combine(const StereoTerm& t, std::span<Key> args) {
  using K = StereoTerm::Kind;
  switch (t.kind()) {
    case K::Var: {
      const CosetVar& v = *t.get_if<StereoTerm::Var>()->var;
      // A variable with no admitted set gets an empty option, while an empty admitted set gets an
      // option holding an empty list, so the two stay distinct.
      return two_fields(0, Key::text(v.name),
                        option_key(v.admitted ? std::optional(unsigned_list(*v.admitted)) : std::nullopt));
    }
    case K::Lit: return one_field(1, Key::unsigned_(t.get_if<StereoTerm::Lit>()->coset));
    case K::LitSet: return one_field(2, unsigned_list(t.get_if<StereoTerm::LitSet>()->set));
    case K::Swap: return one_field(3, std::move(args[0]));
    case K::Mirror: return one_field(4, std::move(args[0]));
    case K::Apply:
      // The permutation is a plain value and not a child term, so it is keyed here; `args` holds
      // just the term it applies to.
      return two_fields(5, std::move(args[0]), permutation_key(t.get_if<StereoTerm::Apply>()->permutation));
  }
  return variant(0);
}

template <class D>
Key subset_form_key(const SubsetForm<D>& f) {
  using K = typename SubsetForm<D>::Kind;
  // Bit i of `written()` stands for value i of the domain, so bits 101 give [variant(0),
  // variant(2)], in ascending order without a sort. The mask test shifts an unsigned int, so the
  // domain must not have more values than that type has bits.
  const auto members = [&] {
    Keys out;
    for (std::size_t i = 0; i < SubsetForm<D>::domain_size; ++i)
      if (f.written() & (1u << i)) out.push_back(variant(static_cast<std::uint16_t>(i)));
    return Key::list(std::move(out));
  };
  switch (f.kind()) {
    case K::Undetermined: return variant(0);
    case K::Lit: return one_field(1, unit_variant_key(*f.lit_value()));
    case K::LitSet: return one_field(2, members());
    // The excluded values are listed as written and not turned into their complement. In a domain
    // of three, "not 0" and "1 or 2" therefore have different keys.
    case K::NotSet: return one_field(3, members());
  }
  return variant(0);
}

}  // namespace

// The accessors are dereferenced without a check, which relies on each case matching its accessor.
// The tag alone separates forms with the same number: literal 3 is variant(1, {3}) and a range
// from 3 is variant(3, {3}).
CanonicalKeyValue num_form_key(const NumForm& f) {
  using K = NumForm::Kind;
  switch (f.kind()) {
    case K::Undetermined: return variant(0);
    case K::Lit: return one_field(1, Key::signed_(*f.as_lit()));
    case K::LitSet: return one_field(2, signed_list(*f.as_lit_set()));
    case K::RangeFrom: return one_field(3, Key::signed_(*f.as_range_from()));
    case K::RangeTo: return one_field(4, Key::signed_(*f.as_range_to()));
    case K::ArithExpr: return one_field(5, arith_expr_key(*f.as_arith_expr()));
    case K::PredExpr: return one_field(6, pred_expr_key(*f.as_pred_expr()));
  }
  return variant(0);
}

CanonicalKeyValue arith_expr_key(const ArithExpr& e) { return tree_fold<Key>(e, arith_combine); }

CanonicalKeyValue pred_expr_key(const PredExpr& p) { return tree_fold<Key>(p, pred_combine); }

CanonicalKeyValue boolean_form_key(const BooleanForm& f) {
  const auto v = f.lit_value();
  // False is still a value: it gives tag 1 with a field, while an undetermined form gives tag 0
  // with none.
  return v ? one_field(1, Key::boolean(*v)) : variant(0);
}

CanonicalKeyValue element_form_key(const ElementForm& f) {
  using K = ElementForm::Kind;
  switch (f.kind()) {
    case K::Undetermined: return variant(0);
    case K::Lit: return one_field(1, Key::unsigned_(f.get_if<ElementForm::Lit>()->element.atomic_number()));
    case K::LitSet: return one_field(2, element_list(f.get_if<ElementForm::LitSet>()->set));
    case K::NotSet: return one_field(3, element_list(f.get_if<ElementForm::NotSet>()->set));
    case K::Var: {
      const ElementVar& v = *f.get_if<ElementForm::Var>()->var;
      // Stays empty for an unrestricted variable. Otherwise it pairs the operator with the element
      // list, so the same elements under another operator give another key.
      std::optional<Key> restriction;
      if (v.restriction) {
        Keys fs;
        fs.push_back(unit_variant_key(v.restriction->op));
        fs.push_back(element_list(v.restriction->set));
        restriction = product(std::move(fs));
      }
      return two_fields(4, Key::text(v.name), option_key(std::move(restriction)));
    }
  }
  return variant(0);
}

CanonicalKeyValue isotope_mass_form_key(const IsotopeMassForm& f) {
  using K = IsotopeMassForm::Kind;
  switch (f.kind()) {
    case K::Undetermined: return variant(0);
    // Natural has a tag and no field, which keeps it apart both from an undetermined mass and from
    // a stated one.
    case K::Natural: return variant(1);
    case K::Lit: return one_field(2, Key::unsigned_(f.get_if<IsotopeMassForm::Lit>()->mass));
    case K::LitSet: return one_field(3, unsigned_list(*f.get_if<IsotopeMassForm::LitSet>()->set));
    case K::Var: {
      const MassVar& v = *f.get_if<IsotopeMassForm::Var>()->var;
      return two_fields(4, Key::text(v.name),
                        option_key(v.restriction ? std::optional(unsigned_list(*v.restriction)) : std::nullopt));
    }
  }
  return variant(0);
}

CanonicalKeyValue unpaired_electrons_form_key(const UnpairedElectronsForm& f) {
  // Both fields are written even when undetermined, so the count is always first and the
  // multiplicity second.
  Keys fs;
  fs.push_back(num_form_key(f.count));
  fs.push_back(num_form_key(f.multiplicity));
  return product(std::move(fs));
}

CanonicalKeyValue stereo_coset_key(const StereoCoset& c) {
  using K = StereoCoset::Kind;
  switch (c.kind()) {
    case K::Undetermined: return variant(0);
    case K::Lit: return one_field(1, Key::unsigned_(c.get_if<StereoCoset::Lit>()->coset));
    // A set of one is not reduced to a literal: {5} gives variant(2, {[5]}), while the literal 5
    // gives variant(1, {5}).
    case K::LitSet: return one_field(2, unsigned_list(c.get_if<StereoCoset::LitSet>()->set));
    case K::Term: return one_field(3, stereo_term_key(c.get_if<StereoCoset::Term>()->term));
  }
  return variant(0);
}

CanonicalKeyValue stereo_term_key(const StereoTerm& t) { return tree_fold<Key>(t, term_combine); }

CanonicalKeyValue permutation_key(const chem::Permutation& p) {
  Keys images;
  // Position i of the list holds the image of i. Swapping 0 and 1 in degree 3 gives the product of
  // 3 and [1, 0, 2].
  for (std::uint32_t i = 0; i < p.degree; ++i) images.push_back(Key::unsigned_(p.apply(i)));
  Keys fs;
  fs.push_back(Key::unsigned_(p.degree));
  fs.push_back(Key::list(std::move(images)));
  return product(std::move(fs));
}

CanonicalKeyValue stereo_configuration_form_key(const StereoConfigurationForm& f) {
  const auto* k = f.as_kinded();
  if (!k) return variant(0);
  // The kind goes before the coset, so the same coset under two kinds gives two keys.
  return two_fields(1, unit_variant_key(k->kind.value()), stereo_coset_key(k->coset));
}

// This key and the topicity key below share one layout and can be equal, so whoever uses them must
// add the context, as payload_key does with its tags 3 and 2.
CanonicalKeyValue stereogenicity_form_key(const SubsetForm<Stereogenicity>& f) { return subset_form_key(f); }

CanonicalKeyValue topicity_relation_form_key(const SubsetForm<Topicity>& f) { return subset_form_key(f); }

CanonicalKeyValue ring_membership_form_key(const RingMembershipForm& f) {
  const auto size = f.scope.size_value();
  Keys fs;
  // A scope without a size gets its own tag instead of a reserved number. Size 6 with a literal
  // count of 1 gives the product of variant(1, {6}) and variant(1, {1}).
  fs.push_back(size ? one_field(1, Key::unsigned_(*size)) : variant(0));
  fs.push_back(num_form_key(f.count));
  return product(std::move(fs));
}

}  // namespace vesk::ir
