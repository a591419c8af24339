/*
 * Reads the slot of a pending delivery and renders the delivery as one line of text. The slot
 * comes through a generic visitor; the text is built by testing for one alternative, taking the
 * other as given, and appending the fields in declaration order.
 */
#include "bridge/delivery.hpp"

#include <charconv>
#include <string_view>

namespace qz_game_machine {

namespace {

template <typename Integer>
void appendField(std::string& out, std::string_view name, Integer value, bool first = false) {
    out += first ? " { " : ", ";
    out += name;
    out += ": ";
    // The longest 64-bit value takes 20 characters, as in -9223372036854775808, so `to_chars`
    // cannot run out of room and its error code is not consulted.
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

}  // namespace

uint8_t slot_of(const Delivery& delivery) {
    return std::visit([](const auto& variant) { return variant.slot; }, delivery.value);
}

std::string debug_form(const Delivery& delivery) {
    std::string out;
    if (const auto* prepare = std::get_if<Delivery::PrepareHuman>(&delivery.value)) {
        out = "PrepareHuman";
        appendField(out, "slot", prepare->slot, true);
        appendField(out, "client", prepare->client);
        appendField(out, "occupant_epoch", prepare->occupant_epoch);
        appendField(out, "serial", prepare->serial);
    } else {
        // Relies on there being two alternatives: a third would make this `std::get` throw.
        const auto& forced = std::get<Delivery::ForcedView>(delivery.value);
        out = "ForcedView";
        appendField(out, "slot", forced.slot, true);
        appendField(out, "map_revision", forced.map_revision);
        appendField(out, "occupant_epoch", forced.occupant_epoch);
        appendField(out, "view_revision", forced.view_revision);
        appendField(out, "yaw", forced.yaw);
        appendField(out, "pitch", forced.pitch);
    }
    out += " }";
    return out;
}

}  // namespace qz_game_machine
