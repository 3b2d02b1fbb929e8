/*
 * Runs nauty's sparsenauty on a coloured graph given as compressed rows, in two ways. The prepared
 * way builds the sparse graph and starting partition once into a heap handle, which serves
 * repeated runs until it is freed. The one-shot way builds, runs and releases within a single
 * call. Both ask for a canonical form and switch off the default partition, so the caller's
 * colours set the starting cells.
 */
#include "raw_nauty.h"

#include <stdlib.h>
#include <string.h>

#include <nausparse.h>
#include <nauty.h>

struct raw_nauty {
  int n;
  sparsegraph sg;
  sparsegraph canon;
  /* lab0 and ptn0 keep the starting partition; lab and ptn are the working copies handed to nauty. */
  int *lab0, *ptn0, *lab, *ptn, *orbits;
};

raw_nauty* raw_nauty_prepare(int n, const uint64_t* offsets, const uint32_t* neighbors, const uint32_t* colors,
                             const uint32_t* order) {
  raw_nauty* r = calloc(1, sizeof *r);
  r->n = n;
  SG_INIT(r->sg);
  SG_INIT(r->canon);
  const size_t m = (size_t)offsets[n];
  r->sg.v = malloc((size_t)n * sizeof(size_t));
  r->sg.d = malloc((size_t)n * sizeof(int));
  /* An edgeless graph still gets one element, avoiding a zero-sized allocation. */
  r->sg.e = malloc((m ? m : 1) * sizeof(int));
  r->sg.nv = n;
  r->sg.nde = m;
  r->sg.vlen = (size_t)n;
  r->sg.dlen = (size_t)n;
  r->sg.elen = m ? m : 1;
  for (int i = 0; i < n; ++i) {
    r->sg.v[i] = (size_t)offsets[i];
    r->sg.d[i] = (int)(offsets[i + 1] - offsets[i]);
  }
  for (size_t k = 0; k < m; ++k) r->sg.e[k] = (int)neighbors[k];
  r->lab0 = malloc((size_t)n * sizeof(int));
  r->ptn0 = malloc((size_t)n * sizeof(int));
  r->lab = malloc((size_t)n * sizeof(int));
  r->ptn = malloc((size_t)n * sizeof(int));
  r->orbits = malloc((size_t)n * sizeof(int));
  for (int k = 0; k < n; ++k) {
    r->lab0[k] = (int)order[k];
    /* In nauty's partition 1 means the cell continues and 0 ends it: colours 4, 4, 7 in order give
       1, 0, 0. Equal colours must therefore be adjacent in order. */
    r->ptn0[k] = (k + 1 < n && colors[order[k]] == colors[order[k + 1]]) ? 1 : 0;
  }
  return r;
}

double raw_nauty_run(raw_nauty* r) {
  DEFAULTOPTIONS_SPARSEGRAPH(options);
  options.getcanon = TRUE;
  options.defaultptn = FALSE;
  statsblk stats;
  /* sparsenauty overwrites both arrays, so without this restore a second run would start from the
     first one's result. */
  memcpy(r->lab, r->lab0, (size_t)r->n * sizeof(int));
  memcpy(r->ptn, r->ptn0, (size_t)r->n * sizeof(int));
  sparsenauty(&r->sg, r->lab, r->ptn, r->orbits, &options, &stats, &r->canon);
  return stats.grpsize1;
}

void raw_nauty_free(raw_nauty* r) {
  SG_FREE(r->sg);
  SG_FREE(r->canon);
  free(r->lab0);
  free(r->ptn0);
  free(r->lab);
  free(r->ptn);
  free(r->orbits);
  free(r);
}

double raw_nauty_call(int n, const uint64_t* offsets, const uint32_t* neighbors, const uint32_t* colors,
                      const uint32_t* order, int* labeling, int* orbits_out) {
  const size_t m = (size_t)offsets[n];
  SG_DECL(sg);
  SG_DECL(canon);
  sg.v = malloc((size_t)n * sizeof(size_t));
  sg.d = malloc((size_t)n * sizeof(int));
  sg.e = malloc((m ? m : 1) * sizeof(int));
  sg.nv = n;
  sg.nde = m;
  sg.vlen = (size_t)n;
  sg.dlen = (size_t)n;
  sg.elen = m ? m : 1;
  for (int i = 0; i < n; ++i) {
    sg.v[i] = (size_t)offsets[i];
    sg.d[i] = (int)(offsets[i + 1] - offsets[i]);
  }
  for (size_t k = 0; k < m; ++k) sg.e[k] = (int)neighbors[k];
  int* ptn = malloc((size_t)n * sizeof(int));
  for (int k = 0; k < n; ++k) {
    /* labeling serves as nauty's lab: it enters as the colour-sorted order and leaves as the
       canonical labelling, so it needs room for n ints. */
    labeling[k] = (int)order[k];
    ptn[k] = (k + 1 < n && colors[order[k]] == colors[order[k + 1]]) ? 1 : 0;
  }
  DEFAULTOPTIONS_SPARSEGRAPH(options);
  options.getcanon = TRUE;
  options.defaultptn = FALSE;
  statsblk stats;
  sparsenauty(&sg, labeling, ptn, orbits_out, &options, &stats, &canon);
  free(ptn);
  SG_FREE(sg);
  SG_FREE(canon);
  return stats.grpsize1;
}
