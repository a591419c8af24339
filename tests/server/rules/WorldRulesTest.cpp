/*
 * Checks how text settings become game rules, along two paths. One path turns a single name and
 * text into a rule key with a 64-bit encoded value, and rules on unplayable starting values and
 * bot profile names. The other applies a whole list of settings in order to a parameter table and
 * a game mode, asking a preset source for rules and reporting lines on the way. For that path,
 * most tests go through a helper that gathers table, mode, report lines and first error into one
 * result, with a recording preset source in place of the real rules. A recorder keeps its history
 * between runs, so checks on what was asked depend on the order of the runs sharing it.
 */
#include "server/rules/world_rules.hpp"

#include "tests/support/MachinePolicyStandIn.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <map>

namespace world_rules_test {

namespace world_rules = qz_server::server::world_rules;
using qz_game_machine::wire_generated::BotProfile;
using qz_game_machine::wire_generated::RuleKey;
using qz_server::game_mode::GameModeKind;
using qz_server::presets::PresetKind;
using qz_server::presets::PresetRules;
using Settings = std::vector<std::pair<std::string, std::string>>;

// Marks a text that names a rule but has no usable reading. The change still comes back with its
// key and text, so callers must compare the value and not just test for a result.
constexpr std::uint64_t bad = world_rules::invalidRuleValue;

std::uint64_t f32(float value) {
    return std::bit_cast<std::uint32_t>(value);
}
// Uses all 64 bits, so the sign lands in bit 63: -0.0 gives 0x8000000000000000.
std::uint64_t f64(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

// Each rule name has one way of reading its text, and the rows are grouped by it. The same text
// can therefore give different results: "abc" is invalid for minutes but 0 for a 16-bit rule, and
// "-1" is invalid for an integer but 65535 for a 16-bit rule.
TEST(RuleChanges, EveryParameterWithItsKeyAndReading) {
    struct Case {
        const char* name;
        const char* text;
        RuleKey key;
        std::uint64_t value;
    };
    // Rows sit in pairs around each limit. Minutes are multiplied by 60000 and must stay within a
    // signed 64-bit value: 153722867280912 gives 9223372036854720000, which fits, and one minute
    // more does not. For whole numbers, 18446744073709549568 is the largest double below 2^64. For
    // positive singles, 1e-50 is invalid because it rounds to zero, while 1e-40 survives as a
    // subnormal. The long 1.0000000596 text lies just above the midpoint between two singles;
    // going through a double would land on the midpoint and round down to 1.0.
    const Case cases[] = {
        // integer
        {"g_start_health", "100", RuleKey::StartHealth, 100},
        {"g_start_armor", "+50", RuleKey::StartArmor, 50},
        {"g_start_slugs", "-1", RuleKey::StartSlugs, bad},
        {"g_start_rockets", " 4", RuleKey::StartRockets, bad},
        {"g_start_cells", "4x", RuleKey::StartCells, bad},
        {"g_rail_damage", "9223372036854775807", RuleKey::RailDamage, 9223372036854775807u},
        {"g_railreload", "9223372036854775808", RuleKey::RailReload, bad},
        {"g_fraglimit", "0", RuleKey::FragLimit, 0},
        {"g_shaftdamage", "", RuleKey::ShaftDamage, bad},
        {"g_shaftreload", "32", RuleKey::ShaftReload, 32},
        {"g_rocketdamage", "125", RuleKey::RocketDamage, 125},
        {"g_rocketreload", "750", RuleKey::RocketReload, 750},
        {"g_capturelimit", "5", RuleKey::CaptureLimit, 5},
        {"g_armorregen", "2", RuleKey::ArmorRegen, 2},
        {"g_healthregen", "5", RuleKey::HealthRegen, 5},
        {"g_knockback", "75", RuleKey::Knockback, 75},
        {"g_physicsmode", "1", RuleKey::PhysicsMode, 1},
        {"g_player_radius", "200", RuleKey::PlayerRadius, 200},
        {"g_selfdamage", "1", RuleKey::SelfDamage, 1},
        {"g_powerups", "1", RuleKey::Powerups, 1},
        {"g_roundlimit", "7", RuleKey::ArenaRoundLimit, 7},
        {"g_railtrailtime", "1000", RuleKey::RailTrail, 1000},
        // minutes
        {"g_timelimit", "10", RuleKey::TimeLimit, 600000},
        {"g_timelimit", "-1", RuleKey::TimeLimit, bad},
        {"g_timelimit", "abc", RuleKey::TimeLimit, bad},
        {"g_timelimit", "153722867280912", RuleKey::TimeLimit, 153722867280912u * 60000u},
        {"g_timelimit", "153722867280913", RuleKey::TimeLimit, bad},
        {"g_roundtimelimit", "5", RuleKey::ArenaRoundTimeLimit, 300000},
        // whole number
        {"g_gravity", "3700", RuleKey::Gravity, 3700},
        {"g_gravity", "3700.0", RuleKey::Gravity, 3700},
        {"g_gravity", "3700.5", RuleKey::Gravity, bad},
        {"g_gravity", "-1", RuleKey::Gravity, bad},
        {"g_gravity", "-0", RuleKey::Gravity, 0},
        {"g_gravity", "inf", RuleKey::Gravity, bad},
        {"g_gravity", "nan", RuleKey::Gravity, bad},
        {"g_gravity", "18446744073709551616", RuleKey::Gravity, bad},
        {"g_gravity", "18446744073709549568", RuleKey::Gravity, 18446744073709549568u},
        {"g_gravity", "37e2", RuleKey::Gravity, 3700},
        {"g_airaccel", "3500", RuleKey::AirAccel, 3500},
        {"g_friction", "8", RuleKey::Friction, 8},
        {"g_groundaccel", "20000", RuleKey::GroundAccel, 20000},
        {"g_jumpspeed", "1350", RuleKey::JumpSpeed, 1350},
        {"g_maxspeed", "4000", RuleKey::MaxSpeed, 4000},
        // 16-bit: clamped to -32768..32767, then the low 16 bits
        {"g_noitem", "70000", RuleKey::NoItem, 32767},
        {"g_noitem", "-1", RuleKey::NoItem, 65535},
        {"g_noitem", "40000", RuleKey::NoItem, 32767},
        {"g_noitem", "32767", RuleKey::NoItem, 32767},
        {"g_noitem", "-32768", RuleKey::NoItem, 32768},
        {"g_noitem", "-40000", RuleKey::NoItem, 32768},
        {"g_noitem", "abc", RuleKey::NoItem, 0},
        {"g_noweapon", "65536", RuleKey::NoWeapon, 32767},
        {"g_itemradius", "-5", RuleKey::ItemRadius, 65531},
        {"g_itemradius", "40000", RuleKey::ItemRadius, 32767},
        {"g_itemradius", "9223372036854775807", RuleKey::ItemRadius, 32767},
        // positive single
        {"g_selffactor", "2", RuleKey::SelfFactor, 1073741824},
        {"g_selffactor", "0", RuleKey::SelfFactor, bad},
        {"g_selffactor", "-2", RuleKey::SelfFactor, bad},
        {"g_selffactor", "1e39", RuleKey::SelfFactor, bad},
        {"g_selffactor", "1e-40", RuleKey::SelfFactor, f32(1e-40f)},
        {"g_selffactor", "1e-50", RuleKey::SelfFactor, bad},
        {"g_weakfactor", "3", RuleKey::WeakFactor, f32(3.0f)},
        {"g_rocketradius", "1500", RuleKey::RocketRadius, f32(1500.0f)},
        {"g_rocketspeed", "0.1", RuleKey::RocketSpeed, f32(0.1f)},
        // Straight to single precision, not through a double.
        {"g_rocketspeed", "1.00000005960464477550", RuleKey::RocketSpeed, 0x3F800001u},
        // single bits
        {"g_armorabsorb", "0.6666667", RuleKey::ArmorAbsorb, 0x3F2AAAABu},
        {"g_armorabsorb", "-1", RuleKey::ArmorAbsorb, f32(-1.0f)},
        {"g_armorabsorb", "-0", RuleKey::ArmorAbsorb, 0x80000000u},
        {"g_armorabsorb", "inf", RuleKey::ArmorAbsorb, 0x7F800000u},
        // double bits
        {"bot_inacc", "0", RuleKey::BotInaccuracy, 0},
        {"bot_inacc", "-0", RuleKey::BotInaccuracy, 0x8000000000000000u},
        {"bot_inacc", "1500", RuleKey::BotInaccuracy, f64(1500.0)},
        {"bot_inacc", "-1", RuleKey::BotInaccuracy, bad},
        {"bot_inacc", "inf", RuleKey::BotInaccuracy, bad},
        {"bot_inacc", "x", RuleKey::BotInaccuracy, bad},
    };
    // Collects one entry per name, since emplace ignores the repeats that come from several rows
    // testing one rule.
    std::map<std::string, RuleKey> seen;
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.name) + " " + test.text);
        const auto change = world_rules::transactional_rule_change(test.name, test.text);
        // Holds for the invalid rows too: a known name yields a change even when its value is the
        // invalid marker.
        ASSERT_TRUE(change);
        EXPECT_EQ(change->key, test.key);
        EXPECT_EQ(change->value, test.value);
        // The text is kept exactly as given, including signs, spaces and rejected input.
        EXPECT_EQ(change->text, test.text);
        seen.emplace(test.name, test.key);
    }
    EXPECT_EQ(seen.size(), 39u);  // every rule key 0..38 once
    // Counts distinct keys apart from distinct names. With 39 of both, no two names share a key; a
    // copied row with the wrong key would make this count drop.
    std::map<RuleKey, int> keys;
    for (const auto& [name, key] : seen) ++keys[key];
    EXPECT_EQ(keys.size(), 39u);
}

// There are two ways to get no change. The name may not be a rule change at all, with case
// counting, so G_FRAGLIMIT is unknown. Or the text of g_armorabsorb may fail to parse, which gives
// nothing here where other rules give the invalid marker.
TEST(RuleChanges, NoRuleChange) {
    for (const auto& [name, text] :
         std::initializer_list<std::pair<const char*, const char*>>{{"g_armorabsorb", "abc"},
                                                                    {"g_armorabsorb", ""},
                                                                    {"g_armorabsorb", " 1"},
                                                                    {"g_fps", "30"},
                                                                    {"g_shaftrange", "5000"},
                                                                    {"g_mode", "ctf"},
                                                                    {"g_preset", "dmm4"},
                                                                    {"G_FRAGLIMIT", "1"},
                                                                    {"sv_name", "x"}}) {
        SCOPED_TRACE(std::string(name) + " " + text);
        EXPECT_EQ(world_rules::transactional_rule_change(name, text), std::nullopt);
    }
    // NaN does parse for this rule. It is tested with isnan because a NaN equals nothing, itself
    // included, and has many bit patterns. The cast to 32 bits is needed since bit_cast demands
    // equal sizes.
    const auto nan = world_rules::transactional_rule_change("g_armorabsorb", "NaN");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(std::bit_cast<float>(static_cast<std::uint32_t>(nan->value))));
}

// A spawn refuses to telefrag a body without health, or one holding more
// than 32767 health and armour together, which pickups raise to 200 each.
TEST(RuleChanges, StartingHealthAndArmorTheGamePlaysAllMatchLong) {
    using Keys = std::vector<std::string_view>;
    // The rule is max(health, 200) + max(armor, 200) <= 32767. So 32567 health with no armor
    // counts as 32567 + 200 = 32767 and plays, while 32568 makes 32768 and does not. The keys
    // named are those whose value is above 200: 201 with 32567 names both, 100 with 32568 only the
    // armor.
    const struct {
        std::uint64_t health;
        std::uint64_t armor;
        // Also empty when a value is itself above 32767. That test comes ahead of the one for zero
        // health, as 0 health with 40000 armor shows.
        std::optional<Keys> named;  // none when played
    } cases[] = {
        {100, 50, std::nullopt},
        {1, 0, std::nullopt},
        {0, 50, Keys{"g_start_health"}},
        {0, 0, Keys{"g_start_health"}},
        // Each counts as at least the pickups' 200.
        {32567, 0, std::nullopt},
        {32567, 200, std::nullopt},
        {32568, 0, Keys{"g_start_health"}},
        {32568, 200, Keys{"g_start_health"}},
        {1, 32567, std::nullopt},
        {200, 32567, std::nullopt},
        {100, 32568, Keys{"g_start_armor"}},
        {201, 32566, std::nullopt},
        {201, 32567, Keys{"g_start_armor", "g_start_health"}},
        {16384, 16383, std::nullopt},
        {16384, 16384, Keys{"g_start_armor", "g_start_health"}},
        {32767, 32767, Keys{"g_start_armor", "g_start_health"}},
        // Beyond the range the game takes: its own refusal.
        {32768, 50, std::nullopt},
        {100, 32768, std::nullopt},
        {0, 40000, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.health) + " health, " + std::to_string(c.armor) + " armor");
        const auto unplayable = world_rules::unplayable_start(c.health, c.armor);
        // Must be an ASSERT: it ends the test on a mismatch, so neither optional is dereferenced
        // below while empty.
        ASSERT_EQ(unplayable.has_value(), c.named.has_value());
        if (!unplayable) continue;
        // Order matters in this comparison: when both keys are named, armor comes first.
        EXPECT_EQ(unplayable->keys, *c.named);
        EXPECT_EQ(unplayable->why, c.health == 0 ? "start health must be at least 1"
                                                 : "start health and armor, each counted as at "
                                                   "least the 200 pickups give, may add up to at "
                                                   "most 32767");
    }
}

// Several names may share one profile, such as novice and easy. A name has to match as a whole,
// without trimming: " hard" and "expert1" give no profile.
TEST(BotProfiles, NamesIgnoringAsciiCase) {
    const std::pair<const char*, std::optional<BotProfile>> cases[] = {
        {"legacy", BotProfile::LegacyV1},
        {"Dummy", BotProfile::DummyV1},
        {"modern", BotProfile::ModernV1},
        {"RIVAL", BotProfile::ModernV1},
        {"novice", BotProfile::NoviceV1},
        {"easy", BotProfile::NoviceV1},
        {"expert", BotProfile::ExpertV1},
        {"HARD", BotProfile::ExpertV1},
        {"Ace", BotProfile::ExpertV1},
        {"expert1", {}},
        {" hard", {}},
        {"", {}},
        {"expert-v1", {}},
    };
    for (const auto& [text, profile] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(world_rules::parse_bot_profile(text), profile);
    }
}

// A preset call that answers a rules value for every pair (each distinct by
// its start health) and records what it was asked.
struct PresetRecorder {
    // Mutable because source() is const and its callback still has to append here. Entries pile up
    // over all runs that share the recorder.
    mutable std::vector<std::pair<GameModeKind, PresetKind>> asked;
    // The one pair to answer with no rules; while this is empty nothing is refused.
    std::optional<std::pair<GameModeKind, PresetKind>> refused;

    static PresetRules rules_of(GameModeKind mode, PresetKind preset) {
        PresetRules rules;
        // The factor of 100 leaves room for the preset's number, so a stored start health tells
        // which mode and preset were applied last, as long as preset numbers stay below 100.
        rules.start_health =
            100 * (qz_server::game_mode::number(mode) + 1) + static_cast<int>(preset);
        // A fixed value, so that a later g_fraglimit setting can be seen to replace it.
        rules.fraglimit = 20;
        rules.armor_absorb_bits = 0x3F2AAAABu;
        return rules;
    }
    // The callback holds a pointer to this recorder, which must outlive it.
    qz_server::presets::PresetRulesSource source() const {
        return
            [this](GameModeKind mode, PresetKind preset) -> qz_server::presets::PresetRulesAnswer {
                // Recorded ahead of the refusal check, so a refused pair shows up in the list as
                // well.
                asked.emplace_back(mode, preset);
                // An empty optional means the preset does not apply to the mode; the caller turns
                // it into an error.
                if (refused == std::pair{mode, preset}) return std::optional<PresetRules>{};
                return std::optional<PresetRules>{rules_of(mode, preset)};
            };
    }
};

// Everything one run leaves behind. After a failure the table and mode still show what was applied
// before it, which the tests on stopping rely on.
struct InitialParamsRun {
    qz_server::server_parameters::ServerParameters parameters;
    GameModeKind mode = GameModeKind::Ffa;
    std::vector<std::string> lines;
    // The error's debug form and display text; empty after success.
    std::optional<std::string> failure;
    std::string failure_display;

    // Stores the error as text in both forms, since tests compare either one. Success leaves
    // failure empty, and that is how tests tell the two apart.
    void take(const std::expected<void, qz_server::ServerError>& result) {
        if (result) return;
        failure = qz_server::debug(result.error());
        failure_display = qz_server::display(result.error());
    }
};

// The default map has no spawns and no flag bases, which is enough for modes other than capture
// the flag.
InitialParamsRun run_initial(const Settings& settings, const PresetRecorder& presets,
                             const qz_server::game_map::GameMap& map = {}) {
    InitialParamsRun run;
    // Table and mode are passed by reference and changed in place. The report callback also refers
    // to the local run, so it is valid only during this call.
    run.take(world_rules::apply_initial_game_params(
        run.parameters, run.mode, map, settings, presets.source(),
        [&run](std::string_view line) { run.lines.emplace_back(line); }));
    return run;
}

// Settings apply strictly in list order, so each one can replace what an earlier one stored.
TEST(InitialGameParams, ModeThenPresetThenSingles) {
    const PresetRecorder presets;
    const auto run = run_initial({{"g_mode", "dmm4"},
                                  {"g_preset", "heavyweight"},
                                  {"g_fraglimit", "7x"},
                                  {"sv_name", "ignored"},
                                  {"g_gravity", " 3700.9"}},
                                 presets);
    ASSERT_FALSE(run.failure) << *run.failure;
    EXPECT_EQ(run.mode, GameModeKind::Dmm4);
    const std::vector<std::pair<GameModeKind, PresetKind>> asked = {
        {GameModeKind::Dmm4, PresetKind::Dmm4}, {GameModeKind::Dmm4, PresetKind::Heavyweight}};
    // Two questions for two settings: g_mode brings in the mode's canonical preset, then g_preset
    // asks again using the mode just set.
    EXPECT_EQ(presets.asked, asked);
    // A mode given by name is stored as its number.
    EXPECT_EQ(run.parameters.get("g_mode"), "6");
    EXPECT_EQ(
        run.parameters.get("g_start_health"),
        std::to_string(
            PresetRecorder::rules_of(GameModeKind::Dmm4, PresetKind::Heavyweight).start_health));
    // Here the leading number of "7x" is enough, unlike in a single rule change, where trailing
    // characters make the value invalid.
    EXPECT_EQ(run.parameters.get("g_fraglimit"), "7");  // after the preset's 20
    // A whole number of something is not guessed at.
    EXPECT_FALSE(run.parameters.get("g_gravity"));
    EXPECT_FALSE(run.parameters.get("sv_name"));
    // Comparing the whole list also shows that "7x" and the unknown sv_name are passed over
    // without a line.
    EXPECT_EQ(run.lines, std::vector<std::string>{
                             "qz-server ignoring g_gravity \" 3700.9\": not a whole number"});

    // Every other mode's canonical preset is the standard one.
    const PresetRecorder standard;
    // "03" is read as the number 3. The map needs a flag base for each of the two teams, or this
    // mode ends in an error.
    const auto ctf = run_initial({{"g_mode", "03"}}, standard, [] {
        qz_server::game_map::GameMap map;
        map.spawns.push_back({{0, 0, 0}, 0, 0});
        map.flag_bases = {{{64, 0, 0}, 1}, {{-64, 0, 0}, 2}};
        return map;
    }());
    ASSERT_FALSE(ctf.failure) << *ctf.failure;
    EXPECT_EQ(ctf.mode, GameModeKind::Ctf);
    EXPECT_EQ(ctf.parameters.get("g_mode"), "3");
    EXPECT_EQ(standard.asked, (std::vector<std::pair<GameModeKind, PresetKind>>{
                                  {GameModeKind::Ctf, PresetKind::Standard}}));
}

// An error ends the run but undoes nothing: settings before it stay, settings after it are not
// looked at.
TEST(InitialGameParams, StopsAtTheFirstErrorAndSkipsWhatNamesNothing) {
    const PresetRecorder presets;
    // The empty map has no flag bases: capture the flag stops with its error.
    const auto ctf =
        run_initial({{"g_fraglimit", "5"}, {"g_mode", "ctf"}, {"g_fraglimit", "9"}}, presets);
    ASSERT_TRUE(ctf.failure);
    EXPECT_EQ(*ctf.failure, "InvalidCtfMap { cyan: 0, gold: 0, invalid: 0 }");
    // The map is checked before the mode changes or any preset is asked for, so a bad map leaves
    // both alone.
    EXPECT_EQ(ctf.mode, GameModeKind::Ffa);
    // 5 and not 9: the setting after the failed mode was never reached.
    EXPECT_EQ(ctf.parameters.get("g_fraglimit"), "5");
    EXPECT_TRUE(presets.asked.empty());

    // Values that name no mode are skipped: the mode stays and nothing is asked.
    const auto notModes =
        run_initial({{"g_mode", "abc"}, {"g_mode", "12"}, {"g_mode", "-3"}}, presets);
    ASSERT_FALSE(notModes.failure) << *notModes.failure;
    EXPECT_EQ(notModes.mode, GameModeKind::Ffa);
    EXPECT_FALSE(notModes.parameters.get("g_mode"));
    // Works on the shared recorder only because the capture the flag run above asked for nothing
    // either.
    EXPECT_TRUE(presets.asked.empty());

    // An unknown preset is an error, while an unknown mode is skipped. A shortened name does not
    // count as heavyweight.
    const auto unknown = run_initial({{"g_preset", "heavy"}}, presets);
    ASSERT_TRUE(unknown.failure);
    EXPECT_TRUE(unknown.failure->starts_with("UnknownPreset"));

    PresetRecorder refusing;
    refusing.refused = std::pair{GameModeKind::Ffa, PresetKind::Dmm4};
    // Preset names ignore case: "DMM4" reaches the recorder as the pair it refuses.
    const auto incompatible = run_initial({{"g_preset", "DMM4"}, {"g_fraglimit", "1"}}, refusing);
    ASSERT_TRUE(incompatible.failure);
    EXPECT_EQ(incompatible.failure_display, "the DMM4 preset does not apply to free for all");
    // Neither the setting after the refusal nor the recorder's own frag limit of 20 got into the
    // table.
    EXPECT_FALSE(incompatible.parameters.get("g_fraglimit"));
}

TEST(InitialGameParams, ValuesWithoutANumberAndTheFpsFloorAreReported) {
    const PresetRecorder presets;
    const auto run = run_initial({{"g_fraglimit", "20"},
                                  {"g_fraglimit", "abc"},
                                  {"g_gravity", "x\ty"},
                                  {"g_fps", "10"},
                                  {"g_fps", "120"},
                                  {"g_friction", ".5"},
                                  {"g_fps", "-3"}},
                                 presets);
    ASSERT_FALSE(run.failure) << *run.failure;
    // A text without a number leaves the earlier value in place.
    EXPECT_EQ(run.parameters.get("g_fraglimit"), "20");
    EXPECT_FALSE(run.parameters.get("g_gravity"));
    // A fraction is fine for this parameter, and it is stored in normal form with a leading zero.
    EXPECT_EQ(run.parameters.get("g_friction"), "0.5");
    // The last g_fps wins. The floor is 16 because 1000 / 16 is 62.5 ms, within the 64 ms limit,
    // while 1000 / 15 is already over 66.
    EXPECT_EQ(run.parameters.get("g_fps"), "16");
    // Lines come in the order of the settings. The tab is written as a backslash and a t, so a
    // value cannot put control characters into the output. The accepted 120 gives no line.
    const std::vector<std::string> lines = {
        "qz-server ignoring g_fraglimit \"abc\": not a number",
        "qz-server ignoring g_gravity \"x\\ty\": not a number",
        "qz-server g_fps \"10\" would make frames longer than 64 ms; using 16",
        "qz-server g_fps \"-3\" would make frames longer than 64 ms; using 16",
    };
    EXPECT_EQ(run.lines, lines);

    const auto lone = run_initial({{"g_fps", "10"}}, presets);
    EXPECT_EQ(lone.parameters.get("g_fps"), "16");
    // The step is cut to whole milliseconds: 62.5 becomes 62.
    EXPECT_EQ(qz_server::config::step_msec(lone.parameters), std::chrono::milliseconds(62));
}

// Settings that reach the table unchecked (from a map's policy file) are
// told when they are clamped, and stored as the value the game uses.
TEST(InitialGameParams, EveryClampIsReported) {
    const PresetRecorder presets;
    const auto run = run_initial({{"g_fps", "1000"},
                                  {"g_noitem", "70000"},
                                  {"g_itemradius", "-40000"},
                                  {"g_armorabsorb", "7"},
                                  {"g_noweapon", "-1"}},
                                 presets);
    ASSERT_FALSE(run.failure) << *run.failure;
    // Four lines for five settings, as g_noweapon -1 lies within the 16-bit range and needs no
    // clamp.
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "qz-server g_fps \"1000\" is above 500; using 500",
                             "qz-server g_noitem \"70000\" is above 32767; using 32767",
                             "qz-server g_itemradius \"-40000\" is below -32768; using -32768",
                             "qz-server g_armorabsorb \"7\" is above 1; using 1",
                         }));
    EXPECT_EQ(run.parameters.get("g_fps"), "500");
    EXPECT_EQ(run.parameters.get("g_noitem"), "32767");
    // Stored as signed decimal text. The low 16 bits seen in single rule changes, where -32768
    // reads as 32768, are not used in the table.
    EXPECT_EQ(run.parameters.get("g_itemradius"), "-32768");
    EXPECT_EQ(run.parameters.get("g_armorabsorb"), "1");
    EXPECT_EQ(run.parameters.get("g_noweapon"), "-1");
}

TEST(InitialGameParams, WithTheMachinesPresetRules) {
    // The machine's preset rules refuse heavyweight in dmm4; the preset is
    // resolved against the mode set just before it.
    const auto refused = [] {
        // Built by hand because the run helper takes only a recorder as its preset source.
        InitialParamsRun run;
        const Settings settings = {{"g_mode", "dmm4"}, {"g_preset", "heavyweight"}};
        run.take(world_rules::apply_initial_game_params(
            run.parameters, run.mode, {}, settings, machine_policy_stand_in::machine_preset_rules,
            [](std::string_view) {}));
        return run;
    }();
    ASSERT_TRUE(refused.failure);
    EXPECT_EQ(refused.failure_display, "the Heavyweight preset does not apply to DMM4");

    InitialParamsRun run;
    const Settings settings = {
        {"g_mode", "duel"}, {"g_preset", "heavyweight"}, {"g_start_health", "150"}};
    run.take(world_rules::apply_initial_game_params(run.parameters, run.mode, {}, settings,
                                                    machine_policy_stand_in::machine_preset_rules,
                                                    [](std::string_view) {}));
    ASSERT_FALSE(run.failure) << *run.failure;
    // Armor and time limit are not among the settings, so they come from the preset rules. The
    // start health does not: the later setting of 150 replaces the preset's.
    EXPECT_EQ(run.parameters.get("g_start_armor"), "200");
    EXPECT_EQ(run.parameters.get("g_timelimit"), "3");
    EXPECT_EQ(run.parameters.get("g_start_health"), "150");
}

}  // namespace world_rules_test
