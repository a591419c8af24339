// The server's side of the datagram framing: received datagrams become whole
// packets (header check, the peer's sequence value, the request rate limits,
// bounded reassembly) and outbound packets become datagrams. Nothing a peer
// sends makes it fail, and every table it keeps has a fixed bound.
#pragma once

#include "protocol/packet_kind.hpp"
#include "server-core/monotonic.hpp"
#include "server-core/socket_address.hpp"
#include "server/base/sliding_window.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qz_server::transport {

using qz_server_core::Duration;
using qz_server_core::Instant;
using qz_server_core::SocketAddress;
using Bytes = std::vector<std::uint8_t>;

// An encoded packet and where it goes, before framing.
struct OutboundPacket {
    Bytes bytes;
    SocketAddress destination;
};

// One framed datagram and where it goes.
struct OutboundDatagram {
    Bytes bytes;
    SocketAddress destination;
};

using DatagramGroup = std::vector<OutboundDatagram>;

inline constexpr std::size_t max_fragments_per_packet = 64;
inline constexpr std::size_t max_reassemblies = 64;
inline constexpr std::size_t max_reassemblies_per_source = 4;
inline constexpr Duration reassembly_lifetime = Duration::from_secs(1);
inline constexpr std::size_t max_state_packet_size =
    qz_protocol::rules_of(qz_protocol::PacketKind::GameState).size_limit;
inline constexpr std::size_t max_other_packet_size =
    qz_protocol::rules_of(qz_protocol::PacketKind::Message).size_limit;
inline constexpr std::uint32_t init_requests_per_window = 64;
inline constexpr std::uint32_t info_requests_per_window = 10;
inline constexpr std::uint32_t server_requests_per_window = 200;
// The part of the server-wide window only joins (connection requests whose
// parameters can be read) may use, and the part a source already counted in
// its own window may not use.
inline constexpr std::uint32_t init_share_per_window = 64;
inline constexpr std::uint32_t unseen_share_per_window = 32;
// The joins of one source among those the server-wide window counts, and
// how long after its last counted join a source is no newcomer: a source
// that keeps sending joins never takes the part kept for newcomers, however
// many ports it uses, while a client whose joins were refused still counts
// as new when it sends again.
inline constexpr std::uint32_t joins_per_source_per_window = 4;
inline constexpr Duration recent_join_age = Duration::from_secs(10);
inline constexpr std::size_t max_request_sources = 4096;
// A join the window refuses is remembered for a while (at most this many
// sources): one that comes again within it may take one of a few places
// beyond the window, while joins from known sources hold fewer than that
// many of it. A flood of first joins from new sources, each sent once,
// then leaves room for a client that resends its join.
inline constexpr Duration refused_join_memory = Duration::from_secs(3);
inline constexpr std::size_t max_refused_joins = 4096;
inline constexpr std::uint32_t returning_share_per_window = 32;
inline constexpr Duration request_source_sweep_age = Duration::from_secs(2);
// A value no connection holds is forgotten this long after it was made, and
// at most this many exist at once.
inline constexpr Duration unheld_sequence_lifetime = Duration::from_secs(2);
inline constexpr std::size_t max_unheld_sequences = 4096;

struct IncomingFragments {
    std::vector<std::optional<Bytes>> slots;
    // How many slots hold their piece; the packet is whole when all do.
    std::size_t filled = 0;
    Instant deadline;
    // Whether the sender held a connection when the first piece came.
    bool from_connected = false;

    // Keeps the first copy of a piece; true once every slot is filled.
    bool fill(std::size_t index, std::span<const std::uint8_t> piece);
    // Absent while a slot is empty.
    std::optional<Bytes> assemble() const;
};

// How many things fall in the last second, whatever its alignment.
template <std::size_t N>
using SlidingCount = sliding_window::SlidingWindow<N>;

// A source's own window, fixed: it starts at the source's first request
// and again at the first one a whole second later.
struct RequestWindow {
    std::optional<Instant> start;
    std::uint32_t count = 0;
    SlidingCount<joins_per_source_per_window> joins;
    std::optional<Instant> last_join;
};

// A peer's value; `held` once an init packet was framed for the peer.
struct RememberedSequence {
    std::uint32_t value = 0;
    bool held = false;
    Instant made;
    std::uint64_t serial = 0;
};

// How full the tables are, for bounds checks and reports.
struct TransportTableSizes {
    std::size_t remembered = 0;
    // Remembered values no connection holds, counted one by one, and the
    // count the bound is enforced on; the two agree.
    std::size_t unheld = 0;
    std::size_t unheld_counted = 0;
    // The expiry list, stale entries included.
    std::size_t unheld_order = 0;
    std::size_t reassemblies = 0;
    std::size_t reassembly_bytes = 0;
    std::size_t request_sources = 0;
};

struct FragmentKey {
    SocketAddress from;
    std::uint32_t sequence = 0;
    std::uint32_t group = 0;
    bool operator==(const FragmentKey&) const = default;
};

struct FragmentKeyHash {
    std::size_t operator()(const FragmentKey& key) const;
};

// The whole address for a loopback peer, the IP alone otherwise.
SocketAddress request_source_key(const SocketAddress& from);

class NetTransport {
  public:
    std::optional<Bytes> decode_incoming(std::span<const std::uint8_t> bytes,
                                         const SocketAddress& from, Instant now);

    // A datagram decode_incoming kept back because its peer's remembered
    // value is another: the packet (a view into `bytes`) when it is a whole
    // connection request, as from a client restarted on its port, for the
    // server to judge. It is counted in the request windows as any request
    // is, before anything reads its parameters; absent when the windows
    // refuse it or its parameters cannot be read (it could never join).
    std::optional<std::span<const std::uint8_t>> rival_connection_request(
        std::span<const std::uint8_t> bytes, const SocketAddress& from, Instant now);
    // The same datagram once the peer's old value is forgotten: its value is
    // remembered and its packet returned, without counting it again.
    std::optional<Bytes> take_rival_connection_request(std::span<const std::uint8_t> bytes,
                                                       const SocketAddress& from, Instant now);

    // Remembers `sequence` for a request (first byte 1 or 19) from a peer that
    // has none; an existing value is never replaced. False only when a new
    // value was due and the table of unheld values is full.
    bool remember_incoming_sequence(const SocketAddress& from, std::uint32_t sequence,
                                    std::span<const std::uint8_t> packet, Instant now);

    // Removes reassemblies whose deadline has come and unheld values that are
    // old enough; the loop runs it once per pass, decode_incoming first.
    void expire(Instant now);

    std::vector<DatagramGroup> frame_outgoing_packet_groups(
        std::span<const OutboundPacket> packets);
    std::pair<DatagramGroup, std::optional<SocketAddress>> frame_outgoing_without_removal(
        const OutboundPacket& packet);

    // Views for tests and the loop's reports.
    std::optional<std::uint32_t> remembered_sequence(const SocketAddress& peer) const;
    std::size_t remembered_count() const { return incoming_sequences_.size(); }
    std::size_t reassembly_count() const { return fragments_.size(); }
    std::size_t request_source_count() const { return request_limits_.size(); }
    std::uint32_t next_fragment_group() const { return next_fragment_group_; }
    TransportTableSizes table_sizes() const;
    // Lets a test reach the group's wrap without framing 2^32 packets.
    void set_next_fragment_group_for_test(std::uint32_t group) { next_fragment_group_ = group; }

  private:
    bool admit_request(const SocketAddress& from, std::uint8_t kind, bool join, Instant now);
    bool server_window_full(bool join, bool known) const;
    // For a join the window refused: whether it may take a place kept for
    // joins that come again, taken if so; the source is remembered if not.
    bool returning_join_fits(const SocketAddress& key, Instant now);
    bool held(const SocketAddress& peer) const;
    // Makes room for a new reassembly from `from`; false when there is none.
    bool room_for_reassembly(const SocketAddress& from);
    void forget(const SocketAddress& peer);
    std::optional<Bytes> accept_fragment(const SocketAddress& from, std::uint32_t sequence,
                                         std::uint32_t group, std::uint32_t index,
                                         std::uint32_t count, std::span<const std::uint8_t> payload,
                                         Instant now);

    std::unordered_map<SocketAddress, RememberedSequence> incoming_sequences_;
    // Unheld values in the order they were made; an entry whose serial no
    // longer matches the table is stale and skipped.
    std::deque<std::pair<SocketAddress, std::uint64_t>> unheld_order_;
    std::size_t unheld_count_ = 0;
    std::uint64_t next_serial_ = 0;
    std::unordered_map<FragmentKey, IncomingFragments, FragmentKeyHash> fragments_;
    std::unordered_map<SocketAddress, RequestWindow> request_limits_;
    // Every request counted, server-wide, in the last second.
    SlidingCount<server_requests_per_window> request_window_;
    // The joins from known sources among them, and the joins counted beyond
    // the window because their source came again.
    SlidingCount<server_requests_per_window> known_join_window_;
    SlidingCount<returning_share_per_window> returning_window_;
    // Sources whose join the window refused, and when.
    std::unordered_map<SocketAddress, Instant> refused_joins_;
    std::optional<Instant> refused_sweep_;
    std::optional<Instant> request_sweep_;
    std::uint32_t next_fragment_group_ = 0;
};

}  // namespace qz_server::transport
