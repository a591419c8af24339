// The three policy calls: their replies read strictly, their arguments sent
// in the exports' order, and the real machine's answers to a table of
// requests read back to the decisions the requests imply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/policy.hpp"
#include "tests/support/ExportStandIn.hpp"

namespace policy_calls_test {

namespace policy = qz_game_machine::policy;
using policy::GameMode;
using policy::MapPolicyPlan;
using policy::MapStartupPlan;
using policy::Preset;
using qz_game_machine::display;
using qz_test_support::Export;
using qz_test_support::ExportStandIn;
using qz_test_support::ScriptedReply;

const std::string rulesWords = "100 50 20 40 160 600 50 0 1059760811 1 5 7 300";

// Gives "success" for a result with a value, so that an unexpected success fails the comparison
// with a readable text.
std::string errorOf(const auto& result) {
    return result.has_value() ? std::string("success") : display(result.error());
}

// Adds the prefix that display puts before the message of an Invalid error, so the tables need to
// hold only the message.
std::string invalid(const std::string& message) {
    return "Vorn returned an invalid versioned response: " + message;
}

// A reply is the exact version line followed by one body line. The final newline may be missing or
// be a CR LF pair, but a blank second line already counts as extra.
TEST(PolicyReplies, TheCommonReplyCheck) {
    const struct {
        // A version line without its newline, or with a space after it, counts as a missing
        // header, just like an older version or an empty reply.
        std::string text;
        std::string expected;  // the line, or the error's message
    } cases[] = {
        {"map-policy-plan v4\ncommit 0 0 preserve\n", "commit 0 0 preserve"},
        {"map-policy-plan v4\ncommit 0 0 preserve\r\n", "commit 0 0 preserve"},
        {"map-policy-plan v4\ncommit 0 0 preserve", "commit 0 0 preserve"},
        {"map-policy-plan v4\n", "!empty machine-free response"},
        {"map-policy-plan v4\na\nb\n", "!machine-free response has extra lines"},
        {"map-policy-plan v4\na\n\n", "!machine-free response has extra lines"},
        {"map-policy-plan v3\na\n", "!missing `map-policy-plan v4` header"},
        {"map-policy-plan v4", "!missing `map-policy-plan v4` header"},
        {"map-policy-plan v4 \na\n", "!missing `map-policy-plan v4` header"},
        {"", "!missing `map-policy-plan v4` header"},
    };
    for (const auto& c : cases) {
        const auto line = policy::machine_free_body(c.text, policy::map_policy_version);
        // The mark is cut off before comparing: "!empty machine-free response" expects an error
        // with the message "empty machine-free response".
        if (c.expected.starts_with('!'))
            EXPECT_EQ(errorOf(line), invalid(c.expected.substr(1))) << c.text;
        else
            EXPECT_EQ(line.value_or("(error)"), c.expected) << c.text;
    }
    // The other two parsers use the same check with their own version lines, so a reply meant for
    // another call is refused by its header.
    EXPECT_EQ(errorOf(policy::parse_preset_rules_reply("rules 1\n")),
              invalid("missing `preset-rules v3` header"));
    EXPECT_EQ(errorOf(policy::parse_map_startup_reply("map-policy-plan v4\npreserve\n")),
              invalid("missing `map-startup-plan v1` header"));
}

// The result has two layers: the outer one fails when the text is malformed, the inner one is
// empty when the preset has no rules for the mode.
TEST(PolicyReplies, PresetRules) {
    const auto some =
        policy::parse_preset_rules_reply("preset-rules v3\nrules 1 " + rulesWords + "\n");
    ASSERT_TRUE(some.has_value()) << errorOf(some);
    ASSERT_TRUE(some->has_value());
    // The tenth word, 1, becomes true; the other twelve are kept as numbers.
    const policy::PresetRuleValues expected{100, 50,         20,   40, 160, 600, 50,
                                            0,   1059760811, true, 5,  7,   300};
    EXPECT_EQ(**some, expected);
    // With flag 0 the thirteen words are still present in the line but no values are handed out.
    const auto none =
        policy::parse_preset_rules_reply("preset-rules v3\nrules 0 " + rulesWords + "\n");
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());

    // The extremes of each type have to survive: both signed 32-bit limits, the largest unsigned
    // value for the mask in eighth place, and -1 for the last word.
    const auto edge = policy::parse_preset_rules_reply(
        "preset-rules v3\nrules 1 -2147483648 2147483647 0 0 0 0 0 4294967295 0 0 0 0 -1\n");
    ASSERT_TRUE(edge.has_value()) << errorOf(edge);
    EXPECT_EQ((*edge)->start_health, INT32_MIN);
    EXPECT_EQ((*edge)->start_armor, INT32_MAX);
    EXPECT_EQ((*edge)->noitem_mask, UINT32_MAX);
    EXPECT_EQ((*edge)->round_time_limit, -1);

    // 2147483648 and -2147483649 lie one step outside the signed range, and 2 is the first value
    // that neither the flag nor the powerups word accepts.
    const struct {
        std::string line;
        std::string message;
    } refused[] = {
        {"rules 2 " + rulesWords, "compatibility out of range: 2"},
        {"rules 1 2147483648 50 20 40 160 600 50 0 1 1 5 7 300",
         "rule word out of range: 2147483648"},
        {"rules 1 100 50 20 40 160 600 50 0 1 1 5 7 -2147483649",
         "rule word out of range: -2147483649"},
        {"rules 1 100 50 20 40 160 600 50 0 1 2 5 7 300", "powerups out of range: 2"},
        // Flag 0 still has its words read and checked.
        {"rules 0 100 50 20 40 160 600 50 0 1 2 5 7 300", "powerups out of range: 2"},
        {"rules 1 " + rulesWords + " 9", "trailing preset rule fields"},
        {"rule 1 " + rulesWords, "unexpected preset rules line `rule 1 " + rulesWords + "`"},
        {"", "truncated line ``"},
        {"rules 1 100", "truncated line `100`"},
    };
    for (const auto& c : refused) {
        const auto result = policy::parse_preset_rules_reply("preset-rules v3\n" + c.line + "\n");
        // For these two lines the message column is only a marker: the test asks for an Invalid
        // error and leaves the wording open.
        if (c.message.starts_with("truncated"))
            EXPECT_TRUE(
                !result.has_value() &&
                std::holds_alternative<qz_game_machine::Error::Invalid>(result.error().value))
                << c.line;
        else
            EXPECT_EQ(errorOf(result), invalid(c.message)) << c.line;
    }
}

// Numbers on the wire stand for modes, presets and adjustments; each kind of plan has its own
// fields, and nothing may follow them.
TEST(PolicyReplies, MapPolicyPlans) {
    const policy::PresetRuleValues values{100, 50,         20,   40, 160, 600, 50,
                                          0,   1059760811, true, 5,  7,   300};
    // The order of fields differs between refusals: incompatible-preset has the preset first, so
    // "1 6" is Heavyweight with Dmm4, while incapable-clients has the mode first, so "3 2" is Ctf
    // with two clients.
    const struct {
        std::string line;
        MapPolicyPlan plan;
    } plans[] = {
        {"commit 3 0 preserve",
         {MapPolicyPlan::Commit{GameMode::Ctf, 0, MapPolicyPlan::Preserve{}}}},
        {"commit 7 2 apply 2 " + rulesWords,
         {MapPolicyPlan::Commit{GameMode::Sacrifice, 2,
                                MapPolicyPlan::Apply{Preset{Preset::Dmm4}, values}}}},
        {"refuse unplayable 7",
         {MapPolicyPlan::Refuse{MapPolicyPlan::Unplayable{GameMode::Sacrifice}}}},
        {"refuse incompatible-preset 1 6",
         {MapPolicyPlan::Refuse{
             MapPolicyPlan::IncompatiblePreset{Preset{Preset::Heavyweight}, GameMode::Dmm4}}}},
        {"refuse incapable-clients 3 2",
         {MapPolicyPlan::Refuse{MapPolicyPlan::IncapableClients{GameMode::Ctf, 2}}}},
    };
    for (const auto& c : plans) {
        const auto plan = policy::parse_map_policy_reply("map-policy-plan v4\n" + c.line + "\n");
        // ASSERT is needed because the next line dereferences the plan.
        ASSERT_TRUE(plan.has_value()) << c.line << ": " << errorOf(plan);
        EXPECT_EQ(*plan, c.plan) << c.line;
    }
    // Each range is tried with the first value past its end: modes run from 0 to 7, adjustments
    // and presets from 0 to 2. The rule words inside an apply are checked as strictly as in a
    // preset reply.
    const struct {
        std::string line;
        std::string message;
    } refused[] = {
        {"commit 0 0 preserve 1", "trailing map policy plan fields"},
        {"refuse unplayable 1 1", "trailing map policy plan fields"},
        {"commit 8 0 preserve", "mode out of range: 8"},
        {"commit 0 3 preserve", "adjustment out of range: 3"},
        {"commit 0 0 apply 3 " + rulesWords, "preset out of range: 3"},
        {"commit 0 0 keep", "unknown rule change `keep`"},
        {"refuse bored 1", "unknown refusal `bored`"},
        {"invalid", "unknown map policy decision `invalid`"},
        {"commit 0 0 apply 0 100 50 20 40 160 600 50 0 1 3 5 7 300", "powerups out of range: 3"},
    };
    for (const auto& c : refused)
        EXPECT_EQ(errorOf(policy::parse_map_policy_reply("map-policy-plan v4\n" + c.line + "\n")),
                  invalid(c.message))
            << c.line;
}

// A seed names the mode before the preset, so "seed 5 1" is ClanArena with Heavyweight. In a
// conflict, "0 7" gives Ffa first and Sacrifice second.
TEST(PolicyReplies, MapStartupPlans) {
    const struct {
        std::string line;
        MapStartupPlan plan;
    } plans[] = {
        {"preserve", {MapStartupPlan::Preserve{}}},
        {"seed 5 1", {MapStartupPlan::Seed{GameMode::ClanArena, Preset{Preset::Heavyweight}}}},
        {"refuse unplayable 3",
         {MapStartupPlan::Refuse{MapStartupPlan::Unplayable{GameMode::Ctf}}}},
        {"refuse specialized-conflict 0 7",
         {MapStartupPlan::Refuse{
             MapStartupPlan::SpecializedConflict{GameMode::Ffa, GameMode::Sacrifice}}}},
    };
    for (const auto& c : plans) {
        const auto plan = policy::parse_map_startup_reply("map-startup-plan v1\n" + c.line + "\n");
        ASSERT_TRUE(plan.has_value()) << c.line << ": " << errorOf(plan);
        EXPECT_EQ(*plan, c.plan) << c.line;
    }
    // The limits are those of the map policy reply, but the messages name the startup plan, so the
    // two parsers can be told apart in an error.
    const struct {
        std::string line;
        std::string message;
    } refused[] = {
        {"preserve 0", "trailing map startup plan fields"},
        {"seed 1 3", "preset out of range: 3"},
        {"seed 9 0", "mode out of range: 9"},
        {"refuse sad 1", "unknown startup refusal `sad`"},
        {"invalid", "unknown map startup decision `invalid`"},
    };
    for (const auto& c : refused)
        EXPECT_EQ(errorOf(policy::parse_map_startup_reply("map-startup-plan v1\n" + c.line + "\n")),
                  invalid(c.message))
            << c.line;
}

// The scripted answers matter only in that they parse; what is tested is the list of words each
// call sends. The values differ where possible, so that swapped arguments would show.
TEST(PolicyCalls, ArgumentsInTheExportsOrder) {
    ExportStandIn stand_in;
    policy::MapPolicyRequest request;
    request.capabilities = {11, 12, 13, true, false};
    request.authored = policy::AuthoredPolicy{true, Preset{Preset::Dmm4}, GameMode::ClanArena};
    request.current_mode = GameMode::Tdm;
    // A count above the signed range must arrive unchanged.
    request.ctf_incapable_clients = 4000000000u;
    request.sacrifice_incapable_clients = 9;
    stand_in.push(Export::MapPolicyResolve,
                  ScriptedReply{0, "map-policy-plan v4\ncommit 0 0 preserve\n"});
    ASSERT_TRUE(policy::resolve_map_policy(request).has_value());
    // Five words of capabilities come first, then the authored policy as 2, 5, 2: specialised,
    // ClanArena, Dmm4. Then follow the current mode 2, 255 for no requested preset, and the two
    // client counts.
    EXPECT_EQ(stand_in.last_policy_arguments(),
              (std::vector<uint32_t>{11, 12, 13, 1, 0, 2, 5, 2, 2, 255, 4000000000u, 9}));

    // An authored policy that is not specialised sends 1 where a specialised one sends 2.
    request.authored = policy::AuthoredPolicy{false, Preset{Preset::Heavyweight}, GameMode::Duel};
    request.requested_preset = Preset{Preset::Standard};
    stand_in.push(Export::MapPolicyResolve,
                  ScriptedReply{0, "map-policy-plan v4\ncommit 0 0 preserve\n"});
    ASSERT_TRUE(policy::resolve_map_policy(request).has_value());
    // The requested preset Standard is sent as 0, which is why an absent one needs the separate
    // value 255.
    EXPECT_EQ(stand_in.last_policy_arguments(),
              (std::vector<uint32_t>{11, 12, 13, 1, 0, 1, 1, 1, 2, 0, 4000000000u, 9}));

    policy::MapStartupRequest startup{{1, 2, 3, false, true}, std::nullopt, std::nullopt};
    stand_in.push(Export::MapStartupResolve, ScriptedReply{0, "map-startup-plan v1\npreserve\n"});
    ASSERT_TRUE(policy::resolve_map_startup(startup).has_value());
    // Without an authored policy its three words are all 0. The leading 0 tells this apart from a
    // present one, which starts with 1 or 2; the absent configured mode is 255.
    EXPECT_EQ(stand_in.last_policy_arguments(),
              (std::vector<uint32_t>{1, 2, 3, 0, 1, 0, 0, 0, 255}));
    startup.configured_mode = GameMode::Sacrifice;
    stand_in.push(Export::MapStartupResolve, ScriptedReply{0, "map-startup-plan v1\npreserve\n"});
    ASSERT_TRUE(policy::resolve_map_startup(startup).has_value());
    // Only the last word changes when a mode is configured: Sacrifice is 7.
    EXPECT_EQ(stand_in.last_policy_arguments().back(), 7u);

    // The mode goes first.
    stand_in.push(Export::PresetRules,
                  ScriptedReply{0, "preset-rules v3\nrules 1 " + rulesWords + "\n"});
    ASSERT_TRUE(policy::preset_rules(Preset{Preset::Heavyweight}, GameMode::Sacrifice).has_value());
    // The C++ function takes the preset first, so the wrapper has to swap the two: mode 7, then
    // preset 1.
    EXPECT_EQ(stand_in.last_policy_arguments(), (std::vector<uint32_t>{7, 1}));
}

// The policy calls have no machine to poison, so a bad reply is only an error of that one call.
// The buffer has to be released in each case, including the one where the export throws.
TEST(PolicyCalls, StatusesAndBuffers) {
    ExportStandIn stand_in;
    const policy::MapStartupRequest startup{};
    // Statuses 1 and 8 have no meaning here. The bytes e2 82 begin a three-byte character that the
    // newline cuts short. An empty text marks the case that throws.
    const struct {
        ScriptedReply reply;
        std::string text;
    } cases[] = {
        {ScriptedReply{1}, "unknown native status 1"},
        {ScriptedReply{3}, "Vorn runtime initialization failed"},
        {ScriptedReply{6}, "Vorn's response exceeded the native bridge limit"},
        {ScriptedReply{7}, invalid("the C shim rejected its shape before commit")},
        {ScriptedReply{8}, "unknown native status 8"},
        {ScriptedReply{0, "xyz", true}, invalid("nonzero length accompanied a null buffer")},
        {ScriptedReply{0, std::string("map-startup-plan v1\n\xe2\x82\n")},
         "Vorn returned a non-UTF-8 response"},
        {ScriptedReply{0, "map-startup-plan v1\nwhat\n"},
         invalid("unknown map startup decision `what`")},
        {ScriptedReply::throwing(), ""},
    };
    for (const auto& c : cases) {
        stand_in.push(Export::MapStartupResolve, c.reply);
        if (c.text.empty())
            EXPECT_ANY_THROW((void)policy::resolve_map_startup(startup));
        else
            EXPECT_EQ(errorOf(policy::resolve_map_startup(startup)), c.text);
    }
    // Nine cases, nine frees, and the throwing one is among them.
    EXPECT_EQ(stand_in.calls(Export::BufferFree), std::size(cases));
    EXPECT_EQ(stand_in.live_buffers(), 0u);
}

// Asks for all 24 pairs of eight modes and three presets. Each must get a well-formed answer,
// whether or not the pair has rules.
TEST(PolicyCallsMachine, PresetRulesOfEveryPair) {
    size_t suited = 0;
    for (uint8_t mode = 0; mode < 8; ++mode)
        for (uint8_t raw = 0; raw < 3; ++raw) {
            // Both conversions are dereferenced directly, which is valid because the loops stay
            // within the ranges 0 to 7 and 0 to 2.
            const auto rules =
                policy::preset_rules(*Preset::from_raw(raw), *policy::mode_from_raw(mode));
            ASSERT_TRUE(rules.has_value())
                << int(mode) << "/" << int(raw) << ": " << errorOf(rules);
            suited += rules->has_value() ? 1 : 0;
        }
    // The exact number is left open; it must only lie strictly between none and all 24, so that a
    // reply with a constant flag would fail.
    EXPECT_GT(suited, 0u);
    EXPECT_LT(suited, 24u);
    EXPECT_TRUE(policy::preset_rules(Preset{Preset::Standard}, GameMode::Ffa)->has_value());
    // The same pair is refused as an incompatible preset in the map policy test below.
    EXPECT_FALSE(policy::preset_rules(Preset{Preset::Heavyweight}, GameMode::Dmm4)->has_value());
}

// Covers the three adjustments of a commit, 0 as requested, 1 specialised and 2 fallback, and the
// three kinds of refusal.
TEST(PolicyCallsMachine, EveryMapPolicyDecision) {
    // Ctf cannot be played with the first set of capabilities, which the fallback and unplayable
    // cases rely on; the second set allows it.
    const policy::MapCapabilities open{4, 0, 0, false, false};
    const policy::MapCapabilities ctf{0, 2, 2, true, false};
    // Expected rule values come from the preset call itself, so these cases check the decision and
    // not particular numbers. The double dereference needs a pair that has rules, such as
    // Heavyweight with Duel.
    const auto rules = [](Preset preset, GameMode mode) {
        return **policy::preset_rules(preset, mode);
    };
    const Preset standard{Preset::Standard};
    const Preset heavy{Preset::Heavyweight};
    // Ctf on the open map ends in two ways: as the current mode it falls back to Ffa with the
    // Standard rules, but as a specialised authored mode it is refused. In the last case the two
    // Ctf-incapable clients block the commit and their number is returned in the refusal.
    const struct {
        const char* name;
        policy::MapPolicyRequest request;
        MapPolicyPlan plan;
    } cases[] = {
        {"as requested, kept",
         {open, std::nullopt, GameMode::Ffa, std::nullopt, 0, 0},
         {MapPolicyPlan::Commit{GameMode::Ffa, 0, MapPolicyPlan::Preserve{}}}},
        {"as requested, a preset",
         {open, std::nullopt, GameMode::Duel, heavy, 0, 0},
         {MapPolicyPlan::Commit{GameMode::Duel, 0,
                                MapPolicyPlan::Apply{heavy, rules(heavy, GameMode::Duel)}}}},
        {"specialised",
         {open, policy::AuthoredPolicy{true, heavy, GameMode::Duel}, GameMode::Ffa, std::nullopt, 0,
          0},
         {MapPolicyPlan::Commit{GameMode::Duel, 1,
                                MapPolicyPlan::Apply{heavy, rules(heavy, GameMode::Duel)}}}},
        {"fallback",
         {open, std::nullopt, GameMode::Ctf, std::nullopt, 0, 0},
         {MapPolicyPlan::Commit{GameMode::Ffa, 2,
                                MapPolicyPlan::Apply{standard, rules(standard, GameMode::Ffa)}}}},
        {"unplayable",
         {open, policy::AuthoredPolicy{true, standard, GameMode::Ctf}, GameMode::Ffa, std::nullopt,
          0, 0},
         {MapPolicyPlan::Refuse{MapPolicyPlan::Unplayable{GameMode::Ctf}}}},
        {"incompatible preset",
         {open, std::nullopt, GameMode::Dmm4, heavy, 0, 0},
         {MapPolicyPlan::Refuse{MapPolicyPlan::IncompatiblePreset{heavy, GameMode::Dmm4}}}},
        {"incapable clients",
         {ctf, policy::AuthoredPolicy{true, standard, GameMode::Ctf}, GameMode::Ffa, std::nullopt,
          2, 0},
         {MapPolicyPlan::Refuse{MapPolicyPlan::IncapableClients{GameMode::Ctf, 2}}}},
    };
    for (const auto& c : cases) {
        const auto plan = policy::resolve_map_policy(c.request);
        ASSERT_TRUE(plan.has_value()) << c.name << ": " << errorOf(plan);
        EXPECT_EQ(*plan, c.plan) << c.name;
    }
}

// At startup there is no fallback: a configured Ctf that the map cannot play is refused, where the
// map policy would have moved to Ffa.
TEST(PolicyCallsMachine, EveryMapStartupDecision) {
    const policy::MapCapabilities open{4, 0, 0, false, false};
    // A policy that is not specialised seeds its mode and preset when no mode is configured. A
    // specialised one that disagrees with the configured mode is a conflict, reported with the
    // configured mode first.
    const struct {
        const char* name;
        policy::MapStartupRequest request;
        MapStartupPlan plan;
    } cases[] = {
        {"nothing asked", {open, std::nullopt, std::nullopt}, {MapStartupPlan::Preserve{}}},
        {"seeded",
         {open, policy::AuthoredPolicy{false, Preset{Preset::Heavyweight}, GameMode::Duel},
          std::nullopt},
         {MapStartupPlan::Seed{GameMode::Duel, Preset{Preset::Heavyweight}}}},
        {"unplayable",
         {open, std::nullopt, GameMode::Ctf},
         {MapStartupPlan::Refuse{MapStartupPlan::Unplayable{GameMode::Ctf}}}},
        {"conflict",
         {open, policy::AuthoredPolicy{true, Preset{}, GameMode::Duel}, GameMode::Ffa},
         {MapStartupPlan::Refuse{
             MapStartupPlan::SpecializedConflict{GameMode::Ffa, GameMode::Duel}}}},
    };
    for (const auto& c : cases) {
        const auto plan = policy::resolve_map_startup(c.request);
        ASSERT_TRUE(plan.has_value()) << c.name << ": " << errorOf(plan);
        EXPECT_EQ(*plan, c.plan) << c.name;
    }
}

}  // namespace policy_calls_test
