// Reaction-span documents: the document map, building the span from the
// entries read, and the document value.

#include "vesk/notation/span_doc.hpp"

#include <fmt/format.h>

#include "document.hpp"
#include "entry_build.hpp"
#include "vesk/base/try.hpp"
#include "vesk/edn/reader.hpp"
#include "vesk/edn/streaming.hpp"
#include "vesk/notation/aromatic_system.hpp"
#include "vesk/notation/atom.hpp"
#include "vesk/notation/bond.hpp"
#include "vesk/notation/constraint_ir.hpp"
#include "vesk/notation/edn_utils.hpp"
#include "vesk/notation/grammar.hpp"
#include "vesk/notation/namespace.hpp"
#include "vesk/notation/noncovalent.hpp"
#include "vesk/notation/resolve.hpp"
#include "vesk/notation/stereo.hpp"

namespace vesk::notation {

namespace {

// The failure of `text` read by the entity grammar labelled `label`;
// nothing when it reads, or when the label names no entity grammar.
std::optional<ParseError> grammar_failure(std::string_view label, std::string_view text) {
  auto failure = [](auto r) -> std::optional<ParseError> {
    if (r) return std::nullopt;
    return std::move(r.error());
  };
  if (label == grammar_label::atom) return failure(parse_atom(text));
  if (label == grammar_label::bond) return failure(parse_bond(text));
  if (label == grammar_label::dative) return failure(parse_dative_bond(text));
  if (label == grammar_label::aromatic) return failure(parse_aromatic_system(text));
  if (label == grammar_label::multicenter) return failure(parse_multicenter_bond(text));
  if (label == grammar_label::noncovalent) return failure(parse_noncovalent_bond(text));
  if (label == grammar_label::stereo_atom) return failure(parse_stereo_atom(text));
  if (label == grammar_label::stereo_bond) return failure(parse_stereo_bond(text));
  return std::nullopt;
}

// A string of an entry's text: where it starts in that text, and its content.
struct StringToken {
  std::size_t at;
  std::string content;
};

bool ends_char_literal(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == '"' || c == '(' || c == ')' || c == '[' ||
         c == ']' || c == '{' || c == '}';
}

// The strings of an entry's text, in order. The text was read whole before,
// so each string reads; comments, character literals and discarded values
// are passed over.
std::vector<StringToken> strings_of(std::string_view text) {
  std::vector<StringToken> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ';') {
      const std::size_t nl = text.find('\n', i);
      i = nl == std::string_view::npos ? text.size() : nl + 1;
    } else if (c == '\\') {
      i += 2;
      while (i < text.size() && !ends_char_literal(text[i])) ++i;
    } else if (c == '#' && i + 1 < text.size() && text[i + 1] == '_') {
      EdnStreamDeserializer r(text.substr(i + 2));
      if (!r.skip_value()) break;
      i += 2 + r.position();
    } else if (c == '"') {
      EdnStreamDeserializer r(text.substr(i));
      auto s = r.read_string();
      if (!s) break;
      out.push_back({i, std::string(s->str())});
      i += r.position();
    } else {
      ++i;
    }
  }
  return out;
}

// The [left right] pair of a :modify entry, or nothing for another entry.
const edn::EdnVector* modify_pair(const edn::Edn& entry) {
  const edn::Edn* e = &entry;
  if (const auto* named = e->get_if<edn::EdnVector>();
      named && named->items.size() == 2 && named->items[0].get_if<edn::EdnKeyword>())
    e = &named->items[1];
  const auto verb = verb_wrapper(*e);
  if (!verb || verb->verb != "modify") return nullptr;
  const edn::Edn* pair = verb->value;
  if (const auto* v = pair->get_if<edn::EdnVector>(); v && v->items.size() == 3) pair = &v->items[2];
  if (const auto* m = pair->get_if<edn::EdnMap>()) {
    auto attrs = required_key(*m, "attrs", "");
    if (!attrs) return nullptr;
    pair = *attrs;
  }
  const auto* v = pair->get_if<edn::EdnVector>();
  return v && v->items.size() == 2 ? v : nullptr;
}

// The failure of a span entry (its text `slice` starting at byte `offset`,
// read as `tree`). An entity string that did not read is named as molecule
// documents name it, with where it starts, and in a :modify entry which of
// the two it is; any other failure says where the entry starts.
edn::DeError entry_failure(const edn::DeError& error, std::string_view slice, std::size_t offset,
                           const edn::Edn& tree) {
  const std::string message = error.message();
  if (const auto* sub = std::get_if<edn::DeError::Subgrammar>(&error.error)) {
    for (const StringToken& s : strings_of(slice)) {
      auto failure = grammar_failure(sub->grammar, s.content);
      if (!failure) continue;
      // The first string that fails as the entry failed is the one read.
      if (edn::DeError::subgrammar(sub->grammar, *failure).message() != message &&
          detail::string_text_error(sub->grammar, s.content, *failure).message() != message)
        continue;
      if (const auto* pair = modify_pair(tree)) {
        const auto* left = pair->items[0].get_if<edn::EdnString>();
        const bool is_left = left != nullptr && left->text.str() == s.content;
        return edn::DeError::Custom{fmt::format("{} (the {} string of :modify starts at byte {})",
                                                detail::string_text_error(sub->grammar, s.content, *failure).message(),
                                                is_left ? "left" : "right", offset + s.at)};
      }
      return detail::string_text_error(sub->grammar, s.content, *failure, offset + s.at);
    }
  }
  return edn::DeError::Custom{fmt::format("{} (the entry starts at byte {})", message, offset)};
}

// One section vector: each entry cut out whole, parsed alone into a tree
// (errors keep their offsets in the whole text) and read by `parse_entry`,
// whose failures name where the entry starts.
template <class T, class ParseEntry>
std::expected<void, EdnError> read_section(EdnStreamDeserializer& reader, std::vector<T>& slot,
                                           ParseEntry&& parse_entry) {
  if (auto r = reader.consume_byte('['); !r) return fail(std::move(r.error()));
  std::vector<T> out;
  for (;;) {
    auto close = reader.try_consume_byte(']');
    if (!close) return fail(std::move(close.error()));
    if (*close) break;
    auto slice = reader.read_value_slice();
    if (!slice) return fail(std::move(slice.error()));
    // The slice was read by the same parser, so this parse succeeds; a
    // failure would still name its place in the whole text.
    auto tree = edn::parse_value_strict(*slice, edn::default_config());
    if (!tree) {
      const auto offset = static_cast<std::size_t>(slice->data() - reader.text().data());
      return fail(std::move(tree.error()).shifted(offset));
    }
    auto entry = parse_entry(*tree);
    if (!entry) {
      // The entry was read as a tree, which keeps no places: its failure
      // says where the entry starts in the document.
      const auto offset = static_cast<std::size_t>(slice->data() - reader.text().data());
      return fail(entry_failure(entry.error(), *slice, offset, *tree));
    }
    entry->at = static_cast<std::size_t>(slice->data() - reader.text().data());
    push_moving(out, std::move(*entry));
  }
  slot = std::move(out);
  return {};
}

// Resolves each atom spec of a state (the left before the right) and appends
// the resolved state to `out`.
std::expected<void, ParseError> push_atom_state(EntitySpan<AtomSpecInput>& state, const Namespace& names,
                                                std::vector<ir::AtomSpan>& out) {
  using S = EntitySpan<AtomSpecInput>;
  using A = ir::AtomSpan;
  // An inline atom's form is taken over; an alias's is copied.
  auto one = [&](AtomSpecInput& spec) -> std::expected<ir::AtomForm*, ParseError> {
    if (auto* a = std::get_if<AtomDsl>(&spec.node)) return &a->form;
    auto f = resolve_atom_spec(spec, names);
    if (!f) return std::unexpected(std::move(f.error()));
    return &spec.node.emplace<AtomDsl>(AtomDsl{std::move(*f)}).form;
  };
  switch (state.kind()) {
    case S::Kind::Kept: {
      auto f = one(std::get<S::Kept>(state.node_mut()).form);
      if (!f) return std::unexpected(std::move(f.error()));
      out.emplace_back(A::Kept{std::move(**f)});
      return {};
    }
    case S::Kind::Changed: {
      auto& c = std::get<S::Changed>(state.node_mut());
      auto l = one(c.left);
      if (!l) return std::unexpected(std::move(l.error()));
      auto r = one(c.right);
      if (!r) return std::unexpected(std::move(r.error()));
      out.emplace_back(A::Changed{std::move(**l), std::move(**r)});
      return {};
    }
    case S::Kind::Added: {
      auto f = one(std::get<S::Added>(state.node_mut()).form);
      if (!f) return std::unexpected(std::move(f.error()));
      out.emplace_back(A::Added{std::move(**f)});
      return {};
    }
    case S::Kind::Removed: {
      auto f = one(std::get<S::Removed>(state.node_mut()).form);
      if (!f) return std::unexpected(std::move(f.error()));
      out.emplace_back(A::Removed{std::move(**f)});
      return {};
    }
  }
  return std::unexpected(ParseError::syntax());
}

ir::ConstraintSpan constraint_span(ir::ConstraintSpan::Kind side, ir::Constraint c) {
  switch (side) {
    case ir::ConstraintSpan::Kind::Kept: return ir::ConstraintSpan::Kept{std::move(c)};
    case ir::ConstraintSpan::Kind::Added: return ir::ConstraintSpan::Added{std::move(c)};
    case ir::ConstraintSpan::Kind::Removed: return ir::ConstraintSpan::Removed{std::move(c)};
  }
  return ir::ConstraintSpan::Kept{std::move(c)};
}

}  // namespace

// --- The document map ------------------------------------------------------------

std::expected<SpanInput, EdnError> read_span_input(EdnStreamDeserializer& reader) {
  SpanInput input;
  auto read = detail::read_keyword_map(reader, [&](std::string_view k) -> std::expected<void, EdnError> {
    std::expected<void, EdnError> r;
    if (k == "atoms")
      r = read_section(reader, input.atoms, parse_atom_span_entry);
    else if (k == "bonds")
      r = read_section(reader, input.bonds, parse_bond_span_entry);
    else if (k == "dative-bonds")
      r = read_section(reader, input.dative_bonds, parse_dative_span_entry);
    else if (k == "aromatic-systems")
      r = read_section(reader, input.aromatic_systems, parse_aromatic_span_entry);
    else if (k == "multicenter-bonds")
      r = read_section(reader, input.multicenter_bonds, parse_multicenter_span_entry);
    else if (k == "noncovalent-bonds")
      r = read_section(reader, input.noncovalent_bonds, parse_noncovalent_span_entry);
    else if (k == "stereo-atoms")
      r = read_section(reader, input.stereo_atoms, parse_stereo_atom_span_entry);
    else if (k == "stereo-bonds")
      r = read_section(reader, input.stereo_bonds, parse_stereo_bond_span_entry);
    else if (k == "constraints")
      r = read_section(reader, input.constraints, parse_constraint_span_entry);
    else if (k == "atom-aliases") {
      auto v = read_atom_aliases(reader);
      if (!v) return std::unexpected(std::move(v.error()));
      input.atom_aliases = std::move(*v);
    } else {
      return fail(placed_error(fmt::format("unknown span key :{}", k), "key", keyword_start(reader, k)));
    }
    return r;
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return input;
}

// --- Building --------------------------------------------------------------------

std::expected<SpanInput::Built, ParseError> SpanInput::into_ir(SpanInput input) {
  MoleculeContext ctx;
  ctx.reserve(input.bonds.size(), input.noncovalent_bonds.size());
  ir::ReactionSpanEntries entries;
  auto built = detail::build_entries(
      input, entries, ctx, {.dative = ir::DativeOrder::AcceptorFirst}, [](auto& e) { return std::move(e.name); },
      [&](AtomSpanEntryInput& a, std::vector<ir::AtomSpan>& out) { return push_atom_state(a.state, ctx, out); },
      [](auto& e) { return std::move(e.state); });
  if (!built) return std::unexpected(std::move(built.error()));
  entries.constraints.reserve(input.constraints.size());
  for (auto& c : input.constraints) {
    auto constraint = ConstraintDsl::into_ir(std::move(c.tree), ctx);
    if (!constraint) return std::unexpected(detail::in_entry(std::move(constraint.error()), c));
    entries.constraints.push_back(constraint_span(c.side, std::move(*constraint)));
  }
  auto span = ir::ReactionSpan::try_from_entries(std::move(entries));
  if (!span) return std::unexpected(ParseError::invalid_value(span.error().message()));
  return Built{std::move(*span), std::move(ctx).into_metadata()};
}

// --- The document value ------------------------------------------------------------

std::expected<ReactionSpanDsl, EdnError> ReactionSpanDsl::from_edn_str(std::string_view text) {
  auto built = detail::read_document(text, read_span_input, SpanInput::into_ir);
  if (!built) return std::unexpected(std::move(built.error()));
  return ReactionSpanDsl{std::move(built->span), std::move(built->metadata)};
}

std::expected<ReactionSpanDsl, ParseError> ReactionSpanDsl::from_str(std::string_view text) {
  return detail::edn_failure_as_parse_error(from_edn_str(text));
}

std::expected<ReactionSpanDsl, MetadataError> ReactionSpanDsl::new_(ir::ReactionSpan span, MoleculeMetadata metadata) {
  if (auto in_range = detail::check_keywords_in_range(metadata, span.counts()); !in_range)
    return std::unexpected(std::move(in_range.error()));
  return ReactionSpanDsl{std::move(span), std::move(metadata)};
}

namespace {

// Every form of the four families with defaults rewritten in place by the
// four functions, then the span rebuilt.
template <class Atom, class Bond, class Electrons>
ir::ReactionSpan rewrite_forms(const ir::ReactionSpan& span, const ir::MoleculeDefaults& defaults, Atom&& atom,
                               Bond&& bond, Electrons&& electrons) {
  auto entries = span.entries();
  for (auto& a : entries.atoms)
    a = map_span(std::move(a), [&](ir::AtomForm f) {
      atom(f, defaults);
      return f;
    });
  for (auto& b : entries.bonds)
    b.attributes = map_span(std::move(b.attributes), [&](ir::BondForm f) {
      bond(f, defaults.bond);
      return f;
    });
  for (auto& s : entries.aromatic_systems)
    s.attributes = map_span(std::move(s.attributes), [&](ir::AromaticSystemForm f) {
      electrons(f, defaults.aromatic_system);
      return f;
    });
  for (auto& s : entries.multicenter_bonds)
    s.attributes = map_span(std::move(s.attributes), [&](ir::MulticenterBondForm f) {
      electrons(f, defaults.multicenter_bond);
      return f;
    });
  return ir::ReactionSpan::from_entries(std::move(entries));
}

}  // namespace

ir::ReactionSpan ReactionSpanDsl::into_ir(const ir::MoleculeDefaults& defaults) && {
  // Under the open defaults raising changes nothing.
  if (defaults == ir::MoleculeDefaults{}) return std::move(span);
  return rewrite_forms(
      span, defaults, [](ir::AtomForm& f, const ir::MoleculeDefaults& d) { raise_atom(f, d); },
      [](ir::BondForm& f, const ir::BondDefaults& d) { raise_bond(f, d); },
      [](auto& f, const ir::ElectronSystemDefaults& d) { raise_electron_system(f, d); });
}

ReactionSpanDsl ReactionSpanDsl::from_ir(const ir::ReactionSpan& source, const ir::MoleculeDefaults& defaults) {
  // Under the open defaults lowering removes nothing.
  if (defaults == ir::MoleculeDefaults{}) return ReactionSpanDsl{source, MoleculeMetadata{}};
  return ReactionSpanDsl{rewrite_forms(
                             source, defaults, [](ir::AtomForm& f, const ir::MoleculeDefaults& d) { lower_atom(f, d); },
                             [](ir::BondForm& f, const ir::BondDefaults& d) { lower_bond(f, d); },
                             [](auto& f, const ir::ElectronSystemDefaults& d) { lower_electron_system(f, d); }),
                         MoleculeMetadata{}};
}

void ReactionSpanDsl::display(std::string& out) const { write_edn_unbounded(out, render_span_edn(span, metadata)); }

std::string ReactionSpanDsl::to_string() const {
  std::string out;
  display(out);
  return out;
}

}  // namespace vesk::notation
