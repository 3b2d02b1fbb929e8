/*
 * Keeps two-way tables between names and what they label: keywords for entities, and aliases for
 * atom DSL values. A setter first tests that the name can be read back, then looks for clashes
 * with names already held, and writes the tables only after both, so a refused call changes
 * nothing. Keywords and aliases share one pool of names, and a reaction widens that pool to its
 * own tables plus those of lhs_. Reaction lookups try the reaction's own tables first and then
 * fall back to lhs_. Failures come back as MetadataError values, which can be rendered as a
 * message or as debug output.
 */
#include "vesk/notation/metadata.hpp"

#include <fmt/format.h>

#include <utility>

#include "vesk/base/debug.hpp"
#include "vesk/edn/reader.hpp"
#include "vesk/edn/streaming.hpp"
#include "vesk/ir/molecule/correspondence.hpp"
#include "vesk/notation/error.hpp"

namespace vesk::notation {

// --- MetadataError ------------------------------------------------------------

std::string MetadataError::message() const {
  // The result of kind() has to match the alternative stored in error, because std::get by type
  // throws std::bad_variant_access on a mismatch.
  switch (kind()) {
    case Kind::DuplicateKeyword: return fmt::format("duplicate keyword: {}", std::get<DuplicateKeyword>(error).name);
    case Kind::DuplicateAtomAlias:
      return fmt::format("atom DSL already has alias: {}", std::get<DuplicateAtomAlias>(error).name);
    case Kind::EntityOutOfRange:
      return fmt::format("metadata entity is out of range: {}", std::get<EntityOutOfRange>(error).entity.to_string());
    case Kind::EntityNotAdded:
      return fmt::format("metadata entity is not introduced by an add delta: {}",
                         std::get<EntityNotAdded>(error).entity.to_string());
    // Quoting shows where the rejected name begins and ends, which matters for a name that is
    // empty or contains spaces.
    case Kind::InvalidKeywordName: {
      std::string out = "invalid keyword name: ";
      append_quoted(out, std::get<InvalidKeywordName>(error).name);
      return out;
    }
  }
  return "invalid metadata error";
}

void MetadataError::debug_fmt(DebugOut& out) const {
  switch (kind()) {
    case Kind::DuplicateKeyword:
      out.tuple("DuplicateKeyword").item(std::get<DuplicateKeyword>(error).name).finish();
      return;
    case Kind::DuplicateAtomAlias:
      out.tuple("DuplicateAtomAlias").item(std::get<DuplicateAtomAlias>(error).name).finish();
      return;
    case Kind::EntityOutOfRange:
      out.tuple("EntityOutOfRange").item(std::get<EntityOutOfRange>(error).entity).finish();
      return;
    case Kind::EntityNotAdded:
      out.tuple("EntityNotAdded").item(std::get<EntityNotAdded>(error).entity).finish();
      return;
    case Kind::InvalidKeywordName:
      out.tuple("InvalidKeywordName").item(std::get<InvalidKeywordName>(error).name).finish();
      return;
  }
}

namespace {

std::unexpected<MetadataError> duplicate_keyword(std::string name) {
  return std::unexpected(MetadataError{MetadataError::DuplicateKeyword{std::move(name)}});
}
std::unexpected<MetadataError> duplicate_atom_alias(std::string name) {
  return std::unexpected(MetadataError{MetadataError::DuplicateAtomAlias{std::move(name)}});
}
std::unexpected<MetadataError> invalid_keyword_name(std::string name) {
  return std::unexpected(MetadataError{MetadataError::InvalidKeywordName{std::move(name)}});
}

}  // namespace

// Tests a name by round trip: it is written out as a keyword, and both readers must return exactly
// the same name.
bool is_valid_keyword_name(std::string_view name) {
  // A slash separates prefix from name in an EDN keyword, so `a/b` is refused before any parsing.
  if (name.find('/') != std::string_view::npos) return false;
  std::string text;
  text.reserve(name.size() + 1);
  text += ':';
  text += name;
  // The strict reader (documents read as values) and the pull reader
  // (documents read from text) must both give the name back.
  auto value = edn::read_string(text);
  if (!value) return false;
  const auto* keyword = value->get_if<edn::EdnKeyword>();
  // Parsing successfully is not enough: the value must be a keyword, and its text must equal the
  // whole name.
  if (keyword == nullptr || keyword->text.str() != name) return false;
  edn::EdnStreamDeserializer stream(text);
  auto streamed = stream.read_keyword_name();
  // The end check refuses leftover text. With `a b`, the space ends the keyword after `a`, so the
  // comparison with the full name already fails.
  return streamed && *streamed == name && stream.expect_eof().has_value();
}

// --- Tables -------------------------------------------------------------------

std::optional<ir::Entity> KeywordTable::entity(std::string_view keyword) const {
  auto it = by_keyword_.find(keyword);
  if (it == by_keyword_.end()) return std::nullopt;
  return it->second;
}

// The pointer refers to the string stored in by_entity_, so it must not be used after that entry
// is replaced. Null means the entity has no keyword.
const std::string* KeywordTable::keyword(const ir::Entity& entity) const {
  auto it = by_entity_.find(entity);
  return it == by_entity_.end() ? nullptr : &it->second;
}

bool KeywordTable::holds(const ir::Entity& entity, std::string_view keyword) const {
  const std::string* k = this->keyword(entity);
  return k != nullptr && *k == keyword;
}

// Keeps the two maps mirror images of each other. The caller must first rule out that another
// entity holds the keyword: emplace would keep that entity in by_keyword_, while by_entity_ would
// list two owners.
void KeywordTable::put(const ir::Entity& entity, std::string keyword) {
  if (auto it = by_entity_.find(entity); it != by_entity_.end()) {
    // This erase has to come first, since its lookup reads the string owned by the by_entity_
    // entry that is destroyed next.
    by_keyword_.erase(by_keyword_.find(std::string_view(it->second)));
    by_entity_.erase(it);
  }
  by_keyword_.emplace(keyword, entity);
  by_entity_.emplace(entity, std::move(keyword));
}

const AtomDsl* AliasTable::atom(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : &it->second;
}

const std::string* AliasTable::name(const AtomDsl& atom) const {
  auto it = by_atom_.find(atom);
  return it == by_atom_.end() ? nullptr : &it->second;
}

// Emplace does not overwrite, so both the name and the atom must be new to the table; the
// add_atom_alias methods check this. The first map takes copies because the second one consumes
// both arguments.
void AliasTable::put(std::string name, AtomDsl atom) {
  by_atom_.emplace(atom, name);
  by_name_.emplace(std::move(name), std::move(atom));
}

// --- MoleculeMetadata -----------------------------------------------------------

std::expected<void, MetadataError> MoleculeMetadata::set_keyword(const ir::Entity& entity, std::string keyword) {
  if (!is_valid_keyword_name(keyword)) return invalid_keyword_name(std::move(keyword));
  // An exact repeat succeeds. It must be tested before the duplicate check, which would find the
  // entity's own keyword and refuse it.
  if (keywords_.holds(entity, keyword)) return {};
  if (keywords_.contains(keyword) || aliases_.contains(keyword)) return duplicate_keyword(std::move(keyword));
  // An entity that had another keyword loses it here: after renaming `x` to `y`, `x` is free
  // again.
  keywords_.put(entity, std::move(keyword));
  return {};
}

std::expected<void, MetadataError> MoleculeMetadata::add_atom_alias(std::string name, AtomDsl atom) {
  if (!is_valid_keyword_name(name)) return invalid_keyword_name(std::move(name));
  if (keywords_.contains(name)) return duplicate_keyword(std::move(name));
  // Repeating a name with an equal atom changes nothing; with a different atom it is a clash.
  if (const AtomDsl* held = aliases_.atom(name)) {
    if (*held == atom) return {};
    return duplicate_keyword(std::move(name));
  }
  // The error carries the alias the atom already has, not the name being added.
  if (const std::string* existing = aliases_.name(atom)) return duplicate_atom_alias(*existing);
  aliases_.put(std::move(name), std::move(atom));
  return {};
}

// Moves keywords to the entities that correspond on the right; an entity without an image loses
// its keyword. Aliases refer to atom DSL values rather than entities, so they move across
// unchanged.
MoleculeMetadata MoleculeMetadata::remap(const ir::MoleculeCorrespondence& correspondence) && {
  MoleculeMetadata out;
  for (const auto& [entity, keyword] : keywords_.by_entity())
    if (auto image = correspondence.right_of(entity)) out.keywords_.put(*image, keyword);
  out.aliases_ = std::move(aliases_);
  return out;
}

// --- ReactionMetadata -----------------------------------------------------------

std::expected<void, MetadataError> ReactionMetadata::set_delta_keyword(const ir::Entity& entity, std::string keyword) {
  if (!is_valid_keyword_name(keyword)) return invalid_keyword_name(std::move(keyword));
  if (delta_keywords_.holds(entity, keyword)) return {};
  // The name must be unused in all four tables, or a keyword could resolve differently depending
  // on which table is asked first.
  if (delta_keywords_.contains(keyword) || lhs_.keywords_.contains(keyword) || lhs_.aliases_.contains(keyword) ||
      reaction_aliases_.contains(keyword))
    return duplicate_keyword(std::move(keyword));
  delta_keywords_.put(entity, std::move(keyword));
  return {};
}

std::expected<void, MetadataError> ReactionMetadata::add_atom_alias(std::string name, AtomDsl atom) {
  if (!is_valid_keyword_name(name)) return invalid_keyword_name(std::move(name));
  if (delta_keywords_.contains(name) || lhs_.keywords_.contains(name)) return duplicate_keyword(std::move(name));
  if (const AtomDsl* held = reaction_aliases_.atom(name)) {
    if (*held == atom) return {};
    return duplicate_keyword(std::move(name));
  }
  // An alias name held by lhs_ is refused even for an equal atom, unlike a repeat within
  // reaction_aliases_.
  if (lhs_.aliases_.contains(name)) return duplicate_keyword(std::move(name));
  if (const std::string* existing = reaction_aliases_.name(atom)) return duplicate_atom_alias(*existing);
  if (const std::string* existing = lhs_.aliases_.name(atom)) return duplicate_atom_alias(*existing);
  reaction_aliases_.put(std::move(name), std::move(atom));
  return {};
}

std::optional<ir::Entity> ReactionMetadata::entity(std::string_view keyword) const {
  if (auto e = delta_keywords_.entity(keyword)) return e;
  return lhs_.entity(keyword);
}

// If an entity has a keyword in both tables, the delta keyword hides the one in lhs_.
const std::string* ReactionMetadata::keyword(const ir::Entity& entity) const {
  if (const std::string* k = delta_keywords_.keyword(entity)) return k;
  return lhs_.keyword(entity);
}

const AtomDsl* ReactionMetadata::atom_alias(std::string_view name) const {
  if (const AtomDsl* a = reaction_aliases_.atom(name)) return a;
  return lhs_.atom_alias(name);
}

const std::string* ReactionMetadata::atom_alias_name(const AtomDsl& atom) const {
  if (const std::string* n = reaction_aliases_.name(atom)) return n;
  return lhs_.atom_alias_name(atom);
}

}  // namespace vesk::notation
