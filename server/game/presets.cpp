/*
 * Names the rule presets, writes a preset's rules out as parameters, live rules or a one-line
 * description, and recognises which preset a set of live rules equals. The rules themselves come
 * from a PresetRulesSource the caller passes in, asked by mode and preset, which can fail, answer
 * that the pair has no rules, or give them. resolve goes from an operator's text to rules, and
 * classify goes back from live rules to a name. Live rules hold unsigned values and milliseconds
 * where presets hold signed values and minutes, so both directions convert through the small
 * helpers at the top.
 */
#include "server/game/presets.hpp"

#include "map/text.hpp"

#include <bit>
#include <charconv>
#include <climits>
#include <cmath>

namespace qz_server::presets {

namespace {

struct PresetNames {
    std::string_view canonical;
    std::string_view display;
};

// Indexed by the numeric value of PresetKind, so the rows must keep that order. The canonical
// names must stay lower case, because parse folds only the text it is given.
constexpr PresetNames presetNames[] = {
    {"standard", "Standard"}, {"heavyweight", "Heavyweight"}, {"dmm4", "DMM4"}};

// Folds only a, so b must already be lower case: "DMM4" equals "dmm4", but not the other way
// round.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != b[i]) return false;
    }
    return true;
}

constexpr std::uint64_t msPerMinute = 60000;

// Clamps instead of truncating, so a huge live value cannot wrap onto a preset's number:
// 4294967396 becomes 2147483647, where a plain cast would give 100.
std::int32_t saturated_i32(std::uint64_t value) {
    return value > static_cast<std::uint64_t>(INT32_MAX) ? INT32_MAX
                                                         : static_cast<std::int32_t>(value);
}

// Negative minutes become 0. The product is taken in 64 bits, since 40000 minutes is already
// 2400000000 ms, more than an int32 holds.
std::uint64_t minutes_to_ms(std::int32_t minutes) {
    return minutes < 0 ? 0 : static_cast<std::uint64_t>(minutes) * msPerMinute;
}

std::uint64_t raised_to_zero(std::int32_t value) {
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

}  // namespace

// Lenient form for typed text: surrounding white space and ASCII case are ignored, so "
// Heavyweight " is accepted here though parse_discovery_name refuses it.
std::optional<PresetKind> parse(std::string_view text) {
    const std::string_view trimmed = qz_map::text::trim_white_space(text);
    for (const PresetKind preset : allPresets) {
        if (equals_ignoring_ascii_case(trimmed, canonical_name(preset))) return preset;
    }
    return std::nullopt;
}

std::optional<PresetKind> parse_discovery_name(std::string_view text) {
    for (const PresetKind preset : allPresets) {
        if (text == canonical_name(preset)) return preset;
    }
    return std::nullopt;
}

std::string_view canonical_name(PresetKind preset) {
    return presetNames[static_cast<std::size_t>(preset)].canonical;
}

std::string_view display_name(PresetKind preset) {
    return presetNames[static_cast<std::size_t>(preset)].display;
}

// Takes the bit pattern of a float and writes it in plain decimal, without an exponent, with just
// enough digits to read back as the same float.
std::string float_text(std::uint32_t bits) {
    const float value = std::bit_cast<float>(bits);
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0.0f ? "-inf" : "inf";
    // The shortest round-tripping digits, then written out without exponent.
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e = text.find('e');
    std::string_view mantissa = text.substr(0, e);
    int exponent = 0;
    // from_chars accepts a leading minus but not a plus, so the plus of "e+02" is stepped over
    // first.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                    exponent);
    std::string out;
    if (mantissa.front() == '-') {
        out.push_back('-');
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (const char c : mantissa) {
        if (c != '.') digits.push_back(c);
    }
    // digits d0 d1 d2 … stand for d0.d1d2… × 10^exponent.
    const int pointAt = exponent + 1;
    // pointAt counts the digits before the decimal point. 0.05 is 5e-02, so pointAt is -1 and one
    // zero goes between "0." and the 5.
    if (pointAt <= 0) {
        out.append("0.").append(static_cast<std::size_t>(-pointAt), '0').append(digits);
    } else if (static_cast<std::size_t>(pointAt) >= digits.size()) {
        // A whole number is padded with zeros and gets no point: 100 is 1e+02, so pointAt is 3 and
        // two zeros follow the 1.
        out.append(digits).append(static_cast<std::size_t>(pointAt) - digits.size(), '0');
    } else {
        // The point falls inside the digits: 12.5 is 1.25e+01, so pointAt is 2 and 125 splits into
        // 12 and 5.
        out.append(digits.substr(0, static_cast<std::size_t>(pointAt)))
            .append(".")
            .append(digits.substr(static_cast<std::size_t>(pointAt)));
    }
    return out;
}

// The same rules as text under their parameter names. Values go out as they are, negative ones
// included, with the time limits still in minutes.
std::array<std::pair<std::string_view, std::string>, 13> PresetRules::params() const {
    const auto i = [](std::int32_t value) { return std::to_string(value); };
    return {{{"g_start_health", i(start_health)},
             {"g_start_armor", i(start_armor)},
             {"g_start_slugs", i(start_slugs)},
             {"g_start_rockets", i(start_rockets)},
             {"g_start_cells", i(start_cells)},
             {"g_timelimit", i(timelimit)},
             {"g_fraglimit", i(fraglimit)},
             {"g_noitem", i(item_mask)},
             {"g_armorabsorb", float_text(armor_absorb_bits)},
             {"g_powerups", powerups ? "1" : "0"},
             {"g_capturelimit", i(capturelimit)},
             {"g_roundlimit", i(roundlimit)},
             {"g_roundtimelimit", i(roundtimelimit)}}};
}

void PresetRules::apply_to_parameters(server_parameters::ServerParameters& parameters) const {
    for (const auto& [key, value] : params()) parameters.set_param(key, value);
}

// Converts the preset into the live rules' units. A negative start value, time limit, frag limit
// or item mask is refused, while negative capture and round limits are written as 0.
std::expected<void, std::string> PresetRules::apply_to_live_rules(
    vorn_game_machine::LiveRules& live) const {
    const std::pair<const char*, std::int32_t> counted[] = {
        {"start_health", start_health}, {"start_armor", start_armor},
        {"start_slugs", start_slugs},   {"start_rockets", start_rockets},
        {"start_cells", start_cells},   {"time_limit", timelimit},
        {"frag_limit", fraglimit}};
    // Checked before anything is written, so a failure leaves the rules whole.
    for (const auto& [name, value] : counted) {
        if (value < 0) {
            return std::unexpected(std::string("Vorn preset rules are nonnegative: ") + name + " " +
                                   std::to_string(value));
        }
    }
    // Checked apart from the counts only for its own message; it too must come before the first
    // write to live.
    if (item_mask < 0) {
        return std::unexpected("Vorn preset item masks are nonnegative: " +
                               std::to_string(item_mask));
    }
    live.start_health = static_cast<std::uint64_t>(start_health);
    live.start_armor = static_cast<std::uint64_t>(start_armor);
    live.start_slugs = static_cast<std::uint64_t>(start_slugs);
    live.start_rockets = static_cast<std::uint64_t>(start_rockets);
    live.start_cells = static_cast<std::uint64_t>(start_cells);
    live.frag_limit = static_cast<std::uint64_t>(fraglimit);
    live.time_limit_ms = minutes_to_ms(timelimit);
    live.noitem_mask = static_cast<std::uint32_t>(item_mask);
    live.armor_absorb_bits = armor_absorb_bits;
    live.powerups = powerups;
    live.capture_limit = raised_to_zero(capturelimit);
    live.arena_round_limit = raised_to_zero(roundlimit);
    live.arena_round_time_limit_ms = minutes_to_ms(roundtimelimit);
    return {};
}

// Builds text such as "100 health · no starting armor · 10 min · 50 frags". A limit of 0 means
// none and is left out, and "no limits" appears when both are 0.
std::string PresetRules::describe() const {
    static constexpr std::string_view separator = " \u00b7 ";
    std::string out = std::to_string(start_health) + " health";
    out.append(separator);
    out.append(start_armor != 0 ? std::to_string(start_armor) + " armor" : "no starting armor");
    out.append(separator);
    if (timelimit != 0 && fraglimit != 0) {
        out.append(std::to_string(timelimit) + " min" + std::string(separator) +
                   std::to_string(fraglimit) + " frags");
    } else if (timelimit != 0) {
        out.append(std::to_string(timelimit) + " min");
    } else if (fraglimit != 0) {
        out.append(std::to_string(fraglimit) + " frags");
    } else {
        out.append("no limits");
    }
    // Position in this list is the bit number in item_mask, so the order must not change: a mask
    // of 5 sets bits 0 and 2 and reads "no rail-ammo/shaft-ammo pickups".
    static constexpr std::string_view pickups[] = {"rail-ammo", "rocket-ammo", "shaft-ammo",
                                                   "armor", "health"};
    // Only the five named bits are described; higher bits of the mask do not show in the text.
    const auto low = static_cast<std::uint32_t>(item_mask) & 0x1Fu;
    if (low == 0x1Fu) {
        out.append(separator).append("no pickups");
    } else if (low != 0) {
        std::string names;
        for (std::uint32_t bit = 0; bit < 5; ++bit) {
            if ((low & (1u << bit)) == 0) continue;
            if (!names.empty()) names.push_back('/');
            names.append(pickups[bit]);
        }
        out.append(separator).append("no ").append(names).append(" pickups");
    }
    return out;
}

// Passes the source's answer through whole, so the caller can tell a failed read from a preset
// that the mode does not have.
PresetRulesAnswer try_rules_for(GameModeKind mode, PresetKind preset,
                                const PresetRulesSource& source) {
    return source(mode, preset);
}

// Folds a failed read and a missing preset into the same empty result, for callers that need only
// the rules.
std::optional<PresetRules> rules_for(GameModeKind mode, PresetKind preset,
                                     const PresetRulesSource& source) {
    auto answer = source(mode, preset);
    if (!answer) return std::nullopt;
    return *answer;
}

// Each way to fail has its own error: unknown text, a source that could not be read, and a known
// preset without rules for this mode. The source is asked only once the name has parsed.
std::expected<std::pair<PresetKind, PresetRules>, ServerError> resolve(
    GameModeKind mode, std::string_view requested, const PresetRulesSource& source) {
    const auto preset = parse(requested);
    if (!preset) {
        return std::unexpected(ServerError(
            server_error::UnknownPreset{std::string(qz_map::text::trim_white_space(requested)),
                                        "standard, heavyweight, dmm4"}));
    }
    auto answer = source(mode, *preset);
    if (!answer) {
        return std::unexpected(ServerError(server_error::GameMachineExecution{
            "Vorn preset policy could not be read: " + answer.error().display}));
    }
    // The read succeeded, but the inner optional is empty: this mode has no such preset.
    if (!*answer) {
        return std::unexpected(ServerError(server_error::IncompatiblePreset{
            std::string(display_name(*preset)), std::string(game_mode::display_name(mode))}));
    }
    return std::pair{*preset, **answer};
}

// Answers the canonical name of the first preset, in allPresets order, whose rules all equal the
// live ones, or "custom" when none does.
std::string classify(GameModeKind mode, const vorn_game_machine::LiveRules& live,
                     const PresetRulesSource& source) {
    // Division drops part minutes, so 630000 ms compares as 10 minutes.
    const auto minutes = [](std::uint64_t ms) { return saturated_i32(ms / msPerMinute); };
    for (const PresetKind preset : allPresets) {
        const auto answer = source(mode, preset);
        // A preset that cannot be read or has no rules for this mode is passed over, so a failing
        // source ends in "custom" rather than an error.
        if (!answer || !*answer) continue;
        const PresetRules& rules = **answer;
        const bool same = rules.start_health == saturated_i32(live.start_health) &&
                          rules.start_armor == saturated_i32(live.start_armor) &&
                          rules.start_slugs == saturated_i32(live.start_slugs) &&
                          rules.start_rockets == saturated_i32(live.start_rockets) &&
                          rules.start_cells == saturated_i32(live.start_cells) &&
                          rules.timelimit == minutes(live.time_limit_ms) &&
                          rules.fraglimit == saturated_i32(live.frag_limit) &&
                          rules.item_mask == saturated_i32(live.noitem_mask) &&
                          rules.armor_absorb_bits == live.armor_absorb_bits &&
                          rules.capturelimit == saturated_i32(live.capture_limit) &&
                          rules.roundlimit == saturated_i32(live.arena_round_limit) &&
                          rules.roundtimelimit == minutes(live.arena_round_time_limit_ms) &&
                          rules.powerups == live.powerups;
        if (same) return std::string(canonical_name(preset));
    }
    return "custom";
}

}  // namespace qz_server::presets
