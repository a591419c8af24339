// The legacy constants block: the rule values converted once into the 116
// bytes the composer copies into every game-state image unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <expected>

#include "bridge/error.hpp"
#include "bridge/snapshot_head.hpp"

namespace qz_game_machine {

using LegacyConstants = std::array<uint8_t, 116>;

}  // namespace qz_game_machine

namespace qz_game_machine::decoder {

// Every value must fit the width the image gives it: a pattern that is not
// finite gives "snapshot constant is not finite", an integer outside i16
// "snapshot constant exceeds legacy i16"; where several fail, the one written
// first names the error. Bytes no rule value fills stay 0.
std::expected<LegacyConstants, Error> build_legacy_constants(const RulesLine& rules);

}  // namespace qz_game_machine::decoder
