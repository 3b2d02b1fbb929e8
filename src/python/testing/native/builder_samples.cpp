// One batch made by every native builder of ir::Edits in turn, from forms,
// updates and a constraint edit the test passes in, with existing ids and
// creation ordinals for handles; tests/python/test_edits_builders.py makes
// the same calls through the Python builders and compares the batches and
// the handles returned.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "aromatic/convert.hpp"
#include "atom/convert.hpp"
#include "bond/convert.hpp"
#include "builder_samples.hpp"
#include "edit/convert.hpp"
#include "editor/convert.hpp"
#include "stereo/convert.hpp"
#include "stereo_entity/twin.hpp"
#include "vesk/base/debug.hpp"
#include "vesk/ir/edit/edits.hpp"

namespace builder_samples {

using namespace vesk;
using namespace vesk::py;
using graph::StereoLigandKind;

namespace {

// Makes the handle of an entity that already exists, from its id. IdT keeps the kinds apart at
// compile time, so an atom handle can't be passed where a bond handle is expected.
template <class IdT>
ir::EditHandle<IdT> I(std::uint32_t id) {
  return ir::EditHandle<IdT>::id(IdT(id));
}
// Makes the handle of an entity the batch itself creates, from its ordinal. The ordinals used
// below count from zero within each kind: N<BondId>(0) is the first bond added, whatever was added
// before it.
template <class IdT>
ir::EditHandle<IdT> N(std::uint64_t index) {
  return ir::EditHandle<IdT>::new_(index);
}
ir::AtomHandle IA(std::uint32_t id) { return I<AtomId>(id); }
ir::AtomHandle NA(std::uint64_t index) { return N<AtomId>(index); }

// Gives the last argument a type of its own, so that PyConv can be specialised for it and route
// the conversion through edit::constraint_edit_to_native.
struct ConstraintEditArg {
  ir::ConstraintEdit value;
};

}  // namespace
}  // namespace builder_samples

// Has to stand in a namespace enclosing vesk::py and ahead of the method table that uses it, which
// is why builder_samples is closed and reopened around it. With from_py alone, the type works as
// an argument but not as a result.
template <>
struct vesk::py::PyConv<builder_samples::ConstraintEditArg> {
  static builder_samples::ConstraintEditArg from_py(PyObject* o) { return {edit::constraint_edit_to_native(o)}; }
};

namespace builder_samples {
namespace {

// An empty input gives an empty Python list, so a bulk call that adds nothing still has a result
// to compare.
Ref handles(const std::vector<std::uint64_t>& indexes) {
  std::vector<Ref> items;
  for (std::uint64_t i : indexes) items.push_back(edit::new_object(i));
  return to_py_list(items);
}
// Drops the entity type from the handles, so that results of every kind fit the one untyped list.
template <class H>
std::vector<std::uint64_t> numbers(const std::vector<H>& hs) {
  std::vector<std::uint64_t> out;
  for (const H& h : hs) out.push_back(h.number());
  return out;
}

// (batch, [result of each adder call]) in the order of the calls below.
Ref native_builder_batch_fn(ir::AtomForm a, ir::BondForm b, ir::DativeBondForm d, ir::AromaticSystemForm ar,
                            ir::MulticenterBondForm mc, ir::NoncovalentBondForm nc, ir::StereoAtomForm sa,
                            ir::StereoBondForm sb, ir::AtomUpdate ua, ir::BondUpdate ub, ir::DativeBondUpdate ud,
                            ir::AromaticSystemUpdate uar, ir::MulticenterBondUpdate umc, ir::NoncovalentBondUpdate unc,
                            ir::StereoAtomUpdate usa, ir::StereoBondUpdate usb, ConstraintEditArg c) {
  constexpr auto L = StereoLigandKind::Atom;
  constexpr auto H = StereoLigandKind::ImplicitHydrogen;
  // All calls go into this one object, and their order matters: the ordinals written below hold
  // only for this sequence of adds.
  ir::Edits e;
  std::vector<Ref> results;
  auto one = [&](auto h) { results.push_back(edit::new_object(h.number())); };
  // Appends one list per bulk call, not one entry per handle, so results stays aligned with the
  // adder calls.
  auto many = [&](const auto& hs) { results.push_back(handles(numbers(hs))); };
  // Takes atom ordinal 0, the one NA(0) names in the calls that follow.
  one(e.add_atom(a));
  one(e.add_bond(IA(0), NA(0), b));
  one(e.add_dative_bond({IA(1), NA(0)}, d));
  one(e.add_aromatic_system({IA(0), IA(1), IA(2)}, ar));
  one(e.add_multicenter_bond({NA(0), IA(3), IA(4)}, mc));
  one(e.add_noncovalent_bond({IA(2), NA(0)}, nc));
  one(e.add_stereo_atom(IA(1), {{IA(0), L}, {NA(0), H}, {IA(2), L}}, sa));
  // N<BondId>(0) is the bond added between IA(0) and NA(0) above.
  one(e.add_stereo_bond(N<BondId>(0), {{IA(0), L}, {IA(3), L}}, sb));
  // These atoms get ordinals 1 and 2, since the single add took 0; NA(1) and NA(2) below mean
  // them.
  many(e.add_atoms({a, a}));
  many(e.add_atoms({}));
  // Bond ordinals 1 and 2; the update_bond call further down names the first of them.
  many(e.add_bonds({ir::AddBond{IA(0), NA(2), b}, ir::AddBond{NA(1), NA(2), b}}));
  many(e.add_dative_bonds({{{IA(0)}, d}, {{}, d}}));
  many(e.add_aromatic_systems({{{NA(1), NA(2)}, ar}}));
  many(e.add_multicenter_bonds({{{IA(5), IA(6)}, mc}, {{IA(7)}, mc}}));
  many(e.add_noncovalent_bonds({{{IA(0), IA(1)}, nc}}));
  many(e.add_stereo_atoms({{NA(2), {{IA(0), L}}, sa}}));
  many(e.add_stereo_bonds({{I<BondId>(1), {}, sb}}));
  // From here on nothing is pushed to results. The removals mix existing ids with ordinals, so
  // both handle forms pass through them.
  e.remove_topology({IA(9), NA(1)}, {I<BondId>(2)});
  e.remove_dative_bonds({{I<DativeBondId>(0), {IA(1), IA(2)}, d}});
  e.remove_aromatic_systems({{N<AromaticSystemId>(0), {IA(0), IA(1), IA(2)}, ar}});
  e.remove_multicenter_bonds({{I<MulticenterBondId>(3), {IA(4)}, mc}, {N<MulticenterBondId>(1), {}, mc}});
  e.remove_noncovalent_bonds({{I<NoncovalentBondId>(0), {IA(5), IA(6)}, nc}});
  e.remove_stereo_atoms({{I<StereoAtomId>(1), IA(1), {{IA(0), L}, {IA(2), H}}, sa}});
  e.remove_stereo_bonds({{N<StereoBondId>(0), I<BondId>(4), {{IA(3), L}}, sb}});
  e.update_atom(IA(0), a, ua);
  e.update_bond(N<BondId>(1), b, ub);
  e.update_dative_bond(I<DativeBondId>(2), d, ud);
  e.update_aromatic_system(I<AromaticSystemId>(0), ar, uar);
  e.update_multicenter_bond(N<MulticenterBondId>(0), mc, umc);
  e.update_noncovalent_bond(I<NoncovalentBondId>(1), nc, unc);
  e.update_stereo_atom(I<StereoAtomId>(0), sa, usa);
  e.update_stereo_bond(N<StereoBondId>(1), sb, usb);
  // The same value is added and then removed, so both entries carry an equal constraint edit.
  e.add_molecule_constraint(c.value);
  e.remove_molecule_constraint(c.value);
  // PyTuple_SetItem takes over the reference it is given, hence release() on both values. It also
  // needs a tuple nobody else holds, as this new one is.
  Ref out = Ref::check(PyTuple_New(2));
  PyTuple_SetItem(out.get(), 0, PyConv<ir::Edits>::to_py(e).release());
  PyTuple_SetItem(out.get(), 1, to_py_list(results).release());
  return out;
}

// The batch other areas take from an Edits argument (entries and counters),
// as the debug text of the native batch.
std::string edits_snapshot_debug_fn(PyObject* obj, std::optional<std::string> arg) {
  // An omitted arg reaches the snapshot as a null pointer. Otherwise the pointer is into arg's own
  // buffer, which lives until this function returns.
  return vesk::debug(editor::edits_snapshot(obj, arg ? arg->c_str() : nullptr));
}

constexpr MethodEntry kTable[] = {
    def<"edits_snapshot_debug(obj, arg=None)", "", &edits_snapshot_debug_fn>(),
    def<"native_builder_batch(a, b, d, ar, mc, nc, sa, sb, ua, ub, ud, uar, umc, unc, usa, usb, c)", "",
        &native_builder_batch_fn>(),
};

}  // namespace

// The span points at a table with static storage, so it stays valid after the call.
std::span<const MethodEntry> functions() { return kTable; }

}  // namespace builder_samples
