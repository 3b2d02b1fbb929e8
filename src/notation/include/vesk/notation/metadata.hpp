#pragma once
// Document metadata: the names a molecule, reaction or reaction-span document
// carries beside its IR value, so that a document read and written again
// keeps them.
//
// MoleculeMetadata holds two one-to-one tables:
//   keywords       Entity <-> keyword (the `:id` of an entry), iterated in
//                  entity order;
//   atom aliases   alias name <-> atom value (`AtomDsl`), iterated in byte
//                  order of the names.
// Keywords and alias names share one namespace: no string is at once a
// keyword and an alias name.
//
// ReactionMetadata holds the left-hand molecule's MoleculeMetadata, the
// keywords of entities that add deltas introduce and the reaction-level atom
// aliases. Lhs keywords, delta keywords, lhs alias names and reaction alias
// names are four disjoint sets; an atom value has one name at most across
// both alias tables; combined lookups search the delta scope first.
//
// Names are held without the leading colon. A name is accepted only when
// both EDN readers (the strict value reader and the pull reader) read `:`
// followed by it back as one keyword of exactly that text, and when it holds
// no `/` (a namespaced keyword would be renamed by readers
// that keep only the part after the slash); so a name that is accepted is
// always written as readable text. Every failing operation leaves the
// metadata as it was.

#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vesk/ir/constraints/entity.hpp"
#include "vesk/notation/atom.hpp"

namespace vesk {
class DebugOut;
}
namespace vesk::ir {
struct MoleculeCorrespondence;
}

namespace vesk::notation {

class MetadataError {
 public:
  // The keyword or alias name that is already taken.
  struct DuplicateKeyword {
    std::string name;
    friend bool operator==(const DuplicateKeyword&, const DuplicateKeyword&) = default;
  };
  // The name under which the atom value is already known.
  struct DuplicateAtomAlias {
    std::string name;
    friend bool operator==(const DuplicateAtomAlias&, const DuplicateAtomAlias&) = default;
  };
  struct EntityOutOfRange {
    ir::Entity entity;
    friend bool operator==(const EntityOutOfRange&, const EntityOutOfRange&) = default;
  };
  struct EntityNotAdded {
    ir::Entity entity;
    friend bool operator==(const EntityNotAdded&, const EntityNotAdded&) = default;
  };
  // A keyword or alias name that would not be read back as itself.
  struct InvalidKeywordName {
    std::string name;
    friend bool operator==(const InvalidKeywordName&, const InvalidKeywordName&) = default;
  };
  using Variant =
      std::variant<DuplicateKeyword, DuplicateAtomAlias, EntityOutOfRange, EntityNotAdded, InvalidKeywordName>;
  enum class Kind : std::uint8_t {
    DuplicateKeyword,
    DuplicateAtomAlias,
    EntityOutOfRange,
    EntityNotAdded,
    InvalidKeywordName
  };
  static_assert(std::variant_size_v<Variant> == 5, "Kind names every alternative of Variant");

  Variant error;
  Kind kind() const { return static_cast<Kind>(error.index()); }

  // "duplicate keyword: {}", "atom DSL already has alias: {}",
  // "metadata entity is out of range: {}", "metadata entity is not
  // introduced by an add delta: {}" (an entity as "bond 5"), and
  // "invalid keyword name: {}" with the name quoted ("a b" in double quotes,
  // escapes as in Debug text).
  std::string message() const;
  // The variant name and its payload in parentheses: DuplicateKeyword("k"),
  // EntityOutOfRange(Bond(BondId(5))).
  void debug_fmt(DebugOut& out) const;
  friend bool operator==(const MetadataError&, const MetadataError&) = default;
};

// Whether `name` may be a keyword or alias name: it holds no `/` and both
// EDN readers read `:` followed by it as one keyword whose text is exactly
// `name` (the pull reader alone also takes a leading digit, which the strict
// reader refuses: such a name is refused here).
bool is_valid_keyword_name(std::string_view name);

// One-to-one Entity <-> keyword table.
class KeywordTable {
 public:
  const std::map<ir::Entity, std::string>& by_entity() const { return by_entity_; }
  std::optional<ir::Entity> entity(std::string_view keyword) const;
  const std::string* keyword(const ir::Entity& entity) const;
  bool contains(std::string_view keyword) const { return by_keyword_.contains(keyword); }
  bool holds(const ir::Entity& entity, std::string_view keyword) const;
  // Inserts the pair, dropping the entity's earlier keyword; the keyword must
  // be free.
  void put(const ir::Entity& entity, std::string keyword);
  bool empty() const { return by_entity_.empty(); }
  std::size_t size() const { return by_entity_.size(); }
  friend bool operator==(const KeywordTable& a, const KeywordTable& b) { return a.by_entity_ == b.by_entity_; }

 private:
  std::map<ir::Entity, std::string> by_entity_;
  std::map<std::string, ir::Entity, std::less<>> by_keyword_;
};

// One-to-one alias name <-> atom value table.
class AliasTable {
 public:
  const std::map<std::string, AtomDsl, std::less<>>& by_name() const { return by_name_; }
  const AtomDsl* atom(std::string_view name) const;
  const std::string* name(const AtomDsl& atom) const;
  bool contains(std::string_view name) const { return by_name_.contains(name); }
  // Inserts the pair; both sides must be free.
  void put(std::string name, AtomDsl atom);
  bool empty() const { return by_name_.empty(); }
  std::size_t size() const { return by_name_.size(); }
  friend bool operator==(const AliasTable& a, const AliasTable& b) { return a.by_name_ == b.by_name_; }

 private:
  std::map<std::string, AtomDsl, std::less<>> by_name_;
  std::map<AtomDsl, std::string> by_atom_;
};

class MoleculeMetadata {
 public:
  MoleculeMetadata() = default;

  // Names `entity` with `keyword`. Accepted without change when the pair is
  // already there; refused with InvalidKeywordName for a name that does not
  // read back, with DuplicateKeyword when the keyword names another entity
  // or is an alias name. An entity given a new keyword loses its old one.
  std::expected<void, MetadataError> set_keyword(const ir::Entity& entity, std::string keyword);
  // Adds an alias. InvalidKeywordName for a name that does not read back;
  // DuplicateKeyword when the name is a keyword, or an alias of another atom
  // value (the same alias again is accepted without change);
  // DuplicateAtomAlias, carrying the existing name, when the atom value
  // already has another name.
  std::expected<void, MetadataError> add_atom_alias(std::string name, AtomDsl atom);

  std::optional<ir::Entity> entity(std::string_view keyword) const { return keywords_.entity(keyword); }
  // The keyword of an entity, or null.
  const std::string* keyword(const ir::Entity& entity) const { return keywords_.keyword(entity); }
  const AtomDsl* atom_alias(std::string_view name) const { return aliases_.atom(name); }
  // The name whose atom value compares equal to `atom`, or null.
  const std::string* atom_alias_name(const AtomDsl& atom) const { return aliases_.name(atom); }
  bool is_name_taken(std::string_view name) const { return keywords_.contains(name) || aliases_.contains(name); }

  // Keywords in entity order; aliases in byte order of their names.
  const std::map<ir::Entity, std::string>& keywords() const { return keywords_.by_entity(); }
  const std::map<std::string, AtomDsl, std::less<>>& atom_aliases() const { return aliases_.by_name(); }
  bool empty() const { return keywords_.empty() && aliases_.empty(); }

  // Every keyword moved to the image of its entity on the right side of the
  // correspondence; keywords of entities without an image are dropped.
  // Aliases are kept.
  MoleculeMetadata remap(const ir::MoleculeCorrespondence& correspondence) &&;

  friend bool operator==(const MoleculeMetadata&, const MoleculeMetadata&) = default;

 private:
  friend class ReactionMetadata;
  KeywordTable keywords_;
  AliasTable aliases_;
};

class ReactionMetadata {
 public:
  ReactionMetadata() = default;
  // The lhs metadata; the delta keywords and the reaction aliases empty.
  explicit ReactionMetadata(MoleculeMetadata lhs) : lhs_(std::move(lhs)) {}

  const MoleculeMetadata& lhs() const { return lhs_; }

  // Names an entity that an add delta introduces. Accepted without change
  // when the pair is already a delta pair; InvalidKeywordName for a name
  // that does not read back; DuplicateKeyword when the keyword is a delta
  // keyword, an lhs keyword, an lhs alias name or a reaction alias name. An
  // lhs keyword of the same entity stays.
  std::expected<void, MetadataError> set_delta_keyword(const ir::Entity& entity, std::string keyword);
  // Adds a reaction-level alias. InvalidKeywordName; DuplicateKeyword when
  // the name is a delta or lhs keyword, a reaction alias of another atom
  // value (the same reaction alias again is accepted) or any lhs alias name;
  // DuplicateAtomAlias when the atom value has a reaction alias, else when it
  // has an lhs alias.
  std::expected<void, MetadataError> add_atom_alias(std::string name, AtomDsl atom);

  std::optional<ir::Entity> delta_entity(std::string_view keyword) const { return delta_keywords_.entity(keyword); }
  const std::string* delta_keyword(const ir::Entity& entity) const { return delta_keywords_.keyword(entity); }
  // Delta keywords first, then lhs keywords.
  std::optional<ir::Entity> entity(std::string_view keyword) const;
  const std::string* keyword(const ir::Entity& entity) const;
  // Reaction aliases first, then lhs aliases.
  const AtomDsl* atom_alias(std::string_view name) const;
  const std::string* atom_alias_name(const AtomDsl& atom) const;

  const std::map<ir::Entity, std::string>& delta_keywords() const { return delta_keywords_.by_entity(); }
  const std::map<std::string, AtomDsl, std::less<>>& reaction_atom_aliases() const {
    return reaction_aliases_.by_name();
  }

  friend bool operator==(const ReactionMetadata&, const ReactionMetadata&) = default;

 private:
  MoleculeMetadata lhs_;
  KeywordTable delta_keywords_;
  AliasTable reaction_aliases_;
};

}  // namespace vesk::notation
