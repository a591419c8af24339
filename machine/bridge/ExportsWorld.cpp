// The exports of a map: its world installed into a handle, the roster of
// the old machine moved into the new one, and the three stateless policy
// replies, which touch no handle.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "machine/bridge/ExportGlue.hpp"
#include "machine/bridge/NativeMachine.hpp"
#include "machine/bridge/PolicyReplies.hpp"
#include "machine/bridge/RosterMigrationNative.hpp"
#include "machine/bridge/WorldInstall.hpp"
#include "machine/bridge/include/qz_game_machine.h"

namespace QzGameMachine::Bridge::Native {

namespace {

// The host passes every policy argument in 32 bits; the narrow ones keep
// their low eight.
uint8_t lowByte(uint32_t value) {
    // Higher bits are dropped, not refused: 255 stays 255, 256 becomes 0 and 258 becomes 2.
    return static_cast<uint8_t>(value & 0xFFu);
}

// The text is a view over the reply's own bytes, so the vector must live until the copy is done.
// The header line has to be the one for this kind of reply, since copyCheckedReply is given it to
// check against.
uint32_t replyExport(ResponseBuffer& out, const std::vector<uint8_t>& reply,
                     std::string_view headerLine) {
    const std::string_view text(reinterpret_cast<const char*>(reply.data()), reply.size());
    return copyCheckedReply(text, headerLine, out);
}

// Shared by both map resolves, so the same eight host arguments describe the same map to each. The
// three spawn counts keep all 32 bits and the other five are narrowed.
MapPolicyMapArguments mapArgumentsOf(uint32_t neutralSpawns, uint32_t firstTeamSpawns,
                                     uint32_t secondTeamSpawns, uint32_t ctf, uint32_t sacrifice,
                                     uint32_t authoredKind, uint32_t authoredMode,
                                     uint32_t authoredPreset) {
    // The values are matched to fields by position, so their order must follow the declaration of
    // MapPolicyMapArguments. Two swapped counts would still compile.
    return MapPolicyMapArguments{
        neutralSpawns,      firstTeamSpawns,       secondTeamSpawns,      lowByte(ctf),
        lowByte(sacrifice), lowByte(authoredKind), lowByte(authoredMode), lowByte(authoredPreset)};
}

}  // namespace

}  // namespace QzGameMachine::Bridge::Native

namespace Native = QzGameMachine::Bridge::Native;

extern "C" {

QZ_GAME_MACHINE_API uint32_t
qz_game_machine_install_world(qz_game_machine_cell* handle, const uint8_t* world, uint64_t length,
                              uint64_t ordinal, qz_game_machine_response_buffer* out) noexcept {
    // A null world is accepted only with length 0 and then reaches the install as an empty span. A
    // null with any other length would claim bytes that are not there.
    if (handle == nullptr || out == nullptr || (world == nullptr && length != 0)) {
        return Native::statusBadArgument;
    }
    return Native::guardedExport("qz_game_machine_install_world", [&]() -> uint32_t {
        // Clearing out comes first, so a failed start-up leaves null and 0 in it and not a stale
        // pointer that the host might free.
        if (Native::beginTextExport(*out) != Native::statusOk) {
            return Native::statusInitializationFailed;
        }
        // Holds the old machine for the whole call, because the candidate is computed from it and
        // the commit may replace the cell's own reference.
        const auto current = handle->machine;
        // The result is a separate machine. The one in the cell is passed as input and stays in
        // place while the world bytes are read.
        Native::NativeMachine candidate =
            Native::machineInstallWorldManaged(*current, Native::callerBytes(world, length));
        return Native::commit_machine_response(*handle, std::move(candidate), ordinal, *out);
    });
}

QZ_GAME_MACHINE_API uint32_t
qz_game_machine_migrate_roster(qz_game_machine_cell* target, const qz_game_machine_cell* source,
                               uint64_t ordinal, qz_game_machine_response_buffer* out) noexcept {
    // Both handles are required, but they may be equal, so no check compares them.
    if (source == nullptr || out == nullptr || target == nullptr) {
        return Native::statusBadArgument;
    }
    return Native::guardedExport("qz_game_machine_migrate_roster", [&]() -> uint32_t {
        if (Native::beginTextExport(*out) != Native::statusOk) {
            return Native::statusInitializationFailed;
        }
        // Own references for the call: the source may be the target itself,
        // whose cell the commit replaces.
        const auto into = target->machine;
        const auto from = source->machine;
        // The order matters: the first machine receives the roster and the second supplies it. The
        // source is only read, and the commit below is given the target's cell alone.
        Native::NativeMachine candidate = Native::machineMigrateRosterManaged(*into, *from);
        return Native::commit_machine_response(*target, std::move(candidate), ordinal, *out);
    });
}

// With no handle there is no cell to commit to, so this export takes no ordinal and its reply goes
// straight to out.
QZ_GAME_MACHINE_API uint32_t qz_game_machine_map_policy_resolve(
    uint32_t neutral_spawns, uint32_t first_team_spawns, uint32_t second_team_spawns, uint32_t ctf,
    uint32_t sacrifice, uint32_t authored_kind, uint32_t authored_mode, uint32_t authored_preset,
    uint32_t mode, uint32_t requested_preset, uint32_t ctf_incapable_clients,
    uint32_t sacrifice_incapable_clients, qz_game_machine_response_buffer* out) noexcept {
    // Only out can be null. The other arguments are plain numbers, and their values are left to
    // the managed call.
    if (out == nullptr) {
        return Native::statusBadArgument;
    }
    return Native::guardedExport("qz_game_machine_map_policy_resolve", [&]() -> uint32_t {
        if (Native::beginTextExport(*out) != Native::statusOk) {
            return Native::statusInitializationFailed;
        }
        // Mode and preset are narrowed like the map's small fields, so a requested mode of 256 is
        // read as 0. The two incapable-client arguments keep their full 32 bits.
        const Native::MapPolicyArguments arguments{
            Native::mapArgumentsOf(neutral_spawns, first_team_spawns, second_team_spawns, ctf,
                                   sacrifice, authored_kind, authored_mode, authored_preset),
            Native::lowByte(mode), Native::lowByte(requested_preset), ctf_incapable_clients,
            sacrifice_incapable_clients};
        // The reply is a temporary that lives until the end of this full expression, so the view
        // taken inside replyExport stays good through the copy. The header line is the plan's own
        // and differs by name from the startup one.
        return Native::replyExport(*out, Native::machineMapPolicyResolveManaged(arguments),
                                   Native::mapPolicyPlanHeaderLine);
    });
}

QZ_GAME_MACHINE_API uint32_t qz_game_machine_map_startup_resolve(
    uint32_t neutral_spawns, uint32_t first_team_spawns, uint32_t second_team_spawns, uint32_t ctf,
    uint32_t sacrifice, uint32_t authored_kind, uint32_t authored_mode, uint32_t authored_preset,
    uint32_t requested_mode, qz_game_machine_response_buffer* out) noexcept {
    // As in the other policy replies, this is the one return that leaves out untouched.
    if (out == nullptr) {
        return Native::statusBadArgument;
    }
    return Native::guardedExport("qz_game_machine_map_startup_resolve", [&]() -> uint32_t {
        if (Native::beginTextExport(*out) != Native::statusOk) {
            return Native::statusInitializationFailed;
        }
        // The map part is built exactly as for the policy resolve. Only the requested mode is
        // added, with no preset and no client arguments.
        const Native::MapStartupArguments arguments{
            Native::mapArgumentsOf(neutral_spawns, first_team_spawns, second_team_spawns, ctf,
                                   sacrifice, authored_kind, authored_mode, authored_preset),
            Native::lowByte(requested_mode)};
        return Native::replyExport(*out, Native::machineMapStartupResolveManaged(arguments),
                                   Native::mapStartupPlanHeaderLine);
    });
}

QZ_GAME_MACHINE_API uint32_t qz_game_machine_preset_rules(
    uint32_t mode, uint32_t preset, qz_game_machine_response_buffer* out) noexcept {
    if (out == nullptr) {
        return Native::statusBadArgument;
    }
    return Native::guardedExport("qz_game_machine_preset_rules", [&]() -> uint32_t {
        if (Native::beginTextExport(*out) != Native::statusOk) {
            return Native::statusInitializationFailed;
        }
        // No map is involved, so mapArgumentsOf is not used. Both numbers are narrowed first: mode
        // 257 asks for the same rules as mode 1.
        return Native::replyExport(
            *out, Native::machinePresetRulesManaged(Native::lowByte(mode), Native::lowByte(preset)),
            Native::presetRulesHeaderLine);
    });
}

}  // extern "C"
