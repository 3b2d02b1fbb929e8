#pragma once
// Which document reader reads a text: what a reader of another notation (the
// SMILES readers) names when it refuses a document.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk::notation {

// The document readers, by the document each reads: MoleculeDsl
// (Molecule.parse), ReactionDsl (Reaction.parse), ReactionSpanDsl
// (ReactionSpan.parse) and EditsDsl (Edits.parse).
enum class DocumentKind : std::uint8_t { Molecule, Reaction, ReactionSpan, Edits };

// The first of the molecule, reaction, reaction-span and edit document
// readers that reads `text` whole; none when none does. Only a text whose
// first EDN value (past blanks, commas, comments and discards) is a map or a
// vector is read: a map by the first three in that order (a map both the
// molecule and the span reader read is a molecule document), a vector by the
// edit reader. Reads the documents it tries, so it belongs on an error path.
std::optional<DocumentKind> document_read_by(std::string_view text);

}  // namespace vesk::notation
