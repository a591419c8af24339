// Vote packets of connected humans: ballots cast and announced, passes
// carried out, and values the server could not carry out refused at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "protocol/parameters.hpp"
#include "tests/support/ClientPackets.hpp"
#include "tests/support/InProcessServer.hpp"
#include "tests/support/MapTexts.hpp"
#include "tests/support/TempDirectory.hpp"

namespace vote_handler_test {

namespace ip = qz_test_support::in_process;
namespace qs = qz_server::server;
namespace cp = qz_test_support::client_packets;
using qz_server_core::Duration;
using qz_server_core::Instant;

const Instant joinedAt = Instant::from_nanos(2'000'000'000);

// Encodes a vote in the parameter block that handle_vote decodes. Tests use it directly when they
// need to choose the time of a vote themselves.
std::vector<std::uint8_t> ballot(std::string_view key, std::string_view value) {
    qz_protocol::Parameters block;
    block.insert("key", key);
    block.insert("value", value);
    return block.encode();
}

using qz_test_support::map_texts::bundled_text;
using qz_test_support::map_texts::map_with_spawns;

// Humans named p0, p1, … at 192.0.2.10, .11, …; their slots by join order.
struct Voters {
    qs::Server server = ip::make_server();
    // Indexed by join order, so the who passed to vote and heard is a position here and not a slot
    // number.
    std::vector<std::uint8_t> slots;
    // The time of the latest vote made through vote(). A test that passes it to handle_vote
    // unchanged votes at that same instant.
    Instant now = joinedAt;

    explicit Voters(int humans) {
        for (int i = 0; i < humans; ++i) join();
    }
    // The index is taken before the slot is appended, so name, address and position in slots share
    // one number, also for clients who join in the middle of a test. Both capabilities are
    // switched on so that a mode vote is not refused for lack of client support.
    std::uint8_t join() {
        const auto i = static_cast<std::uint8_t>(slots.size());
        const auto joined =
            ip::connect_human_at(server, address(i), joinedAt, "p" + std::to_string(i));
        server.session.slots[*joined.slot].ctf_v1 = true;
        server.session.slots[*joined.slot].sacrifice_v1 = true;
        slots.push_back(*joined.slot);
        return *joined.slot;
    }
    static qz_server_core::SocketAddress address(std::size_t i) {
        return ip::test_address(static_cast<std::uint8_t>(10 + i));
    }
    // Each vote a second after the one before, so no wait is in the way.
    qs::Packets vote(std::size_t who, std::string_view key, std::string_view value) {
        // The clock moves before the vote is handled, so afterwards now is the time of this vote
        // and not of the next one.
        now = now.plus(Duration::from_millis(1000));
        return server.handle_vote(slots[who], ballot(key, value), now);
    }
    std::vector<std::string> heard(const qs::Packets& packets, std::size_t who) const {
        return cp::texts_to(packets, address(who));
    }
    // Sums the ballots still held by all voters. It is zero after a refusal, but also after a
    // pass, which clears the ballots; the texts heard tell the two apart.
    std::size_t ballots() const {
        std::size_t count = 0;
        for (const auto& voter : server.votes.voters) count += voter.ballots.size();
        return count;
    }
};

// One ballot of one voter is already more than half, so casting and passing are answered in the
// same batch of packets, in that order.
TEST(HandleVote, OneHumanPassesAnyValidBallotAtOnce) {
    Voters v(1);
    const auto packets = v.vote(0, "fraglimit", "20");
    EXPECT_EQ(v.heard(packets, 0), (std::vector<std::string>{"'p0' voted 'fraglimit 20'.",
                                                             "Vote 'fraglimit 20' passed."}));
    EXPECT_EQ(v.server.parameters.get("g_fraglimit"), "20");
    EXPECT_EQ(v.ballots(), 0u);
}

// Three voters need two matching ballots. After the second vote the count is one for 5 and one for
// 6, so nothing passes; when p1 moves to 5 there are two of three. The key and value must both
// match for ballots to add up.
TEST(HandleVote, MoreThanHalfOfTheVotersPassABallot) {
    Voters v(3);
    EXPECT_EQ(v.heard(v.vote(0, "timelimit", "5"), 1),
              std::vector<std::string>{"'p0' voted 'timelimit 5'."});
    EXPECT_EQ(v.heard(v.vote(1, "timelimit", "6"), 2),
              std::vector<std::string>{"'p1' voted 'timelimit 6'."});
    // p1 changes its mind; its earlier ballot goes.
    const auto passed = v.vote(1, "timelimit", "5");
    EXPECT_EQ(v.heard(passed, 2), (std::vector<std::string>{"'p1' voted 'timelimit 5'.",
                                                            "Vote 'timelimit 5' passed."}));
    EXPECT_EQ(v.server.parameters.get("g_timelimit"), "5");
    EXPECT_EQ(v.ballots(), 0u);
}

TEST(HandleVote, AJoinedClientBecomesAVoterAtTheNextVote) {
    Voters v(2);
    // One of two is not more than half, so this ballot stays open while the others join.
    v.vote(0, "fraglimit", "30");
    v.join();
    v.join();
    // Two of four are not more than half.
    EXPECT_EQ(v.heard(v.vote(1, "fraglimit", "30"), 0),
              std::vector<std::string>{"'p1' voted 'fraglimit 30'."});
    // The two newcomers are counted although neither has voted. Had they been left out, the second
    // ballot would have been two of two and would have passed.
    EXPECT_EQ(v.server.votes.voters.size(), 4u);
    EXPECT_NE(v.server.parameters.get("g_fraglimit"), "30");
}

TEST(HandleVote, AVoterWaitsBetweenVotesEvenAfterAnUnknownSubject) {
    Voters v(2);
    EXPECT_EQ(v.heard(v.vote(0, "nosuchthing", "1"), 0),
              std::vector<std::string>{"Unknown vote 'nosuchthing'; the subjects are mode, map, "
                                       "timelimit, fraglimit, kick, addbot, rembot, start_health, "
                                       "start_armor, start_slugs, start_rockets, start_cells."});
    // The wait is measured from the unknown vote at v.now. The message reports what is left of it:
    // 100 ms after that vote 150 ms remain, which makes the full wait 250 ms.
    const auto soon = v.server.handle_vote(v.slots[0], ballot("fraglimit", "9"),
                                           v.now.plus(Duration::from_millis(100)));
    EXPECT_EQ(v.heard(soon, 0), std::vector<std::string>{"You must wait 150 msec to vote."});
    // A refusal for voting too soon goes to the sender alone.
    EXPECT_TRUE(v.heard(soon, 1).empty());
    EXPECT_EQ(v.ballots(), 0u);
}

// Each vote passes at once with its single voter, so the stored parameter shows what the value
// became. Numbers outside the range move to the nearest limit, as 99999 becomes 32767 and -3
// becomes 0, and "20x" counts as its leading 20.
TEST(HandleVote, ValuesClampedAsTheirParameters) {
    const std::tuple<std::string, std::string, std::string, std::string> cases[] = {
        {"fraglimit", "99999", "g_fraglimit", "32767"},
        {"fraglimit", "20x", "g_fraglimit", "20"},
        {"timelimit", "-3", "g_timelimit", "0"},
        {"start_armor", "0", "g_start_armor", "1"},
        {"start_health", "5000", "g_start_health", "999"},
    };
    for (const auto& [key, value, parameter, stored] : cases) {
        SCOPED_TRACE(key + " " + value);
        Voters v(1);
        v.vote(0, key, value);
        EXPECT_EQ(v.server.parameters.get(parameter), stored);
    }
}

// Refused to the voter alone: no ballot, and no wait for the next vote.
TEST(HandleVote, ValuesThatCannotBeCarriedOutAreRefusedAtTheVote) {
    const std::string kick = "Vote 'kick' needs the slot number of a connected player.";
    const std::string mode = "Vote 'mode' needs a game mode name.";
    // Kick and mode are stricter than the number votes: "3x" is no slot, although "20x" is
    // accepted as a frag limit. Modes go by exact lower-case name, so "3" is refused even though
    // that is how ctf is stored, and "CTF" fails on its case. Number votes are refused only when
    // no number can be read, as with "x" or an empty value.
    const std::pair<std::string, std::string> cases[] = {
        {"kick", "abc"}, {"kick", "3x"},     {"kick", "-1"},
        {"kick", "8"},   {"kick", ""},       {"kick", "5"},  // no one there
        {"mode", "3"},   {"mode", "+1"},     {"mode", "abc"},
        {"mode", "CTF"}, {"fraglimit", "x"}, {"start_cells", ""},
    };
    for (const auto& [key, value] : cases) {
        SCOPED_TRACE(key + " '" + value + "'");
        // With two voters a single ballot cannot pass, and there is a second client to show that
        // the refusal was not broadcast.
        Voters v(2);
        const auto packets = v.vote(0, key, value);
        const std::string expected = key == "kick"   ? kick
                                     : key == "mode" ? mode
                                                     : "Vote '" + key + "' needs a number.";
        EXPECT_EQ(v.heard(packets, 0), std::vector<std::string>{expected});
        EXPECT_TRUE(v.heard(packets, 1).empty());
        EXPECT_EQ(v.ballots(), 0u);
        // Sent at the very instant of the refused vote. If the refusal had started a wait, this
        // would be answered with the wait message instead of being announced.
        const auto next = v.server.handle_vote(v.slots[0], ballot("fraglimit", "11"), v.now);
        EXPECT_EQ(v.heard(next, 0), std::vector<std::string>{"'p0' voted 'fraglimit 11'."});
    }
    Voters v(1);
    // A lone voter would pass any ballot that was cast, so the length has to be caught before the
    // value is announced or carried out.
    const auto too_long = v.vote(0, "map", std::string(4100, 'm'));
    EXPECT_EQ(v.heard(too_long, 0), std::vector<std::string>{"Vote value is too long to deliver."});
    EXPECT_EQ(v.ballots(), 0u);
}

TEST(HandleVote, KickAndModeCarryOutExactlyWhatWasVoted) {
    Voters v(3);
    const std::string target = std::to_string(v.slots[2]);
    // The spaces around the number are kept in the announcement, hence the double space, yet the
    // vote must still find the right slot.
    EXPECT_EQ(v.heard(v.vote(0, "kick", " " + target + " "), 1),
              std::vector<std::string>{"'p0' voted 'kick  " + target + " '."});
    // The second of three ballots passes the kick. The drop text goes to the target, and only the
    // target's session entry is gone.
    const auto kicked = v.vote(1, "kick", " " + target + " ");
    EXPECT_EQ(cp::drop_text_to(kicked, Voters::address(2)), "You were kicked.");
    EXPECT_FALSE(v.server.session.clients.entry(v.slots[2]));
    EXPECT_TRUE(v.server.session.clients.entry(v.slots[0]) &&
                v.server.session.clients.entry(v.slots[1]));

    // With p2 gone two voters remain, so both must agree: one of two would not be more than half.
    v.vote(0, "mode", "ctf");
    const auto switched = v.vote(1, "mode", "ctf");
    EXPECT_EQ(v.server.driver.mode(), 3);
    // The switch must be announced to a client exactly once, not by the vote and the mode change
    // separately.
    EXPECT_EQ(std::ranges::count(v.heard(switched, 0), "Game mode changed to 'capture the flag'."),
              1);
}

TEST(HandleVote, BotVotesAnswerWhatHappened) {
    Voters v(1);
    // One human and a limit of two leave room for exactly one bot, so the order matters: removing
    // finds none, the first add fills the last place, the second finds no room, and the final
    // removal has one to take.
    v.server.config.max_clients = 2;
    EXPECT_EQ(v.heard(v.vote(0, "rembot", ""), 0).back(), "No managed bots are active.");
    EXPECT_EQ(v.heard(v.vote(0, "addbot", ""), 0).back(), "Added one bot.");
    // The human's single ballot still passes while the bot is in the game, so bots do not count as
    // voters. The last text is read because the ballot and pass lines come before the outcome.
    EXPECT_EQ(v.heard(v.vote(0, "addbot", ""), 0).back(),
              "No player slots are available for a bot.");
    EXPECT_EQ(v.heard(v.vote(0, "rembot", ""), 0).back(), "Removed one bot.");
}

TEST(HandleVote, AMalformedBlockDropsTheSender) {
    Voters v(2);
    const std::vector<std::uint8_t> broken = {0xFF, 0xFF, 0xFF};
    // A block that cannot be decoded costs the sender its connection, in contrast to a readable
    // vote with a bad value, which is only refused.
    const auto packets = v.server.handle_vote(v.slots[0], broken, v.now);
    EXPECT_EQ(cp::drop_text_to(packets, Voters::address(0)), "Error.");
    EXPECT_FALSE(v.server.session.clients.entry(v.slots[0]));
}

TEST(HandleVote, AConnectedSlotTheMachineDoesNotProjectFailsClosed) {
    Voters v(1);
    const auto stray = ip::test_address(99);
    // Occupies slot 6 in the session only, without going through the machine, so the two disagree
    // about who is there. A vote from that slot has no player name to announce.
    ASSERT_TRUE(v.server.session.clients.connect_human_at(stray, 6, joinedAt,
                                                          ip::client_timeout(v.server)));
    testing::internal::CaptureStderr();
    const auto packets = v.server.handle_vote(6, ballot("fraglimit", "3"), v.now);
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_NE(
        lines.find("vote input names an occupied session slot without a Vorn display identity"),
        std::string::npos)
        << lines;
    // p0 did not send the vote but is dropped too: the disagreement ends the whole server and not
    // just the stray connection.
    EXPECT_EQ(cp::drop_text_to(packets, Voters::address(0)), "Error.");
    EXPECT_EQ(v.server.run_state, qs::RunState::Failed);
}

// A map vote names a map of the running map's directory and nothing else.
TEST(HandleVote, AMapVoteReadsOnlyMapsBesideTheRunningOne) {
    qz_test_support::TempDirectory outside;
    // A loadable map under another folder, so that a vote reaching it would succeed visibly and
    // not fail for bad contents.
    outside.write("secret.map", bundled_text("maps/qzmap1.map"));
    qz_test_support::TempDirectory folder;
    const auto running = folder.write("qzmap1.map", bundled_text("maps/qzmap1.map"));
    folder.write("arena2.map", bundled_text("maps/qzmap1.map"));
    folder.write("sub/inner.map", bundled_text("maps/qzmap1.map"));
    // The link's own name is beside the running map but its target is not, so checking the name
    // alone would let it through.
    std::filesystem::create_symlink(outside.path() / "secret.map", folder.path() / "link.map");
    // Opening a pipe for reading blocks until something writes to it, so the server must recognise
    // the file type without a plain open, or this test would hang.
    ASSERT_EQ(::mkfifo((folder.path() / "pipe.map").c_str(), 0600), 0);
    // A map of the working directory is no map beside the running one.
    qz_test_support::TempDirectory working;
    working.write("cwdonly.map", bundled_text("maps/qzmap1.map"));
    // Has to stay alive for the votes below, since it is what makes "cwdonly" reachable by a bare
    // relative name.
    const qz_test_support::WorkingDirectory inside(working.path());
    const std::string not_beside =
        "Couldn't change map: a vote can only choose a map file in the folder of the running map";
    // Covers ways out of the folder by parent path, absolute path, subfolder with either slash,
    // and link, along with names that do not exist there. The last value is given its length of 8
    // to keep the zero byte: cut off at that byte it would read "arena2", which is a real map in
    // the folder.
    const std::string refused[] = {"../" + outside.path().filename().string() + "/secret",
                                   (outside.path() / "secret.map").string(),
                                   "sub/inner",
                                   "sub\\inner",
                                   ".",
                                   "..",
                                   "link",
                                   "nosuch",
                                   "cwdonly",
                                   std::string("arena2\0x", 8)};
    for (const std::string& value : refused) {
        SCOPED_TRACE(value);
        // A fresh server for each value, so an accepted vote could not change the running map for
        // the values after it.
        Voters v(1);
        v.server.config.map_path = running.string();
        v.server.config.map_name = "qzmap1";
        const auto packets = v.vote(0, "map", value);
        EXPECT_EQ(v.heard(packets, 0).back(), not_beside);
        // The generation counts installed maps, so together with the unchanged name it shows that
        // nothing was loaded.
        EXPECT_EQ(v.server.session.map_generation, 0);
        EXPECT_EQ(v.server.config.map_name, "qzmap1");
    }
    // A file there that is no regular file is named as such when the vote
    // is called, to the caller alone, and no ballot is cast.
    std::filesystem::create_directory(folder.path() / "hall.map");
    // The extension may be given or left out: "pipe" and "pipe.map" are both answered with the
    // file's full name. A directory is treated like the pipe.
    const std::pair<std::string, std::string> not_regular[] = {
        {"pipe", "pipe.map"}, {"pipe.map", "pipe.map"}, {"hall", "hall.map"}};
    for (const auto& [value, file] : not_regular) {
        SCOPED_TRACE(value);
        Voters v(2);
        v.server.config.map_path = running.string();
        const auto packets = v.vote(0, "map", value);
        EXPECT_EQ(v.heard(packets, 0),
                  std::vector<std::string>{"Couldn't change map: " + file +
                                           " in the folder of the running map is not a "
                                           "regular file"});
        EXPECT_TRUE(v.heard(packets, 1).empty());
        EXPECT_EQ(v.ballots(), 0u);
        EXPECT_EQ(v.server.session.map_generation, 0);
    }
    Voters v(2);
    v.server.config.map_path = running.string();
    // A world the machine refuses leaves every player where they were.
    folder.write("crowded.map", map_with_spawns(65));
    v.vote(0, "map", "crowded");
    // The vote itself passes, as the file is a regular one in the right folder. The failure comes
    // only when the machine is offered the world, so the error is the last text after the ballot
    // and pass lines.
    const auto crowded = v.vote(1, "map", "crowded");
    EXPECT_TRUE(v.heard(crowded, 0)
                    .back()
                    .starts_with("Couldn't change map: game map error: invalid game map: the game "
                                 "machine refused the new "
                                 "world: "))
        << v.heard(crowded, 0).back();
    EXPECT_TRUE(v.server.running());
    EXPECT_TRUE(v.server.session.clients.entry(v.slots[0]) &&
                v.server.session.clients.entry(v.slots[1]));

    // Runs on the server that has just refused a world, which shows that voting and map changes
    // still work after a failed one.
    v.vote(0, "map", "arena2");
    const auto changed = v.vote(1, "map", "arena2");
    EXPECT_EQ(v.server.config.map_name, "arena2");
    // Goes from 0 to 1 because the refused world did not count as a change.
    EXPECT_EQ(v.server.session.map_generation, 1);
    // One map change message for each of the two clients. The first byte of a packet is its
    // message type.
    EXPECT_EQ(
        std::ranges::count_if(changed,
                              [](const auto& packet) {
                                  return packet.bytes[0] ==
                                         static_cast<std::uint8_t>(qz_protocol::S2CType::MapChange);
                              }),
        2);
}

// Splits the log at newlines and keeps the lines containing part. A last line without a newline is
// included: for "a\nb" the second search finds no newline, so the end is taken as the log's size
// and the step past it ends the loop. An empty log gives no lines.
std::vector<std::string> lines_with(const std::string& log, std::string_view part) {
    std::vector<std::string> found;
    std::size_t at = 0;
    while (at < log.size()) {
        std::size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(at, end - at);
        if (line.find(part) != std::string::npos) found.push_back(line);
        at = end + 1;
    }
    return found;
}

// A vote that passes is one line on standard error: who called it, what
// passed and who held it; a ballot that does not pass writes nothing.
TEST(HandleVote, APassedVoteIsOneLineNamingWhatPassedAndItsVoters) {
    Voters v(3);
    const std::string target = std::to_string(v.slots[2]);
    testing::internal::CaptureStderr();
    v.vote(0, "kick", target);
    // Two ballots on different subjects do not add up, so each stands at one of three and no line
    // may be written yet.
    v.vote(2, "fraglimit", "9");
    const std::string recorded = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(lines_with(recorded, "qz-server vote ").empty()) << recorded;

    // A new capture starts here so that the log checked below holds only the deciding vote and its
    // effects.
    testing::internal::CaptureStderr();
    v.vote(1, "kick", target);
    const std::string log = testing::internal::GetCapturedStderr();
    // The holders are listed in ascending slot order. Taking the minimum and maximum keeps the
    // test free of any assumption about which slots the server hands out.
    const std::string by = std::to_string(std::min(v.slots[0], v.slots[1])) + "," +
                           std::to_string(std::max(v.slots[0], v.slots[1]));
    // The line carries p0's slot, address and name although p1 cast the deciding ballot. The
    // figure 2/3 is the two holders out of three voters, the kick target included.
    EXPECT_EQ(
        lines_with(log, "qz-server vote "),
        std::vector<std::string>{"qz-server vote event=passed index=" + std::to_string(v.slots[0]) +
                                 " remote=" + qz_server_core::to_text(Voters::address(0)) +
                                 " name=\"p0\" vote=\"kick " + target + "\" votes=2/3 by=" + by})
        << log;
    // The pass comes before what it did.
    EXPECT_LT(log.find("qz-server vote "), log.find("event=drop index=" + target)) << log;
}

// The line names the caller, the first holder to cast the passing ballot,
// whoever cast the last one and whatever their slots.
TEST(HandleVote, APassedVoteNamesTheVoterWhoCalledIt) {
    struct Case {
        const char* name;
        int humans;
        // Played in this order, each a second after the one before, so position in the list
        // decides who was first.
        std::vector<std::pair<std::size_t, std::string>> ballots;  // voter, fraglimit
        std::size_t caller;
    };
    // In the first case p1 opens and p0 completes two of three. In the second p0 leaves 8 for 9
    // after p1 already held 9, so p1 is the caller. The third needs three of four, and p0
    // repeating its ballot neither adds a vote nor moves it behind p1. In the fourth p1's 7 does
    // not count, leaving p2 ahead of p0.
    const Case cases[] = {
        {"the higher slot first", 3, {{1, "9"}, {0, "9"}}, 1},
        {"a change of mind is a new ballot", 3, {{0, "8"}, {1, "9"}, {0, "9"}}, 1},
        {"the same ballot again keeps its time", 4, {{0, "9"}, {1, "9"}, {0, "9"}, {2, "9"}}, 0},
        {"the caller among three", 3, {{2, "9"}, {1, "7"}, {0, "9"}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Voters v(c.humans);
        testing::internal::CaptureStderr();
        for (const auto& [who, value] : c.ballots) v.vote(who, "fraglimit", value);
        const std::string log = testing::internal::GetCapturedStderr();
        const auto lines = lines_with(log, "qz-server vote event=passed ");
        // Exactly one line also proves that the ballots before the last did not pass early. It is
        // asserted because the checks below read the first element.
        ASSERT_EQ(lines.size(), 1u) << log;
        EXPECT_TRUE(lines[0].starts_with(
            "qz-server vote event=passed index=" + std::to_string(v.slots[c.caller]) +
            " remote=" + qz_server_core::to_text(Voters::address(c.caller)) + " name=\"p" +
            std::to_string(c.caller) + "\" "))
            << lines[0];
        EXPECT_EQ(v.server.parameters.get("g_fraglimit"), "9");
    }
}

// A map change names the map it installed, and the replaced machine's
// statistics say it was a map change; a restart says map restart.
TEST(HandleVote, AMapChangeNamesItsMapAndAMapRestartSaysSo) {
    qz_test_support::TempDirectory folder;
    const auto running = folder.write("qzmap1.map", bundled_text("maps/qzmap1.map"));
    folder.write("arena2.map", bundled_text("maps/qzmap1.map"));
    Voters v(1);
    v.server.config.map_path = running.string();
    testing::internal::CaptureStderr();
    v.vote(0, "map", "arena2");
    const std::string changed = testing::internal::GetCapturedStderr();
    // Stops here if the vote did not change the map, since the log checks and the restart below
    // depend on arena2 running.
    ASSERT_EQ(v.server.config.map_name, "arena2") << changed;
    const auto installed = lines_with(changed, "Vorn game machine installed: ");
    ASSERT_EQ(installed.size(), 1u) << changed;
    // The fixture's first machine is epoch 1, so the one installed by the vote is epoch 2.
    EXPECT_TRUE(
        installed[0].starts_with("qz-server Vorn game machine installed: epoch=2, map arena2, "))
        << changed;
    // The statistics line belongs to the machine being replaced and so carries the old epoch, one
    // below the installed line.
    EXPECT_EQ(lines_with(changed, "Vorn game machine map change: epoch=1, ").size(), 1u) << changed;
    EXPECT_TRUE(lines_with(changed, "map restart").empty()) << changed;

    testing::internal::CaptureStderr();
    // Called directly and not through a vote. It keeps the map but still replaces the machine, so
    // the epochs move on to 3 installed and 2 retired.
    const auto restarted = v.server.map_restart(v.now);
    const std::string restart = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(restarted.has_value()) << restart;
    EXPECT_EQ(lines_with(restart, "Vorn game machine installed: epoch=3, map arena2, ").size(), 1u)
        << restart;
    EXPECT_EQ(lines_with(restart, "Vorn game machine map restart: epoch=2, ").size(), 1u)
        << restart;
    // The two reasons exclude each other: a restart that went through the same replacement must
    // not be logged as a map change.
    EXPECT_TRUE(lines_with(restart, "map change").empty()) << restart;
}

}  // namespace vote_handler_test
