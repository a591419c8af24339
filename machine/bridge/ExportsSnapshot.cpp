// The snapshot export: the machine's world as the host sees it, rendered
// from the cell's machine, checked and copied out. No cell is changed.
#include "machine/bridge/ExportGlue.hpp"
#include "machine/bridge/SnapshotProjection.hpp"
#include "machine/bridge/include/qz_game_machine.h"

namespace Native = QzGameMachine::Bridge::Native;

static_assert(
    Native::snapshotProjectionHeaderLine.size() == Native::snapshotProjectionVersion.size() + 1 &&
        Native::snapshotProjectionHeaderLine.starts_with(Native::snapshotProjectionVersion) &&
        Native::snapshotProjectionHeaderLine.back() == '\n',
    "the reply check reads the renderer's header line");

extern "C" {

QZ_GAME_MACHINE_API uint32_t qz_game_machine_snapshot_projection(
    const qz_game_machine_cell* handle, qz_game_machine_response_buffer* out) noexcept {
    if (handle == nullptr || out == nullptr) {
        return Native::statusBadArgument;
    }
    return Native::guardedExport("qz_game_machine_snapshot_projection", [&]() -> uint32_t {
        if (Native::beginTextExport(*out) != Native::statusOk) {
            return Native::statusInitializationFailed;
        }
        // A reference of its own, so the render never depends on the cell.
        const auto current = handle->machine;
        const std::string_view text =
            Native::renderSnapshotWorldProjection(current->state, handle->snapshotLines);
        return Native::copyCheckedReply(text, Native::snapshotProjectionHeaderLine, *out);
    });
}

}  // extern "C"
