#include "server/rules/world_rules.hpp"

#include "server/base/debug_text.hpp"

#include <bit>
#include <cmath>

namespace qz_server::server::world {

namespace {

enum class Reading : std::uint8_t {
    Integer,
    Low16,
    Minutes,
    WholeNumber,
    PositiveSingle,
    SingleBits,
    DoubleBits
};

struct RuleRow {
    std::string_view name;
    RuleKey key;
    Reading reading;
};

using R = Reading;
using K = RuleKey;

constexpr RuleRow ruleRows[] = {
    {"g_start_health", K::StartHealth, R::Integer},
    {"g_start_armor", K::StartArmor, R::Integer},
    {"g_start_slugs", K::StartSlugs, R::Integer},
    {"g_start_rockets", K::StartRockets, R::Integer},
    {"g_start_cells", K::StartCells, R::Integer},
    {"g_rail_damage", K::RailDamage, R::Integer},
    {"g_railreload", K::RailReload, R::Integer},
    {"g_fraglimit", K::FragLimit, R::Integer},
    {"g_shaftdamage", K::ShaftDamage, R::Integer},
    {"g_shaftreload", K::ShaftReload, R::Integer},
    {"g_rocketdamage", K::RocketDamage, R::Integer},
    {"g_rocketreload", K::RocketReload, R::Integer},
    {"g_timelimit", K::TimeLimit, R::Minutes},
    {"g_capturelimit", K::CaptureLimit, R::Integer},
    {"g_airaccel", K::AirAccel, R::WholeNumber},
    {"g_armorabsorb", K::ArmorAbsorb, R::SingleBits},
    {"g_armorregen", K::ArmorRegen, R::Integer},
    {"g_friction", K::Friction, R::WholeNumber},
    {"g_gravity", K::Gravity, R::WholeNumber},
    {"g_groundaccel", K::GroundAccel, R::WholeNumber},
    {"g_healthregen", K::HealthRegen, R::Integer},
    {"g_itemradius", K::ItemRadius, R::Low16},
    {"g_jumpspeed", K::JumpSpeed, R::WholeNumber},
    {"g_knockback", K::Knockback, R::Integer},
    {"g_maxspeed", K::MaxSpeed, R::WholeNumber},
    {"g_noitem", K::NoItem, R::Low16},
    {"g_noweapon", K::NoWeapon, R::Low16},
    {"g_physicsmode", K::PhysicsMode, R::Integer},
    {"g_player_radius", K::PlayerRadius, R::Integer},
    {"g_rocketradius", K::RocketRadius, R::PositiveSingle},
    {"g_rocketspeed", K::RocketSpeed, R::PositiveSingle},
    {"g_selfdamage", K::SelfDamage, R::Integer},
    {"g_selffactor", K::SelfFactor, R::PositiveSingle},
    {"g_weakfactor", K::WeakFactor, R::PositiveSingle},
    {"g_powerups", K::Powerups, R::Integer},
    {"g_roundlimit", K::ArenaRoundLimit, R::Integer},
    {"g_roundtimelimit", K::ArenaRoundTimeLimit, R::Minutes},
    {"bot_inacc", K::BotInaccuracy, R::DoubleBits},
    {"g_railtrailtime", K::RailTrail, R::Integer},
};

// The raw value of a reading, or nothing for no rule change at all.
std::optional<std::uint64_t> raw_value(Reading reading, std::string_view text) {
    switch (reading) {
        case Reading::Integer: {
            const auto value = config::parse_strict_i64(text);
            if (!value || *value < 0) return invalidRuleValue;
            return static_cast<std::uint64_t>(*value);
        }
        case Reading::Low16: {
            const auto value = config::parse_strict_i64(text);
            if (!value) return 0;
            // Clamped before the low 16 bits are taken, so 40000 stays the
            // largest positive value and never wraps to a negative one; -1
            // keeps 65535 (every bit of a mask).
            const std::int64_t clamped =
                *value < -32768 ? -32768 : (*value > 32767 ? 32767 : *value);
            return static_cast<std::uint64_t>(clamped) & 0xFFFFu;
        }
        case Reading::Minutes: {
            const auto value = config::parse_strict_i64(text);
            std::int64_t ms = 0;
            if (!value || *value < 0 || __builtin_mul_overflow(*value, 60000, &ms)) {
                return invalidRuleValue;
            }
            return static_cast<std::uint64_t>(ms);
        }
        case Reading::WholeNumber: {
            const auto value = config::parse_strict_f64(text);
            constexpr double twoTo64 = 18446744073709551616.0;
            if (!value || !std::isfinite(*value) || *value < 0.0 || !(*value < twoTo64) ||
                std::floor(*value) != *value) {
                return invalidRuleValue;
            }
            return static_cast<std::uint64_t>(*value);
        }
        case Reading::PositiveSingle: {
            const auto value = config::parse_strict_f32(text);
            if (!value || !std::isfinite(*value) || !(*value > 0.0f)) return invalidRuleValue;
            return std::bit_cast<std::uint32_t>(*value);
        }
        case Reading::SingleBits: {
            const auto value = config::parse_strict_f32(text);
            if (!value) return std::nullopt;
            return std::bit_cast<std::uint32_t>(*value);
        }
        case Reading::DoubleBits: {
            const auto value = config::parse_strict_f64(text);
            if (!value || !std::isfinite(*value) || *value < 0.0) return invalidRuleValue;
            return std::bit_cast<std::uint64_t>(*value);
        }
    }
    return invalidRuleValue;
}

constexpr std::uint64_t imageMost = 32767;

// The largest raw value of each rule the image carries in 16 signed bits;
// the time limit travels in whole minutes.
struct ImageBound {
    RuleKey key;
    std::uint64_t most;
};

constexpr ImageBound imageBounds[] = {
    {K::JumpSpeed, imageMost},
    {K::MaxSpeed, imageMost},
    {K::Gravity, imageMost},
    {K::PhysicsMode, imageMost},
    {K::RailDamage, imageMost},
    {K::Knockback, imageMost},
    {K::RocketDamage, imageMost},
    {K::StartHealth, imageMost},
    {K::StartSlugs, imageMost},
    {K::StartRockets, imageMost},
    {K::StartCells, imageMost},
    {K::StartArmor, imageMost},
    {K::ShaftDamage, imageMost},
    {K::ShaftReload, imageMost},
    {K::RocketReload, imageMost},
    {K::RailReload, imageMost},
    {K::HealthRegen, imageMost},
    {K::ArmorRegen, imageMost},
    {K::FragLimit, imageMost},
    {K::CaptureLimit, imageMost},
    {K::TimeLimit, imageMost * 60000 + 59999},
};

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::optional<RuleChange> transactional_rule_change(std::string_view name, std::string_view text) {
    for (const RuleRow& row : ruleRows) {
        if (row.name != name) continue;
        const auto value = raw_value(row.reading, text);
        if (!value) return std::nullopt;
        return RuleChange{*value, row.key, std::string(text)};
    }
    return std::nullopt;
}

std::optional<std::string> image_refusal(const RuleChange& change) {
    // The value every range check refuses is the machine's to refuse.
    if (change.value == invalidRuleValue) return std::nullopt;
    for (const ImageBound& bound : imageBounds) {
        if (bound.key == change.key && change.value > bound.most) {
            return "the game state sent to clients holds at most " + std::to_string(imageMost);
        }
    }
    return std::nullopt;
}

std::optional<UnplayableStart> unplayable_start(std::uint64_t health, std::uint64_t armor) {
    if (health > mostHealthAndArmor || armor > mostHealthAndArmor) return std::nullopt;
    if (health < leastStartHealth) {
        return UnplayableStart{{"g_start_health"},
                               "start health must be at least " + std::to_string(leastStartHealth)};
    }
    // Pickups raise each to its cap and never above; nothing else raises them.
    const auto reach = [](std::uint64_t start) { return start > pickupCap ? start : pickupCap; };
    if (reach(health) + reach(armor) <= mostHealthAndArmor) return std::nullopt;
    UnplayableStart unplayable;
    if (armor > pickupCap) unplayable.keys.push_back("g_start_armor");
    if (health > pickupCap) unplayable.keys.push_back("g_start_health");
    unplayable.why = "start health and armor, each counted as at least the " +
                     std::to_string(pickupCap) + " pickups give, may add up to at most " +
                     std::to_string(mostHealthAndArmor);
    return unplayable;
}

std::optional<BotProfile> parse_bot_profile(std::string_view text) {
    static constexpr std::pair<std::string_view, BotProfile> names[] = {
        {"legacy", BotProfile::LegacyV1}, {"dummy", BotProfile::DummyV1},
        {"modern", BotProfile::ModernV1}, {"rival", BotProfile::ModernV1},
        {"novice", BotProfile::NoviceV1}, {"easy", BotProfile::NoviceV1},
        {"expert", BotProfile::ExpertV1}, {"hard", BotProfile::ExpertV1},
        {"ace", BotProfile::ExpertV1}};
    std::string lowered(text);
    for (char& c : lowered) c = ascii_lower(c);
    for (const auto& [name, profile] : names) {
        if (lowered == name) return profile;
    }
    return std::nullopt;
}

namespace {

std::expected<void, ServerError> apply_preset(config::ServerParameters& parameters,
                                              game_mode::GameModeKind mode, std::string_view name,
                                              const presets::PresetRulesSource& preset_rules) {
    const auto resolved = presets::resolve(mode, name, preset_rules);
    if (!resolved) return std::unexpected(resolved.error());
    resolved->second.apply_to_parameters(parameters);
    return {};
}

}  // namespace

std::expected<void, ServerError> apply_initial_game_params(
    config::ServerParameters& parameters, game_mode::GameModeKind& mode,
    const game_map::GameMap& world, std::span<const std::pair<std::string, std::string>> settings,
    const presets::PresetRulesSource& preset_rules, const LineSink& log) {
    for (const auto& [name, value] : settings) {
        if (name == "g_mode") {
            const auto parsed = game_mode::parse(config::normalize_game_param_value(name, value));
            if (!parsed) continue;
            const auto playable = game_map::validate_mode_world(*parsed, world);
            if (!playable) return std::unexpected(playable.error());
            mode = *parsed;
            parameters.set_param("g_mode",
                                 std::string(1, static_cast<char>('0' + game_mode::number(mode))));
            const std::string_view canonical =
                mode == game_mode::GameModeKind::Dmm4 ? "dmm4" : "standard";
            const auto applied = apply_preset(parameters, mode, canonical, preset_rules);
            if (!applied) return std::unexpected(applied.error());
        } else if (name == "g_preset") {
            const auto applied = apply_preset(parameters, mode, value, preset_rules);
            if (!applied) return std::unexpected(applied.error());
        } else if (config::find_game_param(name) != nullptr) {
            if (const auto note = config::game_param_note(name, value)) {
                const std::string named = name + " " + debug_text::quoted(value);
                if (note->skipped) {
                    log("qz-server ignoring " + named + ": " + note->why);
                    continue;
                }
                log("qz-server " + named + " " + note->why);
            }
            parameters.set_param(name, config::normalize_game_param_value(name, value));
        }
    }
    return {};
}

}  // namespace qz_server::server::world
