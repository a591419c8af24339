// Fixtures for the game-machine driver's tests: live rules for the small
// bridge world, step responses written line by line for the scripted
// exports, and a driver built through scripted exports.
#pragma once

#include <gtest/gtest.h>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/wire/config.hpp"
#include "server/vorn_game_machine/game_machine.hpp"
#include "server/vorn_game_machine/live_rules.hpp"
#include "tests/support/BridgeFixtures.hpp"
#include "tests/support/ExportStandIn.hpp"
#include "tests/support/GameMachineTestAccess.hpp"
#include "tests/support/SnapshotText.hpp"

namespace qz_test_support::driver {

namespace vgm = qz_server::vorn_game_machine;

// The server's default rule values on the small bridge world.
inline vgm::LiveRules smallLiveRules() {
    // Copied field by field, so a rule added to LiveRules keeps its own default here until it gets
    // a line.
    const auto c = hostDefaultBridgeConfig();
    vgm::LiveRules r;
    r.seed = c.seed;
    r.start_health = c.start_health;
    r.start_armor = c.start_armor;
    r.start_slugs = c.start_slugs;
    r.start_rockets = c.start_rockets;
    r.start_cells = c.start_cells;
    r.rail_damage = c.rail_damage;
    r.rail_reload_ms = c.rail_reload_ms;
    r.frag_limit = c.frag_limit;
    r.shaft_damage = c.shaft_damage;
    r.shaft_reload_ms = c.shaft_reload_ms;
    r.rocket_reload_ms = c.rocket_reload_ms;
    r.time_limit_ms = c.time_limit_ms;
    r.health_regen = c.health_regen;
    r.armor_regen = c.armor_regen;
    r.capture_limit = c.capture_limit;
    r.rocket_damage = c.rocket_damage;
    // The casts of the bits fields hand on the 32-bit pattern as an integer, with no conversion to
    // or from a floating-point value.
    r.rocket_radius_bits = static_cast<uint32_t>(c.rocket_radius_bits);
    r.self_factor_bits = static_cast<uint32_t>(c.self_factor_bits);
    r.weak_factor_bits = static_cast<uint32_t>(c.weak_factor_bits);
    r.self_damage = c.self_damage;
    r.movement_gravity = c.movement_gravity;
    r.movement_jump_speed = c.movement_jump_speed;
    r.movement_max_speed = c.movement_max_speed;
    r.movement_ground_accel = c.movement_ground_accel;
    r.movement_air_accel = c.movement_air_accel;
    r.movement_friction = c.movement_friction;
    r.movement_physics_mode = c.movement_physics_mode;
    r.knockback = c.knockback;
    r.powerups = c.powerups;
    r.noitem_mask = c.noitem_mask;
    r.armor_absorb_bits = static_cast<uint32_t>(c.armor_absorb_bits);
    r.noweapon_mask = c.noweapon_mask;
    r.rocket_speed_bits = static_cast<uint32_t>(c.rocket_speed_bits);
    r.shaft_range_bits = static_cast<uint32_t>(c.shaft_range_bits);
    r.arena_round_limit = c.arena_round_limit;
    r.arena_round_time_limit_ms = c.arena_round_time_limit_ms;
    r.bot_inaccuracy_bits = c.bot_inaccuracy_bits;
    r.rail_trail_ms = c.rail_trail_ms;
    r.player_radius = c.player_radius;
    // Item radius, spawns and surfaces come from the world, not the config, so they describe the
    // same small map.
    const auto world = smallBridgeWorld();
    r.item_radius = world.item_radius;
    r.spawns = world.spawns;
    r.surfaces = world.surfaces;
    return r;
}

// One projected spectator, optionally a bot, optionally with a view lock
// ("map_revision view_revision yaw pitch published", published "-" or a
// number).
struct ScriptedActor {
    // Slot and epoch together name the actor in the sections that render writes. Slot is printed
    // through std::to_string, which shows a uint8_t as a number and not as a character.
    uint8_t slot = 0;
    uint64_t epoch = 0;
    bool bot = false;
    // Empty means no lock. Otherwise the text is written as it stands after the id, so it must
    // hold all five fields: slot 0, epoch 2 and "1 3 90 0 -" give "view-lock 0 2 1 3 90 0 -".
    std::string view_lock{};
};

// A step response with the sections the driver reads.
struct ScriptedStep {
    uint64_t epoch = 1;
    uint64_t revision = 1;
    std::string outcome = "committed";
    std::vector<std::string> effects{};     // each after "effect "
    std::vector<std::string> deliveries{};  // each after "delivery "
    std::vector<ScriptedActor> actors{};
    std::string phase = "warmup";
    int mode = 0;

    // Writes the sections in a fixed order, with a count ahead of the lines it covers. The counts
    // of listed entries are taken from the vectors, so they cannot disagree with the lines. A bot
    // in slot 3 with epoch 2 and no lock gives "projection 1", "project 3 2 0 0 false spectator",
    // "bots 1" with one bot line, "identity 3 2 -" and "view-locks 0".
    std::string render() const {
        const auto n = [](size_t count) { return std::to_string(count); };
        std::string t = "qz-authority-runtime-step-v19\nordinal 0\n";
        t += "revision " + std::to_string(epoch) + ":" + std::to_string(revision) + "\n";
        t += "outcome " + outcome + "\n";
        t += "effects " + n(effects.size()) + "\n";
        for (const auto& e : effects) t += "effect " + e + "\n";
        t += "deliveries " + n(deliveries.size()) + "\n";
        for (const auto& d : deliveries) t += "delivery " + d + "\n";
        const auto id = [](const ScriptedActor& a) {
            return std::to_string(a.slot) + " " + std::to_string(a.epoch);
        };
        t += "projection " + n(actors.size()) + "\n";
        for (const auto& a : actors) t += "project " + id(a) + " 0 0 false spectator\n";
        // Bots and locks are subsets of the actors, so they are counted in a pass of their own
        // before their count lines can be written.
        size_t bots = 0, locks = 0;
        for (const auto& a : actors) bots += a.bot, locks += !a.view_lock.empty();
        t += "bots " + n(bots) + "\n";
        for (const auto& a : actors)
            if (a.bot) t += "bot " + id(a) + " 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
        // Inputs, captures and, further down, poses have no field in ScriptedStep, so they are
        // always announced as empty.
        t += "inputs 0\ncaptures 0\n";
        t += "identities " + n(actors.size()) + "\n";
        for (const auto& a : actors) t += "identity " + id(a) + " -\n";
        t += "poses 0\n";
        t += "view-locks " + n(locks) + "\n";
        for (const auto& a : actors)
            if (!a.view_lock.empty()) t += "view-lock " + id(a) + " " + a.view_lock + "\n";
        t += "match-state " + phase + " 0\nteam-scores 0 0\n";
        t += "mode " + std::to_string(mode) + "\n";
        t += "digest scripted\n";
        return t;
    }
};

// Puts the version into the empty snapshot fixture in the form render uses: epoch 1 and revision 4
// become "1:4".
inline std::string scriptedSnapshot(uint64_t epoch, uint64_t revision) {
    const std::string version = std::to_string(epoch) + ":" + std::to_string(revision);
    return snapshot_text::with_words(snapshot_text::fixture("empty.txt"), "revision ",
                                     {{1, version}});
}

// Queues the answers of `GameMachine::create`: the machine, a committed
// install at (1, 1) and a snapshot at (1, 1).
inline void scriptCreate(ExportStandIn& stand_in, ScriptedStep install = {}) {
    stand_in.push(Export::New, ScriptedReply{0});
    stand_in.push(Export::InstallWorld, ScriptedReply{0, install.render()});
    // The version is taken from the install step, so an install scripted at another version gets a
    // snapshot that agrees with it.
    stand_in.push(Export::SnapshotProjection,
                  ScriptedReply{0, scriptedSnapshot(install.epoch, install.revision)});
}

// The reply code stays 0 whatever the step's outcome is; a refusal is told by the outcome line in
// the text.
inline void scriptStep(ExportStandIn& stand_in, const ScriptedStep& step) {
    stand_in.push(Export::Step, ScriptedReply{0, step.render()});
}

// The answers are queued first because create uses them up while it runs. Steps the test takes
// afterwards need their own scriptStep.
inline vgm::GameMachine scriptedDriver(ExportStandIn& stand_in,
                                       size_t client_bound = vgm::default_client_bound) {
    scriptCreate(stand_in);
    // GoogleTest allows one stderr capture at a time, so a test must not be capturing already when
    // it calls this.
    testing::internal::CaptureStderr();  // the installed line
    auto driver = vgm::GameMachine::create(
        qz_server_core::Instant{1000}, qz_server_core::Duration::from_secs(20), smallLiveRules(),
        qz_game_machine::wire_generated::GameMode::Ffa, client_bound);
    (void)testing::internal::GetCapturedStderr();
    // Checked after the capture has ended, so that stderr is back to normal when this throws. The
    // captured text is dropped, and the reason travels in the exception.
    if (!driver) throw std::runtime_error(driver.error().reason);
    // The driver sits inside the result object, so a plain return of it would ask for a copy; the
    // move hands it over.
    return std::move(*driver);
}

}  // namespace qz_test_support::driver
