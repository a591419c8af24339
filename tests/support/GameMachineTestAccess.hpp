// What tests reach inside the machine handle and its driver: single reports
// absorbed, the counters set near their limits, and copies that start a
// second run from the same state. Free of the test framework, so that the
// fuzz targets use it too.
#pragma once

#include <cstdint>
#include <expected>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bridge/machine.hpp"
#include "machine/bridge/MachineCell.hpp"
#include "server/vorn_game_machine/game_machine.hpp"

namespace qz_game_machine {

struct MachineTestAccess {
    // A second handle on the value the first one holds. Committed values are
    // never changed, so the two handles go their own ways from the next step.
    static Machine share(const Machine& machine) {
        if (machine.handle_ == nullptr) return Machine(nullptr);
        void* block = QzGameMachine::Bridge::Native::allocateBlock(sizeof(qz_game_machine_cell));
        if (block == nullptr) throw std::bad_alloc();
        Machine copy(new (block) qz_game_machine_cell{machine.handle_->machine});
        copy.poisoned_ = machine.poisoned_;
        return copy;
    }
};

}  // namespace qz_game_machine

namespace qz_server::vorn_game_machine {

struct GameMachineTestAccess {
    static std::expected<std::vector<ExternalAction>, std::string> absorb(
        GameMachine& driver, qz_game_machine::StepReport report) {
        auto absorbed = driver.execute_report(report);
        if (!absorbed) return std::unexpected(absorbed.error());
        return std::move(absorbed->actions);
    }
    static std::optional<AdmissionExhaustion> exhaustion_of(GameMachine& driver,
                                                            qz_game_machine::StepReport report) {
        auto absorbed = driver.execute_report(report);
        return absorbed ? absorbed->exhaustion : std::nullopt;
    }
    static void set_next_ordinal(GameMachine& driver, uint64_t value) {
        driver.next_ordinal_ = value;
    }
    static void set_ticks(GameMachine& driver, uint64_t value) { driver.ticks_ = value; }
    static void set_next_client(GameMachine& driver, uint64_t value) {
        driver.next_client_ = value;
    }

    // The driver as it is, over a second handle on its machine's value.
    static GameMachine copy(const GameMachine& from) {
        // A field added to the driver changes its size: copy it below too.
        static_assert(sizeof(GameMachine) == 2008, "GameMachine changed: update copy()");
        GameMachine to(qz_game_machine::MachineTestAccess::share(from.machine_), from.epoch_,
                       from.last_version_, from.started_, static_cast<GameMode>(from.mode_),
                       from.client_bound_);
        to.next_epoch_ = from.next_epoch_;
        to.restart_lines_ = from.restart_lines_;
        to.projection_ = from.projection_;
        // `report_` is only storage for the next report: not copied.
        to.deliveries_ = from.deliveries_;
        to.match_phase_ = from.match_phase_;
        to.match_started_at_ms_ = from.match_started_at_ms_;
        to.cyan_score_ = from.cyan_score_;
        to.gold_score_ = from.gold_score_;
        to.snapshot_heads_ = from.snapshot_heads_;
        to.clients_ = from.clients_;
        to.client_addresses_ = from.client_addresses_;
        to.admitted_ = from.admitted_;
        to.next_client_ = from.next_client_;
        to.next_ordinal_ = from.next_ordinal_;
        to.ticks_ = from.ticks_;
        to.calls_ = from.calls_;
        to.frame_ms_total_ = from.frame_ms_total_;
        to.total_call_time_ = from.total_call_time_;
        to.slowest_call_ = from.slowest_call_;
        to.failed_ = from.failed_;
        return to;
    }
};

}  // namespace qz_server::vorn_game_machine
