/*
 * Builds outgoing datagrams with the wire functions and checks destination, tag byte, keys and
 * values against fixed expectations, along with the text and number rules that feed them. For the
 * tagged packets, the tests mostly call a builder, pass the result through decode_packet and
 * compare single parameters; where order on the wire matters, wire_key_order walks the raw bytes
 * instead. The heartbeat has its own framing and is decoded as a net datagram. The information
 * reply tests turn a preset into projected rules with rules_line_of, so that the reply has to find
 * its way back to the preset. Test cases share only constants, so each one sets up its own client
 * table, configuration and rules.
 */
#include "server/packets/wire.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "protocol/net_datagram.hpp"
#include "tests/support/MachinePolicyStandIn.hpp"

namespace wire_packets_test {

namespace wire = qz_server::server::wire;
using qz_game_machine::SlotProjection;
using qz_protocol::Parameters;
using qz_server::game_mode::GameModeKind;
using qz_server_core::ClientSlots;
using qz_server_core::Duration;
using qz_server_core::Instant;
using qz_server_core::SocketAddress;
using wire::MasterAddrPlan;

// The three peers differ in both host and port, so a packet sent to the wrong one cannot compare
// equal. The addresses come from the range reserved for documentation.
const SocketAddress peerA = SocketAddress::v4(192, 0, 2, 10, 27960);
const SocketAddress peerB = SocketAddress::v4(192, 0, 2, 11, 27961);
const SocketAddress peerC = SocketAddress::v4(192, 0, 2, 12, 27962);

// A packet split into its leading tag byte and the parameter block behind it, so that tests can
// check the two apart.
struct DecodedPacket {
    std::uint8_t type = 0;
    Parameters parameters;
};

// Uses EXPECT rather than ASSERT because the fatal macros need a function that returns void. If
// the block does not decode, the failure is recorded and the parameters stay empty, so the
// caller's own checks on keys fail as well.
DecodedPacket decode_packet(const wire::OutboundPacket& packet) {
    EXPECT_FALSE(packet.bytes.empty());
    DecodedPacket out;
    out.type = packet.bytes.front();
    // The block starts after the tag byte, and the decoder must not see that byte.
    auto block = Parameters::decode(std::span(packet.bytes).subspan(1));
    EXPECT_TRUE(block.has_value());
    if (block) out.parameters = std::move(*block);
    return out;
}

// The keys of a tagged packet in the order they are on the wire.
std::vector<std::string> wire_key_order(const std::vector<std::uint8_t>& bytes) {
    // Copying through memcpy allows reads at any offset, which is needed because the tag byte puts
    // the first count at offset 1. The value is taken in the host's byte order.
    const auto u32 = [&](std::size_t at) {
        std::uint32_t value = 0;
        std::memcpy(&value, bytes.data() + at, 4);
        return value;
    };
    std::vector<std::string> keys;
    // Offset 0 holds the tag, so the entry count is read from offset 1 and the first entry starts
    // at offset 5.
    std::size_t at = 1;
    const std::uint32_t count = u32(at);
    at += 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        // An entry is a key length, a value length, the key bytes and then the value bytes. For
        // key "msg" with value "hi" the lengths are 3 and 2, so the offset moves on by 8 + 3 + 2 =
        // 13.
        const std::uint32_t key = u32(at);
        const std::uint32_t value = u32(at + 4);
        keys.emplace_back(reinterpret_cast<const char*>(bytes.data() + at + 8), key);
        at += 8 + key + value;
    }
    return keys;
}

// One millisecond is 1,000,000 nanoseconds, so at_ms(5) is 5,000,000 nanoseconds after the zero
// instant.
Instant at_ms(std::uint64_t ms) {
    return Instant::from_nanos(ms * 1000000);
}

// The first half compares a whole packet with an independent encoding of the same parameters,
// which also catches a stray key or byte. The second half then needs only the decoded text for
// each reason.
TEST(ServerPackets, DropTextsByReason) {
    const wire::OutboundPacket timed_out = wire::drop_packet(peerA, 2);
    Parameters expected;
    expected.insert("msg", "Timed out.");
    EXPECT_EQ(timed_out.bytes, qz_protocol::encode_tagged(0x04, expected));
    EXPECT_EQ(timed_out.bytes.front(), 0x04);
    EXPECT_EQ(timed_out.destination, peerA);

    // The index is the reason code, so the order of these texts matters: reason 2 must give "Timed
    // out.", as in the full comparison above.
    const char* texts[] = {"Error.", "Good bye.", "Timed out.", "Server is full."};
    for (std::uint8_t reason = 0; reason < 4; ++reason) {
        const DecodedPacket drop = decode_packet(wire::drop_packet(peerA, reason));
        EXPECT_EQ(drop.type, 4);
        EXPECT_EQ(drop.parameters.entries.size(), 1u);
        EXPECT_EQ(drop.parameters.get("msg"), texts[reason]);
    }
}

TEST(ServerPackets, InitAndMapChange) {
    // Generation 2 and local id 3 are different on purpose: swapping the two arguments inside the
    // builder would change both texts. Numbers travel as decimal text, not as binary.
    const DecodedPacket init = decode_packet(wire::init_packet(peerA, "arena", 2, 3));
    EXPECT_EQ(init.type, 2);
    EXPECT_EQ(init.parameters.entries.size(), 3u);
    EXPECT_EQ(init.parameters.get("g_map"), "arena");
    EXPECT_EQ(init.parameters.get("map_generation"), "2");
    EXPECT_EQ(init.parameters.get("localid"), "3");
    // The generation is signed on the session side and written as such.
    EXPECT_EQ(
        decode_packet(wire::init_packet(peerA, "arena", -1, 0)).parameters.get("map_generation"),
        "-1");

    // A map change carries only the map and its generation. The entry count of 2 confirms that no
    // local id is sent with it.
    const wire::OutboundPacket change = wire::mapchange_packet(peerB, "q3dm17", 7);
    EXPECT_EQ(change.destination, peerB);
    const DecodedPacket decoded = decode_packet(change);
    EXPECT_EQ(decoded.type, 16);
    EXPECT_EQ(decoded.parameters.entries.size(), 2u);
    EXPECT_EQ(decoded.parameters.get("g_map"), "q3dm17");
    EXPECT_EQ(decoded.parameters.get("map_generation"), "7");
}

TEST(ServerPackets, MessagesToOneClient) {
    // The zero byte in the middle would cut the value short if it were handled as a C string, and
    // 0xFF is not valid UTF-8. The value therefore has to travel by length and be read with
    // get_bytes.
    const std::vector<std::uint8_t> info = {0xFF, 0x00, 0x01};
    const DecodedPacket message = decode_packet(wire::message_packet(peerA, "hello", info));
    EXPECT_EQ(message.type, 15);
    EXPECT_EQ(message.parameters.get("msg"), "hello");
    EXPECT_EQ(message.parameters.get_bytes("info"), info);
    // Without info bytes the key is still there, empty.
    EXPECT_EQ(decode_packet(wire::message_packet(peerA, "x")).parameters.get_bytes("info"),
              std::vector<std::uint8_t>{});

    ClientSlots clients;
    // Only slot 5 is taken. The message to slot 4 must give no packet at all, while the one to
    // slot 5 takes its destination from the client table rather than from the caller.
    ASSERT_TRUE(clients.connect_human_at(peerB, 5, at_ms(0), Duration::from_secs(10)));
    EXPECT_FALSE(wire::private_message(clients, 4, "nobody").has_value());
    const auto sent = wire::private_message(clients, 5, "you", info);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->destination, peerB);
    EXPECT_EQ(decode_packet(*sent).parameters.get("msg"), "you");
    EXPECT_EQ(decode_packet(*sent).parameters.get_bytes("info"), info);
}

TEST(ServerPackets, BroadcastRecipients) {
    const auto destinations = [](const std::vector<wire::OutboundPacket>& packets) {
        std::vector<SocketAddress> out;
        for (const auto& packet : packets) out.push_back(packet.destination);
        return out;
    };
    // One address in two neighbouring slots gets one packet; apart, two.
    const wire::BroadcastRecipient neighbours[] = {{1, peerA}, {2, peerA}};
    EXPECT_EQ(destinations(wire::broadcast_message(neighbours, "hi")),
              std::vector<SocketAddress>{peerA});
    // Only a repeat directly after the same address is dropped. Here peerB stands between the two
    // entries for peerA, so peerA is sent the message twice.
    const wire::BroadcastRecipient apart[] = {{1, peerA}, {2, peerB}, {3, peerA}};
    EXPECT_EQ(destinations(wire::broadcast_message(apart, "hi")),
              (std::vector<SocketAddress>{peerA, peerB, peerA}));

    // From the client table: slot order, whatever the order of joining.
    ClientSlots clients;
    // The slots are filled in the order 6, 0, 2, so a result in joining order would fail the
    // checks for 0, 2, 6 below.
    ASSERT_TRUE(clients.connect_human_at(peerC, 6, at_ms(0), Duration::from_secs(10)));
    ASSERT_TRUE(clients.connect_human_at(peerA, 0, at_ms(0), Duration::from_secs(10)));
    ASSERT_TRUE(clients.connect_human_at(peerB, 2, at_ms(0), Duration::from_secs(10)));
    const auto recipients = wire::broadcast_recipients(clients);
    ASSERT_EQ(recipients.size(), 3u);
    EXPECT_EQ(recipients[0].slot, 0);
    EXPECT_EQ(recipients[1].slot, 2);
    EXPECT_EQ(recipients[2].slot, 6);
    const std::vector<std::uint8_t> info = {7};
    const auto packets = wire::broadcast_message(clients, "all", info);
    EXPECT_EQ(destinations(packets), (std::vector<SocketAddress>{peerA, peerB, peerC}));
    for (const auto& packet : packets) {
        EXPECT_EQ(decode_packet(packet).parameters.get("msg"), "all");
        EXPECT_EQ(decode_packet(packet).parameters.get_bytes("info"), info);
    }
    // With nobody connected the result is an empty list, not an error.
    EXPECT_TRUE(wire::broadcast_message(ClientSlots{}, "empty").empty());
}

TEST(ServerPackets, VoteMessagesFitUpToTheTransportBound) {
    // A message packet is 28 bytes plus its text. With voter "v" and key
    // "map" the pass announcement is the longer text (19 + value bytes); with
    // a 16-byte voter name the ballot announcement is (32 + value bytes).
    const std::string voter16 = "abcdefghijklmnop";
    // The limit is 4096 bytes, inclusive: 28 + 19 + 4049 = 4096 fits and one more byte does not.
    // For the longer voter name it is 28 + 32 + 4036 = 4096. Both announcements have to fit, so
    // whichever is longer decides.
    EXPECT_TRUE(wire::vote_messages_fit("v", "map", std::string(4049, 'x')));
    EXPECT_FALSE(wire::vote_messages_fit("v", "map", std::string(4050, 'x')));
    EXPECT_TRUE(wire::vote_messages_fit(voter16, "map", std::string(4036, 'x')));
    EXPECT_FALSE(wire::vote_messages_fit(voter16, "map", std::string(4037, 'x')));
    // Ties the arithmetic to a real packet. The text is 10 + 4049 + 9 = 4068 bytes. The other 28
    // are the tag (1), the count (4), two pairs of lengths (16) and the keys "msg" and "info" (7).
    EXPECT_EQ(wire::message_packet(peerA, "Vote 'map " + std::string(4049, 'x') + "' passed.")
                  .bytes.size(),
              4096u);
}

TEST(ColourRules, ParseColorRgb) {
    // The first number goes into the low byte, the second into the next and the third above that.
    // Each is clamped to 0..1, multiplied by 255 and cut down, so 0.5 gives 127 and 0.999 gives
    // 254. A token that is no number ends the parse and leaves the rest at 0, which is why "1 x 1"
    // is 255. A NaN does parse: it counts as 0 and the next token is still read. Tokens after the
    // third are ignored.
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"", 0},
        {"  ", 0},
        {"x 1 1", 0},
        {"0.5", 127},
        {"1 x 1", 255},
        {"nan 1", 0xFF00},
        {"1 0.5 0", 0x7FFF},
        {"2 -1", 255},
        {"1 1 1 1", 0xFFFFFF},
        {"inf -inf 0.999", 254u << 16 | 255u},
        {"  1\t\n 1 ", 0xFFFF},
        // No-break, em and ideographic spaces separate tokens too.
        {"1\u00A00.5\u2003\u30001", 0xFF7FFF},
        {"1,1,1", 0},
        {"0.1 0.2 0.3", 76u << 16 | 51u << 8 | 25u},
    };
    for (const auto& [text, colour] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(wire::parse_color_rgb(text), colour);
    }
}

TEST(ColourRules, ContrastingEye) {
    // Packs red into the low byte, the same layout that parse_color_rgb produces.
    const auto rgb = [](std::uint32_t r, std::uint32_t g, std::uint32_t b) {
        return r | g << 8 | b << 16;
    };
    // Also proves that the function can be evaluated at compile time, which the EXPECT calls
    // cannot show.
    static_assert(wire::contrasting_eye_rgb8(0, 0) == 0xFFFFFF);
    const std::uint32_t cyan = rgb(46, 212, 230);
    // Equal colours are at distance 0, so the eye is replaced. Cyan is 209² + 43² + 25² = 46155
    // from white and 46² + 212² + 230² = 99960 from black, so black is chosen.
    EXPECT_EQ(wire::contrasting_eye_rgb8(cyan, cyan), 0u);
    EXPECT_EQ(wire::contrasting_eye_rgb8(0, 0), 0xFFFFFFu);
    // Red and blue are 2 · 255² = 130050 apart, far over the bound, so the eye passes through
    // unchanged.
    EXPECT_EQ(wire::contrasting_eye_rgb8(rgb(255, 0, 0), rgb(0, 0, 255)), rgb(0, 0, 255));
    // The squared distance must exceed 9215: 9216 keeps the eye, 9215 does not.
    EXPECT_EQ(wire::contrasting_eye_rgb8(0, rgb(96, 0, 0)), rgb(96, 0, 0));
    // This eye is at 91² + 30² + 5² = 8281 + 900 + 25 = 9206, below the bound, and white is the
    // colour further from black.
    EXPECT_EQ(wire::contrasting_eye_rgb8(0, rgb(91, 30, 5)), 0xFFFFFFu);
    // A replaced eye is whichever of white and black stands further off.
    EXPECT_EQ(wire::contrasting_eye_rgb8(rgb(255, 0, 0), rgb(250, 10, 0)), 0xFFFFFFu);
    // Yellow is 255² = 65025 from white and twice that from black, so the replacement is black. A
    // rule that fell back to white every time would fail here.
    EXPECT_EQ(wire::contrasting_eye_rgb8(rgb(255, 255, 0), rgb(255, 255, 0)), 0u);
}

// Makes a minimal projection for the counting test. The second actor number is 100 + slot, so it
// cannot be mistaken for the slot itself. A bot may be a spectator too, since the two flags are
// set separately.
SlotProjection projection(std::uint8_t slot, bool spectator, bool bot = false) {
    SlotProjection out;
    out.actor = {slot, 100u + slot};
    if (spectator) {
        out.life.value = qz_game_machine::ProjectionLife::Spectator{};
    } else {
        out.life.value = qz_game_machine::ProjectionLife::Alive{};
    }
    if (bot) out.bot = qz_game_machine::ProjectedBot{};
    return out;
}

TEST(InformationReply, CountsFromClientsAndProjections) {
    ClientSlots clients;
    ASSERT_TRUE(clients.connect_human_at(peerA, 0, at_ms(0), Duration::from_secs(10)));
    ASSERT_TRUE(clients.connect_human_at(peerB, 1, at_ms(0), Duration::from_secs(10)));
    const std::vector<SlotProjection> projections = {
        projection(0, false),
        projection(1, true),
        // A later projection of a slot does not count, nor a spectator in a
        // slot without a connected human.
        projection(0, true),
        projection(4, true),
        projection(8, false, true),
        projection(9, true, true),
        projection(10, false, true),
    };
    // Two humans are connected, one of them (slot 1) spectates, and slots 8, 9 and 10 hold bots.
    // The spectating bot in slot 9 counts as a bot but not as a human spectator.
    EXPECT_EQ(wire::info_counts(clients, projections), (wire::InfoCounts{2, 1, 3}));
    EXPECT_EQ(wire::info_counts(ClientSlots{}, {}), (wire::InfoCounts{0, 0, 0}));
}

// Runs opposite to wire::preset_rules_of, so that a preset sent through both comes back equal and
// is recognised by name. Preset values must not be negative, because the casts to unsigned types
// would wrap them into huge numbers.
qz_game_machine::RulesLine rules_line_of(const qz_server::presets::PresetRules& preset) {
    qz_game_machine::RulesLine rules;
    rules.start_health = static_cast<std::uint64_t>(preset.start_health);
    rules.start_armor = static_cast<std::uint64_t>(preset.start_armor);
    rules.start_slugs = static_cast<std::uint64_t>(preset.start_slugs);
    rules.start_rockets = static_cast<std::uint64_t>(preset.start_rockets);
    rules.start_cells = static_cast<std::uint64_t>(preset.start_cells);
    // Presets count time in minutes and projected rules in milliseconds, so 10 becomes 600000. The
    // round time limit below needs the same factor.
    rules.time_limit_ms = static_cast<std::uint64_t>(preset.timelimit) * 60000;
    rules.frag_limit = static_cast<std::uint64_t>(preset.fraglimit);
    rules.noitem_mask = static_cast<std::uint32_t>(preset.item_mask);
    rules.armor_absorb_bits = preset.armor_absorb_bits;
    rules.capture_limit = static_cast<std::uint64_t>(preset.capturelimit);
    rules.arena_round_limit = static_cast<std::uint64_t>(preset.roundlimit);
    rules.arena_round_time_limit_ms = static_cast<std::uint64_t>(preset.roundtimelimit) * 60000;
    rules.powerups = preset.powerups;
    // Values the presets do not hold change nothing.
    rules.rail_damage = 123;
    rules.gravity = 800;
    return rules;
}

const std::string commit40 = "0123456789abcdef0123456789abcdef01234567";
const std::string stamp = "20261216T035800Z";

TEST(InformationReply, EveryKeySortedWithItsValue) {
    // Every optional source is filled in here: a server id, a password, rules, an epoch and a
    // nonce. The password's text never appears in the expected values, only the flag "passworded"
    // set to "1". The quotes in the name check that it is sent without escaping.
    qz_server::config::ServerConfig config = qz_server::config::ServerConfig::default_();
    config.max_clients = 8;
    config.server_name = "Arena \"one\"";
    config.server_id = "srv-7";
    config.password = "secret";
    const qz_server::presets::PresetRulesSource source =
        machine_policy_stand_in::machine_preset_rules;
    const auto standard = qz_server::presets::rules_for(
        GameModeKind::Ffa, qz_server::presets::PresetKind::Standard, source);
    ASSERT_TRUE(standard.has_value());
    // The input holds only a pointer to these rules, so they must stay alive until the packet has
    // been built.
    const qz_game_machine::RulesLine rules = rules_line_of(*standard);
    const std::vector<std::uint8_t> nonce = {0x00, 0xFE, 0x41};

    const wire::InfoReplyInput input{.map_name = "q3dm17",
                                     .counts = {2, 1, 3},
                                     .config = config,
                                     .mode = GameModeKind::Ffa,
                                     .vorn_epoch = 4,
                                     .rules = &rules,
                                     .preset_rules = source,
                                     .build_commit = commit40,
                                     .build_branch = "main",
                                     .build_time = stamp};
    const wire::OutboundPacket packet = wire::info_packet(peerC, input, nonce);
    EXPECT_EQ(packet.destination, peerC);
    const std::vector<std::string> order = wire_key_order(packet.bytes);
    // The 25 keys are the 24 in the table below plus probe_nonce, which is compared as bytes. A
    // new key in the reply has to be added to both the count and the table.
    EXPECT_EQ(order.size(), 25u);
    EXPECT_TRUE(std::ranges::is_sorted(order, qz_protocol::ParameterKeyLess{}));

    const DecodedPacket info = decode_packet(packet);
    EXPECT_EQ(info.type, 20);
    // Several values are derived from the counts {2, 1, 3}: human_players is 2 - 1 = 1 and
    // slots_used is 2 + 3 = 5. The older key "players" carries the 2 connected humans, spectators
    // included and bots left out.
    const std::pair<const char*, std::string> expected[] = {
        {"version", "2"},
        {"map", "q3dm17"},
        {"players", "2"},
        {"maxplayers", "8"},
        {"name", "Arena \"one\""},
        {"discovery_schema", "1"},
        {"server_id", "srv-7"},
        {"mode", "ffa"},
        {"rules", standard->describe()},
        {"preset", "standard"},
        {"human_players", "1"},
        {"human_spectators", "1"},
        {"bots", "3"},
        {"slots_used", "5"},
        {"slots_total", "8"},
        {"passworded", "1"},
        {"game_protocol_epoch", "2"},
        {"required_features", "ctf-v1"},
        {"asset_cohort", "core-v1"},
        {"impl", "dorv"},
        {"build_commit", commit40},
        {"build_branch", "main"},
        {"build_time", stamp},
        {"vorn_epoch", "4"},
    };
    for (const auto& [key, value] : expected) {
        SCOPED_TRACE(key);
        EXPECT_EQ(info.parameters.get(key), value);
    }
    EXPECT_EQ(info.parameters.get_bytes("probe_nonce"), nonce);

    // Rules that no preset holds are custom, and still described.
    qz_game_machine::RulesLine changed = rules;
    // One frag more is enough to break the match with the standard preset, so the match is on
    // exact values, not on the nearest preset.
    changed.frag_limit += 1;
    const wire::InfoReplyInput custom_input{.map_name = "q3dm17",
                                            .counts = {2, 1, 3},
                                            .config = config,
                                            .mode = GameModeKind::Ffa,
                                            .vorn_epoch = 4,
                                            .rules = &changed,
                                            .preset_rules = source,
                                            .build_commit = commit40,
                                            .build_branch = "main",
                                            .build_time = stamp};
    const DecodedPacket custom = decode_packet(wire::info_packet(peerC, custom_input, nonce));
    EXPECT_EQ(custom.parameters.get("preset"), "custom");
    EXPECT_EQ(custom.parameters.get("rules"), wire::preset_rules_of(changed).describe());
}

TEST(InformationReply, OptionalKeysAndModes) {
    qz_server::config::ServerConfig config = qz_server::config::ServerConfig::default_();
    config.max_clients = 4;
    // Together with the null rules, the missing epoch and the missing nonce below, this leaves out
    // four keys: 25 - 4 = 21. An empty password removes no key; it turns the flag to "0".
    config.server_id.reset();
    config.password.clear();
    const qz_server::presets::PresetRulesSource source =
        machine_policy_stand_in::machine_preset_rules;
    for (const GameModeKind mode : qz_server::game_mode::allModes) {
        SCOPED_TRACE(static_cast<int>(mode));
        // Before the first projection, and with the driver failed closed.
        const wire::InfoReplyInput input{.map_name = "m",
                                         .counts = {},
                                         .config = config,
                                         .mode = mode,
                                         .vorn_epoch = std::nullopt,
                                         .rules = nullptr,
                                         .preset_rules = source,
                                         .build_commit = commit40,
                                         .build_branch = "main",
                                         .build_time = stamp};
        const DecodedPacket info = decode_packet(wire::info_packet(peerA, input, std::nullopt));
        EXPECT_EQ(info.parameters.entries.size(), 21u);
        // Presence is tested through get_bytes, since a key that was sent with an empty value
        // would still return a value here.
        for (const char* absent : {"server_id", "rules", "probe_nonce", "vorn_epoch"}) {
            EXPECT_FALSE(info.parameters.get_bytes(absent).has_value()) << absent;
        }
        // Without rules there is nothing to match, so the preset reads "custom" even though the
        // rules key itself is left out.
        EXPECT_EQ(info.parameters.get("preset"), "custom");
        EXPECT_EQ(info.parameters.get("passworded"), "0");
        EXPECT_EQ(info.parameters.get("mode"), qz_server::game_mode::discovery_name(mode));
        EXPECT_EQ(info.parameters.get("required_features"),
                  mode == GameModeKind::Sacrifice ? "ctf-v1,sacrifice-v1" : "ctf-v1");
    }
    // An empty nonce is still echoed.
    const wire::InfoReplyInput input{.map_name = "m",
                                     .counts = {},
                                     .config = config,
                                     .mode = GameModeKind::Ffa,
                                     .vorn_epoch = 0,
                                     .rules = nullptr,
                                     .preset_rules = source,
                                     .build_commit = commit40,
                                     .build_branch = "main",
                                     .build_time = stamp};
    const DecodedPacket info =
        decode_packet(wire::info_packet(peerA, input, std::span<const std::uint8_t>()));
    // An empty span and std::nullopt mean different things: the first sends the key with no bytes,
    // the second leaves it out. The epoch follows the same pattern, where 0 is sent as "0".
    EXPECT_EQ(info.parameters.get_bytes("probe_nonce"), std::vector<std::uint8_t>{});
    EXPECT_EQ(info.parameters.get("vorn_epoch"), "0");
}

TEST(InformationReply, ProjectedRulesReadAsPresetRules) {
    // Projected numbers are wider than preset numbers, so they are limited to INT32_MAX instead of
    // being cut to their low bits: 1 << 40 would otherwise become 0, and the full mask -1.
    // Milliseconds are divided down to whole minutes: 90000 gives 1 and 59999 gives 0.
    qz_game_machine::RulesLine rules;
    rules.start_health = 1ull << 40;
    rules.time_limit_ms = 90000;
    rules.arena_round_time_limit_ms = 59999;
    rules.noitem_mask = 0xFFFFFFFFu;
    const qz_server::presets::PresetRules read = wire::preset_rules_of(rules);
    EXPECT_EQ(read.start_health, INT32_MAX);
    EXPECT_EQ(read.timelimit, 1);
    EXPECT_EQ(read.roundtimelimit, 0);
    EXPECT_EQ(read.item_mask, INT32_MAX);
}

TEST(MasterHeartbeat, OneDatagramToTheMaster) {
    // Without a master address there is nothing to send, whatever the port.
    EXPECT_FALSE(wire::heartbeat_packet(std::nullopt, 15050).has_value());
    const SocketAddress master = SocketAddress::v4(192, 0, 2, 4, 15049);
    // Two ports are in play: 15049 is where the datagram goes, and 15050 is the argument that is
    // carried inside it.
    const auto heartbeat = wire::heartbeat_packet(master, 15050);
    ASSERT_TRUE(heartbeat.has_value());
    EXPECT_EQ(heartbeat->address, master);
    ASSERT_EQ(heartbeat->bytes.size(), 63u);
    const auto datagram = qz_protocol::decode_net_datagram(heartbeat->bytes);
    ASSERT_TRUE(datagram.has_value());
    EXPECT_EQ(datagram->header.sequence, 1u);
    EXPECT_FALSE(datagram->header.fragment.has_value());
    // After the byte 0x11 comes the port, low byte first: 0xCA + 0x3A · 256 = 202 + 14848 = 15050.
    EXPECT_EQ(std::vector<std::uint8_t>(datagram->payload.begin(), datagram->payload.end()),
              (std::vector<std::uint8_t>{0x11, 0xCA, 0x3A}));
}

TEST(MasterAddress, ResolutionPlans) {
    qz_server_core::SocketAddressV6 documentation{};
    documentation.ip = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    documentation.port = 15050;
    // Copied before the scope is set, so the two addresses differ in the scope alone. An address
    // parsed without its "%3" would then not compare equal.
    qz_server_core::SocketAddressV6 scoped = documentation;
    scoped.scope_id = 3;
    const std::pair<const char*, MasterAddrPlan> cases[] = {
        {"master.example.net", MasterAddrPlan::resolve()},
        {"192.0.2.4", MasterAddrPlan::literal(SocketAddress::v4(192, 0, 2, 4, 15049))},
        {" 192.0.2.4:15050\t", MasterAddrPlan::literal(SocketAddress::v4(192, 0, 2, 4, 15050))},
        {"\u3000192.0.2.4\u00A0", MasterAddrPlan::literal(SocketAddress::v4(192, 0, 2, 4, 15049))},
        {"192.0.2.4:0", MasterAddrPlan::none()},
        {"192.0.2.4:70000", MasterAddrPlan::none()},
        {"192.0.2.4:", MasterAddrPlan::none()},
        {":15050", MasterAddrPlan::none()},
        {"192.0.2.4:15050x", MasterAddrPlan::resolve()},
        {"master.example.net:15050", MasterAddrPlan::resolve()},
        {"192.0.2.04:15050", MasterAddrPlan::resolve()},
        {"[2001:db8::1]:15050", MasterAddrPlan::literal(SocketAddress(documentation))},
        {"[2001:db8::1%3]:15050", MasterAddrPlan::literal(SocketAddress(scoped))},
        {"   ", MasterAddrPlan::none()},
        {"", MasterAddrPlan::none()},
    };
    for (const auto& [text, plan] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(wire::master_addr_resolution_plan(text), plan);
    }
}

TEST(MasterAddress, ApplyWithoutLookup) {
    const SocketAddress before = SocketAddress::v4(192, 0, 2, 9, 15049);
    // The same variable runs through all the steps, so their order matters. A name that needs a
    // lookup returns false and keeps the old address; a literal replaces it; blank text returns
    // true and clears it. The last step starts from an empty value and must leave it empty.
    std::optional<SocketAddress> master = before;
    EXPECT_FALSE(wire::apply_non_dns_master_addr(master, "master.example.net"));
    EXPECT_EQ(master, before);
    EXPECT_TRUE(wire::apply_non_dns_master_addr(master, "192.0.2.4:15050"));
    EXPECT_EQ(master, SocketAddress::v4(192, 0, 2, 4, 15050));
    EXPECT_TRUE(wire::apply_non_dns_master_addr(master, "  "));
    EXPECT_EQ(master, std::nullopt);
    EXPECT_TRUE(wire::apply_non_dns_master_addr(master, "192.0.2.4:0"));
    EXPECT_EQ(master, std::nullopt);
}

TEST(MasterAddress, HeartbeatAddressLookup) {
    // The result has two layers: the outer one is an error if the lookup fails, the inner one is
    // empty if no master is configured. Blank text is therefore a success with an empty address,
    // which a caller must not confuse with a failed lookup.
    const auto literal = wire::heartbeat_master_addr("192.0.2.4");
    ASSERT_TRUE(literal.has_value());
    EXPECT_EQ(*literal, SocketAddress::v4(192, 0, 2, 4, 15049));
    const auto none = wire::heartbeat_master_addr(" ");
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, std::nullopt);

    // The hosts file answers for localhost; no other name is ever looked up.
    for (const char* text : {"localhost:15050", " localhost "}) {
        SCOPED_TRACE(text);
        const auto resolved = wire::heartbeat_master_addr(text);
        ASSERT_TRUE(resolved.has_value()) << qz_server::display(resolved.error());
        ASSERT_TRUE(resolved->has_value());
        // Refers to the address inside resolved, so it is valid only within this pass of the loop.
        const SocketAddress& address = **resolved;
        // Only the first text names a port; the second one, trimmed before the lookup, has to get
        // the default.
        EXPECT_EQ(address.port(), std::string_view(text).find(':') != std::string_view::npos
                                      ? 15050
                                      : wire::default_master_port);
        // The machine may answer for localhost with either address family, so both ::1 and any
        // IPv4 address starting with 127 are accepted.
        const bool loopback =
            address.is_v6()
                ? address.as_v6().ip ==
                      std::array<std::uint8_t, 16>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}
                : address.as_v4().ip[0] == 127;
        EXPECT_TRUE(loopback) << qz_server_core::to_text(address);
    }
    // A port the plan lets through but no lookup can take fails before any
    // lookup starts.
    const auto bad_port = wire::heartbeat_master_addr("localhost:15050x");
    ASSERT_FALSE(bad_port.has_value());
    EXPECT_STREQ(bad_port.error().name(), "Io");
}

}  // namespace wire_packets_test
