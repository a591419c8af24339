/*
 * Joins text and line feed in one buffer, then writes until standard error has taken everything or
 * fails.
 */
#include "server/base/stderr_line.hpp"

#include <unistd.h>
#include <cerrno>
#include <string>

namespace qz_server {

void write_stderr_line(std::string_view line) {
    std::string whole(line);
    whole.push_back('\n');
    std::size_t written = 0;
    while (written < whole.size()) {
        const ssize_t got = ::write(STDERR_FILENO, whole.data() + written, whole.size() - written);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;  // nowhere left to report it
        // A short write, say 4 of 10 bytes, resumes at offset 4.
        written += static_cast<std::size_t>(got);
    }
}

}  // namespace qz_server
