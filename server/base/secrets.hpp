// Secrets compared so that the time of a refusal tells nothing about them.
#pragma once

#include <cstddef>
#include <string_view>

namespace qz_server::server {

// Over the whole length whatever the first difference.
inline bool same_secret(std::string_view given, std::string_view secret) {
    const std::size_t length = given.size() > secret.size() ? given.size() : secret.size();
    unsigned difference = given.size() == secret.size() ? 0u : 1u;
    for (std::size_t i = 0; i < length; ++i) {
        const auto a = static_cast<unsigned char>(i < given.size() ? given[i] : 0);
        const auto b = static_cast<unsigned char>(i < secret.size() ? secret[i] : 0);
        difference |= static_cast<unsigned>(a ^ b);
    }
    return difference == 0;
}

}  // namespace qz_server::server
