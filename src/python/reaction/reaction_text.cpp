// Reaction text: the EDN reaction document (parse, parse_with_metadata,
// render, render_with_metadata, str), reaction SMILES (from_reaction_smiles)
// and the combined reaction fingerprint.

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "chemistry/convert.hpp"
#include "fingerprint/convert.hpp"
#include "molecule/classes.hpp"
#include "molecule/text.hpp"
#include "reaction/convert.hpp"
#include "reaction/reaction_algebra.hpp"
#include "reaction/reaction_fingerprint.hpp"
#include "vesk/chemistry/fingerprint/fingerprint_reaction.hpp"
#include "vesk/chemistry/ingest/reaction_ingest.hpp"
#include "vesk/ir/reaction/fault.hpp"
#include "vesk/notation/reaction_doc.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"

namespace vesk::py::reaction {
namespace {

namespace vc = vesk::chemistry;

// ---------------------------------------------------------------- documents

using ReactionText =
    molecule::DocumentText<notation::ReactionDsl, &notation::ReactionDsl::reaction, molecule::ReactionDefaultsValue>;
using DocText = molecule::TextMethods<ReactionText>;
using Defaults = std::optional<molecule::ReactionDefaultsValue>;

// The receiver holds live components, so the methods of the shared text
// template that take a receiver are called with the native rule read under
// the receiver's borrow; the static ones wrap their native result.
Ref parse(std::string_view text, Defaults defaults) { return reaction_object(DocText::parse(text, defaults)); }

Ref parse_with_metadata(std::string_view text, Defaults defaults) {
  auto [reaction, metadata] = DocText::parse_with_metadata(text, defaults);
  Ref r = reaction_object(std::move(reaction));
  Ref m = PyConv<notation::ReactionMetadata>::to_py(metadata);
  Ref out = Ref::check(PyTuple_New(2));
  PyTuple_SetItem(out.get(), 0, r.release());
  PyTuple_SetItem(out.get(), 1, m.release());
  return out;
}

ir::Reaction native_of(PyObject* self) {
  Borrow b = Borrow::shared(self);
  return reaction_to_native(self);
}

// Why the reaction's text would not read back as the reaction: the first
// delta a document cannot hold (an id that is not the reaction's to name, a
// removal recording another entity, a product side that can never be a
// molecule), or a text that reads back as another
// change. The writer may write the deltas in their normal form, which reads
// back as the same change.
std::optional<std::string> unreadable(const ir::Reaction& native, const std::string& text, const Defaults& defaults) {
  if (auto fault = ir::text_fault(native)) return fault->message();
  // The reader refuses a product side that can never be a molecule.
  if (auto fault = ir::product_fault(native); fault && fault->position) return fault->message();
  auto doc = notation::ReactionDsl::from_str(text);
  if (!doc) {
    if (auto fault = ir::fold_fault(native.deltas)) return fault->message();
    return fmt::format("its text does not read back: {}", doc.error().message());
  }
  const ir::Reaction back = std::move(*doc).into_ir(ReactionText::native(defaults));
  if (back == native) return std::nullopt;
  if (!(back.lhs == native.lhs)) return std::string("its lhs reads back as another molecule");
  auto mine = ir::Deltas(native.deltas).normalize();
  auto theirs = ir::Deltas(back.deltas).normalize();
  if (mine && theirs && *mine == *theirs) return std::nullopt;
  const auto& a = native.deltas.entries();
  const auto& b = back.deltas.entries();
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  if (i < a.size()) return fmt::format("{} (delta {}) would read back as another change", ir::describe_delta(a[i]), i);
  return std::string("its text reads back as another reaction");
}

// Raises ValueError, naming the delta, for a reaction whose text would not
// read back as itself, as Edits.render does for edits a document cannot hold.
std::string render(PyObject* self, Defaults defaults) {
  const ir::Reaction native = native_of(self);
  std::string text = DocText::render(native, defaults);
  if (auto why = unreadable(native, text, defaults)) raisef(PyExc_ValueError, "cannot render reaction: {}", *why);
  return text;
}

std::string render_unchecked(PyObject* self) { return DocText::render(native_of(self), std::nullopt); }

std::string render_with_metadata(PyObject* self, notation::ReactionMetadata metadata, Defaults defaults) {
  return DocText::render_with_metadata(native_of(self), std::move(metadata), defaults);
}

// ---------------------------------------------------------------- reaction SMILES

// A side's failure keeps the exception its molecule would raise, with the
// side's prefix in the message; an underdetermined side carries no report.
[[noreturn]] void raise_side_error(const vc::MoleculeInterpretationError& inner, std::string message) {
  using K = vc::MoleculeInterpretationError::Kind;
  switch (inner.kind()) {
    case K::Raise: exception(ExceptionKind::ModelConversion, std::move(message)).raise();
    case K::Contradiction: exception(ExceptionKind::Contradiction, std::move(message)).raise();
    case K::Underdetermined: exception(ExceptionKind::Underdetermined, std::move(message)).raise();
    case K::Resolve: builtin_exception(PyExc_RuntimeError, std::move(message)).raise();
  }
  stop("unknown interpretation error");
}

[[noreturn]] void raise_reaction_ingest_error(const vc::ReactionSmilesIngestError& error) {
  if (const auto* parse = std::get_if<vc::ReactionSmilesIngestError::Parse>(&error.error))
    exception(ExceptionKind::Parse, parse->error.message()).raise();
  const auto& e = std::get<vc::ReactionSmilesIngestError::Interpretation>(error.error).error;
  using K = vc::ReactionInterpretationError::Kind;
  switch (e.kind()) {
    case K::Reactants:
      raise_side_error(std::get<vc::ReactionInterpretationError::Reactants>(e.error).error, e.message());
    case K::Products: raise_side_error(std::get<vc::ReactionInterpretationError::Products>(e.error).error, e.message());
    case K::UnprojectableAtomMapClass:
    case K::AgentsPresent: exception(ExceptionKind::ModelConversion, e.message()).raise();
  }
  stop("unknown reaction interpretation error");
}

// The reader settings, chemistry model and resolve configuration are those
// of Molecule.from_smiles.
Ref from_reaction_smiles(std::string_view source, std::optional<smiles::SmilesIoConfig> io_config,
                         std::optional<vc::ChemistryModel> chemistry_model,
                         std::optional<vc::ResolveConfig> resolve_config) {
  const chemistry::SmilesReadSettings settings =
      chemistry::smiles_read_settings(io_config, std::move(chemistry_model), std::move(resolve_config));
  auto reaction = vc::ingest_reaction_smiles_with(source, settings.io, settings.model(), settings.config());
  if (!reaction) raise_reaction_ingest_error(reaction.error());
  return reaction_object(std::move(*reaction));
}

// ---------------------------------------------------------------- combined fingerprint

Ref combined_fingerprint(PyObject* self, fingerprint::ReactionConfigValue config) {
  auto fp = vc::featurize_reaction(native_of(self), config.molecule, config.mode);
  if (!fp) fingerprint::fingerprint_error(fp.error()).raise();
  return reaction_combined_fingerprint_object(std::move(*fp));
}

constexpr MethodEntry kTextMethods[] = {
    def<"parse(text, *, defaults=None)", "Parse a reaction from its EDN representation.", &parse>(),
    def<"parse_with_metadata(text, *, defaults=None)",
        "Parse a reaction and return `(reaction, metadata)`, retaining lhs and\n"
        "delta entity keywords and atom aliases for metadata-preserving\n"
        "rendering.",
        &parse_with_metadata>(),
    def<"render($self, *, defaults=None)",
        "Render a canonical positional DSL representation without entity\n"
        "keywords or atom aliases.\n"
        "\n"
        "Raises `ValueError` naming the delta when the text would not read back\n"
        "as this reaction.",
        &render>(),
    def<"render_with_metadata($self, metadata, *, defaults=None)",
        "Render a canonical DSL representation with persistent metadata.\n"
        "\n"
        "Raises `MetadataError` if the detached lhs or delta metadata is not\n"
        "coherent with this reaction.",
        &render_with_metadata>(),
    def<"from_reaction_smiles(source, *, io_config=None, chemistry_model=None, resolve_config=None)",
        "Ingest a determined reaction from reaction SMILES under explicit IO,\n"
        "chemistry, and resolution policies.",
        &from_reaction_smiles>(),
    def<"combined_fingerprint($self, *, config)",
        "Generate a combined fingerprint over the reactant and product sides.", &combined_fingerprint>(),
};

}  // namespace

constexpr MethodTable reaction_text_table{kTextMethods};

Ref reaction_str(PyObject* self) { return to_py_str(render_unchecked(self)); }

}  // namespace vesk::py::reaction
