// SMILES reading configuration (syntax flags and the reader configuration),
// the settings of a reader call, and the two Molecule methods that resolve:
// from_smiles (read, lift, resolve; raise unless determined) and resolve
// (the three-valued outcome as a Solution).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "chemistry/classes.hpp"
#include "chemistry/convert.hpp"
#include "chemistry/props.hpp"
#include "molecule/classes.hpp"
#include "vesk/chemistry/ingest/ingest.hpp"
#include "vesk/chemistry/resolver/resolver.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"
#include "vesk/py/errors.hpp"
#include "vesk/py/operators_binding.hpp"

namespace vesk::smiles {
// These two overloads stay in vesk::smiles for argument-dependent lookup, which searches the
// namespace of the type named inside std::type_identity.
py::ClassDef& py_class(std::type_identity<SmilesSyntaxFlags>) { return py::chemistry::smiles_syntax_flags_class; }
py::ClassDef& py_class(std::type_identity<SmilesIoConfig>) { return py::chemistry::smiles_io_config_class; }
}  // namespace vesk::smiles

namespace vesk::py::chemistry {

namespace vc = vesk::chemistry;
using Flags = smiles::SmilesSyntaxFlags;
using Io = smiles::SmilesIoConfig;

namespace {

// The bits ordinary SMILES syntax may set: the extended aromatic symbols and
// the extended bond symbols; never the CXSMILES bits.
constexpr std::uint32_t kOrdinaryBits = Flags::EXTENDED_AROMATICS | Flags::EXTENDED_BONDS;

// ---------------------------------------------------------------- SmilesSyntaxFlags

Flags make_flags(std::uint32_t bits) {
  // Masks away the permitted bits; whatever is left over is unknown and raises ValueError. For
  // bits equal to 0 nothing is left, so it passes and equals the OPENSMILES constant. The message
  // reports the whole number given, not just the offending bits.
  if ((bits & ~kOrdinaryBits) != 0) raisef(PyExc_ValueError, "unknown SMILES syntax flag bits: {}", bits);
  return Flags{bits};
}
std::uint32_t flags_bits(const Flags& f) { return f.bits; }

// Shared by flags_repr and io_repr, so that flags read the same alone and inside a configuration.
std::string flags_text(Flags f) { return "SmilesSyntaxFlags." + f.to_string(); }
Ref flags_repr(PyObject* self) { return to_py_str(flags_text(value<Flags>(self))); }

// Python's | operator for two flag values. Joining two values that lie within kOrdinaryBits cannot
// set a bit outside it, so the check from make_flags is not repeated.
Ref flags_or(PyObject* a, PyObject* b) {
  ClassDef& cls = smiles_syntax_flags_class;
  const PyTypeObject* type = type_object(cls);
  // CPython may call the operator with the foreign operand on either side, so both types are
  // tested before either value is read. NotImplemented lets Python try the other operand's
  // operator and raise TypeError if that fails too.
  if (Py_TYPE(a) != type || Py_TYPE(b) != type) return Ref::borrow(Py_NotImplemented);
  return make_instance(cls, Flags{value<Flags>(a).bits | value<Flags>(b).bits});
}

// The bits are a template argument because a constant's entry holds a plain function that receives
// just the type. Each constant thus gets a function of its own, with nothing to capture.
template <std::uint32_t Bits>
Ref flags_constant(PyTypeObject* type) {
  return make_instance(type, *class_of(type), Flags{Bits});
}

constexpr PropertyDef kFlagsProperties[] = {bare_prop<"bits", &flags_bits>()};
// Class attributes for the presets: OPENSMILES sets no bits, and LENIENT sets both of the
// permitted groups.
constexpr ClassAttrDef kFlagsConstants[] = {
    {"OPENSMILES", &flags_constant<0>},
    {"EXTENDED_AROMATICS", &flags_constant<Flags::EXTENDED_AROMATICS>},
    {"EXTENDED_BONDS", &flags_constant<Flags::EXTENDED_BONDS>},
    {"LENIENT", &flags_constant<kOrdinaryBits>},
};
// The third slot holds the class constants, after methods and properties.
constexpr MethodTable kFlagsTable{{}, kFlagsProperties, kFlagsConstants};
constexpr const MethodTable* kFlagsTables[] = {&kFlagsTable};

}  // namespace

constinit ClassDef smiles_syntax_flags_class =
    class_def<"SmilesSyntaxFlags(bits)", "Ordinary SMILES syntax capabilities and named presets.", &make_flags>(
        ClassDef{
            .value = value_hooks<Flags>(),
            .compare = Compare::EqDirect,
            .tables = kFlagsTables,
            .repr = &flags_repr,
        });

namespace {
// The variable exists so that its initializer runs the registration when the module is loaded. The
// class definition it refers to is constinit and therefore already complete by then.
const bool kFlagsOr = register_or_operator(smiles_syntax_flags_class, &flags_or);
}  // namespace

// ---------------------------------------------------------------- SmilesIoConfig

namespace {

// Sets the flags and leaves the other reader setting at its default; smiles_read_settings fills
// that one in for a reader call.
Io io_opensmiles() { return Io{Flags::opensmiles()}; }
Io io_lenient() { return Io{Flags::lenient()}; }
Io io_with_syntax_flags(Flags syntax_flags) { return Io{syntax_flags}; }
Flags io_syntax_flags(const Io& io) { return io.flags; }

// The presets are compared by flags before the general form is tried, so a configuration made with
// with_syntax_flags and the lenient flags prints as SmilesIoConfig.lenient(). Equal flags thus
// give equal text, however the object was made.
Ref io_repr(PyObject* self) {
  const Io& io = value<Io>(self);
  if (io.flags == Flags::lenient()) return to_py_str("SmilesIoConfig.lenient()");
  if (io.flags == Flags::opensmiles()) return to_py_str("SmilesIoConfig.opensmiles()");
  return to_py_str("SmilesIoConfig.with_syntax_flags(syntax_flags=" + flags_text(io.flags) + ")");
}

// The signatures have no `$self` and the functions take no receiver: these are factories called on
// the class.
constexpr MethodEntry kIoMethods[] = {
    def<"opensmiles()", "", &io_opensmiles>(),
    def<"lenient()", "", &io_lenient>(),
    def<"with_syntax_flags(*, syntax_flags)", "", &io_with_syntax_flags>(),
};
constexpr PropertyDef kIoProperties[] = {bare_prop<"syntax_flags", &io_syntax_flags>()};
constexpr MethodTable kIoTable{kIoMethods, kIoProperties};
constexpr const MethodTable* kIoTables[] = {&kIoTable};

}  // namespace

constinit ClassDef smiles_io_config_class =
    class_def<"SmilesIoConfig", "Owned configuration for ordinary SMILES syntax.">(ClassDef{
        .value = value_hooks<Io>(),
        .compare = Compare::EqDirect,
        .tables = kIoTables,
        .repr = &io_repr,
    });

// ---------------------------------------------------------------- reader settings

namespace {

// A function-local static is built on the first call, once even with several threads, and then
// shared by reference. A program that passes its own model each time never builds it.
const vc::ChemistryModel& default_smiles_model() {
  static const vc::ChemistryModel model = vc::smiles_chemistry_model();
  return model;
}
const vc::ResolveConfig& default_resolve_config() {
  static const vc::ResolveConfig config = vc::ResolveConfig::default_();
  return config;
}

}  // namespace

// Returns a reference either to the model inside these settings or to the shared default. In the
// first case it is valid only as long as the settings object lives, so the settings must be kept
// in a variable while it is used.
const vc::ChemistryModel& SmilesReadSettings::model() const { return model_arg ? *model_arg : default_smiles_model(); }
const vc::ResolveConfig& SmilesReadSettings::config() const {
  return config_arg ? *config_arg : default_resolve_config();
}

// Collects the three optional arguments of a reader call. A missing configuration means OpenSMILES
// flags. A missing model or resolve configuration stays empty, and model() and config() supply the
// default when asked.
SmilesReadSettings smiles_read_settings(std::optional<Io> io_config, std::optional<vc::ChemistryModel> chemistry_model,
                                        std::optional<vc::ResolveConfig> resolve_config) {
  // Only the syntax flags reach the reader. They never enable the CX block,
  // so a block written after the text would go unread: the reader refuses
  // it rather than take it for a title.
  return SmilesReadSettings{Io{io_config ? io_config->flags : Flags::opensmiles(), true}, std::move(chemistry_model),
                            std::move(resolve_config)};
}

// ---------------------------------------------------------------- exceptions

void raise_interpretation_error(const vc::MoleculeInterpretationError& error) {
  using E = vc::MoleculeInterpretationError;
  // The cases have no break: each must leave by throwing, or control would run into the next one.
  switch (error.kind()) {
    case E::Kind::Raise: exception(ExceptionKind::ModelConversion, error.message()).raise();
    case E::Kind::Contradiction: exception(ExceptionKind::Contradiction, error.message()).raise();
    case E::Kind::Resolve: builtin_exception(PyExc_RuntimeError, error.message()).raise();
    case E::Kind::Underdetermined: {
      // This case builds the exception object by hand, because the report has to be attached to an
      // instance before it is raised.
      PyObject* type = exception_type(ExceptionKind::Underdetermined);
      Ref message = to_py_str(error.message());
      Ref exc = Ref::check(PyObject_CallFunctionObjArgs(type, message.get(), nullptr));
      // The report is an extra: failing to attach it leaves the exception as it is.
      Ref report = resolve_report_object(std::get<E::Underdetermined>(error.error).report);
      if (PyObject_SetAttrString(exc.get(), "report", report.get()) < 0) PyErr_Clear();
      // PyErr_SetObject takes references of its own, so the local ones can be released while the
      // C++ exception unwinds the stack.
      PyErr_SetObject(type, exc.get());
      // Tells the binding layer that the Python error is already set and only has to be passed on.
      throw ErrorAlreadySet{};
    }
  }
  stop("unknown interpretation error");
}

// Sorts a failed read into its two sources: text that did not parse, or a parsed molecule that
// could not be interpreted. The second kind goes on to raise_interpretation_error, so std::get
// relies on there being no third alternative.
void raise_ingest_error(const vc::SmilesIngestError& error) {
  if (const auto* parse = std::get_if<vc::SmilesIngestError::Parse>(&error.error))
    exception(ExceptionKind::Parse, parse->error.message()).raise();
  raise_interpretation_error(std::get<vc::SmilesIngestError::Interpretation>(error.error).error);
}

// ---------------------------------------------------------------- Molecule methods

namespace {

Ref molecule_from_smiles(std::string_view source, std::optional<Io> io_config,
                         std::optional<vc::ChemistryModel> chemistry_model,
                         std::optional<vc::ResolveConfig> resolve_config) {
  // Kept in a named variable because model() and config() may return references into it, which the
  // call below uses.
  const SmilesReadSettings settings =
      smiles_read_settings(io_config, std::move(chemistry_model), std::move(resolve_config));
  auto molecule = vc::ingest_smiles_with(source, settings.io, settings.model(), settings.config());
  if (!molecule) raise_ingest_error(molecule.error());
  return make_instance(molecule::molecule_class, std::move(*molecule));
}

// Unlike from_smiles, this reports an underdetermined or contradictory result as a Solution; just
// a failure of the resolver itself raises, as RuntimeError.
Ref molecule_resolve(PyObject* self, std::optional<vc::ChemistryModel> chemistry_model,
                     std::optional<vc::ResolveConfig> resolve_config) {
  const vc::ChemistryModel model = chemistry_model ? std::move(*chemistry_model) : vc::ChemistryModel::default_();
  const vc::ResolveConfig config = resolve_config.value_or(vc::ResolveConfig::default_());
  // The receiver stays borrowed for the whole call and is never changed: the
  // resolver works on a copy. Constraint entries naming entities the molecule
  // lacks constrain nothing; they are left out of the copy, so the resolver,
  // which needs every id to resolve, never meets them.
  return with_shared<ir::Molecule>(self, [&](const ir::Molecule& receiver) {
    ir::Molecule work = receiver;
    // Has to run after the copy, to leave the receiver alone, and before the resolver sees the
    // molecule.
    molecule::drop_dangling_constraints(work);
    // The resolver works on this copy in place, which is why the same object is afterwards moved
    // into the solution as the resolved molecule.
    vc::ResolveOutcome outcome = vc::Resolver::with_config(model, config).resolve(work);
    // Must come before solution_object, which insists on an outcome that holds a value.
    if (!outcome) builtin_exception(PyExc_RuntimeError, outcome.error().message()).raise();
    return solution_object(std::move(work), std::move(outcome));
  });
}

constexpr MethodEntry kMoleculeMethods[] = {
    def<"from_smiles(source, *, io_config=None, chemistry_model=None, resolve_config=None)",
        "Ingest a determined molecule from SMILES under explicit IO, chemistry,\n"
        "and resolution policies.",
        &molecule_from_smiles>(),
    def<"resolve($self, *, chemistry_model=None, resolve_config=None)",
        "Resolve under a chemistry model, returning the three-valued solution.\n"
        "\n"
        "The receiver is never modified; `Determined` carries the resolved copy\n"
        "together with the tie-break record, `Underdetermined` the surviving\n"
        "per-atom candidate lists, and `Contradictory` the model's rejection.\n"
        "`chemistry_model` defaults to `ChemistryModel.default()` \xe2\x80\x94 presets are\n"
        "reader conventions, and a constructed molecule has no format.\n"
        "Resolution fills what is open; validating committed structure under a\n"
        "chemistry model is a separate operation.",
        &molecule_resolve>(),
};

}  // namespace

// A table without a ClassDef beside it: it adds from_smiles and resolve to the Molecule class.
constexpr MethodTable molecule_resolution_table{kMoleculeMethods};

}  // namespace vesk::py::chemistry
