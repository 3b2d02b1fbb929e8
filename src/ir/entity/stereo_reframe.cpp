/*
 * Rewrites the stereo atom and stereo bond leaves of a constraint tree in place after the frames
 * they refer to have been reordered. An explicit stack walks the tree, and each leaf goes through
 * a one-entry stereo form that applies the permutation. Not nodes are emptied on the way down and
 * rebuilt after the walk, whether or not it succeeded. The result is false once a leaf cannot be
 * re-expressed, and leaves changed before that stay changed.
 */
#include "vesk/ir/entity/stereo_reframe.hpp"

#include <utility>

#include "vesk/ir/constraints/molecule.hpp"
#include "vesk/ir/entity/stereo.hpp"

namespace vesk::ir {

namespace {

// One stereo constraint entry re-expressed after its frame is reordered by p,
// through a stereo form that holds only it.
template <class Tag, class Entry>
std::optional<Entry> transform_stereo_entry(const Entry& e, const chem::Permutation& p) {
  StereoEntityForm<Tag> holder;
  holder.constraints.set(e);
  std::optional<StereoEntityForm<Tag>> moved = holder.transform_frame_by(p);
  // The reordering has to give back exactly one entry, since the leaf has room for one; other
  // outcomes become a failure in reframe_leaf.
  if (!moved || moved->constraints.len() != 1) return std::nullopt;
  return *moved->constraints.begin();
}

template <class Leaf, class Tag>
bool reframe_leaf(Constraint& n, const FrameChanges& changes) {
  const Leaf& leaf = *n.get_if<Leaf>();
  // An id beyond the table, or one with no permutation recorded, means an unchanged frame, so the
  // leaf stays as it is and counts as success.
  if (leaf.id.index() >= changes.size() || !changes[leaf.id.index()]) return true;
  auto form = transform_stereo_entry<Tag>(leaf.form, *changes[leaf.id.index()]);
  if (!form) return false;
  Constraint replaced(Leaf{leaf.id, leaf.kind, std::move(*form)});
  n = std::move(replaced);
  return true;
}

}  // namespace

// Not nodes are taken apart on the way down and put together again
// afterwards, innermost first.
bool reframe_stereo_leaves(Constraint& root, const FrameChanges& atom_changes, const FrameChanges& bond_changes) {
  using Kind = Constraint::Kind;
  std::vector<Constraint*> stack{&root};
  std::vector<std::pair<Constraint*, Constraint::Node>> nots;
  bool ok = true;
  while (ok && !stack.empty()) {
    Constraint* n = stack.back();
    stack.pop_back();
    switch (n->kind()) {
      case Kind::StereoAtom: ok = reframe_leaf<Constraint::StereoAtom, StereoAtomTag>(*n, atom_changes); break;
      case Kind::StereoBond: ok = reframe_leaf<Constraint::StereoBond, StereoBondTag>(*n, bond_changes); break;
      case Kind::And:
      case Kind::Or:
        for (Constraint& child : *n->children_mut()) stack.push_back(&child);
        break;
      case Kind::Not: {
        Constraint::Node node = std::move(*n).take();
        Constraint* operand = &*std::get<Constraint::Not>(node).operand;
        // The operand's address was taken before this move, so it must stay valid while the node
        // moves into nots and while nots grows.
        nots.emplace_back(n, std::move(node));
        stack.push_back(operand);
        break;
      }
      case Kind::Atom:
      case Kind::Bond:
      case Kind::DativeBond:
      case Kind::AromaticSystem:
      case Kind::MulticenterBond:
      case Kind::NoncovalentBond:
      case Kind::Relational:
      case Kind::Molecule: break;
    }
  }
  // For Not(Not(leaf)) nots holds outer, then inner. The inner slot lies inside the outer operand,
  // so it must be refilled before that operand is moved out.
  for (auto it = nots.rbegin(); it != nots.rend(); ++it) {
    Constraint operand = std::move(*std::get<Constraint::Not>(it->second).operand);
    *it->first = Constraint::not_(std::move(operand));
  }
  return ok;
}

}  // namespace vesk::ir
