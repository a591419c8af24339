// An actor's identity on the host's side: commands name it, responses carry
// it and the driver keys its tables by it.
#pragma once

#include <cstdint>
#include <string>

namespace qz_game_machine {

struct ActorId {
    uint8_t slot = 0;
    uint64_t occupant_epoch = 0;

    friend constexpr bool operator==(const ActorId&, const ActorId&) = default;
};

// "ActorId { slot: 3, occupant_epoch: 7 }"
std::string debug_form(const ActorId& actor);

}  // namespace qz_game_machine
