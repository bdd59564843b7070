/* The pitfall: a program with a reset of its own calls its own, not the
 * library's, and links without a word. Exits 0 when that is what happens,
 * so a toolchain that starts to warn or to bind otherwise shows here. */
#include <stdio.h>
#include <string.h>

#include "tolvane.h"

extern int host_resets;

int main(void) {
    tolv3 left, right;
    memset(&left, 0, sizeof left);
    memset(&right, 0, sizeof right);
    reset(&left, &right);
    if (host_resets != 1 || left.lowstage[0] != 0.0f) {
        fprintf(stderr, "reset went to the library (host's own called %d times)\n", host_resets);
        return 1;
    }
    return 0;
}
