// The steps the world changes share across their files.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "server/world/world_layer.hpp"

namespace qz_server::server::world_change {

void append(Packets& out, Packets&& more);

// The world-change session reset: no delta bases, input floors at the
// machine's game time, latency measured afresh.
void reset_session(WorldLayer& server);

struct EndedMatch {
    Packets packets;      // the drops alone when it failed
    bool failed = false;  // the server failed closed
};
// Ends an active match (no seat filling after it); nothing otherwise.
EndedMatch end_running_match(WorldLayer& server);

// The restart's failure: the server fails closed unless it already has, and
// the drops travel with the error.
WorldLayer::ChangeFailure failed_closed(WorldLayer& server, std::string_view reason, Packets drops);

// The machine of the next epoch with the world installed, the roster not
// yet moved; a world it refuses is a map error and changes nothing.
std::expected<vorn_game_machine::GameMachine, WorldLayer::ChangeFailure> prepare_world(
    WorldLayer& server, const vorn_game_machine::LiveRules& live_rules, std::uint8_t mode);
// Moves the roster into the prepared machine; the migration's packets.
std::expected<Packets, std::string> finish_world(WorldLayer& server,
                                                 vorn_game_machine::GameMachine next);

}  // namespace qz_server::server::world_change
