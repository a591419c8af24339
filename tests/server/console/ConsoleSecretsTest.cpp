// Console text that takes a password, through "$", a variable set from one,
// do or a key state: no reply, broadcast or standard-error line shows it,
// and a value that came from none is shown as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/ConsoleBench.hpp"
#include "tests/support/TempDirectory.hpp"

namespace console_secrets_test {

namespace cb = qz_test_support::console_bench;
namespace cp = qz_test_support::client_packets;
using Lines = std::vector<std::string>;

struct SecretCase {
    const char* password;  // the administrator password, or the join password
    const char* setup;     // run first; its replies are not looked at
    const char* command;
    Lines to_admin;   // what the administrator hears
    Lines to_player;  // what the other client hears
    bool join_password = false;
    // Instead of to_admin: the start of the one reply, which names paths of
    // this checkout.
    const char* admin_starts = nullptr;
};

const std::string modeNames = "0 to 7, ffa, duel, tdm, ctf, midair, ca, dmm4 or sacrifice";
// No setting but the passwords takes a value from a password.
const std::string gravityRefused = "Couldn't set g_gravity to (not shown): it came from a password";

const char* const mapNotFound =
    "Couldn't change map: game map error: cannot read map: No such file or directory; tried ";

bool holds(const std::vector<std::uint8_t>& bytes, std::string_view text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

TEST(ConsoleSecrets, NoReplyBroadcastOrLineShowsAValueTakenFromAPassword) {
    const std::vector<SecretCase> cases = {
        // A refusal every player hears.
        {"32768", "", "g_gravity $sv_adminpass", {gravityRefused}, {gravityRefused}},
        {"32768", "set x $sv_adminpass", "g_gravity $x", {gravityRefused}, {gravityRefused}},
        {"32768", "set x \"g_gravity $sv_adminpass\"", "do x", {gravityRefused}, {gravityRefused}},
        {"32768", "set x \"g_gravity $$sv_adminpass\"", "do x", {gravityRefused}, {gravityRefused}},
        {"32768",
         "set x $sv_adminpass;set y \"g_gravity $$x\"",
         "do y",
         {gravityRefused},
         {gravityRefused}},
        {"32768", "sum x $sv_adminpass", "g_gravity $x", {gravityRefused}, {gravityRefused}},
        {"32768", "cat x sv_adminpass", "g_gravity $x", {gravityRefused}, {gravityRefused}},
        {"32768", "", "asdown g_gravity $sv_adminpass", {gravityRefused}, {gravityRefused}},
        {"32768", "", "g_gravity $sv_password", {gravityRefused}, {gravityRefused}, true},
        {"5",
         "",
         "g_fps $sv_adminpass",
         {"Couldn't set g_fps to (not shown): it came from a password"},
         {"Couldn't set g_fps to (not shown): it came from a password"}},
        // Replies to the issuer.
        {"capture",
         "",
         "g_mode $sv_adminpass",
         {"Couldn't set g_mode to (not shown): it came from a password."},
         {}},
        {"capture",
         "set m $sv_password",
         "g_mode $m",
         {"Couldn't set g_mode to (not shown): it came from a password."},
         {},
         true},
        {"Sekrit",
         "",
         "g_preset $sv_adminpass",
         {"Couldn't set g_preset to (not shown): it came from a password."},
         {}},
        {"abc",
         "",
         "sv_maxclients $sv_adminpass",
         {"Couldn't set sv_maxclients to (not shown): it came from a password."},
         {}},
        {"a:b:c",
         "",
         "net_master $sv_adminpass",
         {"Couldn't set net_master to (not shown): it came from a password."},
         {}},
        {"Sekrit", "", "say $sv_adminpass", {"(not shown)"}, {"(not shown)"}},
        {"Sekrit", "", "$sv_adminpass", {"Unknown command '(not shown)'."}, {}},
        {"Sekrit", "", "do sv_adminpass", {"Unknown command '(not shown)'."}, {}},
        {"Sekrit", "", "asup $sv_adminpass", {"Unknown command '(not shown)'."}, {}},
        {"Sekrit", "set x \"say $sv_adminpass\"", "do x", {"(not shown)"}, {"(not shown)"}},
        {"Sekrit", "", "say the password is $sv_adminpass", {"(not shown)"}, {"(not shown)"}},
        {"Sekrit.cfg", "", "exec $sv_adminpass", {"error: couldn't open '(not shown)'."}, {}},
        {"Sekrit",
         "",
         "g_map $sv_adminpass",
         {"Couldn't set g_map to (not shown): it came from a password."},
         {}},
        {"Sekrit",
         "",
         "g_map x/$sv_adminpass heavyweight",
         {"Couldn't set g_map to (not shown): it came from a password."},
         {}},
        {"Sekrit",
         "",
         "g_map \" $sv_adminpass.map \"",
         {"Couldn't set g_map to (not shown): it came from a password."},
         {}},
        {"7", "", "kick $sv_adminpass", {"No connected player in slot (not shown)."}, {}},
    };
    for (const SecretCase& c : cases) {
        SCOPED_TRACE(std::string(c.setup) + " / " + c.command);
        cb::ConsoleBench bench;
        bench.server.apply_console_variable(bench.admin_slot,
                                            c.join_password ? "sv_password" : "sv_adminpass",
                                            c.password, cb::benchStart);
        if (*c.setup != '\0') bench.run(c.setup);
        testing::internal::CaptureStderr();
        const auto packets = bench.run(c.command);
        const std::string log = testing::internal::GetCapturedStderr();
        const Lines to_admin = cp::texts_to(packets, bench.admin_address);
        if (c.admin_starts != nullptr) {
            ASSERT_EQ(to_admin.size(), 1u);
            EXPECT_TRUE(to_admin[0].starts_with(c.admin_starts)) << to_admin[0];
            EXPECT_NE(to_admin[0].find("tried (not shown), (not shown)"), std::string::npos)
                << to_admin[0];
            EXPECT_EQ(to_admin[0].find(c.password), std::string::npos) << to_admin[0];
            EXPECT_EQ(to_admin[0].find("sekrit"), std::string::npos) << to_admin[0];
        } else {
            EXPECT_EQ(to_admin, c.to_admin);
        }
        EXPECT_EQ(cp::texts_to(packets, bench.player_address), c.to_player);
        for (const auto& packet : packets) EXPECT_FALSE(holds(packet.bytes, c.password));
        EXPECT_EQ(log.find(c.password), std::string::npos) << log;
    }
}

// The names lv lists on a fresh server.
std::vector<std::string> listed_names() {
    cb::ConsoleBench bench;
    std::istringstream words(bench.server.console_variable_list());
    std::string word;
    words >> word >> word;  // "Variables (61):"
    std::vector<std::string> names;
    while (words >> word) names.push_back(word);
    return names;
}

// Whatever way a password's value reaches a setting, the setting keeps its
// value and the administrator hears one reply that shows the value as
// "(not shown)"; nothing shows the password, which is a number every numeric
// setting would take. Every name lv lists but the passwords is tried.
TEST(ConsoleSecrets, NoSettingButThePasswordsTakesAValueFromAPassword) {
    const std::string password = "27513";
    qz_test_support::TempDirectory folder;
    for (const std::string& name : listed_names()) {
        if (name == "sv_adminpass" || name == "sv_password") continue;
        folder.write(name + ".cfg", name + " $sv_adminpass\n");
        const std::pair<std::string, std::string> ways[] = {
            {"", name + " $sv_adminpass"},         {"", "set " + name + " $sv_adminpass"},
            {"set x $sv_adminpass", name + " $x"}, {"set c \"" + name + " $sv_adminpass\"", "do c"},
            {"", "cat " + name + " sv_adminpass"}, {"", "exec " + name + ".cfg"},
        };
        for (const auto& [setup, command] : ways) {
            SCOPED_TRACE(setup + " / " + command);
            cb::ConsoleBench bench;
            bench.server.config.config_dir = folder.path();
            bench.server.apply_console_variable(bench.admin_slot, "sv_adminpass", password,
                                                cb::benchStart);
            if (!setup.empty()) bench.run(setup);
            const std::string before = bench.value(name);
            testing::internal::CaptureStderr();
            const auto packets = bench.run(command);
            const std::string log = testing::internal::GetCapturedStderr();
            EXPECT_EQ(bench.value(name), before);
            const Lines to_admin = cp::texts_to(packets, bench.admin_address);
            ASSERT_EQ(to_admin.size(), 1u) << testing::PrintToString(to_admin);
            if (bench.server.console_variable_exists(name)) {
                EXPECT_NE(to_admin[0].find("(not shown)"), std::string::npos) << to_admin[0];
            }
            for (const auto& packet : packets) EXPECT_FALSE(holds(packet.bytes, password));
            EXPECT_EQ(log.find(password), std::string::npos) << log;
        }
    }
    // A variable of the user's own takes it, and keeps it hidden.
    cb::ConsoleBench bench;
    bench.server.apply_console_variable(bench.admin_slot, "sv_adminpass", password, cb::benchStart);
    EXPECT_EQ(bench.replies("set x $sv_adminpass;set y $x"), Lines{});
    EXPECT_EQ(bench.value("y"), password);
    EXPECT_EQ(cp::texts_to(bench.run("say $y"), bench.player_address), Lines{"(not shown)"});
    EXPECT_EQ(bench.replies("sv_password $y;sv_adminpass $sv_password"), Lines{});
    EXPECT_EQ(bench.value("sv_password"), password);
}

// A value the configuration file took from a password stays hidden when it
// is typed again: every path a map change tried is made from the name.
TEST(ConsoleSecrets, AMapNamedByAStartUpSecretIsNamedByNoPathTried) {
    for (const char* value : {"Sekrit", " Sekrit.map "}) {
        SCOPED_TRACE(value);
        cb::ConsoleBench bench;
        bench.server.config.not_shown_values.emplace_back(value);
        testing::internal::CaptureStderr();
        const auto packets =
            bench.server.apply_console_variable(bench.admin_slot, "g_map", value, cb::benchStart);
        const std::string log = testing::internal::GetCapturedStderr();
        const Lines to_admin = cp::texts_to(packets, bench.admin_address);
        ASSERT_EQ(to_admin.size(), 1u);
        EXPECT_TRUE(to_admin[0].starts_with(mapNotFound)) << to_admin[0];
        EXPECT_NE(to_admin[0].find("tried (not shown), (not shown)"), std::string::npos)
            << to_admin[0];
        EXPECT_EQ(to_admin[0].find("Sekrit"), std::string::npos) << to_admin[0];
        EXPECT_EQ(to_admin[0].find("sekrit"), std::string::npos) << to_admin[0];
        for (const auto& packet : packets) EXPECT_FALSE(holds(packet.bytes, "Sekrit"));
        EXPECT_EQ(log.find("Sekrit"), std::string::npos) << log;
    }
}

// An administrator's remote command runs the same text: what every player
// hears of it shows no password either.
TEST(ConsoleSecrets, AnAdministratorsRemoteCommandShowsNoPassword) {
    for (const bool admin_only : {true, false}) {
        SCOPED_TRACE(admin_only);
        cb::ConsoleBench bench;
        bench.server.apply_console_variable(bench.admin_slot, "sv_adminpass", "32768",
                                            cb::benchStart);
        const auto packets = bench.server.handle_remote_command(
            bench.admin_slot, cb::cmd_payload("set x $sv_adminpass;g_gravity $x;say $x"),
            admin_only, cb::benchStart);
        EXPECT_EQ(cp::texts_to(packets, bench.player_address),
                  (Lines{gravityRefused, "(not shown)"}));
        for (const auto& packet : packets) EXPECT_FALSE(holds(packet.bytes, "32768"));
    }
}

// The same commands with values that came from no password answer as they
// always did. What the administrator asks to see (a variable by its name,
// echo) is shown to the administrator alone; a refusal shows no password.
TEST(ConsoleSecrets, ValuesFromNoPasswordAreShownAsBefore) {
    cb::ConsoleBench bench;
    bench.server.apply_console_variable(bench.admin_slot, "sv_adminpass", "Sekrit", cb::benchStart);
    EXPECT_EQ(bench.replies("sv_adminpass"), Lines{"'sv_adminpass' -> 'Sekrit'"});
    EXPECT_EQ(bench.replies("set x $sv_adminpass;x;echo $x"), (Lines{"'x' -> 'Sekrit'", "Sekrit"}));
    EXPECT_EQ(bench.replies("set x $sv_adminpass;set x capture;g_mode $x"),
              Lines{"Couldn't set g_mode: capture names no mode (" + modeNames + ")."});
    // What a command that took a password wrote stays hidden after it, in
    // what it is copied to too, and no setting takes it.
    bench.run("set y $sv_adminpass;set z $y");
    EXPECT_EQ(bench.replies("g_mode $z"),
              Lines{"Couldn't set g_mode to (not shown): it came from a password."});
    const std::string refused =
        "Couldn't set g_gravity to 32768: the game state sent to clients holds at most 32767";
    const auto packets = bench.run("set g 32768;g_gravity $g");
    EXPECT_EQ(cp::texts_to(packets, bench.player_address), Lines{refused});
    EXPECT_EQ(cp::texts_to(bench.run("say $g"), bench.player_address), Lines{"32768"});
    // An empty password shows nothing, so nothing is hidden.
    bench.server.apply_console_variable(bench.admin_slot, "sv_adminpass", "", cb::benchStart);
    EXPECT_EQ(cp::texts_to(bench.run("say a$sv_adminpass"), bench.player_address), Lines{"a"});
}

}  // namespace console_secrets_test
