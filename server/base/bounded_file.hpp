// Reading a whole regular file with a size limit, never waiting on a special
// file and never reading more than one byte past the limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

namespace qz_server::bounded_file {

struct Contents {
    std::string bytes;       // empty when over the limit
    std::uint64_t size = 0;  // the metadata's size, or the bytes that arrived if more
    bool over_limit = false;
};

struct ReadError {
    enum class Kind : std::uint8_t { System, NotRegular };
    Kind kind = Kind::System;
    int error_number = 0;  // System: ENOENT for a missing file (or a name holding a NUL byte),
                           // EISDIR for a directory
    bool operator==(const ReadError&) const = default;
};

std::expected<Contents, ReadError> read_regular_file(const std::string& path, std::size_t limit);

}  // namespace qz_server::bounded_file
