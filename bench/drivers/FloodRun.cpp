// The built server under a flood, measured from a connected client: the
// server runs with seven bots on the bundled map, one client plays and
// notes when each state packet arrives, and a flood runs in between a quiet
// phase before and after. Two floods: junk datagrams from many ports, and a
// second connected client sending valid packets as fast as it can. The
// figures are printed, never judged.
//
// Usage: qz_flood_run [FLOOD_SECONDS [junk|client|both]]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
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
    std::vector<double> gaps_ms;  // between state packets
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
    std::printf(
        "%-6s %-6s packets %5zu  gap median %6.2f ms p99 %6.2f ms max %7.2f ms  lateness "
        "median %6.2f p99 %6.2f max %7.2f ms  rss max %6llu KiB end %6llu KiB\n",
        run, phase, gaps.size() + (gaps.empty() ? 0 : 1), median, p99, max, late(median), late(p99),
        late(max), static_cast<unsigned long long>(figures.resident_max_kib),
        static_cast<unsigned long long>(figures.resident_end_kib));
}

// The measuring client plays for the phase: an input every 30 ms, every
// state packet's arrival noted, the server's memory sampled every 100 ms.
PhaseFigures measure_phase(TestClient& client, const ServerProcess& server,
                           std::chrono::milliseconds length) {
    PhaseFigures figures;
    const auto end = Clock::now() + length;
    std::optional<Clock::time_point> last_state;
    auto next_input = Clock::now();
    auto next_sample = Clock::now();
    while (Clock::now() < end) {
        const auto now = Clock::now();
        if (now >= next_input) {
            client.send_next_input();
            next_input = now + 30ms;
        }
        if (now >= next_sample) {
            const auto kib = server.resident_kib().value_or(0);
            figures.resident_max_kib = std::max(figures.resident_max_kib, kib);
            next_sample = now + 100ms;
        }
        if (client.wait_for_state(std::min({end, next_input, next_sample}))) {
            const auto at = Clock::now();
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
    flood.run_until(end, [&](std::size_t, std::uint64_t count) { return junk_datagram(random, count); });
    return {flood.sent(), flood.reply_count()};
}

// A connected client's valid packets as fast as it can send them: inputs
// with rising sequences, each followed by an empty-kind packet.
FloodCounts client_flood(TestClient& flooder, Clock::time_point end) {
    FloodCounts counts;
    const std::uint8_t none = qz_test_support::client_kind::none;
    while (Clock::now() < end) {
        for (int i = 0; i < 64; ++i) {
            counts.sent += flooder.send_next_input() ? 1 : 0;
            counts.sent += flooder.send_packet(std::span(&none, 1)) ? 1 : 0;
        }
        // Takes what has arrived so that its socket never backs up.
        while (flooder.receive(Clock::now())) ++counts.replies;
    }
    return counts;
}

bool join(TestClient& client, const char* name) {
    qz_test_support::ConnectRequest request;
    request.name = name;
    const auto init = client.connect(request, deadline_after(20000ms));
    if (init && init->is(qz_protocol::S2CType::Init)) return true;
    std::fprintf(stderr, "%s could not join: %s\n", name,
                 init ? init->text("msg").value_or("?").c_str() : "no answer");
    return false;
}

int run(const char* label, bool from_client, std::chrono::seconds flood_length) {
    // Eight slots: the flooding client takes the place of a bot.
    ServerProcess server({"--startup-bots", from_client ? "6" : "7"});
    if (!server.started()) return 1;
    TestClient client(server.port());
    if (!join(client, "measure")) return 1;
    TestClient flooder(server.port());
    if (from_client && !join(flooder, "flooder")) return 1;
    measure_phase(client, server, 1000ms);  // settle

    const PhaseFigures before = measure_phase(client, server, 5000ms);
    FloodCounts counts;
    const auto end = Clock::now() + flood_length;
    std::thread flood([&] {
        counts = from_client ? client_flood(flooder, end) : junk_flood(server.port(), end);
    });
    const PhaseFigures during = measure_phase(client, server, flood_length);
    flood.join();
    const PhaseFigures after = measure_phase(client, server, 5000ms);

    print_phase(label, "before", before);
    print_phase(label, "during", during);
    print_phase(label, "after", after);
    std::printf("%-6s flood sent %llu datagrams (%.0f per second), %llu came back; client "
                "dropped: %s\n",
                label, static_cast<unsigned long long>(counts.sent),
                static_cast<double>(counts.sent) / static_cast<double>(flood_length.count()),
                static_cast<unsigned long long>(counts.replies),
                client.has_received_text("Timed out.") || client.has_received_text("Error.") ? "yes"
                                                                                              : "no");
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    long seconds = 30;
    std::string_view which = "both";
    if (argc > 1) seconds = std::max(1L, std::strtol(argv[1], nullptr, 10));
    if (argc > 2) which = argv[2];
    const auto length = std::chrono::seconds(seconds);
    int status = 0;
    if (which == "both" || which == "junk") status |= run("junk", false, length);
    if (which == "both" || which == "client") status |= run("client", true, length);
    return status;
}
