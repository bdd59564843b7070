/* A host's own function that happens to be called reset: linked into the
 * program, it takes the name from the library for every call in the
 * program. */
#include "tolvane.h"

int host_resets = 0;

int32_t reset(tolv3 *left, tolv3 *right) {
    (void)left;
    (void)right;
    ++host_resets;
    return 0;
}
