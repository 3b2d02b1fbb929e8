/* The one call into nauty: a plain C interface, free of nauty's headers and
 * macros, for the automorphism backend (automorphism.cpp). */
#ifndef VESK_GRAPH_NAUTY_SHIM_H
#define VESK_GRAPH_NAUTY_SHIM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Receives one automorphism generator: images[i] is the image of vertex i.
 * Must not unwind (C++ callers catch everything inside). */
typedef void (*vesk_nauty_report_fn)(void* context, const int* images, int n);

/* Return codes of vesk_nauty_run. VESK_NAUTY_ALLOCATION_FAILED also comes
 * back when nauty found no memory for its work areas: the run is then left
 * (nauty would end the process) and its work areas released. */
enum {
  VESK_NAUTY_OK = 0,
  VESK_NAUTY_NULL_POINTER = 1,
  VESK_NAUTY_INVALID_VERTEX_COUNT = 2,
  VESK_NAUTY_INVALID_CSR = 3,
  VESK_NAUTY_INTEGER_OVERFLOW = 4,
  VESK_NAUTY_ALLOCATION_FAILED = 5,
  VESK_NAUTY_REENTRANT_CALL = 6,
  VESK_NAUTY_N_TOO_BIG = 7,
  VESK_NAUTY_M_TOO_BIG = 8,
  VESK_NAUTY_CANON_GRAPH_MISSING = 9,
  VESK_NAUTY_ABORTED = 10,
  VESK_NAUTY_KILLED = 11,
  VESK_NAUTY_UNKNOWN = 12,
  VESK_NAUTY_INVALID_PARTITION = 13
};

/* One run of nauty's sparse-graph search on n vertices given in compressed
 * rows (offsets: n + 1 entries; neighbours: offsets[n] entries, may be null
 * when that is 0), with an ordered colour partition (colours per vertex, order:
 * every vertex once, colours non-decreasing along it). Writes the canonical
 * labelling, the orbits and the group size (mantissa * 10^exponent), and hands
 * each generator to `report` (may be null) with `context`. Symmetric rows are
 * read as an undirected graph; a vertex listed in its own row is a loop, and
 * rows that are not symmetric (an arc without its reverse) describe a directed
 * graph: either makes the run use nauty's digraph mode, which handles both. nauty reads rows as
 * sets, so a row that names a vertex twice is refused (code 3) rather than
 * misread. Checks every input first, so nauty never sees one it would refuse;
 * a nested call on the same thread (from the report callback) is refused.
 * Returns a VESK_NAUTY_* code. */
int vesk_nauty_run(int n, const uint64_t* offsets, const uint32_t* neighbors, const uint32_t* colors,
                   const uint32_t* order, int* canonical_labeling, int* orbits, vesk_nauty_report_fn report,
                   void* context, double* group_size_mantissa, int* group_size_exponent);

/* The same run for input that the caller has already checked as
 * vesk_nauty_run checks it (offsets, neighbours below n, the order a
 * permutation with colours non-decreasing along it) and whose rows name no
 * vertex twice and are symmetric: the checks of single entries are skipped, the others
 * (reentrancy, n, null pointers, first and last offset) stay. For the
 * automorphism backend, whose input is checked once on the C++ side.
 *
 * The run enters at most `node_limit` nodes of nauty's search tree: at the
 * node after them it stops, leaving the labelling, orbits and group size
 * unwritten (generators already reported stay reported). With a limit, a
 * node counts as two (two passes over the graph's nodes and edges, which is
 * what one node stands for) plus the reads of the refinement that made it:
 * each cell it split, the cell's size per fragment past the first, at 12
 * reads to a node or edge of a pass (where refinement cascades at every
 * node, as on random regular graphs, that is nauty's time).
 * `search_nodes` (may be null) receives the nodes the run counted (without a
 * limit, the search tree's size), more than node_limit when it stopped, which
 * is how a caller tells the two apart. UINT64_MAX sets no limit. A stop leaves nauty's search by a
 * jump from its node hook, on this thread only (nauty's own kill request
 * would stop the runs of every thread); the work areas are then released, so
 * the next run starts afresh. */
int vesk_nauty_run_checked_input(int n, const uint64_t* offsets, const uint32_t* neighbors, const uint32_t* colors,
                                 const uint32_t* order, int* canonical_labeling, int* orbits,
                                 vesk_nauty_report_fn report, void* context, double* group_size_mantissa,
                                 int* group_size_exponent, uint64_t node_limit, uint64_t* search_nodes);

/* Releases the work areas nauty keeps for the calling thread (it keeps them
 * between runs and never frees them itself) and the shim's own working arrays,
 * which it keeps between runs of up to a megabyte; the next run allocates
 * afresh.
 * Called by the C++ side when a thread that ran nauty ends. */
void vesk_nauty_release_thread(void);

#ifdef __cplusplus
}
#endif

#endif
