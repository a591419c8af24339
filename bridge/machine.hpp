// The host's owner of one game-machine handle: one export call per
// operation, the status mapped to a typed error, every response buffer freed
// before the call returns, and no further work once a committed call's
// response could not be accepted.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/error.hpp"
#include "bridge/frame_input.hpp"
#include "bridge/report.hpp"
#include "bridge/snapshot.hpp"
#include "bridge/wire/command.hpp"
#include "bridge/wire/config.hpp"
#include "bridge/world_input.hpp"
#include "machine/bridge/include/qz_game_machine.h"

namespace qz_game_machine {

// A runtime cell: which thread initialised the runtime and what the
// initialiser answered. Filled at most once, concurrent first callers
// waiting for the one that fills it; a failure is remembered, never retried.
// Every other thread initialises itself once, and again after a failure.
class RuntimeCell {
  public:
    RuntimeCell();
    RuntimeCell(const RuntimeCell&) = delete;
    RuntimeCell& operator=(const RuntimeCell&) = delete;

    std::expected<void, Error> ensure();
    // Whether the calling thread has been initialised for this cell.
    bool thread_registered() const;

  private:
    std::once_flag once_;
    uint64_t owner_thread_ = 0;
    uint32_t status_ = 0;
    uint64_t id_ = 0;
};

// The process's one runtime.
RuntimeCell& runtime();

// Initialises the process's runtime once and the calling thread once.
std::expected<void, Error> ensure_runtime();

// The error an export's status other than 0 stands for (1 is UnknownStatus
// outside `Machine::create`).
Error status_error(uint32_t status);

// The bytes of a filled response buffer as UTF-8 text, borrowed from the
// buffer: valid only until the buffer is freed.
std::expected<std::string_view, Error> response_view(const qz_game_machine_response_buffer& buffer);
// The same text, owned.
std::expected<std::string, Error> response_text(const qz_game_machine_response_buffer& buffer);

struct FloatingPointEnvironmentError {
    uint32_t contraction_result = 0;
    uint32_t runtime_issues = 0;
    bool operator==(const FloatingPointEnvironmentError&) const = default;
};
std::string display(const FloatingPointEnvironmentError& error);
std::string debug_form(const FloatingPointEnvironmentError& error);

// The machine's arithmetic as built and this thread's environment as set.
std::expected<void, FloatingPointEnvironmentError> validate_floating_point_environment();

class Machine {
  public:
    static std::expected<Machine, Error> create(const wire_generated::Config& config);

    Machine(Machine&& other) noexcept;
    Machine& operator=(Machine&& other) noexcept;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
    ~Machine();

    std::expected<StepReport, Error> step(const wire_generated::StepCommand& command,
                                          uint64_t ordinal);
    std::expected<StepReport, Error> step_raw(uint8_t tag, const std::array<uint64_t, 7>& words,
                                              uint64_t ordinal);
    std::expected<StepReport, Error> run_frame(const FrameInput& frame, uint64_t ordinal);
    std::expected<StepReport, Error> install_world(const WorldInput& world, uint64_t ordinal);
    // The receiver is the target; the source is only read.
    std::expected<StepReport, Error> migrate_roster_from(const Machine& source, uint64_t ordinal);
    // The same calls into a report the caller keeps from call to call, whose
    // storage is reused; on an error it holds nothing of use.
    std::expected<void, Error> step(const wire_generated::StepCommand& command, uint64_t ordinal,
                                    StepReport& report);
    std::expected<void, Error> run_frame(const FrameInput& frame, uint64_t ordinal,
                                         StepReport& report);
    // Read-only: a bad text never poisons.
    std::expected<SnapshotWorldProjection, Error> snapshot_projection() const;

    bool poisoned() const { return poisoned_; }

  private:
    // Tests start second runs from one state through it.
    friend struct MachineTestAccess;

    explicit Machine(qz_game_machine_cell* handle)
        : handle_(handle),
          reader_(std::make_unique<decoder::ReportReader>()),
          snapshot_lines_(std::make_unique<wire_generated::SnapshotLinesRead>()) {}
    std::expected<void, Error> step_raw(uint8_t tag, const std::array<uint64_t, 7>& words,
                                        uint64_t ordinal, StepReport& report);
    // Judges a committing call's answer and frees its buffer.
    std::expected<void, Error> finish_report_call(uint32_t status,
                                                  qz_game_machine_response_buffer& buffer,
                                                  StepReport& report);
    // The same into a report of its own.
    std::expected<StepReport, Error> finish_report_call(uint32_t status,
                                                        qz_game_machine_response_buffer& buffer);

    qz_game_machine_cell* handle_ = nullptr;
    bool poisoned_ = false;
    // Kept with the handle: its lines are this machine's last answers.
    std::unique_ptr<decoder::ReportReader> reader_;
    std::unique_ptr<wire_generated::SnapshotLinesRead> snapshot_lines_;
};

}  // namespace qz_game_machine
