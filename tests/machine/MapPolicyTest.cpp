/*
 * Pins the rule words of each mode and preset to written-out values, then checks the functions
 * that decide which mode and rules a map ends up with. The decision tests hand resolve and
 * resolveStartup a map's capabilities, an optional authored policy and the requested or configured
 * mode, and compare the whole decision. A closing sweep runs resolve over a small domain and
 * checks properties instead of exact answers. The tests share only constants and small builders,
 * so each can run alone.
 */
#include "machine/MapPolicy.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace QzGameMachine::MapPolicy {
namespace MapPolicyTest {
namespace {

using M = RespawnMode;
using P = Preset;

// Listed by hand: the loops below cover a new mode only once it is added here.
constexpr std::array<M, 8> allModes{M::ffa,          M::duel,      M::tdm,  M::ctf,
                                    M::midairRocket, M::clanArena, M::dmm4, M::sacrifice};
constexpr std::array<P, 3> allPresets{P::standard, P::heavyweight, P::dmm4};

std::string label(M mode, P preset) {
    return "mode " + std::to_string(static_cast<int>(mode)) + " preset " +
           std::to_string(static_cast<int>(preset));
}

// ---- Presets and baseline rules ----

TEST(MapPolicyPresets, BaselineRowsOfEveryMode) {
    // Holds only the words written per mode. The values common to all eight rows are filled in
    // where the expected RuleWords is built.
    struct Row {
        M mode;
        int64_t health, armor, slugs, rockets, cells, time, frags;
        bool powerups;
        int64_t captures, rounds, roundTime;
    };
    const std::vector<Row> rows{
        {M::ffa, 100, 50, 20, 40, 160, 10, 50, false, 0, 0, 0},
        {M::duel, 100, 0, 1, 2, 8, 5, 0, false, 0, 0, 0},
        {M::tdm, 100, 0, 1, 2, 8, 6, 0, false, 0, 0, 0},
        {M::ctf, 100, 0, 1, 2, 8, 10, 0, true, 5, 0, 0},
        {M::midairRocket, 100, 0, 0, 999, 0, 3, 7, false, 0, 0, 0},
        {M::clanArena, 100, 150, 100, 100, 200, 0, 0, false, 0, 7, 5},
        {M::dmm4, 100, 0, 1, 2, 8, 3, 0, false, 0, 0, 0},
        {M::sacrifice, 100, 0, 1, 2, 8, 0, 0, false, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.mode));
        // The fields are given by position, so their order has to follow RuleWords. The 0 and the
        // armour bits are the same for every mode; 0x3F2AAAAB is 2/3 as a float.
        const RuleWords expected{r.health,   r.armor,    r.slugs,
                                 r.rockets,  r.cells,    r.time,
                                 r.frags,    0,          F32Bits{0x3F2AAAABu},
                                 r.powerups, r.captures, r.rounds,
                                 r.roundTime};
        EXPECT_EQ(baseline(r.mode), expected);
    }
    // A mode number outside the eight reads the sacrifice row.
    EXPECT_EQ(baseline(static_cast<M>(8)), baseline(M::sacrifice));
    EXPECT_EQ(baseline(static_cast<M>(255)), baseline(M::sacrifice));
}

// Builds each expected value from the mode's baseline and changes only what the preset is meant to
// change, so an untouched field that moves is caught as well. A wrong baseline would cancel out
// here; the row test above is what catches it.
TEST(MapPolicyPresets, PresetRulesOfEveryPair) {
    for (M mode : allModes) {
        const RuleWords base = baseline(mode);
        // presetRules adds 2 to noItem for midair rocket under every preset, and nothing for the
        // other modes.
        const uint32_t midairBit = mode == M::midairRocket ? 2u : 0u;

        RuleWords standard = base;
        standard.noItem = midairBit;
        RuleWords heavy = base;
        heavy.startHealth = 200;
        heavy.startArmor = 200;
        heavy.timeLimit = 3;
        heavy.fragLimit = 0;
        heavy.noItem = midairBit;
        RuleWords dmm4 = base;
        // The preset overrides all five starting amounts, but what it does not name stays with the
        // mode: ctf under dmm4 still has its 5 captures and its powerups.
        dmm4.startHealth = 250;
        dmm4.startArmor = 200;
        dmm4.startSlugs = 255;
        dmm4.startRockets = 255;
        dmm4.startCells = 255;
        dmm4.timeLimit = 3;
        dmm4.fragLimit = 0;
        dmm4.noItem = 23u | midairBit;
        dmm4.armorAbsorb = F32Bits{0x3F4CCCCDu};

        // These traces pile up until the loop body ends, so a failure under dmm4 also prints the
        // two labels before it; the latest one is the pair that failed.
        SCOPED_TRACE(label(mode, P::standard));
        EXPECT_EQ(presetRules(mode, P::standard), standard);
        SCOPED_TRACE(label(mode, P::heavyweight));
        EXPECT_EQ(presetRules(mode, P::heavyweight), heavy);
        SCOPED_TRACE(label(mode, P::dmm4));
        EXPECT_EQ(presetRules(mode, P::dmm4), dmm4);
    }
}

// Spells the results out as plain numbers, without going through baseline, so an error shared by
// baseline and presetRules cannot hide. Comparing field by field makes a failure name the field.
TEST(MapPolicyPresets, SuitedPairsGiveTheirPublishedValues) {
    struct Row {
        M mode;
        P preset;
        int64_t health, armor, slugs, rockets, cells, time, frags;
        uint32_t noItem;
        uint32_t armorBits;
    };
    const std::vector<Row> rows{
        {M::ffa, P::heavyweight, 200, 200, 20, 40, 160, 3, 0, 0, 0x3F2AAAABu},
        {M::duel, P::heavyweight, 200, 200, 1, 2, 8, 3, 0, 0, 0x3F2AAAABu},
        {M::dmm4, P::dmm4, 250, 200, 255, 255, 255, 3, 0, 23, 0x3F4CCCCDu},
        {M::midairRocket, P::standard, 100, 0, 0, 999, 0, 3, 7, 2, 0x3F2AAAABu},
        // An unsuited pair: midair rocket's 999 rockets become 255, its bit is already in 23.
        {M::midairRocket, P::dmm4, 250, 200, 255, 255, 255, 3, 0, 23, 0x3F4CCCCDu},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(label(r.mode, r.preset));
        const RuleWords w = presetRules(r.mode, r.preset);
        EXPECT_EQ(w.startHealth, r.health);
        EXPECT_EQ(w.startArmor, r.armor);
        EXPECT_EQ(w.startSlugs, r.slugs);
        EXPECT_EQ(w.startRockets, r.rockets);
        EXPECT_EQ(w.startCells, r.cells);
        EXPECT_EQ(w.timeLimit, r.time);
        EXPECT_EQ(w.fragLimit, r.frags);
        EXPECT_EQ(w.noItem, r.noItem);
        EXPECT_EQ(w.armorAbsorb.bits, r.armorBits);
    }
    EXPECT_EQ(presetRules(M::ffa, P::standard), baseline(M::ffa));
}

// The enum values index the table directly, so its order must follow their numbers. Heavyweight
// suits two modes and dmm4 one, which is also the one mode that standard does not suit.
TEST(MapPolicyPresets, CompatibilityTable) {
    // Rows are presets, columns the modes in number order.
    const std::array<std::array<bool, 8>, 3> table{{
        {true, true, true, true, true, true, false, true},        // standard
        {true, true, false, false, false, false, false, false},   // heavyweight
        {false, false, false, false, false, false, true, false},  // dmm4
    }};
    for (P preset : allPresets)
        for (M mode : allModes) {
            SCOPED_TRACE(label(mode, preset));
            EXPECT_EQ(compatibleWith(preset, mode),
                      table[static_cast<size_t>(preset)][static_cast<size_t>(mode)]);
        }
}

TEST(MapPolicyPresets, Profiles) {
    EXPECT_EQ(profile(P::standard),
              (Profile{MatchLimits{MatchLimits::Keep{}}, 0, false, 0, false}));
    // Fixed{3, 0} repeats the time limit 3 and frag limit 0 that presetRules writes for this
    // preset, while standard keeps the mode's own limits.
    EXPECT_EQ(profile(P::heavyweight),
              (Profile{MatchLimits{MatchLimits::Fixed{3, 0}}, 1, false, 0, false}));
    EXPECT_EQ(profile(P::dmm4), (Profile{MatchLimits{MatchLimits::Fixed{3, 0}}, 2, true, 1, true}));
}

// ---- Map policy decisions ----

Capabilities caps(uint64_t neutral, uint64_t cyan, uint64_t gold, bool ctf, bool sacrifice) {
    // The two flags say whether the map can carry ctf and sacrifice. ctf depends on the spawn
    // counts as well.
    return Capabilities{SpawnTagCounts{neutral, cyan, gold}, ctf, sacrifice};
}

// Teams are covered by one neutral spawn or by at least one spawn of each team: {0, 3, 0} fails
// because gold has none, while {0, 1, 1} passes. The 0xFFFFFFFF rows check that very large counts
// do not upset the answer.
TEST(MapPolicyDecisions, SpawnTagsCoverTeams) {
    struct Row {
        SpawnTagCounts counts;
        bool covered;
    };
    const std::vector<Row> rows{
        {{0, 0, 0}, false},          {{1, 0, 0}, true}, {{0, 3, 0}, false},
        {{0, 0, 3}, false},          {{0, 1, 1}, true}, {{0, 0xFFFFFFFFu, 0xFFFFFFFFu}, true},
        {{0xFFFFFFFFu, 0, 0}, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.counts.neutral) + "," + std::to_string(r.counts.cyan) + "," +
                     std::to_string(r.counts.gold));
        EXPECT_EQ(SpawnTagCounts::coverTeams(r.counts), r.covered);
    }
}

// ctf needs both its flag and covered teams: three cyan spawns alone fail despite the flag, and a
// neutral spawn fails without it. Sacrifice needs only its flag, and the six other modes pass with
// nothing at all.
TEST(MapPolicyDecisions, Permits) {
    for (M mode : {M::ffa, M::duel, M::tdm, M::midairRocket, M::clanArena, M::dmm4})
        EXPECT_TRUE(Capabilities::permits(caps(0, 0, 0, false, false), mode));
    EXPECT_FALSE(Capabilities::permits(caps(0, 3, 0, true, true), M::ctf));
    EXPECT_TRUE(Capabilities::permits(caps(1, 0, 0, true, false), M::ctf));
    EXPECT_FALSE(Capabilities::permits(caps(1, 0, 0, false, true), M::ctf));
    EXPECT_TRUE(Capabilities::permits(caps(0, 0, 0, false, true), M::sacrifice));
    EXPECT_FALSE(Capabilities::permits(caps(5, 5, 5, true, false), M::sacrifice));
}

// The mode is given apart from the plan because a preserve plan names none, and the decision still
// has to say which mode is played.
PolicyDecision commitOf(RulesPlan plan, M mode, PolicyAdjustment adjustment) {
    return PolicyDecision{PolicyDecision::Commit{std::move(plan), mode, adjustment}};
}

// resolve settles the mode first, then judges preset and clients against that mode and not the one
// asked for. So ctf with dmm4 on a plain map is refused as dmm4 with ffa.
TEST(MapPolicyDecisions, ResolveCases) {
    const Capabilities plain = caps(4, 0, 0, false, false);
    const Capabilities ctfMap = caps(0, 2, 2, true, false);
    const AuthoredPolicy tdmPolicy{M::tdm, P::standard, false};
    // The last field marks a specialized policy. It overrides the requested mode, as ffa turning
    // into ctf shows, whereas the plain tdm policy serves only as a fallback.
    const AuthoredPolicy ctfSpecial{M::ctf, P::standard, true};
    const AuthoredPolicy sacrificeSpecial{M::sacrifice, P::standard, true};

    struct Row {
        const char* what;
        // After the preset come two client counts, first those that cannot play ctf and then those
        // that cannot play sacrifice; the requested mode is last.
        PolicyRequest request;
        PolicyDecision expected;
    };
    // An unplayable mode is treated differently by where it came from: a requested ctf falls back
    // to the policy's mode or to ffa, but a specialized sacrifice without a layout is refused.
    const std::vector<Row> rows{
        {"tdm without preset or policy",
         {plain, std::nullopt, std::nullopt, 0, 0, M::tdm},
         commitOf(RulesPlan::preserve(), M::tdm, PolicyAdjustment::asRequested)},
        {"ctf on an unfit map falls back to ffa standard",
         {plain, std::nullopt, std::nullopt, 0, 0, M::ctf},
         commitOf(RulesPlan::apply(M::ffa, P::standard), M::ffa, PolicyAdjustment::fallback)},
        {"ctf on an unfit map with a tdm policy falls back to it",
         {plain, tdmPolicy, std::nullopt, 0, 0, M::ctf},
         commitOf(RulesPlan::apply(M::tdm, P::standard), M::tdm, PolicyAdjustment::fallback)},
        {"ffa with preset dmm4",
         {plain, std::nullopt, P::dmm4, 0, 0, M::ffa},
         PolicyDecision{PolicyDecision::RefuseIncompatiblePreset{P::dmm4, M::ffa}}},
        {"duel with heavyweight",
         {plain, std::nullopt, P::heavyweight, 0, 0, M::duel},
         commitOf(RulesPlan::apply(M::duel, P::heavyweight), M::duel,
                  PolicyAdjustment::asRequested)},
        {"ffa on a map made for ctf",
         {ctfMap, ctfSpecial, std::nullopt, 0, 0, M::ffa},
         commitOf(RulesPlan::apply(M::ctf, P::standard), M::ctf, PolicyAdjustment::specialized)},
        {"ffa on a map made for ctf with two incapable clients",
         {ctfMap, ctfSpecial, std::nullopt, 2, 0, M::ffa},
         PolicyDecision{PolicyDecision::RefuseIncapableClients{2, M::ctf}}},
        {"ctf asked for on a map made for ctf ignores the client counts",
         {ctfMap, ctfSpecial, std::nullopt, 2, 3, M::ctf},
         commitOf(RulesPlan::preserve(), M::ctf, PolicyAdjustment::asRequested)},
        {"ffa on a map made for sacrifice without a layout",
         {plain, sacrificeSpecial, std::nullopt, 0, 0, M::ffa},
         PolicyDecision{PolicyDecision::RefuseUnplayable{M::sacrifice}}},
        {"unplayable ctf with preset dmm4 falls back to ffa and refuses the preset",
         {plain, std::nullopt, P::dmm4, 0, 0, M::ctf},
         PolicyDecision{PolicyDecision::RefuseIncompatiblePreset{P::dmm4, M::ffa}}},
        {"a requested preset wins over the specialized map's own",
         {ctfMap, ctfSpecial, P::standard, 0, 0, M::duel},
         commitOf(RulesPlan::apply(M::ctf, P::standard), M::ctf, PolicyAdjustment::specialized)},
        {"a requested preset on the specialized mode that does not suit it",
         {ctfMap, ctfSpecial, P::heavyweight, 0, 0, M::ffa},
         PolicyDecision{PolicyDecision::RefuseIncompatiblePreset{P::heavyweight, M::ctf}}},
        {"a fallback into sacrifice counts the sacrifice-incapable clients",
         {caps(0, 0, 0, false, true), AuthoredPolicy{M::sacrifice, P::standard, false},
          std::nullopt, 0, 1, M::ctf},
         PolicyDecision{PolicyDecision::RefuseIncapableClients{1, M::sacrifice}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(resolve(r.request), r.expected);
    }
}

// Startup knows no clients and no requested preset, and in these rows it never falls back: an
// unplayable mode is refused. A configured mode that differs from a specialized one is a conflict
// here, where resolve would move the request over.
TEST(MapPolicyDecisions, ResolveStartupCases) {
    const Capabilities plain = caps(4, 0, 0, false, false);
    const Capabilities ctfMap = caps(0, 2, 2, true, false);
    const AuthoredPolicy dmm4Policy{M::dmm4, P::dmm4, false};
    const AuthoredPolicy ctfSpecial{M::ctf, P::standard, true};

    struct Row {
        const char* what;
        StartupRequest request;
        StartupDecision expected;
    };
    // The order of the checks shows in the row with tdm configured and an unplayable ctf policy.
    // Both a conflict and an unplayable mode apply, and the unplayable ctf is the one reported.
    const std::vector<Row> rows{
        {"no configured mode seeds the policy",
         {plain, dmm4Policy, std::nullopt},
         StartupDecision{StartupDecision::Seed{M::dmm4, P::dmm4}}},
        {"a configured mode keeps its own over a plain policy",
         {plain, dmm4Policy, M::ffa},
         StartupDecision{StartupDecision::Preserve{}}},
        {"configured tdm on a map made for ctf",
         {ctfMap, ctfSpecial, M::tdm},
         StartupDecision{StartupDecision::RefuseSpecializedConflict{M::tdm, M::ctf}}},
        {"configured ctf on a map made for ctf",
         {ctfMap, ctfSpecial, M::ctf},
         StartupDecision{StartupDecision::Preserve{}}},
        {"configured sacrifice without a layout",
         {plain, std::nullopt, M::sacrifice},
         StartupDecision{StartupDecision::RefuseUnplayable{M::sacrifice}}},
        {"a specialized mode the map cannot play is named first",
         {plain, ctfSpecial, M::tdm},
         StartupDecision{StartupDecision::RefuseUnplayable{M::ctf}}},
        {"nothing configured and no policy",
         {plain, std::nullopt, std::nullopt},
         StartupDecision{StartupDecision::Preserve{}}},
        {"a seeded policy the map cannot play",
         {plain, ctfSpecial, std::nullopt},
         StartupDecision{StartupDecision::RefuseUnplayable{M::ctf}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(resolveStartup(r.request), r.expected);
    }
}

// Over a small exhaustive domain: a commit is always playable, clients refuse
// only a move into ctf or sacrifice that the requester did not ask for, and
// the rules are preserved only for the requested mode without a preset.
TEST(MapPolicyDecisions, PropertiesOverAnExhaustiveDomain) {
    // No policy plus the ten compatible pairs, each plain and specialized, makes 21 entries. With
    // the other dimensions the sweep calls resolve 21,504 times.
    std::vector<std::optional<AuthoredPolicy>> authored{std::nullopt};
    for (M mode : allModes)
        for (P preset : allPresets)
            if (compatibleWith(preset, mode))
                for (bool specialized : {false, true})
                    authored.push_back(AuthoredPolicy{mode, preset, specialized});
    // Two of the sets cover the teams and two do not, so ctf is seen both playable and unplayable
    // even where the map has its flag.
    const std::vector<SpawnTagCounts> tagSets{{0, 0, 0}, {1, 0, 0}, {0, 3, 0}, {0, 1, 1}};
    const std::vector<std::optional<Preset>> presets{std::nullopt, P::standard, P::heavyweight,
                                                     P::dmm4};
    size_t commits = 0;
    for (const SpawnTagCounts& tags : tagSets)
        for (bool ctf : {false, true})
            for (bool sacrifice : {false, true})
                for (const auto& policy : authored)
                    for (const auto& preset : presets)
                        for (M mode : allModes)
                            for (uint64_t incapable : {uint64_t{0}, uint64_t{2}}) {
                                // Both client counts get the same number, so a refusal must report
                                // it whichever of the two modes caused it.
                                const PolicyRequest request{Capabilities{tags, ctf, sacrifice},
                                                            policy,
                                                            preset,
                                                            incapable,
                                                            incapable,
                                                            mode};
                                const PolicyDecision decision = resolve(request);
                                if (const auto* commit =
                                        std::get_if<PolicyDecision::Commit>(&decision.value)) {
                                    ++commits;
                                    ASSERT_TRUE(
                                        Capabilities::permits(request.capabilities, commit->mode));
                                    if (std::holds_alternative<RulesPlan::Preserve>(
                                            commit->plan.value)) {
                                        ASSERT_EQ(commit->mode, mode);
                                        ASSERT_FALSE(preset.has_value());
                                    }
                                }
                                if (const auto* refuse =
                                        std::get_if<PolicyDecision::RefuseIncapableClients>(
                                            &decision.value)) {
                                    ASSERT_NE(refuse->mode, mode);
                                    ASSERT_TRUE(refuse->mode == M::ctf ||
                                                refuse->mode == M::sacrifice);
                                    ASSERT_EQ(refuse->clients, incapable);
                                }
                            }
    // The checks above sit behind the kind of decision, so without a single commit they would pass
    // untested.
    EXPECT_GT(commits, 0u);
}

}  // namespace
}  // namespace MapPolicyTest
}  // namespace QzGameMachine::MapPolicy
