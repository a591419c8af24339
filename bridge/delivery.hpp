// What a report leaves pending for one slot until the server acts on it: a
// reserved slot waiting for its human, or a view the server must publish and
// have acknowledged. The machine keeps one per slot and lists it in every
// report until it is resolved.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace qz_game_machine {

struct Delivery {
    struct PrepareHuman {
        uint8_t slot = 0;
        uint64_t client = 0;
        uint64_t occupant_epoch = 0;
        uint64_t serial = 0;
        bool operator==(const PrepareHuman&) const = default;
    };
    struct ForcedView {
        uint8_t slot = 0;
        uint64_t map_revision = 0;
        uint64_t occupant_epoch = 0;
        uint64_t view_revision = 0;
        int64_t yaw = 0;
        int64_t pitch = 0;
        bool operator==(const ForcedView&) const = default;
    };

    using Value = std::variant<PrepareHuman, ForcedView>;
    Value value;

    bool operator==(const Delivery&) const = default;
};

// The slot either variant names.
uint8_t slot_of(const Delivery& delivery);

// "PrepareHuman { slot: 0, client: 900, occupant_epoch: 0, serial: 5 }" or
// "ForcedView { slot: 1, map_revision: 2, … }".
std::string debug_form(const Delivery& delivery);

}  // namespace qz_game_machine
