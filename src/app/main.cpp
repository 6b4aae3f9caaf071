#include "app/lib.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

int main() {
#if defined(__GLIBC__)
  // About twenty threads that mostly sleep: without a limit each one that allocates gets an arena
  // of its own, with pages that stay dirty. A fixed mmap threshold keeps large, short-lived
  // buffers (pictures, replies) out of the heap, so freeing them gives the pages back.
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
  varn::run();
}
