/*
 * Turns a raw number into a game mode, refusing any above Sacrifice before the cast, so 8 gives an
 * error.
 */
#include "bridge/policy_mode.hpp"

#include <string>

namespace qz_game_machine::policy {

std::expected<wire_generated::GameMode, Error> mode_from_raw(uint64_t raw) {
    if (raw > static_cast<uint64_t>(wire_generated::GameMode::Sacrifice)) {
        return std::unexpected(Error::invalid("mode out of range: " + std::to_string(raw)));
    }
    return static_cast<wire_generated::GameMode>(raw);
}

}  // namespace qz_game_machine::policy
