/*
 * Pins the exact wording of the server's errors in two forms: display() gives a sentence for
 * people, debug() gives the variant's name with its fields, strings quoted and escaped. One table
 * runs every alternative of ServerError through both. The remaining tests cover the exit line,
 * which starts from the debug form, then addresses, floating-point issue bits, and the debug_text
 * helpers for quoting text and shortening names.
 */
#include "server/base/server_error.hpp"

#include "server/base/debug_text.hpp"

#include <gtest/gtest.h>

#include <set>

namespace server_error_test {

using namespace qz_server;
using namespace qz_server::server_error;
using qz_server_core::SocketAddress;

// One table row: an error and its two expected texts, compared whole, so spacing and punctuation
// count.
struct ErrorCase {
    ServerError error;
    const char* display;
    const char* debug;
};

// Rows must keep the order of the variant's alternatives, as the loop checks the index. An
// alternative whose wording depends on its contents has several adjacent rows: GameMap four,
// WireSnapshot five, InvalidEnvironmentVariableName three.
TEST(ServerError, EveryVariantDisplaysAndDebugs) {
    namespace dg = decode_game_state_error;
    // Field order and sentence order can differ: ShortDatagramSend holds expected 100, then actual
    // 60, but reads "wrote 60 of 100". A variable name is shown bare when plain, like 1ADMIN,
    // quoted when it holds a space, and gets its own sentence when empty. GameMachineExecution
    // shows how the forms part: display() passes quotes and the newline through, debug() escapes
    // them.
    const ErrorCase cases[] = {
        {Io{"No such file or directory"}, "io error: No such file or directory",
         "Io(\"No such file or directory\")"},
        {InvalidOutboundDatagram{}, "outbound UDP datagram was not produced by the network framer",
         "InvalidOutboundDatagram"},
        {OutboundQueueSizeOverflow{}, "outbound UDP queue size arithmetic overflowed",
         "OutboundQueueSizeOverflow"},
        {OutboundQueueFull{}, "outbound UDP queue is full", "OutboundQueueFull"},
        {ShortDatagramSend{100, 60}, "short UDP datagram send: wrote 60 of 100 bytes",
         "ShortDatagramSend { expected: 100, actual: 60 }"},
        {FloatingPointEnvironment{{0, 2}},
         "strict-float runtime environment error: unsupported floating-point environment "
         "(contraction probe=0x00000000, runtime issues=flush-to-zero is enabled)",
         "FloatingPointEnvironment(FloatingPointEnvironmentError { contraction_result: 0, "
         "runtime_issues: 2 })"},
        {GameMap{game_map_error::GameMapError::invalid("x")}, "game map error: invalid game map: x",
         "GameMap(Invalid(\"x\"))"},
        {GameMap{game_map_error::GameMapError::of_map(qz_map::Error::too_large())},
         "game map error: map exceeds 33554432 bytes", "GameMap(Map(TooLarge))"},
        {GameMap{game_map_error::GameMapError::of_map(qz_map::Error::io("Permission denied"))},
         "game map error: cannot read map: Permission denied",
         "GameMap(Map(Io(\"Permission denied\")))"},
        {GameMap{game_map_error::GameMapError::of_map(qz_map::Error::invalid("no spawns found"))},
         "game map error: invalid map: no spawns found",
         "GameMap(Map(Invalid(\"no spawns found\")))"},
        {InvalidTrainingScenario{"bad"}, "invalid training scenario: bad",
         "InvalidTrainingScenario(\"bad\")"},
        {StateDelta{{16952, 16951}},
         "state delta error: state delta length mismatch: previous 16952 bytes, current 16951 "
         "bytes",
         "StateDelta(LengthMismatch { previous: 16952, current: 16951 })"},
        {WireSnapshot{dg::NotAPlayer{3, WireEntityType::from_raw(9)}},
         "invalid legacy network snapshot: entity 3 is not a player: Spectator",
         "WireSnapshot(NotAPlayer { index: 3, entity_type: Spectator })"},
        {WireSnapshot{dg::NotAPlayer{4, WireEntityType::from_raw(200)}},
         "invalid legacy network snapshot: entity 4 is not a player: Other(200)",
         "WireSnapshot(NotAPlayer { index: 4, entity_type: Other(200) })"},
        {WireSnapshot{dg::BadLength{16952, 10}},
         "invalid legacy network snapshot: legacy game state length mismatch: expected 16952 "
         "bytes, got 10",
         "WireSnapshot(BadLength { expected: 16952, actual: 10 })"},
        {WireSnapshot{dg::InvalidPlayerIndex{8}},
         "invalid legacy network snapshot: invalid player index 8",
         "WireSnapshot(InvalidPlayerIndex { index: 8 })"},
        {WireSnapshot{dg::InvalidEntityIndex{200}},
         "invalid legacy network snapshot: invalid entity index 200",
         "WireSnapshot(InvalidEntityIndex { index: 200 })"},
        {InvalidBindAddr{}, "invalid bind address", "InvalidBindAddr"},
        {InvalidMasterAddr{}, "invalid master address", "InvalidMasterAddr"},
        {CtfNoEligibleSpawn{"Cyan"}, "CTF map has no spawn eligible for the Cyan team",
         "CtfNoEligibleSpawn { team: \"Cyan\" }"},
        {MissingArgumentValue{"--config"}, "--config needs a value",
         "MissingArgumentValue { flag: \"--config\" }"},
        {MissingEnvironmentVariable{"QZ_PW"}, "environment variable QZ_PW is not set",
         "MissingEnvironmentVariable { name: \"QZ_PW\" }"},
        {NonUnicodeEnvironmentVariable{"QZ_PW"}, "environment variable QZ_PW is not valid Unicode",
         "NonUnicodeEnvironmentVariable { name: \"QZ_PW\" }"},
        {InvalidEnvironmentVariableName{"1ADMIN"},
         "--admin-password-env requires a valid environment variable name (letters, digits and _, "
         "not starting with a digit), not 1ADMIN",
         "InvalidEnvironmentVariableName { name: \"1ADMIN\" }"},
        {InvalidEnvironmentVariableName{"QZ ADMIN"},
         "--admin-password-env requires a valid environment variable name (letters, digits and _, "
         "not starting with a digit), not \"QZ ADMIN\"",
         "InvalidEnvironmentVariableName { name: \"QZ ADMIN\" }"},
        {InvalidEnvironmentVariableName{""},
         "--admin-password-env requires a valid environment variable name, not an empty one",
         "InvalidEnvironmentVariableName { name: \"\" }"},
        {InvalidSocketActivation{"LISTEN_FDS=2"}, "invalid systemd socket activation: LISTEN_FDS=2",
         "InvalidSocketActivation(\"LISTEN_FDS=2\")"},
        {SocketActivationIo{"getsockname"}, "systemd socket activation failed: getsockname",
         "SocketActivationIo(\"getsockname\")"},
        {SocketActivationAddress{SocketAddress::v4(0, 0, 0, 0, 15050),
                                 SocketAddress::v4(127, 0, 0, 1, 15050)},
         "systemd socket is bound to 127.0.0.1:15050, expected 0.0.0.0:15050",
         "SocketActivationAddress { expected: 0.0.0.0:15050, actual: 127.0.0.1:15050 }"},
        {InvalidCtfMap{2, 1, 0},
         "CTF maps require exactly one cyan and one gold flag base (found cyan=2, gold=1, "
         "invalid=0)",
         "InvalidCtfMap { cyan: 2, gold: 1, invalid: 0 }"},
        {SacrificeLayoutRequired{},
         "Sacrifice requires one Soul spawn and one Cyan/Gold obelisk pair",
         "SacrificeLayoutRequired"},
        {IncapableClients{"sacrifice", "soul", 3},
         "cannot enable sacrifice while 3 connected client(s) lack soul support",
         "IncapableClients { mode: \"sacrifice\", feature: \"soul\", count: 3 }"},
        {UnplayableMap{"dm6", "ctf"}, "'dm6' is authored for ctf, which it cannot host",
         "UnplayableMap { map: \"dm6\", mode: \"ctf\" }"},
        {SpecializedMapModeConflict{"dm6", "ffa", "ctf"},
         "startup mode 'ffa' conflicts with specialized map 'dm6', which requires 'ctf'",
         "SpecializedMapModeConflict { map: \"dm6\", configured: \"ffa\", required: \"ctf\" }"},
        {InvalidStartupMode{"9x"},
         "invalid startup g_mode '9x' (expected a mode name or numeric mode)",
         "InvalidStartupMode { value: \"9x\" }"},
        {InvalidMapSidecar{"maps/a.qz.toml", "no schema version"},
         "invalid map sidecar maps/a.qz.toml: no schema version",
         "InvalidMapSidecar { path: \"maps/a.qz.toml\", reason: \"no schema version\" }"},
        {UnknownPreset{"Foo", "standard, heavyweight, dmm4"},
         "unknown preset 'Foo' (known presets: standard, heavyweight, dmm4)",
         "UnknownPreset { name: \"Foo\", known: \"standard, heavyweight, dmm4\" }"},
        {IncompatiblePreset{"Heavyweight", "team deathmatch"},
         "the Heavyweight preset does not apply to team deathmatch",
         "IncompatiblePreset { preset: \"Heavyweight\", mode: \"team deathmatch\" }"},
        {GameMachineExecution{"tick \"x\"\n"},
         "Vorn game machine executor failed closed: tick \"x\"\n",
         "GameMachineExecution(\"tick \\\"x\\\"\\n\")"},
        {ClientTimeoutTooLong{18446744073709, 1537228672809},
         "client timeout of 18446744073709 ms is above the maximum of 1537228672809 ms",
         "ClientTimeoutTooLong { ms: 18446744073709, max_ms: 1537228672809 }"},
        {ClientTimeoutTooShort{20, 1000}, "client timeout of 20 ms is below the minimum of 1000 ms",
         "ClientTimeoutTooShort { ms: 20, min_ms: 1000 }"},
    };
    std::set<std::size_t> variants;
    // The first row passes whatever its index is. After that a repeated index is accepted and a
    // step back fails.
    std::size_t lastIndex = 0;
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.debug);
        EXPECT_EQ(display(c.error), c.display);
        EXPECT_EQ(debug(c.error), c.debug);
        // The table follows the variants' order and leaves none out.
        EXPECT_GE(c.error.value.index(), lastIndex);
        lastIndex = c.error.value.index();
        variants.insert(lastIndex);
    }
    // Several rows of one alternative count once in the set. A new alternative without a row
    // leaves it one short, for instance 32 against 33.
    EXPECT_EQ(variants.size(), std::variant_size_v<ServerError::Value>);
    // This number has to be changed by hand whenever an alternative is added or removed.
    EXPECT_EQ(std::variant_size_v<ServerError::Value>, 32u);
}

// The exit line is the debug form; counts that say nothing alone get the
// words the console gives them.
TEST(ServerError, TheExitLineExplainsBareCounts) {
    // Three bare zeros do not tell an operator what the map needs, so the display() text follows
    // the debug form after a colon.
    EXPECT_EQ(exit_line(ServerError(InvalidCtfMap{0, 0, 0})),
              "Error: InvalidCtfMap { cyan: 0, gold: 0, invalid: 0 }: CTF maps require exactly one "
              "cyan and one gold flag base (found cyan=0, gold=0, invalid=0)");
    // This error and the next keep the debug form alone, since their field names already say what
    // is wrong.
    EXPECT_EQ(exit_line(ServerError(MissingArgumentValue{"--config"})),
              "Error: MissingArgumentValue { flag: \"--config\" }");
    EXPECT_EQ(exit_line(ServerError(ClientTimeoutTooShort{0, 1000})),
              "Error: ClientTimeoutTooShort { ms: 0, min_ms: 1000 }");
}

TEST(ServerError, AddressesKeepTheirTextFormInsideErrors) {
    // Byte 15 is the last of the sixteen, so the address is ::1. The scope id follows a percent
    // sign, inside the brackets that set the port apart.
    qz_server_core::SocketAddressV6 v6;
    v6.ip[15] = 1;
    v6.port = 15050;
    v6.scope_id = 2;
    // The expected address comes first, then the actual one; display() turns them round and
    // debug() keeps the order. One v6 and one v4 address make a swap visible.
    const ServerError error =
        SocketActivationAddress{SocketAddress(v6), SocketAddress::v4(10, 1, 2, 3, 1)};
    EXPECT_EQ(display(error), "systemd socket is bound to 10.1.2.3:1, expected [::1%2]:15050");
    EXPECT_EQ(debug(error),
              "SocketActivationAddress { expected: [::1%2]:15050, actual: 10.1.2.3:1 }");
}

// Known bits are printed by name from the lowest up, the rest as one mask. 0x01 is the rounding
// mode, 0x02 flush-to-zero, as in the table above, and 0x04 denormals-are-zero.
TEST(ServerError, FloatingPointIssuesListTheirBits) {
    EXPECT_EQ(display(FloatingPointEnvironmentError{0x12ab, 0}),
              "unsupported floating-point environment (contraction probe=0x000012ab, "
              "runtime issues=none)");
    // 0x25 is 0x01 + 0x04 + 0x20: two named issues and one bit left over. 0x02 is clear, so
    // flush-to-zero is not listed.
    EXPECT_EQ(display(FloatingPointEnvironmentError{0, 0x25}),
              "unsupported floating-point environment (contraction probe=0x00000000, runtime "
              "issues=rounding mode is not nearest, denormals-are-zero is enabled, unknown bits "
              "0x00000020)");
    // Four unknown bits come out as a single mask, not as four entries.
    EXPECT_EQ(display(FloatingPointEnvironmentError{0, 0xF0}),
              "unsupported floating-point environment (contraction probe=0x00000000, runtime "
              "issues=unknown bits 0x000000f0)");
}

TEST(ServerError, QuotedEscapedForm) {
    const std::pair<std::string, const char*> cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\n\r\t", "\"\\n\\r\\t\""},
        {std::string("a\0b", 3), "\"a\\0b\""},
        {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
        {"\xc2\x85", "\"\\u{85}\""},
        {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
        {"x\xff\xe2\x82", "\"x\\xff\\xe2\\x82\""},
        // The direction controls, and their neighbours, which stay as they are.
        {"a\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae",
         "\"a\\u{202a}\\u{202b}\\u{202c}\\u{202d}\\u{202e}\""},
        {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9"
         "b",
         "\"\\u{2066}\\u{2067}\\u{2068}\\u{2069}b\""},
        {"\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa", "\"\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\""},
        // The marks and the separators, and their neighbours.
        {"\xd8\x9c"
         "a\xe2\x80\x8e\xe2\x80\x8f"
         "b\xe2\x80\xa8\xe2\x80\xa9",
         "\"\\u{61c}a\\u{200e}\\u{200f}b\\u{2028}\\u{2029}\""},
        {"\xd8\x9b\xd8\x9d\xe2\x80\x8d\xe2\x80\x90\xe2\x80\xa7",
         "\"\xd8\x9b\xd8\x9d\xe2\x80\x8d\xe2\x80\x90\xe2\x80\xa7\""},
    };
    for (const auto& [text, quoted] : cases) {
        // The raw text holds control and direction characters, so the escaped form serves as the
        // trace.
        SCOPED_TRACE(quoted);
        EXPECT_EQ(debug_text::quoted(text), quoted);
    }
}

// Names that outside input chose go into log lines plain when that is safe
// to read, quoted otherwise, and never longer than the cut.
TEST(ServerError, LogNames) {
    // The cut is at 64 bytes of input, not counting quotes or dots. After 63 letters a two-byte é
    // would straddle it, so the whole character goes and the plain rest needs no quotes. After 62
    // letters é ends exactly at 64 and stays, so the result is quoted, with the dots after the
    // closing quote.
    const std::pair<std::string, std::string> cases[] = {
        {"sv_name", "sv_name"},
        {"--max-client", "--max-client"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"a\"b", "\"a\\\"b\""},
        {"\x1b[2J", "\"\\u{1b}[2J\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {std::string(64, 'k'), std::string(64, 'k')},
        {std::string(65, 'k'), std::string(64, 'k') + "..."},
        // The cut falls before a character that would cross it.
        {std::string(63, 'k') + "\xc3\xa9", std::string(63, 'k') + "..."},
        {std::string(62, 'k') + "\xc3\xa9x", "\"" + std::string(62, 'k') + "\xc3\xa9\"..."},
    };
    for (const auto& [text, name] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(debug_text::log_name(text), name);
    }
    // A caller can pass its own limit; one equal to the length leaves all 300 characters in place,
    // without dots.
    const std::string path(300, 'p');
    EXPECT_EQ(debug_text::log_name(path, path.size()), path);
}

}  // namespace server_error_test
