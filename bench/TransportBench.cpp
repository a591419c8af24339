// Cost of the server's transport: decode_incoming on what a stranger can send
// (short datagrams, random headers, first fragments of packets that never
// complete, requests past their limits) and on the inputs of eight clients;
// one tick's state packets for eight clients framed, queued and flushed to
// loopback sockets; and the heap the transport's tables and the outbound
// queue hold at their bounds. Nothing is sent anywhere but 127.0.0.1.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <expected>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "protocol/net_datagram.hpp"
#include "server/network/outbound_queue.hpp"
#include "server/network/transport.hpp"

namespace {

using namespace qz_server::transport;
using qz_protocol::NetDatagramHeader;
using qz_protocol::NetFragmentFields;

struct Arrival {
    Bytes bytes;
    SocketAddress from;
};

// Loopback addresses as values: decode_incoming sends nothing.
SocketAddress loopback_peer(std::uint32_t n) {
    return SocketAddress::v4(127, 1, static_cast<std::uint8_t>(n >> 8),
                             static_cast<std::uint8_t>(n), 27960);
}

Bytes whole(std::uint32_t sequence, const Bytes& payload) {
    return qz_protocol::encode_net_datagram(NetDatagramHeader{sequence, std::nullopt}, payload);
}

Instant start_time() {
    return Instant::from_nanos(1000000000ull);
}

// Feeds the arrivals round and round, the clock advancing `step` per datagram.
void decode_arrivals(benchmark::State& bench, NetTransport& transport,
                     const std::vector<Arrival>& arrivals, Duration step, Instant now) {
    std::size_t next = 0;
    std::int64_t accepted = 0;
    for (auto _ : bench) {
        const Arrival& arrival = arrivals[next];
        auto packet = transport.decode_incoming(arrival.bytes, arrival.from, now);
        accepted += packet.has_value();
        benchmark::DoNotOptimize(packet);
        now = now.plus(step);
        if (++next == arrivals.size()) next = 0;
    }
    bench.SetItemsProcessed(bench.iterations());
    bench.counters["accepted"] =
        benchmark::Counter(static_cast<double>(accepted), benchmark::Counter::kAvgIterations);
    const auto sizes = transport.table_sizes();
    bench.counters["reassemblies"] = static_cast<double>(sizes.reassemblies);
    bench.counters["sources"] = static_cast<double>(sizes.request_sources);
    bench.counters["remembered"] = static_cast<double>(sizes.remembered);
}

// 200,000 datagrams a second of injected time.
constexpr Duration flood_step = Duration::from_nanos(5000);

void junk_short(benchmark::State& bench) {
    std::mt19937 random(1);
    std::vector<Arrival> arrivals;
    for (std::uint32_t i = 0; i < 4096; ++i) {
        Bytes bytes(random() % 60);
        for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
        arrivals.push_back({std::move(bytes), loopback_peer(i % 256)});
    }
    NetTransport transport;
    decode_arrivals(bench, transport, arrivals, flood_step, start_time());
}

void junk_random_headers(benchmark::State& bench) {
    std::mt19937 random(2);
    std::vector<Arrival> arrivals;
    for (std::uint32_t i = 0; i < 4096; ++i) {
        Bytes bytes(60 + random() % 1025);
        for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
        arrivals.push_back({std::move(bytes), loopback_peer(i % 256)});
    }
    NetTransport transport;
    decode_arrivals(bench, transport, arrivals, flood_step, start_time());
}

// First fragments of 64-piece packets, each from a new group: 64 stay open
// for a second, the rest are refused.
void junk_open_fragments(benchmark::State& bench) {
    std::vector<Arrival> arrivals;
    const Bytes piece(1024, 15);
    for (std::uint32_t i = 0; i < 4096; ++i) {
        arrivals.push_back({qz_protocol::encode_net_datagram(
                                NetDatagramHeader{0, NetFragmentFields{i, 0, 64}}, piece),
                            loopback_peer(i % 256)});
    }
    NetTransport transport;
    decode_arrivals(bench, transport, arrivals, flood_step, start_time());
}

// 63 of the 64 pieces of 64 packets, in order, then the same pieces again
// and again within their second: every piece of an open reassembly, a new
// one or a repeated one, meets the copy of what is there.
void junk_unfinished_packets(benchmark::State& bench) {
    std::vector<Arrival> arrivals;
    const Bytes piece(1024, 15);
    for (std::uint32_t index = 0; index + 1 < max_fragments_per_packet; ++index) {
        for (std::uint32_t packet = 0; packet < max_reassemblies; ++packet) {
            const NetDatagramHeader header{0, NetFragmentFields{packet, index, 64}};
            arrivals.push_back(
                {qz_protocol::encode_net_datagram(header, piece), loopback_peer(packet)});
        }
    }
    NetTransport transport;
    decode_arrivals(bench, transport, arrivals, Duration::from_nanos(0), start_time());
}

// Information and init requests from 4096 loopback ports and from many ports
// of one documentation IP: the server-wide window lets 200 a second through,
// the source table fills and is swept once a second.
void junk_rate_limited(benchmark::State& bench) {
    std::vector<Arrival> arrivals;
    for (std::uint32_t i = 0; i < 8192; ++i) {
        const std::uint8_t kind = i % 3 == 0 ? 1 : 19;
        const SocketAddress from =
            i % 2 == 0 ? loopback_peer(i / 2)
                       : SocketAddress::v4(192, 0, 2, 1, static_cast<std::uint16_t>(1 + i));
        arrivals.push_back({whole(i, Bytes{kind, 'x'}), from});
    }
    NetTransport transport;
    decode_arrivals(bench, transport, arrivals, flood_step, start_time());
}

// Eight connected clients, each sending 24-byte input records.
void client_inputs(benchmark::State& bench) {
    NetTransport transport;
    Instant now = start_time();
    std::vector<Arrival> arrivals;
    for (std::uint32_t client = 0; client < 8; ++client) {
        const SocketAddress from = loopback_peer(client);
        const std::uint32_t sequence = 100 + client;
        if (!transport.decode_incoming(whole(sequence, Bytes{1, 'x'}), from, now)) std::abort();
        transport.frame_outgoing_packet_groups(std::vector<OutboundPacket>{{Bytes{2, 0}, from}});
    }
    for (std::uint32_t n = 0; n < 1024; ++n) {
        const std::uint32_t client = n % 8;
        Bytes input(24, 0);
        input[0] = 12;
        input[4] = static_cast<std::uint8_t>(n);
        arrivals.push_back({whole(100 + client, input), loopback_peer(client)});
    }
    // Eight clients at 125 inputs a second each.
    decode_arrivals(bench, transport, arrivals, Duration::from_millis(1), now);
}

BENCHMARK(junk_short);
BENCHMARK(junk_random_headers);
BENCHMARK(junk_open_fragments);
BENCHMARK(junk_unfinished_packets);
BENCHMARK(junk_rate_limited);
BENCHMARK(client_inputs);

class LoopbackSocket {
  public:
    LoopbackSocket() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 ||
            ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            std::abort();
        }
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackSocket() { ::close(fd_); }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    int fd() const { return fd_; }
    SocketAddress address() const { return SocketAddress::v4(127, 0, 0, 1, port_); }
    std::size_t drain() const {
        std::uint8_t buffer[2048];
        std::size_t count = 0;
        while (::recv(fd_, buffer, sizeof buffer, 0) >= 0) ++count;
        return count;
    }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Takes every datagram without a system call: the transport's and the
// queue's own share of a tick.
class NullSocket final : public DatagramSocket {
  public:
    std::expected<std::size_t, int> send_to(std::span<const std::uint8_t> bytes,
                                            const SocketAddress&) override {
        benchmark::DoNotOptimize(bytes.data());
        return bytes.size();
    }
};

// One tick: a state packet of `range(0)` bytes for each of eight connected
// clients, framed, queued and flushed through the server's socket (range(1)
// 1) or the null socket (0). The clients' sockets are emptied outside the
// timing.
void tick_state_packets(benchmark::State& bench) {
    const std::size_t size = static_cast<std::size_t>(bench.range(0));
    const bool real = bench.range(1) != 0;
    LoopbackSocket server;
    std::vector<std::unique_ptr<LoopbackSocket>> clients;
    NetTransport transport;
    const Instant now = start_time();
    std::mt19937 random(3);
    std::vector<OutboundPacket> tick;
    for (std::uint32_t i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<LoopbackSocket>());
        const SocketAddress to = clients.back()->address();
        transport.decode_incoming(whole(100 + i, Bytes{1, 'x'}), to, now);
        transport.frame_outgoing_packet_groups(std::vector<OutboundPacket>{{Bytes{2, 0}, to}});
        Bytes packet(size);
        for (auto& byte : packet) byte = static_cast<std::uint8_t>(random());
        packet[0] = 13;
        tick.push_back({std::move(packet), to});
    }
    OutboundDatagramQueue queue;
    PosixDatagramSocket loopback(server.fd());
    NullSocket null;
    DatagramSocket& socket = real ? static_cast<DatagramSocket&>(loopback) : null;
    DatagramErrors errors;
    std::int64_t datagrams = 0;
    std::int64_t bytes = 0;
    std::int64_t would_block = 0;
    for (auto _ : bench) {
        auto groups = transport.frame_outgoing_packet_groups(tick);
        for (const auto& group : groups) {
            datagrams += static_cast<std::int64_t>(group.size());
            for (const auto& datagram : group) {
                bytes += static_cast<std::int64_t>(datagram.bytes.size());
            }
        }
        if (!queue.enqueue_groups(std::move(groups))) std::abort();
        for (;;) {
            const auto more = queue.flush(socket, errors);
            if (!more) std::abort();
            if (!*more) break;
            ++would_block;
            for (const auto& client : clients) client->drain();
        }
        if (real) {
            bench.PauseTiming();
            for (const auto& client : clients) client->drain();
            bench.ResumeTiming();
        }
    }
    bench.SetItemsProcessed(datagrams);
    bench.SetBytesProcessed(bytes);
    bench.counters["datagrams_per_tick"] =
        static_cast<double>(datagrams) / static_cast<double>(bench.iterations());
    bench.counters["would_block"] = static_cast<double>(would_block);
}

// A small delta, a typical delta of a busy arena (two fragments), its full
// image (three), the largest packet (34).
BENCHMARK(tick_state_packets)->ArgsProduct({{600, 1130, 2900, 33924}, {1, 0}});

// Heap bytes in use after `fill` builds something that stays alive.
template <typename Thing>
double heap_bytes(Thing& thing, const std::function<void(Thing&)>& fill) {
    const std::size_t before = mallinfo2().uordblks;
    fill(thing);
    return static_cast<double>(mallinfo2().uordblks - before);
}

void table_memory_at_bounds(benchmark::State& bench) {
    for (auto _ : bench) {
        // 64 reassemblies, each holding 63 of its 64 pieces of 1024 bytes.
        NetTransport reassembling;
        bench.counters["reassembly_heap"] = heap_bytes<NetTransport>(reassembling, [](auto& t) {
            const Bytes piece(1024, 15);
            for (std::uint32_t packet = 0; packet < max_reassemblies; ++packet) {
                for (std::uint32_t index = 0; index + 1 < max_fragments_per_packet; ++index) {
                    const NetDatagramHeader header{0, NetFragmentFields{packet, index, 64}};
                    t.decode_incoming(qz_protocol::encode_net_datagram(header, piece),
                                      loopback_peer(packet), start_time());
                }
            }
        });
        bench.counters["reassembly_bytes"] =
            static_cast<double>(reassembling.table_sizes().reassembly_bytes);

        // 4096 request sources, reached as a flood reaches them: 200 a
        // second, each from a new loopback address, for 20.5 s (one more
        // would sweep all but the last two seconds').
        NetTransport requested;
        bench.counters["sources_heap"] = heap_bytes<NetTransport>(requested, [](auto& t) {
            Instant now = start_time();
            for (std::uint32_t i = 0; i < max_request_sources; ++i) {
                t.decode_incoming(whole(i, Bytes{19, 0xff}), loopback_peer(i), now);
                now = now.plus(Duration::from_millis(5));
            }
        });
        const auto sizes = requested.table_sizes();
        bench.counters["sources"] = static_cast<double>(sizes.request_sources);
        bench.counters["sources_remembered"] = static_cast<double>(sizes.remembered);

        // 4096 unheld values, made directly (a flood through decode_incoming
        // keeps about 400 at once).
        NetTransport remembering;
        bench.counters["unheld_heap"] = heap_bytes<NetTransport>(remembering, [](auto& t) {
            for (std::uint32_t i = 0; i < max_unheld_sequences; ++i) {
                t.remember_incoming_sequence(loopback_peer(i), i, Bytes{19}, start_time());
            }
        });
        bench.counters["unheld"] = static_cast<double>(remembering.table_sizes().unheld);

        // The queue at its byte bound, full of 1084-byte fragments.
        OutboundDatagramQueue queue;
        bench.counters["queue_heap"] = heap_bytes<OutboundDatagramQueue>(queue, [](auto& q) {
            NetTransport framing;
            Bytes state(33924, 13);
            const std::vector<OutboundPacket> packet{{state, SocketAddress::v4(127, 0, 0, 1, 9)}};
            while (q.enqueue_groups(framing.frame_outgoing_packet_groups(packet))) {
            }
        });
        bench.counters["queue_datagrams"] = static_cast<double>(queue.size());
        bench.counters["queue_bytes"] = static_cast<double>(queue.byte_size());
    }
}

BENCHMARK(table_memory_at_bounds)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
