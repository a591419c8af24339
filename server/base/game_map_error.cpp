/*
 * Writes map errors as a readable sentence or as a nested debug form that names the kind and
 * quotes the message.
 */
#include "server/base/game_map_error.hpp"

#include "server/base/debug_text.hpp"

namespace qz_server::game_map_error {

std::string debug(const qz_map::Error& error) {
    switch (error.kind) {
        case qz_map::Error::Kind::Io:
            return "Io(" + debug_text::quoted(error.message) + ")";
        case qz_map::Error::Kind::TooLarge:
            return "TooLarge";
        // Leaves the switch for the return below it, which also gives the function a result after
        // the switch.
        case qz_map::Error::Kind::Invalid:
            break;
    }
    return "Invalid(" + debug_text::quoted(error.message) + ")";
}

std::string display(const GameMapError& error) {
    if (error.kind == GameMapError::Kind::Map) return qz_map::display(error.map);
    return "invalid game map: " + error.message;
}

std::string debug(const GameMapError& error) {
    // The inner call picks the qz_map::Error overload, giving "Map(TooLarge)" for example.
    if (error.kind == GameMapError::Kind::Map) return "Map(" + debug(error.map) + ")";
    return "Invalid(" + debug_text::quoted(error.message) + ")";
}

}  // namespace qz_server::game_map_error
