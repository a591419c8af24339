// The tick: the frame, the images and what each tick reports.
#pragma once

#include <cstdint>
#include <expected>

#include "server/sessions/session_layer.hpp"

namespace qz_server::server {

class TickLayer : public SessionLayer {
  public:
    using SessionLayer::SessionLayer;

    // ---- the tick ----
    std::expected<Packets, ServerError> tick(qz_server_core::Instant now);

  private:
    // The phases from the frame to the state packets, into `out`; a
    // machine failure ends them early with what `out` then holds (everyone's
    // drops), which takes the same output tail.
    std::expected<void, ServerError> run_phases(qz_server_core::Instant now, Packets& out);
    // The tick's phases, in order. Those with `out` return false when the
    // tick ends there with what `out` holds.
    void report_latency(qz_server_core::Instant now);
    bool run_frame(qz_server_core::Instant now, Packets& out);
    void report_bot_decisions() const;
    void measure_lag();
    bool publish_frame(std::uint32_t sequence, Packets& out);
};

}  // namespace qz_server::server
