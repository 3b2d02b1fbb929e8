#include "vesk/graph/stereo_ligand.hpp"

namespace vesk::graph {

// Hashed as a unit variant: its index.
void hash_feed(Hasher& h, StereoLigandKind kind) { h.variant(static_cast<std::uint64_t>(kind)); }

}  // namespace vesk::graph
