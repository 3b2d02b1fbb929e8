// Edits: one native edit batch behind a borrow flag. The sequence protocol
// hands out detached Edit objects; append and extend push through the batch,
// which advances the creation counters and never rewrites a handle; the batch
// reads and writes its edit-document text.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "edit/convert.hpp"
#include "editor/classes.hpp"
#include "editor/convert.hpp"
#include "molecule/classes.hpp"
#include "molecule/text.hpp"
#include "vesk/edn/display.hpp"
#include "vesk/edn/reader.hpp"
#include "vesk/notation/edit_document.hpp"
#include "vesk/py/declare.hpp"

namespace vesk::ir {
py::ClassDef& py_class(std::type_identity<Edits>) { return py::editor::edits_class; }
}  // namespace vesk::ir

namespace vesk::py::editor {

ir::Edits edits_snapshot(PyObject* obj, const char* arg) {
  if (arg == nullptr) return value_copy<ir::Edits>(obj, edits_class);
  return with_note(arg, [&] { return value_copy<ir::Edits>(obj, edits_class); });
}

namespace {

// An Edit argument: its native edit, read afresh.
struct EditArg {
  ir::Edit value;
};
// A sequence (not a str) of Edit objects.
struct EditListArg {
  std::vector<ir::Edit> value;
};

}  // namespace
}  // namespace vesk::py::editor

template <>
struct vesk::py::PyConv<vesk::py::editor::EditArg> {
  static editor::EditArg from_py(PyObject* o) { return {edit::edit_to_native(o)}; }
};
template <>
struct vesk::py::PyConv<vesk::py::editor::EditListArg> {
  static editor::EditListArg from_py(PyObject* o) { return {sequence_of(o, &edit::edit_to_native)}; }
};

namespace vesk::py::editor {
namespace {

// ---------------------------------------------------------------- text

struct EditsText {
  using Value = ir::Edits;
  using Metadata = std::monostate;  // an edit document carries none
  using Defaults = ir::MoleculeDefaults;
  using Document = notation::EditsDsl;

  static ir::MoleculeDefaults native(const std::optional<Defaults>& d) { return d ? *d : ir::MoleculeDefaults{}; }
  static std::tuple<Value, Metadata> split(Document&& doc, const ir::MoleculeDefaults& defaults) {
    return {std::move(doc).into_ir(defaults), Metadata{}};
  }
  // An edit the document cannot express (a constraint edit naming no key or
  // two, a stereo constraint edit without its kind, a dative bond without
  // atoms) raises ValueError with the document's reason.
  static Document lower(const Value& value, const ir::MoleculeDefaults& defaults) {
    auto doc = Document::from_ir(value, defaults);
    if (!doc) raise(PyExc_ValueError, doc.error().message());
    return std::move(*doc);
  }
};
using Text = molecule::TextMethods<EditsText>;

// The largest creation ordinal the handles of `x` carry, into `top`. Only the
// records that hold handles are walked (edits, bond entries, removal records,
// the handle lists of a constraint edit); forms and constraint trees are not.
template <class T, class... Ts>
inline constexpr bool kOneOf = (std::is_same_v<T, Ts> || ...);
template <class T>
struct IsEditAlternative;
template <class... Ts>
struct IsEditAlternative<std::variant<Ts...>> {
  template <class T>
  static constexpr bool value = kOneOf<T, Ts...>;
};
template <class T>
inline constexpr bool kHandleRecord =
    IsEditAlternative<ir::Edit::Variant>::value<T> ||
    kOneOf<T, ir::AddBond, ir::DativeBondRemoval, ir::AromaticSystemRemoval, ir::MulticenterBondRemoval,
           ir::NoncovalentBondRemoval, ir::StereoAtomRemoval, ir::StereoBondRemoval, ir::ConstraintEdit>;

// All declared before any is defined, so that each finds the others.
template <class T>
void largest_creation(const T& x, std::uint64_t& top);
template <class IdT>
void largest_creation(const ir::EditHandle<IdT>& h, std::uint64_t& top);
template <class T>
void largest_creation(const std::vector<T>& v, std::uint64_t& top);
template <class T, std::size_t N>
void largest_creation(const std::array<T, N>& v, std::uint64_t& top);
template <class A, class B>
void largest_creation(const std::pair<A, B>& p, std::uint64_t& top);

template <class IdT>
void largest_creation(const ir::EditHandle<IdT>& h, std::uint64_t& top) {
  if (h.kind() == ir::EditHandle<IdT>::Kind::New) top = std::max(top, h.number());
}
template <class T>
void largest_creation(const std::vector<T>& v, std::uint64_t& top) {
  for (const T& x : v) largest_creation(x, top);
}
template <class T, std::size_t N>
void largest_creation(const std::array<T, N>& v, std::uint64_t& top) {
  for (const T& x : v) largest_creation(x, top);
}
template <class A, class B>
void largest_creation(const std::pair<A, B>& p, std::uint64_t& top) {
  largest_creation(p.first, top);
  largest_creation(p.second, top);
}
template <class T>
void largest_creation(const T& x, std::uint64_t& top) {
  if constexpr (kHandleRecord<T>) std::apply([&](const auto&... f) { (largest_creation(f, top), ...); }, x.tie());
}

// The document text of a batch, or ValueError when the batch has none that
// reads back: an edit without a document form, a creation ordinal beyond
// the document's integers, or a constraint nested deeper than the reader
// opens collections.
std::string render(const ir::Edits& self, std::optional<ir::MoleculeDefaults> defaults) {
  std::uint64_t top = 0;
  for (const ir::Edit& e : self.entries()) std::visit([&](const auto& alt) { largest_creation(alt, top); }, e.edit);
  if (top > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    raisef(PyExc_ValueError, "usize value {} exceeds i64::MAX", top);
  auto text = edn::to_text(EditsText::lower(self, EditsText::native(defaults)).to_edn());
  if (!text) raisef(PyExc_ValueError, "edit document nested deeper than {} levels", edn::kNestingLimit);
  return std::move(*text);
}

// ---------------------------------------------------------------- container

ir::Edits make(std::optional<EditListArg> entries) {
  return entries ? ir::Edits::from_iter(std::move(entries->value)) : ir::Edits();
}

std::size_t len(PyObject* self) {
  return detail::read_shared(self, [&] { return value<ir::Edits>(self).size(); });
}

// No slicing: a slice is not an integer and fails the index conversion.
Ref getitem(PyObject* self, PyObject* key) {
  std::int64_t index = with_note("index", [&] { return to_i64(key); });
  std::optional<ir::Edit> e = detail::read_shared(self, [&]() -> std::optional<ir::Edit> {
    const ir::Edits& edits = value<ir::Edits>(self);
    const auto n = static_cast<std::int64_t>(edits.size());
    if (index < 0) index += n;
    if (index < 0 || index >= n) return std::nullopt;
    return edits[static_cast<std::size_t>(index)];
  });
  if (!e) raise(PyExc_IndexError, "edit index out of range");
  return edit::edit_object(*e);
}

Ref iter(PyObject* self) {
  std::vector<ir::Edit> entries = detail::read_shared(self, [&] { return value<ir::Edits>(self).entries(); });
  return edit::edit_iter_object(std::move(entries));
}

void append(ir::Edits& self, EditArg edit) { self.push(std::move(edit.value)); }

// The other side is copied in full (a batch under its own shared borrow,
// entries only) before this batch is borrowed, so `e.extend(e)` appends what
// `e` held when the call began. Handles are appended as they are.
std::vector<ir::Edit> container_entries(ir::Edits other) { return std::move(other).into_entries(); }
std::vector<ir::Edit> listed_entries(EditListArg other) { return std::move(other.value); }
using EditsExtend = Like<std::vector<ir::Edit>, "EditsExtend", Arm<"Container", ir::Edits, &container_entries>,
                         Arm<"Entries", EditListArg, &listed_entries>>;

void extend(ir::Edits& self, EditsExtend other) {
  self.reserve(other.value.size());
  for (ir::Edit& e : other.value) self.push(std::move(e));
}

constexpr MethodEntry kMethods[] = {
    def<"append($self, edit)", "Append one detached raw edit and account for every entity it creates.", &append>(),
    def<"extend($self, other)", "Append another container or iterable without rebasing creation handles.", &extend>(),
    def<"parse(text, *, defaults=None)",
        "Parse an edit batch from its EDN document; added atoms and bonds take what the text\n"
        "leaves out from the construction defaults.",
        &Text::parse>(),
    def<"render($self, *, defaults=None)",
        "Render the batch as its EDN document, leaving out of added atoms and bonds what the\n"
        "construction defaults supply.",
        &render>(),
};
constexpr MethodTable kTable{kMethods};

}  // namespace

namespace {
constexpr const MethodTable* kTables[] = {&kTable, &edits_builder_table};
}  // namespace

constinit ClassDef edits_class =
    class_def<"Edits(entries=...)", "An ordered, append-only batch of host-specific molecule edits.", &make>(
        {.value = value_hooks<ir::Edits>(),
         .flags = kBorrowFlag,
         .compare = Compare::EqDirect,
         .tables = kTables,
         .len = &len,
         .getitem = &getitem,
         .iter = &iter});

}  // namespace vesk::py::editor
