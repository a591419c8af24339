// Why a map could not become the played world: the file's own error, or a
// conversion problem.
#pragma once

#include "map/map.hpp"

#include <string>

namespace qz_server::game_map_error {

struct GameMapError {
    enum class Kind : std::uint8_t { Map, Invalid };
    Kind kind = Kind::Invalid;
    qz_map::Error map{qz_map::Error::Kind::Invalid, {}};  // Kind::Map
    std::string message;                                  // Kind::Invalid

    static GameMapError of_map(qz_map::Error error) { return {Kind::Map, std::move(error), {}}; }
    static GameMapError invalid(std::string message) {
        return {Kind::Invalid, qz_map::Error{qz_map::Error::Kind::Invalid, {}}, std::move(message)};
    }
    bool operator==(const GameMapError&) const = default;
};

// The map error's own text, or "invalid game map: …".
std::string display(const GameMapError& error);
// "Map(TooLarge)", "Map(Io(\"…\"))", "Invalid(\"x\")".
std::string debug(const GameMapError& error);
std::string debug(const qz_map::Error& error);

}  // namespace qz_server::game_map_error
