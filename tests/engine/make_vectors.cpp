// Writes the reference streams with this build's results:
//   tolvane_make_vectors tests/data/vectors.bin
// Run it with a native build after an intended change of results; every
// other build must then reproduce the file.
#include <cstdio>

#include "tolvane.h"
#include "vectors.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        (void)std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    const auto bytes = vectors::serialize(vectors::generate({writebuff, reset}));
    if (!vectors::write_file(argv[1], bytes)) {
        (void)std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%s: %zu bytes\n", argv[1], bytes.size());
    return 0;
}
