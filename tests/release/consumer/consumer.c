/* Equalizes a short block with unity gains and checks it comes back. */
#include <stdio.h>
#include <string.h>

#include <tolvane.h>

int main(void) {
    tolv3 left, right;
    int16_t block[8] = {100, -100, 2000, -2000, 30000, -30000, 5, -5};
    int16_t copy[8];
    memset(&left, 0, sizeof left);
    left.lowcoef = 30000;
    left.highcoef = 80000;
    left.lowgain = left.midgain = left.highgain = 100000;
    /* Copied only after the coefficients and gains are set, so both channels get the same values
       before reset. */
    right = left;
    reset(&left, &right);
    /* Saved first because writebuff changes block in place; its 4 frames of 2 channels are the 8
       samples. */
    memcpy(copy, block, sizeof block);
    if (writebuff(block, 4, 2, &left, &right, 1) != 0) return 1;
    for (int i = 0; i < 8; ++i) {
        int d = block[i] - copy[i];
        /* One step either way is accepted as rounding. */
        if (d < -1 || d > 1) {
            printf("sample %d: %d -> %d\n", i, copy[i], block[i]);
            return 1;
        }
    }
    printf("tolvane %s ok\n", TOLVANE_VERSION_STRING);
    return 0;
}
