/* The only caller of nauty. nauty's headers and macros stay in this file.
 *
 * Debian's shared libnauty is built with 64-bit set words, dynamic sizes and
 * its work areas in thread-local storage; the checks below make a mismatched
 * build fail to compile rather than reach nauty_check, which exits the process. */
#include "nauty/shim.h"

#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <nausparse.h>
#include <nauty.h>

_Static_assert(WORDSIZE == 64, "libnauty with 64-bit set words");
_Static_assert(MAXN == 0, "libnauty with dynamic sizes");
_Static_assert(HAVE_TLS == 1, "libnauty with per-thread work areas");

/* The run in progress on this thread: nauty's userautomproc has no context
 * argument, so the callback and its context travel through these. */
static _Thread_local int active_call = 0;
static _Thread_local vesk_nauty_report_fn active_report_generator = NULL;
static _Thread_local void* active_callback_context = NULL;

/* The node limit of the run in progress on this thread, the nodes it has
 * counted (in 1/1024ths), and where a run past its limit jumps back to.
 * A node counts as NODE_PASSES passes over the graph's nodes and edges
 * (nauty's bookkeeping at every node, its tests of automorphisms and its
 * comparisons of leaves: on rook graphs, whose nodes refine little, a node
 * takes about that), and the refinement that made it as much more as it
 * read. nauty's refinement takes the new cells one by one as splitters and,
 * for each, goes over every cell the splitter's neighbours fall in, whole:
 * where a cell of size s splits into k + 1 fragments over the refinement of
 * a node, that is about s reads per new fragment, s * k for the cell (on
 * random regular graphs, where one individualised node splits the graph
 * down to single nodes, n^2 per node: where their time goes). Such reads
 * count SPLIT_READS_PER_STEP to a node or edge of a pass. Both measured
 * against time on random 3-regular graphs, CFI graphs, graphene tori, rook
 * graphs, grids and polymers, whose steps per second then differ by about
 * 3x rather than 30x. */
enum { NODE_PASSES = 2, SPLIT_READS_PER_STEP = 12 };
static _Thread_local uint64_t active_node_limit = UINT64_MAX;
static _Thread_local uint64_t active_nodes = 0;
static _Thread_local uint64_t active_node_size = 1; /* steps of one node: the graph's nodes and edges, plus one */
static _Thread_local jmp_buf active_stop;

/* The reads of a node's refinement: over the cells of the level above (ends
 * marked below `level` in `ptn`), the size of each times the fragments it
 * split into at this level (ends marked `level`) past the first. One pass
 * over the partition, as nauty makes several at every node. */
static uint64_t split_reads(const int* ptn, int level, int n) {
  uint64_t reads = 0;
  uint64_t fresh = 0;
  int start = 0;
  for (int i = 0; i < n; ++i) {
    const int p = ptn[i];
    if (p == level) {
      ++fresh;
    } else if (p < level) {
      reads += fresh * (uint64_t)(i + 1 - start);
      fresh = 0;
      start = i + 1;
    }
  }
  return reads;
}

/* nauty's node hook: counts the node, and leaves the search past the limit.
 * nauty's frames are C, holding nothing to release on the way out; its work
 * areas stay allocated, and are released after the jump (release_work). */
static void count_node(graph* g, int* lab, int* ptn, int level, int numcells, int tc, int code, int m, int n) {
  (void)g;
  (void)lab;
  (void)numcells;
  (void)tc;
  (void)code;
  (void)m;
  /* The reads in 1/1024ths of a node, saturating (a count that large is past
   * any limit a caller sets). */
  const uint64_t steps = split_reads(ptn, level, n) / SPLIT_READS_PER_STEP;
  const uint64_t split = steps < ((uint64_t)1 << 53) ? (steps << 10) / active_node_size : (uint64_t)1 << 53;
  const uint64_t add = NODE_PASSES * 1024 + split;
  active_nodes = active_nodes > UINT64_MAX - add ? UINT64_MAX : active_nodes + add;
  /* Past the limit as soon as the count, rounded up, is. */
  if (active_node_limit < (UINT64_MAX >> 10) && active_nodes > (active_node_limit << 10)) longjmp(active_stop, 1);
}

/* Whether the run in progress on this thread left nauty because an
 * allocation was refused. */
static _Thread_local int active_out_of_memory = 0;

/* nauty reports every allocation it cannot make here, and its own version
 * ends the process. This one takes its place (nauty calls it through its
 * procedure linkage table, which finds the definition of the program or of
 * the module that loaded nauty first): within a run on this thread, the run
 * is left by the jump of its node limit and reports
 * VESK_NAUTY_ALLOCATION_FAILED; nauty's work areas, which may be half
 * grown, are released after the jump. Outside a run (no caller of nauty
 * but this shim) it ends the process as nauty's would. */
__attribute__((visibility("default"))) void alloc_error(const char* what) {
  if (active_call) {
    active_out_of_memory = 1;
    longjmp(active_stop, 1);
  }
  (void)what;
  abort();
}

/* nauty's search, or 1 when it stopped at the node limit or for want of
 * memory. Nothing here is written between the setjmp and a jump back to it. */
static int search(sparsegraph* sg, int* lab, int* ptn, int* orbits, optionblk* options, statsblk* stats,
                  sparsegraph* canon) {
  if (setjmp(active_stop) != 0) return 1;
  sparsenauty(sg, lab, ptn, orbits, options, stats, canon);
  return 0;
}

static void report_automorphism(int count, int* perm, int* orbits, int numorbits, int stabvertex, int n) {
  (void)count;
  (void)orbits;
  (void)numorbits;
  (void)stabvertex;
  if (active_report_generator != NULL) active_report_generator(active_callback_context, perm, n);
}

static int map_nauty_error(int status) {
  switch (status) {
    case 0: return VESK_NAUTY_OK;
    case NTOOBIG: return VESK_NAUTY_N_TOO_BIG;
    case MTOOBIG: return VESK_NAUTY_M_TOO_BIG;
    case CANONGNIL: return VESK_NAUTY_CANON_GRAPH_MISSING;
    case NAUABORTED: return VESK_NAUTY_ABORTED;
    case NAUKILLED: return VESK_NAUTY_KILLED;
    default: return VESK_NAUTY_UNKNOWN;
  }
}

/* The working arrays of the runs on this thread, kept between runs so that a
 * run of a molecule-sized graph allocates nothing: one block (the offsets as
 * size_t, then lab, ptn, orbits, the degrees and the edges as int) and the
 * canonical graph, which nauty grows as needed. Released when the thread ends
 * (vesk_nauty_release_thread), and after any run that needed more than
 * KEPT_BYTES, together with nauty's own work areas, so a large graph leaves
 * nothing behind. */
enum { KEPT_BYTES = 1 << 20 };
static _Thread_local void* work_block = NULL;
static _Thread_local size_t work_bytes = 0;
static _Thread_local sparsegraph canon_graph; /* all zero: an empty sparse graph */

/* Releases the shim's arrays and the work areas nauty keeps for this thread. */
static void release_work(void) {
  free(work_block);
  work_block = NULL;
  work_bytes = 0;
  SG_FREE(canon_graph);
  memset(&canon_graph, 0, sizeof canon_graph);
  nauty_freedyn();
  nautil_freedyn();
  nausparse_freedyn();
  naugraph_freedyn();
}

/* Whether every arc i -> w of the graph (rows that name no vertex twice) has
 * its reverse w -> i; `mark` is scratch for n ints. Transposes the rows once:
 * O(n + m) time and memory. Returns -1 when the memory is not there. */
static int rows_symmetric(int n, const sparsegraph* sg, int* mark) {
  const size_t un = (size_t)n;
  size_t* start = calloc(un + 1, sizeof(size_t));
  int* arcs = malloc((sg->nde > 0 ? sg->nde : 1) * sizeof(int));
  int symmetric = 1;
  if (start == NULL || arcs == NULL) {
    symmetric = -1;
    goto done;
  }
  for (size_t k = 0; k < sg->nde; ++k) ++start[(size_t)sg->e[k] + 1];
  for (size_t i = 0; i < un; ++i) {
    /* Row i of the transpose lists the j whose row names i; equal in size to
     * row i, and contained in it, it equals it. */
    if (start[i + 1] != (size_t)sg->d[i]) {
      symmetric = 0;
      goto done;
    }
    start[i + 1] += start[i];
  }
  for (int j = 0; j < n; ++j)
    for (size_t k = sg->v[j]; k < sg->v[j] + (size_t)sg->d[j]; ++k) arcs[start[sg->e[k]]++] = j;
  /* start[i] is now the end of transposed row i, and its beginning is start[i - 1]. */
  memset(mark, 0, un * sizeof(int));
  for (int i = 0; i < n && symmetric; ++i) {
    for (size_t k = sg->v[i]; k < sg->v[i] + (size_t)sg->d[i]; ++k) mark[sg->e[k]] = i + 1;
    for (size_t k = i > 0 ? start[i - 1] : 0; k < start[i]; ++k)
      if (mark[arcs[k]] != i + 1) {
        symmetric = 0;
        break;
      }
  }
done:
  free(start);
  free(arcs);
  return symmetric;
}

/* Both entries: `checked` selects the per-entry checks of vesk_nauty_run; a
 * caller that passes 0 has made them itself (vesk_nauty_run_checked_input). */
static int run(int checked, int n, const uint64_t* offsets, const uint32_t* neighbors, const uint32_t* colors,
               const uint32_t* order, int* canonical_labeling, int* orbits_out, vesk_nauty_report_fn report,
               void* context, double* group_size_mantissa, int* group_size_exponent, uint64_t node_limit,
               uint64_t* search_nodes) {
  if (active_call) return VESK_NAUTY_REENTRANT_CALL;
  if (n <= 0) return VESK_NAUTY_INVALID_VERTEX_COUNT;
  if (offsets == NULL || colors == NULL || order == NULL || canonical_labeling == NULL || orbits_out == NULL ||
      group_size_mantissa == NULL || group_size_exponent == NULL)
    return VESK_NAUTY_NULL_POINTER;
  if (offsets[0] != 0) return VESK_NAUTY_INVALID_CSR;
  const uint64_t m = offsets[n];
  if (neighbors == NULL && m > 0) return VESK_NAUTY_NULL_POINTER;
  if (m >= ((uint64_t)1 << 62)) return VESK_NAUTY_INTEGER_OVERFLOW;

  const size_t un = (size_t)n;
  /* At least one edge entry, so nauty never reads through a null edge array. */
  const size_t edge_len = m > 0 ? (size_t)m : 1;
  int code = VESK_NAUTY_OK;
  SG_DECL(sg);
  if (un > (SIZE_MAX / sizeof(size_t) - edge_len) / 8) return VESK_NAUTY_ALLOCATION_FAILED;
  const size_t bytes = un * sizeof(size_t) + (4 * un + edge_len) * sizeof(int);
  if (bytes > work_bytes) {
    free(work_block);
    work_bytes = 0;
    work_block = malloc(bytes);
    if (work_block == NULL) return VESK_NAUTY_ALLOCATION_FAILED;
    work_bytes = bytes;
  }
  sg.v = (size_t*)work_block;
  int* const lab = (int*)(sg.v + un);
  int* const ptn = lab + un;
  int* const orbits = lab + 2 * un;
  sg.d = lab + 3 * un;
  sg.e = lab + 4 * un;
  sg.nv = n;
  sg.nde = (size_t)m;
  sg.vlen = un;
  sg.dlen = un;
  sg.elen = edge_len;

  /* Loops, or arcs without their reverse, need nauty's digraph mode. */
  boolean digraph = FALSE;
  if (checked) {
    /* nauty reads a row as a set: a row that names a vertex twice (a
     * multigraph, which nauty would misread) is refused. `ptn` marks the
     * neighbours seen in row i with i + 1. */
    memset(ptn, 0, un * sizeof(int));
    for (int i = 0; i < n; ++i) {
      const uint64_t start = offsets[i];
      const uint64_t end = offsets[i + 1];
      if (end < start || end > m || end - start >= ((uint64_t)1 << 31)) {
        code = VESK_NAUTY_INVALID_CSR;
        goto out;
      }
      sg.v[i] = (size_t)start;
      sg.d[i] = (int)(end - start);
      for (uint64_t k = start; k < end; ++k) {
        const uint32_t w = neighbors[k];
        if (w >= (uint32_t)n || ptn[w] == i + 1) {
          code = VESK_NAUTY_INVALID_CSR;
          goto out;
        }
        ptn[w] = i + 1;
        if (w == (uint32_t)i) digraph = TRUE;
        sg.e[k] = (int)w;
      }
    }

    /* Rows that are not symmetric describe a directed graph, which nauty
     * misreads in undirected mode. */
    if (!digraph) {
      const int symmetric = rows_symmetric(n, &sg, ptn);
      if (symmetric < 0) {
        code = VESK_NAUTY_ALLOCATION_FAILED;
        goto out;
      }
      digraph = !symmetric;
    }

    /* The ordered partition; `orbits` serves as the table of vertices seen. */
    memset(orbits, 0, un * sizeof(int));
    for (int k = 0; k < n; ++k) {
      const uint32_t v = order[k];
      if (v >= (uint32_t)n || orbits[v] != 0 || (k >= 1 && colors[v] < colors[order[k - 1]])) {
        code = VESK_NAUTY_INVALID_PARTITION;
        goto out;
      }
      orbits[v] = 1;
      lab[k] = (int)v;
    }
  } else {
    for (int i = 0; i < n; ++i) {
      const uint64_t start = offsets[i];
      const uint64_t end = offsets[i + 1];
      sg.v[i] = (size_t)start;
      sg.d[i] = (int)(end - start);
      for (uint64_t k = start; k < end; ++k) {
        const uint32_t w = neighbors[k];
        if (w == (uint32_t)i) digraph = TRUE;
        sg.e[k] = (int)w;
      }
    }
    for (int k = 0; k < n; ++k) lab[k] = (int)order[k];
  }
  for (int j = 0; j < n; ++j) ptn[j] = (j + 1 < n && colors[order[j]] == colors[order[j + 1]]) ? 1 : 0;

  DEFAULTOPTIONS_SPARSEGRAPH(options);
  options.getcanon = TRUE;
  options.defaultptn = FALSE;
  options.digraph = digraph;
  options.userautomproc = report != NULL ? report_automorphism : NULL;
  options.usernodeproc = node_limit != UINT64_MAX ? count_node : NULL;
  statsblk stats;
  memset(&stats, 0, sizeof stats);
  nauty_check(WORDSIZE, ((n - 1) >> 6) + 1, n, NAUTYVERSIONID);

  active_call = 1;
  active_report_generator = report;
  active_callback_context = context;
  active_node_limit = node_limit;
  active_nodes = 0;
  active_out_of_memory = 0;
  active_node_size = un + (uint64_t)m / 2 + 1;
  const int stopped = search(&sg, lab, ptn, orbits, &options, &stats, &canon_graph);
  if (search_nodes != NULL)
    *search_nodes = node_limit == UINT64_MAX ? (uint64_t)stats.numnodes : (active_nodes + 1023) >> 10;
  active_node_limit = UINT64_MAX;

  code = stopped ? (active_out_of_memory ? VESK_NAUTY_ALLOCATION_FAILED : VESK_NAUTY_OK)
                 : map_nauty_error(stats.errstatus);
  active_out_of_memory = 0;
  if (code == VESK_NAUTY_OK && !stopped) {
    memcpy(canonical_labeling, lab, un * sizeof(int));
    memcpy(orbits_out, orbits, un * sizeof(int));
    *group_size_mantissa = stats.grpsize1;
    *group_size_exponent = stats.grpsize2;
  }
  if (stopped) {
    active_callback_context = NULL;
    active_report_generator = NULL;
    active_call = 0;
    release_work();
    return code;
  }

out:
  active_callback_context = NULL;
  active_report_generator = NULL;
  active_call = 0;
  if (work_bytes + canon_graph.vlen * sizeof(size_t) + (canon_graph.dlen + canon_graph.elen) * sizeof(int) > KEPT_BYTES)
    release_work();
  return code;
}

int vesk_nauty_run(int n, const uint64_t* offsets, const uint32_t* neighbors, const uint32_t* colors,
                   const uint32_t* order, int* canonical_labeling, int* orbits_out, vesk_nauty_report_fn report,
                   void* context, double* group_size_mantissa, int* group_size_exponent) {
  return run(1, n, offsets, neighbors, colors, order, canonical_labeling, orbits_out, report, context,
             group_size_mantissa, group_size_exponent, UINT64_MAX, NULL);
}

int vesk_nauty_run_checked_input(int n, const uint64_t* offsets, const uint32_t* neighbors, const uint32_t* colors,
                                 const uint32_t* order, int* canonical_labeling, int* orbits_out,
                                 vesk_nauty_report_fn report, void* context, double* group_size_mantissa,
                                 int* group_size_exponent, uint64_t node_limit, uint64_t* search_nodes) {
  return run(0, n, offsets, neighbors, colors, order, canonical_labeling, orbits_out, report, context,
             group_size_mantissa, group_size_exponent, node_limit, search_nodes);
}

void vesk_nauty_release_thread(void) {
  if (active_call) return;
  release_work();
}
