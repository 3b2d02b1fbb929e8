/* A bare sparsenauty call for the automorphism benchmark: the graph, partition
 * and options are prepared once; each run restores lab and ptn and calls nauty. */
#ifndef VESK_BENCH_RAW_NAUTY_H
#define VESK_BENCH_RAW_NAUTY_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
typedef struct raw_nauty raw_nauty;
raw_nauty* raw_nauty_prepare(int n, const uint64_t* offsets, const uint32_t* neighbors, const uint32_t* colors,
                             const uint32_t* order);
/* One canonical-labelling run; returns the group size mantissa. */
double raw_nauty_run(raw_nauty* r);
void raw_nauty_free(raw_nauty* r);
/* A whole bare call as a caller without a prepared graph makes it: build the
 * sparse graph and the partition from compressed rows and colours sorted by the
 * caller, run with getcanon, release everything. Returns the mantissa. */
double raw_nauty_call(int n, const uint64_t* offsets, const uint32_t* neighbors, const uint32_t* colors,
                      const uint32_t* order, int* labeling, int* orbits_out);
#ifdef __cplusplus
}
#endif
#endif
