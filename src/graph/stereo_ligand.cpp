#include "vesk/graph/stereo_ligand.hpp"

namespace vesk::graph {

void debug_fmt(DebugOut& out, StereoLigandKind kind) {
  switch (kind) {
    case StereoLigandKind::Atom:
      out.raw("Atom");
      return;
    case StereoLigandKind::ImplicitHydrogen:
      out.raw("ImplicitHydrogen");
      return;
    case StereoLigandKind::LonePair:
      out.raw("LonePair");
      return;
  }
  out.raw("StereoLigandKind(?)");
}

// Hashed as a unit variant: its index.
void hash_feed(Hasher& h, StereoLigandKind kind) { h.variant(static_cast<std::uint64_t>(kind)); }

}  // namespace vesk::graph
