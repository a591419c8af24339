// The errors of the wire image, the state delta and the floating-point check
// as the server's error carries them, with their display and debug forms.
// The protocol library and the machine wrapper own these types; until they
// provide them, the server defines the same values here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace qz_server {

struct FloatingPointEnvironmentError {
    std::uint32_t contraction_result = 0;
    std::uint32_t runtime_issues = 0;
    bool operator==(const FloatingPointEnvironmentError&) const = default;
};

struct StateDeltaError {
    // LengthMismatch, its only case.
    std::size_t previous = 0;
    std::size_t current = 0;
    bool operator==(const StateDeltaError&) const = default;
};

// The entity type of the legacy image: 0..15 by name, anything else Other.
struct WireEntityType {
    enum class Kind : std::uint8_t {
        Null,
        Player,
        Sound,
        Rail,
        Shaft,
        Rocket,
        Explosion,
        Item,
        Trigger,
        Spectator,
        Ball,
        FlagBase,
        Flag,
        SacrificeSoul,
        SacrificeObelisk,
        Npc,
        Other
    };
    Kind kind = Kind::Null;
    std::uint16_t raw = 0;  // the value, kept for Other
    static WireEntityType from_raw(std::uint16_t raw);
    bool operator==(const WireEntityType&) const = default;
};

namespace decode_game_state_error {
struct BadLength {
    std::size_t expected;
    std::size_t actual;
    bool operator==(const BadLength&) const = default;
};
struct InvalidPlayerIndex {
    std::size_t index;
    bool operator==(const InvalidPlayerIndex&) const = default;
};
struct InvalidEntityIndex {
    std::size_t index;
    bool operator==(const InvalidEntityIndex&) const = default;
};
struct NotAPlayer {
    std::size_t index;
    WireEntityType entity_type;
    bool operator==(const NotAPlayer&) const = default;
};
}  // namespace decode_game_state_error

using DecodeGameStateError =
    std::variant<decode_game_state_error::BadLength, decode_game_state_error::InvalidPlayerIndex,
                 decode_game_state_error::InvalidEntityIndex, decode_game_state_error::NotAPlayer>;

std::string display(const FloatingPointEnvironmentError& error);
std::string debug(const FloatingPointEnvironmentError& error);
std::string display(const StateDeltaError& error);
std::string debug(const StateDeltaError& error);
std::string debug(const WireEntityType& type);
std::string display(const DecodeGameStateError& error);
std::string debug(const DecodeGameStateError& error);

}  // namespace qz_server
