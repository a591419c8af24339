/*
 * Checks how a map's policy file is found and decoded, and how it then shapes the server's
 * start-up parameters. Text goes through decode_policy, or through load_policy when it comes from
 * disk, and the resulting policy is handed with the map and the parameter list to
 * prepend_startup_defaults. Decisions that belong to the game machine arrive as callables, so a
 * test can supply a working one, a failing one or a fixed answer. Most refusals are compared by
 * their exact text, so rewording a message means changing the tables here.
 */
#include "server/rules/map_policy.hpp"

#include "tests/support/MachinePolicyStandIn.hpp"
#include "tests/support/SourceTree.hpp"
#include "tests/support/TempDirectory.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace map_policy_test {

namespace mpol = qz_server::map_policy;
namespace gm = qz_server::game_map;
namespace se = qz_server::server_error;
using mpol::AuthoredPolicy;
using mpol::MapStartupPlan;
using qz_server::ServerError;
using qz_server::game_mode::GameModeKind;
using qz_server::presets::PresetKind;
using Params = qz_server::config::StartupParams;

std::string display_of(const ServerError& error) {
    return qz_server::display(error);
}

// The reason of an InvalidMapSidecar, or the other error's display text.
std::string sidecar_reason(const ServerError& error) {
    // An error of another kind still yields text, so a wrong kind shows up as a readable mismatch
    // and not as a null dereference.
    if (const auto* sidecar = std::get_if<se::InvalidMapSidecar>(&error.value))
        return sidecar->reason;
    return std::string(error.name()) + ": " + display_of(error);
}

// Answers whether a preset applies to a mode. It is passed into each decode, which lets the
// failure test below put its own function in its place.
const qz_server::presets::PresetRulesSource machinePresets =
    machine_policy_stand_in::machine_preset_rules;

// Runs one table through decode_policy, where an empty reason means success, then checks the
// decoded fields of two accepted texts.
TEST(PolicyFile, DecodesAndRefusesWithEachReason) {
    const std::string valid =
        "# comment\nschema = 1\npreferred_mode = \"ctf\"\npreferred_preset = \"standard\"\n";
    struct Case {
        std::string text;
        std::string reason;  // empty: decodes
    };
    // The rows also fix the order of checks. Line faults come first: an unreadable repeat of
    // schema is reported as unreadable, not as a duplicate. A missing schema comes before unknown
    // keys, so a byte order mark, which becomes part of the first key, reads as "no schema
    // version". Comments are cut before quotes are examined, so "c#tf" leaves an unclosed quote.
    // The size limit is inclusive: 4096 bytes decode and 4097 do not.
    const Case cases[] = {
        {valid, ""},
        {"schema = +1\r\npreferred_mode=\"ffa\"  # why\npreferred_preset = "
         "\"heavyweight\"\nspecialized = true",
         ""},
        {"schema = 001\npreferred_mode = \"dmm4\"\npreferred_preset = \"dmm4\"\nspecialized = "
         "false\n",
         ""},
        {"", "no schema version"},
        {"# only a comment\n\n   \n", "no schema version"},
        {"\xEF\xBB\xBFschema = 1\npreferred_mode = \"ffa\"\npreferred_preset = \"standard\"\n",
         "no schema version"},
        {"schema = 1\nschema = 1\n", "line 2: duplicate key 'schema'"},
        {"schema = 1\nschema = x\n", "line 2: unreadable value 'x'"},
        {"schema = 1\n\njust words\n", "line 3: expected 'key = value'"},
        {"schema = \"1\"\n", "schema must be an integer"},
        {"schema = true\n", "schema must be an integer"},
        {"schema = 2\n", "schema 2 is not supported (this server reads 1)"},
        {"schema = -0002\n", "schema -2 is not supported (this server reads 1)"},
        {"schema = 9223372036854775808\n", "line 1: unreadable value '9223372036854775808'"},
        {"schema = -9223372036854775808\n",
         "schema -9223372036854775808 is not supported (this server reads 1)"},
        {"schema = 1 2\n", "line 1: unreadable value '1 2'"},
        {"schema = 0x1\n", "line 1: unreadable value '0x1'"},
        {"schema = 1_0\n", "line 1: unreadable value '1_0'"},
        {"schema = +\n", "line 1: unreadable value '+'"},
        {"schema =\n", "line 1: unreadable value ''"},
        {"schema = \"\n", "line 1: unreadable value '\"'"},
        {"schema = 1\npreferred_mode = \"c\\tf\"\n",
         "line 2: quoted values may not contain escapes"},
        {"schema = 1\npreferred_mode = \"a\"b\"\n",
         "line 2: quoted values may not contain escapes"},
        {"schema = 1\npreferred_mode = \"c#tf\"\n", "line 2: unreadable value '\"c'"},
        {"schema = 1\n\npreferred_mode = ctf\n", "line 3: unreadable value 'ctf'"},
        {"schema = 1\nbogus = 1\n", "unknown key 'bogus'"},
        {"schema = 1\n = 1\n", "unknown key ''"},
        {"schema = 1\nPreferred_mode = \"ffa\"\n", "unknown key 'Preferred_mode'"},
        {"schema = 1\npreferred_preset = \"standard\"\n", "no preferred_mode"},
        {"schema = 1\npreferred_mode = 3\n", "preferred_mode must be a quoted name"},
        {"schema = 1\npreferred_mode = \"CTF\"\n", "unknown mode 'CTF'"},
        {"schema = 1\npreferred_mode = \"1v1\"\n", "unknown mode '1v1'"},
        {"schema = 1\npreferred_mode = \"ffa\"\n", "no preferred_preset"},
        {"schema = 1\npreferred_mode = \"ffa\"\npreferred_preset = false\n",
         "preferred_preset must be a quoted name"},
        {"schema = 1\npreferred_mode = \"ffa\"\npreferred_preset = \"Heavyweight\"\n",
         "unknown preset 'Heavyweight'"},
        {"schema = 1\npreferred_mode = \"ffa\"\npreferred_preset = \"dmm4\"\n",
         "the dmm4 preset does not apply to ffa"},
        {valid + "specialized = 1\n", "specialized must be true or false"},
        {valid + "specialized = \"true\"\n", "specialized must be true or false"},
        {valid + "specialized = True\n", "line 5: unreadable value 'True'"},
        {std::string("schema = 1\xff\n"), "not valid UTF-8"},
        {std::string(4097, '#'), "4097 bytes, above the 4096-byte limit"},
        {valid + std::string(4096 - valid.size(), '#'), ""},
    };
    for (const Case& test : cases) {
        // Shortened because the size rows hold about four thousand characters.
        SCOPED_TRACE(test.text.substr(0, 120));
        // The path is not opened here; it serves to name the file in the error text.
        const auto decoded = mpol::decode_policy("maps/x.qz.toml", test.text, machinePresets);
        if (test.reason.empty()) {
            ASSERT_TRUE(decoded) << display_of(decoded.error());
            // Success has two layers: no error, and a policy inside. load_policy uses an empty
            // inner value for a map without a sidecar.
            EXPECT_TRUE(decoded->has_value());
        } else {
            ASSERT_FALSE(decoded);
            EXPECT_EQ(sidecar_reason(decoded.error()), test.reason);
            EXPECT_EQ(display_of(decoded.error()),
                      "invalid map sidecar maps/x.qz.toml: " + test.reason);
        }
    }
    const auto ctf = mpol::decode_policy("p", valid, machinePresets);
    ASSERT_TRUE(ctf);
    // The first star opens the result and the second the optional. Leaving out the specialized key
    // gives false.
    EXPECT_EQ(**ctf, (AuthoredPolicy{false, PresetKind::Standard, GameModeKind::Ctf}));
    // Picks the second row by position, so a row inserted above it would change what is checked
    // here. That row has a signed schema, CRLF endings, a trailing comment and no final newline.
    const auto special = mpol::decode_policy("p", cases[1].text, machinePresets);
    ASSERT_TRUE(special);
    EXPECT_EQ(**special, (AuthoredPolicy{true, PresetKind::Heavyweight, GameModeKind::Ffa}));
}

// A preset question that gets no answer says nothing about the file, so it must be reported as a
// machine error and not as an invalid sidecar.
TEST(PolicyFile, PresetCallFailureIsAMachineError) {
    int calls = 0;
    // Counts its calls through a reference to the local counter, which lets the test show later
    // that it was not consulted.
    const qz_server::presets::PresetRulesSource failing =
        [&](GameModeKind, PresetKind) -> qz_server::presets::PresetRulesAnswer {
        ++calls;
        return std::unexpected(qz_server::presets::PolicyCallError{"invalid response: x"});
    };
    const auto decoded = mpol::decode_policy(
        "p", "schema = 1\npreferred_mode = \"ffa\"\npreferred_preset = \"standard\"\n", failing);
    ASSERT_FALSE(decoded);
    const auto* machine = std::get_if<se::GameMachineExecution>(&decoded.error().value);
    ASSERT_NE(machine, nullptr);
    EXPECT_EQ(machine->text, "preset compatibility did not resolve: invalid response: x");
    // The file's own faults come first and the machine is not asked.
    calls = 0;
    // The mode is unknown, so decoding must fail before there is a valid mode and preset pair to
    // ask about.
    EXPECT_FALSE(mpol::decode_policy("p", "schema = 1\npreferred_mode = \"x\"\n", failing));
    EXPECT_EQ(calls, 0);
}

TEST(PolicyFile, SidecarPathAndLoading) {
    // Just a lower-case ".map" at the very end is dropped. "dm6.MAP" keeps its ending, "maps/.map"
    // keeps its name because nothing would remain, and a directory called "maps.map" is left
    // alone.
    const std::pair<const char*, const char*> paths[] = {
        {"maps/dm6.map", "maps/dm6.qz.toml"},     {"maps/dm6", "maps/dm6.qz.toml"},
        {"maps/dm6.MAP", "maps/dm6.MAP.qz.toml"}, {"maps/.map", "maps/.map.qz.toml"},
        {"maps.map/dm6", "maps.map/dm6.qz.toml"}, {"a.b.map", "a.b.qz.toml"},
    };
    for (const auto& [map, sidecar] : paths) EXPECT_EQ(mpol::sidecar_path(map), sidecar) << map;

    qz_test_support::TempDirectory root;
    const std::string dir = root.path().string();
    root.write("good.qz.toml",
               "schema = 1\npreferred_mode = \"tdm\"\npreferred_preset = \"standard\"\n");
    root.write("bad.qz.toml", "schema = 3\n");
    std::filesystem::create_directories(root.path() / "folder.qz.toml");
    // Opening a pipe for reading normally blocks until a writer appears, so a loader that opened
    // it before checking its type would hang this test.
    ASSERT_EQ(::mkfifo((root.path() / "pipe.qz.toml").c_str(), 0600), 0);
    // A gigabyte that takes no disk space: only its metadata is consulted.
    {
        const auto huge = root.path() / "huge.qz.toml";
        const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        // Extends the empty file to 1 GiB as a hole, enough for a size check to refuse it without
        // reading the content.
        ASSERT_EQ(::ftruncate(fd, 1073741824), 0);
        ::close(fd);
    }

    // A missing sidecar is a normal case: the load succeeds and the policy is empty.
    const auto none = mpol::load_policy(dir + "/nosidecar.map", machinePresets);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    const auto good = mpol::load_policy(dir + "/good.map", machinePresets);
    ASSERT_TRUE(good);
    EXPECT_EQ(**good, (AuthoredPolicy{false, PresetKind::Standard, GameModeKind::Tdm}));

    // The last entry has no ".map" ending, and its sidecar is found all the same because the
    // suffix is simply appended.
    const std::pair<const char*, std::string> failures[] = {
        {"/bad.map", "schema 3 is not supported (this server reads 1)"},
        {"/folder.map", "Is a directory (os error 21)"},
        {"/pipe.map", "not a regular file"},
        {"/huge", "1073741824 bytes, above the 4096-byte limit"},
    };
    for (const auto& [map, reason] : failures) {
        SCOPED_TRACE(map);
        const auto loaded = mpol::load_policy(dir + map, machinePresets);
        ASSERT_FALSE(loaded);
        const auto* sidecar = std::get_if<se::InvalidMapSidecar>(&loaded.error().value);
        ASSERT_NE(sidecar, nullptr);
        // The error must name the sidecar, not the map that was asked for, since the sidecar is
        // the file to correct.
        EXPECT_EQ(sidecar->path, mpol::sidecar_path(dir + map));
        EXPECT_EQ(sidecar->reason, reason);
    }
}

// Reads the policy shipped beside the bundled map, so changing that file's mode or preset means
// changing the expected value here.
TEST(PolicyFile, BundledPolicyDecodes) {
    const auto map = qz_test_support::repository_file("maps/qzmap1.map");
    const auto loaded = mpol::load_policy(map.string(), machinePresets);
    ASSERT_TRUE(loaded) << display_of(loaded.error());
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ(**loaded, (AuthoredPolicy{false, PresetKind::Standard, GameModeKind::Ffa}));
}

TEST(PolicyHelpers, PolicyKeySplitAndAdjustment) {
    // The key is the trimmed last path component in lower case, after either kind of slash, with
    // one ".map" ending removed in any letter case. "Ctf1.Map.map" therefore gives "ctf1.map".
    // This differs from sidecar_path, where case matters.
    const std::pair<const char*, const char*> keys[] = {
        {"maps/DM6.map", "dm6"}, {" C:\\maps\\Arena.MAP ", "arena"}, {"maps/", ""},
        {"dm6", "dm6"},          {"a/b\\Ctf1.Map.map", "ctf1.map"},  {"x.mapx", "x.mapx"},
    };
    for (const auto& [name, key] : keys) EXPECT_EQ(mpol::policy_key(name), key) << name;

    using Split = std::pair<std::string, std::optional<PresetKind>>;
    // The last word counts as a preset when it names one, in any letter case, and a map name
    // stands before it. "Standard" alone is therefore a map, and "dm6 foo" stays whole. The
    // ideographic space U+3000 separates words like a blank, while the space inside "my map" is
    // kept.
    const std::pair<const char*, Split> splits[] = {
        {"dm6 heavyweight", {"dm6", PresetKind::Heavyweight}},
        {"dm6 foo", {"dm6 foo", std::nullopt}},
        {"Standard", {"Standard", std::nullopt}},
        {"dm6\tDMM4", {"dm6", PresetKind::Dmm4}},
        {"  my map \u3000 Standard  ", {"my map", PresetKind::Standard}},
        {"", {"", std::nullopt}},
        {"   ", {"", std::nullopt}},
        {"dm6  ", {"dm6", std::nullopt}},
    };
    for (const auto& [text, split] : splits)
        EXPECT_EQ(mpol::split_map_and_preset(text), split) << text;

    // The second argument picks the wording: 0 gives no message even when a preset is passed, 1
    // says what the map requires, and 2 says the current mode cannot be hosted. The preset part is
    // dropped when there is none.
    EXPECT_EQ(mpol::adjustment_message("maps/DM6.map", 0, PresetKind::Dmm4, "DMM4"), std::nullopt);
    EXPECT_EQ(mpol::adjustment_message("maps/DM6.map", 1, std::nullopt, "capture the flag"),
              "'dm6' requires capture the flag.");
    EXPECT_EQ(mpol::adjustment_message("maps/DM6.map", 1, PresetKind::Heavyweight, "tournament"),
              "'dm6' requires tournament; applying Heavyweight.");
    EXPECT_EQ(mpol::adjustment_message("dm6", 2, PresetKind::Standard, "free for all"),
              "'dm6' cannot host the current mode; switching to free for all \u00b7 Standard.");
    EXPECT_EQ(mpol::adjustment_message("dm6", 2, std::nullopt, "free for all"),
              "'dm6' cannot host the current mode; switching to free for all.");
}

// A small map: spawns of the given teams, flag bases of the given teams, and
// a soul spawn when asked.
gm::GameMap small_map(std::initializer_list<std::uint16_t> spawnTeams,
                      std::initializer_list<std::uint16_t> baseTeams, bool soul = false) {
    gm::GameMap map;
    // Shared by both loops and raised by 64 before each use, so no two spawns or bases stand at
    // the same place. The first spawn is at 64, and the bases carry on from the last spawn.
    double x = 0.0;
    for (const std::uint16_t team : spawnTeams)
        map.spawns.push_back({{x += 64.0, 0.0, 0.0}, 0, team});
    for (const std::uint16_t team : baseTeams)
        map.flag_bases.push_back({{x += 64.0, 128.0, 0.0}, team});
    // Placed at y 512, away from the spawns at y 0 and the bases at y 128.
    if (soul) map.soul_spawns.push_back({0.0, 512.0, 0.0});
    return map;
}

TEST(MapCapabilitiesOf, CountsAndReadiness) {
    // Two spawns have team 0, one has team 1 and three have team 2, giving 2, 1 and 3. The spawn
    // of team 7 is counted nowhere and does not spoil readiness.
    const auto caps = mpol::capabilities_of(small_map({0, 0, 1, 2, 2, 2, 7}, {1, 2}, true));
    EXPECT_EQ(caps, (mpol::MapCapabilities{2, 1, 3, true, true}));
    // Ready for capture the flag by its bases alone, even without team spawns.
    EXPECT_TRUE(mpol::capabilities_of(small_map({}, {2, 1})).ctf_ready);
    // The bases are in order, but Sacrifice also needs a soul spawn.
    EXPECT_FALSE(mpol::capabilities_of(small_map({}, {2, 1})).sacrifice_ready);
    // Readiness needs exactly one base for each of the two teams, so a second base of team 1 rules
    // it out.
    EXPECT_FALSE(mpol::capabilities_of(small_map({0}, {1, 1, 2})).ctf_ready);
    // A base of an unknown team spoils an otherwise complete pair, although a spawn of an unknown
    // team does not.
    EXPECT_FALSE(mpol::capabilities_of(small_map({0}, {1, 2, 5})).ctf_ready);
    EXPECT_FALSE(mpol::capabilities_of(small_map({0}, {})).ctf_ready);
    // A soul spawn does not make up for a faulty set of bases.
    EXPECT_FALSE(mpol::capabilities_of(small_map({0}, {1, 1, 2}, true)).sacrifice_ready);

    gm::GameMap crowded;
    crowded.spawns.resize(5, gm::MapSpawn{{}, 0, 1});
    EXPECT_EQ(mpol::capabilities_of(crowded).cyan_spawns, 5u);
}

// A start-up call that answers one fixed plan and remembers the request.
struct FixedStartup {
    // Takes a plan or a call error, so one type serves both the accepting and the failing tests.
    explicit FixedStartup(mpol::MapStartupAnswer fixed) : answer(std::move(fixed)) {}
    mpol::MapStartupAnswer answer;
    // Mutable because the tests hold these objects as const and source() is const, yet each call
    // must record its request.
    mutable std::optional<mpol::MapStartupRequest> asked;
    mpol::MapStartupSource source() const {
        // The callable holds a pointer to this object, so the object must outlive every use of the
        // source.
        return [this](const mpol::MapStartupRequest& request) {
            // Stored as a copy, so the test can inspect the request after prepend_startup_defaults
            // has returned.
            asked = request;
            return answer;
        };
    }
};

// Covers the two plans that let start-up go on: Seed, which adds a mode and preset, and Preserve,
// which adds nothing.
TEST(StartupDefaults, ConfiguredModeAndSeeding) {
    const gm::GameMap map = small_map({0, 1, 2}, {1, 2});
    const AuthoredPolicy policy{false, PresetKind::Standard, GameModeKind::Ctf};
    const FixedStartup seed{
        MapStartupPlan{mpol::startup_plan::Seed{GameModeKind::Ctf, PresetKind::Standard}}};

    // The seeded pair goes in front of the operator's own entries and nothing is removed. The
    // configured preset stays behind the seeded one, and for g_mode the rows below show that the
    // last entry counts.
    Params params = {{"g_preset", "heavyweight"}};
    ASSERT_TRUE(mpol::prepend_startup_defaults(params, "maps/x.map", map, policy, seed.source()));
    const Params seeded = {
        {"g_mode", "ctf"}, {"g_preset", "standard"}, {"g_preset", "heavyweight"}};
    EXPECT_EQ(params, seeded);
    ASSERT_TRUE(seed.asked);
    // A configured preset does not count as a configured mode, so the machine is told that no mode
    // was chosen.
    EXPECT_EQ(seed.asked->configured_mode, std::nullopt);
    EXPECT_EQ(seed.asked->authored, policy);
    EXPECT_EQ(seed.asked->capabilities, mpol::capabilities_of(map));

    const FixedStartup preserve{MapStartupPlan{mpol::startup_plan::Preserve{}}};
    // A mode may be given by name or number, and a number may carry spaces, a plus or leading
    // zeros: "3", "03", " 3 " and "+3" all mean Ctf. Of two g_mode entries the last one is used.
    const std::pair<Params, std::optional<GameModeKind>> configured[] = {
        {{}, std::nullopt},
        {{{"g_fraglimit", "3"}}, std::nullopt},
        {{{"g_mode", "ffa"}, {"g_mode", "ctf"}}, GameModeKind::Ctf},
        {{{"g_mode", "3"}}, GameModeKind::Ctf},
        {{{"g_mode", "03"}}, GameModeKind::Ctf},
        {{{"g_mode", " 3 "}}, GameModeKind::Ctf},
        {{{"g_mode", "+3"}}, GameModeKind::Ctf},
        {{{"g_mode", "midair-rocket"}}, GameModeKind::MidairRocket},
    };
    for (const auto& [list, mode] : configured) {
        SCOPED_TRACE(list.empty() ? "(empty)" : list.back().second);
        // Works on a copy so the edited list can be compared with the untouched original.
        Params edited = list;
        ASSERT_TRUE(
            mpol::prepend_startup_defaults(edited, "x", map, std::nullopt, preserve.source()));
        EXPECT_EQ(edited, list);
        ASSERT_TRUE(preserve.asked);
        EXPECT_EQ(preserve.asked->configured_mode, mode);
        EXPECT_EQ(preserve.asked->authored, std::nullopt);
    }
}

TEST(StartupDefaults, RefusalsLeaveTheListUntouched) {
    using namespace mpol::startup_plan;
    // Team 1 has two bases and team 2 has one, which the detailed error reports as cyan 2 and gold
    // 1.
    const gm::GameMap twoCyan = small_map({0, 1, 2}, {1, 1, 2});
    const gm::GameMap noBases = small_map({0}, {});
    const gm::GameMap goldOnly = small_map({2}, {1, 2});  // no spawn a cyan player may use
    const gm::GameMap ready = small_map({0, 1, 2}, {1, 2});
    // These answers are fixed and do not look at the map, so the differing errors in the table
    // come from prepend_startup_defaults itself.
    const FixedStartup unplayableCtf{MapStartupPlan{RefuseUnplayable{GameModeKind::Ctf}}};
    const FixedStartup unplayableCa{MapStartupPlan{RefuseUnplayable{GameModeKind::ClanArena}}};
    const FixedStartup conflict{
        MapStartupPlan{RefuseSpecializedConflict{GameModeKind::Duel, GameModeKind::Sacrifice}}};
    // Fails when called. The rows with an invalid mode use it too, and since they expect
    // InvalidStartupMode, the mode text must be judged ahead of the machine's answer.
    const FixedStartup broken{
        std::unexpected(qz_server::presets::PolicyCallError{"unknown native status 7"})};

    // The map and start-up pointers refer to the locals above, which live as long as the table.
    struct Case {
        const char* name;
        Params params;
        const gm::GameMap* map;
        const FixedStartup* startup;
        std::string error;  // debug form
    };
    // A refusal for Ctf is explained in detail when the operator configured Ctf. Bases are
    // examined first, then spawns, and a map with neither fault gets the general UnplayableMap.
    // With another mode or none configured, the same bad bases also give UnplayableMap. Mode names
    // are case-sensitive, so a final "CTF" is invalid even after a valid "ctf". The path
    // "maps/DM6.map" appears in the errors as "dm6".
    const Case cases[] = {
        {"abc", {{"g_mode", "abc"}}, &ready, &broken, "InvalidStartupMode { value: \"abc\" }"},
        {"12", {{"g_mode", "12"}}, &ready, &broken, "InvalidStartupMode { value: \"12\" }"},
        {"9", {{"g_mode", "9"}}, &ready, &broken, "InvalidStartupMode { value: \"9\" }"},
        {"-3", {{"g_mode", "-3"}}, &ready, &broken, "InvalidStartupMode { value: \"-3\" }"},
        {"last counts",
         {{"g_mode", "ctf"}, {"g_mode", "CTF"}},
         &ready,
         &broken,
         "InvalidStartupMode { value: \"CTF\" }"},
        {"machine",
         {{"g_mode", "ffa"}},
         &ready,
         &broken,
         "GameMachineExecution(\"map startup policy did not resolve: unknown native status 7\")"},
        {"ca",
         {{"g_mode", "ca"}},
         &ready,
         &unplayableCa,
         "UnplayableMap { map: \"dm6\", mode: \"ca\" }"},
        {"ctf not configured",
         {{"g_mode", "ffa"}},
         &twoCyan,
         &unplayableCtf,
         "UnplayableMap { map: \"dm6\", mode: \"ctf\" }"},
        {"ctf none configured",
         {},
         &twoCyan,
         &unplayableCtf,
         "UnplayableMap { map: \"dm6\", mode: \"ctf\" }"},
        {"ctf bases",
         {{"g_mode", "ctf"}},
         &twoCyan,
         &unplayableCtf,
         "InvalidCtfMap { cyan: 2, gold: 1, invalid: 0 }"},
        {"ctf no bases",
         {{"g_mode", "3"}},
         &noBases,
         &unplayableCtf,
         "InvalidCtfMap { cyan: 0, gold: 0, invalid: 0 }"},
        {"ctf spawns",
         {{"g_mode", "ctf"}},
         &goldOnly,
         &unplayableCtf,
         "CtfNoEligibleSpawn { team: \"Cyan\" }"},
        {"ctf ready",
         {{"g_mode", "ctf"}},
         &ready,
         &unplayableCtf,
         "UnplayableMap { map: \"dm6\", mode: \"ctf\" }"},
        {"conflict",
         {{"g_mode", "duel"}},
         &ready,
         &conflict,
         "SpecializedMapModeConflict { map: \"dm6\", configured: \"duel\", required: \"sacrifice\" "
         "}"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Params params = test.params;
        const auto result = mpol::prepend_startup_defaults(params, "maps/DM6.map", *test.map,
                                                           std::nullopt, test.startup->source());
        ASSERT_FALSE(result);
        EXPECT_EQ(qz_server::debug(result.error()), test.error);
        // A refused start must not leave half-added defaults behind.
        EXPECT_EQ(params, test.params);
    }
}

// Joins the real steps in order: parse the map, build the game map, load its policy, then let a
// working decision function choose the plan.
TEST(StartupDefaults, BundledMapWithTheMachinesOwnDecision) {
    const auto path = qz_test_support::repository_file("maps/qzmap1.map");
    auto parsed = qz_map::Map::load(path.string());
    ASSERT_TRUE(parsed);
    auto map = gm::GameMap::from_map(std::move(*parsed));
    ASSERT_TRUE(map);
    const auto policy = mpol::load_policy(path.string(), machinePresets);
    ASSERT_TRUE(policy);
    Params params;
    // With nothing configured, the list receives the mode and preset from the map's own policy.
    ASSERT_TRUE(mpol::prepend_startup_defaults(params, "qzmap1", *map, *policy,
                                               machine_policy_stand_in::machine_startup));
    EXPECT_EQ(params, (Params{{"g_mode", "ffa"}, {"g_preset", "standard"}}));
    // A configured mode the map hosts is kept as configured.
    Params configured = {{"g_mode", "sacrifice"}};
    // The policy prefers ffa, but it is not marked specialized, so the configured mode stands and
    // no preset is added beside it.
    ASSERT_TRUE(mpol::prepend_startup_defaults(configured, "qzmap1", *map, *policy,
                                               machine_policy_stand_in::machine_startup));
    EXPECT_EQ(configured, (Params{{"g_mode", "sacrifice"}}));
}

}  // namespace map_policy_test
