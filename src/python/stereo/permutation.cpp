// Permutation, LigandPermutation, OrientedLigandPermutation and Orientation:
// the ligand rearrangements of a stereo site, frozen hashable values.

#include <cstddef>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "stereo/classes.hpp"
#include "stereo/convert.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"

namespace vesk::py::stereo {
namespace {

// The image list of a new permutation. Its length is read first and checked
// against the largest degree before any item is read, so a long or lazy
// sequence is refused at once and at most six items are ever converted. A
// list too long is no conversion error: the constructor refuses it with the
// permutation error, as the native check would.
struct PermutationImage {
  // Stays empty when the sequence is longer than chem::MAX_DEGREE, so length has to be looked at
  // before these are used.
  std::vector<std::size_t> items;
  // The length the sequence reported, kept even when no item was read so that the error can state
  // it.
  std::uint64_t length = 0;
};

// Shared by the constructor and identity(), so both refuse an excessive size with the same words.
// The length is 64 bits wide so that it can be reported as the caller gave it.
[[noreturn]] void raise_too_long(std::uint64_t length) {
  raisef(PyExc_ValueError, "permutation image length {} exceeds maximum {}", length, chem::MAX_DEGREE);
}

}  // namespace
}  // namespace vesk::py::stereo

// A specialisation has to be declared in a namespace that encloses the template, and before its
// first use by the class definition below. That is why the stereo namespace is closed here and
// opened again afterwards.
template <>
struct vesk::py::PyConv<vesk::py::stereo::PermutationImage> {
  static stereo::PermutationImage from_py(PyObject* o) {
    // A str also passes PySequence_Check, so it is turned away first; otherwise "012" would be
    // treated as a sequence of three one-character items.
    if (PyUnicode_Check(o)) raise(PyExc_TypeError, "Can't extract `str` to `Vec`");
    if (!PySequence_Check(o)) raise_wrong_class(o, "Sequence");
    const Py_ssize_t size = PySequence_Size(o);
    // A negative size means that the object's own length method failed. The Python error is
    // already set, so it is passed on and not replaced.
    if (size < 0) throw ErrorAlreadySet{};
    stereo::PermutationImage out;
    out.length = static_cast<std::uint64_t>(size);
    // For range(1000) this returns length 1000 and no items; permutation_new then raises the
    // ValueError.
    if (out.length > chem::MAX_DEGREE) return out;
    out.items.reserve(static_cast<std::size_t>(size));
    // The size is read once, but converting an item may run Python code that changes the sequence.
    // If it shrinks, PySequence_GetItem fails and that error is raised; items added meanwhile are
    // ignored.
    for (Py_ssize_t i = 0; i < size; ++i) {
      // PySequence_GetItem returns a new reference, which the Ref releases at the end of each
      // round, also when the conversion throws.
      Ref item = Ref::check(PySequence_GetItem(o, i));
      out.items.push_back(PyConv<std::size_t>::from_py(item.get()));
    }
    return out;
  }
};

namespace vesk::py::stereo {

std::string image_list_text(const chem::Permutation& p) {
  std::string out = "[";
  // Runs over the degree of the permutation, so one of degree 0 gives "[]". The separator goes
  // before every image except the first.
  for (std::uint32_t i = 0; i < p.degree; ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(p.apply(i));
  }
  out += "]";
  return out;
}

// Unwraps the ligand permutation down to its chem::Permutation and writes the class names around
// it as text, so no Python object is needed.
std::string oriented_ligand_permutation_text(const ir::OrientedLigandPermutation& p) {
  return fmt::format("OrientedLigandPermutation(permutation=LigandPermutation({}), orientation=Orientation.{})",
                     image_list_text(p.permutation.permutation), enum_name(p.orientation));
}

namespace {

// ---------------------------------------------------------------- Permutation

chem::Permutation permutation_new(PermutationImage image) {
  // Has to come before try_from: the items of an over-long image were never read, and the native
  // check would judge an empty list in place of the one the caller passed.
  if (image.length > chem::MAX_DEGREE) raise_too_long(image.length);
  // A list that is not a permutation comes back as an error value, not as an exception; its
  // message becomes the text of the ValueError.
  auto p = chem::Permutation::try_from(image.items);
  if (!p) raise(PyExc_ValueError, p.error().message());
  return *p;
}
// The identity of `degree` points; a degree above the largest is refused
// here, before the native identity sees it.
chem::Permutation permutation_identity(std::uint64_t degree) {
  // Checked at the full 64 bits, before the cast to std::size_t, which could cut the value short
  // on a platform where that type is narrower.
  if (degree > chem::MAX_DEGREE) raise_too_long(degree);
  return chem::Permutation::identity(static_cast<std::size_t>(degree));
}
std::uint32_t permutation_degree(const chem::Permutation& p) { return p.degree; }
// Builds a new list on each call by applying the permutation to 0, 1 and so on up to degree - 1.
// Passing the result to the constructor gives an equal permutation.
std::vector<std::size_t> permutation_image(const chem::Permutation& p) {
  std::vector<std::size_t> out;
  out.reserve(p.degree);
  for (std::uint32_t i = 0; i < p.degree; ++i) out.push_back(p.apply(i));
  return out;
}
// Writes the text in the form the constructor accepts, for instance "Permutation([1, 0, 2])".
Ref permutation_repr(PyObject* self) {
  return to_py_str("Permutation(" + image_list_text(value<chem::Permutation>(self)) + ")");
}

// identity is the entry without $self, as its function takes a degree and no existing permutation.
constexpr MethodEntry kPermutationMethods[] = {
    def<"identity(degree)", "The identity permutation on `0..degree`.", &permutation_identity>(),
    def<"image($self)", "The image in one-line notation.", &permutation_image>(),
};
constexpr PropertyDef kPermutationProperties[] = {prop<"degree", "", &permutation_degree>()};
constexpr MethodTable kPermutationTable{kPermutationMethods, kPermutationProperties};
constexpr const MethodTable* kPermutationTables[] = {&kPermutationTable};

// ---------------------------------------------------------------- LigandPermutation

ir::LigandPermutation ligand_permutation_new(chem::Permutation p) { return {p}; }
// Gives back the inner value as a plain Permutation, through which Python code reaches degree and
// image().
chem::Permutation ligand_permutation_permutation(const ir::LigandPermutation& p) { return p.permutation; }
// Matching is plain equality with no wildcard, so swapping pattern and target does not change the
// answer.
bool ligand_permutation_matches(const ir::LigandPermutation& self, ir::LigandPermutation target) {
  return self == target;
}
// Puts the image list straight inside the parentheses, without a nested "Permutation(...)", in
// line with the text of an oriented permutation. The constructor itself takes a Permutation
// object, not this list.
Ref ligand_permutation_repr(PyObject* self) {
  return to_py_str("LigandPermutation(" + image_list_text(value<ir::LigandPermutation>(self).permutation) + ")");
}
constexpr MethodEntry kLigandPermutationMethods[] = {
    def<"matches($self, target)", "A pattern matches a target iff they are the same permutation.",
        &ligand_permutation_matches>(),
};
constexpr PropertyDef kLigandPermutationProperties[] = {prop<"permutation", "", &ligand_permutation_permutation>()};
constexpr MethodTable kLigandPermutationTable{kLigandPermutationMethods, kLigandPermutationProperties};
constexpr const MethodTable* kLigandPermutationTables[] = {&kLigandPermutationTable};

// ---------------------------------------------------------------- OrientedLigandPermutation

bool oriented_matches(const ir::OrientedLigandPermutation& self, ir::OrientedLigandPermutation target) {
  return self == target;
}
// Uses the same function that convert.hpp offers to other areas, so the repr and any text they
// print agree.
Ref oriented_repr(PyObject* self) {
  return to_py_str(oriented_ligand_permutation_text(value<ir::OrientedLigandPermutation>(self)));
}
constexpr MethodEntry kOrientedMethods[] = {def<"matches($self, target)", "", &oriented_matches>()};
// Lists only the method; there is no property table for the two fields here, as the class below is
// made by record_class from the native type.
constexpr MethodTable kOrientedTable{kOrientedMethods};
constexpr const MethodTable* kOrientedTables[] = {&kOrientedTable};

}  // namespace

// permutation_new is the only constructor passed, so creating an object from Python runs through
// the length and permutation checks above.
constinit ClassDef permutation_class =
    class_def<"Permutation(image)", "A permutation of `0..degree` in one-line (image) notation.", &permutation_new>(
        {.value = hashable_value_hooks<chem::Permutation>(),
         .flags = kHashable,
         .compare = Compare::EqDirect,
         .tables = kPermutationTables,
         .repr = &permutation_repr});

constinit ClassDef ligand_permutation_class =
    class_def<"LigandPermutation(permutation)",
              "A permutation of a stereo site's ligand positions, relative to the site's ligand frame: an\n"
              "immutable, hashable value (the native `LigandPermutation`).",
              &ligand_permutation_new>({.value = hashable_value_hooks<ir::LigandPermutation>(),
                                        .flags = kHashable,
                                        .compare = Compare::EqDirect,
                                        .tables = kLigandPermutationTables,
                                        .repr = &ligand_permutation_repr});

// Supplies its own repr so that the nested permutation appears as a bare image list.
constinit ClassDef oriented_ligand_permutation_class =
    record_class<ir::OrientedLigandPermutation,
                 "A ligand permutation with a proper or improper grade: an immutable, hashable value\n"
                 "(the native `OrientedLigandPermutation`).">(
        {.flags = kHashable, .compare = Compare::EqDirect, .tables = kOrientedTables, .repr = &oriented_repr});

// The enumeration whose member name oriented_ligand_permutation_text writes after "Orientation.".
constinit ClassDef orientation_class = enum_class<chem::Orientation>(
    {.name = "Orientation",
     .doc = "The grade of a ligand permutation: a fieldless value enumeration of the proper rotation\n"
            "(`Proper`) and the improper, mirror, operation (`Improper`); the native `Orientation`.",
     .flags = kHashable});

}  // namespace vesk::py::stereo
