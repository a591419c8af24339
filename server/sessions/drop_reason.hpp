// The client table's drop reasons and the machine's carry the same numbers;
// the bridge does not know the client table, so the server converts here.
#pragma once

#include "bridge/wire/enums.hpp"
#include "server-core/client_slots.hpp"

namespace qz_server {

constexpr qz_game_machine::wire_generated::DropReason machine_drop_reason(
    qz_server_core::DropReason reason) {
    return static_cast<qz_game_machine::wire_generated::DropReason>(reason);
}

constexpr qz_server_core::DropReason client_drop_reason(
    qz_game_machine::wire_generated::DropReason reason) {
    return static_cast<qz_server_core::DropReason>(reason);
}

}  // namespace qz_server
