/*
 * Writes an actor's identity as readable text, formatting both integers with std::to_chars so that
 * the result does not depend on the locale.
 */
#include "bridge/actor_id.hpp"

#include <charconv>

namespace qz_game_machine {

std::string debug_form(const ActorId& actor) {
    // Twenty characters hold the longest 64-bit value, 18446744073709551615, so neither conversion
    // can run out of room.
    char digits[20];
    std::string text = "ActorId { slot: ";
    text.append(digits, std::to_chars(digits, digits + sizeof digits, actor.slot).ptr);
    text += ", occupant_epoch: ";
    text.append(digits, std::to_chars(digits, digits + sizeof digits, actor.occupant_epoch).ptr);
    text += " }";
    return text;
}

}  // namespace qz_game_machine
