/*
 * Pins down how the server's legacy settings are read, normalised and reported, from single key
 * and value pairs up to whole configuration texts. The early tests feed one value at a time to
 * `apply_legacy_param` and to the readers beneath it. The later ones run texts through
 * `apply_legacy_config_text_with_depth`, mostly with an in-memory reader that records file reads
 * and log lines. Results are then compared with the fields of a `ServerConfig`, the ordered
 * `startup_params` list, the `extra_params` map and the exact wording of the log. Tables of cases
 * build a new configuration per row, so rows do not depend on one another.
 */
#include "server/config/config.hpp"

#include "server/game/game_map.hpp"
#include "tests/support/SourceTree.hpp"
#include "tests/support/TempDirectory.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cmath>
#include <limits>
#include <map>

namespace config_test {

namespace config = qz_server::config;
using config::ServerConfig;
using config::StartupParams;
using namespace std::chrono_literals;

// Later tests lean on these values: a setting that is refused or skipped shows up there as the
// default still being in place, such as port 15050 or the name "QZ Server". Changing a default
// therefore means changing those expectations too.
TEST(ServerConfigDefaults, HoldTheDocumentedValues) {
    const ServerConfig c = ServerConfig::default_();
    EXPECT_EQ(c.bind_addr, "0.0.0.0:15050");
    EXPECT_EQ(c.master_addr, "");
    EXPECT_EQ(c.map_name, "qzmap1");
    // The path is derived from the map name by the same function that a change of `g_map` uses, so
    // the two fields must move together.
    EXPECT_EQ(c.map_path, qz_server::game_map::default_map_path("qzmap1"));
    EXPECT_EQ(c.server_name, "QZ Server");
    EXPECT_EQ(c.password, "");
    EXPECT_EQ(c.admin_password, "");
    EXPECT_EQ(c.config_dir, ".");
    EXPECT_TRUE(c.startup_params.empty());
    EXPECT_EQ(c.server_id, std::nullopt);
    EXPECT_EQ(c.heartbeat_interval, 15s);
    EXPECT_EQ(c.client_timeout, 20s);
    EXPECT_EQ(c.latency_report_interval, 0s);
    EXPECT_EQ(c.match_time_override, std::nullopt);
    EXPECT_EQ(c.machine_seed, 0u);
    EXPECT_EQ(c.net_poll_budget, 1000u);
    EXPECT_EQ(c.max_clients, 8u);
    EXPECT_EQ(c.startup_bots, 0u);
    // The whole map is compared, so an additional default key fails the test just as a missing one
    // does.
    const std::map<std::string, std::string, std::less<>> extra = {
        {"bot_inacc", "1500"}, {"debugbot", "0"}, {"debugmap", "0"}};
    EXPECT_EQ(c.extra_params, extra);
    EXPECT_EQ(c.antilag_mask, 3u);
    EXPECT_EQ(c.antilag_max_ms, 200);
    EXPECT_EQ(c.public_port, 15050);
    EXPECT_FALSE(c.force_version);
    EXPECT_FALSE(c.bots_yield_to_humans);
    EXPECT_EQ(c.update_site, "the game's web site");
}

// One row per legacy key: the field it changes, read back after the call.
TEST(ServerConfigLegacyParam, EachKeyAndItsEdges) {
    // Settings have different types, so each row turns its field into text and one table can hold
    // them all.
    struct Case {
        const char* key;
        const char* value;
        std::function<std::string(const ServerConfig&)> field;
        std::string expected;
    };
    // Joins the address and the public port because a direct `net_port` call changes both. The
    // same key inside a configuration text moves just the public port, which a later test checks.
    const auto port = [](const ServerConfig& c) {
        return c.bind_addr + " " + std::to_string(c.public_port);
    };
    const auto mask = [](const ServerConfig& c) { return std::to_string(c.antilag_mask); };
    const auto rewind = [](const ServerConfig& c) { return std::to_string(c.antilag_max_ms); };
    const auto budget = [](const ServerConfig& c) { return std::to_string(c.net_poll_budget); };
    const auto clients = [](const ServerConfig& c) { return std::to_string(c.max_clients); };
    // The count is in seconds: the value "10" has to come back as "10", and the upper limit of
    // 3600 is one hour.
    const auto latency = [](const ServerConfig& c) {
        return std::to_string(c.latency_report_interval.count());
    };
    const auto force = [](const ServerConfig& c) {
        return std::string(c.force_version ? "on" : "off");
    };
    const auto yield = [](const ServerConfig& c) {
        return std::string(c.bots_yield_to_humans ? "on" : "off");
    };
    // Text without a number mostly reads as 0 and is then clamped, so "none" for `sv_maxclients`
    // gives 1 while "x" for `sv_latency_report_secs` gives 0. `net_port` differs: "abc", "-1" and
    // 70000 leave the port at 15050, whereas 0 is accepted. The antilag mask keeps the low two
    // bits, so 6 (binary 110) becomes 2.
    const Case cases[] = {
        {"g_map", "dm6", [](const ServerConfig& c) { return c.map_name + " " + c.map_path; },
         "dm6 " + qz_server::game_map::default_map_path("dm6")},
        {"net_port", "27960", port, "0.0.0.0:27960 27960"},
        {"net_port", " 27961x", port, "0.0.0.0:27961 27961"},
        {"net_port", "0", port, "0.0.0.0:0 0"},
        {"net_port", "70000", port, "0.0.0.0:15050 15050"},
        {"net_port", "abc", port, "0.0.0.0:15050 15050"},
        {"net_port", "-1", port, "0.0.0.0:15050 15050"},
        {"g_antilag", "6", mask, "2"},
        {"g_antilag", "yes", mask, "1"},
        {"sv_antilag", " OFF ", mask, "0"},
        {"g_antilag", "-1", mask, "0"},
        {"g_antilag", "4294967295", mask, "3"},
        {"g_antilag", "4294967296", mask, "0"},
        {"g_antilag", "x", mask, "0"},
        {"g_antilag_max_ms", "300", rewind, "300"},
        {"sv_antilag_max_ms", "5000", rewind, "1000"},
        {"sv_antilag_max_ms", "-5", rewind, "0"},
        {"sv_antilag_max_ms", "none", rewind, "0"},
        {"net_master", "master.example:27950", [](const ServerConfig& c) { return c.master_addr; },
         "master.example:27950"},
        {"net_poll_budget", "100000", budget, "65536"},
        {"net_poll_budget", "0", budget, "1"},
        {"net_poll_budget", "x", budget, "1"},
        {"net_poll_budget", "250", budget, "250"},
        {"sv_latency_report_secs", "10", latency, "10"},
        {"sv_latency_report_secs", "99999", latency, "3600"},
        {"sv_latency_report_secs", "x", latency, "0"},
        {"sv_name", "My Server", [](const ServerConfig& c) { return c.server_name; }, "My Server"},
        {"sv_password", "pw", [](const ServerConfig& c) { return c.password; }, "pw"},
        {"sv_adminpass", "root", [](const ServerConfig& c) { return c.admin_password; }, "root"},
        {"sv_maxclients", "0", clients, "1"},
        {"sv_maxclients", "20", clients, "8"},
        {"sv_maxclients", "none", clients, "1"},
        {"sv_maxclients", "4", clients, "4"},
        {"sv_forceversion", "TRUE", force, "on"},
        {"sv_forceversion", "2", force, "on"},
        {"sv_forceversion", "0x1", force, "off"},
        {"sv_forceversion", " no ", force, "off"},
        {"sv_bots_yield_to_humans", "On", yield, "on"},
        {"sv_update_site", "example.org", [](const ServerConfig& c) { return c.update_site; },
         "example.org"},
        {"debugbot", "1", [](const ServerConfig& c) { return c.extra_params.at("debugbot"); }, "1"},
        {"debugmap", "2", [](const ServerConfig& c) { return c.extra_params.at("debugmap"); }, "2"},
        {"bot_inacc", "900", [](const ServerConfig& c) { return c.extra_params.at("bot_inacc"); },
         "900"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.key) + " = " + test.value);
        // A new configuration per row is needed for the rows that expect a default to survive,
        // such as the port after "70000".
        ServerConfig c = ServerConfig::default_();
        // The result says that the key is known, not that the value was usable: `net_port` with
        // "abc" also returns true.
        EXPECT_TRUE(c.apply_legacy_param(test.key, test.value));
        EXPECT_EQ(test.field(c), test.expected);
        // These keys write to fields or to `extra_params`. Just the game parameters, tested next,
        // go onto the startup list.
        EXPECT_TRUE(c.startup_params.empty());
    }
}

// Game parameters are stored raw and in call order, and normalised later when they are read. The
// leading space and the trailing letters of " 10abc" must therefore survive here.
TEST(ServerConfigLegacyParam, GameParametersAppendAsGivenAndUnknownKeysAreRefused) {
    ServerConfig c = ServerConfig::default_();
    std::size_t appended = 0;
    for (const auto& row : config::game_param_table()) {
        EXPECT_TRUE(c.apply_legacy_param(row.key, " 10abc"));
        ++appended;
    }
    // Guards against an empty or shortened table, with which the loop above would pass without
    // testing much. A new row in the table has to be counted here and in the test of the defaults.
    EXPECT_EQ(appended, 40u);
    EXPECT_TRUE(c.apply_legacy_param("g_mode", "CTF "));
    EXPECT_TRUE(c.apply_legacy_param("g_preset", " Heavy"));
    ASSERT_EQ(c.startup_params.size(), 42u);
    // The list keeps the order of the calls, so index 0 is the first row of the table and indexes
    // 40 and 41 are the two calls made after the loop.
    EXPECT_EQ(c.startup_params[0], (std::pair<std::string, std::string>{"g_airaccel", " 10abc"}));
    EXPECT_EQ(c.startup_params[40], (std::pair<std::string, std::string>{"g_mode", "CTF "}));
    EXPECT_EQ(c.startup_params[41], (std::pair<std::string, std::string>{"g_preset", " Heavy"}));

    const ServerConfig before = ServerConfig::default_();
    // Keys match exactly: another case, a trailing space or an extra letter makes a key unknown.
    // `set`, `exec` and `do` are commands of the configuration text, so they are refused as keys
    // here.
    for (const char* key : {"G_FPS", "sv_name ", "set", "exec", "do", "nosuch", "", "net_ports"}) {
        SCOPED_TRACE(key);
        ServerConfig unknown = ServerConfig::default_();
        EXPECT_FALSE(unknown.apply_legacy_param(key, "1"));
        // A refused key must leave no trace. Keeping unknown keys in `extra_params` is the job of
        // `set` in a configuration text.
        EXPECT_EQ(unknown.extra_params, before.extra_params);
        EXPECT_TRUE(unknown.startup_params.empty());
        EXPECT_EQ(unknown.server_name, before.server_name);
    }
}

TEST(LenientReaders, IntegerPrefix) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    // Reading stops at the first character that is not a digit, so "0x1" gives 0 and "1.9" gives
    // 1. One sign may stand directly before the digits, which rules out "--5" and "- 5". Numbers
    // beyond 64 bits stick at the nearest limit instead of wrapping. An empty optional means that
    // no digit was found, which callers can tell apart from a real 0.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"42abc", 42},
        {" -7 ", -7},
        {"+5", 5},
        {"\t\u00a012", 12},  // Unicode white space before the digits
        {"007", 7},
        {"9223372036854775807", max},
        {"9223372036854775808", max},
        {"99999999999999999999999999", max},
        {"-9223372036854775808", min},
        {"-99999999999999999999999999x", min},
        {"--5", {}},
        {"+-5", {}},
        {"abc", {}},
        {"", {}},
        {"-", {}},
        {"- 5", {}},
        {"0x1", 0},
        {"1.9", 1},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(config::parse_legacy_int_prefix_opt(text), value);
    }
}

TEST(LenientReaders, FloatPrefix) {
    // The longest prefix that forms a number is used, so an exponent without digits is dropped and
    // "1e+" reads as 1. No number at all gives 0. In the two rows with long mantissas the exponent
    // alone would fit a double, but mantissa and exponent together do not, so the limit has to be
    // judged on the combined value.
    const std::pair<const char*, double> cases[] = {
        {"1.5.3", 1.5},
        {"1e5x", 100000.0},
        {"1e", 1.0},
        {"1e+", 1.0},
        {"1e-2", 0.01},
        {".5", 0.5},
        {"5.", 5.0},
        {" -2.25kg", -2.25},
        {"+3", 3.0},
        {"", 0.0},
        {"   ", 0.0},
        {".", 0.0},
        {"-", 0.0},
        {"abc", 0.0},
        {"e5", 0.0},
        {"1e400", std::numeric_limits<double>::infinity()},
        {"-1e400", -std::numeric_limits<double>::infinity()},
        {"1e-400", 0.0},
        {"0.000000000000000000000000000000000000000000001e-300", 0.0},
        {"100000000000000000000000000000000000000000000000e300",
         std::numeric_limits<double>::infinity()},
        {"inf", std::numeric_limits<double>::infinity()},
        {"-Infinity", -std::numeric_limits<double>::infinity()},
        {"INFINITE", std::numeric_limits<double>::infinity()},  // "INF" reads, "INFINITE" does not
        {"0.1", 0.1},
        {"6.0abc", 6.0},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        // Comparing bits demands the exact double, without tolerance, and tells 0.0 from -0.0,
        // which `==` treats as equal. A lone "-" must give positive zero.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(config::parse_legacy_float_prefix(text)),
                  std::bit_cast<std::uint64_t>(value));
    }
    // NaN is not equal to itself and its bits may vary, so these texts are checked by kind instead
    // of by value. Letter case, a sign and trailing text do not matter.
    for (const char* text : {"nan", "NaN", "-nAnx", " nan1"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(std::isnan(config::parse_legacy_float_prefix(text)));
    }
    // A long text is read in one pass: a quadratic scan would take seconds.
    const std::string digits(1 << 20, '7');
    // About a million sevens lie far above the largest double, near 1.8e308, so the result is
    // infinity. The trailing "x" makes the reader find where the number ends.
    EXPECT_EQ(config::parse_legacy_float_prefix(digits + "x"),
              std::numeric_limits<double>::infinity());
}

TEST(LenientReaders, StrictFloatsReadTheWholeText) {
    // Unlike the prefix readers, the strict ones return an empty optional when anything is left
    // over, white space included. A leading "+" is still accepted.
    EXPECT_EQ(config::parse_strict_f64("3700.0"), 3700.0);
    EXPECT_EQ(config::parse_strict_f64("+1e3"), 1000.0);
    EXPECT_EQ(config::parse_strict_f64(" 1"), std::nullopt);
    EXPECT_EQ(config::parse_strict_f64("1 "), std::nullopt);
    EXPECT_EQ(config::parse_strict_f64("1e"), std::nullopt);
    EXPECT_EQ(config::parse_strict_f64(""), std::nullopt);
    // Rounded once, straight to single precision: the double nearest to this
    // text rounds to a different single than the text itself does.
    EXPECT_EQ(config::parse_strict_f32("1.00000005960464477550"),
              std::bit_cast<float>(0x3F800001u));
    // Proves the premise of the check above: going through a double really does give 1.0 for this
    // text. Without it the check could pass for a reader that rounds twice.
    EXPECT_EQ(static_cast<float>(1.00000005960464477550), 1.0f);
}

TEST(LenientReaders, BooleanMaskAndClampedText) {
    // The words on, yes and true count in any letter case and with spaces around them. Other text
    // is true when its integer prefix is not 0, so "2x" and "-3" are true, "0x1" reads as 0 and is
    // false, and "y" has no number and is false.
    const std::pair<const char*, bool> booleans[] = {
        {"on", true},   {" YES ", true}, {"True", true},   {"1", true},      {"-3", true},
        {"2x", true},   {"no", false},   {"OFF", false},   {"false", false}, {"0", false},
        {"0x1", false}, {"", false},     {"maybe", false}, {"y", false},
    };
    for (const auto& [text, value] : booleans) {
        SCOPED_TRACE(text);
        EXPECT_EQ(config::parse_legacy_bool(text), value);
    }
    // A true word gives 1, not the full mask of 3. A number keeps its low two bits, so 7 gives 3
    // and 5 gives 1. Negative numbers give 0, although the low bits of -1 would be 3, so the sign
    // has to be looked at before masking.
    const std::pair<const char*, std::uint32_t> masks[] = {
        {"3", 3},  {"6", 2},          {"7", 3},          {"yes", 1}, {"On", 1},  {"false", 0},
        {"-1", 0}, {"4294967295", 3}, {"4294967296", 0}, {"abc", 0}, {" 5 ", 1},
    };
    for (const auto& [text, value] : masks) {
        SCOPED_TRACE(text);
        EXPECT_EQ(config::normalized_antilag_mask(text), value);
    }
    EXPECT_EQ(config::legacy_clamped_int_string("-12", -100, 100), "-12");
    EXPECT_EQ(config::legacy_clamped_int_string("-120", -100, 100), "-100");
    // Text without a number counts as 0 and is then clamped. It ends at whichever bound lies
    // nearer to 0: 5 for the range 5 to 10, and -5 for the range -10 to -5.
    EXPECT_EQ(config::legacy_clamped_int_string("x", 5, 10), "5");
    EXPECT_EQ(config::legacy_clamped_int_string("x", -10, -5), "-5");
    // With the full 64-bit range the clamp changes nothing, so this shows that the reader itself
    // stops at the largest value.
    EXPECT_EQ(config::legacy_clamped_int_string("99999999999999999999",
                                                std::numeric_limits<std::int64_t>::min(),
                                                std::numeric_limits<std::int64_t>::max()),
              "9223372036854775807");
}

TEST(GameParamNormalisation, ByKind) {
    // The key decides the kind. Whole-number parameters keep their integer part, and factors
    // become plain decimal text without an exponent. `g_armorabsorb` is held to 0 to 1 and `g_fps`
    // to 16 to 500. Lower-case mode names become numbers, so "ctf" gives "3", while "CTF" matches
    // no name and stays. Presets are trimmed and lowered. Keys that are not game parameters pass
    // through unchanged, spaces included.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"g_fraglimit", "10abc", "10"},
        {"g_fraglimit", "abc", "0"},
        {"g_fraglimit", " -3", "-3"},
        {"g_gravity", "3700.9", "3700"},
        {"g_friction", " 6.0abc", "6"},
        {"g_friction", "0.5", "0.5"},
        {"g_airaccel", "3500", "3500"},
        {"g_airaccel", "1e3", "1000"},
        {"g_selffactor", "0.1", "0.1"},
        {"g_weakfactor", "x", "0"},
        {"g_groundaccel", "1e400", "inf"},
        {"g_groundaccel", "-inf", "-inf"},
        {"g_groundaccel", "nan", "NaN"},
        {"g_groundaccel", "1e21", "1000000000000000000000"},
        {"g_groundaccel", "-0", "-0"},
        {"g_armorabsorb", "1.5", "1"},
        {"g_armorabsorb", "-0.2", "0"},
        {"g_armorabsorb", "0.6666667", "0.6666667"},
        {"g_fps", "0", "16"},
        {"g_fps", "10", "16"},
        {"g_fps", "16", "16"},
        {"g_fps", "125", "125"},
        {"g_fps", "9999", "500"},
        {"g_fps", "x", "16"},
        {"g_mode", "ctf", "3"},
        {"g_mode", "1v1", "1"},
        {"g_mode", "clan-arena", "5"},
        {"g_mode", "03", "3"},
        {"g_mode", " 3 ", "3"},
        {"g_mode", "+3", "3"},
        {"g_mode", "7", "7"},
        {"g_mode", "abc", "abc"},  // not a mode: kept, names none
        {"g_mode", "-3", "-3"},
        {"g_mode", "9", "9"},
        {"g_mode", "12", "12"},
        {"g_mode", "3x", "3x"},
        {"g_mode", "CTF", "CTF"},
        {"g_preset", " HeavyWeight ", "heavyweight"},
        {"g_preset", "DMM4", "dmm4"},
        {"g_preset", " Custom Set ", "custom set"},
        {"sv_name", " As Given ", " As Given "},
        {"bot_inacc", "x", "x"},
    };
    for (const auto& [key, value, normalized] : cases) {
        SCOPED_TRACE(std::string(key) + " " + value);
        EXPECT_EQ(config::normalize_game_param_value(key, value), normalized);
    }
    // The shortest text that reads back to the same double.
    for (const double value : {0.1, 1.0 / 3.0, 5e-324, 1.7976931348623157e308, 123456.789}) {
        const std::string text =
            config::normalize_game_param_value("g_friction", config::decimal_text(value));
        // Even 5e-324 is written out in full, with more than three hundred zeros after the point,
        // because the text must not use an exponent.
        EXPECT_EQ(text.find('e'), std::string::npos) << text;
        EXPECT_EQ(config::parse_legacy_float_prefix(text), value) << text;
    }
    EXPECT_EQ(config::decimal_text(1.0 / 3.0), "0.3333333333333333");
}

// A value is used as written, used as the nearest value in the setting's
// range with a note, or skipped: never another number without a word.
TEST(GameParamNormalisation, AValueNotUsedAsWrittenIsToldOrSkipped) {
    // 5000 nines exceed both a 64-bit integer and a double, so this one text tests the upper limit
    // of several kinds of setting.
    const std::string digits(5000, '9');
    struct Case {
        const char* key;
        std::string value;
        // An empty optional means that nobody needs telling. That covers "10abc" for
        // `g_fraglimit`, since reading a number up to trailing letters is the accepted legacy
        // behaviour.
        std::optional<config::GameParamNote> note;
        std::string stored;  // the value stored, unless skipped
    };
    // A skipped value has no replacement, so its `used` text is empty. The other helper describes
    // a value that was replaced by the nearest one allowed.
    const auto skip = [](const char* why) { return config::GameParamNote{true, {}, why}; };
    const auto use = [](const char* used, const char* why) {
        return config::GameParamNote{false, used, why};
    };
    // For whole-number parameters "2.0" and "1e9" pass, as they are whole numbers in another
    // spelling, but "1.5" is skipped. The lower limit of `g_fps` follows from the frame time: 1000
    // / 16 is 62.5 ms, while 1000 / 15 is over 66 ms and so past the 64 ms named in the note. 1e39
    // is finite as a double but beyond the largest single, about 3.4e38, so `g_selffactor` refuses
    // it.
    const Case cases[] = {
        {"g_fraglimit", "20", std::nullopt, "20"},
        {"g_fraglimit", "10abc", std::nullopt, "10"},
        {"g_fraglimit", "2.0", std::nullopt, "2"},
        {"g_fraglimit", "1e9", std::nullopt, "1000000000"},
        {"g_fraglimit", "1.5", skip("not a whole number"), ""},
        {"g_gravity", "3700.9", skip("not a whole number"), ""},
        {"g_gravity", "-0.5", skip("not a whole number"), ""},
        {"g_fraglimit", "nan", skip("not a number"), ""},
        {"g_fraglimit", "inf", skip("not a number"), ""},
        // Beyond every range the game takes, which refuses it.
        {"g_gravity", digits, std::nullopt, "9223372036854775807"},
        {"g_noitem", "1e9", use("32767", "is above 32767; using 32767"), ""},
        {"g_itemradius", digits, use("32767", "is above 32767; using 32767"), ""},
        {"g_itemradius", "-" + digits, use("-32768", "is below -32768; using -32768"), ""},
        {"g_fps", "1.5", skip("not a whole number"), ""},
        {"g_fps", "1e3", use("500", "is above 500; using 500"), ""},
        {"g_fps", "1", use("16", "would make frames longer than 64 ms; using 16"), ""},
        {"g_armorabsorb", "nan", skip("not a number"), ""},
        {"g_armorabsorb", "inf", use("1", "is above 1; using 1"), ""},
        {"g_armorabsorb", "0.5", std::nullopt, "0.5"},
        {"g_selffactor", "NaN", skip("not a number"), ""},
        {"g_weakfactor", "-nan", skip("not a number"), ""},
        {"g_selffactor", "inf", skip("not a finite number"), ""},
        {"g_weakfactor", "-inf", skip("not a finite number"), ""},
        {"g_selffactor", "1e39", skip("not a finite number"), ""},  // infinite as a single
        {"g_selffactor", digits, skip("not a finite number"), ""},
        {"g_friction", "inf", skip("not a finite number"), ""},
        {"g_friction", "1e21", std::nullopt, "1000000000000000000000"},
        {"sv_maxclients", "1e9", use("8", "is not a number from 1 to 8; using 8"), ""},
        {"sv_maxclients", "6", std::nullopt, ""},
        {"g_antilag_max_ms", "5000", use("1000", "is not a number from 0 to 1000; using 1000"), ""},
        {"sv_antilag_max_ms", digits, use("1000", "is not a number from 0 to 1000; using 1000"),
         ""},
        {"g_antilag", "6", use("2", "is not a number from 0 to 3; using 2"), ""},
        {"sv_antilag", "on", std::nullopt, ""},
        {"net_poll_budget", "0", use("1", "is not a number from 1 to 65536; using 1"), ""},
        {"sv_latency_report_secs", "1.5", use("1", "is not a number from 0 to 3600; using 1"), ""},
        {"sv_name", "1.5", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        // The trace is cut to 20 characters so that a failing row does not print 5000 digits.
        SCOPED_TRACE(std::string(c.key) + " " + c.value.substr(0, 20));
        // The note has to be asked for separately, because normalising alone hides the difference:
        // it turns "3700.9" into "3700", whereas the note says that the value is to be skipped.
        const auto note = config::setting_note(c.key, c.value);
        // Asserted, not just expected, because the lines below read both optionals and rely on
        // their being full or empty together.
        ASSERT_EQ(note.has_value(), c.note.has_value()) << (note ? note->why : "");
        if (note) {
            EXPECT_EQ(note->skipped, c.note->skipped);
            EXPECT_EQ(note->used, c.note->used);
            EXPECT_EQ(note->why, c.note->why);
        } else if (!c.stored.empty()) {
            // Reached just for rows that give a stored text. An empty one leaves the normalised
            // value unchecked, as for "6" in `sv_maxclients`, which is not stored as a game
            // parameter.
            EXPECT_EQ(config::normalize_game_param_value(c.key, c.value), c.stored);
        }
    }
}

TEST(GameParamNormalisation, CurrentStartupValueSearchesFromTheNewest) {
    const StartupParams params = {{"g_fraglimit", "20"},
                                  {"g_mode", "ctf"},
                                  {"g_fraglimit", "30x"},
                                  {"g_preset", "Heavyweight"}};
    // The later of two entries for a key wins, and the raw "30x" is normalised as it is read.
    // Searching from the front would give "20".
    EXPECT_EQ(ServerConfig::current_game_param_value(params, "g_fraglimit"), "30");
    EXPECT_EQ(ServerConfig::current_game_param_value(params, "g_mode"), "3");
    EXPECT_EQ(ServerConfig::current_game_param_value(params, "g_preset"), "heavyweight");
    EXPECT_EQ(ServerConfig::current_game_param_value({}, "g_mode"), "0");
    EXPECT_EQ(ServerConfig::current_game_param_value({}, "g_preset"), "");
    EXPECT_EQ(ServerConfig::current_game_param_value({}, "g_armorabsorb"), "0.6666667");
    EXPECT_EQ(ServerConfig::current_game_param_value({}, "g_fps"), "30");
    // A key that is not a game parameter has no default and gives an empty text, the same answer
    // as for an unset `g_preset`.
    EXPECT_EQ(ServerConfig::current_game_param_value({}, "sv_name"), "");
    std::size_t defaults = 0;
    for (const auto& row : config::game_param_table()) {
        // With no startup parameters, the answer must be the default text of the table, exactly as
        // written there.
        EXPECT_EQ(ServerConfig::current_game_param_value({}, row.key), row.default_value);
        ++defaults;
    }
    EXPECT_EQ(defaults, 40u);
}

TEST(TickPeriod, FromGfps) {
    // The period is 1000 divided by the rate without the remainder, so 30 gives 33 and 16 gives
    // 62. Rates are first held to 1 to 1000, which is why 0 gives 1000 ms and 5000 gives 1 ms. The
    // reading is strict: spaces, a fraction or a number beyond 32 bits give 20 ms, as an absent
    // value does. That fallback differs from the 33 ms that the table's default of 30 would give.
    const std::pair<std::optional<const char*>, std::int64_t> cases[] = {
        {"30", 33},  {"+30", 33},        {"50", 20},        {"1000", 1},
        {"5000", 1}, {"0", 1000},        {"-5", 1000},      {" 30", 20},
        {"30 ", 20}, {std::nullopt, 20}, {"", 20},          {"+", 20},
        {"-", 20},   {"2147483648", 20}, {"2147483647", 1}, {"-2147483648", 1000},
        {"+-3", 20}, {"3.5", 20},        {"16", 62},
    };
    for (const auto& [text, periodMs] : cases) {
        SCOPED_TRACE(text.value_or("(absent)"));
        qz_server::server_parameters::ServerParameters parameters;
        // An absent parameter is left unset, which is a different case from one set to an empty
        // text, though both must end at 20 ms.
        if (text) parameters.set_param("g_fps", *text);
        EXPECT_EQ(config::step_msec(parameters), std::chrono::milliseconds(periodMs));
    }
}

TEST(ConfigVariables, EveryRowOfTheTable) {
    ServerConfig c = ServerConfig::default_();
    // The calls come first and all the names are read afterwards, so a setting that overwrote
    // another one would show.
    c.apply_legacy_param("g_map", "arena7");
    c.apply_legacy_param("g_fraglimit", "25abc");
    c.apply_legacy_param("g_mode", "tdm");
    c.apply_legacy_param("sv_name", "N");
    c.apply_legacy_param("sv_password", "P");
    c.apply_legacy_param("sv_adminpass", "A");
    c.apply_legacy_param("net_master", "M");
    c.apply_legacy_param("net_port", "4000");
    c.apply_legacy_param("g_antilag", "2");
    c.apply_legacy_param("sv_antilag_max_ms", "150");
    c.apply_legacy_param("sv_maxclients", "5");
    c.apply_legacy_param("net_poll_budget", "64");
    c.apply_legacy_param("sv_forceversion", "yes");
    // Written straight into the map, where `set` puts keys of its own, to show that such keys can
    // be read back like settings.
    c.extra_params["custom"] = "value";
    // Values come back normalised, not as given: "25abc" reads as "25", "tdm" as "2" and "yes" as
    // "1". Both spellings of an antilag key give the same field. `g_gravity` was not set and shows
    // its default. An empty optional marks a name without a variable, which is the case for
    // `sv_update_site` even though it is a setting.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"g_map", "arena7"},
        {"g_mode", "2"},
        {"g_preset", ""},
        {"g_fraglimit", "25"},
        {"g_gravity", "3700"},
        {"sv_name", "N"},
        {"sv_password", "P"},
        {"sv_adminpass", "A"},
        {"net_master", "M"},
        {"net_port", "4000"},
        {"g_antilag", "2"},
        {"sv_antilag", "2"},
        {"g_antilag_max_ms", "150"},
        {"sv_antilag_max_ms", "150"},
        {"sv_maxclients", "5"},
        {"net_poll_budget", "64"},
        {"sv_forceversion", "1"},
        {"sv_bots_yield_to_humans", "0"},
        {"custom", "value"},
        {"bot_inacc", "1500"},
        {"nosuch", std::nullopt},
        {"sv_update_site", std::nullopt},
    };
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(c.legacy_config_variable_value(name), value);
    }
}

// Configuration text with an in-memory file set.
struct ConfigTextFixture {
    // Contents by path. The path must match the text given to `exec` exactly, as nothing is
    // resolved.
    std::map<std::string, std::string> files;
    // Mutable because the callbacks write here although `reading` is const, which lets tests hold
    // a const fixture. Attempts to read a missing file are recorded too.
    mutable std::vector<std::string> reads;
    mutable std::vector<std::string> logged;

    // The callbacks capture the fixture itself, so it must outlive the returned value. The last
    // member, "top.cfg", is the name that log lines give to the outermost text.
    config::ConfigTextReading reading(std::size_t nesting = config::maxConfigNesting) const {
        return {[this](std::string_view path) -> std::expected<std::string, std::string> {
                    reads.emplace_back(path);
                    const auto found = files.find(std::string(path));
                    // This error text ends up in the log after the place of the `exec`, so the
                    // expected lines elsewhere contain "not there".
                    if (found == files.end()) return std::unexpected(std::string("not there"));
                    return found->second;
                },
                nesting, [this](std::string_view line) { logged.emplace_back(line); }, "top.cfg"};
    }
};

TEST(ConfigText, AssignmentsSetAndComments) {
    const ConfigTextFixture files;
    ServerConfig c = ServerConfig::default_();
    // One text covers the syntax: "//" starts a comment, ";" or a line end closes a command,
    // quotes are removed, and runs of spaces between words shrink to one, so "My   Server" becomes
    // "My Server". The result tells whether a usable `net_port` was met.
    const bool portSet = c.apply_legacy_config_text_with_depth(
        "sv_name My   Server // note\r\n"
        "set g_fraglimit 20\n"
        "set my_key a  b\n"
        "other_key 1\n"
        "set sv_password\n"  // only a key: the key "set", which is unknown
        "g_mode ctf;g_preset heavyweight\n"
        "lonely\n"
        "sv_maxclients \"4\"\r\n"
        "set sv_adminpass \"x y\"",
        0, files.reading());
    EXPECT_FALSE(portSet);
    EXPECT_EQ(c.server_name, "My Server");
    const StartupParams expected = {
        {"g_fraglimit", "20"}, {"g_mode", "ctf"}, {"g_preset", "heavyweight"}};
    EXPECT_EQ(c.startup_params, expected);
    // An unknown key is kept when `set` introduces it and dropped when it stands alone, as
    // `other_key` does in the next check.
    EXPECT_EQ(c.extra_params.at("my_key"), "a b");
    EXPECT_FALSE(c.extra_params.contains("other_key"));
    EXPECT_FALSE(c.extra_params.contains("set"));
    EXPECT_FALSE(c.extra_params.contains("sv_password"));
    EXPECT_EQ(c.password, "");
    EXPECT_EQ(c.max_clients, 4u);
    EXPECT_EQ(c.admin_password, "x y");
    EXPECT_TRUE(files.reads.empty());
}

TEST(ConfigText, NetPortMovesOnlyThePublicPortAndIsReported) {
    const ConfigTextFixture files;
    // The result is true just when a port was really taken, so "70000" and "abc" report false and
    // leave 15050 in place.
    const std::tuple<const char*, bool, std::uint16_t> cases[] = {
        {"net_port 27960", true, 27960},  {"set net_port 27961", true, 27961},
        {"net_port 70000", false, 15050}, {"net_port abc", false, 15050},
        {"sv_name x", false, 15050},
    };
    for (const auto& [text, set, port] : cases) {
        SCOPED_TRACE(text);
        ServerConfig c = ServerConfig::default_();
        EXPECT_EQ(c.apply_legacy_config_text_with_depth(text, 0, files.reading()), set);
        EXPECT_EQ(c.public_port, port);
        // The listening address stays as it was. This is the difference from a direct
        // `apply_legacy_param` call, which changes both.
        EXPECT_EQ(c.bind_addr, "0.0.0.0:15050");
    }
}

TEST(ConfigText, DollarReferencesUseTheConfigurationsValues) {
    const ConfigTextFixture files;
    ServerConfig c = ServerConfig::default_();
    // A reference yields the value as a variable reads it, so "15x" arrives as "15". A name
    // without a value leaves its own text without the dollar sign, and "$$" gives one dollar sign.
    // `$sv_name` is expanded before the assignment, so it still holds the default name.
    c.apply_legacy_config_text_with_depth(
        "g_fraglimit 15x\n"
        "set greeting hello there\n"
        "sv_name $sv_name-$g_fraglimit-$g_map-$greeting-$nosuch-$$\n"
        "sv_password \"$g_mode $g_timelimit\"\n",
        0, files.reading());
    EXPECT_EQ(c.server_name, "QZ Server-15-qzmap1-hello there-nosuch-$");
    // References inside quotes expand as well, and settings that were not touched give their
    // defaults, here mode 0 and a time limit of 10.
    EXPECT_EQ(c.password, "0 10");
}

TEST(ConfigText, ExpansionThatOutgrowsAFileIsSkipped) {
    const ConfigTextFixture files;
    ServerConfig c = ServerConfig::default_();
    std::string text = "set x ab\n";
    // Each line doubles x: 2 bytes, then 4, … 2^16 = 65536, then 2^17.
    for (int line = 0; line < 40; ++line) text += "set x $x$x\n";
    text += "sv_name $x\n";
    c.apply_legacy_config_text_with_depth(text, 0, files.reading());
    // The last doubling that fits: "set x " and 65536 bytes would not.
    EXPECT_EQ(c.extra_params.at("x").size(), 32768u);
    // After the fourteenth doubling x holds 2^15 = 32768 bytes, and the remaining doublings are
    // skipped without harming it. `sv_name $x` then expands to 8 + 32768 bytes, which fits, so the
    // command still runs.
    EXPECT_EQ(c.server_name.size(), 32768u);
}

TEST(ConfigText, ExecAndDoNestToDepthSixteen) {
    ConfigTextFixture files;
    // Each run adds one startup parameter before it runs itself again, so the length of the list
    // counts the runs.
    files.files["self.cfg"] = "g_fraglimit 1\nexec self.cfg\n";
    ServerConfig c = ServerConfig::default_();
    c.apply_legacy_config_text_with_depth("exec self.cfg", 0, files.reading());
    // Depth 0 runs it at depth 1; depths 1 to 16 each apply it.
    EXPECT_EQ(c.startup_params.size(), 16u);
    // The depth is checked before the file is read: the `exec` refused at the limit causes no
    // seventeenth read.
    EXPECT_EQ(files.reads.size(), 16u);

    ServerConfig top = ServerConfig::default_();
    files.reads.clear();
    // Here the contents are given directly, so depth 0 applies the setting as well and the count
    // is one higher than through `exec`.
    top.apply_legacy_config_text_with_depth(files.files["self.cfg"], 0, files.reading());
    EXPECT_EQ(top.startup_params.size(), 17u);  // depths 0 to 16

    ServerConfig once = ServerConfig::default_();
    files.reads.clear();
    // A limit of 1 allows depths 0 and 1, hence two settings.
    once.apply_legacy_config_text_with_depth(files.files["self.cfg"], 0, files.reading(1));
    EXPECT_EQ(once.startup_params.size(), 2u);

    // do runs the named values in argument order and skips missing names.
    files.files["port.cfg"] = "net_port 4000\n";
    ServerConfig d = ServerConfig::default_();
    // Inside quotes a ";" does not end the command; it becomes part of the stored value and splits
    // it when `do` runs it. `do b missing a` must therefore apply `b` first, including the file it
    // executes. The last two lines show that a missing file and an `exec` without a path do not
    // stop the text.
    const bool portSet = d.apply_legacy_config_text_with_depth(
        "set a \"g_fraglimit 1\"\n"
        "set b \"g_timelimit 2; exec port.cfg\"\n"
        "set loop \"g_roundlimit 3; do loop\"\n"
        "do b missing a\n"
        "do loop\n"
        "exec missing.cfg extra\n"
        "exec\n",
        0, files.reading());
    EXPECT_TRUE(portSet);  // from a file that a value ran
    EXPECT_EQ(d.public_port, 4000);
    // Asserted so that the two index reads below cannot run past the end of a shorter list.
    ASSERT_GE(d.startup_params.size(), 2u);
    EXPECT_EQ(d.startup_params[0], (std::pair<std::string, std::string>{"g_timelimit", "2"}));
    EXPECT_EQ(d.startup_params[1], (std::pair<std::string, std::string>{"g_fraglimit", "1"}));
    EXPECT_EQ(d.startup_params.size(), 2u + 16u);  // the loop at depths 1 to 16
}

// The byte-order mark some editors write is no part of a file's first line,
// read or run by exec; anywhere else it is text.
TEST(ConfigText, AByteOrderMarkBeginsNoSetting) {
    // These three bytes are U+FEFF in UTF-8.
    const std::string mark = "\xEF\xBB\xBF";
    ConfigTextFixture files;
    files.files["inner.cfg"] = mark + "g_fraglimit 7\n";
    // In the last row the mark stands at the start of the second line. It becomes part of the key
    // there, the key is unknown, and the name set on the first line stays.
    const struct {
        std::string text;
        std::string name;
        std::vector<std::string> lines;
    } cases[] = {
        {mark + "sv_name Marked\ng_timelimit 3\n", "Marked", {}},
        {mark + "exec inner.cfg\nsv_name Ran\n", "Ran", {}},
        {"sv_name Plain\n" + mark + "sv_name Late\n",
         "Plain",
         {"qz-server ignoring an unknown setting (not shown) at top.cfg:2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        files.logged.clear();
        ServerConfig s = ServerConfig::default_();
        s.apply_legacy_config_text_with_depth(c.text, 0, files.reading());
        EXPECT_EQ(s.server_name, c.name);
        EXPECT_EQ(files.logged, c.lines);
    }
    ServerConfig ran = ServerConfig::default_();
    // The text and the file it runs both begin with a mark, so both have to be dropped for the one
    // setting to arrive.
    ran.apply_legacy_config_text_with_depth(mark + "exec inner.cfg\n", 0, files.reading());
    EXPECT_EQ(ran.startup_params, (StartupParams{{"g_fraglimit", "7"}}));
}

// Depth alone would let a value that runs itself three times per level run
// 3^16 times, and a file that runs itself twice be read 2^17 times.
TEST(ConfigText, OneBudgetBoundsTheWholeFileAndSaysSoOnce) {
    ConfigTextFixture files;
    files.files["self2.cfg"] = "g_timelimit 1\nexec self2.cfg\nexec self2.cfg\n";
    // In the first row `set` and the outer `do` use two commands, and each run of `a` uses two
    // more, so 2 + 2 * 4999 = 10000. In the second row each of the 64 files read applies one
    // setting before it runs itself again. The two lines about nesting appear once each, though
    // the limit is met more often than that.
    const struct {
        const char* text;
        std::size_t applied;  // the g_ settings that ran
        std::size_t reads;
        std::vector<std::string> lines;
    } cases[] = {
        // set, do, then a setting and a do per run: 10000 commands.
        {"set a \"g_fraglimit 1; do a a a\"\ndo a\nsv_name Late\n",
         4999,
         0,
         {"qz-server configuration stopped after 10000 commands; the rest was skipped"}},
        // The execs past the depth limit are named once each.
        {"exec self2.cfg\nsv_name Late\n",
         64,
         64,
         {"qz-server ignoring exec self2.cfg at self2.cfg:2: nested more than 16 deep",
          "qz-server ignoring exec self2.cfg at self2.cfg:3: nested more than 16 deep",
          "qz-server configuration stopped after reading 64 files; the rest was skipped"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        files.reads.clear();
        std::vector<std::string> lines;
        config::ConfigTextReading reading = files.reading();
        // Replaces the fixture's log so that the lines of this row are collected apart from those
        // of other rows. The list is captured by reference and must outlive the call.
        reading.log = [&lines](std::string_view line) { lines.emplace_back(line); };
        ServerConfig s = ServerConfig::default_();
        s.apply_legacy_config_text_with_depth(c.text, 0, reading);
        EXPECT_EQ(s.startup_params.size(), c.applied);
        EXPECT_EQ(files.reads.size(), c.reads);
        EXPECT_EQ(s.server_name, "QZ Server");  // skipped with the rest
        EXPECT_EQ(lines, c.lines);
    }
    // A text within the budget says nothing.
    std::vector<std::string> lines;
    config::ConfigTextReading reading = files.reading();
    reading.log = [&lines](std::string_view line) { lines.emplace_back(line); };
    ServerConfig s = ServerConfig::default_();
    // Allows three levels, so the file is read 1 + 2 + 4 = 7 times, well below the limit of 64.
    // This call logs to the fixture; `lines` belongs to the call after it. The budget belongs to
    // one call and is not carried over into the next.
    s.apply_legacy_config_text_with_depth("exec self2.cfg", 0, files.reading(3));
    s.apply_legacy_config_text_with_depth("sv_name Fine", 0, reading);
    EXPECT_EQ(s.server_name, "Fine");
    EXPECT_TRUE(lines.empty());
}

// Whatever the file skips is named on one line with its place; what is read
// around it stays as it was.
TEST(ConfigText, EverySkippedCommandIsNamedWithItsPlace) {
    ConfigTextFixture files;
    // One good line and one bad one, so tests can check that the good one applies and that the bad
    // one is reported under this file's own name and line.
    files.files["inner.cfg"] = "sv_name Inner\r\nsv_nme x\n";
    std::string doubling = "set x ab\n";
    // x doubles per line: 2^15 bytes after 14 lines; the 15th would pass the limit.
    for (int line = 0; line < 15; ++line) doubling += "set x $x$x\n";
    // Lines are counted as written, blank ones included. A command run by `do` is given the place
    // of the `do`, not of the `set` that stored it. A key is quoted when it looks like a setting,
    // as `sv_bogus` does; others, such as `bogus` or one with control bytes, are "not shown",
    // which also keeps stray escape sequences out of the log. Long keys are cut to 64 characters:
    // "g_" and 62 more.
    const struct {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"sv_name Arena\nsv_nme Arena\ng_fraglimit 3\n",
         {"qz-server ignoring unknown setting sv_nme at top.cfg:2"}},
        {"lonely\r\n\n  set sv_password // none\n",
         // A word without a setting's shape may be a value that lost its key.
         {"qz-server ignoring a word (not shown) without a value at top.cfg:1",
          "qz-server ignoring set sv_password without a value at top.cfg:3"}},
        {"exec missing.cfg\nexec inner.cfg extra\n",
         {"qz-server ignoring exec missing.cfg at top.cfg:1: not there",
          "qz-server ignoring unknown setting sv_nme at inner.cfg:2"}},
        {"set v \"sv_name V; sv_bogus 1\"\n\ndo v\n",
         {"qz-server ignoring unknown setting sv_bogus at top.cfg:3"}},
        {"set v \"sv_name V; bogus 1\"\n\ndo v\n",
         {"qz-server ignoring an unknown setting (not shown) at top.cfg:3"}},
        {doubling,
         {"qz-server ignoring set x at top.cfg:16: longer than 65536 bytes once expanded"}},
        {"\x1b[2Jkey 1\n\"a b\" 1\n" + std::string(100, 'k') + " 1\n",
         {"qz-server ignoring an unknown setting (not shown) at top.cfg:1",
          "qz-server ignoring an unknown setting (not shown) at top.cfg:2",
          "qz-server ignoring an unknown setting (not shown) at top.cfg:3"}},
        {"g_" + std::string(100, 'k') + " 1\n",
         {"qz-server ignoring unknown setting g_" + std::string(62, 'k') + "... at top.cfg:1"}},
        // Nothing is skipped: set keeps an unknown key, and a malformed value
        // of a known key falls back.
        {"set my_key 1\nnet_port abc\n", {}},
        // A game parameter without a number is told where it stands.
        {"set my_key 1\nnet_port abc\ng_fraglimit x\n",
         {"qz-server ignoring g_fraglimit \"x\" at top.cfg:3: not a number"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        files.logged.clear();
        ServerConfig s = ServerConfig::default_();
        s.apply_legacy_config_text_with_depth(c.text, 0, files.reading());
        EXPECT_EQ(files.logged, c.lines);
    }
    ServerConfig s = ServerConfig::default_();
    // Repeats the first text of the table to show that the settings on either side of the skipped
    // line take effect.
    s.apply_legacy_config_text_with_depth("sv_name Arena\nsv_nme Arena\ng_fraglimit 3\n", 0,
                                          files.reading());
    EXPECT_EQ(s.server_name, "Arena");
    EXPECT_EQ(s.startup_params, (StartupParams{{"g_fraglimit", "3"}}));
    s.apply_legacy_config_text_with_depth("exec inner.cfg\n", 0, files.reading());
    EXPECT_EQ(s.server_name, "Inner");

    // A file of mistakes names a hundred and says once that it stopped naming.
    files.logged.clear();
    std::string mistakes;
    for (int line = 0; line < 150; ++line) mistakes += "bogus 1\n";
    s.apply_legacy_config_text_with_depth(mistakes + "sv_name Last\n", 0, files.reading());
    // One line more than the limit, for the closing notice. Asserted because the next check reads
    // index 99.
    ASSERT_EQ(files.logged.size(), config::maxConfigSkipNotices + 1);
    EXPECT_EQ(files.logged[99], "qz-server ignoring an unknown setting (not shown) at top.cfg:100");
    EXPECT_EQ(files.logged.back(),
              "qz-server configuration: further skipped commands are not named");
    // Just the naming stops at the limit, not the reading: the setting after 150 mistakes still
    // applies.
    EXPECT_EQ(s.server_name, "Last");
}

// A password in the file is never quoted by a line about the file: not when
// it is written after "=", not when it stands alone on a line, and not when
// "$" brings it into a command that is skipped.
TEST(ConfigText, NoSkippedCommandShowsAPassword) {
    ConfigTextFixture files;
    const std::string text =
        "set sv_adminpass Adm1n-Secret\n"
        "sv_password Jo1n-Secret\n"
        "sv_adminpass=Adm1n-Secret\n"
        "sv_adminpass\n"
        "Adm1n-Secret\n"
        "set sv_adminpas Adm1n-Secret\n"
        "exec $sv_adminpass\n"
        "g_fps $sv_password\n"
        "sv_nme $sv_adminpass\n"
        "$sv_adminpass 1\n"
        "exec $sv_name.cfg\n";
    ServerConfig s = ServerConfig::default_();
    s.apply_legacy_config_text_with_depth(text, 0, files.reading());
    EXPECT_EQ(files.logged,
              (std::vector<std::string>{
                  "qz-server ignoring sv_adminpass=(not shown) without a value at top.cfg:3",
                  "qz-server ignoring sv_adminpass without a value at top.cfg:4",
                  "qz-server ignoring a word (not shown) without a value at top.cfg:5",
                  "qz-server ignoring a command that reads a password (not shown) at top.cfg:7: "
                  "not there",
                  "qz-server ignoring a command that reads a password (not shown) at top.cfg:8: "
                  "only sv_password and sv_adminpass take a value from a password",
                  "qz-server ignoring a command that reads a password (not shown) at top.cfg:9",
                  "qz-server ignoring a command that reads a password (not shown) at top.cfg:10",
                  "qz-server ignoring exec QZ at top.cfg:11: not there",
              }));
    EXPECT_EQ(s.admin_password, "Adm1n-Secret");
    EXPECT_EQ(s.password, "Jo1n-Secret");
    // The mistyped key is stored with its value like any other variable, so the text exists in the
    // configuration although no line shows it.
    EXPECT_EQ(s.extra_params.at("sv_adminpas"), "Adm1n-Secret");
}

// A value taken from a password through "$" stays hidden through the
// variables that hold it and the do that runs them, and no setting but the
// passwords takes it; a variable set again from plain text shows again.
TEST(ConfigText, AValueFromAPasswordStaysHiddenThroughVariables) {
    ConfigTextFixture files;
    const std::string text =
        "set sv_adminpass Adm1n-Secret\n"
        "set x $sv_adminpass\n"
        "g_fps $x\n"
        "set y \"g_fps $x\"\n"
        "do y\n"
        "set z $x\n"
        "sv_maxclients $z\n"
        "g_mode $z\n"
        "set x plain\n"
        "g_fps $x\n"
        "sv_maxclients 0\n";
    ServerConfig s = ServerConfig::default_();
    s.apply_legacy_config_text_with_depth(text, 0, files.reading());
    EXPECT_EQ(
        files.logged,
        (std::vector<std::string>{
            "qz-server ignoring a command that reads a password (not shown) at top.cfg:3: "
            "only sv_password and sv_adminpass take a value from a password",
            "qz-server ignoring a command that reads a password (not shown) at top.cfg:5: "
            "only sv_password and sv_adminpass take a value from a password",
            "qz-server ignoring a command that reads a password (not shown) at top.cfg:7: "
            "only sv_password and sv_adminpass take a value from a password",
            "qz-server ignoring a command that reads a password (not shown) at top.cfg:8: "
            "only sv_password and sv_adminpass take a value from a password",
            "qz-server ignoring g_fps \"plain\" at top.cfg:10: not a number",
            "qz-server sv_maxclients \"0\" at top.cfg:11 is not a number from 1 to 8; using 1",
        }));
    // `g_fps` and `g_mode` were refused for their source, and the last `g_fps` because "plain" is
    // not a number, so nothing reached the startup list.
    EXPECT_TRUE(s.startup_params.empty());
    EXPECT_EQ(s.extra_params.at("z"), "Adm1n-Secret");
    // Hiding is decided by the text itself, without its key, so `z` may hold the password and
    // still not be shown.
    EXPECT_EQ(s.shown_value("Adm1n-Secret"), "(not shown)");
    EXPECT_EQ(s.shown_value("plain"), "plain");
    EXPECT_EQ(s.max_clients, 1u);
}

// No setting of the file but the passwords takes a value from a password,
// however it gets there: the setting keeps its value, one line names the
// command's place, and no line shows the password, a number every numeric
// setting would take.
TEST(ConfigText, NoSettingButThePasswordsTakesAValueFromAPassword) {
    // Being a valid port and a plain number, it would be taken by the numeric settings if the
    // source of the value were not checked. An unusable text could be refused for the wrong
    // reason.
    const std::string password = "27513";
    std::vector<std::string> keys = {"g_map",
                                     "g_mode",
                                     "g_preset",
                                     "net_port",
                                     "net_master",
                                     "sv_name",
                                     "sv_maxclients",
                                     "g_antilag",
                                     "sv_antilag_max_ms",
                                     "net_poll_budget",
                                     "sv_latency_report_secs",
                                     "sv_forceversion",
                                     "sv_bots_yield_to_humans",
                                     "sv_update_site",
                                     "debugbot",
                                     "bot_inacc"};
    // Taking the keys from the table means that a new game parameter is covered without changing
    // this test.
    for (const auto& row : config::game_param_table()) keys.emplace_back(row.key);
    for (const std::string& key : keys) {
        // The three routes are a direct reference, a variable in between, and a stored command run
        // by `do`. The second one also checks the `set` form of the setting.
        const std::string ways[] = {
            key + " $sv_adminpass\n",
            "set x $sv_adminpass\nset " + key + " $x\n",
            "set c \"" + key + " $sv_adminpass\"\ndo c\n",
        };
        for (const std::string& text : ways) {
            SCOPED_TRACE(text);
            ConfigTextFixture files;
            // The password is set in the outer text and the attempt is made in a file, so the mark
            // must carry over from one to the other and the message must name the file.
            files.files["pw.cfg"] = text;
            ServerConfig s = ServerConfig::default_();
            ServerConfig unchanged = s;
            s.apply_legacy_config_text_with_depth(
                "set sv_adminpass " + password + "\nexec pw.cfg\n", 0, files.reading());
            // The reference copy gets the password alone; after that the two configurations should
            // agree on the setting under test.
            unchanged.admin_password = password;
            EXPECT_EQ(s.legacy_config_variable_value(key),
                      unchanged.legacy_config_variable_value(key));
            // Checked separately because the variables show normalised values or defaults, and a
            // refused entry left on the list could go unnoticed there.
            EXPECT_TRUE(s.startup_params.empty());
            EXPECT_EQ(s.public_port, unchanged.public_port);
            // Exactly one line: a second could come from a range check on the refused value.
            // Asserted because the checks below read the first entry.
            ASSERT_EQ(files.logged.size(), 1u) << testing::PrintToString(files.logged);
            EXPECT_TRUE(files.logged[0].starts_with(
                "qz-server ignoring a command that reads a password (not shown) at pw.cfg:"))
                << files.logged[0];
            EXPECT_EQ(files.logged[0].find(password), std::string::npos) << files.logged[0];
        }
    }
}

TEST(ConfigText, ProductReaderSkipsWhatItCannotReadSafely) {
    qz_test_support::TempDirectory root;
    root.write("ok.cfg", "sv_name FromFile\n");
    // The setting takes 12 bytes with its line end, so the file is 12 bytes over the limit and
    // must be skipped whole, not cut short.
    root.write("big.cfg", "sv_name Big\n" + std::string(config::maxConfigExecFileBytes, ' '));
    // "sv_name Edge" is 12 bytes, so the padding brings the file to exactly the limit, which is
    // still accepted. The trailing spaces do not become part of the name.
    root.write("edge.cfg", "sv_name Edge" + std::string(config::maxConfigExecFileBytes - 12, ' '));
    // The byte 0xFF cannot occur in valid UTF-8.
    root.write("bad.cfg", "sv_name \xff\n");
    std::filesystem::create_directories(root.path() / "dir.cfg");
    const auto pipe = root.path() / "pipe.cfg";
    // Opening a pipe for reading normally blocks until a writer appears, and none does here. A
    // reader that opened it in the plain way would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::pair<std::string, std::string> cases[] = {
        {"ok.cfg", "FromFile"},       {"edge.cfg", "Edge"},
        {"big.cfg", "QZ Server"},     {"bad.cfg", "QZ Server"},
        {"dir.cfg", "QZ Server"},     {"pipe.cfg", "QZ Server"},  // never waited on
        {"missing.cfg", "QZ Server"},
    };
    for (const auto& [name, serverName] : cases) {
        SCOPED_TRACE(name);
        ServerConfig c = ServerConfig::default_();
        // Leaving out the third argument selects the reader that uses the real disk. The path is
        // not quoted, so a temporary directory with a space in its name would be cut at the space.
        c.apply_legacy_config_text_with_depth("exec " + (root.path() / name).string(), 0);
        EXPECT_EQ(c.server_name, serverName);
    }
    // Why each was skipped, for the line that names it.
    const std::pair<std::string, std::string> reasons[] = {
        {"big.cfg", "larger than 65536 bytes"},
        {"bad.cfg", "not valid UTF-8"},
        {"dir.cfg", "not a regular file"},
        {"pipe.cfg", "not a regular file"},
        {"missing.cfg", "No such file or directory (os error 2)"},
    };
    for (const auto& [name, reason] : reasons) {
        SCOPED_TRACE(name);
        // Calling `error()` requires that the read failed, so a file that can be read must not be
        // added to this table.
        EXPECT_EQ(config::read_config_exec_file((root.path() / name).string()).error(), reason);
    }
    // Relative paths are read from the working directory.
    const qz_test_support::WorkingDirectory inside(root.path());
    ServerConfig c = ServerConfig::default_();
    // The same file as in the table above, now by its bare name, so it is found just when the
    // lookup starts from the working directory.
    c.apply_legacy_config_text_with_depth("exec ok.cfg", 0);
    EXPECT_EQ(c.server_name, "FromFile");
}

}  // namespace config_test
