// The server's packets other than the state packets, and the small rules
// they share.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace qz_server::server::wire {

// Colours are 0xRRGGBB. An eye too close to its body is replaced by black or
// white, whichever stands further from the body.
constexpr std::uint32_t contrasting_eye_rgb8(std::uint32_t body, std::uint32_t eye) noexcept {
    auto component = [](std::uint32_t colour, int shift) {
        return static_cast<std::int32_t>((colour >> shift) & 0xFFu);
    };
    std::int32_t distance = 0;
    std::int32_t to_black = 0;
    std::int32_t to_white = 0;
    for (const int shift : {16, 8, 0}) {
        const std::int32_t b = component(body, shift);
        const std::int32_t e = component(eye, shift);
        distance += (b - e) * (b - e);
        to_black += b * b;
        to_white += (255 - b) * (255 - b);
    }
    if (distance > 9215) return eye;
    return to_black < to_white ? 0xFFFFFFu : 0u;
}

}  // namespace qz_server::server::wire
