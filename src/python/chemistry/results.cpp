// Resolution results: the three-valued Solution, the report, the per-atom
// completions and the contradiction. Immutable; every read copies.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "atom/convert.hpp"
#include "chemistry/classes.hpp"
#include "chemistry/convert.hpp"
#include "chemistry/props.hpp"
#include "chemistry/repr.hpp"
#include "molecule/classes.hpp"
#include "vesk/notation/atom.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"

namespace vesk::chemistry {
// The overloads live in vesk::chemistry because argument-dependent lookup on std::type_identity<T>
// also searches the namespace of T. Moved into vesk::py::chemistry, they would no longer be found
// that way. The argument carries a type and no data.
py::ClassDef& py_class(std::type_identity<ResolveContradiction>) { return py::chemistry::resolve_contradiction_class; }
py::ClassDef& py_class(std::type_identity<ResolveReport>) { return py::chemistry::resolve_report_class; }
py::ClassDef& py_class(std::type_identity<AtomCompletions>) { return py::chemistry::atom_completions_class; }
}  // namespace vesk::chemistry

namespace vesk::py::chemistry {

namespace vc = vesk::chemistry;

namespace {

// ---------------------------------------------------------------- ResolveContradiction

Ref contradiction_str(PyObject* self) { return to_py_str(value<vc::ResolveContradiction>(self).message()); }
// The message is written in quoted form here, while contradiction_str hands it out bare, so str()
// reads as a sentence and repr() shows where the text begins and ends.
Ref contradiction_repr(PyObject* self) {
  std::string out = "ResolveContradiction(";
  write_debug_quoted(out, value<vc::ResolveContradiction>(self).message());
  return to_py_str(out += ')');
}

}  // namespace

// constinit guarantees that the definition is filled in before any dynamic initialization runs, so
// code in other translation units can refer to it during start-up without depending on
// initialization order.
constinit ClassDef resolve_contradiction_class{
    .name = "ResolveContradiction",
    .doc = "Resolution contradiction: the chemistry model rejected the input.",
    .value = value_hooks<vc::ResolveContradiction>(),
    .compare = Compare::EqDirect,
    .repr = &contradiction_repr,
    .str = &contradiction_str,
};

// ---------------------------------------------------------------- AtomCompletions

namespace {

// Appends to a buffer the caller owns, so that completions_repr and report_repr share one text
// form. With two candidates for atom 0 and one for atom 3 the shape is AtomCompletions({0: [x, y],
// 3: [z]}), where x, y and z are quoted atom texts. An empty set gives AtomCompletions({}).
void write_completions(std::string& out, const vc::AtomCompletions& c) {
  out += "AtomCompletions({";
  bool first = true;
  for (const auto& [atom, candidates] : c.iter()) {
    // The range from iter() offers no index to test, so a flag tells the first entry apart. The
    // separator goes in front of each later entry, which leaves no trailing comma.
    if (!first) out += ", ";
    first = false;
    out += std::to_string(atom.value);
    out += ": [";
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (i > 0) out += ", ";
      // The candidate is first rendered as atom notation and then quoted, so characters inside the
      // notation cannot be mistaken for the commas and brackets of the list.
      write_debug_quoted(out, notation::fmt_atom(candidates[i]));
    }
    out += ']';
  }
  out += "})";
}

Ref completions_repr(PyObject* self) {
  std::string out;
  write_completions(out, value<vc::AtomCompletions>(self));
  return to_py_str(out);
}
// Counts entries, that is atoms, and not the candidates they hold: one atom with three candidates
// has length 1.
std::size_t completions_len(PyObject* self) { return value<vc::AtomCompletions>(self).len(); }
bool completions_is_empty(const vc::AtomCompletions& c) { return c.empty(); }

// Each call hands out new, writable copies of the candidates.
std::optional<std::vector<ir::AtomForm>> completions_get(const vc::AtomCompletions& c, std::uint32_t atom) {
  // A null pointer means the atom has no entry. It becomes nullopt, which Python sees as None, so
  // an absent atom stays distinct from an entry whose list is empty.
  const vc::AtomCandidates* candidates = c.get(AtomId(atom));
  if (candidates == nullptr) return std::nullopt;
  return std::vector<ir::AtomForm>(candidates->begin(), candidates->end());
}

// Flattens the entries into (atom index, candidates) pairs. Nothing is sorted here: the ascending
// order promised to Python is the order in which iter() yields the entries. Like completions_get,
// it copies every candidate, so the cost grows with the total number of candidates.
std::vector<std::pair<std::uint32_t, std::vector<ir::AtomForm>>> completions_items(const vc::AtomCompletions& c) {
  std::vector<std::pair<std::uint32_t, std::vector<ir::AtomForm>>> out;
  out.reserve(c.len());
  for (const auto& [atom, candidates] : c.iter())
    out.emplace_back(atom.value, std::vector<ir::AtomForm>(candidates.begin(), candidates.end()));
  return out;
}

// Each entry joins a signature text, a doc text and a function. `$self` is CPython's
// text-signature mark for the receiver, and the parameter names after it must stay in step with
// the function's own parameters.
constexpr MethodEntry kCompletionsMethods[] = {
    def<"get($self, atom)", "The surviving completions of an atom, or `None`.", &completions_get>(),
    def<"items($self)", "Every entry, in ascending atom order.", &completions_items>(),
    def<"is_empty($self)", "", &completions_is_empty>(),
};
constexpr MethodTable kCompletionsTable{kCompletionsMethods};
// The class definition takes a list of pointers to tables, so the table must have static storage
// and outlive the class.
constexpr const MethodTable* kCompletionsTables[] = {&kCompletionsTable};

}  // namespace

constinit ClassDef atom_completions_class{
    .name = "AtomCompletions",
    .doc =
        "Read-only per-atom candidate sets from a resolution run: each entry maps\n"
        "an atom index to its surviving completions.",
    .value = value_hooks<vc::AtomCompletions>(),
    .compare = Compare::EqDirect,
    .tables = kCompletionsTables,
    .repr = &completions_repr,
    .len = &completions_len,
};

// ---------------------------------------------------------------- ResolveReport

namespace {

using Report = vc::ResolveReport;

// Returning by value copies the completions out of the report, so the object Python receives does
// not depend on the report staying alive.
vc::AtomCompletions report_unresolved(const Report& r) { return r.unresolved; }
// Builds the list by hand from Python integers, keeping the order and any repeats of the recorded
// tie-breaks. Each read makes a new list, so changing it in Python leaves the report as it was.
Ref report_tie_breaks(PyObject* self) {
  const Report& r = value<Report>(self);
  std::vector<Ref> items;
  items.reserve(r.tie_breaks.size());
  for (AtomId a : r.tie_breaks) items.push_back(to_py_uint(a.value));
  return to_py_list(items);
}

// Each atom left open without candidates and why, as (atom, reason text).
std::vector<std::pair<std::uint32_t, std::string>> report_left_open(const Report& r) {
  // A list of pairs rather than a map, because one atom can occur several times with different
  // reasons and a map would keep a single one.
  std::vector<std::pair<std::uint32_t, std::string>> out;
  out.reserve(r.left_open.size());
  // The reason text is copied into a std::string, so each pair owns its text.
  for (const vc::OpenAtom& o : r.left_open) out.emplace_back(o.atom.value, std::string(vc::message(o.reason)));
  return out;
}

// Every atom the report names and why, or "no atom left open".
Ref report_str(PyObject* self) {
  // describe() returns an empty text when it has nothing to name. The fallback keeps str() from
  // printing a blank line, which could be taken for a failed print.
  const std::string text = value<Report>(self).describe();
  return to_py_str(text.empty() ? std::string("no atom left open") : text);
}

// Writes unresolved and tie_breaks through the shared record writer, then adds left_open by hand
// when it has entries. A report without open atoms therefore shows two fields.
Ref report_repr(PyObject* self) {
  static constexpr ReprField<Report> kFields[] = {
      {"unresolved", [](std::string& o, const Report& v) { write_completions(o, v.unresolved); }},
      {"tie_breaks",
       [](std::string& o, const Report& v) {
         // Writes the atom indices as a plain list: tie-breaks at atoms 1 and 4 give [1, 4], and
         // none give [].
         o += '[';
         for (std::size_t i = 0; i < v.tie_breaks.size(); ++i) {
           if (i > 0) o += ", ";
           o += std::to_string(v.tie_breaks[i].value);
         }
         o += ']';
       }},
  };
  const Report& r = value<Report>(self);
  std::string out = record_repr_text<Report>("ResolveReport", r, kFields);
  // The atoms left open without candidates follow when there are any.
  if (!r.left_open.empty()) {
    // Takes off the closing parenthesis that record_repr_text wrote, so that one more field fits
    // inside. This relies on that text ending in exactly one such character. For open atom 2 the
    // text then grows by ", left_open=[", the pair (2, quoted reason), and the final "])".
    out.pop_back();
    out += ", left_open=[";
    for (std::size_t i = 0; i < r.left_open.size(); ++i) {
      if (i > 0) out += ", ";
      out += '(' + std::to_string(r.left_open[i].atom.value) + ", ";
      write_debug_quoted(out, vc::message(r.left_open[i].reason));
      out += ')';
    }
    // Closes the list and puts back the parenthesis removed above.
    out += "])";
  }
  return to_py_str(out);
}

constexpr PropertyDef kReportProperties[] = {
    bare_prop<"unresolved", &report_unresolved>(),
    bare_prop<"tie_breaks", &report_tie_breaks>(),
    prop<"left_open",
         "The atoms an underdetermined resolution left open without candidates\n"
         "to show, as (atom index, reason) pairs in ascending atom order, for\n"
         "example (2, 'its charge is not given'); an atom may appear once per\n"
         "reason. Empty for a determined resolution.",
         &report_left_open>(),
};
// The slots are positional: methods first, then properties. The empty braces stand for no methods,
// so the properties land in the second slot.
constexpr MethodTable kReportTable{{}, kReportProperties};
constexpr const MethodTable* kReportTables[] = {&kReportTable};

}  // namespace

constinit ClassDef resolve_report_class{
    .name = "ResolveReport",
    .doc =
        "Read-only resolution report: the plural survivors and the recorded\n"
        "tie-break uses.",
    .value = value_hooks<Report>(),
    .compare = Compare::EqDirect,
    .tables = kReportTables,
    .repr = &report_repr,
    .str = &report_str,
};

// Takes the report by value and moves it into the new Python object. A caller that holds a const
// report, as raise_interpretation_error does, pays for one copy; a caller that gives up its report
// pays for none.
Ref resolve_report_object(vc::ResolveReport report) { return make_instance(resolve_report_class, std::move(report)); }

// ---------------------------------------------------------------- Solution

namespace {

// Serves the fields of all three variants. The index is the position in the variant's own field
// list, so for Determined 0 is the molecule and 1 the report. The other two variants have a single
// field, and the index is not looked at. Each read builds a new Python object from a copy of the
// payload.
Ref solution_field(PyObject* self, std::size_t index) {
  const SolutionValue& s = value<SolutionValue>(self);
  // The cast treats the position of the active alternative as a SolutionKind, so the enumerators
  // must keep the order of the alternatives in SolutionValue. If they drift apart, std::get throws
  // std::bad_variant_access.
  switch (static_cast<SolutionKind>(s.index())) {
    case SolutionKind::Determined: {
      const auto& d = std::get<SolutionDetermined>(s);
      if (index == 0) return make_instance(molecule::molecule_class, d.molecule);
      return make_instance(resolve_report_class, d.report);
    }
    case SolutionKind::Underdetermined:
      return make_instance(resolve_report_class, std::get<SolutionUnderdetermined>(s).report);
    case SolutionKind::Contradictory:
      return make_instance(resolve_contradiction_class, std::get<SolutionContradictory>(s).contradiction);
  }
  // Each case above returns, so control gets here only for an index without an enumerator, such as
  // that of a valueless variant.
  stop("unknown solution variant");
}

// Each case writes the variant's name and fields but leaves the parenthesis open; the return
// statement closes it for all three.
Ref solution_repr(PyObject* self) {
  const SolutionValue& s = value<SolutionValue>(self);
  std::string out;
  switch (static_cast<SolutionKind>(s.index())) {
    case SolutionKind::Determined: {
      const auto& d = std::get<SolutionDetermined>(s);
      out = "Solution.Determined(molecule=";
      // The payload is wrapped in a temporary Python object so that its own repr writes the nested
      // text. The temporary lives until the end of the full expression, which keeps the pointer
      // from get() valid while repr_of runs.
      out += repr_of(make_instance(molecule::molecule_class, d.molecule).get());
      out += ", report=";
      out += repr_of(make_instance(resolve_report_class, d.report).get());
      break;
    }
    case SolutionKind::Underdetermined:
      out = "Solution.Underdetermined(report=";
      out += repr_of(make_instance(resolve_report_class, std::get<SolutionUnderdetermined>(s).report).get());
      break;
    case SolutionKind::Contradictory:
      out = "Solution.Contradictory(contradiction=";
      out +=
          repr_of(make_instance(resolve_contradiction_class, std::get<SolutionContradictory>(s).contradiction).get());
      break;
  }
  return to_py_str(out += ')');
}

// The parameters follow the order of the keywords in the signature of solution_determined_class.
// The payloads are taken by value and moved, so the solution owns them alone.
SolutionValue make_determined(ir::Molecule molecule, Report report) {
  return SolutionDetermined{std::move(molecule), std::move(report)};
}
SolutionValue make_underdetermined(Report report) { return SolutionUnderdetermined{std::move(report)}; }
SolutionValue make_contradictory(vc::ResolveContradiction contradiction) {
  return SolutionContradictory{std::move(contradiction)};
}

// The order of names defines the index that solution_field receives: swapping these two would
// return the report under the name molecule.
constexpr const char* kDeterminedFields[] = {"molecule", "report"};
constexpr const char* kUnderdeterminedFields[] = {"report"};
constexpr const char* kContradictoryFields[] = {"contradiction"};

}  // namespace

// Only the address of solution_class is needed here, so the base may be defined further down. The
// variants set no value hooks themselves: all three store a SolutionValue, for which
// solution_class holds the hooks.
constinit ClassDef solution_determined_class =
    class_def<"Determined(*, molecule, report)",
              "Resolution committed: the resolved molecule and the tie-break record.", &make_determined>(ClassDef{
        .union_base = &solution_class,
        .fields = kDeterminedFields,
        .field = &solution_field,
    });
constinit ClassDef solution_underdetermined_class =
    class_def<"Underdetermined(*, report)", "Nothing committed: the survivors' per-atom candidate lists.",
              &make_underdetermined>(ClassDef{
        .union_base = &solution_class,
        .fields = kUnderdeterminedFields,
        .field = &solution_field,
    });
constinit ClassDef solution_contradictory_class =
    class_def<"Contradictory(*, contradiction)", "The chemistry model rejected the input; nothing committed.",
              &make_contradictory>(ClassDef{
        .union_base = &solution_class,
        .fields = kContradictoryFields,
        .field = &solution_field,
    });

namespace {
// Three orders must agree: this list, the alternatives of SolutionValue, and the indices 0, 1 and
// 2 passed to make_variant in solution_object. A new variant has to take the same position in
// each.
ClassDef* const kSolutionVariants[] = {&solution_determined_class, &solution_underdetermined_class,
                                       &solution_contradictory_class};
}  // namespace

// Subclassing is allowed because the three variant classes name this class as their union base.
// Equality, repr and storage are set once here for the whole union.
constinit ClassDef solution_class{
    .name = "Solution",
    .doc =
        "The resolution solution: determined, underdetermined, or\n"
        "contradictory, with the payload each arm carries.",
    .value = value_hooks<SolutionValue>(),
    .flags = kSubclassable,
    .compare = Compare::EqDirect,
    .repr = &solution_repr,
    .variants = kSolutionVariants,
};

// Turns the resolver's outcome into the matching Python variant. The molecule goes into the result
// for Determined alone; in the other two cases it is dropped with the parameter, since nothing was
// committed.
Ref solution_object(ir::Molecule molecule, vc::ResolveOutcome outcome) {
  // The caller has raised a resolver failure already.
  check(outcome.has_value(), "a resolver failure is no solution");
  // Refers into outcome, which this function owns as a by-value parameter, so the payloads below
  // can be moved out instead of copied.
  vc::ResolveSolution& s = *outcome;
  switch (s.kind()) {
    case vc::ResolveSolution::Kind::Determined:
      return make_variant(
          solution_class, 0,
          SolutionValue(SolutionDetermined{std::move(molecule),
                                           std::move(std::get<vc::ResolveSolution::Determined>(s.value).value)}));
    case vc::ResolveSolution::Kind::Underdetermined:
      return make_variant(solution_class, 1,
                          SolutionValue(SolutionUnderdetermined{
                              std::move(std::get<vc::ResolveSolution::Underdetermined>(s.value).value)}));
    case vc::ResolveSolution::Kind::Contradictory:
      return make_variant(solution_class, 2,
                          SolutionValue(SolutionContradictory{
                              std::move(std::get<vc::ResolveSolution::Contradictory>(s.value).contradiction)}));
  }
  stop("unknown solution variant");
}

}  // namespace vesk::py::chemistry
