// Console commands: dispatch to commands and variables, key states and
// nesting, the help texts, and each command's replies and effects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/console/console_layer.hpp"
#include "server/game/game_map.hpp"
#include "server/network/transport.hpp"
#include "tests/support/ConsoleBench.hpp"
#include "tests/support/DriverFixtures.hpp"
#include "tests/support/ExportStandIn.hpp"
#include "tests/support/SourceTree.hpp"
#include "tests/support/TempDirectory.hpp"

namespace console_commands_test {

namespace cb = qz_test_support::console_bench;
namespace cp = qz_test_support::client_packets;
namespace ip = qz_test_support::in_process;
namespace qs = qz_server::server;
using qz_server::game_mode::GameModeKind;
using qz_server_core::Duration;
using Lines = std::vector<std::string>;

// Both lookups are exact: "KICK" misses because case counts, and sv_name misses because help
// covers commands, not variables.
TEST(ConsoleCommands, CommandListAndHelpLookup) {
    cb::ConsoleBench bench;
    EXPECT_EQ(bench.replies("lc"),
              Lines{"Commands (26): addbot asdown asup cat cat_ns cycle do echo exec help idle "
                    "kick lc lv maprestart new ondown onup product quit readyall rembot say set "
                    "sum team"});
    // help without an argument falls back to its own entry, so "help" and "help help" give the
    // same two messages. In "help kick extra" the first word decides and the rest is ignored.
    const Lines own = {"Usage: help [command]", "Display the help info for a command."};
    EXPECT_EQ(bench.replies("help"), own);
    EXPECT_EQ(bench.replies("help help"), own);
    EXPECT_EQ(bench.replies("help foo"), Lines{"Unknown command."});
    EXPECT_EQ(bench.replies("help KICK"), Lines{"Unknown command."});
    EXPECT_EQ(bench.replies("help kick extra"), Lines{"Usage: kick [slot]"});
    EXPECT_EQ(bench.replies("help sv_name"), Lines{"Unknown command."});
}

// FNV-1a, 64 bits: a short digest of many bytes.
std::uint64_t digest(std::string_view bytes) {
    // The hash starts from the standard FNV offset basis and multiplies by the FNV prime for each
    // byte. The unsigned product wraps modulo 2^64, which the algorithm relies on.
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const char c : bytes) {
        // Plain char may be signed. Without the cast a byte above 0x7F would be sign-extended and
        // flip the upper 56 bits too, so the digest would differ between platforms.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3u;
    }
    return hash;
}

// One walk over the table builds two strings: the listing that lc must reproduce, and the
// concatenated help texts that are measured and hashed at the end. Adding, removing or renaming a
// command therefore means updating the count, the literal list in the test above, the total size
// and the digest together.
TEST(ConsoleCommands, EveryCommandOfTheTableIsListedAndSendsItsHelpOneMessagePerLine) {
    const std::span<const qs::console::Command> table = qs::console::commands();
    // The loop would still run with another table size, but the "Commands (26):" prefix below
    // would no longer fit, so the test stops here with the plainer failure.
    ASSERT_EQ(table.size(), 26u);
    cb::ConsoleBench bench;
    std::string list = "Commands (26):";
    std::string sent;  // every help text as the server sends it
    for (const qs::console::Command& command : table) {
        const std::string name(command.name);
        SCOPED_TRACE(name);
        list += " " + name;
        // The addresses are compared, not the names: with two entries of one name, a lookup could
        // return only one of them, and the other would fail here.
        EXPECT_EQ(qs::console::find_command(name), &command);  // no name stands twice
        // The usage line is the command's own, not a neighbour's.
        EXPECT_TRUE(command.usage == "Usage: " + name ||
                    command.usage.starts_with("Usage: " + name + " "));
        const Lines replies = bench.replies("help " + name);
        ASSERT_FALSE(replies.empty());
        // The replies are glued back together with newlines to undo the split into one message per
        // line. The result must equal the usage line, followed by the help text if the command has
        // one.
        std::string joined = replies.front();
        for (std::size_t i = 1; i < replies.size(); ++i) {
            // A blank line inside a help text would go out as a message without text.
            EXPECT_FALSE(replies[i].empty());
            joined += "\n" + replies[i];
        }
        EXPECT_EQ(joined, std::string(command.usage) +
                              (command.help.empty() ? "" : "\n" + std::string(command.help)));
        EXPECT_EQ(qs::Server::console_help_lines(name).size(), replies.size());
        // The blank line between entries is part of the digested bytes, so text that moves from
        // the end of one help to the start of the next changes the digest.
        sent += joined + "\n\n";
    }
    EXPECT_EQ(bench.replies("lc"), Lines{list});
    // The bytes clients are sent: a change to any help text must be meant,
    // and then this digest changes with it.
    EXPECT_EQ(sent.size(), 2178u);
    EXPECT_EQ(digest(sent), 0xd3a4983cc51dc8d9u);
}

// One exchange on a fresh server: setup and text run on the same bench one after the other. The
// pointers own nothing, so a text built at run time must live in a string that outlasts the table.
struct Dialogue {
    const char* setup;  // run first, its replies ignored
    const char* text;
    // One string for each message to the issuer, in order; an empty list demands silence.
    Lines replies;
};

// Each entry gets its own bench, so variables set by one dialogue can't leak into the next and the
// entries may be reordered freely.
void expect_dialogues(const std::vector<Dialogue>& dialogues) {
    for (const Dialogue& dialogue : dialogues) {
        SCOPED_TRACE(std::string(dialogue.setup) + " | " + dialogue.text);
        cb::ConsoleBench bench;
        bench.run(dialogue.setup);
        EXPECT_EQ(bench.replies(dialogue.text), dialogue.replies);
    }
}

TEST(ConsoleCommands, NamesRunCommandsOrReadAndWriteVariables) {
    // This is expected even for "set sv_name", where the variable exists: set without a value
    // explains itself and does not print the variable.
    const Lines setHelp = {"Usage: set [variable] [value]*",
                           "Examine or change the value of a variable.",
                           "To view a list of variables, type lv."};
    // Unquoted words are joined by single spaces, so "New   Name" is stored as "New Name", while
    // quotes keep their inner spaces. An unknown name becomes readable once set has created it,
    // and from then on "foo baz" assigns. do skips names that hold nothing: "do b nosuch a" runs
    // b, then a.
    expect_dialogues({
        {"", "sv_name", {"'sv_name' -> 'QZ Server'"}},
        {"sv_name New   Name", "sv_name", {"'sv_name' -> 'New Name'"}},
        {"set sv_name \"Quoted  Name\" x", "sv_name", {"'sv_name' -> 'Quoted  Name x'"}},
        {"", "set sv_name", setHelp},
        {"", "set", setHelp},
        {"", "foo", {"Unknown command 'foo'."}},
        {"", "foo bar", {"Unknown command 'foo'."}},
        {"set foo bar", "foo", {"'foo' -> 'bar'"}},
        {"set foo bar", "foo baz;foo", {"'foo' -> 'baz'"}},
        {"set echo loud", "echo quiet", {"quiet"}},  // a command wins over a variable
        {"", "echo", {"Usage: echo [text]+", "Display a line of text."}},
        {"", "echo  a   \"b  c\"", {"a b  c"}},
        {"", "\"\"", {}},
        {"sv_name Arena", "echo $sv_name;echo \"$sv_name\"", {"Arena", "Arena"}},
        {"set a \"echo x;echo y\"", "do a b", {"x", "y"}},
        {"set a \"echo x\";set b \"echo y\"", "do b nosuch a", {"y", "x"}},
        {"",
         "do",
         {"Usage: do [variable]+", "Execute the values of a sequence of one or more variables."}},
    });
}

// A typed line starts in the pressed state. Reading from left to right, asup and asdown switch the
// state for the rest of the line, and onup and ondown let the rest through only in their own
// state.
TEST(ConsoleCommands, KeyStatesRunTextOnlyWhereTheyApply) {
    // In the released state ordinary commands and variables do nothing unless onup lets them
    // through, so "asup echo hi" is silent and "asup onup echo hi" prints. An unknown name is
    // still reported there. Bare onup gives its usage when pressed, but "asup onup" says nothing.
    expect_dialogues({
        {"", "asup echo hi", {}},
        {"", "asup onup echo hi", {"hi"}},
        {"", "asup asdown echo hi", {"hi"}},
        {"", "asup asup onup echo hi", {"hi"}},
        {"", "asup foo", {"Unknown command 'foo'."}},
        {"", "asup sv_name", {}},
        {"", "asup ondown echo hi", {}},
        {"", "asup onup", {}},
        {"", "onup echo hi", {}},
        {"", "asdown echo hi", {"hi"}},
        {"", "ondown echo hi", {"hi"}},
        {"",
         "asdown",
         {"Usage: asdown [commands]+", "Executes the command string as if it were bound",
          "to a key and that key was pressed."}},
        {"",
         "asup asup",
         {"Usage: asup [commands]+", "Executes the command string as if it were bound",
          "to a key and that key was released."}},
        {"",
         "onup",
         {"Usage: onup [commands]+", "Executes the command string only when a key",
          "is released.  Only applies to bound commands."}},
    });
}

TEST(ConsoleCommands, NestingStopsAtDepthSixteenWithoutAReply) {
    cb::ConsoleBench bench;
    // The value prints a line and then runs itself again, so the number of replies is the number
    // of levels that ran. Only the depth limit ends the recursion.
    bench.run("set v \"echo hi;do v\"");
    // The value runs at depths 1 to 16; the do at depth 16 runs nothing.
    EXPECT_EQ(bench.replies("do v"), Lines(16, "hi"));

    // Each asdown runs the rest of its line one level deeper. Starting from depth 0, sixteen of
    // them bring the echo to depth 16, which still runs; with a seventeenth, the last asdown
    // stands at depth 16 and drops the echo silently.
    std::string chain;
    for (int i = 0; i < 16; ++i) chain += "asdown ";
    EXPECT_EQ(bench.replies(chain + "echo deep"), Lines{"deep"});
    EXPECT_EQ(bench.replies("asdown " + chain + "echo deep"), Lines{});
}

TEST(ConsoleCommands, CatCycleNewAndTheNumericFolds) {
    // cat keeps the separator even when a source is unset: x, a space and nothing give "x ".
    // Without a list, cycle flips between 1 and 0, counting an unset variable as off and "yes" as
    // on. With a list it takes the word after the current value, wraps from the last to the first,
    // and starts at the first when the value isn't found, "Green" included, since case counts.
    expect_dialogues({
        {"set a x", "cat v a b;v", {"'v' -> 'x '"}},
        {"set a x;set b y", "cat_ns v a b;v", {"'v' -> 'xy'"}},
        {"set a x", "cat_ns v a nosuch;v", {"'v' -> 'x'"}},
        {"set v q", "cat v;v", {"'v' -> ''"}},
        {"set a New;set b Name", "cat sv_name a b;sv_name", {"'sv_name' -> 'New Name'"}},
        {"", "cycle v;v", {"'v' -> '1'"}},
        {"", "cycle v;cycle v;v", {"'v' -> '0'"}},
        {"set v yes", "cycle v;v", {"'v' -> '0'"}},
        {"set v green", "cycle v red green blue;v", {"'v' -> 'blue'"}},
        {"set v blue", "cycle v red green blue;v", {"'v' -> 'red'"}},
        {"set v other", "cycle v red green blue;v", {"'v' -> 'red'"}},
        {"set v Green", "cycle v red green blue;v", {"'v' -> 'red'"}},
        {"", "cycle sv_forceversion;sv_forceversion", {"'sv_forceversion' -> '1'"}},
        {"set v old", "new v w;v;w", {"'v' -> ''", "'w' -> ''"}},
        {"", "sum v;v", {"'v' -> '-0'"}},
        {"", "sum v 1.5 2;v", {"'v' -> '3.5'"}},
        {"", "sum v 0.1 0.2;v", {"'v' -> '0.30000000000000004'"}},
        {"", "product v;v", {"'v' -> '1'"}},
        {"", "product v 2 abc;v", {"'v' -> '0'"}},
        {"", "sum v 1e21;v", {"'v' -> '1000000000000000000000'"}},
        {"", "sum v inf;v", {"'v' -> 'inf'"}},
        {"", "product v -1 inf;v", {"'v' -> '-inf'"}},
        {"", "sum v inf -inf;v", {"'v' -> 'NaN'"}},
        {"set sens 2", "sum sens 1.0 $sens;sens", {"'sens' -> '3'"}},
        {"",
         "cat",
         {"Usage: cat [vardest] [varsrc]*", "Concatenate variable values, separating with spaces.",
          "Note: if no varsrc are supplied, \"cat vardest\" will clear the value of "
          "vardest."}},
        {"",
         "sum",
         {"Usage: sum [var] [term]*", "Sums the terms and stores the result in var.",
          "Example: 'sum sens 1.0 $sens' adds one to sens."}},
        {"",
         "new",
         {"Usage: new [variable]+", "Create one or more new variables.",
          "Note: if a variable already exists, its value will be cleared."}},
    });
}

// The same packets are sorted by address to show who hears what. The double space in the input
// arrives as a single one, because say joins its words again.
TEST(ConsoleCommands, SayTellsEveryoneEchoOnlyTheIssuer) {
    cb::ConsoleBench bench;
    const qs::Packets said = bench.run("say hello  there");
    EXPECT_EQ(cp::texts_to(said, bench.admin_address), Lines{"hello there"});
    EXPECT_EQ(cp::texts_to(said, bench.player_address), Lines{"hello there"});
    const qs::Packets echoed = bench.run("echo hello");
    EXPECT_EQ(cp::texts_to(echoed, bench.player_address), Lines{});
    EXPECT_EQ(bench.replies("say"), Lines{"Usage: say [text]+"});
}

TEST(ConsoleCommands, OnlyAnAdministratorQuitsAndAFailedRunStaysFailed) {
    cb::ConsoleBench bench;
    // The bench's run speaks as the administrator, so another issuer has to be named by slot.
    // Depth 0 and a pressed key are the state of a typed line.
    const qs::Packets refused = bench.server.execute_command_with_depth_and_down(
        bench.player_slot, "quit", 0, true, cb::benchStart);
    EXPECT_EQ(cp::texts_to(refused, bench.player_address), Lines{"You are not an admin."});
    EXPECT_TRUE(bench.server.running());
    // A successful quit sends nothing to anyone; its effect shows only in the run state.
    EXPECT_TRUE(bench.run("quit").empty());
    EXPECT_EQ(bench.server.run_state, qs::RunState::Stopped);

    cb::ConsoleBench failed;
    // A run that has already failed must not turn into an ordinary stop, or whoever reads the
    // state afterwards would miss the failure.
    failed.server.run_state = qs::RunState::Failed;
    failed.run("quit");
    EXPECT_EQ(failed.server.run_state, qs::RunState::Failed);
}

TEST(ConsoleCommands, KickTakesOnlyASlotNumber) {
    struct Case {
        const char* argument;
        bool kicks;
    };
    // Spaces around the number and leading zeros are accepted. Signs, trailing letters, an empty
    // word, a number beyond the slots and one too long for an integer all get the usage line, and
    // none of them may be taken for some other slot.
    const std::vector<Case> cases = {
        {"3", true},     {"\" 3 \"", true},
        {"03", true},    {"abc", false},
        {"3x", false},   {"9", false},
        {"-1", false},   {"+3", false},
        {"\"\"", false}, {"99999999999999999999999", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.argument);
        cb::ConsoleBench bench;
        std::vector<qz_server_core::SocketAddress> others;
        // Two more clients join the bench's two, so that slot 3 is occupied and the accepted
        // spellings have someone to kick.
        for (std::uint8_t host = 3; host <= 4; ++host) {
            others.push_back(ip::test_address(host));
            ASSERT_TRUE(ip::connect_human_at(bench.server, others.back(), cb::benchStart).slot);
        }
        ASSERT_TRUE(bench.server.session.clients.entry(3).has_value());
        // The address is copied before the command runs, because the entry is gone after a kick
        // and the drop packet can only be found by its address.
        const qz_server_core::SocketAddress target = bench.server.session.clients.entry(3)->address;
        testing::internal::CaptureStderr();  // the drop's log line
        const qs::Packets packets = bench.run(std::string("kick ") + test.argument);
        (void)testing::internal::GetCapturedStderr();
        if (test.kicks) {
            EXPECT_EQ(cp::drop_text_to(packets, target), "You were kicked.");
            // Both records must go: the client table's entry and the actor admitted by the driver.
            // Checking only one would miss a client left half connected.
            EXPECT_FALSE(bench.server.session.clients.entry(3).has_value());
            EXPECT_FALSE(bench.server.driver.admitted_actor(target).has_value());
        } else {
            EXPECT_EQ(cp::texts_to(packets, bench.admin_address), Lines{"Usage: kick [slot]"});
            // The bench's two clients and the two added above are all still there.
            EXPECT_EQ(bench.server.session.clients.human_count(), 4u);
        }
    }
    cb::ConsoleBench bench;
    // 5 is a valid slot number, so the reply says that nobody is there, unlike 9 above, which gets
    // the usage line.
    EXPECT_EQ(bench.replies("kick 5"), Lines{"No connected player in slot 5."});  // an empty slot
    EXPECT_EQ(bench.replies("kick"), Lines{"Usage: kick [slot]"});
}

// A line that changes nothing says so to its issuer, and a help text names
// what its command takes.
TEST(ConsoleCommands, EveryLineThatChangesNothingIsAnswered) {
    qz_test_support::TempDirectory folder;
    // This file becomes the running map's path in the loop below, which makes its folder the first
    // place where a new map name is looked up.
    const auto running = folder.write("qzmap1.map", "");
    // The lookup also tries paths relative to the working directory. An empty one keeps a stray
    // "nosuch" or "map" folder from changing the result.
    qz_test_support::TempDirectory working;
    const qz_test_support::WorkingDirectory inside(working.path());
    const std::string modes = "(0 to 7, ffa, duel, tdm, ctf, midair, ca, dmm4 or sacrifice).";
    const std::string beside = (folder.path() / "nosuch").string();
    const std::string bundled =
        (std::filesystem::path(qz_server::game_map::fallback_map_directory()) / "nosuch.map")
            .string();
    const std::string flat = (folder.path() / "flat").string();
    // The string is kept in a variable because the dialogue below holds only a pointer into it.
    const std::string absolute = "g_map " + flat;
    const std::string start_up_only =
        " is read at start-up only: set it in the configuration file or on the command line.";
    // Each entry must leave the world as it was, which the loop below checks. The bench already
    // has two clients, so "sv_maxclients 2" alone makes the server full for addbot.
    const std::vector<Dialogue> dialogues = {
        {"", "g_mode capture", {"Couldn't set g_mode: capture names no mode " + modes}},
        {"", "g_fraglimit 20 30", {"Couldn't set g_fraglimit to 20 30: it takes one number."}},
        {"", "set g_gravity \"800 1\"", {"Couldn't set g_gravity to 800 1: it takes one number."}},
        {"", "debugbot 1", {"debugbot" + start_up_only}},
        {"", "debugmap 1", {"debugmap" + start_up_only}},
        {"", "bot_inacc 0.5", {"bot_inacc" + start_up_only}},
        {"", "rembot", {"There is no bot to remove."}},
        {"sv_maxclients 2",
         "addbot",
         {"Couldn't add a bot: the server is full (sv_maxclients 2)."}},
        // An absolute name is looked up with ".map" too, and names both.
        {"",
         absolute.c_str(),
         {"Couldn't change map: game map error: cannot read map: No such file or directory; "
          "tried " +
          flat + ", " + flat + ".map"}},
        {"", "g_mode 9", {"Couldn't set g_mode: 9 names no mode " + modes}},
        {"", "g_mode \"c t f\"", {"Couldn't set g_mode: \"c t f\" names no mode " + modes}},
        {"", "kick 7", {"No connected player in slot 7."}},
        {"", "help kick", {"Usage: kick [slot]"}},
        {"", "help say", {"Usage: say [text]+"}},
        {"",
         "g_map nosuch",
         {"Couldn't change map: game map error: cannot read map: No such file or directory; "
          "tried " +
          beside + ", " + beside + ".map, nosuch, nosuch.map, map/nosuch, map/nosuch.map, " +
          bundled}},
    };
    // A name the information reply cannot carry whole: it carries what
    // fits, and the issuer hears how much.
    {
        cb::ConsoleBench bench;
        const Lines replies = bench.replies("sv_name " + std::string(5000, 'n'));
        ASSERT_EQ(replies.size(), 1u);
        const std::string told =
            "sv_name is 5000 bytes, more than the information reply has room for; server lists "
            "are sent its first ";
        // This must stop the test on a mismatch: the next line cuts the text at told.size() and
        // parses what follows as a number.
        ASSERT_TRUE(replies[0].starts_with(told)) << replies[0];
        // std::stoul stops at the first character that isn't a digit, so the wording after the
        // number doesn't matter. The value read is then compared with what the packet really
        // carries.
        const std::size_t sent = std::stoul(replies[0].substr(told.size()));
        // Only the information reply is shortened; the variable keeps all 5000 bytes.
        EXPECT_EQ(bench.value("sv_name"), std::string(5000, 'n'));
        const qs::OutboundPacket info = bench.server.info_packet(bench.admin_address, std::nullopt);
        EXPECT_LE(info.bytes.size(), 4096u);
        // The first byte comes before the parameter block and is skipped, since decoding has to
        // start at the block itself.
        const auto block = qz_protocol::Parameters::decode(std::span(info.bytes).subspan(1));
        ASSERT_TRUE(block.has_value());
        EXPECT_EQ(block->get("name"), std::string(sent, 'n'));
        // A name that fits is accepted without a word, so the notice belongs to long names only.
        EXPECT_TRUE(bench.replies("sv_name Short").empty());
    }
    for (const Dialogue& dialogue : dialogues) {
        SCOPED_TRACE(dialogue.text);
        cb::ConsoleBench bench;
        bench.server.config.map_path = running.string();
        bench.run(dialogue.setup);
        // The limits are read after the setup has run, so the comparison below covers only the
        // line under test.
        const std::string fraglimit = bench.value("g_fraglimit");
        const std::string gravity = bench.value("g_gravity");
        EXPECT_EQ(bench.replies(dialogue.text), dialogue.replies);
        EXPECT_EQ(bench.value("g_fraglimit"), fraglimit);
        EXPECT_EQ(bench.value("g_gravity"), gravity);
        // Two actors, mode 0, two humans and map generation 0 are the bench's starting state: no
        // bot was added, no mode set, nobody kicked and no map loaded.
        EXPECT_EQ(bench.server.driver.projection().size(), 2u);
        EXPECT_EQ(bench.server.driver.mode(), 0);
        EXPECT_EQ(bench.server.session.clients.human_count(), 2u);
        EXPECT_EQ(bench.server.session.map_generation, 0);
    }
}

// A reply quotes at most the first 400 bytes of a value, so that it fits in
// one message: a longer one is never sent, and the first command of a packet
// would go unanswered without a word.
TEST(ConsoleCommands, EveryReplyFitsOneMessageAndQuotesABoundedPartOfAValue) {
    // The expected form of a shortened value: exactly 400 characters and three dots. All values
    // below are longer than that, so each quoted one must be cut.
    const auto cut = [](char c) { return std::string(400, c) + "..."; };
    const std::string map_name(800, 'a');
    // These entries own their text, unlike Dialogue, because the long strings are built in place.
    // Only the start of the reply is compared. The echo entry shows that the 400-byte cut applies
    // to quoted values: at least 4000 bytes of echoed text come through.
    const struct {
        std::string text;
        std::string reply;  // how the last reply to the administrator starts
    } cases[] = {
        {"g_noitem " + std::string(4500, '7'), "g_noitem " + cut('7') + " "},
        {"sv_maxclients " + std::string(5000, 'x'),
         "sv_maxclients " + cut('x') + " is not a number from 1 to 8; using 1."},
        {std::string(5000, 'q'), "Unknown command '" + cut('q') + "'."},
        {"set zz " + std::string(5000, 'z') + ";zz", "'zz' -> '" + cut('z') + "'"},
        {"g_preset " + std::string(5000, 'p'), "Couldn't set g_preset: "},
        {"exec " + std::string(5000, 'e') + ".cfg", "error: couldn't open '" + cut('e') + "'."},
        {"echo " + std::string(5000, 'w'), std::string(4000, 'w')},
        {"g_map " + map_name, "Couldn't change map: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        cb::ConsoleBench bench;
        // The line goes in as a remote command payload instead of through the bench's replies, so
        // that the size of each packet sent to anybody can be checked too.
        const qs::Packets packets = bench.server.handle_remote_command(
            bench.admin_slot, cb::cmd_payload(c.text), true, cb::benchStart);
        for (const qs::OutboundPacket& packet : packets) {
            EXPECT_LE(packet.bytes.size(), qz_server::transport::max_other_packet_size);
        }
        const Lines replies = cp::texts_to(packets, bench.admin_address);
        ASSERT_FALSE(replies.empty());
        EXPECT_TRUE(replies.back().starts_with(c.reply)) << replies.back().substr(0, 100);
        EXPECT_EQ(std::ranges::count(replies, "Output limited."), 0);
        if (!c.text.starts_with("g_map")) continue;
        // Every path tried is named, with the name in it cut alike.
        for (std::string path :
             qz_server::game_map::map_change_lookup_paths(bench.server.config.map_path, map_name)) {
            // The expected path is built from the server's own lookup list by swapping the long
            // name for its cut form. replace throws if the name isn't in the path, so each path on
            // the list has to contain it.
            path.replace(path.find(map_name), map_name.size(), cut('a'));
            EXPECT_NE(replies.back().find(path), std::string::npos) << path;
        }
    }
}

TEST(ConsoleCommands, ExecRunsAnAdministratorsFileFromTheConfigurationDirectory) {
    qz_test_support::TempDirectory directory;
    // One file covers several separators: a CRLF, a bare newline and a semicolon. The // after
    // "echo one" starts a comment, but the one inside quotes stays in the value.
    directory.write("x.cfg", "echo one // gone\r\nset y \"2 // kept\"\necho $y;echo three");
    // The file runs itself, so the depth limit has to end it: its lines run at depths 1 to 16,
    // which gives sixteen replies.
    directory.write("self.cfg", "echo e\nexec self.cfg\n");
    // The literal is split after the byte order mark because a hex escape takes in as many hex
    // digits as follow; joined, "\xBF" would swallow the "ec" of "echo".
    directory.write("marked.cfg",
                    "\xEF\xBB\xBF"
                    "echo marked\n");
    // One byte over the limit, the smallest file that must be refused.
    directory.write("huge.cfg", std::string(qz_server::config::console::maxExecFileBytes + 1, '/'));
    cb::ConsoleBench bench;
    bench.server.config.config_dir = directory.path();

    // The extra parentheses are needed because the macro would otherwise split its arguments at
    // the commas inside the braces.
    EXPECT_EQ(bench.replies("exec x.cfg"), (Lines{"one", "2 // kept", "three"}));
    EXPECT_EQ(bench.replies("exec self.cfg"), Lines(16, "e"));
    EXPECT_EQ(bench.replies("exec marked.cfg"), Lines{"marked"});  // the mark is no text
    EXPECT_EQ(bench.replies("exec missing.cfg"), Lines{"error: couldn't open 'missing.cfg'."});
    // A name that leads out of the directory gets the same reply as a missing file.
    EXPECT_EQ(bench.replies("exec ../x.cfg"), Lines{"error: couldn't open '../x.cfg'."});
    EXPECT_EQ(bench.replies("exec huge.cfg"),
              Lines{"error: 'huge.cfg' is larger than 65536 bytes."});
    EXPECT_EQ(bench.replies("exec"),
              (Lines{"Usage: exec [file]", "Execute a server-local config file (admin only)."}));

    const qs::Packets refused = bench.server.execute_command_with_depth_and_down(
        bench.player_slot, "exec x.cfg", 0, true, cb::benchStart);
    EXPECT_EQ(cp::texts_to(refused, bench.player_address), Lines{"You are not an admin."});
}

TEST(ConsoleCommands, IdleReadsItsWordAndRepliesAfterTheMachine) {
    const auto lines = qs::Server::console_help_lines("idle");
    const Lines help(lines.begin(), lines.end());
    // The word is matched without regard to case or surrounding spaces. Anything that is neither a
    // yes nor a no word, such as 2, gets the help.
    expect_dialogues({
        {"", "idle YES", {"Idle: this client is now judged against the longer timeout."}},
        {"", "idle \" On \"", {"Idle: this client is now judged against the longer timeout."}},
        {"idle 1", "idle off", {"Idle off: this client is back on the ordinary timeout."}},
        {"", "idle FALSE", {"Idle off: this client is back on the ordinary timeout."}},
        {"", "idle 2", help},
        {"", "idle", help},
    });

    // A connected client the machine holds no actor for is refused.
    cb::ConsoleBench bench;
    const auto stranger = ip::test_address(9);
    // The client is entered in the client table directly, without passing through the driver. That
    // is what leaves slot 5 connected but without an actor.
    ASSERT_TRUE(bench.server.session.clients.connect_human_at(stranger, 5, cb::benchStart,
                                                              Duration::from_secs(20)));
    const qs::Packets packets =
        bench.server.execute_command_with_depth_and_down(5, "idle on", 0, true, cb::benchStart);
    EXPECT_EQ(cp::texts_to(packets, stranger), Lines{"Couldn't set idle: try again in a moment."});
}

// A team-mode bench, and the text the issuer gets for one team command.
struct TeamBench {
    cb::ConsoleBench bench{ip::in_mode(GameModeKind::Tdm)};
    qz_server_core::Instant now = cb::benchStart.plus(Duration::from_secs(10));

    // The clock moves on before the command is sent. The default of two seconds is longer than the
    // one-second wait between team changes, so only a test that passes a shorter step meets that
    // wait.
    Lines team(std::string_view wanted, Duration later = Duration::from_secs(2)) {
        now = now.plus(later);
        return bench.replies("team " + std::string(wanted), now);
    }
    std::uint8_t team_of(std::uint8_t slot) const {
        for (const auto& projection : bench.server.driver.projection()) {
            if (projection.actor.slot == slot) return projection.team;
        }
        // No actor holds the slot. 255 is neither of the team numbers 1 and 2 used in these tests,
        // so a comparison with a real team fails.
        return 255;
    }
};

TEST(ConsoleCommands, TeamChecksItsArgumentModePhaseAndPlayer) {
    const Lines help = {"Usage: team <cyan|gold|auto>", "Change teams during warmup."};
    TeamBench teams;
    EXPECT_EQ(teams.team("blue"), help);
    // Team names must be in lower case, unlike the words that idle accepts.
    EXPECT_EQ(teams.team("CYAN"), help);
    EXPECT_EQ(teams.team("cyan gold"), help);
    EXPECT_EQ(teams.bench.replies("team"), help);

    // The bench starts in free-for-all unless given a mode, so even a well-formed team name is
    // refused here.
    cb::ConsoleBench ffa;
    EXPECT_EQ(ffa.replies("team cyan"), Lines{"Team changes are only available in TDM or CTF."});

    // A spectator is not playing.
    TeamBench watching;
    ASSERT_TRUE(
        watching.bench.server.driver.request_client_state(watching.bench.admin_address, true)
            .has_value());
    EXPECT_EQ(watching.team("gold"), Lines{"You must be playing to change teams."});

    // Ready everyone and run the countdown out: the match is active.
    TeamBench active;
    ASSERT_TRUE(active.bench.server.driver.force_ready_all().has_value());
    // At most 1000 ticks of 33 ms, about 33 seconds of game time. The bound keeps a countdown that
    // never ends from hanging the test; the assertion after the loop reports it.
    for (int i = 0; i < 1000 && active.bench.server.driver.match_phase() != 1; ++i) {
        active.now = active.now.plus(Duration::from_millis(33));
        ASSERT_TRUE(active.bench.server.tick(active.now).has_value());
    }
    ASSERT_EQ(active.bench.server.driver.match_phase(), 1);
    EXPECT_EQ(active.team("gold"), Lines{"Teams can only be changed during warmup."});
}

TEST(ConsoleCommands, TeamChangesAreRecordedPacedAndReported) {
    TeamBench teams;
    const std::uint8_t slot = teams.bench.admin_slot;
    // The test doesn't depend on which team the administrator was given: 1 is cyan, 2 is gold, and
    // it asks for the other one.
    const std::uint8_t other = teams.team_of(slot) == 1 ? 2 : 1;
    const std::string other_name = other == 1 ? "Cyan" : "Gold";
    // Set by hand so that the check below can show that a successful change clears it.
    teams.bench.server.session.slots[slot].fresh_admission = true;

    const Lines moved = teams.team(other == 1 ? "cyan" : "gold");
    EXPECT_EQ(moved, Lines{"'Ann' switched to the " + other_name + " team."});
    EXPECT_EQ(teams.team_of(slot), other);
    EXPECT_FALSE(teams.bench.server.session.slots[slot].fresh_admission);

    // 100 ms later: the rest of the second, as a message packet.
    EXPECT_EQ(teams.team("auto", Duration::from_millis(100)),
              Lines{"You must wait 900 msec to change teams."});
    // This is 999,999,999 ns after the change. The nanosecond left rounds down to 0 msec, yet the
    // command is still refused: the wait is compared exactly and only the text is rounded.
    EXPECT_EQ(teams.team("auto", Duration::from_nanos(899'999'999)),
              Lines{"You must wait 0 msec to change teams."});
    // One more nanosecond completes the second, and the command gets past the wait. The two
    // refusals before it did not start the wait anew.
    EXPECT_EQ(teams.team(other == 1 ? "cyan" : "gold", Duration::from_nanos(1)),
              Lines{"You are already on the " + other_name + " team."});
}

TEST(ConsoleCommands, TeamRefusalsAndAMissingProjectionAfterwards) {
    namespace drv = qz_test_support::driver;
    // The same command meets two scripted answers: the machine rejects the change, or it commits
    // but the issuer's actor is missing from the result. The second case has no team to report, so
    // the reply is left out.
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "refused" : "projection gone");
        TeamBench teams;
        qs::Server& server = teams.bench.server;
        qz_test_support::ExportStandIn stand_in(true);
        std::vector<drv::ScriptedActor> actors;
        for (const auto& projection : server.driver.projection()) {
            // In the second case the administrator's actor is left out of the scripted result,
            // while the other actors are carried over with their slot and occupant epoch.
            if (!refused && projection.actor.slot == teams.bench.admin_slot) continue;
            actors.push_back({projection.actor.slot, projection.actor.occupant_epoch, false});
        }
        // The scripted step has to follow on from the driver's present state: a rejected step
        // keeps this revision and a committed one raises it by one.
        const std::uint64_t revision = server.driver.last_version()->revision;
        drv::scriptStep(
            stand_in,
            drv::ScriptedStep{
                .epoch = server.driver.epoch(),
                .revision = refused ? revision : revision + 1,
                .outcome = refused ? "rejected QzGameMachine.Error.invalidState" : "committed",
                .actors = actors,
                .mode = 2});
        EXPECT_EQ(teams.team("gold"), refused ? Lines{"Team change rejected."} : Lines{});
        // Neither answer counts as a fault of the driver, so the server can go on running.
        EXPECT_FALSE(server.driver.failed());
    }
}

}  // namespace console_commands_test

namespace console_commands_test {

// Lists the bots' profile numbers in projection order. Humans have no bot part and are skipped, so
// an empty result means that no bot is present.
std::vector<std::uint8_t> bot_profiles(const qs::Server& server) {
    std::vector<std::uint8_t> profiles;
    for (const auto& projection : server.driver.projection()) {
        if (projection.bot) profiles.push_back(projection.bot->profile);
    }
    return profiles;
}

TEST(ConsoleCommands, AddbotTakesOneProfileByName) {
    const Lines help = {"Usage: addbot [legacy|dummy|novice|rival|ace]"};
    struct Case {
        const char* text;
        std::vector<std::uint8_t> profiles;  // of the bots afterwards
    };
    // No word means legacy. The numbers don't follow the order of the usage line: rival is 2 and
    // novice is 3. "expert" is accepted in mixed case and gives the same profile as ace, although
    // the usage doesn't list it. An empty list marks a line that must be refused.
    const std::vector<Case> cases = {
        {"addbot", {0}},        {"addbot legacy", {0}}, {"addbot dummy", {1}},
        {"addbot novice", {3}}, {"addbot rival", {2}},  {"addbot ace", {4}},
        {"addbot ExPeRt", {4}}, {"addbot foo", {}},     {"addbot rival ace", {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        cb::ConsoleBench bench;
        const Lines replies = bench.replies(test.text);
        EXPECT_EQ(bot_profiles(bench.server), test.profiles);
        if (test.profiles.empty()) {
            EXPECT_EQ(replies, help);
        } else {
            // After whatever the bot's arrival told everyone.
            ASSERT_FALSE(replies.empty());
            // The bench's two clients leave slot 2 as the first free one.
            EXPECT_EQ(replies.back(), "Added a bot in slot 2.");
        }
    }
}

TEST(ConsoleCommands, RembotMaprestartAndReadyallReachTheWorld) {
    cb::ConsoleBench bench;
    // The dummy takes slot 2 and the ace slot 3. The first rembot removes the one in slot 3, which
    // leaves profile 1, so the latest bot goes first.
    bench.run("addbot dummy;addbot ace");
    ASSERT_EQ(bot_profiles(bench.server).size(), 2u);
    EXPECT_EQ(bench.replies("rembot"), Lines{"Removed the bot in slot 3."});
    EXPECT_EQ(bot_profiles(bench.server), std::vector<std::uint8_t>{1});
    // Both commands stand in one line, and the second already sees the world without the bot that
    // the first removed.
    EXPECT_EQ(bench.replies("rembot;rembot"),
              (Lines{"Removed the bot in slot 2.", "There is no bot to remove."}));
    EXPECT_TRUE(bot_profiles(bench.server).empty());

    const qs::Packets ready = bench.run("readyall");
    EXPECT_EQ(cp::texts_to(ready, bench.player_address).front(),
              "An admin has issued the 'readyall' command.");
    for (const auto& projection : bench.server.driver.projection()) EXPECT_TRUE(projection.ready);

    // A restart begins a new epoch, so the difference shows whether the world was really replaced:
    // one more after the success, and no further change after the refusal.
    const std::uint64_t epoch = bench.server.driver.epoch();
    testing::internal::CaptureStderr();  // the restart's lines
    EXPECT_EQ(bench.replies("maprestart"), Lines{"Map restarted."});
    EXPECT_EQ(bench.server.driver.epoch(), epoch + 1);
    // A world the machine refuses keeps the running one, and the issuer
    // hears why.
    bench.server.parameters.set_param("g_player_radius", "0");
    const Lines refused = bench.replies("maprestart");
    (void)testing::internal::GetCapturedStderr();
    // This stands after the capture has been closed, because a failed assertion leaves the test at
    // once and would otherwise leave stderr captured.
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_TRUE(refused[0].starts_with("maprestart failed: ")) << refused[0];
    EXPECT_EQ(bench.server.driver.epoch(), epoch + 1);
    EXPECT_TRUE(bench.server.running());
}

}  // namespace console_commands_test
