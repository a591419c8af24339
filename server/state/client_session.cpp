/*
 * Keeps the per-slot records of connected clients, limits what they may send and be sent, and
 * reads names and features out of their parameters. Incoming packets draw on buckets that refill
 * with time, while outgoing bytes are paid from a store that grows only through earn. The pays
 * functions only answer whether a send is affordable; the matching spend or note_image call takes
 * the bytes and checks nothing itself. Clearing a slot leaves its packet budget alone, which is
 * renewed only when another address takes the slot.
 */
#include "server/state/client_session.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "map/text.hpp"
#include "protocol/net_datagram.hpp"
#include "server/base/debug_text.hpp"
#include "server/base/stderr_line.hpp"
#include "server/packets/wire.hpp"

namespace qz_server::server::client_session {

namespace {

// Slot numbers come from the client table or a checked bound; anything else
// is a caller's bug and must not index past the records.
void require_session_slot(std::uint8_t slot) {
    if (slot >= qz_server_core::MAX_PLAYERS) {
        std::fputs("qz-server session slot out of range\n", stderr);
        std::abort();
    }
}

std::uint32_t packed_rgb(const std::array<std::uint8_t, 3>& rgb) {
    return static_cast<std::uint32_t>(rgb[0]) | static_cast<std::uint32_t>(rgb[1]) << 8 |
           static_cast<std::uint32_t>(rgb[2]) << 16;
}

std::array<std::uint8_t, 3> unpacked_rgb(std::uint32_t colour) {
    return {static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8),
            static_cast<std::uint8_t>(colour >> 16)};
}

// The first match wins, and the pointer leads into the caller's span, so it must not outlive that
// storage.
const qz_game_machine::SlotProjection* projection_of(
    std::span<const qz_game_machine::SlotProjection> projections, std::uint8_t slot) {
    for (const auto& projection : projections) {
        if (projection.actor.slot == slot) return &projection;
    }
    return nullptr;
}

std::string name_text(const std::vector<std::uint8_t>& name) {
    std::size_t length = 0;
    while (length < name.size() && name[length] != 0) ++length;
    return qz_map::text::utf8_lossy(
        std::string_view(reinterpret_cast<const char*>(name.data()), length));
}

// Vertical tab does not count, unlike with std::isspace, and the locale plays no part.
bool is_ascii_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_ascii_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

void WireClientInfos::set_appearance(std::uint8_t slot, std::optional<std::uint32_t> body,
                                     std::optional<std::uint32_t> eye) {
    require_session_slot(slot);
    WireClientInfo& info = slots[slot];
    if (body) info.body_rgb = unpacked_rgb(*body);
    if (eye) info.eye_rgb = unpacked_rgb(*eye);
    // Runs even when only the body was given, since a new body may clash with the stored eye. The
    // adjusted eye is what stays stored, so a later body change starts from it.
    info.eye_rgb = unpacked_rgb(
        wire::contrasting_eye_rgb8(packed_rgb(info.body_rgb), packed_rgb(info.eye_rgb)));
}

ClientCapabilities ClientCapabilities::from_params(const qz_protocol::Parameters& params) {
    ClientCapabilities capabilities;
    const auto found = params.entries.find(std::string_view("cl_extensions"));
    if (found == params.entries.end()) return capabilities;
    std::string_view rest = found->second;
    // Each pass removes at least one character, so the loop ends; trailing blanks give one empty
    // token that matches nothing. Tokens must match whole: "ctf-v1x" sets no flag.
    while (!rest.empty()) {
        std::size_t start = 0;
        while (start < rest.size() && is_ascii_blank(rest[start])) ++start;
        std::size_t end = start;
        while (end < rest.size() && !is_ascii_blank(rest[end])) ++end;
        const std::string_view token = rest.substr(start, end - start);
        if (token == "ctf-v1") capabilities.ctf_v1 = true;
        if (token == "sacrifice-v1") capabilities.sacrifice_v1 = true;
        rest.remove_prefix(end);
    }
    return capabilities;
}

bool take_packet(PacketBucket& bucket, PacketRate rate, Instant now) {
    if (rate.per_second == 0 || rate.burst == 0) return false;
    return bucket.try_take(1, {rate.per_second, qz_server_core::Duration::from_secs(1), rate.burst},
                           now);
}

bool report_dropped_packets(std::uint8_t slot, PacketBudget& budget, log_budget::LogBudget& log,
                            Instant now) {
    if (budget.unreported == 0 || !budget.address) return false;
    if (log_budget::admit(log, log_budget::LineKind::Flood, *budget.address, now)) {
        write_stderr_line("qz-server client event=flood index=" + std::to_string(slot) +
                          " remote=" + qz_server_core::to_text(*budget.address) +
                          " dropped=" + std::to_string(budget.unreported));
    }
    // Cleared even when the log refused the line, so those drops are not added to the slot's next
    // one. True therefore means there were drops, not that a line was written.
    budget.unreported = 0;
    return true;
}

void ServerSessionState::release_slot(std::uint8_t slot, std::int32_t floor_ms) {
    require_session_slot(slot);
    input_sequences[slot] = InputSequence{};
    client_infos.slots[slot] = WireClientInfo{};
    SlotSession fresh;
    // A new occupant starts at the server's current map generation, not at the record's default of
    // 0.
    fresh.map_generation = map_generation;
    slots[slot] = fresh;
    input_timing[slot] = InputTiming{std::nullopt, floor_ms};
}

PacketBudget& ServerSessionState::renew_address_budget(std::uint8_t slot,
                                                       const SocketAddress& address) {
    require_session_slot(slot);
    PacketBudget& budget = packet_budgets[slot];
    if (budget.address != address) {
        // Must come before the reset, which wipes both the address and the count the line needs. A
        // slot without an address also gets here, and then nothing is reported.
        report_dropped_packets(slot, budget, log_lines, log_lines.now_or(Instant{}));
        budget = PacketBudget();
        budget.address = address;
    }
    return budget;
}

std::uint64_t wire_bytes(std::size_t length) {
    constexpr std::uint64_t headers = qz_protocol::net_datagram_header_size + 28;  // + IP and UDP
    const std::size_t piece = qz_protocol::net_datagram_payload_size;
    // An empty packet still costs one datagram. With a payload size of P, length P gives 1 and P +
    // 1 gives 2P / P = 2.
    const std::uint64_t datagrams = length <= piece ? 1 : (length + piece - 1) / piece;
    return static_cast<std::uint64_t>(length) + datagrams * headers;
}

// With 32000 stored and 1001 gained, room is 768, so 768 are added and each claim may grow by 384.
// An odd byte goes to the messages. Until a first image has set image_cost, the images' claim
// stays at 0.
void EarnedOutput::earn(std::uint64_t gained) {
    if (bytes >= most_earned) return;
    const auto room = static_cast<std::uint64_t>(most_earned - bytes);
    const auto added = static_cast<std::int64_t>(std::min(gained, room));
    bytes += added;
    const std::int64_t half = added / 2;
    image_claim = std::min(image_claim + half, 2 * image_cost);
    if (!held.empty()) message_claim += added - half;
    keep_claims_within_store();
}

// A full store of 32768 also pays for 40000, leaving -7232, which must be earned back before
// anything else goes out.
bool EarnedOutput::pays(std::int64_t cost) const {
    return cost <= bytes || bytes == most_earned;
}

// With 1000 stored and 400 claimed by messages, an image of 600 goes and one of 601 waits.
bool EarnedOutput::pays_image(std::int64_t cost) const {
    return cost + message_claim <= bytes || bytes == most_earned;
}

bool EarnedOutput::pays_message(std::int64_t cost, std::uint32_t current) const {
    return cost + image_reserve(current) <= bytes || bytes == most_earned;
}

void EarnedOutput::spend(std::int64_t cost) {
    bytes -= cost;
    keep_claims_within_store();
}

void EarnedOutput::spend_on_message(std::int64_t cost) {
    // The claim drops before the store does. With 1000 stored, claims of 400 for messages and 600
    // for images, and a cost of 300, the images keep 600; spending first would clamp them to 300.
    message_claim = std::max<std::int64_t>(message_claim - cost, 0);
    spend(cost);
}

void EarnedOutput::note_image(std::uint32_t sequence, std::int64_t cost) {
    const std::uint32_t shift = sequence - newest_image;
    // Moves the older marks up: bit 0 for image 10 becomes bit 3 when 13 is sent, giving binary
    // 1001. A shift of 64 or more is undefined, so it clears the history instead; a sequence older
    // than the newest wraps to a huge shift and does the same.
    images_sent = shift >= 64 ? 0 : images_sent << shift;
    images_sent |= 1;
    newest_image = sequence;
    // The largest of the last second or so: images grow when players fire.
    image_cost = std::max(cost, image_cost - image_cost / 32);
    image_claim = std::max<std::int64_t>(image_claim - cost, 0);
    spend(cost);
}

void EarnedOutput::forget_held() {
    held.clear();
    held_bytes = 0;
    // A claim left behind with nothing waiting would keep pays_image holding bytes back for no
    // message.
    message_claim = 0;
}

// Keeps both claims at zero or above and their sum within the store. Messages are served first:
// with 500 stored, claims of 400 and 300 become 400 and 100. The store counts as at least 0,
// because std::clamp needs an upper bound no lower than the lower one.
void EarnedOutput::keep_claims_within_store() {
    const std::int64_t store = std::max<std::int64_t>(bytes, 0);
    message_claim = std::clamp<std::int64_t>(message_claim, 0, store);
    image_claim = std::clamp<std::int64_t>(image_claim, 0, store - message_claim);
}

bool EarnedOutput::sent_lately(std::uint32_t sequence, std::uint32_t current) const {
    // The subtraction is unsigned, so a sequence ahead of the current one wraps to a large number
    // and is refused.
    if (images_sent == 0 || current - sequence > receipt_ticks) return false;
    const std::uint32_t age = newest_image - sequence;
    // With newest 13 and marks 1001, image 10 has age 3 and is found, while 11 has age 2 and is
    // not. The age test also keeps the shift below 64.
    return age < 64 && (images_sent >> age & 1) != 0;
}

std::int64_t EarnedOutput::image_reserve(std::uint32_t current) const {
    constexpr std::uint32_t lately = 32;
    // The test of images_sent matters at the start, when newest_image is still 0 and would look
    // recent.
    return images_sent != 0 && current - newest_image <= lately ? image_claim : 0;
}

bool OutputBudget::try_take(std::uint64_t count, const OutputRate& rate, Instant now) {
    return bucket.try_take(
        count, {rate.bytes_per_second, qz_server_core::Duration::from_secs(1), rate.burst_bytes},
        now);
}

std::int32_t input_floor_ms(std::uint64_t game_ms) {
    constexpr std::uint64_t most = INT32_MAX;
    return static_cast<std::int32_t>(game_ms < most ? game_ms : most);
}

std::optional<std::string> narration_player_name(
    std::span<const qz_game_machine::SlotProjection> projections, std::uint8_t slot) {
    const qz_game_machine::SlotProjection* projection = projection_of(projections, slot);
    // Only a name of no bytes counts as missing; one that begins with a zero byte gives an empty
    // text instead.
    if (projection == nullptr || projection->name.empty()) return std::nullopt;
    return name_text(projection->name);
}

std::optional<std::string> client_info_display_name(
    std::span<const qz_game_machine::SlotProjection> projections, std::uint8_t slot) {
    const qz_game_machine::SlotProjection* projection = projection_of(projections, slot);
    if (projection == nullptr) return std::nullopt;
    return name_text(projection->name);
}

std::expected<std::optional<std::string>, qz_protocol::ParametersDecodeError> request_arg(
    std::span<const std::uint8_t> payload) {
    auto parameters = qz_protocol::Parameters::decode(payload);
    if (!parameters) return std::unexpected(parameters.error());
    return parameters->get("arg");
}

std::expected<std::string, qz_protocol::ParametersDecodeError> command_text(
    std::span<const std::uint8_t> payload) {
    auto parameters = qz_protocol::Parameters::decode(payload);
    if (!parameters) return std::unexpected(parameters.error());
    // A missing key and an empty command look the same to the caller.
    return parameters->get("cmd").value_or(std::string());
}

std::optional<client_name::NormalizedName> client_name_from_params(
    const qz_protocol::Parameters& params, std::uint64_t wall_ns) {
    const auto found = params.entries.find(std::string_view("name"));
    if (found == params.entries.end()) return std::nullopt;
    return client_name::normalize_client_name(found->second, wall_ns);
}

bool required_features_contain(std::string_view text) {
    while (true) {
        const std::size_t comma = text.find(',');
        // Tested before the end check so that the last piece counts too: "a, ctf-v1" matches on
        // the second pass. Blanks do not separate here, so "a ctf-v1" does not match.
        if (trim_blanks(text.substr(0, comma)) == "ctf-v1") return true;
        if (comma == std::string_view::npos) return false;
        text.remove_prefix(comma + 1);
    }
}

std::string client_connect_log_line(std::uint8_t slot, const SocketAddress& address,
                                    std::optional<std::string_view> name, std::size_t humans,
                                    std::uint32_t max_clients, std::string_view map) {
    std::string line = "qz-server client event=connect index=" + std::to_string(slot);
    line += " remote=" + qz_server_core::to_text(address);
    line += " name=" + (name ? debug_text::quoted(*name) : std::string("\"\""));
    line += " humans=" + std::to_string(humans) + "/" + std::to_string(max_clients);
    line += " map=";
    line += map;
    return line;
}

}  // namespace qz_server::server::client_session
