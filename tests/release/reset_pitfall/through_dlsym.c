/* The way out for a host that must keep its own reset: take the library's
 * from the library itself. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "tolvane.h"

extern int host_resets;

typedef int32_t (*reset_fn)(tolv3 *, tolv3 *);

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    reset_fn library_reset;
    *(void **)&library_reset = dlsym(library, "reset");
    if (!library_reset) return 2;
    tolv3 left, right;
    memset(&left, 0, sizeof left);
    memset(&right, 0, sizeof right);
    library_reset(&left, &right);
    if (host_resets != 0 || left.lowstage[0] != 1e-9f || right.highstage[3] != 1e-9f) {
        fprintf(stderr, "the library's reset did not run (host's own called %d times)\n", host_resets);
        return 1;
    }
    dlclose(library);
    return 0;
}
