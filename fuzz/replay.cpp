// A fuzz target's logic without libFuzzer, for builds that have none (the
// WebAssembly module under Node): each file given is one input, each
// folder every file in it, and "random:N" N inputs of seeded random bytes
// of 0 to 4 KiB. A finding aborts, as under libFuzzer.
#include <sys/stat.h>

#include <dirent.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

size_t run_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(2);
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 1;
}

size_t run_path(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return run_file(path);
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr) return run_file(path);
    size_t count = 0;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] != '.') count += run_file(path + "/" + entry->d_name);
    }
    closedir(dir);
    return count;
}

size_t run_random(unsigned long count) {
    std::mt19937 rng(1);
    std::vector<uint8_t> bytes;
    for (unsigned long i = 0; i < count; ++i) {
        bytes.resize(rng() % 4097);
        for (uint8_t &b : bytes) b = static_cast<uint8_t>(rng());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    return count;
}

}  // namespace

int main(int argc, char **argv) {
    size_t inputs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        inputs += arg.rfind("random:", 0) == 0 ? run_random(std::strtoul(arg.c_str() + 7, nullptr, 10))
                                               : run_path(arg);
    }
    std::printf("%zu inputs, no finding\n", inputs);
    return 0;
}
