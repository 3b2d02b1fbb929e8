/*
 * Reads and writes the text notation of atoms and atom updates, and fills in or strips default
 * values. The parse functions read an element, then give the rest to entity_predicates, with
 * atom_predicate_body to turn a tag's text into a ParsedAtomPredicate and a callback to store it
 * and reject repeats. The sub-parsers share one Cursor and try alternatives in turn, so the order
 * of attempts decides how text is read. The formatters append to the caller's string. raise_atom
 * and lower_atom are opposites and must be given the same defaults to undo each other.
 */
#include "vesk/notation/atom.hpp"

#include <utility>
#include <vector>

#include "vesk/notation/num.hpp"
#include "vesk/notation/shared.hpp"
#include "vesk/notation/stereo.hpp"

namespace vesk::notation {

using ir::AtomConstraintFamily;
using ir::ElementForm;
using ir::ElementSet;
using ir::IsotopeMassForm;
using ir::NumForm;
using Kind = AtomConstraintFamily::Kind;

namespace {

// Plain ASCII ranges, independent of the locale and defined for every int, unlike std::isupper.
constexpr bool is_upper(int ch) { return ch >= 'A' && ch <= 'Z'; }
constexpr bool is_lower(int ch) { return ch >= 'a' && ch <= 'z'; }

// One capital and the greedy run of small letters after it, looked up as a symbol.
std::optional<chem::Element> element_literal(Cursor& c) {
  const std::size_t start = c.pos();
  if (!is_upper(c.peek())) return std::nullopt;
  // The run is taken whole, with no retry on a shorter one: "Cl" is looked up as two letters, and
  // "Clx" is looked up as three and fails instead of giving "Cl". The cursor moves only after a
  // successful lookup.
  std::size_t n = 1;
  while (is_lower(c.peek(n))) ++n;
  auto e = chem::Element::from_symbol(c.text().substr(start, n));
  if (!e) return std::nullopt;
  c.advance(n);
  return e;
}

// A braced, comma-separated, non-empty list: `item(c)` reads one element (an
// optional), `add` takes it. On failure the cursor is left where it was.
template <class ItemF, class AddF>
bool braced_list(Cursor& c, ItemF item, AddF add) {
  // The rewind covers the cursor only. Items passed to `add` before a failure stay added, so
  // callers must drop what they collected when this returns false.
  const std::size_t start = c.pos();
  if (!c.eat('{')) return false;
  for (bool first = true;; first = false) {
    c.skip_ws();
    // The first pass goes straight to an item, which is why "{}" fails. Later passes need "}" or a
    // comma, and a comma must be followed by another item, so "{C,}" fails too, while "{C , N}" is
    // read with its spaces.
    if (!first) {
      if (c.eat('}')) return true;
      if (!c.eat(',')) break;
      c.skip_ws();
    }
    auto v = item(c);
    if (!v) break;
    add(std::move(*v));
  }
  c.reset(start);
  return false;
}

std::optional<ElementSet> element_set(Cursor& c) {
  ElementSet set;
  // Each element is merged by set union, so a repeated one, as in "{C,C}", adds nothing and is not
  // an error.
  if (!braced_list(c, &element_literal, [&](chem::Element e) { set = ir::union_(set, ElementSet{e}); }))
    return std::nullopt;
  return set;
}

// Opening parentheses (with whitespace) around a variable, at most the bound.
std::optional<unsigned> open_parens(Cursor& c) {
  unsigned depth = 0;
  while (c.eat('(')) {
    // The increment comes before the test, so exactly max_variable_nesting parentheses pass and
    // one more fails. The cursor is not rewound here; that is left to the callers of
    // variable_head.
    if (++depth > max_variable_nesting) return std::nullopt;
    c.skip_ws();
  }
  return depth;
}

// Requires as many closers as open_parens counted. A surplus ")" is not consumed and stays for
// whatever reads next.
bool close_parens(Cursor& c, unsigned depth) {
  for (unsigned i = 0; i < depth; ++i) {
    c.skip_ws();
    if (!c.eat(')')) return false;
  }
  return true;
}

// The start of a variable: its opening parentheses, `?` and name.
struct VariableHead {
  unsigned depth;
  std::string name;
};
// Leaves the cursor wherever it stopped on failure, so a caller must save its position first and
// reset to it, as both variable parsers do.
std::optional<VariableHead> variable_head(Cursor& c) {
  auto depth = open_parens(c);
  if (!depth || !c.eat('?')) return std::nullopt;
  auto name = variable_name(c);
  if (!name) return std::nullopt;
  return VariableHead{*depth, std::move(*name)};
}

// With `bind` set, a restriction is mandatory and its absence is a failure; without it, only the
// name is read and any operator after it is left in the text. Closing parentheses come after the
// restriction, as in "(?X :: {C,N})".
std::optional<ElementForm> element_variable(Cursor& c, bool bind) {
  const std::size_t start = c.pos();
  auto fail = [&]() -> std::optional<ElementForm> {
    c.reset(start);
    return std::nullopt;
  };
  auto head = variable_head(c);
  if (!head) return fail();
  ElementForm out;
  if (bind) {
    c.skip_ws();
    ir::MemOp op;
    if (c.eat("!:"))
      op = ir::MemOp::NotIn;
    else if (c.eat("::"))
      op = ir::MemOp::In;
    else
      return fail();
    c.skip_ws();
    // A single element without braces is accepted as a domain and stored as a one-element set, so
    // "?X :: C" and "?X :: {C}" give the same form.
    ElementSet domain;
    if (auto s = element_set(c))
      domain = *s;
    else if (auto e = element_literal(c))
      domain = ElementSet{*e};
    else
      return fail();
    out = ElementForm::var_with(std::move(head->name), op, domain);
  } else {
    out = ElementForm::var(std::move(head->name));
  }
  if (!close_parens(c, head->depth)) return fail();
  return out;
}

std::optional<std::uint32_t> mass_number(Cursor& c) {
  // The upper bound is the largest 32-bit value, so the narrowing cast below loses nothing.
  auto n = unsigned_int(c, 0xFFFF'FFFFu);
  if (!n) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

std::optional<ir::U32Set> isotope_set(Cursor& c) {
  std::vector<std::uint32_t> masses;
  if (!braced_list(c, &mass_number, [&](std::uint32_t m) { masses.push_back(m); })) return std::nullopt;
  return ir::U32Set(std::move(masses));
}

std::optional<IsotopeMassForm> isotope_var(Cursor& c) {
  const std::size_t start = c.pos();
  auto fail = [&]() -> std::optional<IsotopeMassForm> {
    c.reset(start);
    return std::nullopt;
  };
  auto head = variable_head(c);
  if (!head) return fail();
  ir::MassVar var{std::move(head->name), std::nullopt};
  // Remembered so that whitespace skipped while looking for "::" can be given back when the
  // variable has no restriction.
  const std::size_t after_name = c.pos();
  c.skip_ws();
  if (c.eat("::")) {
    c.skip_ws();
    auto s = isotope_set(c);
    // Once "::" has been read, a bad set fails the whole variable. There is no fallback to the
    // bare name, unlike for elements, where element() makes a second attempt without the
    // restriction.
    if (!s) return fail();
    var.restriction = std::move(*s);
  } else {
    c.reset(after_name);
  }
  if (!close_parens(c, head->depth)) return fail();
  return IsotopeMassForm(IsotopeMassForm::Var{Box<ir::MassVar>(std::move(var))});
}

// Has no failing path: text that matches nothing is left unread and means present with a count of
// 1, the case fmt_valence_state writes as a bare tag. "+" means present with an unknown count and
// is tested before the number, so "+2" consumes only the sign.
template <class Form>
PResult<Form> valence_state(Cursor& c) {
  c.skip_ws();
  if (c.eat('*')) return Form::undetermined();
  if (c.eat('!')) return Form::absent();
  if (c.eat('+')) return Form::present(NumForm::undetermined());
  const std::size_t start = c.pos();
  if (auto n = num(c)) return Form::present(std::move(*n));
  c.reset(start);
  return Form::present(NumForm::lit(1));
}

}  // namespace

// The first six tags belong to plain fields, so constraint kind k sits at index 6 + k. The Kind
// enumerators must keep the same order as the tags; atom_predicate_body relies on the reverse
// step, tag - 6.
std::string_view atom_constraint_tag(Kind kind) { return atom_predicate_tags[6 + static_cast<std::size_t>(kind)]; }

PResult<ElementForm> element(Cursor& c) {
  const std::size_t start = c.pos();
  if (c.eat('*')) return ElementForm::undetermined();
  if (c.eat('!')) {
    if (auto s = element_set(c)) return ElementForm::not_set(*s);
    if (auto e = element_literal(c)) return ElementForm::not_(*e);
    // A "!" followed by neither a set nor a symbol is given back, so the final failure leaves the
    // cursor where the element began.
    c.reset(start);
  }
  if (auto s = element_set(c)) return ElementForm::lit_set(*s);
  // The restricted form must be tried first. Otherwise "?X :: C" would match as the bare variable
  // "?X" and leave ":: C" behind.
  if (auto v = element_variable(c, true)) return std::move(*v);
  if (auto v = element_variable(c, false)) return std::move(*v);
  if (auto e = element_literal(c)) return ElementForm::lit(*e);
  c.reset(start);
  return soft_fail(ParseError(ParseError::Kind::ExpectedElement));
}

// Tries the unambiguous spellings first: "=" for natural, "*" for undetermined, then a braced set.
// A variable or a plain number counts only if value_terminator accepts what follows it; otherwise
// the cursor goes back and the next alternative is tried.
PResult<IsotopeMassForm> isotope(Cursor& c) {
  const std::size_t start = c.pos();
  c.skip_ws();
  if (c.eat('=')) return IsotopeMassForm::natural();
  if (c.eat('*')) return IsotopeMassForm::undetermined();
  if (auto s = isotope_set(c)) return IsotopeMassForm::from(std::move(*s));
  const std::size_t alt = c.pos();
  if (auto v = isotope_var(c)) {
    const std::size_t end = c.pos();
    if (value_terminator(c)) {
      // The terminator check may move the cursor, so it is put back to just after the value and
      // the terminator is left for the next reader.
      c.reset(end);
      return std::move(*v);
    }
  }
  c.reset(alt);
  if (auto m = mass_number(c)) {
    const std::size_t end = c.pos();
    if (value_terminator(c)) {
      c.reset(end);
      return IsotopeMassForm::lit(*m);
    }
  }
  c.reset(start);
  return soft_syntax();
}

PResult<ir::AromaticValenceForm> aromatic_valence(Cursor& c) { return valence_state<ir::AromaticValenceForm>(c); }
PResult<ir::MulticenterValenceForm> multicenter_valence(Cursor& c) {
  return valence_state<ir::MulticenterValenceForm>(c);
}

// Parses the value after a tag and records the tag with it; nothing is stored in an atom yet, so
// forms and updates can share this step. Isotope, charge and tetrahedral stereo pass up their own
// error, while the other tags replace it with a plain soft_syntax.
PResult<ParsedAtomPredicate> atom_predicate_body(std::size_t tag, Cursor& c) {
  ParsedAtomPredicate p;
  p.tag = tag;
  auto soft = [](auto&& r) -> bool { return !r; };
  switch (tag) {
    case 0: {
      auto m = isotope(c);
      if (!m) return std::unexpected(std::move(m.error()));
      p.isotope_mass = std::move(*m);
      return p;
    }
    case 1: {
      auto v = charge(c);
      if (!v) return std::unexpected(std::move(v.error()));
      p.value = std::move(*v);
      return p;
    }
    // These four tags have the same value syntax. Which field the value belongs to is decided
    // later from p.tag by the apply functions.
    case 2:
    case 3:
    case 4:
    case 5: {
      auto v = optional_value(c);
      if (soft(v)) return soft_syntax();
      p.value = std::move(*v);
      return p;
    }
    default: break;
  }
  // Tags 0 to 5 have returned by now, so the subtraction cannot wrap. Tag 6 becomes the kind with
  // value 0.
  const auto kind = static_cast<Kind>(tag - 6);
  // std::type_identity carries the alternative's type as an argument without constructing one, so
  // a single lambda serves every constraint that holds a number.
  auto numeric = [&]<class Alt>(std::type_identity<Alt>) -> PResult<ParsedAtomPredicate> {
    auto v = optional_value(c);
    if (!v) return soft_syntax();
    p.constraint = ir::AtomConstraintForm(Alt{std::move(*v)});
    return p;
  };
  switch (kind) {
    case Kind::Valence: return numeric(std::type_identity<AtomConstraintFamily::Valence>{});
    case Kind::DonatedPairs: return numeric(std::type_identity<AtomConstraintFamily::DonatedPairs>{});
    case Kind::AcceptedPairs: return numeric(std::type_identity<AtomConstraintFamily::AcceptedPairs>{});
    case Kind::Degree: return numeric(std::type_identity<AtomConstraintFamily::Degree>{});
    case Kind::TotalDegree: return numeric(std::type_identity<AtomConstraintFamily::TotalDegree>{});
    case Kind::TotalValence: return numeric(std::type_identity<AtomConstraintFamily::TotalValence>{});
    case Kind::RingDegree: return numeric(std::type_identity<AtomConstraintFamily::RingDegree>{});
    case Kind::RingValence: return numeric(std::type_identity<AtomConstraintFamily::RingValence>{});
    case Kind::TotalHydrogens: return numeric(std::type_identity<AtomConstraintFamily::TotalHydrogens>{});
    case Kind::AromaticValence: {
      auto v = aromatic_valence(c);
      if (!v) return soft_syntax();
      p.constraint = ir::AtomConstraintForm(AtomConstraintFamily::AromaticValence{std::move(*v)});
      return p;
    }
    case Kind::MulticenterValence: {
      auto v = multicenter_valence(c);
      if (!v) return soft_syntax();
      p.constraint = ir::AtomConstraintForm(AtomConstraintFamily::MulticenterValence{std::move(*v)});
      return p;
    }
    case Kind::TetrahedralStereo: {
      auto v = tetrahedral_stereo_config(c);
      if (!v) return std::unexpected(std::move(v.error()));
      p.constraint = ir::AtomConstraintForm(AtomConstraintFamily::TetrahedralStereo{std::move(*v)});
      return p;
    }
    case Kind::RingMembership: {
      auto v = ring_membership(c);
      if (!v) return soft_syntax();
      p.constraint = ir::AtomConstraintForm(AtomConstraintFamily::RingMembership{std::move(*v)});
      return p;
    }
  }
  return soft_syntax();
}

namespace {

// Adds an atom constraint predicate to a form's or an update's constraints;
// a second one of the same kind is a duplicate predicate.
template <class Constraints>
PResult<void> add_constraint(Constraints& constraints, ir::AtomConstraintForm&& constraint) {
  // The same key serves for the lookup here and in raise_atom and remove_if_default, so ir::key
  // decides which constraints count as the same one.
  const auto key = ir::key(constraint);
  if (constraints.contains(key))
    return hard_fail(duplicate_atom_predicate(std::string(atom_constraint_tag(constraint.kind()))));
  constraints.set(std::move(constraint));
  return {};
}

PResult<void> apply_atom_predicate(ir::AtomForm& atom, ParsedAtomPredicate&& p) {
  auto field = [&](auto& slot, auto&& value) -> PResult<void> {
    // A slot that is undetermined counts as not yet given, so the duplicate check depends on the
    // fields starting out undetermined.
    if (!ir::is_undetermined(slot)) return hard_fail(duplicate_atom_predicate(std::string(atom_predicate_tags[p.tag])));
    slot = std::move(value);
    return {};
  };
  switch (p.tag) {
    case 0: return field(atom.isotope_mass, std::move(p.isotope_mass));
    case 1: return field(atom.charge, std::move(p.value));
    case 2: return field(atom.implicit_hydrogens, std::move(p.value));
    case 3: return field(atom.lone_pairs, std::move(p.value));
    // Tags 4 and 5 fill two components of one field, so the slot test above cannot be used: "#u"
    // followed by "#s" is no repeat. The helper is told which component it gets and which error to
    // build for a duplicate.
    case 4:
      return apply_unpaired_electrons_predicate(atom.unpaired_electrons,
                                                {UnpairedElectronsPredicate::Component::Count, std::move(p.value)},
                                                duplicate_atom_predicate);
    case 5:
      return apply_unpaired_electrons_predicate(
          atom.unpaired_electrons, {UnpairedElectronsPredicate::Component::Multiplicity, std::move(p.value)},
          duplicate_atom_predicate);
    default: break;
  }
  // Dereferenced without a check because atom_predicate_body sets the constraint on every
  // successful path for tags from 6 up.
  return add_constraint(atom.constraints, std::move(*p.constraint));
}

}  // namespace

std::expected<AtomDsl, ParseError> parse_atom(std::string_view text) {
  // Bare symbols ("C", "Cl") skip the grammar and allocate nothing.
  if ((text.size() == 1 || text.size() == 2) && is_upper(static_cast<unsigned char>(text[0])) &&
      (text.size() == 1 || is_lower(static_cast<unsigned char>(text[1])))) {
    // A failed lookup is not an error yet; the text falls through to the full grammar, which then
    // produces the failure with its position.
    if (auto e = chem::Element::from_symbol(text)) return AtomDsl{ir::AtomForm::new_(ElementForm::lit(*e))};
  }
  Cursor c(text);
  c.skip_ws();
  // On failure element() restores the cursor, so c.pos() is the place where the element should
  // have begun. For "  #c1" that is offset 2, after the blanks.
  auto el = element(c);
  if (!el)  // where it was expected
    return std::unexpected(
        explain_failure(ParseError(ParseError::Kind::ExpectedElement).at(c.pos()), text).found_in(text));
  c.skip_ws();
  AtomDsl out{ir::AtomForm::new_(std::move(*el))};
  // Predicates are applied to out.form as they are read. After an error the partly filled form is
  // dropped and only the error is returned.
  auto r = entity_predicates<ParsedAtomPredicate>(
      c, atom_predicate_tags, unknown_atom_predicate, atom_predicate_body,
      [&](ParsedAtomPredicate&& p) { return apply_atom_predicate(out.form, std::move(p)); });
  if (!r) return std::unexpected(std::move(r.error()).found_in(text));
  return out;
}

namespace {

// Here an empty optional marks a field as not given, so an explicit undetermined value also fills
// the slot and a second predicate with that tag is a duplicate. Atom forms differ: they test for
// undetermined instead.
template <class Slot>
PResult<void> set_update_field(std::optional<Slot>& slot, Slot&& value, std::size_t tag) {
  if (slot) return hard_fail(duplicate_atom_predicate(std::string(atom_predicate_tags[tag])));
  slot = std::move(value);
  return {};
}

PResult<void> apply_update_predicate(ir::AtomUpdate& u, ParsedAtomPredicate&& p) {
  switch (p.tag) {
    case 0: return set_update_field(u.isotope_mass, std::move(p.isotope_mass), p.tag);
    case 1: return set_update_field(u.charge, std::move(p.value), p.tag);
    case 2: return set_update_field(u.implicit_hydrogens, std::move(p.value), p.tag);
    case 3: return set_update_field(u.lone_pairs, std::move(p.value), p.tag);
    // In an update, count and multiplicity are separate optionals, so each gets the ordinary
    // duplicate check and needs no combining helper.
    case 4: return set_update_field(u.unpaired_electrons.count, std::move(p.value), p.tag);
    case 5: return set_update_field(u.unpaired_electrons.multiplicity, std::move(p.value), p.tag);
    default: break;
  }
  return add_constraint(u.constraints, std::move(*p.constraint));
}

}  // namespace

std::expected<AtomUpdateDsl, ParseError> parse_atom_update(std::string_view text) {
  Cursor c(text);
  c.skip_ws();
  AtomUpdateDsl out;
  // The element is optional in an update. A failure is ignored because element() has put the
  // cursor back, so text such as "#c1" goes on to the predicates with no element set.
  if (auto el = element(c)) out.update.element = std::move(*el);
  c.skip_ws();
  auto r = entity_predicates<ParsedAtomPredicate>(
      c, atom_predicate_tags, unknown_atom_predicate, atom_predicate_body,
      [&](ParsedAtomPredicate&& p) { return apply_update_predicate(out.update, std::move(p)); });
  if (!r) return std::unexpected(std::move(r.error()).found_in(text));
  return out;
}

// An absent field writes nothing, but a field set to undetermined is a change and must show up, so
// it is written as the tag and "*". The form formatters print nothing for undetermined values,
// which is why that case is caught here before they are called.
void fmt_atom_update(std::string& out, const ir::AtomUpdate& u) {
  if (u.element) fmt_element(out, *u.element);
  if (u.isotope_mass) {
    if (ir::is_undetermined(*u.isotope_mass))
      out += "#i*";
    else
      fmt_isotope_mass(out, *u.isotope_mass);
  }
  if (u.charge) {
    if (ir::is_undetermined(*u.charge))
      out += "#c*";
    else
      fmt_charge(out, *u.charge);
  }
  auto field = [&](std::string_view tag, const std::optional<NumForm>& f) {
    if (!f) return;
    if (ir::is_undetermined(*f)) {
      out += tag;
      out += '*';
    } else {
      fmt_num_field(out, tag, *f);
    }
  };
  field("#h", u.implicit_hydrogens);
  field("#n", u.lone_pairs);
  field("#u", u.unpaired_electrons.count);
  field("#s", u.unpaired_electrons.multiplicity);
  for (const auto& e : u.constraints) {
    if (!ir::is_undetermined(e)) {
      fmt_constraint(out, e);
      continue;
    }
    out += atom_constraint_tag(e.kind());
    // An undetermined ring membership can still have a size in its scope. It is written between
    // tag and star, so a size of 6 gives "(6)*" after the tag; without it the scope would be lost.
    if (const auto* r = e.get_if<AtomConstraintFamily::RingMembership>()) {
      if (auto size = r->value.scope.size_value()) {
        out += '(';
        out += std::to_string(*size);
        out += ')';
      }
    }
    out += '*';
  }
}

std::string fmt_atom_update(const ir::AtomUpdate& u) {
  std::string out;
  fmt_atom_update(out, u);
  return out;
}

// Writes something for every form, with "*" for undetermined, so atom text always starts with an
// element, as parse_atom requires.
void fmt_element(std::string& out, const ElementForm& element) {
  auto set_text = [&](const ElementSet& s) {
    out += '{';
    bool first = true;
    for (auto e : s) {
      if (!first) out += ',';
      first = false;
      out += e.symbol();
    }
    out += '}';
  };
  std::visit(
      [&]<class N>(const N& n) {
        if constexpr (std::is_same_v<N, ElementForm::Undetermined>) {
          out += '*';
        } else if constexpr (std::is_same_v<N, ElementForm::Lit>) {
          out += n.element.symbol();
        } else if constexpr (std::is_same_v<N, ElementForm::LitSet>) {
          set_text(n.set);
        } else if constexpr (std::is_same_v<N, ElementForm::NotSet>) {
          out += '!';
          // An exclusion of one element drops the braces and comes out as "!C". A positive set
          // keeps its braces here whatever its size.
          if (n.set.size() == 1)
            out += (*n.set.begin()).symbol();
          else
            set_text(n.set);
        } else {
          out += '?';
          append_variable_name(out, n.var->name);
          if (n.var->restriction) {
            // The restriction always gets braces, even around one element; element_variable
            // accepts both spellings and skips the blanks around the operator.
            out += n.var->restriction->op == ir::MemOp::In ? " :: " : " !: ";
            set_text(n.var->restriction->set);
          }
        }
      },
      element.node());
}

namespace {
void fmt_u32_set(std::string& out, const ir::U32Set& s) { fmt_set(out, std::span<const std::uint32_t>(s.values())); }
}  // namespace

void fmt_isotope_mass(std::string& out, const IsotopeMassForm& mass) {
  std::visit(
      [&]<class N>(const N& n) {
        // Deliberately writes nothing: in an atom, leaving out the tag is how an undetermined mass
        // is expressed. fmt_atom_update has to write "#i*" itself for this reason.
        if constexpr (std::is_same_v<N, IsotopeMassForm::Undetermined>) {
        } else if constexpr (std::is_same_v<N, IsotopeMassForm::Natural>) {
          out += "#i=";
        } else if constexpr (std::is_same_v<N, IsotopeMassForm::Lit>) {
          out += "#i";
          out += std::to_string(n.mass);
        } else if constexpr (std::is_same_v<N, IsotopeMassForm::LitSet>) {
          out += "#i";
          fmt_u32_set(out, *n.set);
        } else {
          out += "#i?";
          append_variable_name(out, n.var->name);
          if (n.var->restriction) {
            out += " :: ";
            fmt_u32_set(out, *n.var->restriction);
          }
        }
      },
      mass.node());
}

// A literal 1 is written as the bare tag, while other literals, zero included, show their digits:
// with "#h", 1 gives "#h", 0 gives "#h0" and 3 gives "#h3". Undetermined writes not even the tag.
void fmt_num_field(std::string& out, std::string_view tag, const NumForm& form) {
  if (ir::is_undetermined(form)) return;
  out += tag;
  if (auto v = written_literal(form)) {
    if (*v != 1) out += std::to_string(*v);
    return;
  }
  fmt_value_num(out, form);
}

namespace {
// The writing side of valence_state: "!" for absent, "+" for present with an unknown count, and
// otherwise the count, with 1 left out. The count is dereferenced only in the Present case.
template <class Form>
void fmt_valence_state(std::string& out, std::string_view tag, const Form& f) {
  switch (f.kind()) {
    case Form::Kind::Undetermined: return;
    case Form::Kind::Absent:
      out += tag;
      out += '!';
      return;
    case Form::Kind::Present:
      if (ir::is_undetermined(*f.count())) {
        out += tag;
        out += '+';
        return;
      }
      out += tag;
      if (auto v = written_literal(*f.count())) {
        if (*v != 1) out += std::to_string(*v);
        return;
      }
      fmt_value_num(out, *f.count());
      return;
  }
}
}  // namespace

void fmt_constraint(std::string& out, const ir::AtomConstraintForm& constraint) {
  const auto tag = atom_constraint_tag(constraint.kind());
  // Chooses by the type of the value, not by the kind, so all constraints holding a NumForm share
  // one branch and a new one of that type needs no change here.
  std::visit(
      [&](const auto& alt) {
        using V = std::remove_cvref_t<decltype(alt.value)>;
        if constexpr (std::is_same_v<V, NumForm>) {
          fmt_num_field(out, tag, alt.value);
        } else if constexpr (std::is_same_v<V, ir::AromaticValenceForm> ||
                             std::is_same_v<V, ir::MulticenterValenceForm>) {
          fmt_valence_state(out, tag, alt.value);
        } else if constexpr (std::is_same_v<V, ir::TetrahedralStereoForm>) {
          // Tested before the tag is added, so an undetermined configuration does not leave a bare
          // tag in the text.
          if (ir::is_undetermined(alt.value)) return;
          out += tag;
          fmt_tetrahedral_stereo_config(out, alt.value);
        } else {
          fmt_ring_membership(out, alt.value);
        }
      },
      constraint.node());
}

// The field order is fixed, so predicates read in another order come back in this one. Constraints
// follow in the order their container yields them.
void fmt_atom(std::string& out, const ir::AtomForm& atom) {
  fmt_element(out, atom.element);
  fmt_isotope_mass(out, atom.isotope_mass);
  fmt_charge(out, atom.charge);
  fmt_num_field(out, "#h", atom.implicit_hydrogens);
  fmt_num_field(out, "#n", atom.lone_pairs);
  fmt_unpaired_electrons(out, atom.unpaired_electrons);
  for (const auto& e : atom.constraints) fmt_constraint(out, e);
}

std::string fmt_atom(const ir::AtomForm& atom) {
  std::string out;
  fmt_atom(out, atom);
  return out;
}

namespace {

struct ConstraintDefault {
  // A pointer to the flag in AtomDefaults that switches this default off: when the flag is true,
  // the constraint is left as it is in both directions.
  bool ir::AtomDefaults::*open;
  ir::AtomConstraintForm value;
};

// The defaults in the order raise_atom applies them.
std::array<ConstraintDefault, 6> constraint_defaults() {
  using F = AtomConstraintFamily;
  return {{
      {&ir::AtomDefaults::valence_open, F::Valence{NumForm::lit(0)}},
      {&ir::AtomDefaults::aromatic_valence_open, F::AromaticValence{ir::AromaticValenceForm::absent()}},
      {&ir::AtomDefaults::multicenter_valence_open, F::MulticenterValence{ir::MulticenterValenceForm::absent()}},
      {&ir::AtomDefaults::donated_pairs_open, F::DonatedPairs{NumForm::lit(0)}},
      {&ir::AtomDefaults::accepted_pairs_open, F::AcceptedPairs{NumForm::lit(0)}},
      {&ir::AtomDefaults::tetrahedral_stereo_open, F::TetrahedralStereo{ir::TetrahedralStereoForm::not_stereo()}},
  }};
}

}  // namespace

// Replaces undetermined values by defaults in place, and leaves alone any value that was given and
// any field whose open flag is set. With charge_open false, an undetermined charge becomes 0,
// while a charge of 2 stays.
void raise_atom(ir::AtomForm& atom, const ir::MoleculeDefaults& defaults) {
  const auto& d = defaults.atom;
  if (!d.isotope_mass_open && ir::is_undetermined(atom.isotope_mass)) atom.isotope_mass = IsotopeMassForm::natural();
  if (!d.charge_open && ir::is_undetermined(atom.charge)) atom.charge = NumForm::lit(0);
  if (!d.implicit_hydrogens_open && ir::is_undetermined(atom.implicit_hydrogens))
    atom.implicit_hydrogens = NumForm::lit(0);
  if (!d.lone_pairs_open && ir::is_undetermined(atom.lone_pairs)) atom.lone_pairs = NumForm::lit(0);
  raise_unpaired_electrons(atom.unpaired_electrons, d.unpaired_count, d.unpaired_multiplicity_open);
  // constraint_defaults builds a new array on every call, so the values can be moved out. The key
  // is taken before the move, while the value is still intact.
  for (auto& def : constraint_defaults()) {
    if (d.*def.open) continue;
    const auto* e = atom.constraints.get(ir::key(def.value));
    if (!e || ir::is_undetermined(*e)) atom.constraints.set(std::move(def.value));
  }
}

// Clears values that equal the default, which also affects a zero that was written explicitly.
// Nothing is lost under the same defaults, since raise_atom puts it back; under others the result
// can differ.
void lower_atom(ir::AtomForm& atom, const ir::MoleculeDefaults& defaults) {
  const auto& d = defaults.atom;
  if (!d.isotope_mass_open && atom.isotope_mass.kind() == IsotopeMassForm::Kind::Natural)
    atom.isotope_mass = IsotopeMassForm::undetermined();
  auto zero = [](NumForm& f) {
    // Comparing whole optionals means a form that is not a literal simply compares unequal, with
    // no dereference of an empty optional.
    if (f.as_lit() == std::optional<std::int64_t>(0)) f = NumForm::undetermined();
  };
  if (!d.charge_open) zero(atom.charge);
  if (!d.implicit_hydrogens_open) zero(atom.implicit_hydrogens);
  if (!d.lone_pairs_open) zero(atom.lone_pairs);
  lower_unpaired_electrons(atom.unpaired_electrons, d.unpaired_count, d.unpaired_multiplicity_open);
  auto defs = constraint_defaults();
  // Walks the table backwards, so that the defaults are removed in the opposite order to the one
  // in which raise_atom set them.
  for (auto it = defs.rbegin(); it != defs.rend(); ++it)
    if (!(d.*(it->open))) remove_if_default(atom.constraints, it->value);
}

void remove_if_default(ir::AtomConstraintsForm& constraints, const ir::AtomConstraintForm& default_) {
  const auto k = ir::key(default_);
  // The whole constraint must match, not just its key: a donated-pairs value of 2 stays when the
  // default is 0. A missing constraint is left as missing.
  if (const auto* e = constraints.get(k); e && *e == default_) constraints.remove(k);
}

}  // namespace vesk::notation
