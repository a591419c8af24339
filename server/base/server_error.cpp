/*
 * Turns the server's error variant into text. Two visitors do the work: Display writes a sentence
 * for people, while DebugBody writes only what follows the variant's name, which comes from a
 * table indexed by the variant's position. The nested errors supply their own display and debug
 * texts, which are wrapped here. exit_line builds on both forms. Adding an alternative therefore
 * means touching the name table and Display, and DebugBody too if it has fields.
 */
#include "server/base/server_error.hpp"

#include "server/base/debug_text.hpp"

namespace qz_server {

namespace {

using namespace server_error;

// Looked up by variant index, so the entries must stand in the order of the alternatives in
// ServerError::Value.
constexpr const char* variantNames[] = {"Io",
                                        "InvalidOutboundDatagram",
                                        "OutboundQueueSizeOverflow",
                                        "OutboundQueueFull",
                                        "ShortDatagramSend",
                                        "FloatingPointEnvironment",
                                        "GameMap",
                                        "InvalidTrainingScenario",
                                        "StateDelta",
                                        "WireSnapshot",
                                        "InvalidBindAddr",
                                        "InvalidMasterAddr",
                                        "CtfNoEligibleSpawn",
                                        "MissingArgumentValue",
                                        "MissingEnvironmentVariable",
                                        "NonUnicodeEnvironmentVariable",
                                        "InvalidEnvironmentVariableName",
                                        "InvalidSocketActivation",
                                        "SocketActivationIo",
                                        "SocketActivationAddress",
                                        "InvalidCtfMap",
                                        "SacrificeLayoutRequired",
                                        "IncapableClients",
                                        "UnplayableMap",
                                        "SpecializedMapModeConflict",
                                        "InvalidStartupMode",
                                        "InvalidMapSidecar",
                                        "UnknownPreset",
                                        "IncompatiblePreset",
                                        "GameMachineExecution",
                                        "ClientTimeoutTooLong",
                                        "ClientTimeoutTooShort"};
// Catches a missing or surplus name but not two swapped ones, which would compile and mislabel
// errors.
static_assert(std::size(variantNames) == std::variant_size_v<ServerError::Value>);

std::string n(std::size_t value) {
    return std::to_string(value);
}
// Used by the debug forms, where quotes and control characters inside a text must not be confused
// with the surrounding syntax.
std::string q(const std::string& text) {
    return debug_text::quoted(text);
}
std::string a(const SocketAddress& address) {
    return qz_server_core::to_text(address);
}

// Has no catch-all overload, so std::visit fails to compile when an alternative lacks its
// sentence. Texts are mostly inserted as they stand, without the escaping that DebugBody applies.
struct Display {
    std::string operator()(const Io& e) const { return "io error: " + e.message; }
    std::string operator()(const InvalidOutboundDatagram&) const {
        return "outbound UDP datagram was not produced by the network framer";
    }
    std::string operator()(const OutboundQueueSizeOverflow&) const {
        return "outbound UDP queue size arithmetic overflowed";
    }
    std::string operator()(const OutboundQueueFull&) const { return "outbound UDP queue is full"; }
    std::string operator()(const ShortDatagramSend& e) const {
        // Names the written count first, whereas the debug form puts the expected count first:
        // "wrote 10 of 12 bytes" against "{ expected: 12, actual: 10 }".
        return "short UDP datagram send: wrote " + n(e.actual) + " of " + n(e.expected) + " bytes";
    }
    std::string operator()(const FloatingPointEnvironment& e) const {
        // The nested text brings its own parentheses with the probe and the list of issues.
        return "strict-float runtime environment error: " + display(e.error);
    }
    std::string operator()(const GameMap& e) const {
        // Prefixes add up here: an invalid map reads "game map error: invalid game map: " and then
        // the message.
        return "game map error: " + game_map_error::display(e.error);
    }
    std::string operator()(const InvalidTrainingScenario& e) const {
        return "invalid training scenario: " + e.text;
    }
    std::string operator()(const StateDelta& e) const {
        return "state delta error: " + display(e.error);
    }
    std::string operator()(const WireSnapshot& e) const {
        return "invalid legacy network snapshot: " + display(e.error);
    }
    std::string operator()(const InvalidBindAddr&) const { return "invalid bind address"; }
    std::string operator()(const InvalidMasterAddr&) const { return "invalid master address"; }
    std::string operator()(const CtfNoEligibleSpawn& e) const {
        return "CTF map has no spawn eligible for the " + e.team + " team";
    }
    std::string operator()(const MissingArgumentValue& e) const {
        return e.flag + " needs a value";
    }
    std::string operator()(const MissingEnvironmentVariable& e) const {
        return "environment variable " + e.name + " is not set";
    }
    std::string operator()(const NonUnicodeEnvironmentVariable& e) const {
        return "environment variable " + e.name + " is not valid Unicode";
    }
    std::string operator()(const InvalidEnvironmentVariableName& e) const {
        // An empty name gets a sentence of its own, since the general one ends with the name and
        // would show just a pair of quotes.
        if (e.name.empty()) {
            return "--admin-password-env requires a valid environment variable name, not an empty "
                   "one";
        }
        return "--admin-password-env requires a valid environment variable name (letters, digits "
               "and _, not starting with a digit), not " +
               debug_text::log_name(e.name);
    }
    std::string operator()(const InvalidSocketActivation& e) const {
        return "invalid systemd socket activation: " + e.text;
    }
    std::string operator()(const SocketActivationIo& e) const {
        return "systemd socket activation failed: " + e.text;
    }
    std::string operator()(const SocketActivationAddress& e) const {
        // The address found comes before the one wanted, the reverse of the debug form.
        return "systemd socket is bound to " + a(e.actual) + ", expected " + a(e.expected);
    }
    std::string operator()(const InvalidCtfMap& e) const {
        // Reports all three counts, so a map with two cyan bases and one gold reads "found cyan=2,
        // gold=1, invalid=0".
        return "CTF maps require exactly one cyan and one gold flag base (found cyan=" + n(e.cyan) +
               ", gold=" + n(e.gold) + ", invalid=" + n(e.invalid) + ")";
    }
    std::string operator()(const SacrificeLayoutRequired&) const {
        return "Sacrifice requires one Soul spawn and one Cyan/Gold obelisk pair";
    }
    std::string operator()(const IncapableClients& e) const {
        return "cannot enable " + e.mode + " while " + n(e.count) + " connected client(s) lack " +
               e.feature + " support";
    }
    std::string operator()(const UnplayableMap& e) const {
        return "'" + e.map + "' is authored for " + e.mode + ", which it cannot host";
    }
    std::string operator()(const SpecializedMapModeConflict& e) const {
        return "startup mode '" + e.configured + "' conflicts with specialized map '" + e.map +
               "', which requires '" + e.required + "'";
    }
    std::string operator()(const InvalidStartupMode& e) const {
        return "invalid startup g_mode '" + e.value + "' (expected a mode name or numeric mode)";
    }
    std::string operator()(const InvalidMapSidecar& e) const {
        return "invalid map sidecar " + e.path + ": " + e.reason;
    }
    std::string operator()(const UnknownPreset& e) const {
        // The known presets arrive as one ready-made text and are not joined here.
        return "unknown preset '" + e.name + "' (known presets: " + e.known + ")";
    }
    std::string operator()(const IncompatiblePreset& e) const {
        return "the " + e.preset + " preset does not apply to " + e.mode;
    }
    std::string operator()(const GameMachineExecution& e) const {
        return "Vorn game machine executor failed closed: " + e.text;
    }
    std::string operator()(const ClientTimeoutTooLong& e) const {
        // Converted directly and not through n, so the number never passes through std::size_t,
        // whose width depends on the platform.
        return "client timeout of " + std::to_string(e.ms) + " ms is above the maximum of " +
               std::to_string(e.max_ms) + " ms";
    }
    std::string operator()(const ClientTimeoutTooShort& e) const {
        return "client timeout of " + std::to_string(e.ms) + " ms is below the minimum of " +
               std::to_string(e.min_ms) + " ms";
    }
};

// The body after the variant's name: "", "(inner)" or " { a: x, b: y }".
std::string fields(std::initializer_list<std::pair<const char*, std::string>> named) {
    // Values must arrive already formatted, because nothing is quoted here. The pairs cyan and 2,
    // gold and 1 give " { cyan: 2, gold: 1 }"; the leading space separates the body from the
    // variant's name.
    std::string out = " {";
    bool first = true;
    for (const auto& [key, value] : named) {
        // The first field needs only a space after the brace; later ones need the comma as well.
        out.append(first ? " " : ", ").append(key).append(": ").append(value);
        first = false;
    }
    return out + " }";
}

// For variants that wrap a single value, written without a field name, as in Io("x").
std::string inner(const std::string& value) {
    return "(" + value + ")";
}

// Returns the body alone; debug puts the name in front. Exact overloads win over the template at
// the end, so an alternative with fields needs one of its own here.
struct DebugBody {
    std::string operator()(const Io& e) const { return inner(q(e.message)); }
    std::string operator()(const ShortDatagramSend& e) const {
        return fields({{"expected", n(e.expected)}, {"actual", n(e.actual)}});
    }
    std::string operator()(const FloatingPointEnvironment& e) const {
        // The nested form carries its own type name, so the result reads
        // "FloatingPointEnvironment(FloatingPointEnvironmentError { ... })".
        return inner(debug(e.error));
    }
    // Can nest three deep: a map file over its size limit gives "GameMap(Map(TooLarge))".
    std::string operator()(const GameMap& e) const { return inner(game_map_error::debug(e.error)); }
    std::string operator()(const InvalidTrainingScenario& e) const { return inner(q(e.text)); }
    // The inner name is that of the case, not of the type: "StateDelta(LengthMismatch { previous:
    // 10, current: 12 })".
    std::string operator()(const StateDelta& e) const { return inner(debug(e.error)); }
    std::string operator()(const WireSnapshot& e) const { return inner(debug(e.error)); }
    std::string operator()(const CtfNoEligibleSpawn& e) const {
        return fields({{"team", q(e.team)}});
    }
    std::string operator()(const MissingArgumentValue& e) const {
        return fields({{"flag", q(e.flag)}});
    }
    std::string operator()(const MissingEnvironmentVariable& e) const {
        return fields({{"name", q(e.name)}});
    }
    std::string operator()(const NonUnicodeEnvironmentVariable& e) const {
        return fields({{"name", q(e.name)}});
    }
    std::string operator()(const InvalidEnvironmentVariableName& e) const {
        // Quoted in full, without the cut to 64 bytes that display makes.
        return fields({{"name", q(e.name)}});
    }
    std::string operator()(const InvalidSocketActivation& e) const { return inner(q(e.text)); }
    std::string operator()(const SocketActivationIo& e) const { return inner(q(e.text)); }
    std::string operator()(const SocketActivationAddress& e) const {
        // Addresses are written bare, without quotes, unlike the text fields.
        return fields({{"expected", a(e.expected)}, {"actual", a(e.actual)}});
    }
    std::string operator()(const InvalidCtfMap& e) const {
        return fields({{"cyan", n(e.cyan)}, {"gold", n(e.gold)}, {"invalid", n(e.invalid)}});
    }
    std::string operator()(const IncapableClients& e) const {
        // The texts are quoted while the count stays a bare number, so the two kinds of field can
        // be told apart.
        return fields({{"mode", q(e.mode)}, {"feature", q(e.feature)}, {"count", n(e.count)}});
    }
    std::string operator()(const UnplayableMap& e) const {
        return fields({{"map", q(e.map)}, {"mode", q(e.mode)}});
    }
    std::string operator()(const SpecializedMapModeConflict& e) const {
        return fields(
            {{"map", q(e.map)}, {"configured", q(e.configured)}, {"required", q(e.required)}});
    }
    std::string operator()(const InvalidStartupMode& e) const {
        return fields({{"value", q(e.value)}});
    }
    std::string operator()(const InvalidMapSidecar& e) const {
        return fields({{"path", q(e.path)}, {"reason", q(e.reason)}});
    }
    std::string operator()(const UnknownPreset& e) const {
        // The list of presets shows up as one quoted string, because it is stored as one.
        return fields({{"name", q(e.name)}, {"known", q(e.known)}});
    }
    std::string operator()(const IncompatiblePreset& e) const {
        return fields({{"preset", q(e.preset)}, {"mode", q(e.mode)}});
    }
    std::string operator()(const GameMachineExecution& e) const { return inner(q(e.text)); }
    std::string operator()(const ClientTimeoutTooLong& e) const {
        return fields({{"ms", std::to_string(e.ms)}, {"max_ms", std::to_string(e.max_ms)}});
    }
    std::string operator()(const ClientTimeoutTooShort& e) const {
        return fields({{"ms", std::to_string(e.ms)}, {"min_ms", std::to_string(e.min_ms)}});
    }
    // The variants without fields.
    template <typename Bare>
    std::string operator()(const Bare&) const {
        // Stops the build if an alternative that has data members lands here for want of its own
        // overload; otherwise its fields would silently be left out of the debug text.
        static_assert(std::is_empty_v<Bare>);
        return {};
    }
};

}  // namespace

const char* ServerError::name() const {
    // Returns a pointer to a string literal, which stays valid after the error itself is gone.
    return variantNames[value.index()];
}

std::string display(const ServerError& error) {
    return std::visit(Display{}, error.value);
}

std::string debug(const ServerError& error) {
    // An alternative without fields adds an empty body, so OutboundQueueFull prints as its name
    // alone.
    return error.name() + std::visit(DebugBody{}, error.value);
}

std::string exit_line(const ServerError& error) {
    // Uses the debug form, so control characters in quoted texts are escaped and cannot break the
    // line.
    std::string line = "Error: " + debug(error);
    // Only this error has its sentence added, after the fields: "Error: InvalidCtfMap { cyan: 2,
    // gold: 1, invalid: 0 }: CTF maps require exactly one cyan ...".
    if (std::holds_alternative<InvalidCtfMap>(error.value)) line += ": " + display(error);
    return line;
}

}  // namespace qz_server
