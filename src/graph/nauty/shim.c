/* The only caller of nauty. nauty's headers and macros stay in this file.
 *
 * Debian's shared libnauty is built with 64-bit set words, dynamic sizes and
 * its work areas in thread-local storage; the checks below make a mismatched
 * build fail to compile rather than reach nauty_check, which exits the process. */
#include "nauty/shim.h"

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

static void report_automorphism(int count, int* perm, int* orbits, int numorbits, int stabvertex, int n) {
  (void)count;
  (void)orbits;
  (void)numorbits;
  (void)stabvertex;
  if (active_report_generator != NULL) active_report_generator(active_callback_context, perm, n);
}

static int map_nauty_error(int status) {
  switch (status) {
    case 0:
      return VESK_NAUTY_OK;
    case NTOOBIG:
      return VESK_NAUTY_N_TOO_BIG;
    case MTOOBIG:
      return VESK_NAUTY_M_TOO_BIG;
    case CANONGNIL:
      return VESK_NAUTY_CANON_GRAPH_MISSING;
    case NAUABORTED:
      return VESK_NAUTY_ABORTED;
    case NAUKILLED:
      return VESK_NAUTY_KILLED;
    default:
      return VESK_NAUTY_UNKNOWN;
  }
}

int vesk_nauty_run(int n, const uint64_t* offsets, const uint32_t* neighbors, const uint32_t* colors,
                   const uint32_t* order, int* canonical_labeling, int* orbits_out, vesk_nauty_report_fn report,
                   void* context, double* group_size_mantissa, int* group_size_exponent) {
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
  SG_DECL(canon);
  /* One block: the offsets (size_t), then lab, ptn, orbits, the degrees and
   * the edges (int). */
  void* block = NULL;
  int* lab = NULL;
  int* ptn = NULL;
  int* orbits = NULL;
  if (un > (SIZE_MAX / sizeof(size_t) - edge_len) / 8) {
    code = VESK_NAUTY_ALLOCATION_FAILED;
    goto out;
  }
  block = malloc(un * sizeof(size_t) + (4 * un + edge_len) * sizeof(int));
  if (block == NULL) {
    code = VESK_NAUTY_ALLOCATION_FAILED;
    goto out;
  }
  sg.v = (size_t*)block;
  lab = (int*)(sg.v + un);
  ptn = lab + un;
  orbits = lab + 2 * un;
  memset(orbits, 0, un * sizeof(int));
  sg.d = lab + 3 * un;
  sg.e = lab + 4 * un;
  sg.nv = n;
  sg.nde = (size_t)m;
  sg.vlen = un;
  sg.dlen = un;
  sg.elen = edge_len;

  /* nauty reads a row as a set: a row that names a vertex twice (a
   * multigraph, which nauty would misread) is refused. `ptn` marks the
   * neighbours seen in row i with i + 1. */
  memset(ptn, 0, un * sizeof(int));
  boolean has_loop = FALSE;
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
      if (w == (uint32_t)i) has_loop = TRUE;
      sg.e[k] = (int)w;
    }
  }

  /* The ordered partition; `orbits` is all zeros here and serves as the table
   * of vertices seen. */
  for (int k = 0; k < n; ++k) {
    const uint32_t v = order[k];
    if (v >= (uint32_t)n || orbits[v] != 0 || (k >= 1 && colors[v] < colors[order[k - 1]])) {
      code = VESK_NAUTY_INVALID_PARTITION;
      goto out;
    }
    orbits[v] = 1;
    lab[k] = (int)v;
  }
  for (int j = 0; j < n; ++j) ptn[j] = (j + 1 < n && colors[order[j]] == colors[order[j + 1]]) ? 1 : 0;

  DEFAULTOPTIONS_SPARSEGRAPH(options);
  options.getcanon = TRUE;
  options.defaultptn = FALSE;
  options.digraph = has_loop;
  options.userautomproc = report != NULL ? report_automorphism : NULL;
  statsblk stats;
  memset(&stats, 0, sizeof stats);
  nauty_check(WORDSIZE, ((n - 1) >> 6) + 1, n, NAUTYVERSIONID);

  active_call = 1;
  active_report_generator = report;
  active_callback_context = context;
  sparsenauty(&sg, lab, ptn, orbits, &options, &stats, &canon);

  code = map_nauty_error(stats.errstatus);
  if (code == VESK_NAUTY_OK) {
    memcpy(canonical_labeling, lab, un * sizeof(int));
    memcpy(orbits_out, orbits, un * sizeof(int));
    *group_size_mantissa = stats.grpsize1;
    *group_size_exponent = stats.grpsize2;
  }

out:
  active_callback_context = NULL;
  active_report_generator = NULL;
  active_call = 0;
  free(block);
  SG_FREE(canon);
  return code;
}

void vesk_nauty_release_thread(void) {
  if (active_call) return;
  nauty_freedyn();
  nautil_freedyn();
  nausparse_freedyn();
  naugraph_freedyn();
}
