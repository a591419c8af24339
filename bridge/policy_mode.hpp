// The game-mode number as the machine's texts and the policy calls carry it.
#pragma once

#include <cstdint>
#include <expected>

#include "bridge/error.hpp"
#include "bridge/wire/enums.hpp"

namespace qz_game_machine::policy {

// 0 ffa … 7 sacrifice; any other number is refused.
std::expected<wire_generated::GameMode, Error> mode_from_raw(uint64_t raw);

}  // namespace qz_game_machine::policy
