// The heap cell behind a machine handle, and the commit that is the only
// way its machine is replaced: the candidate's response is rendered,
// checked and copied out first, and the candidate goes into the cell only
// once nothing can fail any more. A step therefore either takes effect with
// a well-formed response in the host's hands or leaves the handle as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "machine/bridge/NativeMachine.hpp"
#include "machine/bridge/RenderedLines.hpp"
#include "machine/bridge/include/qz_game_machine.h"

// The C name of the cell; it holds one reference to an immutable machine,
// and beside it the lines of the responses rendered last, which are not part
// of the machine: they only spare the commit writing unchanged lines again.
struct qz_game_machine_cell {
    qz_game_machine_cell() = default;
    explicit qz_game_machine_cell(
        std::shared_ptr<const QzGameMachine::Bridge::Native::NativeMachine> held)
        : machine(std::move(held)) {}

    std::shared_ptr<const QzGameMachine::Bridge::Native::NativeMachine> machine;
    QzGameMachine::Bridge::Native::RenderedLines lines;
    // Written by the snapshot export, which reads the cell's machine and
    // changes nothing that any call can see but the time it takes.
    mutable QzGameMachine::Bridge::Native::RenderedSnapshotLines snapshotLines;
};

namespace QzGameMachine::Bridge::Native {

using MachineCell = ::qz_game_machine_cell;
using ResponseBuffer = ::qz_game_machine_response_buffer;

enum Status : uint32_t {
    statusOk = QZ_GAME_MACHINE_OK,
    statusConfigRejected = QZ_GAME_MACHINE_CONFIG_REJECTED,
    statusInitializationFailed = QZ_GAME_MACHINE_RUNTIME_INITIALIZATION_FAILED,
    statusBadArgument = QZ_GAME_MACHINE_BAD_ARGUMENT,
    statusAllocationFailed = QZ_GAME_MACHINE_ALLOCATION_FAILED,
    statusResponseTooLong = QZ_GAME_MACHINE_RESPONSE_TOO_LONG,
    statusResponseMalformed = QZ_GAME_MACHINE_RESPONSE_MALFORMED,
};

// The header lines of the reply kinds, line feed included.
inline constexpr std::string_view stepResponseHeaderLine = "qz-authority-runtime-step-v19\n";
inline constexpr std::string_view snapshotProjectionHeaderLine =
    "qz-authority-snapshot-projection-v7\n";
inline constexpr std::string_view mapPolicyPlanHeaderLine = "map-policy-plan v4\n";
inline constexpr std::string_view mapStartupPlanHeaderLine = "map-startup-plan v1\n";
inline constexpr std::string_view presetRulesHeaderLine = "preset-rules v3\n";

// Every block handed to the host (cells and replies) comes from here: the
// process allocator, or a test's replacement.
using BlockAllocator = void* (*)(size_t bytes);
void* allocateBlock(size_t bytes);
void releaseBlock(void* block);
// Answers the allocator it replaced.
BlockAllocator replaceBlockAllocatorForTest(BlockAllocator allocator);

// Whether a reply may go to the host: 0, 6 (longer than 65,536 bytes,
// whatever else), or 7 (no byte after the header line, another header, or
// no final line feed), checked in that order.
uint32_t checkReply(std::string_view reply, std::string_view headerLine);

// The read-only exports' path: check, then copy into a fresh block in out.
// 0, 5, 6 or 7; out is written only on 0.
uint32_t copyCheckedReply(std::string_view reply, std::string_view headerLine, ResponseBuffer& out);

// Renders the candidate's step response with the ordinal, checks and copies
// it, and only then puts the candidate into the cell. 0, 5, 6 or 7; on any
// but 0 the cell and out are as they were and the candidate is gone.
uint32_t commit_machine_response(MachineCell& cell, NativeMachine&& candidate, uint64_t ordinal,
                                 ResponseBuffer& out);
// The same for a candidate already in the block the cell is to hold.
uint32_t commit_machine_response(MachineCell& cell, std::shared_ptr<const NativeMachine> candidate,
                                 uint64_t ordinal, ResponseBuffer& out);

// The machine make() answers, made straight into a shared block: a state
// move is not cheap, and a returned value would be moved once more.
template <typename Make>
std::shared_ptr<const NativeMachine> makeSharedMachine(Make&& make) {
    struct Held {
        NativeMachine machine;
        explicit Held(Make& from) : machine(from()) {}
    };
    auto held = std::make_shared<const Held>(make);
    return std::shared_ptr<const NativeMachine>(held, &held->machine);
}

}  // namespace QzGameMachine::Bridge::Native
