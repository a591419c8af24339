/*
 * Holds two tables of the machine's entry points: a constant one with the real functions and a
 * changeable one, started as its copy, that calls go through.
 */
#include "bridge/exports.hpp"

namespace qz_game_machine {

namespace {

const ExportTable machine_exports{
    .fp_contract_probe = qz_game_machine_fp_contract_probe,
    .fp_runtime_environment_issues = qz_game_machine_fp_runtime_environment_issues,
    .initialize = qz_game_machine_initialize,
    .initialize_thread = qz_game_machine_initialize_thread,
    .new_machine = qz_game_machine_new,
    .step = qz_game_machine_step,
    .run_frame = qz_game_machine_run_frame,
    .install_world = qz_game_machine_install_world,
    .migrate_roster = qz_game_machine_migrate_roster,
    .snapshot_projection = qz_game_machine_snapshot_projection,
    .map_policy_resolve = qz_game_machine_map_policy_resolve,
    .map_startup_resolve = qz_game_machine_map_startup_resolve,
    .preset_rules = qz_game_machine_preset_rules,
    .buffer_free = qz_game_machine_buffer_free,
    .free_machine = qz_game_machine_free,
};

// A copy, so that changing an entry leaves the real table intact to restore from.
ExportTable current = machine_exports;

}  // namespace

const ExportTable& real_exports() {
    return machine_exports;
}

// Has no lock, so entries may change only while no other thread calls through the table.
ExportTable& exports() {
    return current;
}

}  // namespace qz_game_machine
