/* Designs record values with tolvane_design, equalizes a short block with
 * them and checks the known values, the error path and the version of the
 * library loaded. */
#include <stdio.h>
#include <string.h>

#include <tolvane.h>
#include <tolvane_design.h>

int main(void) {
    tolvane_params p;
    tolv3 left, right;
    int16_t block[8] = {100, -100, 2000, -2000, 30000, -30000, 5, -5};
    int16_t copy[8];
    int status = tolvane_design(44100, 880, 5000, 0, 0, 0, 2, &p);
    if (status != TOLVANE_DESIGN_OK || p.lowcoef != 17665 || p.highcoef != 64534 || p.midgain != 100000) {
        printf("design: status %d, lowcoef %ld, highcoef %ld\n", status, (long)p.lowcoef, (long)p.highcoef);
        return 1;
    }
    if (tolvane_design(44100, 5000, 880, 0, 0, 0, 2, NULL) != TOLVANE_DESIGN_FREQ_ORDER) return 1;
    memset(&left, 0, sizeof left);
    tolvane_design_apply(&p, &left);
    right = left;
    reset(&left, &right);
    memcpy(copy, block, sizeof block);
    writebuff(block, 4, 2, &left, &right, 1);
    for (int i = 0; i < 8; ++i) {
        int d = block[i] - copy[i];
        if (d < -1 || d > 1) {
            printf("sample %d: %d -> %d\n", i, copy[i], block[i]);
            return 1;
        }
    }
    /* The library that was loaded is the one the host was compiled with. */
    if (strcmp(tolvane_design_version(), TOLVANE_VERSION_STRING) != 0) {
        printf("loaded tolvane_design %s, compiled against %s\n", tolvane_design_version(),
               TOLVANE_VERSION_STRING);
        return 1;
    }
    printf("tolvane_design %s ok (%s)\n", tolvane_design_version(),
           tolvane_design_message(TOLVANE_DESIGN_BAD_ORDER));
    return 0;
}
