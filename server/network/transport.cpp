#include "server/network/transport.hpp"

#include "protocol/net_datagram.hpp"
#include "protocol/packet_kind.hpp"
#include "protocol/parameters.hpp"

#include <algorithm>

namespace qz_server::transport {

namespace {

using qz_protocol::byte_of;
using qz_protocol::PacketKind;
constexpr std::uint8_t init_request = byte_of(PacketKind::ConnectionRequest);
constexpr std::uint8_t info_request = byte_of(PacketKind::InfoQuery);

constexpr Duration one_second = Duration::from_secs(1);

bool is_request(std::span<const std::uint8_t> packet) {
    return !packet.empty() && (packet[0] == init_request || packet[0] == info_request);
}

// A window is old once a whole second has passed since it started.
bool window_open(const RequestWindow& window, Instant now) {
    return window.start && now.since(*window.start) < one_second;
}

void count_in(RequestWindow& window, Instant now) {
    if (window_open(window, now)) {
        ++window.count;
    } else {
        window.start = now;
        window.count = 1;
    }
}

bool is_loopback(const SocketAddress& address) {
    if (!address.is_v6()) return address.as_v4().ip[0] == 127;
    const auto& ip = address.as_v6().ip;
    return std::all_of(ip.begin(), ip.end() - 1, [](std::uint8_t b) { return b == 0; }) &&
           ip[15] == 1;
}

}  // namespace

std::size_t FragmentKeyHash::operator()(const FragmentKey& key) const {
    std::size_t h = qz_server_core::hash_value(key.from);
    h ^=
        (std::size_t{key.sequence} << 32 | key.group) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
}

SocketAddress request_source_key(const SocketAddress& from) {
    if (is_loopback(from)) return from;
    if (from.is_v6()) {
        qz_server_core::SocketAddressV6 v6{};
        v6.ip = from.as_v6().ip;
        return SocketAddress(v6);
    }
    qz_server_core::SocketAddressV4 v4{};
    v4.ip = from.as_v4().ip;
    return SocketAddress(v4);
}

bool IncomingFragments::fill(std::size_t index, std::span<const std::uint8_t> piece) {
    auto& slot = slots[index];
    if (!slot) {
        slot.emplace(piece.begin(), piece.end());
        ++filled;
    }
    return filled == slots.size();
}

std::optional<Bytes> IncomingFragments::assemble() const {
    std::size_t size = 0;
    for (const auto& slot : slots) {
        if (!slot) return std::nullopt;
        size += slot->size();
    }
    Bytes out;
    out.reserve(size);
    for (const auto& slot : slots) out.insert(out.end(), slot->begin(), slot->end());
    return out;
}

void NetTransport::expire(Instant now) {
    std::erase_if(fragments_, [now](const auto& entry) { return entry.second.deadline <= now; });
    while (!unheld_order_.empty()) {
        const auto& [peer, serial] = unheld_order_.front();
        const auto it = incoming_sequences_.find(peer);
        const bool current = it != incoming_sequences_.end() && it->second.serial == serial;
        if (current) {
            if (now.since(it->second.made) < unheld_sequence_lifetime) break;
            if (!it->second.held) {
                incoming_sequences_.erase(it);
                --unheld_count_;
            }
        }
        unheld_order_.pop_front();
    }
}

// What is not a join (a query, or a connection request that can never join)
// may not use the part of the window kept for joins, and a known source (a
// query's source already counted in its own window, a join's source with a
// join counted lately) may not use the part kept for newcomers: a flood of
// queries or junk, or of joins from any number of sources that keep sending,
// leaves room for a newcomer's join. The window slides, so a client that
// resends once a second is never kept out by the phase of a flood.
bool NetTransport::server_window_full(bool join, bool known) const {
    std::uint32_t cap = server_requests_per_window;
    if (!join) cap -= init_share_per_window;
    if (known) cap -= unseen_share_per_window;
    return request_window_.count >= cap;
}

bool NetTransport::returning_join_fits(const SocketAddress& key, Instant now) {
    known_join_window_.forget_old(now);
    returning_window_.forget_old(now);
    const auto it = refused_joins_.find(key);
    const bool returning =
        it != refused_joins_.end() && now.since(it->second) < refused_join_memory;
    if (returning &&
        known_join_window_.count + returning_window_.count < returning_share_per_window) {
        // Still a source that comes again at its next join.
        it->second = now;
        returning_window_.add(now);
        return true;
    }
    if (it != refused_joins_.end()) {
        it->second = now;
        return false;
    }
    if (refused_joins_.size() >= max_refused_joins &&
        (!refused_sweep_ || now.since(*refused_sweep_) >= one_second)) {
        std::erase_if(refused_joins_, [now](const auto& entry) {
            return now.since(entry.second) >= refused_join_memory;
        });
        refused_sweep_ = now;
    }
    if (refused_joins_.size() < max_refused_joins) refused_joins_.emplace(key, now);
    return false;
}

bool NetTransport::admit_request(const SocketAddress& from, std::uint8_t kind, bool join,
                                 Instant now) {
    const std::uint32_t limit =
        kind == init_request ? init_requests_per_window : info_requests_per_window;
    const SocketAddress key = request_source_key(from);
    request_window_.forget_old(now);
    known_join_window_.forget_old(now);
    // Counted beyond the window, in the places kept for joins that come again.
    bool returning = false;
    bool known = false;
    const auto it = request_limits_.find(key);
    if (it != request_limits_.end()) {
        RequestWindow& source = it->second;
        const bool seen = window_open(source, now);
        if (seen && source.count >= limit) return false;
        known = join ? source.last_join && now.since(*source.last_join) < recent_join_age : seen;
        // However many ports it sends from, one address holds a small part
        // of the joins: it takes at most these places of any second.
        if (join) source.joins.forget_old(now);
        if (server_window_full(join, known)) {
            if (!join || source.joins.count >= joins_per_source_per_window ||
                !returning_join_fits(key, now)) {
                return false;
            }
            returning = true;
        }
        if (join) {
            if (source.joins.count >= joins_per_source_per_window) return false;
            source.joins.add(now);
            source.last_join = now;
        }
        count_in(source, now);
    } else {
        if (server_window_full(join, false)) {
            if (!join || !returning_join_fits(key, now)) return false;
            returning = true;
        }
        if (request_limits_.size() >= max_request_sources) {
            const bool swept_recently = request_sweep_ && now.since(*request_sweep_) < one_second;
            if (!swept_recently) {
                std::erase_if(request_limits_, [now](const auto& entry) {
                    return !entry.second.start ||
                           now.since(*entry.second.start) >= request_source_sweep_age;
                });
                request_sweep_ = now;
            }
            if (request_limits_.size() >= max_request_sources) return false;
        }
        RequestWindow& source =
            request_limits_.emplace(key, RequestWindow{now, 1, {}, {}}).first->second;
        if (join) {
            source.joins.add(now);
            source.last_join = now;
        }
    }
    if (!returning) {
        request_window_.add(now);
        if (join && known) known_join_window_.add(now);
    }
    return true;
}

bool NetTransport::remember_incoming_sequence(const SocketAddress& from, std::uint32_t sequence,
                                              std::span<const std::uint8_t> packet, Instant now) {
    if (!is_request(packet) || incoming_sequences_.contains(from)) return true;
    if (unheld_count_ >= max_unheld_sequences) return false;
    const std::uint64_t serial = next_serial_++;
    incoming_sequences_.emplace(from, RememberedSequence{sequence, false, now, serial});
    ++unheld_count_;
    unheld_order_.emplace_back(from, serial);
    // Values forgotten early leave stale entries behind; keep the list bounded.
    if (unheld_order_.size() > 2 * max_unheld_sequences) {
        std::erase_if(unheld_order_, [this](const auto& entry) {
            const auto it = incoming_sequences_.find(entry.first);
            return it == incoming_sequences_.end() || it->second.serial != entry.second ||
                   it->second.held;
        });
    }
    return true;
}

std::optional<Bytes> NetTransport::decode_incoming(std::span<const std::uint8_t> bytes,
                                                   const SocketAddress& from, Instant now) {
    expire(now);
    const auto decoded = qz_protocol::decode_net_datagram(bytes);
    if (!decoded) return std::nullopt;
    const auto& header = decoded->header;
    const auto payload = decoded->payload;

    // Every datagram of a peer with a remembered value carries it, a
    // disconnect too: without it anyone could end a connection.
    if (const auto known = incoming_sequences_.find(from);
        known != incoming_sequences_.end() && header.sequence != known->second.value) {
        return std::nullopt;
    }

    std::optional<Bytes> packet;
    if (!header.fragment) {
        packet.emplace(payload.begin(), payload.end());
    } else {
        const auto& fields = *header.fragment;
        packet = accept_fragment(from, header.sequence, fields.group, fields.index, fields.count,
                                 payload, now);
        if (!packet) return std::nullopt;
    }
    // Only whole packets are requests: a piece's first byte says nothing. A
    // connection request whose parameters cannot be read can never join: it
    // is counted as a query is.
    if (is_request(*packet)) {
        const std::uint8_t kind = (*packet)[0];
        const bool join = kind == init_request &&
                          qz_protocol::Parameters::well_formed(std::span(*packet).subspan(1));
        if (!admit_request(from, kind, join, now)) return std::nullopt;
    }
    if (!remember_incoming_sequence(from, header.sequence, *packet, now)) return std::nullopt;
    return packet;
}

std::optional<std::span<const std::uint8_t>> NetTransport::rival_connection_request(
    std::span<const std::uint8_t> bytes, const SocketAddress& from, Instant now) {
    const auto known = incoming_sequences_.find(from);
    if (known == incoming_sequences_.end()) return std::nullopt;
    const auto decoded = qz_protocol::decode_net_datagram(bytes);
    if (!decoded || decoded->header.fragment || decoded->header.sequence == known->second.value)
        return std::nullopt;
    const auto payload = decoded->payload;
    if (payload.empty() || payload[0] != init_request) return std::nullopt;
    // A forger may send these in a connected client's name as fast as any
    // stranger sends joins: they pay the same windows, at the same cost.
    const bool join = qz_protocol::Parameters::well_formed(payload.subspan(1));
    if (!admit_request(from, init_request, join, now) || !join) return std::nullopt;
    return payload;
}

std::optional<Bytes> NetTransport::take_rival_connection_request(
    std::span<const std::uint8_t> bytes, const SocketAddress& from, Instant now) {
    if (incoming_sequences_.contains(from)) return std::nullopt;
    const auto decoded = qz_protocol::decode_net_datagram(bytes);
    if (!decoded || decoded->header.fragment) return std::nullopt;
    const auto payload = decoded->payload;
    if (payload.empty() || payload[0] != init_request) return std::nullopt;
    if (!remember_incoming_sequence(from, decoded->header.sequence, payload, now))
        return std::nullopt;
    return Bytes(payload.begin(), payload.end());
}

bool NetTransport::held(const SocketAddress& peer) const {
    const auto it = incoming_sequences_.find(peer);
    return it != incoming_sequences_.end() && it->second.held;
}

// A source at its own limit gives up its oldest reassembly; a full table
// gives up the oldest of a peer that held no connection when it began, so
// strangers never take a connected client's room. The scan sees at most 64
// entries.
bool NetTransport::room_for_reassembly(const SocketAddress& from) {
    using Entry = decltype(fragments_)::iterator;
    Entry own_oldest = fragments_.end();
    Entry stranger_oldest = fragments_.end();
    std::size_t own = 0;
    const auto older = [this](Entry candidate, Entry best) {
        return best == fragments_.end() || candidate->second.deadline < best->second.deadline;
    };
    for (auto it = fragments_.begin(); it != fragments_.end(); ++it) {
        if (it->first.from == from) {
            ++own;
            if (older(it, own_oldest)) own_oldest = it;
        }
        if (!it->second.from_connected && older(it, stranger_oldest)) stranger_oldest = it;
    }
    if (own >= max_reassemblies_per_source) {
        fragments_.erase(own_oldest);
        return true;
    }
    if (fragments_.size() < max_reassemblies) return true;
    if (stranger_oldest == fragments_.end()) return false;
    fragments_.erase(stranger_oldest);
    return true;
}

std::optional<Bytes> NetTransport::accept_fragment(const SocketAddress& from,
                                                   std::uint32_t sequence, std::uint32_t group,
                                                   std::uint32_t index, std::uint32_t count,
                                                   std::span<const std::uint8_t> payload,
                                                   Instant now) {
    if (count == 0 || count > max_fragments_per_packet || index >= count ||
        payload.size() > qz_protocol::net_datagram_payload_size) {
        return std::nullopt;
    }
    const FragmentKey key{from, sequence, group};
    auto it = fragments_.find(key);
    if (it == fragments_.end()) {
        if (!room_for_reassembly(from)) return std::nullopt;
        IncomingFragments fresh;
        fresh.slots.resize(count);
        fresh.deadline = now.plus(reassembly_lifetime);
        fresh.from_connected = held(from);
        it = fragments_.emplace(key, std::move(fresh)).first;
    } else if (index >= it->second.slots.size()) {
        return std::nullopt;
    }
    // Only the piece that completes the packet pays for the copy of the whole.
    if (!it->second.fill(index, payload)) return std::nullopt;
    auto packet = it->second.assemble();
    if (!packet) return std::nullopt;
    fragments_.erase(it);
    return packet;
}

std::optional<std::uint32_t> NetTransport::remembered_sequence(const SocketAddress& peer) const {
    const auto it = incoming_sequences_.find(peer);
    if (it == incoming_sequences_.end()) return std::nullopt;
    return it->second.value;
}

TransportTableSizes NetTransport::table_sizes() const {
    TransportTableSizes sizes;
    sizes.remembered = incoming_sequences_.size();
    sizes.unheld = static_cast<std::size_t>(
        std::count_if(incoming_sequences_.begin(), incoming_sequences_.end(),
                      [](const auto& entry) { return !entry.second.held; }));
    sizes.unheld_counted = unheld_count_;
    sizes.unheld_order = unheld_order_.size();
    sizes.reassemblies = fragments_.size();
    for (const auto& [key, fragments] : fragments_) {
        for (const auto& slot : fragments.slots) sizes.reassembly_bytes += slot ? slot->size() : 0;
    }
    sizes.request_sources = request_limits_.size();
    return sizes;
}

void NetTransport::forget(const SocketAddress& peer) {
    const auto it = incoming_sequences_.find(peer);
    if (it == incoming_sequences_.end()) return;
    if (!it->second.held) --unheld_count_;
    incoming_sequences_.erase(it);
}

std::pair<DatagramGroup, std::optional<SocketAddress>> NetTransport::frame_outgoing_without_removal(
    const OutboundPacket& packet) {
    const std::size_t length = packet.bytes.size();
    // An empty packet would frame to a datagram the queue refuses, which ends
    // the run: it is dropped like an oversize one.
    if (length == 0) return {};
    const qz_protocol::PacketRules& rules = qz_protocol::rules_of(packet.bytes[0]);
    if (length > rules.size_limit) return {};

    std::uint32_t sequence = 0;
    if (const auto it = incoming_sequences_.find(packet.destination);
        it != incoming_sequences_.end()) {
        sequence = it->second.value;
        if (rules.opens_connection && !it->second.held) {
            it->second.held = true;
            --unheld_count_;
        }
    }
    const std::uint32_t group = next_fragment_group_;
    // Wraps by design: the group only tells apart packets in flight.
    if (length > qz_protocol::net_datagram_payload_size) ++next_fragment_group_;

    DatagramGroup datagrams;
    for (auto& bytes : qz_protocol::encode_net_datagrams(sequence, group, packet.bytes)) {
        datagrams.push_back(OutboundDatagram{std::move(bytes), packet.destination});
    }
    std::optional<SocketAddress> to_forget;
    if (rules.ends_connection) to_forget = packet.destination;
    return {std::move(datagrams), to_forget};
}

std::vector<DatagramGroup> NetTransport::frame_outgoing_packet_groups(
    std::span<const OutboundPacket> packets) {
    std::vector<DatagramGroup> groups;
    groups.reserve(packets.size());
    std::vector<SocketAddress> to_forget;
    for (const auto& packet : packets) {
        auto [datagrams, forget_peer] = frame_outgoing_without_removal(packet);
        groups.push_back(std::move(datagrams));
        if (forget_peer) to_forget.push_back(*forget_peer);
    }
    for (const auto& peer : to_forget) forget(peer);
    return groups;
}

}  // namespace qz_server::transport
