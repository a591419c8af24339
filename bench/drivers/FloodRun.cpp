// The built server under a flood, measured from a connected client: the
// server runs with seven bots on the bundled map, one client plays and
// notes when each state packet arrives and when each of its inputs first
// shows in an image, and a flood runs in between a quiet phase before and
// after. Two floods: junk datagrams from many ports, and a second connected
// client sending valid input packets as fast as it can. A third run measures
// the idle server: its share of a core with nobody connected, then the
// intervals between the state packets of one quiet client. A fourth, not in
// "all", measures the whole server with eight moving clients that send one
// input per tick each and acknowledge every image. The figures are printed,
// never judged.
//
// Usage: qz_flood_run [FLOOD_SECONDS [junk|client|idle|all|moving]]
// QZ_FLOOD_SERVER=PATH runs another build of the server (an older one, to
// compare).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/RequestFlood.hpp"
#include "tests/support/ServerProcess.hpp"
#include "tests/support/TestClient.hpp"

namespace {

using namespace std::chrono_literals;
using qz_test_support::deadline_after;
using qz_test_support::ServerProcess;
using qz_test_support::TestClient;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr double tick_period_ms = 33.0;

struct PhaseFigures {
    std::vector<double> gaps_ms;     // between state packets
    std::vector<double> latency_ms;  // from an input's sending to the first image that shows it
    double seconds = 0.0;
    std::uint64_t resident_max_kib = 0;
    std::uint64_t resident_end_kib = 0;
};

double quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1));
    return values[at];
}

void print_phase(const char* run, const char* phase, const PhaseFigures& figures) {
    const auto& gaps = figures.gaps_ms;
    const double median = quantile(gaps, 0.5);
    const double p99 = quantile(gaps, 0.99);
    const double max = gaps.empty() ? 0.0 : *std::max_element(gaps.begin(), gaps.end());
    const auto late = [](double gap) { return gap > tick_period_ms ? gap - tick_period_ms : 0.0; };
    const std::size_t packets = gaps.size() + (gaps.empty() ? 0 : 1);
    std::printf(
        "%-6s %-6s packets %5zu (%5.1f/s)  gap median %6.2f ms p99 %6.2f ms max %7.2f ms  lateness "
        "median %6.2f p99 %6.2f max %7.2f ms  input to image median %6.2f p99 %7.2f ms (%zu)  "
        "rss max %6llu KiB end %6llu KiB\n",
        run, phase, packets,
        figures.seconds > 0 ? static_cast<double>(packets) / figures.seconds : 0.0, median, p99,
        max, late(median), late(p99), late(max), quantile(figures.latency_ms, 0.5),
        quantile(figures.latency_ms, 0.99), figures.latency_ms.size(),
        static_cast<unsigned long long>(figures.resident_max_kib),
        static_cast<unsigned long long>(figures.resident_end_kib));
}

// The inputs sent and not yet seen in an image, by sequence.
struct InputLatency {
    std::size_t slot = 0;
    std::map<std::int32_t, Clock::time_point> unseen;

    void sent(std::int32_t sequence, Clock::time_point at) {
        unseen.emplace(sequence, at);
        // Bounded: an input that never shows is given up after 512 newer ones.
        while (unseen.size() > 512) unseen.erase(unseen.begin());
    }
    // Every input up to the one the newest image shows is latched by now.
    void image(const TestClient& client, Clock::time_point at, std::vector<double>& out) {
        const auto newest = client.newest_image_sequence();
        if (!newest) return;
        const TestClient::Image* held = client.image(*newest);
        if (held == nullptr) return;
        const auto input = qz_test_support::image_player_input(*held, slot);
        if (!input) return;
        while (!unseen.empty() && unseen.begin()->first <= input->sequence) {
            out.push_back(
                std::chrono::duration<double, std::milli>(at - unseen.begin()->second).count());
            unseen.erase(unseen.begin());
        }
    }
};

// The measuring client plays for the phase: an input every 30 ms, every
// state packet's arrival noted, the server's memory sampled every 100 ms.
PhaseFigures measure_phase(TestClient& client, InputLatency& latency, const ServerProcess& server,
                           std::chrono::milliseconds length) {
    PhaseFigures figures;
    figures.seconds = std::chrono::duration<double>(length).count();
    const auto end = Clock::now() + length;
    std::optional<Clock::time_point> last_state;
    auto next_input = Clock::now();
    auto next_sample = Clock::now();
    while (Clock::now() < end) {
        const auto now = Clock::now();
        if (now >= next_input) {
            const auto input = client.next_input();
            client.send_input(input);
            latency.sent(input.sequence, now);
            next_input = now + 30ms;
        }
        if (now >= next_sample) {
            const auto kib = server.resident_kib().value_or(0);
            figures.resident_max_kib = std::max(figures.resident_max_kib, kib);
            next_sample = now + 100ms;
        }
        if (client.wait_for_state(std::min({end, next_input, next_sample}))) {
            const auto at = Clock::now();
            latency.image(client, at, figures.latency_ms);
            if (last_state) {
                figures.gaps_ms.push_back(
                    std::chrono::duration<double, std::milli>(at - *last_state).count());
            }
            last_state = at;
        }
    }
    figures.resident_end_kib = server.resident_kib().value_or(0);
    return figures;
}

// Junk of four sorts in turn from every socket: a short datagram, random
// bytes, the first fragment of a group that never completes, and an
// information request.
Bytes junk_datagram(std::mt19937& random, std::uint64_t count) {
    switch (count % 4) {
        case 0: {
            Bytes out(std::uniform_int_distribution<std::size_t>(0, 59)(random));
            for (auto& byte : out) byte = static_cast<std::uint8_t>(random());
            return out;
        }
        case 1: {
            Bytes out(std::uniform_int_distribution<std::size_t>(60, 1084)(random));
            for (auto& byte : out) byte = static_cast<std::uint8_t>(random());
            return out;
        }
        case 2: {
            const Bytes fragment(1024, 0x5A);
            return qz_test_support::raw_datagram(1, 1, static_cast<std::uint32_t>(count), 0, 64,
                                                 fragment);
        }
        default: {
            const std::uint8_t query = qz_test_support::client_kind::info;
            return qz_protocol::encode_net_datagrams(1, 0, std::span(&query, 1)).front();
        }
    }
}

struct FloodCounts {
    std::uint64_t sent = 0;
    std::uint64_t replies = 0;
};

FloodCounts junk_flood(std::uint16_t port, Clock::time_point end) {
    qz_test_support::RequestFlood flood(port, 256);
    std::mt19937 random(65);
    flood.run_until(end,
                    [&](std::size_t, std::uint64_t count) { return junk_datagram(random, count); });
    return {flood.sent(), flood.reply_count()};
}

// A connected client's valid input packets, with rising sequences, as fast
// as it can send them.
FloodCounts client_flood(TestClient& flooder, Clock::time_point end) {
    FloodCounts counts;
    while (Clock::now() < end) {
        for (int i = 0; i < 128; ++i) counts.sent += flooder.send_next_input() ? 1 : 0;
        // Takes what has arrived so that its socket never backs up.
        while (flooder.receive(Clock::now())) ++counts.replies;
    }
    return counts;
}

// The slot the server gave, or none.
std::optional<std::size_t> join(TestClient& client, const char* name) {
    qz_test_support::ConnectRequest request;
    request.name = name;
    const auto init = client.connect(request, deadline_after(20000ms));
    if (init && init->is(qz_protocol::PacketKind::Init)) {
        const auto slot = init->text("localid");
        if (slot) return static_cast<std::size_t>(std::strtoul(slot->c_str(), nullptr, 10));
    }
    std::fprintf(stderr, "%s could not join: %s\n", name,
                 init ? init->text("msg").value_or("?").c_str() : "no answer");
    return std::nullopt;
}

ServerProcess start_server(std::vector<std::string> arguments) {
    ServerProcess::Options options;
    options.arguments = std::move(arguments);
    if (const char* other = std::getenv("QZ_FLOOD_SERVER")) options.program = other;
    return ServerProcess(std::move(options));
}

// The time the process's threads ran on a processor, in nanoseconds, from
// /proc (the scheduler's own count, finer than the clock-tick times).
std::optional<std::uint64_t> cpu_ns(pid_t pid) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    std::uint64_t total = 0;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream in(task.path() / "schedstat");
        std::uint64_t ran = 0;
        if (!(in >> ran)) return std::nullopt;
        total += ran;
    }
    if (error) return std::nullopt;
    return total;
}

// The system's count of UDP datagrams lost to full receive buffers (every
// socket of the machine, so other traffic adds to it).
std::uint64_t receive_buffer_errors() {
    std::ifstream in("/proc/net/snmp");
    std::string names;
    std::string values;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("Udp: ")) continue;
        if (names.empty()) {
            names = line;
        } else {
            values = line;
            break;
        }
    }
    std::istringstream name_words(names);
    std::istringstream value_words(values);
    std::string name;
    std::string value;
    while (name_words >> name && value_words >> value) {
        if (name == "RcvbufErrors") return std::strtoull(value.c_str(), nullptr, 10);
    }
    return 0;
}

int idle_run(std::chrono::seconds length) {
    ServerProcess server = start_server({});
    if (!server.started()) return 1;
    TestClient probe(server.port());
    if (!probe.query_info(deadline_after(20000ms))) return 1;  // it is up
    std::this_thread::sleep_for(1s);
    const auto first = cpu_ns(server.pid());
    const auto from = Clock::now();
    std::this_thread::sleep_for(length);
    const auto last = cpu_ns(server.pid());
    const double wall = std::chrono::duration<double>(Clock::now() - from).count();
    if (!first || !last) return 1;
    const double share = static_cast<double>(*last - *first) / 1e9 / wall * 100.0;
    std::printf("idle   cpu %.3f %% of a core over %.1f s (%.1f ms on a processor)\n", share, wall,
                static_cast<double>(*last - *first) / 1e6);

    // One quiet client: the intervals between its state packets are the ticks'.
    TestClient client(server.port());
    const auto slot = join(client, "measure");
    if (!slot) return 1;
    InputLatency latency{*slot, {}};
    measure_phase(client, latency, server, 1000ms);
    print_phase("idle", "ticks", measure_phase(client, latency, server, length));
    std::fflush(stdout);
    return 0;
}

// One moving client for the run: an input every tick (forward for three
// seconds of four, turning), taking every packet; the first one notes the
// intervals between its state packets.
void move_until(TestClient& client, std::size_t host, Clock::time_point end,
                std::vector<double>* gaps) {
    namespace button = qz_protocol::legacy_game_state_layout_generated::button_bit;
    std::uint64_t ticks = 0;
    auto next_input = Clock::now();
    std::optional<Clock::time_point> last_state;
    while (Clock::now() < end) {
        if (Clock::now() >= next_input) {
            const bool forward = (ticks + host * 5) % 120 < 90;
            const bool left = (ticks / 30 + host) % 2 == 0;
            client.send_next_input((forward ? 1U << button::forward : 0U) |
                                   (left ? 1U << button::left : 1U << button::right));
            ++ticks;
            next_input += 33ms;
        }
        if (client.wait_for_state(std::min(end, next_input))) {
            const auto at = Clock::now();
            if (gaps != nullptr && last_state) {
                gaps->push_back(
                    std::chrono::duration<double, std::milli>(at - *last_state).count());
            }
            last_state = at;
        }
    }
}

int moving_run(std::chrono::seconds length) {
    ServerProcess server = start_server({"--startup-bots", "0"});
    if (!server.started()) return 1;
    std::vector<std::unique_ptr<TestClient>> clients;
    for (std::size_t host = 0; host < 8; ++host) {
        clients.push_back(std::make_unique<TestClient>(server.port()));
        const std::string name = "mover" + std::to_string(host);
        if (!join(*clients.back(), name.c_str())) return 1;
    }
    const auto settled = Clock::now() + 2s;
    const auto end = settled + length;
    PhaseFigures figures;
    figures.seconds = std::chrono::duration<double>(length).count();
    std::optional<std::uint64_t> first;
    std::vector<std::thread> movers;
    for (std::size_t host = 0; host < clients.size(); ++host) {
        movers.emplace_back([&, host] {
            move_until(*clients[host], host, settled, nullptr);
            move_until(*clients[host], host, end, host == 0 ? &figures.gaps_ms : nullptr);
        });
    }
    std::this_thread::sleep_until(settled);
    first = cpu_ns(server.pid());
    const auto from = Clock::now();
    std::this_thread::sleep_until(end);
    const auto last = cpu_ns(server.pid());
    const double wall = std::chrono::duration<double>(Clock::now() - from).count();
    for (auto& mover : movers) mover.join();
    if (!first || !last) return 1;
    figures.resident_end_kib = server.resident_kib().value_or(0);
    figures.resident_max_kib = figures.resident_end_kib;
    std::printf("moving cpu %.3f %% of a core over %.1f s (%.1f ms on a processor), 8 clients\n",
                static_cast<double>(*last - *first) / 1e9 / wall * 100.0, wall,
                static_cast<double>(*last - *first) / 1e6);
    print_phase("moving", "ticks", figures);
    std::fflush(stdout);
    return 0;
}

int run(const char* label, bool from_client, std::chrono::seconds flood_length) {
    // Eight slots: the flooding client takes the place of a bot.
    ServerProcess server = start_server({"--startup-bots", from_client ? "6" : "7"});
    if (!server.started()) return 1;
    TestClient client(server.port());
    const auto slot = join(client, "measure");
    if (!slot) return 1;
    TestClient flooder(server.port());
    if (from_client && !join(flooder, "flooder")) return 1;
    InputLatency latency{*slot, {}};
    measure_phase(client, latency, server, 1000ms);  // settle

    const PhaseFigures before = measure_phase(client, latency, server, 5000ms);
    FloodCounts counts;
    const std::uint64_t lost_before = receive_buffer_errors();
    const auto end = Clock::now() + flood_length;
    std::thread flood([&] {
        counts = from_client ? client_flood(flooder, end) : junk_flood(server.port(), end);
    });
    const PhaseFigures during = measure_phase(client, latency, server, flood_length);
    flood.join();
    const std::uint64_t lost = receive_buffer_errors() - lost_before;
    const PhaseFigures after = measure_phase(client, latency, server, 5000ms);

    print_phase(label, "before", before);
    print_phase(label, "during", during);
    print_phase(label, "after", after);
    std::printf(
        "%-6s flood sent %llu datagrams (%.0f per second), %llu came back, %llu (%.1f %%) "
        "lost to full receive buffers; client dropped: %s\n",
        label, static_cast<unsigned long long>(counts.sent),
        static_cast<double>(counts.sent) / static_cast<double>(flood_length.count()),
        static_cast<unsigned long long>(counts.replies), static_cast<unsigned long long>(lost),
        counts.sent == 0 ? 0.0
                         : 100.0 * static_cast<double>(lost) / static_cast<double>(counts.sent),
        client.has_received_text("Timed out.") || client.has_received_text("Error.") ? "yes"
                                                                                     : "no");
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    long seconds = 30;
    std::string_view which = "all";
    if (argc > 1) seconds = std::max(1L, std::strtol(argv[1], nullptr, 10));
    if (argc > 2) which = argv[2];
    const auto length = std::chrono::seconds(seconds);
    int status = 0;
    if (which == "all" || which == "junk") status |= run("junk", false, length);
    if (which == "all" || which == "client") status |= run("client", true, length);
    if (which == "all" || which == "idle") status |= idle_run(length);
    if (which == "moving") status |= moving_run(length);
    return status;
}
