// StereoLigand, StereoLigandPair and the field-less enumerations of stereo
// sites: StereoKind, StereoLigandKind, Stereogenicity and Topicity.

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "stereo/classes.hpp"
#include "stereo/convert.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"

namespace vesk::py::stereo {
namespace {

// Defines the Python classes for stereo ligands, unordered pairs of ligand positions and the
// enumerations that classify stereo sites. The enumerations and the ligand record are generated
// from their native types, while the pair is assembled by hand from the functions below. Its
// constructor goes through StereoLigandPair::of, which puts the positions in order; the accessors
// and the repr read what was stored and so show that order, not the order of the arguments.
ir::StereoLigandPair pair_new(std::uint32_t a, std::uint32_t b) { return ir::StereoLigandPair::of(a, b); }
// Unwraps the position to a plain integer. For StereoLigandPair(3, 1) this is 1, the lower
// position, although 3 was passed first.
std::uint32_t pair_first(const ir::StereoLigandPair& p) { return p.first.value; }
std::uint32_t pair_second(const ir::StereoLigandPair& p) { return p.second.value; }
// Prints the stored order, so StereoLigandPair(3, 1) shows as "StereoLigandPair(1, 3)". Evaluating
// that text gives an equal pair.
Ref pair_repr(PyObject* self) {
  const auto& p = value<ir::StereoLigandPair>(self);
  return to_py_str(fmt::format("StereoLigandPair({}, {})", p.first.value, p.second.value));
}
constexpr PropertyDef kPairProperties[] = {
    prop<"first", "", &pair_first>(),
    prop<"second", "", &pair_second>(),
};
// The empty first member is the method list: a pair offers properties only.
constexpr MethodTable kPairTable{{}, kPairProperties};
constexpr const MethodTable* kPairTables[] = {&kPairTable};

}  // namespace

// Built on the nested Value enumeration, since StereoKind itself is not the enumeration. The
// member names come from its enum_names overload in convert.hpp, whose length is checked there
// against StereoKind::COUNT.
constinit ClassDef stereo_kind_class = enum_class<ir::StereoKind::Value>(
    {.name = "StereoKind",
     .doc = "The coordination geometry of a stereo site.\n\n"
            "A fieldless, hashable value enumeration whose members correspond exactly to the native\n"
            "`StereoKind`.",
     .flags = kHashable});

// Unlike the pair, this passes no constructor, property table or repr of its own; record_class
// works from the native type.
constinit ClassDef stereo_ligand_class =
    record_class<graph::StereoLigand,
                 "A stereo ligand occupying a coordination position of a stereo site. For a virtual ligand\n"
                 "(an implicit hydrogen or a lone pair) `atom_id` is the bearing atom and `kind` tells the\n"
                 "ligands of one atom apart. An immutable, hashable value (the native `StereoLigand`).">(
        {.flags = kHashable, .compare = Compare::EqDirect});

constinit ClassDef stereo_ligand_kind_class = enum_class<graph::StereoLigandKind>(
    {.name = "StereoLigandKind",
     .doc = "The kind of a stereo ligand: a real atom, or a virtual ligand (an implicit hydrogen or a\n"
            "lone pair). A fieldless, hashable value enumeration (the native `StereoLigandKind`).",
     .flags = kHashable});

// Equality and hash work on the normalised native value, so StereoLigandPair(1, 3) and
// StereoLigandPair(3, 1) are the same dictionary key.
constinit ClassDef stereo_ligand_pair_class =
    class_def<"StereoLigandPair(a, b)",
              "An unordered pair of ligand positions of one stereo site, normalised so that the lower\n"
              "position is `first`; it keys a per-pair topicity constraint. An immutable, hashable value\n"
              "(the native `StereoLigandPair`).",
              &pair_new>({.value = hashable_value_hooks<ir::StereoLigandPair>(),
                          .flags = kHashable,
                          .compare = Compare::EqDirect,
                          .tables = kPairTables,
                          .repr = &pair_repr});

constinit ClassDef stereogenicity_class = enum_class<ir::Stereogenicity>(
    {.name = "Stereogenicity",
     .doc = "The stereogenicity classification of a stereo carrier, a derived ground classification.\n"
            "A fieldless, hashable value enumeration (the native `Stereogenicity`).",
     .flags = kHashable});

constinit ClassDef topicity_class =
    enum_class<ir::Topicity>({.name = "Topicity",
                              .doc = "The topicity of two ligand positions of a stereo carrier, a derived ground\n"
                                     "classification. A fieldless, hashable value enumeration (the native `Topicity`).",
                              .flags = kHashable});

}  // namespace vesk::py::stereo
