/* With the host's reset kept to its own file, reset is the library's. */
#include <stdio.h>
#include <string.h>

#include "tolvane.h"

extern int host_resets;
void host_clear_meters(void);

int main(void) {
    tolv3 left, right;
    memset(&left, 0, sizeof left);
    memset(&right, 0, sizeof right);
    host_clear_meters();
    reset(&left, &right);
    if (host_resets != 1 || left.lowstage[0] != 1e-9f || right.history[2] != 1e-9f) {
        fprintf(stderr, "the library's reset did not run\n");
        return 1;
    }
    return 0;
}
