// Edits: one native edit batch behind a borrow flag. The sequence protocol
// hands out detached Edit objects; append and extend push through the batch,
// which advances the creation counters and never rewrites a handle; the batch
// reads and writes its edit-document text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "edit/convert.hpp"
#include "editor/classes.hpp"
#include "editor/convert.hpp"
#include "molecule/classes.hpp"
#include "molecule/text.hpp"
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
        &Text::render>(),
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
