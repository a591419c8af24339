// The three policy replies: every decision line byte for byte, the rule
// words of every mode and preset, and the decoding of the raw arguments.
#include "machine/bridge/PolicyReplies.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace QzGameMachine::Bridge::Native {
namespace {

// The arguments of a map with neither objective, no authored policy, a
// change that keeps free for all and asks for no preset.
MapPolicyArguments policyRepliesPlainChange() {
    // The baseline for the map policy rows, which resolves to "commit 0 0 preserve". Members not
    // set here keep their defaults, so a test shows just what it changes.
    MapPolicyArguments a;
    a.map.neutralSpawns = 4;
    a.mode = 0;
    a.requestedPreset = noPolicyRequest;
    return a;
}

// Kind 0 stands for no authored policy, 1 for an authored default and 2 for a map specialized for
// its mode. The values are taken raw, so that invalid ones can be passed too, and the objective
// flags are left for the caller to set.
MapPolicyMapArguments policyRepliesAuthored(uint8_t kind, uint8_t mode, uint8_t preset) {
    MapPolicyMapArguments m;
    m.neutralSpawns = 4;
    m.authoredKind = kind;
    m.authoredMode = mode;
    m.authoredPreset = preset;
    return m;
}

// Checks the frame of a reply, a header line and one decision line, each ended by a newline, and
// returns the decision without its newline. For "map-startup-plan v1\npreserve\n" the first
// newline is at 19 and the size is 29, so substr(20, 8) gives "preserve".
std::string policyRepliesDecisionLine(const std::string& reply, const std::string& header) {
    EXPECT_EQ(std::count(reply.begin(), reply.end(), '\n'), 2) << reply;
    EXPECT_TRUE(reply.starts_with(header + "\n")) << reply;
    EXPECT_TRUE(reply.ends_with("\n")) << reply;
    const size_t first = reply.find('\n');
    return reply.substr(first + 1, reply.size() - first - 2);
}

// Each kind of reply has its own header with its own version, so a change of one format leaves the
// other two headers alone.
std::string policyLine(const MapPolicyArguments& a) {
    return policyRepliesDecisionLine(mapPolicyReply(a), "map-policy-plan v4");
}

std::string startupLine(const MapStartupArguments& a) {
    return policyRepliesDecisionLine(mapStartupReply(a), "map-startup-plan v1");
}

std::string rulesLine(uint8_t mode, uint8_t preset) {
    return policyRepliesDecisionLine(presetRulesReply(mode, preset), "preset-rules v3");
}

// A commit line gives the resulting mode, a reason and either "preserve" or "apply" with the
// preset and thirteen rule words. In these rows the reason is 0 when the asked mode is kept, 1
// when the map's specialized mode takes over and 2 when the mode falls back. A refusal names its
// cause and the values behind it.
TEST(PolicyReplies, MapPolicyLineOfEveryDecision) {
    struct Row {
        std::string what;
        MapPolicyArguments arguments;
        std::string line;
    };
    std::vector<Row> rows;
    rows.push_back(
        {"keep the mode and the rules", policyRepliesPlainChange(), "commit 0 0 preserve"});
    {
        MapPolicyArguments a = policyRepliesPlainChange();
        // Asking for a preset brings out its rules even though the mode stays at 0.
        a.requestedPreset = 1;
        rows.push_back({"a requested preset applied", a,
                        "commit 0 0 apply 1 200 200 20 40 160 3 0 0 1059760811 0 0 0 0"});
    }
    {
        MapPolicyArguments a = policyRepliesPlainChange();
        a.mode = 6;
        a.requestedPreset = 2;
        rows.push_back({"dmm4 with its preset", a,
                        "commit 6 0 apply 2 250 200 255 255 255 3 0 23 1061997773 0 0 0 0"});
    }
    {
        MapPolicyArguments a = policyRepliesPlainChange();
        a.map = policyRepliesAuthored(2, 7, 0);
        // Without this flag mode 7 would be unplayable here. The change asks for mode 0 and no
        // preset, but the specialized map imposes its own mode and applies its preset's rules.
        a.map.sacrifice = 1;
        rows.push_back({"a map specialized for sacrifice", a,
                        "commit 7 1 apply 0 100 0 1 2 8 0 0 0 1059760811 0 0 0 0"});
    }
    {
        MapPolicyArguments a = policyRepliesPlainChange();
        a.mode = 3;
        // The five incapable clients do not block the change, because the mode that results is 0
        // and no longer ctf.
        a.ctfIncapableClients = 5;
        rows.push_back({"ctf on a map without it falls back", a,
                        "commit 0 2 apply 0 100 50 20 40 160 10 50 0 1059760811 0 0 0 0"});
    }
    {
        MapPolicyArguments a = policyRepliesPlainChange();
        // Here ctf comes from the map's own specialization and not from the change, so there is no
        // fallback: the plan is refused as unplayable.
        a.map = policyRepliesAuthored(2, 3, 0);
        rows.push_back({"specialized for ctf without bases", a, "refuse unplayable 3"});
    }
    {
        MapPolicyArguments a = policyRepliesPlainChange();
        a.mode = 2;
        // The refusal gives the preset first and the mode second.
        a.requestedPreset = 1;
        rows.push_back({"preset 1 for tdm", a, "refuse incompatible-preset 1 2"});
    }
    {
        MapPolicyArguments a = policyRepliesPlainChange();
        a.map = policyRepliesAuthored(2, 3, 0);
        // Ctf is playable once the map has the flag and a spawn for each team, which leaves the
        // clients as the one obstacle.
        a.map.ctf = 1;
        a.map.firstTeamSpawns = 1;
        a.map.secondTeamSpawns = 1;
        a.ctfIncapableClients = 2;
        // Set to a different number to show that the count reported belongs to the resulting mode:
        // the line ends in 2, not 9.
        a.sacrificeIncapableClients = 9;
        rows.push_back({"two clients cannot play ctf", a, "refuse incapable-clients 3 2"});
        // Above 2147483647, the largest signed 32-bit value; printed through a signed int it would
        // come out as -294967296.
        a.ctfIncapableClients = 4000000000u;
        rows.push_back({"a count above 31 bits", a, "refuse incapable-clients 3 4000000000"});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(policyLine(row.arguments), row.line);
    }
}

// At startup there is no running mode to keep, so the plan either seeds the map's authored mode
// and preset, preserves what was asked for, or refuses.
TEST(PolicyReplies, StartupLineOfEveryDecision) {
    struct Row {
        std::string what;
        MapStartupArguments arguments;
        std::string line;
    };
    MapStartupArguments nothing;
    nothing.map.neutralSpawns = 2;
    nothing.requestedMode = noPolicyRequest;
    // Built by copying and changing one thing at a time: the seed below differs from this row in
    // its missing sacrifice flag alone.
    MapStartupArguments seeded = nothing;
    seeded.map = policyRepliesAuthored(1, 7, 0);
    seeded.map.sacrifice = 1;
    MapStartupArguments unplayableSeed = seeded;
    unplayableSeed.map.sacrifice = 0;
    MapStartupArguments ctf = nothing;
    ctf.requestedMode = 3;
    MapStartupArguments conflict = nothing;
    conflict.map = policyRepliesAuthored(2, 7, 0);
    conflict.map.sacrifice = 1;
    // An explicit mode 0 against a map specialized for 7. A map change would switch to the map's
    // mode, but startup refuses and names the requested mode first, then the map's.
    conflict.requestedMode = 0;
    MapStartupArguments dmm4 = nothing;
    dmm4.map = policyRepliesAuthored(1, 6, 2);
    const std::vector<Row> rows = {
        {"no policy, no mode", nothing, "preserve"},
        {"the authored mode and preset", seeded, "seed 7 0"},
        {"the authored dmm4 preset", dmm4, "seed 6 2"},
        {"an authored mode the map cannot play", unplayableSeed, "refuse unplayable 7"},
        {"a requested mode the map cannot play", ctf, "refuse unplayable 3"},
        {"ffa on a map specialized for sacrifice", conflict, "refuse specialized-conflict 0 7"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(startupLine(row.arguments), row.line);
    }
}

// The modes each preset suits, read from the presets' own rules rather
// than from the machine.
bool policyRepliesSuits(uint8_t mode, uint8_t preset) {
    // With modes 0 to 7, preset 0 suits all but 6, preset 1 suits 0 and 1, and preset 2 suits 6
    // alone.
    switch (preset) {
        case 0:
            return mode != 6;
        case 1:
            return mode <= 1;
        // Callers pass presets 0 to 2, so this branch stands for preset 2.
        default:
            return mode == 6;
    }
}

// Goes through all 24 pairs of mode and preset. The flag is checked against the table above, the
// words against the policy's own rules, and a few whole lines against fixed text.
TEST(PolicyReplies, PresetRulesOfEveryPair) {
    for (uint8_t mode = 0; mode < 8; ++mode) {
        for (uint8_t preset = 0; preset < 3; ++preset) {
            SCOPED_TRACE(testing::Message() << "mode " << int{mode} << " preset " << int{preset});
            const std::string line = rulesLine(mode, preset);
            const std::string flag = policyRepliesSuits(mode, preset) ? "1" : "0";
            ASSERT_TRUE(line.starts_with("rules " + flag + " ")) << line;
            // "rules ", the flag digit and a space take eight characters; the thirteen words after
            // them hold twelve spaces.
            const std::string words = line.substr(8);
            EXPECT_EQ(std::count(words.begin(), words.end(), ' '), 12) << line;
            // The casts rest on the raw numbers being the enumerators' own values. If either enum
            // were reordered, the wire values would change meaning.
            EXPECT_EQ(words, renderRuleWords(MapPolicy::presetRules(
                                 static_cast<QzGamelogicModel::RespawnMode>(mode),
                                 static_cast<MapPolicy::Preset>(preset))));
        }
    }
    // Values whether or not the preset suits the mode.
    EXPECT_EQ(rulesLine(6, 1), "rules 0 200 200 1 2 8 3 0 0 1059760811 0 0 0 0");
    // Mode 0 gets the ammunition 20 40 160 where mode 6 above gets 1 2 8 under the same preset, so
    // the words depend on the pair and not on the preset alone.
    EXPECT_EQ(rulesLine(0, 1), "rules 1 200 200 20 40 160 3 0 0 1059760811 0 0 0 0");
    EXPECT_EQ(rulesLine(4, 0), "rules 1 100 0 0 999 0 3 7 2 1059760811 0 0 0 0");
    EXPECT_EQ(rulesLine(5, 2), "rules 0 250 200 255 255 255 3 0 23 1061997773 0 0 7 5");
    EXPECT_EQ(rulesLine(3, 0), "rules 1 100 0 1 2 8 10 0 0 1059760811 1 5 0 0");
}

// Puts a telling value in each word, to fix both the order of the output and the width of each
// number. INT64_MIN and INT64_MAX need the full signed 64 bits, and UINT32_MAX must not turn into
// -1.
TEST(PolicyReplies, RuleWordsKeepSignsAndWidths) {
    MapPolicy::RuleWords words;
    words.startHealth = -1;
    words.startArmor = INT64_MIN;
    words.startSlugs = 3;
    words.startRockets = 0;
    words.startCells = INT64_MAX;
    words.timeLimit = -20;
    words.fragLimit = 7;
    words.noItem = UINT32_MAX;
    // The float travels as its bits: 0x80000000 is printed as the unsigned number 2147483648, so a
    // reader gets the exact value back without parsing decimals.
    words.armorAbsorb = QzGamelogicModel::F32Bits{0x80000000u};
    // A flag is written as 1, like the numbers around it, and not as a word.
    words.powerups = true;
    words.captureLimit = -3;
    words.arenaRoundLimit = 0;
    words.arenaRoundTimeLimit = -9;
    EXPECT_EQ(renderRuleWords(words),
              "-1 -9223372036854775808 3 0 9223372036854775807 -20 7 4294967295 2147483648 1 -3 0 "
              "-9");
}

TEST(PolicyReplies, ArgumentDecoding) {
    struct Row {
        std::string what;
        MapPolicyArguments arguments;
        std::string line;
    };
    // Each row starts from a new plain change, so nothing one row sets can leak into the next.
    const auto with = [](auto change) {
        MapPolicyArguments a = policyRepliesPlainChange();
        change(a);
        return a;
    };
    const std::string kept = "commit 0 0 preserve";
    // Two kinds of bad argument are kept apart. A value outside its range, or an authored preset
    // that does not suit its mode, makes the whole reply "invalid" with no detail; arguments that
    // are well formed but cannot be carried out give a refusal with its cause.
    const std::vector<Row> rows = {
        {"no preset requested", with([](auto&) {}), kept},
        // A preset that does not suit the mode is a refusal, not invalid.
        {"requested preset 2", with([](auto& a) { a.requestedPreset = 2; }),
         "refuse incompatible-preset 2 0"},
        {"requested preset 3", with([](auto& a) { a.requestedPreset = 3; }), "invalid"},
        {"requested preset 254", with([](auto& a) { a.requestedPreset = 254; }), "invalid"},
        {"kind 0 reads neither mode nor preset",
         with([](auto& a) { a.map = policyRepliesAuthored(0, 200, 9); }), kept},
        {"kind 1, dmm4 with preset 0",
         with([](auto& a) { a.map = policyRepliesAuthored(1, 6, 0); }), "invalid"},
        {"kind 1, dmm4 with preset 2",
         with([](auto& a) { a.map = policyRepliesAuthored(1, 6, 2); }), kept},
        {"kind 2, mode 8", with([](auto& a) { a.map = policyRepliesAuthored(2, 8, 0); }),
         "invalid"},
        {"kind 2, preset 3", with([](auto& a) { a.map = policyRepliesAuthored(2, 0, 3); }),
         "invalid"},
        {"kind 3", with([](auto& a) { a.map = policyRepliesAuthored(3, 0, 0); }), "invalid"},
        {"kind 255", with([](auto& a) { a.map = policyRepliesAuthored(255, 0, 0); }), "invalid"},
        {"mode 7", with([](auto& a) {
             a.mode = 7;
             // Mode 7 is the highest that decodes, and the flag makes it playable, so the row
             // tests the decoding and not the map.
             a.map.sacrifice = 1;
         }),
         "commit 7 0 preserve"},
        {"mode 8", with([](auto& a) { a.mode = 8; }), "invalid"},
        {"mode 255", with([](auto& a) { a.mode = 255; }), "invalid"},
        {"mode 8 and preset 3", with([](auto& a) {
             // Two bad values at once still give the one word, so the reply does not depend on
             // which is found first.
             a.mode = 8;
             a.requestedPreset = 3;
         }),
         "invalid"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(policyLine(row.arguments), row.line);
    }

    // Any non-zero flag is true.
    MapPolicyArguments ctf = policyRepliesPlainChange();
    ctf.mode = 3;
    ctf.map.firstTeamSpawns = 1;
    ctf.map.secondTeamSpawns = 1;
    // 2 and not 1, so that a comparison with 1 would fail here; 128 below does the same for the
    // sacrifice flag, with just the top bit of a byte set.
    ctf.map.ctf = 2;
    EXPECT_EQ(policyLine(ctf), "commit 3 0 preserve");
    // The same arguments with the flag at 0 fall back to mode 0, which proves that the flag was
    // what made ctf playable above.
    ctf.map.ctf = 0;
    EXPECT_TRUE(policyLine(ctf).starts_with("commit 0 2 apply "));
    MapStartupArguments sacrifice;
    sacrifice.requestedMode = 7;
    sacrifice.map.sacrifice = 128;
    EXPECT_EQ(startupLine(sacrifice), "preserve");

    MapStartupArguments startup;
    // The first value past the modes. 254 follows to show that a large number is not taken for "no
    // request", which is noPolicyRequest alone.
    startup.requestedMode = 8;
    EXPECT_EQ(startupLine(startup), "invalid");
    startup.requestedMode = 254;
    EXPECT_EQ(startupLine(startup), "invalid");
    startup.requestedMode = noPolicyRequest;
    EXPECT_EQ(startupLine(startup), "preserve");
    // No mode is requested from here on, so the verdict rests on the authored values: preset 0
    // does not suit mode 6, which makes the policy invalid.
    startup.map = policyRepliesAuthored(1, 6, 0);
    EXPECT_EQ(startupLine(startup), "invalid");
    // With kind 0 the other two values are not read, so 200 and 9 do no harm.
    startup.map = policyRepliesAuthored(0, 200, 9);
    EXPECT_EQ(startupLine(startup), "preserve");

    // One bad argument is enough, whichever of the two it is.
    EXPECT_EQ(rulesLine(8, 0), "invalid");
    EXPECT_EQ(rulesLine(0, 3), "invalid");
    EXPECT_EQ(rulesLine(255, 255), "invalid");
}

TEST(PolicyReplies, DecodingFunctions) {
    EXPECT_EQ(tryPresetOfValue(0), MapPolicy::Preset::standard);
    EXPECT_EQ(tryPresetOfValue(2), MapPolicy::Preset::dmm4);
    EXPECT_FALSE(tryPresetOfValue(3));
    // 2 to the power 32 has zeros in its low 32 bits. Narrowed before the check it would pass as
    // preset 0, so the range must be tested on the full 64 bits.
    EXPECT_FALSE(tryPresetOfValue(uint64_t{1} << 32));
    EXPECT_EQ(authoredPolicyOfValues(0, 200, 9), AuthoredPolicyOfValues{NoAuthoredPolicy{}});
    using QzGamelogicModel::RespawnMode;
    // The last member tells whether the map is specialized: false for kind 1, true for kind 2.
    const AuthoredPolicyOfValues sacrifice =
        MapPolicy::AuthoredPolicy{RespawnMode::sacrifice, MapPolicy::Preset::standard, false};
    EXPECT_EQ(authoredPolicyOfValues(1, 7, 0), sacrifice);
    const AuthoredPolicyOfValues duel =
        MapPolicy::AuthoredPolicy{RespawnMode::duel, MapPolicy::Preset::heavyweight, true};
    EXPECT_EQ(authoredPolicyOfValues(2, 1, 1), duel);
    // Mode 2 and preset 1 are each in range, but the preset does not suit the mode. An invalid
    // policy is a result of its own, distinct from having none.
    EXPECT_EQ(authoredPolicyOfValues(2, 2, 1), AuthoredPolicyOfValues{InvalidAuthoredPolicy{}});
}

TEST(PolicyReplies, TheManagedBytesAreTheReplies) {
    const std::string invalid = "preset-rules v3\ninvalid\n";
    // An invalid request still gets the header line, so a caller can check the format before it
    // reads the decision.
    const std::vector<uint8_t> bytes = machinePresetRulesManaged(9, 0);
    // The bytes are compared as a whole: the final newline is there, and no terminating zero or
    // length is added.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), invalid);
    const std::vector<uint8_t> policy = machineMapPolicyResolveManaged(policyRepliesPlainChange());
    EXPECT_EQ(std::string(policy.begin(), policy.end()),
              "map-policy-plan v4\ncommit 0 0 preserve\n");
    MapStartupArguments startup;
    startup.requestedMode = noPolicyRequest;
    const std::vector<uint8_t> plan = machineMapStartupResolveManaged(startup);
    EXPECT_EQ(std::string(plan.begin(), plan.end()), "map-startup-plan v1\npreserve\n");
}

}  // namespace
}  // namespace QzGameMachine::Bridge::Native
