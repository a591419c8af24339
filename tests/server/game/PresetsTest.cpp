/*
 * Checks the names of game modes and presets, and the path a preset's rules take from the
 * machine's answer to server parameters, live rules and descriptive text. One sample rule set
 * feeds most of the value tests. The resolve and classify tests replace the machine with a table
 * whose source reads it at call time, so a test can edit the table between calls. Classification
 * runs the other way from applying: rules are first written into live rules, then recognised again
 * by comparing values.
 */
#include "server/game/presets.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <map>

namespace presets_test {

using qz_server::game_mode::GameModeKind;
using qz_server::presets::PresetKind;
using qz_server::presets::PresetRules;
namespace game_mode = qz_server::game_mode;
namespace presets = qz_server::presets;

// Two parsers are compared. The general one takes digits and aliases, while the discovery one
// takes a single name per mode; both are exact about case.
TEST(GameModeNames, ParseAndDiscoveryNames) {
    // An empty optional means the text is refused. Spaces are not trimmed, and "07" fails although
    // "7" is a mode, so a padded number does not count.
    const std::pair<const char*, std::optional<GameModeKind>> parsed[] = {
        {"0", GameModeKind::Ffa},
        {"ffa", GameModeKind::Ffa},
        {"1", GameModeKind::Duel},
        {"duel", GameModeKind::Duel},
        {"1v1", GameModeKind::Duel},
        {"2", GameModeKind::Tdm},
        {"tdm", GameModeKind::Tdm},
        {"3", GameModeKind::Ctf},
        {"ctf", GameModeKind::Ctf},
        {"4", GameModeKind::MidairRocket},
        {"midair", GameModeKind::MidairRocket},
        {"midair-rocket", GameModeKind::MidairRocket},
        {"5", GameModeKind::ClanArena},
        {"ca", GameModeKind::ClanArena},
        {"clan-arena", GameModeKind::ClanArena},
        {"6", GameModeKind::Dmm4},
        {"dmm4", GameModeKind::Dmm4},
        {"7", GameModeKind::Sacrifice},
        {"sacrifice", GameModeKind::Sacrifice},
        {"1V1", {}},
        {" ffa", {}},
        {"Ffa", {}},
        {"8", {}},
        {"", {}},
        {"07", {}},
        {"ffa ", {}},
    };
    for (const auto& [text, mode] : parsed) {
        SCOPED_TRACE(text);
        EXPECT_EQ(game_mode::parse(text), mode);
    }
    // The digits and longer aliases accepted above must fail here, which leaves one spelling per
    // mode.
    const std::pair<const char*, std::optional<GameModeKind>> discovery[] = {
        {"ffa", GameModeKind::Ffa},
        {"duel", GameModeKind::Duel},
        {"tdm", GameModeKind::Tdm},
        {"ctf", GameModeKind::Ctf},
        {"midair", GameModeKind::MidairRocket},
        {"ca", GameModeKind::ClanArena},
        {"dmm4", GameModeKind::Dmm4},
        {"sacrifice", GameModeKind::Sacrifice},
        {"0", {}},
        {"1v1", {}},
        {"clan-arena", {}},
        {"midair-rocket", {}},
        {"FFA", {}},
    };
    for (const auto& [text, mode] : discovery) {
        SCOPED_TRACE(text);
        EXPECT_EQ(game_mode::parse_discovery_name(text), mode);
    }
    // Indexed by mode number, so the order must follow the numbers 0 to 7 used in the first table.
    const char* displays[] = {
        "free for all", "tournament", "team deathmatch", "capture the flag", "midair rocket",
        "clan arena",   "DMM4",       "sacrifice"};
    for (const GameModeKind mode : game_mode::allModes) {
        EXPECT_EQ(game_mode::display_name(mode), displays[game_mode::number(mode)]);
        EXPECT_EQ(game_mode::parse_discovery_name(game_mode::discovery_name(mode)), mode);
        // Builds the digit from the mode number, for example '0' + 3 gives "3" for capture the
        // flag. This works only while mode numbers stay below 10.
        EXPECT_EQ(
            game_mode::parse(std::string(1, static_cast<char>('0' + game_mode::number(mode)))),
            mode);
    }
}

TEST(PresetNames, ParseTrimsAndIgnoresCaseDiscoveryDoesNot) {
    EXPECT_EQ(presets::parse(" HeavyWeight "), PresetKind::Heavyweight);
    EXPECT_EQ(presets::parse("\tSTANDARD\n"), PresetKind::Standard);
    EXPECT_EQ(presets::parse("Dmm4"), PresetKind::Dmm4);
    // A prefix of a name is not enough; the whole name must match after trimming and case folding.
    EXPECT_EQ(presets::parse("heavy"), std::nullopt);
    EXPECT_EQ(presets::parse_discovery_name(" HeavyWeight "), std::nullopt);
    EXPECT_EQ(presets::parse_discovery_name("Heavyweight"), std::nullopt);
    EXPECT_EQ(presets::parse_discovery_name("heavyweight"), PresetKind::Heavyweight);
    const std::tuple<PresetKind, const char*, const char*> names[] = {
        {PresetKind::Standard, "standard", "Standard"},
        {PresetKind::Heavyweight, "heavyweight", "Heavyweight"},
        {PresetKind::Dmm4, "dmm4", "DMM4"}};
    for (const auto& [preset, canonical, display] : names) {
        EXPECT_EQ(presets::canonical_name(preset), canonical);
        EXPECT_EQ(presets::display_name(preset), display);
    }
}

// The negative values are deliberate test input: they must print with their sign as parameters,
// but not every one can be applied to live rules.
PresetRules sample_rules() {
    PresetRules rules;
    rules.start_health = 100;
    rules.start_armor = 50;
    rules.start_slugs = 10;
    rules.start_rockets = -3;
    rules.start_cells = 0;
    rules.timelimit = 10;
    rules.fraglimit = 50;
    rules.item_mask = 3;
    // The fraction is kept as the raw bits of a float, so it can be compared exactly and turned
    // into text only when needed.
    rules.armor_absorb_bits = std::bit_cast<std::uint32_t>(2.0f / 3.0f);
    rules.capturelimit = 8;
    rules.roundlimit = -1;
    rules.roundtimelimit = 2;
    rules.powerups = true;
    return rules;
}

// A stand-in for the machine's preset call: a table of answers, with one
// (mode, preset) pair failing as a call.
struct PresetTable {
    // A pair missing from the map means that the preset does not apply to that mode, which is an
    // answer and not an error.
    std::map<std::pair<GameModeKind, PresetKind>, PresetRules> rules;
    std::optional<std::pair<GameModeKind, PresetKind>> failing;
    // Mutable because source() is const, yet the function it returns counts calls through this
    // object.
    mutable int calls = 0;

    presets::PresetRulesSource source() const {
        // Captures this, not a copy, so the table must outlive the source and stay where it is.
        // Later edits to the rules or the failing pair take effect on the next call.
        return [this](GameModeKind mode, PresetKind preset) -> presets::PresetRulesAnswer {
            ++calls;
            // Checked before the lookup, so a failing pair reports an error even when it has
            // rules. An empty optional equals no pair, so by default nothing fails.
            if (failing == std::pair{mode, preset}) {
                return std::unexpected(presets::PolicyCallError{"unknown native status 9"});
            }
            const auto found = rules.find({mode, preset});
            // Success holding an empty optional, which callers must tell apart from the error
            // above.
            if (found == rules.end()) return std::optional<PresetRules>{};
            return std::optional<PresetRules>{found->second};
        };
    }
};

TEST(PresetRulesValues, ParamsAndParameters) {
    const PresetRules rules = sample_rules();
    const auto params = rules.params();
    const std::pair<const char*, const char*> expected[] = {
        {"g_start_health", "100"}, {"g_start_armor", "50"}, {"g_start_slugs", "10"},
        {"g_start_rockets", "-3"}, {"g_start_cells", "0"},  {"g_timelimit", "10"},
        {"g_fraglimit", "50"},     {"g_noitem", "3"},       {"g_armorabsorb", "0.6666667"},
        {"g_powerups", "1"},       {"g_capturelimit", "8"}, {"g_roundlimit", "-1"},
        {"g_roundtimelimit", "2"}};
    // Compares by position, so the order of the 13 parameters is fixed as well as their text.
    for (std::size_t i = 0; i < 13; ++i) {
        EXPECT_EQ(params[i].first, expected[i].first);
        EXPECT_EQ(params[i].second, expected[i].second);
    }
    // The text is short and never uses an exponent: 1e-7 is written out as 0.0000001 and 3e10 as
    // 30000000000. Negative zero keeps its sign.
    const std::pair<float, const char*> floats[] = {
        {0.5f, "0.5"},   {1.0f, "1"}, {0.1f, "0.1"}, {1e-7f, "0.0000001"}, {3e10f, "30000000000"},
        {-2.5f, "-2.5"}, {0.0f, "0"}, {-0.0f, "-0"}, {123.456f, "123.456"}};
    for (const auto& [value, text] : floats) {
        EXPECT_EQ(presets::float_text(std::bit_cast<std::uint32_t>(value)), text);
    }
    qz_server::server_parameters::ServerParameters parameters;
    parameters.set_param("g_start_health", "1");
    parameters.set_param("g_fps", "60");
    rules.apply_to_parameters(parameters);
    EXPECT_EQ(parameters.get("g_start_health"), "100");
    EXPECT_EQ(parameters.get("g_armorabsorb"), "0.6666667");
    EXPECT_EQ(parameters.get("g_fps"), "60");
    // 13 preset values plus g_fps make 14. The old g_start_health was overwritten, not added a
    // second time, and g_fps was left alone.
    EXPECT_EQ(parameters.values.size(), 14u);
}

TEST(PresetRulesValues, ApplyToLiveRules) {
    PresetRules rules = sample_rules();
    // Replaces the sample's -3, as starting amounts have to be nonnegative to be applied.
    rules.start_rockets = 4;
    qz_server::vorn_game_machine::LiveRules live;
    // A marker outside the preset's values; it must come through unchanged.
    live.rail_damage = 77;
    ASSERT_TRUE(rules.apply_to_live_rules(live));
    EXPECT_EQ(live.start_health, 100u);
    EXPECT_EQ(live.start_rockets, 4u);
    // Minutes become milliseconds: 10 * 60000 = 600000.
    EXPECT_EQ(live.time_limit_ms, 600000u);
    EXPECT_EQ(live.frag_limit, 50u);
    EXPECT_EQ(live.noitem_mask, 3u);
    EXPECT_EQ(live.armor_absorb_bits, rules.armor_absorb_bits);
    EXPECT_TRUE(live.powerups);
    EXPECT_EQ(live.capture_limit, 8u);
    EXPECT_EQ(live.arena_round_limit, 0u);  // -1 raised to 0
    EXPECT_EQ(live.arena_round_time_limit_ms, 120000u);
    EXPECT_EQ(live.rail_damage, 77u);  // not a preset value

    // Negative capture and round limits are raised to 0 and not refused, so -5 minutes becomes 0
    // ms and does not wrap to a huge unsigned value.
    PresetRules negativeRound = rules;
    negativeRound.capturelimit = -2;
    negativeRound.roundtimelimit = -5;
    ASSERT_TRUE(negativeRound.apply_to_live_rules(live));
    EXPECT_EQ(live.capture_limit, 0u);
    EXPECT_EQ(live.arena_round_time_limit_ms, 0u);

    struct Refusal {
        std::int32_t PresetRules::* field;
        std::int32_t value;
        const char* message;
    };
    // Unlike the round limits, these fields make the whole call fail when negative. The messages
    // use the live rules' spelling, such as time_limit for timelimit, and the item mask has its
    // own wording.
    const Refusal refusals[] = {
        {&PresetRules::start_health, -5, "Vorn preset rules are nonnegative: start_health -5"},
        {&PresetRules::start_cells, -1, "Vorn preset rules are nonnegative: start_cells -1"},
        {&PresetRules::timelimit, -1, "Vorn preset rules are nonnegative: time_limit -1"},
        {&PresetRules::fraglimit, -1, "Vorn preset rules are nonnegative: frag_limit -1"},
        {&PresetRules::item_mask, -1, "Vorn preset item masks are nonnegative: -1"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.message);
        PresetRules bad = rules;
        // The member pointer picks the one field to spoil; the rest of the copy stays valid, so
        // the message can only come from that field.
        bad.*refusal.field = refusal.value;
        qz_server::vorn_game_machine::LiveRules untouched;
        untouched.start_health = 3;
        const auto before = untouched;
        const auto applied = bad.apply_to_live_rules(untouched);
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error(), refusal.message);
        // The full comparison shows that a refusal writes nothing, so a caller keeps its previous
        // rules and not a half-applied preset.
        EXPECT_EQ(untouched, before);
    }
}

TEST(PresetRulesValues, Describe) {
    PresetRules rules = sample_rules();
    EXPECT_EQ(rules.describe(),
              "100 health \u00b7 50 armor \u00b7 10 min \u00b7 50 frags \u00b7 no "
              "rail-ammo/rocket-ammo pickups");
    // Bit 5 has no pickup name, so the pickup part disappears although the mask is not zero.
    rules.item_mask = 32;
    EXPECT_EQ(rules.describe(), "100 health \u00b7 50 armor \u00b7 10 min \u00b7 50 frags");
    // 31 sets all five named bits, which is shortened to "no pickups" in place of a list. Zero
    // armor is spelled out, while a zero frag limit is just left out as long as a time limit
    // remains.
    rules.item_mask = 31;
    rules.start_armor = 0;
    rules.fraglimit = 0;
    EXPECT_EQ(rules.describe(),
              "100 health \u00b7 no starting armor \u00b7 10 min \u00b7 no pickups");
    // 0x14 sets bits 2 and 4, so two names that are not neighbours are joined.
    rules.item_mask = 0x14;
    rules.timelimit = 0;
    rules.fraglimit = 20;
    EXPECT_EQ(
        rules.describe(),
        "100 health \u00b7 no starting armor \u00b7 20 frags \u00b7 no shaft-ammo/health pickups");
    rules.fraglimit = 0;
    rules.item_mask = 0;
    // With both the time and frag limits at zero, one phrase stands in for the two missing parts.
    EXPECT_EQ(rules.describe(), "100 health \u00b7 no starting armor \u00b7 no limits");
}

TEST(Presets, ResolveFromTheMachineAnswer) {
    PresetTable table;
    table.rules[{GameModeKind::Tdm, PresetKind::Standard}] = sample_rules();
    table.failing = std::pair{GameModeKind::Ffa, PresetKind::Dmm4};
    const auto source = table.source();

    // The name is trimmed for the error but keeps its case. The zero call count shows that an
    // unknown name is rejected before the machine is asked.
    const auto unknown = presets::resolve(GameModeKind::Tdm, "Foo ", source);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(debug(unknown.error()),
              "UnknownPreset { name: \"Foo\", known: \"standard, heavyweight, dmm4\" }");
    EXPECT_EQ(table.calls, 0);

    const auto failing = presets::resolve(GameModeKind::Ffa, "dmm4", source);
    ASSERT_FALSE(failing);
    EXPECT_EQ(display(failing.error()),
              "Vorn game machine executor failed closed: Vorn preset policy could not be read: "
              "unknown native status 9");

    // The table has no entry for this pair, so the empty answer becomes an error naming both the
    // preset and the mode.
    const auto unsuitable = presets::resolve(GameModeKind::Tdm, "heavyweight", source);
    ASSERT_FALSE(unsuitable);
    EXPECT_EQ(display(unsuitable.error()),
              "the Heavyweight preset does not apply to team deathmatch");

    const auto resolved = presets::resolve(GameModeKind::Tdm, " Standard", source);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->first, PresetKind::Standard);
    EXPECT_EQ(resolved->second, sample_rules());

    // rules_for turns a failed call into an empty result, whereas try_rules_for keeps it as an
    // error. Use the latter where "does not apply" and "could not be read" must differ.
    EXPECT_EQ(presets::rules_for(GameModeKind::Ffa, PresetKind::Dmm4, source), std::nullopt);
    EXPECT_FALSE(presets::try_rules_for(GameModeKind::Ffa, PresetKind::Dmm4, source));
    EXPECT_EQ(presets::rules_for(GameModeKind::Tdm, PresetKind::Standard, source), sample_rules());
}

TEST(Presets, ClassifyComparesAllThirteenValues) {
    PresetRules standard = sample_rules();
    // Both sample negatives are replaced: -3 rockets could not be applied, and a round limit of -1
    // would reach the live rules as 0.
    standard.start_rockets = 5;
    standard.roundlimit = 3;
    PresetRules heavy = standard;
    heavy.start_health = 200;
    PresetTable table;
    table.rules[{GameModeKind::Ffa, PresetKind::Standard}] = standard;
    table.rules[{GameModeKind::Ffa, PresetKind::Heavyweight}] = heavy;
    // Dmm4 gets the same values as Heavyweight, so the checks below also fix which name wins a
    // tie: heavyweight.
    table.rules[{GameModeKind::Ffa, PresetKind::Dmm4}] = heavy;
    const auto source = table.source();

    qz_server::vorn_game_machine::LiveRules live;
    ASSERT_TRUE(heavy.apply_to_live_rules(live));
    EXPECT_EQ(presets::classify(GameModeKind::Ffa, live, source), "heavyweight");
    // Whole minutes, rounded down: 600000 + 59999 ms still reads as 10 minutes.
    live.time_limit_ms += 59999;
    EXPECT_EQ(presets::classify(GameModeKind::Ffa, live, source), "heavyweight");
    // One more millisecond makes 660000, a full 11 minutes, which no preset in the table has.
    live.time_limit_ms += 1;
    EXPECT_EQ(presets::classify(GameModeKind::Ffa, live, source), "custom");

    // Applying the standard rules also resets the time limit that was pushed up above.
    ASSERT_TRUE(standard.apply_to_live_rules(live));
    EXPECT_EQ(presets::classify(GameModeKind::Ffa, live, source), "standard");
    // A failing call skips its preset.
    table.failing = std::pair{GameModeKind::Ffa, PresetKind::Standard};
    // With Standard skipped, the other two remain, and their 200 health does not match the live
    // 100. The failure is not reported; the result is simply "custom".
    EXPECT_EQ(presets::classify(GameModeKind::Ffa, live, source), "custom");
    // Cleared before the checks below, or they would give "custom" whatever was changed.
    table.failing.reset();

    // Each of the 13 values counts.
    const auto differs = [&](auto change) {
        // Works on a fresh copy each time, so changes do not add up and each check tests one value
        // alone.
        qz_server::vorn_game_machine::LiveRules changed = live;
        change(changed);
        return presets::classify(GameModeKind::Ffa, changed, source);
    };
    using Live = qz_server::vorn_game_machine::LiveRules;
    EXPECT_EQ(differs([](Live& l) { l.start_health += 1; }), "custom");
    EXPECT_EQ(differs([](Live& l) { l.start_armor += 1; }), "custom");
    EXPECT_EQ(differs([](Live& l) { l.start_slugs += 1; }), "custom");
    EXPECT_EQ(differs([](Live& l) { l.start_rockets += 1; }), "custom");
    EXPECT_EQ(differs([](Live& l) { l.start_cells += 1; }), "custom");
    // Needs a whole minute, since a smaller step would be rounded away and still match.
    EXPECT_EQ(differs([](Live& l) { l.time_limit_ms += 60000; }), "custom");
    EXPECT_EQ(differs([](Live& l) { l.frag_limit += 1; }), "custom");
    EXPECT_EQ(differs([](Live& l) { l.noitem_mask ^= 4; }), "custom");
    // Flips the lowest bit of the float, which shows that the fraction is compared exactly, with
    // no tolerance.
    EXPECT_EQ(differs([](Live& l) { l.armor_absorb_bits ^= 1; }), "custom");
    EXPECT_EQ(differs([](Live& l) { l.powerups = !l.powerups; }), "custom");
    EXPECT_EQ(differs([](Live& l) { l.capture_limit += 1; }), "custom");
    EXPECT_EQ(differs([](Live& l) { l.arena_round_limit += 1; }), "custom");
    EXPECT_EQ(differs([](Live& l) { l.arena_round_time_limit_ms += 60000; }), "custom");
    // The counter-check: a live value outside the preset does not affect the name.
    EXPECT_EQ(differs([](Live& l) { l.rail_damage += 1; }), "standard");

    // Live counts saturate at 2^31 - 1 before they are compared.
    PresetRules big = standard;
    big.fraglimit = INT32_MAX;
    // The source reads the table on each call, so the replaced entry is used without making a new
    // source.
    table.rules[{GameModeKind::Ffa, PresetKind::Standard}] = big;
    Live saturated = live;
    // 2^40 is clamped to 2147483647 and so equals the preset's limit. Cutting it to its low 32
    // bits would give 0 and no match.
    saturated.frag_limit = 1ull << 40;
    EXPECT_EQ(presets::classify(GameModeKind::Ffa, saturated, source), "standard");
}

}  // namespace presets_test
