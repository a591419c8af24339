// Console text from clients: administrators run it whole, everyone else only
// the public commands with the public readings, at most 32 commands a packet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/console/console_layer.hpp"
#include "tests/support/ConsoleBench.hpp"
#include "tests/support/TempDirectory.hpp"

namespace remote_command_test {

namespace cb = qz_test_support::console_bench;
namespace cp = qz_test_support::client_packets;
namespace qs = qz_server::server;
using Lines = std::vector<std::string>;

// Passed as the admin_only argument. With kind8 a player's text is refused unread; with kind21 it
// is checked command by command. The last test sends packets of kinds 8 and 21 through the
// dispatcher and gets the same two behaviours.
constexpr bool kind8 = true;
constexpr bool kind21 = false;

// Calls the handler directly, past the dispatcher, and returns the texts sent back to that client.
Lines remote(cb::ConsoleBench& bench, std::uint8_t slot, std::string_view text, bool admin_only) {
    const qs::Packets packets =
        bench.server.handle_remote_command(slot, cb::cmd_payload(text), admin_only, cb::benchStart);
    // The entry is looked up after the call, so a client dropped by it gives an empty list. An
    // empty result can therefore mean either silence or a lost client, and a test that cares must
    // check further.
    const auto& entry = bench.server.session.clients.entry(slot);
    return entry ? cp::texts_to(packets, entry->address) : Lines{};
}

TEST(RemoteCommand, AdministratorCommandsFromOthersAreRefusedWhateverTheText) {
    // The list mixes a public command, a harmful one, empty text and a setting change. One
    // identical refusal for each shows that the text plays no part, and the two checks below show
    // that nothing ran.
    for (const char* text : {"echo hi", "quit", "", "lc", "sv_name Evil"}) {
        SCOPED_TRACE(text);
        cb::ConsoleBench bench;
        EXPECT_EQ(remote(bench, bench.player_slot, text, kind8), Lines{"You are not an admin."});
        EXPECT_TRUE(bench.server.running());
        EXPECT_EQ(bench.value("sv_name"), "QZ Server");
    }
}

TEST(RemoteCommand, AnAdministratorsTextRunsWholeAsTrustedText) {
    for (const bool admin_only : {kind8, kind21}) {
        SCOPED_TRACE(admin_only ? "kind 8" : "kind 21");
        cb::ConsoleBench bench;
        // The quotes keep the semicolon inside the value. Without them "do loop" would run at once
        // as a second command instead of becoming part of the loop.
        bench.run("sv_adminpass apw;set loop \"echo l;do loop\"");
        // Three commands give two replies: the echo expands the password to "apw", the set is
        // silent, and the bare name "v" reports its value.
        EXPECT_EQ(remote(bench, bench.admin_slot, "echo $sv_adminpass;set v 1;v", admin_only),
                  (Lines{"apw", "'v' -> '1'"}));
        // Depth 0: the full sixteen levels of nesting.
        EXPECT_EQ(remote(bench, bench.admin_slot, "do loop", admin_only), Lines(16, "l"));
        std::string many;
        // A hundred commands is well past the 32 allowed to other clients, so a full count of
        // replies shows that the cap does not reach administrators.
        for (int i = 0; i < 100; ++i) many += "echo x;";
        EXPECT_EQ(remote(bench, bench.admin_slot, many, admin_only).size(), 100u);
        // This comes last because it stops the server that the earlier checks rely on.
        EXPECT_TRUE(remote(bench, bench.admin_slot, "quit", admin_only).empty());
        EXPECT_FALSE(bench.server.running());
    }
}

TEST(RemoteCommand, OthersRunOnlyPublicCommandsAndReadOnlyPublicValues) {
    // The file must exist, so that the refusal of "exec x.cfg" comes from the access rule and not
    // from a missing file. If it did run, the name would become "Evil" and the check on sv_name
    // would fail.
    qz_test_support::TempDirectory directory;
    directory.write("x.cfg", "sv_name Evil\n");
    struct Case {
        const char* text;
        Lines replies;
    };
    // A quoted semicolon does not split the text, and an unknown name gets its own message with or
    // without arguments. A value closed to the public is refused when read by name, and inside an
    // echo its "$" reference becomes the bare name, so "$sv_password" prints "sv_password" rather
    // than "pw".
    const std::vector<Case> cases = {
        {"echo hi", {"hi"}},
        {"echo \"a;quit\"", {"a;quit"}},
        {"help kick", {"Usage: kick [slot]"}},
        {"kick 0", {"You are not an admin."}},
        {"kick", {"You are not an admin."}},
        {"quit", {"You are not an admin."}},
        {"exec x.cfg", {"You are not an admin."}},
        {"do quitter", {"You are not an admin."}},
        {"set sv_name Evil", {"You are not an admin."}},
        {"say hi", {"You are not an admin."}},
        {"sv_name Evil", {"You are not an admin."}},
        {"frobnicate", {"Unknown command 'frobnicate'."}},
        {"frobnicate now", {"Unknown command 'frobnicate'."}},
        {"sv_name", {"'sv_name' -> 'Arena'"}},
        {"net_port", {"'net_port' -> '15050'"}},
        {"sv_password", {"You are not an admin."}},
        {"sv_adminpass", {"You are not an admin."}},
        {"quitter", {"You are not an admin."}},
        {"echo $sv_password $sv_adminpass $quitter", {"sv_password sv_adminpass quitter"}},
        {"echo $sv_name", {"Arena"}},
        {"echo a; ;;echo b", {"a", "b"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        cb::ConsoleBench bench;
        bench.server.config.config_dir = directory.path();
        // Each case starts from a name other than the default, so a public reading must show the
        // value set here. The variable "quitter" holds a forbidden command, to try both running it
        // through "do" and reading it.
        bench.run("sv_name Arena;sv_password pw;sv_adminpass apw;set quitter quit");
        EXPECT_EQ(remote(bench, bench.player_slot, test.text, kind21), test.replies);
        EXPECT_TRUE(bench.server.running());
        EXPECT_EQ(bench.value("sv_name"), "Arena");
        // Both human clients must still be present, which shows that the refused "kick 0" removed
        // nobody.
        EXPECT_EQ(bench.server.session.clients.human_count(), 2u);
    }
}

TEST(RemoteCommand, OthersMayRunExactlyTheCommandsTheTableOpensToAnyone) {
    // Filled in table order and compared as an ordered list at the end, so opening, closing or
    // moving a public command means updating that list too.
    Lines open;
    for (const qs::console::Command& command : qs::console::commands()) {
        const std::string name(command.name);
        SCOPED_TRACE(name);
        cb::ConsoleBench bench;
        // The name is sent without arguments, so an administrator's command must answer with the
        // refusal and not with its usage text.
        const Lines replies = remote(bench, bench.player_slot, name, kind21);
        if (command.access == qs::console::Access::Admin) {
            EXPECT_EQ(replies, Lines{"You are not an admin."});
            EXPECT_TRUE(bench.server.running());
            continue;
        }
        open.push_back(name);
        // Run as though the player's own console had it.
        EXPECT_EQ(replies, cp::texts_to(bench.server.execute_command_with_depth_and_down(
                                            bench.player_slot, name, 0, true, cb::benchStart),
                                        bench.player_address));
    }
    EXPECT_EQ(open, (Lines{"echo", "help", "idle", "lc", "lv", "team"}));
}

TEST(RemoteCommand, AnotherClientsTextRunsAtMostItsFirst32Commands) {
    cb::ConsoleBench bench;
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "echo x;";
    // The other 968 commands are dropped without any message about them.
    EXPECT_EQ(remote(bench, bench.player_slot, text, kind21), Lines(32, "x"));
    // Empty pieces are no commands; refused ones count.
    std::string mixed = ";;;;kick 1;";
    // The refused kick uses one of the 32 places, leaving 31 for the echoes numbered 0 to 30. If
    // the four empty pieces counted as well, the last reply would be "26".
    for (int i = 0; i < 40; ++i) mixed += "echo " + std::to_string(i) + ";";
    const Lines replies = remote(bench, bench.player_slot, mixed, kind21);
    ASSERT_EQ(replies.size(), 32u);
    EXPECT_EQ(replies.front(), "You are not an admin.");
    EXPECT_EQ(replies.back(), "30");
}

TEST(RemoteCommand, APayloadThatIsNoParameterBlockDropsTheClient) {
    for (const bool admin : {true, false}) {
        for (const bool admin_only : {kind8, kind21}) {
            SCOPED_TRACE(std::string(admin ? "admin" : "player") + (admin_only ? " 8" : " 21"));
            cb::ConsoleBench bench;
            const std::uint8_t slot = admin ? bench.admin_slot : bench.player_slot;
            // The address is taken before the call because the entry is gone afterwards, which is
            // also why remote() cannot be used here.
            const auto address = admin ? bench.admin_address : bench.player_address;
            const std::vector<std::uint8_t> garbage = {0xff, 0x00, 0x01};
            // Keeps the handler's error output out of the test log. GoogleTest allows one stderr
            // capture at a time, so it has to be ended before the next round begins.
            testing::internal::CaptureStderr();
            const qs::Packets packets =
                bench.server.handle_remote_command(slot, garbage, admin_only, cb::benchStart);
            (void)testing::internal::GetCapturedStderr();
            EXPECT_EQ(cp::drop_text_to(packets, address), "Error.");
            // Both the session and the driver must forget the client; a record left in either one
            // would outlive the drop.
            EXPECT_FALSE(bench.server.session.clients.entry(slot).has_value());
            EXPECT_FALSE(bench.server.driver.admitted_actor(address).has_value());
        }
    }
}

TEST(RemoteCommand, ConsolePacketsArriveThroughTheDispatcher) {
    cb::ConsoleBench bench;
    qz_protocol::Parameters block;
    // One allowed and one refused command, so the reply shows the per-command check at work. The
    // same block sent as kind 8 below gives a single refusal, since its echo does not run either.
    block.insert("cmd", "echo through;kick 0");
    const qs::Packets packets = bench.server.handle_packet(cp::kind_with_block(21, block),
                                                           bench.player_address, cb::benchStart);
    EXPECT_EQ(cp::texts_to(packets, bench.player_address),
              (Lines{"through", "You are not an admin."}));
    // Without "cmd" the text is empty.
    EXPECT_TRUE(bench.server
                    .handle_packet(cp::kind_with_block(21, qz_protocol::Parameters{}),
                                   bench.player_address, cb::benchStart)
                    .empty());
    EXPECT_EQ(cp::texts_to(bench.server.handle_packet(cp::kind_with_block(8, block),
                                                      bench.player_address, cb::benchStart),
                           bench.player_address),
              Lines{"You are not an admin."});
}

}  // namespace remote_command_test
