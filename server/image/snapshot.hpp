// The one legacy game-state image of a tick, composed from the machine's
// snapshot projection, the driver's slot projections and what only the
// server knows about its clients; and the history of recent images.
#pragma once

#include <array>
#include <cstdint>
#include <expected>

#include "bridge/snapshot_constants.hpp"
#include "protocol/legacy_wire.hpp"
#include "server-core/client_slots.hpp"
#include "server/base/server_error.hpp"
#include "server/state/client_session.hpp"
#include "server/state/state_history.hpp"
#include "server/vorn_game_machine/snapshot_projection.hpp"

namespace qz_server::snapshot {

using state_history::LegacyImage;

// Everything is borrowed for the call.
struct SnapshotComposeInput {
    const vorn_game_machine::VornSnapshotProjection& projection;
    // The projection's constants with the fields the server sets.
    const qz_game_machine::LegacyConstants& constants;
    const std::array<server::client_session::InputSequence, qz_server_core::MAX_PLAYERS>&
        input_sequences;
    const server::client_session::WireClientInfos& client_infos;
    // The newest image of the history; none when it is empty.
    const LegacyImage* previous = nullptr;
    std::uint32_t sequence = 0;
};

struct SnapshotComposer {
    // The finished image, or GameMachineExecution naming the first
    // disagreement between the world and the slot projections.
    static std::expected<qz_protocol::legacy_wire::WireSnapshot, ServerError> compose(
        const SnapshotComposeInput& input);
    // The same into a fresh image (all zero), which saves the copy of the
    // finished image; on an error the image is left half written.
    static std::expected<void, ServerError> compose_into(
        const SnapshotComposeInput& input, qz_protocol::legacy_wire::WireImageWriter image);
    // The same over an image this composer wrote before (even half), or a
    // fresh one: the history's spare slot, which then needs no zero fill and
    // no copy. The result is byte for byte what `compose` gives.
    static std::expected<void, ServerError> compose_over(
        const SnapshotComposeInput& input, qz_protocol::legacy_wire::WireImageWriter image);
};

}  // namespace qz_server::snapshot
