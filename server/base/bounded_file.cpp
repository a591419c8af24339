#include "server/base/bounded_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace qz_server::bounded_file {

namespace {

struct OpenFile {
    int fd;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

std::unexpected<ReadError> system_error(int error_number) {
    return std::unexpected(ReadError{ReadError::Kind::System, error_number});
}

}  // namespace

std::expected<Contents, ReadError> read_regular_file(const std::string& path, std::size_t limit) {
    // The system would read the name only up to a NUL byte: another file.
    if (path.find('\0') != std::string::npos) return system_error(ENOENT);
    // Non-blocking, so a named pipe never waits for a writer.
    const OpenFile file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) return system_error(errno);
    struct stat status{};
    if (::fstat(file.fd, &status) != 0) return system_error(errno);
    if (S_ISDIR(status.st_mode)) return system_error(EISDIR);
    if (!S_ISREG(status.st_mode)) return std::unexpected(ReadError{ReadError::Kind::NotRegular, 0});
    const auto metadataSize = static_cast<std::uint64_t>(status.st_size);
    if (metadataSize > limit) return Contents{{}, metadataSize, true};
    std::string bytes(limit + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(file.fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return system_error(errno);
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > limit) {  // it grew after the metadata was read
        return Contents{{}, metadataSize > filled ? metadataSize : filled, true};
    }
    bytes.resize(filled);
    return Contents{std::move(bytes), filled, false};
}

}  // namespace qz_server::bounded_file
