/*
 * Reads and writes the text and EDN forms of stereo values, stereo updates and cosets. A value is
 * a kind token, a coset and then "#" predicates; the kind comes first because its degree and
 * involution decide how permutations in the rest are read and written. Productions work on a
 * shared Cursor: a soft failure puts the cursor back so the caller can try something else or stop,
 * while a hard failure ends the parse. The whole-text functions turn either sort into a ParseError
 * and reject leftover input. Templates over the atom or bond tag hold the logic, and the public
 * functions and EDN converters at the end choose the tag.
 */
#include "vesk/notation/stereo.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <vector>

#include "vesk/edn/edn.hpp"
#include "vesk/notation/shared.hpp"

namespace vesk::notation {

using edn::DeError;
using edn::Edn;
using ir::StereoCoset;
using ir::StereoKind;
using ir::StereoTerm;

namespace {

// This table and kKindNames are both indexed by StereoKind::index(), so their entries must stay in
// the same order as the kinds.
constexpr std::array<std::string_view, StereoKind::COUNT> kKindTokens = {"Th", "Ct", "Ax", "Sp", "Tb", "Oh"};
constexpr std::array<std::string_view, StereoKind::COUNT> kKindNames = {
    "tetrahedral", "cis-trans", "axial", "square-planar", "trigonal-bipyramidal", "octahedral"};
// The position of a character is both the numeric value of the relation it stands for and its bit
// number in a mask: '=' is bit value 1, '\'' is 2 and '/' is 4. Parser and writer share the table,
// so reordering it changes the meaning of texts.
constexpr std::array<char, 3> kRelationChars = {'=', '\'', '/'};
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// "{" literal ("," literal)* "}" with whitespace around the members.
PResult<ir::U32Set> stereo_lit_set(Cursor& c) {
  const std::size_t start = c.pos();
  if (!c.eat('{')) return soft_syntax();
  std::vector<std::uint32_t> members;
  for (;;) {
    c.skip_ws();
    auto n = stereo_lit(c);
    if (!n) {
      c.reset(start);
      return soft_syntax();
    }
    members.push_back(*n);
    c.skip_ws();
    if (c.eat('}')) break;
    if (!c.eat(',')) {
      c.reset(start);
      return soft_syntax();
    }
  }
  return ir::U32Set(std::move(members));
}

// "?" name, then optionally ws "::" ws and a literal set.
PResult<StereoTerm> stereo_var(Cursor& c) {
  const std::size_t start = c.pos();
  if (!c.eat('?')) return soft_syntax();
  auto name = variable_name(c);
  if (!name) {
    c.reset(start);
    return soft_syntax();
  }
  // Remembered because the whitespace and "::" that follow belong to the variable only if a
  // literal set comes after them.
  const std::size_t after_name = c.pos();
  c.skip_ws();
  if (c.eat("::")) {
    c.skip_ws();
    if (auto set = stereo_lit_set(c))
      return StereoTerm::Var{Box<ir::CosetVar>(ir::CosetVar{std::move(*name), std::move(*set)})};
  }
  // Reached when there is no "::" or when the set after it does not parse. For "?x :: y" the
  // result is plain ?x and the cursor returns to just behind the name, leaving " :: y" for the
  // caller to deal with.
  c.reset(after_name);
  return StereoTerm::var(std::move(*name));
}

// Tries the alternatives by their first character. A set or variable that fails has reset the
// cursor, so the attempt at a number starts from the same place and ends in a soft failure of its
// own.
PResult<StereoTerm> base_term(Cursor& c) {
  if (c.peek() == '{') {
    if (auto s = stereo_lit_set(c)) return StereoTerm(StereoTerm::LitSet{std::move(*s)});
  }
  if (c.peek() == '?') {
    if (auto v = stereo_var(c)) return std::move(*v);
  }
  if (auto n = stereo_lit(c)) return StereoTerm::lit(*n);
  return soft_syntax();
}

// The swap and mirror marks, then a base term; one loop over the marks.
PResult<StereoTerm> stereo_prefix(Cursor& c) {
  const std::size_t start = c.pos();
  // Marks are collected in a list and applied later in a loop, so a long run of them costs no
  // recursion.
  std::vector<char> marks;
  for (;;) {
    c.skip_ws();
    if (c.eat('~'))
      marks.push_back('~');
    else if (c.eat('\''))
      marks.push_back('\'');
    else
      break;
    // A term higher than the model admits is no term: soft, like any token.
    if (marks.size() >= ir::max_term_depth) {
      c.reset(start);
      return soft_syntax();
    }
  }
  c.skip_ws();
  auto base = base_term(c);
  if (!base) {
    c.reset(start);
    return base;
  }
  StereoTerm t = std::move(*base);
  // The mark nearest the base is the innermost, so the list is walked backwards. "~'3" collects
  // '~' and '\'', then builds mirror(3) and wraps it as swap(mirror(3)).
  for (auto it = marks.rbegin(); it != marks.rend(); ++it)
    t = *it == '~' ? StereoTerm::swap(std::move(t)) : StereoTerm::mirror(std::move(t));
  return t;
}

// "(" points separated by "," ")"; "()" is empty.
bool cycle(Cursor& c, std::vector<std::size_t>& points) {
  const std::size_t start = c.pos();
  points.clear();
  if (!c.eat('(')) return false;
  if (c.eat(')')) return true;
  for (;;) {
    auto p = cycle_point(c);
    if (!p) {
      c.reset(start);
      return false;
    }
    points.push_back(static_cast<std::size_t>(*p));
    if (c.eat(')')) return true;
    if (!c.eat(',')) {
      c.reset(start);
      return false;
    }
  }
}

// Reads "*", a single relation character or a braced list, the last two optionally negated by "!".
// Without whitespace skipping, "{=,/}" gives mask 1 | 4 = 5 and "!'" gives the negated mask 2. An
// empty list "{}" fails softly because a member is required after the brace; a repeated member
// sets the same bit again.
template <class D>
PResult<ir::SubsetForm<D>> relation_inline(Cursor& c) {
  using F = ir::SubsetForm<D>;
  const std::size_t start = c.pos();
  if (c.eat('*')) return F::undetermined();
  const bool negated = c.eat('!');
  auto member = [&]() -> int {
    for (std::size_t i = 0; i < kRelationChars.size(); ++i)
      if (c.eat(kRelationChars[i])) return static_cast<int>(i);
    return -1;
  };
  typename F::Mask mask = 0;
  if (c.eat('{')) {
    for (;;) {
      const int m = member();
      if (m < 0) {
        c.reset(start);
        return soft_syntax();
      }
      mask = static_cast<typename F::Mask>(mask | (1u << m));
      if (c.eat('}')) break;
      if (!c.eat(',')) {
        c.reset(start);
        return soft_syntax();
      }
    }
    return negated ? F::not_set_mask(mask) : F::lit_set_mask(mask);
  }
  const int m = member();
  if (m < 0) {
    c.reset(start);
    return soft_syntax();
  }
  // A single negated relation becomes a one-bit mask, since a negation is stored as a set. The
  // plain single relation below becomes a literal instead, not a one-member set.
  if (negated) return F::not_set_mask(static_cast<typename F::Mask>(1u << m));
  return F::lit(static_cast<D>(m));
}

// "~" (the kind's involution) or a permutation of the kind's degree.
PResult<ir::Permutation> stereo_permutation(Cursor& c, StereoKind kind) {
  if (c.eat('~')) return kind.involution();
  return perm_cycles(c, kind.degree());
}

// Reads one "#" predicate. The kind must be the one the surrounding value was written with,
// because it supplies the degree for cycles and the meaning of "~". A soft failure means there is
// no predicate at this position, while an unknown letter after "#" is a hard failure.
template <class Tag>
PResult<ir::ConstraintForm<ir::StereoConstraintFamily<Tag>>> predicate(Cursor& c, StereoKind kind) {
  using Family = ir::StereoConstraintFamily<Tag>;
  const std::size_t start = c.pos();
  if (!c.eat('#')) return soft_syntax();
  if (c.at_end()) {
    c.reset(start);
    return soft_syntax();
  }
  // Measured as a whole character so that an unknown predicate with a multi-byte character is
  // quoted complete. A two-byte character after "#" gives a three-byte slice. The length test also
  // keeps the first byte of such a character from being compared alone.
  const std::size_t letter_len = char_length_at(c.text(), c.pos());
  const char letter = static_cast<char>(c.peek());
  if (letter_len != 1 || (letter != 'p' && letter != 'f' && letter != 'o' && letter != 'g'))
    return hard_fail(unknown_stereo_predicate(std::string(c.text().substr(start, 1 + letter_len))).at(start));
  c.advance(1);
  // A soft failure after the letter must give back the "#" and the letter as well, so the caller
  // sees the predicate as untouched. A hard failure leaves the cursor where the reading stopped.
  auto soft = [&](Fail f) -> std::unexpected<Fail> {
    if (!f.hard) c.reset(start);
    return std::unexpected(std::move(f));
  };
  switch (letter) {
    case 'p': {
      ir::OrientedLigandPermutation op;
      // "~" is shorthand for the involution together with the orientation that fits the kind:
      // improper for a chiral class, proper otherwise. The explicit spelling marks improper with a
      // leading "'" before the cycles. fmt_constraint tests the same pairing when it decides
      // whether to write "~".
      if (c.eat('~')) {
        op.permutation.permutation = kind.involution();
        op.orientation = kind.is_chiral_class() ? ir::Orientation::Improper : ir::Orientation::Proper;
      } else {
        const bool improper = c.eat('\'');
        auto p = perm_cycles(c, kind.degree());
        if (!p) return soft(std::move(p.error()));
        op.permutation.permutation = *p;
        op.orientation = improper ? ir::Orientation::Improper : ir::Orientation::Proper;
      }
      return typename Family::LigandSymmetry{ir::LigandSymmetryForm{op, boolean(c)}};
    }
    case 'f': {
      auto p = stereo_permutation(c, kind);
      if (!p) return soft(std::move(p.error()));
      return typename Family::Fluxionality{ir::FluxionalityForm{ir::LigandPermutation{*p}, boolean(c)}};
    }
    // A pair of positions and then a relation, as in "#o(0,1)=". Both parts are required, and if
    // the relation is missing the whole predicate is given back.
    case 'o': {
      auto pair = ligand_pair(c);
      if (!pair) return soft(std::move(pair.error()));
      auto rel = topicity_relation_inline(c);
      if (!rel) return soft(std::move(rel.error()));
      return typename Family::Topicity{ir::TopicityForm{*pair, *rel}};
    }
    // The letter test above has let through four letters, so the default case is 'g', which takes
    // a relation and no operand.
    default: {
      auto rel = stereogenicity_relation_inline(c);
      if (!rel) return soft(std::move(rel.error()));
      return typename Family::Stereogenicity{*rel};
    }
  }
}

// The index is that of the alternative in the constraint variant, so this order must match the
// order of its alternatives: ligand symmetry, fluxionality, topicity, stereogenicity.
constexpr std::string_view tag_of(std::size_t variant) {
  constexpr std::array<std::string_view, 4> tags = {"#p", "#f", "#o", "#g"};
  return tags[variant];
}

// Predicates one directly after another into `set`; a repeated key fails hard.
template <class Tag>
PResult<void> predicates(Cursor& c, StereoKind kind, ir::StereoConstraintsForm<Tag>& set) {
  for (;;) {
    const std::size_t start = c.pos();
    auto e = predicate<Tag>(c, kind);
    // A soft failure is the normal end of the list and counts as success, also when nothing was
    // read. Whatever is left, such as an incomplete "#p", stays in the text for the caller's
    // trailing input check.
    if (!e) {
      if (e.error().hard) return std::unexpected(std::move(e.error()));
      c.reset(start);
      return {};
    }
    // Duplicates are judged by the entry's key and must be looked up before set.set adds it. The
    // error is placed at the start of the repeated predicate.
    if (set.find(ir::key(*e)).found)
      return hard_fail(duplicate_stereo_predicate(std::string(tag_of(e->node().index()))).at(start));
    set.set(std::move(*e));
  }
}

// Parses a whole value. An undetermined configuration has no kind to read predicates with, so "*"
// followed by "#g=" ends as trailing input. The constraints are filled directly into the result,
// which is dropped on failure.
template <class Tag>
std::expected<ir::StereoEntityForm<Tag>, ParseError> parse_stereo_value(std::string_view text) {
  Cursor c(text);
  auto conf = stereo_configuration(c);
  if (!conf) return std::unexpected(stopped_at(std::move(conf.error().error), c).found_in(text));
  ir::StereoEntityForm<Tag> out;
  if (const auto* k = conf->as_kinded()) {
    const StereoKind kind = k->kind;
    if (auto r = predicates<Tag>(c, kind, out.constraints); !r)
      return std::unexpected(stopped_at(std::move(r.error().error), c).found_in(text));
  }
  // Moved only now because k points into conf and is used up to this point.
  out.configuration = std::move(*conf);
  c.skip_ws();
  if (!c.at_end()) return std::unexpected(ParseError::trailing_input(c.rest()).at(c.pos()).found_in(text));
  return out;
}

// An update may leave parts out. Empty or blank text gives the default update, "*" sets the
// configuration to undetermined and admits no predicates, and a kind token may stand without a
// coset, which a full value does not allow.
template <class Tag>
std::expected<ir::StereoEntityUpdate<Tag>, ParseError> parse_stereo_update(std::string_view text) {
  Cursor c(text);
  ir::StereoEntityUpdate<Tag> out;
  c.skip_ws();
  if (c.at_end()) return out;
  if (c.eat('*')) {
    out.configuration = ir::StereoConfigurationUpdate::Undetermined{};
  } else {
    auto kind = stereo_kind_token(c);
    if (!kind) return std::unexpected(stopped_at(std::move(kind.error().error), c).found_in(text));
    const std::size_t after_token = c.pos();
    std::optional<StereoCoset> coset;
    // Three outcomes: a coset is stored, a hard failure ends the parse, and a soft one leaves the
    // optional empty. So "Th1" carries coset 1, while "Th#g=" states the kind and a predicate
    // without a coset.
    if (auto co = stereo_coset(c, kind->degree()))
      coset = std::move(*co);
    else if (co.error().hard)
      return std::unexpected(stopped_at(std::move(co.error().error), c).found_in(text));
    else
      c.reset(after_token);
    out.configuration = ir::StereoConfigurationUpdate::Kinded{*kind, std::move(coset)};
    // A missing coset leaves the cursor right after the token, and predicate() itself skips no
    // whitespace, so blanks before the first "#" have to be passed here.
    c.skip_ws();
    if (auto r = predicates<Tag>(c, *kind, out.constraints); !r)
      return std::unexpected(stopped_at(std::move(r.error().error), c).found_in(text));
  }
  c.skip_ws();
  if (!c.at_end()) return std::unexpected(ParseError::trailing_input(c.rest()).at(c.pos()).found_in(text));
  return out;
}

// True is the unmarked case and writes nothing, false writes "!" and an undetermined flag writes
// "*".
void fmt_flag(std::string& out, ir::BooleanForm b) {
  if (auto v = b.lit_value()) {
    if (!*v) out += '!';
  } else {
    out += '*';
  }
}

// Writes one predicate in the form that predicate() reads. The kind has to be that of the value
// owning the entry: a permutation is shortened to "~" by comparing it with that kind's involution.
template <class Tag>
void fmt_constraint(std::string& out, const ir::ConstraintForm<ir::StereoConstraintFamily<Tag>>& entry,
                    StereoKind kind) {
  using Family = ir::StereoConstraintFamily<Tag>;
  if (const auto* ls = entry.template get_if<typename Family::LigandSymmetry>()) {
    out += "#p";
    const auto& op = ls->value.permutation;
    const bool improper = op.orientation == ir::Orientation::Improper;
    // Both the permutation and the orientation must match what "~" stands for. For a chiral class,
    // the involution with improper orientation becomes "~", but the same permutation with proper
    // orientation is written out as cycles.
    if (op.permutation.permutation == kind.involution() && improper == kind.is_chiral_class()) {
      out += '~';
    } else {
      if (improper) out += '\'';
      out += op.permutation.permutation.to_string();
    }
    fmt_flag(out, ls->value.invariant);
  } else if (const auto* fl = entry.template get_if<typename Family::Fluxionality>()) {
    out += "#f";
    const auto& p = fl->value.permutation.permutation;
    if (p == kind.involution())
      out += '~';
    else
      out += p.to_string();
    fmt_flag(out, fl->value.active);
  } else if (const auto* to = entry.template get_if<typename Family::Topicity>()) {
    fmt::format_to(std::back_inserter(out), "#o({},{})", to->value.pair.first.value, to->value.pair.second.value);
    fmt_topicity_relation(out, to->value.relation);
  } else if (const auto* sg = entry.template get_if<typename Family::Stereogenicity>()) {
    out += "#g";
    fmt_topicity_relation(out, sg->value);
  }
}

template <class Tag>
void fmt_stereo_value(std::string& out, const ir::StereoEntityForm<Tag>& value) {
  fmt_stereo_configuration(out, value.configuration);
  const auto* k = value.configuration.as_kinded();
  // Without a kind the predicates cannot be spelled, so an undetermined configuration is written
  // as "*" and its constraints are not written.
  if (!k) return;
  for (const auto& e : value.constraints)
    if (!ir::is_undetermined(e)) fmt_constraint<Tag>(out, e, k->kind);
}

// Writes an update in the syntax of parse_stereo_update, leaving out the coset when the update
// holds none.
template <class Tag>
std::expected<void, StereoUpdateUnwritable> fmt_stereo_update(std::string& out, const ir::StereoEntityUpdate<Tag>& u) {
  const auto& node = u.configuration.node();
  if (const auto* k = std::get_if<ir::StereoConfigurationUpdate::Kinded>(&node)) {
    out += stereo_kind_token(k->kind);
    if (k->coset) fmt_stereo_coset(out, *k->coset);
    for (const auto& e : u.constraints) fmt_constraint<Tag>(out, e, k->kind);
    return {};
  }
  // Predicates need a kind in front of them, so constraints on an update without one have no text
  // form. The test stands before anything is written on this path, so out is unchanged when the
  // error is returned.
  if (!u.constraints.empty()) return std::unexpected(StereoUpdateUnwritable{});
  // An update that leaves the configuration alone writes nothing, which matches the empty text
  // read by parse_stereo_update.
  if (std::holds_alternative<ir::StereoConfigurationUpdate::Undetermined>(node)) out += '*';
  return {};
}

// Updates are accepted as strings only; the keyword shorthands of full values do not apply here.
// An error inside the string is wrapped with the label of the grammar.
template <class Tag>
std::expected<ir::StereoEntityUpdate<Tag>, DeError> update_from_edn(const Edn& v, const char* label) {
  const auto* s = v.get_if<edn::EdnString>();
  if (!s) return std::unexpected(DeError(DeError::TypeMismatch{"string", v.kind_name(), {}}));
  auto u = parse_stereo_update<Tag>(s->text.str());
  if (!u) return std::unexpected(DeError::subgrammar(label, u.error()));
  return std::move(*u);
}

// The value of a stereo string or of one of its two keyword shorthands.
template <class Tag, class Dsl>
std::expected<Dsl, DeError> stereo_value_from_edn(const Edn& v, const char* label, std::string_view entity,
                                                  std::string_view kw0, std::string_view kw1, std::string_view text0,
                                                  std::string_view text1, const char* expected) {
  if (const auto* s = v.get_if<edn::EdnString>()) {
    auto f = parse_stereo_value<Tag>(s->text.str());
    if (!f) return std::unexpected(DeError::subgrammar(label, f.error()));
    return Dsl{std::move(*f)};
  }
  if (const auto* k = v.get_if<edn::EdnKeyword>()) {
    const std::string_view name = k->name();
    if (name == kw0 || name == kw1) {
      // The result is dereferenced without a test, so text0 and text1 must be valid stereo values.
      // They are fixed texts from the callers, such as "Th0" and "Th1".
      auto f = parse_stereo_value<Tag>(name == kw0 ? text0 : text1);
      return Dsl{std::move(*f)};
    }
    return std::unexpected(DeError(DeError::Custom{fmt::format("unknown {} keyword :{}", entity, name)}));
  }
  return std::unexpected(DeError(DeError::TypeMismatch{expected, v.kind_name(), {}}));
}

// The keyword shorthand of a value: `kw0` / `kw1` for Kinded(kind, Lit 0 / 1) without entries.
template <class Tag>
Edn stereo_value_to_edn(const ir::StereoEntityForm<Tag>& f, StereoKind kind, std::string_view kw0,
                        std::string_view kw1) {
  // A keyword can stand for kind and coset alone, so one constraint forces the string form, even
  // an undetermined one that the string then omits. With the tetrahedral arguments, Th0 becomes
  // :ccw and Th1 becomes :cw, while Th2 or a value of another kind stays a string.
  if (f.constraints.empty()) {
    if (const auto* k = f.configuration.as_kinded(); k && k->kind == kind) {
      if (const auto* lit = k->coset.template get_if<StereoCoset::Lit>()) {
        if (lit->coset == 0) return Edn::keyword(kw0);
        if (lit->coset == 1) return Edn::keyword(kw1);
      }
    }
  }
  std::string text;
  fmt_stereo_value(text, f);
  return Edn::string(std::string_view(text));
}

// Reads the short form in which the kind is implied by the type Flag. "*" leaves open whether
// there is stereo, "!" denies it and "+" affirms it with an undetermined coset; anything else must
// be a coset, with permutations of degree 4.
template <class Flag>
PResult<Flag> flag_config(Cursor& c) {
  if (c.eat('*')) return Flag::undetermined();
  if (c.eat('!')) return Flag::not_stereo();
  if (c.eat('+')) return Flag::stereo(StereoCoset::undetermined());
  auto co = stereo_coset(c, 4);
  if (!co) return std::unexpected(std::move(co.error()));
  return Flag::stereo(std::move(*co));
}

template <class Flag>
void fmt_flag_config(std::string& out, const Flag& value) {
  switch (value.flag_kind()) {
    case Flag::Kind::Undetermined: out += '*'; return;
    case Flag::Kind::NotStereo: out += '!'; return;
    case Flag::Kind::Stereo: {
      // The coset is dereferenced in this case alone, since the other two are written without one.
      const StereoCoset& co = *value.coset();
      // An undetermined coset would be written as "*" by fmt_stereo_coset, and flag_config would
      // read that as an undetermined flag. "+" keeps the two apart.
      if (co.kind() == StereoCoset::Kind::Undetermined)
        out += '+';
      else
        fmt_stereo_coset(out, co);
      return;
    }
  }
}

}  // namespace

// --- Kinds ----------------------------------------------------------------

std::string_view stereo_kind_token(StereoKind kind) { return kKindTokens[kind.index()]; }
std::string_view stereo_kind_name(StereoKind kind) { return kKindNames[kind.index()]; }

// Takes the long names, compared whole and in exact case, where the cursor overload of
// stereo_kind_token reads the two-letter tokens. from_index can be dereferenced because the table
// has StereoKind::COUNT entries.
std::expected<StereoKind, DeError> stereo_kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i)
    if (kKindNames[i] == name) return *StereoKind::from_index(i);
  return std::unexpected(DeError(DeError::Custom{fmt::format("unknown stereo kind :{}", name)}));
}

// --- Productions ----------------------------------------------------------

PResult<StereoKind> stereo_kind_token(Cursor& c) {
  for (std::size_t i = 0; i < kKindTokens.size(); ++i)
    if (c.eat(kKindTokens[i])) return *StereoKind::from_index(i);
  return soft_syntax();
}

// The bound given to digit_run_upto is the largest 32-bit value, so the cast loses nothing.
PResult<std::uint32_t> stereo_lit(Cursor& c) {
  auto v = digit_run_upto(c, kU32Max);
  if (!v) return std::unexpected(std::move(v.error()));
  return static_cast<std::uint32_t>(*v);
}

// Reads the full 64-bit range and leaves narrower limits to the callers: ligand_pair compares with
// 32 bits, and perm_cycles passes the points on with the degree.
PResult<std::uint64_t> cycle_point(Cursor& c) { return digit_run_upto(c, std::numeric_limits<std::uint64_t>::max()); }

// Collects adjacent cycles, so "(0,1)(2,3)" is one permutation with two cycles, and "()" counts as
// a cycle without points. No cycle at all is a soft failure. Well-formed cycles that from_cycles
// refuses for this degree are a hard failure, because the text is clearly meant as a permutation.
PResult<ir::Permutation> perm_cycles(Cursor& c, std::size_t degree) {
  std::vector<std::vector<std::size_t>> cycles;
  std::vector<std::size_t> points;
  while (cycle(c, points)) cycles.push_back(points);
  if (cycles.empty()) return soft_syntax();
  auto p = ir::Permutation::from_cycles(degree, cycles);
  if (!p) return hard_fail(ParseError::invalid_value(p.error().message()));
  return *p;
}

// Reads the marks and base, then applications from left to right. The marks bind tighter than "^":
// "~1^(0,1)^(1,2)" becomes apply(apply(swap(1), (0,1)), (1,2)). Trailing whitespace is consumed in
// the search for the next "^".
PResult<StereoTerm> stereo_term(Cursor& c, std::size_t degree) {
  const std::size_t start = c.pos();
  auto prefix = stereo_prefix(c);
  if (!prefix) return prefix;
  StereoTerm t = std::move(*prefix);
  for (;;) {
    c.skip_ws();
    if (!c.eat('^')) return t;
    auto p = perm_cycles(c, degree);
    if (!p) {
      // After "^" a permutation is required, so the whole term is given up and not just the last
      // application. The cursor goes back to the start of the term on a soft failure and stays put
      // on a hard one.
      if (!p.error().hard) c.reset(start);
      return std::unexpected(std::move(p.error()));
    }
    // Checked before wrapping, so a term already at the limit is refused instead of growing past
    // it.
    if (t.height() >= ir::max_term_depth) {
      c.reset(start);
      return soft_syntax();
    }
    t = StereoTerm::apply(std::move(t), *p);
  }
}

// Brings a term to its simplest coset form: "5" becomes a literal and "{1,2}" a literal set, while
// terms with a variable, mark or application, such as "~1", stay terms. "*" is handled first
// because the term grammar has no such symbol.
PResult<StereoCoset> stereo_coset(Cursor& c, std::size_t degree) {
  if (c.eat('*')) return StereoCoset::undetermined();
  auto t = stereo_term(c, degree);
  if (!t) return std::unexpected(std::move(t.error()));
  if (const auto* lit = t->get_if<StereoTerm::Lit>()) return StereoCoset::lit(lit->coset);
  if (const auto* set = t->get_if<StereoTerm::LitSet>()) return StereoCoset::lit_set(set->set);
  return StereoCoset::term(std::move(*t));
}

// Whitespace is allowed before, between and after the parts. A kind must be followed by a coset,
// so "Th" alone fails softly and the cursor returns to before the leading whitespace. The kind's
// degree is passed on for permutations inside the coset.
PResult<ir::StereoConfigurationForm> stereo_configuration(Cursor& c) {
  const std::size_t start = c.pos();
  c.skip_ws();
  if (c.eat('*')) {
    c.skip_ws();
    return ir::StereoConfigurationForm::undetermined();
  }
  auto kind = stereo_kind_token(c);
  if (!kind) {
    c.reset(start);
    return std::unexpected(std::move(kind.error()));
  }
  c.skip_ws();
  auto co = stereo_coset(c, kind->degree());
  if (!co) {
    if (!co.error().hard) c.reset(start);
    return std::unexpected(std::move(co.error()));
  }
  c.skip_ws();
  return ir::StereoConfigurationForm::kinded(*kind, std::move(*co));
}

// Reads "(a,b)" without whitespace. A failure at any point resets to before the parenthesis.
PResult<ir::StereoLigandPair> ligand_pair(Cursor& c) {
  const std::size_t start = c.pos();
  auto fail = [&] {
    c.reset(start);
    return soft_syntax();
  };
  if (!c.eat('(')) return fail();
  // Positions are read in 64 bits; one that does not fit 32 bits is no token.
  auto a = cycle_point(c);
  // The range test must precede the cast in the return below, which would otherwise wrap:
  // 4294967296 would turn into position 0.
  if (!a || *a > kU32Max || !c.eat(',')) return fail();
  auto b = cycle_point(c);
  if (!b || *b > kU32Max || !c.eat(')')) return fail();
  return ir::StereoLigandPair::of(static_cast<std::uint32_t>(*a), static_cast<std::uint32_t>(*b));
}

PResult<ir::TopicityRelationForm> topicity_relation_inline(Cursor& c) { return relation_inline<ir::Topicity>(c); }
PResult<ir::StereogenicityForm> stereogenicity_relation_inline(Cursor& c) {
  return relation_inline<ir::Stereogenicity>(c);
}

PResult<ir::StereoAtomConstraintForm> stereo_atom_predicate(Cursor& c, StereoKind kind) {
  return predicate<ir::StereoAtomTag>(c, kind);
}

PResult<ir::TetrahedralStereoForm> tetrahedral_stereo_config(Cursor& c) {
  return flag_config<ir::TetrahedralStereoForm>(c);
}
PResult<ir::CisTransStereoForm> cis_trans_stereo_config(Cursor& c) { return flag_config<ir::CisTransStereoForm>(c); }

// --- Whole texts ----------------------------------------------------------

std::expected<ir::StereoAtomForm, ParseError> parse_stereo_atom(std::string_view text) {
  return parse_stereo_value<ir::StereoAtomTag>(text);
}
std::expected<ir::StereoBondForm, ParseError> parse_stereo_bond(std::string_view text) {
  return parse_stereo_value<ir::StereoBondTag>(text);
}
// The text holds no kind, so the caller has to supply the degree that permutations in it are
// checked against.
std::expected<StereoCoset, ParseError> parse_stereo_coset(std::string_view text, std::size_t degree) {
  return parse_whole(text, [degree](Cursor& c) { return stereo_coset(c, degree); });
}
std::expected<ir::StereoAtomUpdate, ParseError> parse_stereo_atom_update(std::string_view text) {
  return parse_stereo_update<ir::StereoAtomTag>(text);
}
std::expected<ir::StereoBondUpdate, ParseError> parse_stereo_bond_update(std::string_view text) {
  return parse_stereo_update<ir::StereoBondTag>(text);
}

// --- Writers --------------------------------------------------------------

void fmt_stereo_lit_set(std::string& out, const ir::U32Set& set) {
  out += '{';
  bool first = true;
  for (const std::uint32_t m : set) {
    if (!first) out += ',';
    first = false;
    fmt::format_to(std::back_inserter(out), "{}", m);
  }
  out += '}';
}

// Prints in the order stereo_term reads. For apply(apply(swap(1), (0,1)), (1,2)) the walk stores
// (1,2) and then (0,1), writes "~" on the way down and "1" at the leaf, and then takes the stored
// permutations in reverse: "~1^(0,1)^(1,2)".
void fmt_stereo_term(std::string& out, const StereoTerm& term) {
  // The marks of the swaps and mirrors from the outside in, the leaf, then
  // the applications from the inside out: one walk down the chain.
  std::vector<const ir::Permutation*> applied;
  const StereoTerm* t = &term;
  for (;;) {
    if (t->get_if<StereoTerm::Swap>()) {
      out += '~';
    } else if (t->get_if<StereoTerm::Mirror>()) {
      out += '\'';
    } else if (const auto* a = t->get_if<StereoTerm::Apply>()) {
      // Held as pointers into the term, which outlives this call, so no permutation is copied.
      applied.push_back(&a->permutation);
    } else {
      break;
    }
    // Swap, mirror and application each have a child, and the loop breaks on a leaf before this
    // step, so the pointer stays valid.
    t = t->child();
  }
  if (const auto* v = t->get_if<StereoTerm::Var>()) {
    out += '?';
    append_variable_name(out, v->var->name);
    // The admitted set is optional. Its separator is written with spaces, which stereo_var skips
    // on reading.
    if (v->var->admitted) {
      out += " :: ";
      fmt_stereo_lit_set(out, *v->var->admitted);
    }
  } else if (const auto* lit = t->get_if<StereoTerm::Lit>()) {
    fmt::format_to(std::back_inserter(out), "{}", lit->coset);
  } else if (const auto* set = t->get_if<StereoTerm::LitSet>()) {
    fmt_stereo_lit_set(out, set->set);
  }
  for (auto it = applied.rbegin(); it != applied.rend(); ++it) {
    out += '^';
    out += (*it)->to_string();
  }
}

// Each kind takes the form that stereo_coset turns back into it; a literal set goes in braces and
// a term goes through fmt_stereo_term.
void fmt_stereo_coset(std::string& out, const StereoCoset& coset) {
  switch (coset.kind()) {
    case StereoCoset::Kind::Undetermined: out += '*'; return;
    case StereoCoset::Kind::Lit:
      fmt::format_to(std::back_inserter(out), "{}", coset.get_if<StereoCoset::Lit>()->coset);
      return;
    case StereoCoset::Kind::LitSet: fmt_stereo_lit_set(out, coset.get_if<StereoCoset::LitSet>()->set); return;
    case StereoCoset::Kind::Term: fmt_stereo_term(out, coset.get_if<StereoCoset::Term>()->term); return;
  }
}

// An undetermined configuration is a lone "*". A kind with an undetermined coset keeps its token,
// as in "Th*", so the two remain distinct.
void fmt_stereo_configuration(std::string& out, const ir::StereoConfigurationForm& configuration) {
  const auto* k = configuration.as_kinded();
  if (!k) {
    out += '*';
    return;
  }
  out += stereo_kind_token(k->kind);
  fmt_stereo_coset(out, k->coset);
}

// Serves both relation types, since they share the characters and bit numbers of kRelationChars.
// Members come out in table order whatever order they were read in: "{/,=}" is written as "{=,/}".
template <class D>
void fmt_topicity_relation(std::string& out, const ir::SubsetForm<D>& relation) {
  using K = typename ir::SubsetForm<D>::Kind;
  const auto mask = relation.written();
  auto braced = [&] {
    out += '{';
    bool first = true;
    for (std::size_t i = 0; i < kRelationChars.size(); ++i)
      if (mask & (1u << i)) {
        if (!first) out += ',';
        first = false;
        out += kRelationChars[i];
      }
    out += '}';
  };
  switch (relation.kind()) {
    case K::Undetermined: out += '*'; return;
    case K::Lit: out += kRelationChars[static_cast<std::size_t>(*relation.lit_value())]; return;
    case K::LitSet: braced(); return;
    case K::NotSet:
      out += '!';
      // mask & (mask - 1) clears the lowest set bit, so zero means at most one bit. Mask 2 gives 2
      // & 1 = 0 and is written bare as "!'", while mask 5 gives 5 & 4 = 4 and takes braces. An
      // empty mask also passes the bit test and is excluded on its own.
      if (mask != 0 && (mask & (mask - 1)) == 0) {
        for (std::size_t i = 0; i < kRelationChars.size(); ++i)
          if (mask & (1u << i)) out += kRelationChars[i];
      } else {
        braced();
      }
      return;
  }
}
// The template is defined in this source file, so other translation units depend on these explicit
// instantiations; another relation type would need one too.
template void fmt_topicity_relation(std::string&, const ir::SubsetForm<ir::Topicity>&);
template void fmt_topicity_relation(std::string&, const ir::SubsetForm<ir::Stereogenicity>&);

// The entry does not record its kind, so the caller passes the one from the configuration it
// belongs to.
void fmt_stereo_atom_constraint(std::string& out, const ir::StereoAtomConstraintForm& entry, StereoKind kind) {
  fmt_constraint<ir::StereoAtomTag>(out, entry, kind);
}
void fmt_stereo_bond_constraint(std::string& out, const ir::StereoBondConstraintForm& entry, StereoKind kind) {
  fmt_constraint<ir::StereoBondTag>(out, entry, kind);
}
void fmt_tetrahedral_stereo_config(std::string& out, const ir::TetrahedralStereoForm& value) {
  fmt_flag_config(out, value);
}
void fmt_cis_trans_stereo_config(std::string& out, const ir::CisTransStereoForm& value) { fmt_flag_config(out, value); }

void fmt_stereo_atom(std::string& out, const ir::StereoAtomForm& value) { fmt_stereo_value(out, value); }
void fmt_stereo_bond(std::string& out, const ir::StereoBondForm& value) { fmt_stereo_value(out, value); }
std::string fmt_stereo_atom(const ir::StereoAtomForm& value) {
  std::string out;
  fmt_stereo_value(out, value);
  return out;
}
std::string fmt_stereo_bond(const ir::StereoBondForm& value) {
  std::string out;
  fmt_stereo_value(out, value);
  return out;
}

// On StereoUpdateUnwritable nothing has been added to out, so a caller can go on using the buffer.
std::expected<void, StereoUpdateUnwritable> fmt_stereo_atom_update(std::string& out, const ir::StereoAtomUpdate& u) {
  return fmt_stereo_update(out, u);
}
std::expected<void, StereoUpdateUnwritable> fmt_stereo_bond_update(std::string& out, const ir::StereoBondUpdate& u) {
  return fmt_stereo_update(out, u);
}

std::expected<ir::StereoAtomUpdate, DeError> stereo_atom_update_from_edn(const Edn& v) {
  return update_from_edn<ir::StereoAtomTag>(v, grammar_label::stereo_atom_update);
}
std::expected<ir::StereoBondUpdate, DeError> stereo_bond_update_from_edn(const Edn& v) {
  return update_from_edn<ir::StereoBondTag>(v, grammar_label::stereo_bond_update);
}

}  // namespace vesk::notation

namespace vesk::edn {

using notation::StereoAtomDsl;
using notation::StereoBondDsl;
using notation::StereoCosetDsl;

// Accepts a string in the full grammar or one of two keywords: :ccw is read as "Th0" and :cw as
// "Th1". The argument order ties the first keyword to coset 0, and the writer below has to use the
// same order.
std::expected<StereoAtomDsl, DeError> FromEdn<StereoAtomDsl>::from_edn(const Edn& v) {
  return notation::stereo_value_from_edn<ir::StereoAtomTag, StereoAtomDsl>(v, notation::grammar_label::stereo_atom,
                                                                           "stereo atom", "ccw", "cw", "Th0", "Th1",
                                                                           "string or stereo atom keyword");
}
Edn ToEdn<StereoAtomDsl>::to_edn(const StereoAtomDsl& v) {
  return notation::stereo_value_to_edn(v.form, ir::StereoKind::Tetrahedral, "ccw", "cw");
}
// Here :z stands for "Ct0" and :e for "Ct1"; a different keyword is an error that names the
// entity.
std::expected<StereoBondDsl, DeError> FromEdn<StereoBondDsl>::from_edn(const Edn& v) {
  return notation::stereo_value_from_edn<ir::StereoBondTag, StereoBondDsl>(
      v, notation::grammar_label::stereo_bond, "stereo bond", "z", "e", "Ct0", "Ct1", "string or stereo bond keyword");
}
Edn ToEdn<StereoBondDsl>::to_edn(const StereoBondDsl& v) {
  return notation::stereo_value_to_edn(v.form, ir::StereoKind::CisTrans, "z", "e");
}

std::expected<notation::StereoAtomUpdateDsl, DeError> FromEdn<notation::StereoAtomUpdateDsl>::from_edn(const Edn& v) {
  auto u = notation::stereo_atom_update_from_edn(v);
  if (!u) return std::unexpected(std::move(u.error()));
  return notation::StereoAtomUpdateDsl{std::move(*u)};
}
std::expected<notation::StereoBondUpdateDsl, DeError> FromEdn<notation::StereoBondUpdateDsl>::from_edn(const Edn& v) {
  auto u = notation::stereo_bond_update_from_edn(v);
  if (!u) return std::unexpected(std::move(u.error()));
  return notation::StereoBondUpdateDsl{std::move(*u)};
}

// Four EDN shapes lead to a coset: an integer is a literal, a vector of integers a literal set,
// :undetermined the default StereoCosetDsl, and a string goes through the text grammar with degree
// 4. The last is the way to write variables, marks and applications.
std::expected<StereoCosetDsl, DeError> FromEdn<StereoCosetDsl>::from_edn(const Edn& v) {
  constexpr const char* expected = "coset (int, :undetermined, vector, or string)";
  auto u32 = [](std::int64_t n) -> std::expected<std::uint32_t, DeError> {
    // The sign is tested first so that the cast to unsigned keeps the value. Both -1 and
    // 4294967296 end as OutOfRange with the number in the message.
    if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(DeError(DeError::OutOfRange{std::to_string(n), "u32", {}}));
    return static_cast<std::uint32_t>(n);
  };
  switch (v.kind()) {
    case Edn::Kind::Integer: {
      auto n = u32(*v.get_if<std::int64_t>());
      if (!n) return std::unexpected(std::move(n.error()));
      return StereoCosetDsl{ir::StereoCoset::lit(*n)};
    }
    case Edn::Kind::Keyword:
      if (v.get_if<EdnKeyword>()->name() == "undetermined") return StereoCosetDsl{};
      return std::unexpected(DeError(DeError::TypeMismatch{expected, "keyword", {}}));
    case Edn::Kind::Vector: {
      std::vector<std::uint32_t> members;
      // One bad element rejects the whole vector. The type error describes the element and not the
      // vector, and elements share the range check of a single integer.
      for (const auto& item : v.get_if<EdnVector>()->items) {
        const auto* i = item.get_if<std::int64_t>();
        if (!i) return std::unexpected(DeError(DeError::TypeMismatch{"int (coset-set element)", item.kind_name(), {}}));
        auto n = u32(*i);
        if (!n) return std::unexpected(std::move(n.error()));
        members.push_back(*n);
      }
      return StereoCosetDsl{ir::StereoCoset::lit_set(ir::U32Set(std::move(members)))};
    }
    case Edn::Kind::String: {
      auto c = notation::parse_stereo_coset(v.get_if<EdnString>()->text.str(), 4);
      if (!c) return std::unexpected(DeError::subgrammar(notation::grammar_label::stereo_coset, c.error()));
      return StereoCosetDsl{std::move(*c)};
    }
    default: return std::unexpected(DeError(DeError::TypeMismatch{expected, v.kind_name(), {}}));
  }
}

// Mirrors from_edn: literals and sets use native EDN integers and vectors, and only a term needs
// the text grammar.
Edn ToEdn<StereoCosetDsl>::to_edn(const StereoCosetDsl& v) {
  const auto& co = v.coset;
  switch (co.kind()) {
    case ir::StereoCoset::Kind::Undetermined: return Edn::keyword(std::string_view("undetermined"));
    case ir::StereoCoset::Kind::Lit: return Edn::integer(co.get_if<ir::StereoCoset::Lit>()->coset);
    case ir::StereoCoset::Kind::LitSet: {
      std::vector<Edn> items;
      for (const std::uint32_t m : co.get_if<ir::StereoCoset::LitSet>()->set) items.push_back(Edn::integer(m));
      return Edn::vector(std::move(items));
    }
    case ir::StereoCoset::Kind::Term: {
      std::string text;
      notation::fmt_stereo_term(text, co.get_if<ir::StereoCoset::Term>()->term);
      return Edn::string(std::string_view(text));
    }
  }
  // Each case above returns, so control comes here only if kind() is none of the four listed
  // values.
  return Edn::keyword(std::string_view("undetermined"));
}

}  // namespace vesk::edn
