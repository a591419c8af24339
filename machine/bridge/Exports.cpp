// The exports that create, step, run and release a machine, the probes and
// the start-up. Each checks its pointers, initialises the runtime, hands
// the cell's machine to the managed call and commits what comes back.
#include <unistd.h>

#include <new>
#include <string>

#include "machine/bridge/ConfigRecord.hpp"
#include "machine/bridge/ExportGlue.hpp"
#include "machine/bridge/FloatProbes.hpp"
#include "machine/bridge/FrameRecord.hpp"
#include "machine/bridge/NativeMachine.hpp"
#include "machine/bridge/include/qz_game_machine.h"

namespace QzGameMachine::Bridge::Native {

// Both catch branches of guardedExport end here. The parts are joined in one buffer and sent with
// a single write, and the process then aborts, so control never returns to the export that failed.
void endProcessFromExport(const char* exportName, const char* what) noexcept {
    // Built without allocating: the usual reason to be here is that
    // allocation failed.
    char line[512];
    // At most 511 bytes are stored. Once that many are in, the inner loop's condition fails for
    // each later part too, so a long what is cut and the closing newline is dropped.
    size_t used = 0;
    for (const char* part : {"qz_game_machine: ", exportName, ": ", what, "\n"}) {
        for (const char* c = part; *c != '\0' && used < sizeof line - 1; ++c) {
            line[used++] = *c;
        }
    }
    // Only a cut text lacks its newline here. Its last stored byte is overwritten with one, so the
    // output is still a whole line: 511 bytes with the newline as the 511th.
    if (used > 0 && line[used - 1] != '\n') {
        line[used - 1] = '\n';
    }
    // The result is taken but not acted on, since the process ends on the next line whether or not
    // the write succeeded.
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, used);
    std::abort();
}

}  // namespace QzGameMachine::Bridge::Native

namespace Native = QzGameMachine::Bridge::Native;

extern "C" {

// Neither probe initialises the runtime, so the host can ask both before any start-up. This one
// only casts bits and does arithmetic, so there is nothing for guardedExport to catch.
QZ_GAME_MACHINE_API uint32_t qz_game_machine_fp_contract_probe(uint32_t a, uint32_t b,
                                                               uint32_t c) noexcept {
    return Native::fpContractProbe(a, b, c);
}

// The rounding mode and denormal handling belong to the calling thread, so the answer holds for
// that thread alone.
QZ_GAME_MACHINE_API uint32_t qz_game_machine_fp_runtime_environment_issues() noexcept {
    return Native::fpRuntimeEnvironmentIssues();
}

QZ_GAME_MACHINE_API uint32_t qz_game_machine_initialize() noexcept {
    return Native::guardedExport("qz_game_machine_initialize", [] {
        // The calling thread needs nothing beyond the process's start-up.
        return Native::processRuntime().initialize();
    });
}

// There is no guardedExport here, so initializeThread must not throw: at the noexcept boundary
// that would be std::terminate, without the line that names the export.
QZ_GAME_MACHINE_API uint32_t qz_game_machine_initialize_thread() noexcept {
    return Native::processRuntime().initializeThread();
}

QZ_GAME_MACHINE_API uint32_t qz_game_machine_new(const uint8_t* config, uint64_t length,
                                                 qz_game_machine_cell** handle) noexcept {
    // A null config is refused whatever its length, and *handle is then left as it was. Past this
    // check *handle is null on every return except the successful one.
    if (config == nullptr || handle == nullptr) {
        return Native::statusBadArgument;
    }
    *handle = nullptr;
    return Native::guardedExport("qz_game_machine_new", [&]() -> uint32_t {
        if (Native::processRuntime().initialize() != Native::statusOk) {
            return Native::statusInitializationFailed;
        }
        // The machine is built before the block is allocated, so a refused record leaves nothing
        // to release.
        auto machine = Native::machineNewManaged(Native::callerBytes(config, length));
        if (!machine) {
            return Native::statusConfigRejected;
        }
        // The cell's memory comes from allocateBlock because qz_game_machine_free hands it to
        // releaseBlock. Ordinary new or delete on either side would break that pair.
        void* block = Native::allocateBlock(sizeof(Native::MachineCell));
        if (block == nullptr) {
            return Native::statusAllocationFailed;
        }
        *handle = new (block)
            Native::MachineCell{std::make_shared<const Native::NativeMachine>(std::move(*machine))};
        return Native::statusOk;
    });
}

QZ_GAME_MACHINE_API uint32_t qz_game_machine_step(qz_game_machine_cell* handle, uint8_t tag,
                                                  uint64_t w1, uint64_t w2, uint64_t w3,
                                                  uint64_t w4, uint64_t w5, uint64_t w6,
                                                  uint64_t w7, uint64_t ordinal,
                                                  qz_game_machine_response_buffer* out) noexcept {
    // On this return out has not been cleared. It is null and 0 only once beginTextExport has run.
    if (handle == nullptr || out == nullptr) {
        return Native::statusBadArgument;
    }
    return Native::guardedExport("qz_game_machine_step", [&]() -> uint32_t {
        if (Native::beginTextExport(*out) != Native::statusOk) {
            return Native::statusInitializationFailed;
        }
        // A shared reference of its own keeps the old machine alive while the candidate is
        // computed from it and while the commit works on the cell.
        const auto current = handle->machine;
        auto candidate = Native::makeSharedMachine([&] {
            return Native::machineStepManaged(*current, tag, {w1, w2, w3, w4, w5, w6, w7});
        });
        // Until this call the export has only read the cell, so handing the candidate and ordinal
        // over is the one point where the handle may change.
        return Native::commit_machine_response(*handle, std::move(candidate), ordinal, *out);
    });
}

QZ_GAME_MACHINE_API uint32_t
qz_game_machine_run_frame(qz_game_machine_cell* handle, const uint8_t* frame, uint64_t length,
                          uint64_t ordinal, qz_game_machine_response_buffer* out) noexcept {
    // A null frame with length 0 passes. It becomes an empty span, which is not the 56 bytes of a
    // frame record, so the answer is a machine with outcome invalidCommand 255 and not
    // statusBadArgument.
    if (handle == nullptr || out == nullptr || (frame == nullptr && length != 0)) {
        return Native::statusBadArgument;
    }
    return Native::guardedExport("qz_game_machine_run_frame", [&]() -> uint32_t {
        if (Native::beginTextExport(*out) != Native::statusOk) {
            return Native::statusInitializationFailed;
        }
        const auto current = handle->machine;
        // A refused frame still yields a candidate. If the last frame ran at tick 100, another
        // record for tick 100 gives the same state with a staleTick outcome, and it goes through
        // the commit like a frame that ran.
        auto candidate = Native::makeSharedMachine([&] {
            return Native::machineRunFrameManaged(*current, Native::callerBytes(frame, length));
        });
        return Native::commit_machine_response(*handle, std::move(candidate), ordinal, *out);
    });
}

QZ_GAME_MACHINE_API void qz_game_machine_buffer_free(
    qz_game_machine_response_buffer* out) noexcept {
    if (out == nullptr) {
        return;
    }
    // The buffer is reset after the release, so freeing the same buffer twice passes null the
    // second time and not the old address.
    Native::releaseBlock(out->data);
    *out = qz_game_machine_response_buffer{nullptr, 0};
}

// The handle comes by value, so the caller's own pointer is not cleared and must not be used
// again.
QZ_GAME_MACHINE_API void qz_game_machine_free(qz_game_machine_cell* handle) noexcept {
    if (handle == nullptr) {
        return;
    }
    // The cell was built by placement new, so its destructor is called by hand. It must run before
    // the release, because it drops the machine reference stored inside the block.
    handle->~qz_game_machine_cell();
    Native::releaseBlock(handle);
}

}  // extern "C"
