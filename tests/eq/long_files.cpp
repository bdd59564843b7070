/*
 * Makes a stereo RF64 file with a large stated length by having the audio library write an empty
 * one, then patching its 64-bit sizes with put_le. The patched header goes back first, ftruncate
 * extends the file as a hole, and the tail is written last.
 */
#include "long_files.h"

#include <fcntl.h>
#include <unistd.h>

namespace tolvane::cli_test {

void put_le(std::string &b, size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

bool sparse_rf64(const std::string &path, int rate, uint64_t frames, const audio &tail) {
    audio empty;
    empty.rate = rate;
    empty.channels = 2;
    write_audio(path, empty, SF_FORMAT_RF64 | SF_FORMAT_PCM_16);
    std::string header = read_file(path);
    const size_t ds64 = header.find("ds64");
    if (ds64 == std::string::npos || header.compare(header.size() - 8, 4, "data") != 0) return false;
    // Two 16-bit channels take 4 bytes a frame: 10 frames state 40 bytes. The tail fills the end
    // of that span, adding nothing to it.
    const uint64_t data = frames * 4;
    put_le(header, ds64 + 8, header.size() + data - 8, 8);  // the RIFF size
    put_le(header, ds64 + 16, data, 8);
    put_le(header, ds64 + 24, frames, 8);
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0) return false;
    const std::string samples = le_bytes(tail.samples);
    const auto end = static_cast<off_t>(header.size() + data);
    const bool ok = write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size()) &&
                    ftruncate(fd, end) == 0 &&
                    pwrite(fd, samples.data(), samples.size(), end - static_cast<off_t>(samples.size())) ==
                        static_cast<ssize_t>(samples.size());
    return close(fd) == 0 && ok;
}

}  // namespace tolvane::cli_test
