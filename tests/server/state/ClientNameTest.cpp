/*
 * Checks how the name a client asks for becomes the one the server keeps. normalize_client_name
 * takes the requested name and a nanosecond count, and only the exact request "Player" is swapped
 * for an adjective and noun picked by that count. The result carries raw bytes, cut at sixteen,
 * and a readable text derived from them. One test sends a join through an in-process server, so
 * the count there comes from its wall_clock_ns.
 */
#include "server/state/client_name.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/ClientPackets.hpp"
#include "tests/support/InProcessServer.hpp"
#include "tests/support/TestClient.hpp"

namespace client_name_test {

namespace names = qz_server::client_name;
namespace ip = qz_test_support::in_process;

TEST(ClientName, OnlyTheExactDefaultIsReplaced) {
    struct Case {
        std::uint64_t ns;
        const char* name;
    };
    // The names fit adjectives[ns % 68] followed by nouns[ns / 68 % 54]. So 67 reaches the last
    // adjective, 68 starts again at "Slick" with the second noun, and 68 * 54 wraps both back to
    // "SlickLemming".
    const Case generated[] = {
        {0, "SlickLemming"},       {67, "WetLemming"},
        {68, "SlickBlade"},        {59, "SleepyLemming"},
        {63, "SleepyLemming"},     {68 * 53 + 12, "TheArcher"},
        {68 * 54, "SlickLemming"}, {1700000000123456789u, "SuperFiend"},
        {UINT64_MAX, "BetaDwarf"},
    };
    for (const Case& c : generated) {
        SCOPED_TRACE(c.ns);
        const auto name = names::normalize_client_name("Player", c.ns);
        EXPECT_EQ(name.bytes, c.name);
        EXPECT_EQ(name.text, c.name);
    }
    // Near misses in case or spacing are kept as they are, and so is an empty name.
    for (const char* kept : {"player", "Player ", " Player", "PLAYER", ""}) {
        SCOPED_TRACE(kept);
        const auto name = names::normalize_client_name(kept, 5);
        EXPECT_EQ(name.bytes, kept);
        EXPECT_EQ(name.text, kept);
    }
}

// A join named "Player" takes its name from the wall clock the server was
// given, not from the one the machine running the test reads.
TEST(ClientName, AJoinAsPlayerIsNamedFromTheServersWallClock) {
    auto server = ip::make_server();
    // 68 * 53 + 12 selects the last noun and adjective 12, which gives "TheArcher".
    server.wall_clock_ns = [] { return std::uint64_t{68 * 53 + 12}; };
    qz_test_support::ConnectRequest request;
    request.name = "Player";
    testing::internal::CaptureStderr();
    (void)server.handle_packet(qz_test_support::client_packets::connect_packet(request),
                               ip::test_address(1), ip::startedAt);
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_NE(lines.find("name=\"TheArcher\""), std::string::npos) << lines;
}

TEST(ClientName, WordListsAndTheirLengths) {
    EXPECT_EQ(names::adjectives.front(), "Slick");
    EXPECT_EQ(names::adjectives.back(), "Wet");
    // "Sleepy" stands at both 59 and 63. Removing the duplicate would shift the later adjectives
    // and change which name a given time yields.
    EXPECT_EQ(names::adjectives[59], "Sleepy");
    EXPECT_EQ(names::adjectives[63], "Sleepy");
    EXPECT_EQ(names::adjectives[12], "The");
    EXPECT_EQ(names::nouns.front(), "Lemming");
    EXPECT_EQ(names::nouns[30], "Newb");
    EXPECT_EQ(names::nouns.back(), "Archer");
    std::size_t longest = 0;
    for (const auto adjective : names::adjectives) {
        for (const auto noun : names::nouns) {
            longest = std::max(longest, adjective.size() + noun.size());
        }
    }
    // Even the longest pair must fit the name limit, or a generated name could not be kept whole.
    EXPECT_LE(longest, names::maxNameBytes);
}

TEST(ClientName, BytesAreCutAtSixteenAndTheTextAtTheFirstZero) {
    struct Case {
        std::string input;
        std::string bytes;
        std::string text;
    };
    // The length of 7 keeps the embedded zero, where a plain literal would end at "abc". The
    // literals are split before "b" because b is a hex digit and would be read as part of the \xfe
    // escape.
    const Case cases[] = {
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
        // "é" at bytes 15 and 16: the cut falls inside it.
        {"ABCDEFGHIJKLMNO\xc3\xa9Z", "ABCDEFGHIJKLMNO\xc3", "ABCDEFGHIJKLMNO\xef\xbf\xbd"},
        {std::string("abc\0def", 7), std::string("abc\0def", 7), "abc"},
        {"a\xff\xfe"
         "b",
         "a\xff\xfe"
         "b",
         "a\xef\xbf\xbd\xef\xbf\xbd"
         "b"},
        {"\xe2\x82x", "\xe2\x82x", "\xef\xbf\xbdx"},  // one replacement for a truncated sequence
        {"\xe2\x82\xac", "\xe2\x82\xac", "\xe2\x82\xac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const auto name = names::normalize_client_name(c.input, 0);
        EXPECT_EQ(name.bytes, c.bytes);
        EXPECT_EQ(name.text, c.text);
    }
}

TEST(ClientName, WallClockBefore1970IsZero) {
    using namespace std::chrono;
    EXPECT_EQ(names::wall_clock_nanoseconds(system_clock::time_point{}), 0u);
    // A time before the epoch is a negative count, which would wrap to a huge value if simply made
    // unsigned.
    EXPECT_EQ(names::wall_clock_nanoseconds(system_clock::time_point{} - seconds(5)), 0u);
    EXPECT_EQ(names::wall_clock_nanoseconds(system_clock::time_point{} + seconds(2) +
                                            duration_cast<system_clock::duration>(nanoseconds(7))),
              2'000'000'007u);
}

}  // namespace client_name_test
