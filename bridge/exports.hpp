// The one table through which the bridge reaches the machine's exports.
// Product code keeps the real exports; tests swap in a scripted stand-in.
#pragma once

#include <cstdint>

#include "machine/bridge/include/qz_game_machine.h"

namespace qz_game_machine {

struct ExportTable {
    uint32_t (*fp_contract_probe)(uint32_t, uint32_t, uint32_t);
    uint32_t (*fp_runtime_environment_issues)();
    uint32_t (*initialize)();
    uint32_t (*initialize_thread)();
    uint32_t (*new_machine)(const uint8_t*, uint64_t, qz_game_machine_cell**);
    uint32_t (*step)(qz_game_machine_cell*, uint8_t, uint64_t, uint64_t, uint64_t, uint64_t,
                     uint64_t, uint64_t, uint64_t, uint64_t, qz_game_machine_response_buffer*);
    uint32_t (*run_frame)(qz_game_machine_cell*, const uint8_t*, uint64_t, uint64_t,
                          qz_game_machine_response_buffer*);
    uint32_t (*install_world)(qz_game_machine_cell*, const uint8_t*, uint64_t, uint64_t,
                              qz_game_machine_response_buffer*);
    uint32_t (*migrate_roster)(qz_game_machine_cell*, const qz_game_machine_cell*, uint64_t,
                               qz_game_machine_response_buffer*);
    uint32_t (*snapshot_projection)(const qz_game_machine_cell*, qz_game_machine_response_buffer*);
    uint32_t (*map_policy_resolve)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                   uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                   qz_game_machine_response_buffer*);
    uint32_t (*map_startup_resolve)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                    uint32_t, uint32_t, uint32_t, qz_game_machine_response_buffer*);
    uint32_t (*preset_rules)(uint32_t, uint32_t, qz_game_machine_response_buffer*);
    void (*buffer_free)(qz_game_machine_response_buffer*);
    void (*free_machine)(qz_game_machine_cell*);
};

// The machine's own exports.
const ExportTable& real_exports();

// The table every call goes through; starts as the real exports.
ExportTable& exports();

}  // namespace qz_game_machine
