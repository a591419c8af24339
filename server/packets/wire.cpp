/*
 * Builds the tagged parameter packets for messages, drops, init, map changes and info replies, and
 * turns master server text into an address for heartbeats. Most builders fill a Parameters and
 * hand it to tagged_packet, which encodes it and attaches the destination. An info reply takes a
 * longer path: info_texts cuts the name and server id to the room that a measured worst-case reply
 * leaves, then info_packet_with builds it. Master text first goes through
 * master_addr_resolution_plan, and only a Resolve plan reaches the blocking lookup in
 * heartbeat_master_addr. The one state kept between calls is that measured size.
 */
#include "server/packets/wire.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "map/text.hpp"
#include "protocol/net_datagram.hpp"
#include "server/base/build_values.hpp"
#include "server/network/posix_socket.hpp"

namespace qz_server::server::wire {

namespace {

using qz_protocol::PacketKind;
using qz_protocol::Parameters;

std::string decimal(std::uint64_t value) {
    return std::to_string(value);
}

// The next run of non-blank characters at or after `at`; empty at the end.
std::string_view next_token(std::string_view text, std::size_t& at) {
    // Sets length for non-blank characters too, because the second loop steps by it. Bytes that do
    // not decode count as non-blank and so become part of a token.
    const auto blank_at = [&](std::size_t index, std::size_t& length) {
        const qz_map::text::Decoded next = qz_map::text::decode_next(text, index);
        length = next.length;
        return next.valid && qz_map::text::is_white_space(next.code);
    };
    std::size_t length = 0;
    while (at < text.size() && blank_at(at, length)) at += length;
    const std::size_t begin = at;
    while (at < text.size() && !blank_at(at, length)) at += length;
    return text.substr(begin, at - begin);
}

// Maps 0.0 to 1.0 onto 0 to 255, rounding down: 0.5 gives 127.5 and so 127. Both ends are cut
// before the cast, since converting a double outside the integer's range is undefined.
std::uint32_t colour_component(double value) {
    const double scaled = std::floor(value * 255.0);
    if (!(scaled > 0.0)) return 0;  // also not-a-number
    if (scaled >= 255.0) return 255;
    return static_cast<std::uint32_t>(scaled);
}

// Digits only, with no sign or blank; leading zeros are accepted, so "0080" is 80. Testing the
// limit after each digit keeps value at 655359 or less before the test, so a long text cannot
// overflow it.
std::optional<std::uint16_t> strict_port(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::optional<std::uint32_t> strict_u32(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the end test is what refuses
    // "12x". A number too large for 32 bits comes back as an error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// inet_pton needs a terminated text; one with a zero byte inside is refused.
template <std::size_t Size>
bool read_ip(int family, std::string_view text, std::array<std::uint8_t, Size>& out) {
    if (text.find('\0') != std::string_view::npos) return false;
    const std::string terminated(text);
    return inet_pton(family, terminated.c_str(), out.data()) == 1;
}

// The trimmed text with the default port appended when it names none.
std::string with_default_port(std::string_view trimmed) {
    std::string target(trimmed);
    if (target.find(':') == std::string::npos) {
        target.push_back(':');
        target.append(decimal(default_master_port));
    }
    return target;
}

}  // namespace

// Packs three numbers with the first in the low byte: "1 0.5 0" gives 255 | 127 << 8, which is
// 32767. Reading stops at the first missing or malformed component, and the ones from there on
// stay 0.
std::uint32_t parse_color_rgb(std::string_view text) {
    std::uint32_t colour = 0;
    std::size_t at = 0;
    for (int component = 0; component < 3; ++component) {
        const std::string_view token = next_token(text, at);
        const std::optional<double> value =
            token.empty() ? std::nullopt : config::parse_strict_f64(token);
        if (!value) break;
        colour |= colour_component(*value) << (8 * component);
    }
    return colour;
}

OutboundPacket tagged_packet(const SocketAddress& address, PacketKind type,
                             const Parameters& parameters) {
    return OutboundPacket{qz_protocol::encode_tagged(static_cast<std::uint8_t>(type), parameters),
                          address};
}

OutboundPacket message_packet(const SocketAddress& address, std::string_view text,
                              std::span<const std::uint8_t> info) {
    Parameters parameters;
    parameters.insert("msg", text);
    parameters.insert("info", info);
    return tagged_packet(address, PacketKind::Message, parameters);
}

// The reason must be an index into drop_texts. One outside it ends the process here instead of
// reading past the table.
OutboundPacket drop_packet(const SocketAddress& address, std::uint8_t reason) {
    if (reason >= drop_texts.size()) {
        std::fputs("qz-server drop reason index out of range\n", stderr);
        std::abort();
    }
    Parameters parameters;
    parameters.insert("msg", drop_texts[reason]);
    return tagged_packet(address, PacketKind::Drop, parameters);
}

OutboundPacket init_packet(const SocketAddress& address, std::string_view map_name,
                           std::int32_t map_generation, std::uint8_t slot) {
    Parameters parameters;
    parameters.insert("g_map", map_name);
    // The generation is signed, so it does not go through decimal, which would turn -1 into
    // 18446744073709551615.
    parameters.insert("map_generation", std::to_string(map_generation));
    parameters.insert("localid", decimal(slot));
    return tagged_packet(address, PacketKind::Init, parameters);
}

OutboundPacket mapchange_packet(const SocketAddress& address, std::string_view map_name,
                                std::int32_t map_generation) {
    Parameters parameters;
    parameters.insert("g_map", map_name);
    parameters.insert("map_generation", std::to_string(map_generation));
    return tagged_packet(address, PacketKind::MapChange, parameters);
}

// An empty slot gives no packet, so callers must test the result before they queue it.
std::optional<OutboundPacket> private_message(const qz_server_core::ClientSlots& clients,
                                              std::uint8_t slot, std::string_view text,
                                              std::span<const std::uint8_t> info) {
    const auto& entry = clients.entry(slot);
    if (!entry) return std::nullopt;
    return message_packet(entry->address, text, info);
}

// Recipients come in ascending slot order with their slot numbers. Clients that share an address
// are all listed here; broadcast_message is where they are merged.
std::vector<BroadcastRecipient> broadcast_recipients(const qz_server_core::ClientSlots& clients) {
    std::vector<BroadcastRecipient> recipients;
    for (std::uint8_t slot = 0; slot < qz_server_core::MAX_PLAYERS; ++slot) {
        if (const auto& entry = clients.entry(slot)) recipients.push_back({slot, entry->address});
    }
    return recipients;
}

// Only neighbours are compared, so the addresses A, A, B, A give three packets. The copies stay
// next to each other with equal bytes, which Server::limit_output needs to charge a broadcast
// once.
std::vector<OutboundPacket> broadcast_message(std::span<const BroadcastRecipient> recipients,
                                              std::string_view text,
                                              std::span<const std::uint8_t> info) {
    std::vector<OutboundPacket> packets;
    const SocketAddress* previous = nullptr;
    for (const BroadcastRecipient& recipient : recipients) {
        if (previous == nullptr || !(*previous == recipient.address)) {
            packets.push_back(message_packet(recipient.address, text, info));
        }
        // This points at the span's own element because recipient is a reference. Looping by value
        // would leave it dangling on the next round.
        previous = &recipient.address;
    }
    return packets;
}

std::vector<OutboundPacket> broadcast_message(const qz_server_core::ClientSlots& clients,
                                              std::string_view text,
                                              std::span<const std::uint8_t> info) {
    return broadcast_message(broadcast_recipients(clients), text, info);
}

// Measures both announcements of a vote as whole encoded packets, because the parameter keys and
// lengths count towards the limit as well as the text. The address is only a placeholder, as it is
// not part of the bytes.
bool vote_messages_fit(std::string_view voter, std::string_view key, std::string_view value) {
    std::string ballot;
    ballot.append("'").append(voter).append("' voted '").append(key).append(" ").append(value);
    ballot.append("'.");
    std::string passed;
    passed.append("Vote '").append(key).append(" ").append(value).append("' passed.");
    const SocketAddress nowhere;
    return message_packet(nowhere, ballot).bytes.size() <= transport::max_other_packet_size &&
           message_packet(nowhere, passed).bytes.size() <= transport::max_other_packet_size;
}

// Human spectators are looked up from the client slots, bots from the projections alone. A
// spectating client therefore counts in both players and human_spectators, and info_packet_with
// subtracts to get those who play.
InfoCounts info_counts(const qz_server_core::ClientSlots& clients,
                       std::span<const qz_game_machine::SlotProjection> projections) {
    InfoCounts counts;
    counts.players = clients.human_count();
    for (std::uint8_t slot = 0; slot < qz_server_core::MAX_PLAYERS; ++slot) {
        if (!clients.entry(slot)) continue;
        for (const auto& projection : projections) {
            if (projection.actor.slot != slot) continue;
            if (std::holds_alternative<qz_game_machine::ProjectionLife::Spectator>(
                    projection.life.value)) {
                ++counts.human_spectators;
            }
            // The first projection for a slot decides, so a client is counted at most once.
            break;
        }
    }
    for (const auto& projection : projections) {
        if (projection.bot) ++counts.bots;
    }
    return counts;
}

// Narrows the live rules to the units and range of the presets. Values above 2147483647 become
// that number, and times become whole minutes with the rest dropped: 659999 ms is 10 minutes and
// 59999 ms is 0.
presets::PresetRules preset_rules_of(const qz_game_machine::RulesLine& rules) {
    constexpr std::uint64_t most = std::numeric_limits<std::int32_t>::max();
    const auto count = [](std::uint64_t value) {
        return static_cast<std::int32_t>(value < most ? value : most);
    };
    const auto minutes = [&](std::uint64_t ms) { return count(ms / 60000); };
    presets::PresetRules out;
    out.start_health = count(rules.start_health);
    out.start_armor = count(rules.start_armor);
    out.start_slugs = count(rules.start_slugs);
    out.start_rockets = count(rules.start_rockets);
    out.start_cells = count(rules.start_cells);
    out.timelimit = minutes(rules.time_limit_ms);
    out.fraglimit = count(rules.frag_limit);
    out.item_mask = count(rules.noitem_mask);
    out.armor_absorb_bits = rules.armor_absorb_bits;
    out.capturelimit = count(rules.capture_limit);
    out.roundlimit = count(rules.arena_round_limit);
    out.roundtimelimit = minutes(rules.arena_round_time_limit_ms);
    out.powerups = rules.powerups;
    return out;
}

// Copies the rules without clamping or changing units, unlike preset_rules_of. Classification thus
// sees 659999 ms where the rules text is made from 10 minutes. A rule added to one of the two
// conversions usually needs a place in the other.
vorn_game_machine::LiveRules live_rules_of(const qz_game_machine::RulesLine& rules) {
    vorn_game_machine::LiveRules live;
    live.start_health = rules.start_health;
    live.start_armor = rules.start_armor;
    live.start_slugs = rules.start_slugs;
    live.start_rockets = rules.start_rockets;
    live.start_cells = rules.start_cells;
    live.time_limit_ms = rules.time_limit_ms;
    live.frag_limit = rules.frag_limit;
    live.noitem_mask = rules.noitem_mask;
    live.armor_absorb_bits = rules.armor_absorb_bits;
    live.capture_limit = rules.capture_limit;
    live.arena_round_limit = rules.arena_round_limit;
    live.arena_round_time_limit_ms = rules.arena_round_time_limit_ms;
    live.powerups = rules.powerups;
    return live;
}

namespace {

// The reply with the name and server id as given.
OutboundPacket info_packet_with(const SocketAddress& address, const InfoReplyInput& input,
                                std::string_view name, const std::optional<std::string>& server_id,
                                std::optional<std::span<const std::uint8_t>> probe_nonce) {
    const InfoCounts& counts = input.counts;
    // The counts are unsigned, so the comparison keeps the subtraction from wrapping: 5 players
    // with 2 spectators give 3, and more spectators than players give 0.
    const std::size_t human_players =
        counts.players > counts.human_spectators ? counts.players - counts.human_spectators : 0;
    const bool sacrifice = input.mode == game_mode::GameModeKind::Sacrifice;

    Parameters parameters;
    parameters.insert("version", "2");
    parameters.insert("map", input.map_name);
    parameters.insert("players", decimal(counts.players));
    parameters.insert("maxplayers", decimal(input.config.max_clients));
    parameters.insert("name", name);
    parameters.insert("discovery_schema", "1");
    // An absent id leaves the key out, while an empty one is still sent as an empty value.
    // info_texts keeps the same distinction.
    if (server_id) parameters.insert("server_id", *server_id);
    parameters.insert("mode", game_mode::discovery_name(input.mode));
    // Without live rules there is nothing to describe or classify, so the "rules" key is left out
    // and the preset is reported as custom.
    if (input.rules != nullptr) {
        parameters.insert("rules", preset_rules_of(*input.rules).describe());
        parameters.insert("preset", presets::classify(input.mode, live_rules_of(*input.rules),
                                                      input.preset_rules));
    } else {
        parameters.insert("preset", "custom");
    }
    parameters.insert("human_players", decimal(human_players));
    parameters.insert("human_spectators", decimal(counts.human_spectators));
    parameters.insert("bots", decimal(counts.bots));
    // Players already include the human spectators, so a spectator takes up a slot: 3 bots and 4
    // players, one of them watching, make 7.
    parameters.insert("slots_used", decimal(counts.bots + counts.players));
    parameters.insert("slots_total", decimal(input.config.max_clients));
    parameters.insert("passworded", input.config.password.empty() ? "0" : "1");
    parameters.insert("game_protocol_epoch", "2");
    parameters.insert("required_features", sacrifice ? "ctf-v1,sacrifice-v1" : "ctf-v1");
    parameters.insert("asset_cohort", "core-v1");
    if (probe_nonce) parameters.insert("probe_nonce", *probe_nonce);
    parameters.insert("impl", "dorv");
    parameters.insert("build_commit", input.build_commit);
    parameters.insert("build_branch", input.build_branch);
    parameters.insert("build_time", input.build_time);
    if (input.vorn_epoch) parameters.insert("vorn_epoch", decimal(*input.vorn_epoch));
    return tagged_packet(address, PacketKind::Info, parameters);
}

}  // namespace

// Replies must be built through here and not directly with info_packet_with, because only
// info_texts holds the name and id to the space that is left.
OutboundPacket info_packet(const SocketAddress& address, const InfoReplyInput& input,
                           std::optional<std::span<const std::uint8_t>> probe_nonce) {
    const InfoTexts texts = info_texts(input.config.server_name, input.config.server_id);
    return info_packet_with(address, input, texts.name, texts.server_id, probe_nonce);
}

namespace {

// Everything but the name and the server id at its longest: a map file's
// name, counts of two digits, the longest mode and preset, the longest rules
// text, a probe nonce, the largest epoch and this build's branch.
std::size_t longest_info_reply_without_texts() {
    // A parameter added to info_packet_with must also be given its longest value here, or the room
    // computed for the name comes out too large.
    config::ServerConfig config = config::ServerConfig::default_();
    // Not the literal itself: g++ 12 at -O3 takes that for an overlapping
    // copy (-Wrestrict) when this file is compiled alone.
    config.password = std::string(1, 'x');
    config.max_clients = 99;
    qz_game_machine::RulesLine rules;
    // preset_rules_of cuts these to 2147483647, ten digits. The time limit reaches that too, since
    // the largest 64-bit value is still about 3.07e14 after division into minutes.
    rules.start_health = std::numeric_limits<std::uint64_t>::max();
    rules.start_armor = std::numeric_limits<std::uint64_t>::max();
    rules.time_limit_ms = std::numeric_limits<std::uint64_t>::max();
    rules.frag_limit = std::numeric_limits<std::uint64_t>::max();
    rules.noitem_mask = 0x17;  // four of the five pickup names
    // No preset matches: "custom", then made up to the longest name.
    const presets::PresetRulesSource none = [](game_mode::GameModeKind, presets::PresetKind) {
        return presets::PresetRulesAnswer(std::unexpected(presets::PolicyCallError{}));
    };
    std::size_t longest_preset = 0;
    for (const presets::PresetKind preset : presets::allPresets) {
        longest_preset = std::max(longest_preset, presets::canonical_name(preset).size());
    }
    const std::string map(255, 'm');  // the longest file name
    const std::string commit(40, '0');
    const std::string built(16, '0');
    const InfoReplyInput input{.map_name = map,
                               .counts = {99, 99, 99},
                               .config = config,
                               .mode = game_mode::GameModeKind::Sacrifice,
                               .vorn_epoch = std::numeric_limits<std::uint64_t>::max(),
                               .rules = &rules,
                               .preset_rules = none,
                               .build_commit = commit,
                               .build_branch = build_values::branch,
                               .build_time = built};
    const std::vector<std::uint8_t> nonce(32, '0');
    // The name is measured as an empty value, so its key and lengths are already in the total. The
    // server id is left out altogether, and max_info_name_bytes adds its entry when there is one.
    const OutboundPacket packet = info_packet_with(SocketAddress{}, input, "", std::nullopt, nonce);
    const std::size_t custom = std::string_view("custom").size();
    // The measured reply says "custom", six bytes, so a longest preset name of nine bytes would
    // add three.
    return packet.bytes.size() + (longest_preset > custom ? longest_preset - custom : 0);
}

}  // namespace

// The room left for the name beside a server id of the given length, or with no id entry at all
// for nullopt. A result of 0 means nothing fits.
std::size_t max_info_name_bytes(std::optional<std::size_t> server_id_bytes) {
    // Measured on the first call and kept, since the worst case does not depend on the arguments.
    static const std::size_t rest = longest_info_reply_without_texts();
    std::size_t used = rest;
    // An entry is its key and value after eight bytes of lengths.
    if (server_id_bytes) used += 8 + std::string_view("server_id").size() + *server_id_bytes;
    return used < transport::max_other_packet_size ? transport::max_other_packet_size - used : 0;
}

// A length of zero charges only the fixed cost of the id entry, so the result is the room that the
// id and the name share.
std::size_t max_info_server_id_bytes() {
    return max_info_name_bytes(std::size_t{0});
}

// The name goes before the id. Say 500 bytes are free without an id entry, so 483 with one: a
// 40-byte name leaves the id up to 443 bytes, while a 600-byte name claims all the room, the id is
// dropped and the name is cut to 500.
InfoTexts info_texts(std::string_view name, const std::optional<std::string>& server_id) {
    InfoTexts texts;
    if (server_id) {
        // Room is kept for the name, as far as the name alone would fit.
        const std::size_t kept = std::min(name.size(), max_info_name_bytes(std::nullopt));
        const std::size_t room = max_info_server_id_bytes();
        std::string id = cut_to_bytes(*server_id, room > kept ? room - kept : 0);
        // An id cut down to nothing is dropped, which gives its 17 bytes back to the name. One
        // that was empty from the start is kept.
        if (!id.empty() || server_id->empty()) texts.server_id = std::move(id);
    }
    // The name is cut last, from the id's final size, which can be below its room when the cut
    // falls inside a character.
    texts.name = cut_to_bytes(
        name, max_info_name_bytes(texts.server_id ? std::optional(texts.server_id->size())
                                                  : std::nullopt));
    return texts;
}

// Cuts UTF-8 text without splitting a character. An "a" followed by a two-byte character, cut to 2
// bytes, gives just "a", because the byte at index 2 is a continuation byte. Reading text[end] is
// in range, as longer text is the only kind that gets there.
std::string cut_to_bytes(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    std::size_t end = max_bytes;
    // Back to the first byte of a character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0u) == 0x80u) --end;
    return std::string(text.substr(0, end));
}

// No master address means no heartbeat, which is not an error.
std::optional<HeartbeatDatagram> heartbeat_packet(const std::optional<SocketAddress>& master,
                                                  std::uint16_t public_port) {
    if (!master) return std::nullopt;
    const std::vector<std::uint8_t> payload = qz_protocol::encode_heartbeat_packet(public_port);
    // Three bytes always make exactly one datagram.
    std::vector<std::vector<std::uint8_t>> datagrams =
        qz_protocol::encode_net_datagrams(1, 0, payload);
    return HeartbeatDatagram{std::move(datagrams.front()), *master};
}

// Splits at the last colon, so the colons inside a bracketed IPv6 host do no harm. Host names are
// never looked up: they give nullopt, just as malformed text does. Port 0 is accepted here and
// left to the callers.
std::optional<SocketAddress> parse_socket_address(std::string_view text) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::optional<std::uint16_t> port = strict_port(text.substr(colon + 1));
    if (!port) return std::nullopt;
    const std::string_view host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        std::string_view inner = host.substr(1, host.size() - 2);
        qz_server_core::SocketAddressV6 v6{};
        v6.port = *port;
        // inet_pton does not take a zone suffix, so it is cut off and read as a number: "%3" gives
        // scope 3, and an interface name is refused.
        if (const std::size_t percent = inner.find('%'); percent != std::string_view::npos) {
            const std::optional<std::uint32_t> scope = strict_u32(inner.substr(percent + 1));
            if (!scope) return std::nullopt;
            v6.scope_id = *scope;
            inner = inner.substr(0, percent);
        }
        if (!read_ip(AF_INET6, inner, v6.ip)) return std::nullopt;
        return SocketAddress(v6);
    }
    qz_server_core::SocketAddressV4 v4{};
    v4.port = *port;
    // IPv6 without brackets is refused, as its last group would already have been taken for the
    // port.
    if (host.find(':') != std::string_view::npos || !read_ip(AF_INET, host, v4.ip)) {
        return std::nullopt;
    }
    return SocketAddress(v4);
}

// Sorts the text without any network access: None for no usable master, Literal for an address
// with its port, Resolve for what needs a lookup.
MasterAddrPlan master_addr_resolution_plan(std::string_view text) {
    const std::string_view trimmed = qz_map::text::trim_white_space(text);
    if (trimmed.empty()) return MasterAddrPlan::none();
    // Ports are judged before the address, because parse_socket_address fails alike for a host
    // name and for a bad port. Without this step "host:70000" would be planned as a name to look
    // up.
    if (const std::size_t colon = trimmed.rfind(':'); colon != std::string_view::npos) {
        const std::optional<std::int64_t> port =
            config::parse_legacy_int_prefix_opt(trimmed.substr(colon + 1));
        if (!port || *port < 1 || *port > 65535 || colon == 0) return MasterAddrPlan::none();
    }
    const std::optional<SocketAddress> address = parse_socket_address(with_default_port(trimmed));
    if (!address) return MasterAddrPlan::resolve();
    if (address->port() == 0) return MasterAddrPlan::none();
    return MasterAddrPlan::literal(*address);
}

// Explains a None plan to the user. Blank text gives no problem, since it simply asks for no
// master. The tests below follow the plan's own, so a new reason for None there needs its text
// here.
std::optional<std::string> master_addr_problem(std::string_view text) {
    const std::string_view trimmed = qz_map::text::trim_white_space(text);
    if (trimmed.empty() || master_addr_resolution_plan(text).kind != MasterAddrPlan::Kind::None) {
        return std::nullopt;
    }
    const std::size_t colon = trimmed.rfind(':');
    if (colon == 0) return std::string("there is no host before the port");
    const std::string_view port_text =
        colon == std::string_view::npos ? std::string_view() : trimmed.substr(colon + 1);
    const std::optional<std::int64_t> port = config::parse_legacy_int_prefix_opt(port_text);
    if (colon != std::string_view::npos && !port) {
        return std::string("there is no port number after its last \":\"");
    }
    return "the port " + (port ? std::to_string(*port) : std::string("0")) +
           " is not from 1 to 65535";
}

// Has three outcomes to tell apart: an error, success with no address when no master is set, and
// an address. The lookup can block for as long as the resolver takes, so apply_non_dns_master_addr
// is the way to handle the other cases without waiting.
std::expected<std::optional<SocketAddress>, ServerError> heartbeat_master_addr(
    std::string_view text) {
    const MasterAddrPlan plan = master_addr_resolution_plan(text);
    switch (plan.kind) {
        case MasterAddrPlan::Kind::None:
            return std::optional<SocketAddress>();
        case MasterAddrPlan::Kind::Literal:
            return std::optional<SocketAddress>(plan.address);
        case MasterAddrPlan::Kind::Resolve:
            break;
    }
    const std::string target = with_default_port(qz_map::text::trim_white_space(text));
    const std::size_t colon = target.rfind(':');
    std::string_view host = std::string_view(target).substr(0, colon);
    // The resolver takes an IPv6 address without its brackets.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    // The plan read this port with the legacy prefix parser. strict_port accepts digits alone, so
    // text that passed there can still be refused here.
    const std::optional<std::uint16_t> port =
        strict_port(std::string_view(target).substr(colon + 1));
    if (!port) return std::unexpected(ServerError(server_error::Io{"invalid port value"}));
    // A zero byte would silently shorten the name the resolver sees.
    if (host.find('\0') != std::string_view::npos) {
        return std::unexpected(ServerError(server_error::Io{"invalid host name"}));
    }
    const std::string host_text(host);
    addrinfo hints{};
    // Either address family will do. Naming one socket type keeps the resolver from listing the
    // same address once per type.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int status = getaddrinfo(host_text.c_str(), nullptr, &hints, &found);
    if (status != 0) {
        // errno holds the cause only for EAI_SYSTEM, and must be read before another call changes
        // it.
        const std::string reason = status == EAI_SYSTEM ? posix_socket::os_error_text(errno)
                                                        : std::string(gai_strerror(status));
        return std::unexpected(
            ServerError(server_error::Io{"failed to look up address information: " + reason}));
    }
    // Frees the whole list on each return below, so an entry has to be copied out before the
    // function ends.
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, freeaddrinfo);
    std::optional<SocketAddress> first;
    // Takes the first entry that converts, in the resolver's order. The length test keeps the copy
    // below inside storage.
    for (const addrinfo* entry = found; entry != nullptr && !first; entry = entry->ai_next) {
        if (entry->ai_addr == nullptr || entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
        sockaddr_storage storage{};
        std::memcpy(&storage, entry->ai_addr, entry->ai_addrlen);
        first = posix_socket::from_sockaddr(storage, entry->ai_addrlen);
    }
    if (!first) return std::unexpected(ServerError(server_error::InvalidMasterAddr{}));
    // The lookup was made without a service, so the port from the text has to be put in by
    // rebuilding the address.
    SocketAddress address = *first;
    if (address.is_v6()) {
        qz_server_core::SocketAddressV6 v6 = address.as_v6();
        v6.port = *port;
        address = SocketAddress(v6);
    } else {
        qz_server_core::SocketAddressV4 v4 = address.as_v4();
        v4.port = *port;
        address = SocketAddress(v4);
    }
    if (address.port() == 0) return std::optional<SocketAddress>();
    return std::optional<SocketAddress>(address);
}

// False means that the text needs a lookup and master is unchanged. True means it was settled
// here, which includes clearing master when the text names no usable one.
bool apply_non_dns_master_addr(std::optional<SocketAddress>& master, std::string_view text) {
    const MasterAddrPlan plan = master_addr_resolution_plan(text);
    switch (plan.kind) {
        case MasterAddrPlan::Kind::None:
            master.reset();
            return true;
        case MasterAddrPlan::Kind::Literal:
            master = plan.address;
            return true;
        case MasterAddrPlan::Kind::Resolve:
            return false;
    }
    return false;
}

}  // namespace qz_server::server::wire
