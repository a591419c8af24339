// The checks of the datagrams fuzz target, shared with the replay of its
// corpus in the ordinary test run. The input is a program for one server
// transport and its clock. It starts on a fresh transport, or, when its first
// byte is 0xFF, on the tables a flood left (4,864 info requests from as many
// strangers, 5 ms apart; built once and copied), so that the tables' limits
// are in reach of a short input. Each step begins with an op byte (taken
// modulo 8) and fields read past the input's end are zero:
//   0  one datagram from fields: sender, sequence, fragment fields, payload
//      kind, length, filler
//   1  one packet framed as the server frames it and delivered in some order
//      (forward, reverse, one piece missing, every piece twice): sender,
//      sequence, first byte, length, filler, order
//   2  raw bytes from a sender: u16 length (modulo 1100), then the bytes
//   3  the clock advances by a byte of milliseconds
//   4  the clock advances by a u16 of milliseconds
//   5  1 to 8 outbound packets framed as one batch: destination, type,
//      length, filler each
//   6  1 to 256 requests from addresses not seen before, a few ms apart
//   7  the loop's expiry
// The senders are nine fixed addresses (loopback ports, two ports of one
// documentation IP, IPv6 with and without flow and scope). After every step
// the tables keep their bounds and the unheld values their count; values held
// by a framed init stay; two quiet seconds leave no reassembly and no unheld
// value. A whole datagram is refused exactly when its sequence value is not
// the sender's; a packet is reassembled to its bytes;
// every framed batch passes group_totals, each datagram carrying the peer's
// value, and reassembles to its packet on a client's transport.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "protocol/net_datagram.hpp"
#include "server/network/outbound_queue.hpp"
#include "server/network/transport.hpp"

namespace qz_fuzz::datagrams {

using namespace qz_server::transport;
using namespace qz_server::outbound_queue;

// Bounds the work of one input, so that no input is slow (the limits of
// the tables are reached from the flooded start instead).
inline constexpr std::size_t max_datagrams_per_input = 600;
inline constexpr std::size_t max_framed_bytes_per_input = 128 * 1024;
inline constexpr std::uint8_t flooded_start = 0xFF;

class Program {
  public:
    explicit Program(std::span<const std::uint8_t> data) : data_(data) {}
    bool done() const { return at_ >= data_.size(); }
    std::uint8_t byte() { return at_ < data_.size() ? data_[at_++] : 0; }
    std::uint16_t u16() {
        const std::uint16_t low = byte();
        return static_cast<std::uint16_t>(low | byte() << 8);
    }
    std::uint32_t u32() {
        const std::uint32_t low = u16();
        return low | std::uint32_t{u16()} << 16;
    }
    std::span<const std::uint8_t> take(std::size_t count) {
        const std::size_t n = std::min(count, data_.size() - std::min(at_, data_.size()));
        const auto out = data_.subspan(at_, n);
        at_ += n;
        return out;
    }

  private:
    std::span<const std::uint8_t> data_;
    std::size_t at_ = 0;
};

inline SocketAddress v6_address(std::uint32_t host, std::uint16_t port, std::uint32_t flowinfo,
                                std::uint32_t scope) {
    qz_server_core::SocketAddressV6 v6{};
    v6.ip = {0x20, 0x01, 0x0d, 0xb8};
    for (std::size_t i = 0; i < 4; ++i) {
        v6.ip[12 + i] = static_cast<std::uint8_t>(host >> (24 - 8 * i));
    }
    v6.port = port;
    v6.flowinfo = flowinfo;
    v6.scope_id = scope;
    return SocketAddress(v6);
}

inline SocketAddress fixed_sender(std::uint8_t pick) {
    switch (pick % 9) {
        case 0:
            return SocketAddress::v4(127, 0, 0, 1, 27960);
        case 1:
            return SocketAddress::v4(127, 0, 0, 1, 27961);
        case 2:
            return SocketAddress::v4(127, 0, 0, 2, 27960);
        case 3:
            return SocketAddress::v4(192, 0, 2, 1, 27960);
        case 4:
            return SocketAddress::v4(192, 0, 2, 1, 27961);
        case 5:
            return SocketAddress::v4(192, 0, 2, 2, 27960);
        case 6: {
            qz_server_core::SocketAddressV6 v6{};
            v6.ip[15] = 1;
            v6.port = 27960;
            return SocketAddress(v6);
        }
        case 7:
            return v6_address(1, 27960, 0, 0);
        default:
            return v6_address(1, 27960, 5, 2);
    }
}

inline std::uint8_t packet_type(std::uint8_t pick, Program& program) {
    static constexpr std::uint8_t types[] = {2, 4, 13, 20, 15, 1, 19, 3};
    return pick < 0xf0 ? types[pick % 8] : program.byte();
}

inline std::size_t packet_length(std::uint8_t pick, Program& program) {
    static constexpr std::size_t lengths[] = {0,    1,    2,    60,   1023,  1024,  1025,
                                              2048, 4095, 4096, 4097, 33923, 33924, 33925};
    const std::size_t choice = pick % 16;
    if (choice < std::size(lengths)) return lengths[choice];
    return choice == 14 ? program.u16() % 34000 : program.u16() % 1200;
}

inline Bytes patterned(std::uint8_t first, std::size_t length, std::uint8_t filler) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<std::uint8_t>(filler + i * (filler | 1));
    }
    if (length > 0) bytes[0] = first;
    return bytes;
}

inline bool is_request_byte(std::uint8_t byte) {
    return byte == 1 || byte == 19;
}

// Whether the whole packet is a request, which its limits may refuse.
inline bool is_request_packet(const Bytes& packet) {
    return !packet.empty() && is_request_byte(packet[0]);
}

class Run {
  public:
    bool step(Program& program) {
        const std::uint8_t op = program.byte() % 8;
        bool ok = true;
        switch (op) {
            case 0:
                ok = fielded_datagram(program);
                break;
            case 1:
                ok = framed_packet(program);
                break;
            case 2:
                ok = raw_datagram(program);
                break;
            case 3:
                now_ = now_.plus(Duration::from_millis(program.byte()));
                break;
            case 4:
                ok = quiet(program.u16());
                break;
            case 5:
                ok = outbound_batch(program);
                break;
            case 6:
                ok = burst(program);
                break;
            default:
                transport_.expire(now_);
                break;
        }
        return ok && tables_hold();
    }

    bool budget_left() const {
        return unbounded_ ||
               (datagrams_ < max_datagrams_per_input && framed_bytes_ < max_framed_bytes_per_input);
    }
    // The flooded start is built past the budget, which then starts anew.
    void unbounded() { unbounded_ = true; }
    void restart_budget() {
        unbounded_ = false;
        datagrams_ = 0;
        framed_bytes_ = 0;
    }

  private:
    std::optional<Bytes> decode(std::span<const std::uint8_t> bytes, const SocketAddress& from) {
        ++datagrams_;
        return transport_.decode_incoming(bytes, from, now_);
    }

    // What the sender's datagram will meet: decode_incoming expires first,
    // so the same expiry runs before the value is read.
    std::optional<std::uint32_t> known_value(const SocketAddress& from) {
        transport_.expire(now_);
        return transport_.remembered_sequence(from);
    }

    std::uint32_t pick_sequence(std::uint8_t pick, const SocketAddress& from, Program& program) {
        const std::uint32_t known = known_value(from).value_or(0);
        switch (pick % 4) {
            case 0:
                return known;
            case 1:
                return known + 1;
            case 2:
                return (pick >> 2) & 7;
            default:
                return program.u32();
        }
    }

    // A whole datagram is refused when a value is remembered for its sender
    // and it carries another; otherwise only a request may be refused (by
    // its limits).
    bool whole_answer_holds(const std::optional<Bytes>& answer, const Bytes& payload,
                            std::uint32_t sequence, std::optional<std::uint32_t> known) {
        const bool due = !known || *known == sequence;
        if (!due) return !answer;
        // A request may meet its limits.
        if (!payload.empty() && is_request_byte(payload[0])) return !answer || *answer == payload;
        return answer && *answer == payload;
    }

    bool fielded_datagram(Program& program) {
        const SocketAddress from = fixed_sender(program.byte());
        const std::uint32_t sequence = pick_sequence(program.byte(), from, program);
        const std::uint8_t shape = program.byte();
        std::optional<qz_protocol::NetFragmentFields> fields;
        if (shape % 4 != 0) {
            const std::uint32_t count = program.byte() % 68;
            const std::uint8_t index_pick = program.byte();
            const std::uint32_t index =
                index_pick < 200 ? index_pick % std::max<std::uint32_t>(count, 1) : index_pick % 68;
            fields = qz_protocol::NetFragmentFields{static_cast<std::uint32_t>(shape >> 6), index,
                                                    count};
        }
        const std::uint8_t first = packet_type(program.byte(), program);
        const std::size_t length = program.u16() % 1100;
        const Bytes payload = patterned(first, length, program.byte());
        const auto known = known_value(from);
        const auto answer =
            decode(qz_protocol::encode_net_datagram({sequence, fields}, payload), from);
        if (!fields) return whole_answer_holds(answer, payload, sequence, known);
        if (answer && known && *known != sequence) return false;
        return !answer || answer->size() <= max_fragments_per_packet * 1024;
    }

    bool framed_packet(Program& program) {
        const SocketAddress from = fixed_sender(program.byte());
        const std::uint32_t sequence = pick_sequence(program.byte(), from, program);
        const std::uint8_t first = packet_type(program.byte(), program);
        const std::size_t length = program.u16() % 34000;
        const Bytes packet = patterned(first, length, program.byte());
        const std::uint8_t order = program.byte() % 4;
        framed_bytes_ += length;
        // Groups of their own, so that no earlier piece can join this packet.
        const auto pieces =
            qz_protocol::encode_net_datagrams(sequence, 0x10000 + next_group_++, packet);
        std::vector<std::size_t> sequence_of_pieces;
        for (std::size_t i = 0; i < pieces.size(); ++i) sequence_of_pieces.push_back(i);
        if (order == 1) std::reverse(sequence_of_pieces.begin(), sequence_of_pieces.end());
        if (order == 2 && pieces.size() > 1) {
            sequence_of_pieces.erase(sequence_of_pieces.begin() + 1);
        }
        if (order == 3) {
            std::vector<std::size_t> twice;
            for (const std::size_t i : sequence_of_pieces) twice.insert(twice.end(), {i, i});
            sequence_of_pieces = twice;
        }

        const auto known = known_value(from);
        if (pieces.size() == 1) {
            return whole_answer_holds(decode(pieces[0], from), packet, sequence, known);
        }
        std::size_t answers = 0;
        for (const std::size_t i : sequence_of_pieces) {
            const auto answer = decode(pieces[i], from);
            if (!answer) continue;
            if (*answer != packet) return false;
            ++answers;
        }
        if (answers > 1 || (answers == 1 && known && *known != sequence)) return false;
        // Every piece, a sequence the sender may use, and no request that a
        // limit could refuse: the packet must come out. A full table makes
        // room by giving up another stranger's oldest reassembly, and nine
        // senders never hold a whole table.
        const bool due = (!known || *known == sequence) && order != 2 && !is_request_packet(packet);
        return !due || answers == 1;
    }

    bool raw_datagram(Program& program) {
        const SocketAddress from = fixed_sender(program.byte());
        const auto bytes = program.take(program.u16() % 1100);
        const auto answer = decode(bytes, from);
        if (bytes.size() < qz_protocol::net_datagram_header_size) return !answer;
        return !answer || answer->size() <= max_fragments_per_packet * 1024;
    }

    bool quiet(std::uint16_t ms) {
        now_ = now_.plus(Duration::from_millis(ms));
        if (ms < 2000) return true;
        transport_.expire(now_);
        const TransportTableSizes sizes = transport_.table_sizes();
        return sizes.unheld == 0 && sizes.reassemblies == 0;
    }

    bool outbound_batch(Program& program) {
        const std::size_t count = program.byte() % 8 + 1;
        std::vector<OutboundPacket> packets;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t pick = program.byte();
            const SocketAddress destination =
                pick % 10 == 9 ? SocketAddress::v4(127, 0, 1, 1, 1) : fixed_sender(pick);
            const std::uint8_t type = packet_type(program.byte(), program);
            const std::size_t length = packet_length(program.byte(), program);
            packets.push_back({patterned(type, length, program.byte()), destination});
            framed_bytes_ += length;
        }
        std::unordered_map<SocketAddress, std::optional<std::uint32_t>> before;
        for (const auto& packet : packets) {
            before[packet.destination] = transport_.remembered_sequence(packet.destination);
        }
        const std::uint32_t group_before = transport_.next_fragment_group();

        const auto groups = transport_.frame_outgoing_packet_groups(packets);
        if (groups.size() != packets.size()) return false;
        const auto totals = OutboundDatagramQueue::group_totals(groups);
        if (!totals) return false;

        std::size_t datagram_count = 0;
        std::uint32_t fragmented = 0;
        std::vector<SocketAddress> forgotten;
        NetTransport client;
        const SocketAddress server = SocketAddress::v4(127, 0, 0, 1, 27900);
        for (std::size_t i = 0; i < packets.size(); ++i) {
            const Bytes& bytes = packets[i].bytes;
            const auto& group = groups[i];
            datagram_count += group.size();
            const std::size_t limit = !bytes.empty() && bytes[0] == 13 ? 33924 : 4096;
            if (bytes.empty() || bytes.size() > limit) {
                if (!group.empty()) return false;
                continue;
            }
            const std::size_t pieces = (bytes.size() + 1023) / 1024;
            if (group.size() != pieces) return false;
            if (pieces > 1) ++fragmented;
            const std::uint32_t value = before[packets[i].destination].value_or(0);
            // A request would make the client remember a value and count
            // against its limits: those packets are not sent.
            const bool send = !is_request_packet(bytes);
            std::optional<Bytes> received;
            for (const auto& datagram : group) {
                if (datagram.destination != packets[i].destination) return false;
                const auto decoded = qz_protocol::decode_net_datagram(datagram.bytes);
                if (!decoded || decoded->header.sequence != value) return false;
                if (!send) continue;
                if (auto answer = client.decode_incoming(datagram.bytes, server, now_)) {
                    if (received) return false;
                    received = std::move(answer);
                }
            }
            if (send && received != bytes) return false;
            if (bytes[0] == 2 && before[packets[i].destination]) {
                held_[packets[i].destination] = value;
            }
            if (bytes[0] == 4 || bytes[0] == 20) forgotten.push_back(packets[i].destination);
        }
        if (totals->first != datagram_count) return false;
        if (transport_.next_fragment_group() != group_before + fragmented) return false;
        for (const auto& peer : forgotten) {
            held_.erase(peer);
            if (transport_.remembered_sequence(peer)) return false;
        }
        // The other destinations keep what they had.
        for (const auto& [peer, value] : before) {
            if (std::find(forgotten.begin(), forgotten.end(), peer) != forgotten.end()) continue;
            if (transport_.remembered_sequence(peer) != value) return false;
        }
        return true;
    }

    bool burst(Program& program) {
        const std::size_t count = std::size_t{program.byte()} + 1;
        const std::uint8_t shape = program.byte();
        const bool init = shape & 1;
        const bool v6 = shape & 2;
        const bool malformed = shape & 4;
        const std::uint64_t spacing = (shape >> 3) & 7;
        for (std::size_t i = 0; i < count && budget_left(); ++i) {
            ++fresh_;
            const SocketAddress from =
                v6 ? v6_address(0x01000000 + fresh_, 27960, 0, 0)
                   : SocketAddress::v4(127, 0, static_cast<std::uint8_t>(fresh_ >> 16),
                                       static_cast<std::uint8_t>(fresh_ >> 8),
                                       static_cast<std::uint16_t>(fresh_));
            Bytes request{static_cast<std::uint8_t>(init ? 1 : 19)};
            if (malformed) request.push_back(0xff);
            decode(qz_protocol::encode_net_datagram({fresh_, std::nullopt}, request), from);
            if (transport_.reassembly_count() > max_reassemblies ||
                transport_.request_source_count() > max_request_sources ||
                transport_.remembered_count() > max_unheld_sequences + held_.size()) {
                return false;
            }
            now_ = now_.plus(Duration::from_millis(spacing));
        }
        return true;
    }

    bool tables_hold() const {
        const TransportTableSizes sizes = transport_.table_sizes();
        if (sizes.unheld != sizes.unheld_counted) return false;
        if (sizes.unheld > max_unheld_sequences) return false;
        if (sizes.remembered != sizes.unheld + held_.size()) return false;
        if (sizes.unheld_order > 2 * max_unheld_sequences + 1) return false;
        if (sizes.reassemblies > max_reassemblies) return false;
        // A reassembly that holds all its pieces is handed out at once.
        constexpr std::size_t most_bytes = max_reassemblies * (max_fragments_per_packet - 1) *
                                           qz_protocol::net_datagram_payload_size;
        if (sizes.reassembly_bytes > most_bytes) return false;
        if (sizes.request_sources > max_request_sources) return false;
        for (const auto& [peer, value] : held_) {
            if (transport_.remembered_sequence(peer) != value) return false;
        }
        return true;
    }

    NetTransport transport_;
    Instant now_ = Instant::from_nanos(1000000000ull);
    std::unordered_map<SocketAddress, std::uint32_t> held_;
    std::uint32_t next_group_ = 0;
    std::uint32_t fresh_ = 0;
    std::size_t datagrams_ = 0;
    std::size_t framed_bytes_ = 0;
    bool unbounded_ = false;
};

// The run after a flood of info requests from 4,864 strangers, 5 ms apart:
// the request sources at their limit and the unheld values near theirs.
inline const Run& flooded_run() {
    static const Run flooded = [] {
        Run run;
        std::vector<std::uint8_t> flood;
        for (int burst = 0; burst < 19; ++burst) flood.insert(flood.end(), {6, 0xff, 0x28});
        Program program(flood);
        run.unbounded();
        while (!program.done()) {
            if (!run.step(program)) std::abort();
        }
        run.restart_budget();
        return run;
    }();
    return flooded;
}

// False when a property fails; a refused datagram is no failure.
inline bool holds(std::span<const std::uint8_t> data) {
    const bool flooded = !data.empty() && data[0] == flooded_start;
    Program program(flooded ? data.subspan(1) : data);
    Run run = flooded ? flooded_run() : Run{};
    while (!program.done() && run.budget_left()) {
        if (!run.step(program)) return false;
    }
    return true;
}

}  // namespace qz_fuzz::datagrams
