/*
 * Formats the small error values that the server's error carries inside it, each in two ways:
 * display gives a sentence for people, debug gives the type or case name with its fields. The
 * functions share no state and build every text from the value alone. Entity types are first
 * sorted by from_raw into named and other kinds, and their debug form is reused inside both texts
 * of the decoding error.
 */
#include "server/base/nested_errors.hpp"

#include <charconv>

namespace qz_server {

namespace {

std::string decimal(std::uint64_t value) {
    return std::to_string(value);
}

// Fills the buffer from the last digit backwards, so leading zeros are kept: 0x1f gives
// "0000001f".
std::string hex8(std::uint32_t value) {
    char buffer[8];
    for (int i = 7; i >= 0; --i) {
        buffer[i] = "0123456789abcdef"[value & 0xFu];
        value >>= 4;
    }
    return std::string(buffer, 8);
}

// Indexed by the numeric value of WireEntityType::Kind, so the order must match that enum. Other
// has no name here and must be handled before the lookup.
constexpr const char* entityNames[] = {
    "Null",   "Player",    "Sound", "Rail",          "Shaft",
    "Rocket", "Explosion", "Item",  "Trigger",       "Spectator",
    "Ball",   "FlagBase",  "Flag",  "SacrificeSoul", "SacrificeObelisk",
    "Npc"};

}  // namespace

std::string display(const FloatingPointEnvironmentError& error) {
    std::string out = "unsupported floating-point environment (contraction probe=0x" +
                      hex8(error.contraction_result) + ", runtime issues=";
    static constexpr const char* issueNames[] = {
        "rounding mode is not nearest", "flush-to-zero is enabled", "denormals-are-zero is enabled",
        "floating-point environment query failed"};
    bool first = true;
    const auto item = [&](const std::string& text) {
        if (!first) out.append(", ");
        out.append(text);
        first = false;
    };
    // Bit i belongs to issueNames[i]: a value of 5 lists the rounding mode and denormals-are-zero.
    for (unsigned bit = 0; bit < 4; ++bit) {
        if (error.runtime_issues & (1u << bit)) item(issueNames[bit]);
    }
    // Bits above the four named ones are reported together, so 0x12 gives "flush-to-zero is
    // enabled, unknown bits 0x00000010".
    const std::uint32_t unknown = error.runtime_issues & ~0xFu;
    if (unknown != 0) item("unknown bits 0x" + hex8(unknown));
    // The flag is still set only if no item was written.
    if (first) out.append("none");
    out.push_back(')');
    return out;
}

std::string debug(const FloatingPointEnvironmentError& error) {
    // Both numbers are decimal here, while display shows the probe in hex: 255 against 0x000000ff.
    return "FloatingPointEnvironmentError { contraction_result: " +
           decimal(error.contraction_result) +
           ", runtime_issues: " + decimal(error.runtime_issues) + " }";
}

std::string display(const StateDeltaError& error) {
    return "state delta length mismatch: previous " + decimal(error.previous) + " bytes, current " +
           decimal(error.current) + " bytes";
}

std::string debug(const StateDeltaError& error) {
    return "LengthMismatch { previous: " + decimal(error.previous) +
           ", current: " + decimal(error.current) + " }";
}

WireEntityType WireEntityType::from_raw(std::uint16_t raw) {
    // Raw values 0 to 15 equal the enum's own values, so the cast is exact. 16 is the number of
    // Other and takes the path below, keeping its raw value.
    if (raw < 16) return WireEntityType{static_cast<Kind>(raw), raw};
    return WireEntityType{Kind::Other, raw};
}

std::string debug(const WireEntityType& type) {
    if (type.kind == WireEntityType::Kind::Other) return "Other(" + decimal(type.raw) + ")";
    return entityNames[static_cast<std::size_t>(type.kind)];
}

std::string display(const DecodeGameStateError& error) {
    using namespace decode_game_state_error;
    if (const auto* e = std::get_if<BadLength>(&error)) {
        return "legacy game state length mismatch: expected " + decimal(e->expected) +
               " bytes, got " + decimal(e->actual);
    }
    if (const auto* e = std::get_if<InvalidPlayerIndex>(&error)) {
        return "invalid player index " + decimal(e->index);
    }
    if (const auto* e = std::get_if<InvalidEntityIndex>(&error)) {
        return "invalid entity index " + decimal(e->index);
    }
    // The last alternative left. A new one needs its own branch above, or std::get throws for it.
    const auto& e = std::get<NotAPlayer>(error);
    return "entity " + decimal(e.index) + " is not a player: " + debug(e.entity_type);
}

std::string debug(const DecodeGameStateError& error) {
    using namespace decode_game_state_error;
    if (const auto* e = std::get_if<BadLength>(&error)) {
        return "BadLength { expected: " + decimal(e->expected) + ", actual: " + decimal(e->actual) +
               " }";
    }
    if (const auto* e = std::get_if<InvalidPlayerIndex>(&error)) {
        return "InvalidPlayerIndex { index: " + decimal(e->index) + " }";
    }
    if (const auto* e = std::get_if<InvalidEntityIndex>(&error)) {
        return "InvalidEntityIndex { index: " + decimal(e->index) + " }";
    }
    const auto& e = std::get<NotAPlayer>(error);
    // Raw type 5 at index 7 gives "NotAPlayer { index: 7, entity_type: Rocket }".
    return "NotAPlayer { index: " + decimal(e.index) + ", entity_type: " + debug(e.entity_type) +
           " }";
}

}  // namespace qz_server
