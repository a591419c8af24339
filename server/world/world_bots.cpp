// Managed bots: one added with its brain, colours and seed, or the last one
// removed, with the seats refilled in the seated modes.
#include <algorithm>
#include <string>

#include "server/world/world.hpp"
#include "server/world/world_changes.hpp"
#include "server/world/world_layer.hpp"

namespace qz_server::server {

namespace {

namespace vgm = vorn_game_machine;
using server_error::GameMachineExecution;

WorldLayer::ChangeFailure execution_failure(std::string text, Packets packets = {}) {
    return {ServerError{GameMachineExecution{std::move(text)}}, std::move(packets)};
}

// Releases the session's side of a slot, with an input floor taken from the driver's frame time at
// the moment of the call. The bot inside the machine is not touched here.
void reset_bot_slot(WorldLayer& server, std::uint8_t slot) {
    server.session.release_slot(slot,
                                client_session::input_floor_ms(server.driver.frame_ms_total()));
}

bool seats_duels(std::uint8_t mode) {
    const auto kind = static_cast<vgm::GameMode>(mode);
    return kind == vgm::GameMode::Duel || kind == vgm::GameMode::MidairRocket ||
           kind == vgm::GameMode::Dmm4;
}

}  // namespace

// The machine admits the bot first; only then are its slot, brain and colours prepared and the
// resulting actions published. Once a bot is admitted, a later failure is not a plain refusal: the
// driver ends up failed, the slot is released again and the error carries the drops.
WorldLayer::ChangeResult WorldLayer::add_managed_bot_with_profile(vgm::BotProfile profile) {
    const auto& projections = driver.projection();
    // Bots and other players both count toward the limit. A full server is no error and yields an
    // empty packet list.
    if (projections.size() >= config.max_clients) return Packets{};
    // Counted before add_bot, so the first bot gets entry 0. With eight bots present the ninth
    // gets 8 % 8 = 0 and repeats the first colours.
    const auto bots_present = std::ranges::count_if(
        projections, [](const auto& projection) { return projection.bot.has_value(); });
    const world::BotAppearance appearance =
        world::bot_appearances[static_cast<std::size_t>(bots_present) %
                               world::bot_appearances.size()];

    auto added = driver.add_bot();
    if (!added) return game_machine_failed(added.error().reason);
    // The machine may answer without a bot. Its actions are still applied, and their packets are
    // returned as a success.
    if (!added->bot) {
        Packets out;
        apply_committed(std::move(added), FillForm::ArenaEntry, out);
        return out;
    }
    const vgm::ActorId bot = *added->bot;
    // The range is checked before the slot is used to look up session entries.
    if (bot.slot >= qz_server_core::MAX_PLAYERS) {
        const std::string reason =
            driver.fail("machine admitted a bot at impossible slot " + std::to_string(bot.slot));
        return game_machine_failed(reason);
    }
    // Bots and clients share the slot numbers. This has to come before the reset below, which
    // would otherwise release a connected client's slot.
    if (session.clients.entry(bot.slot)) {
        const std::string reason = driver.fail("machine admitted a bot into human transport slot " +
                                               std::to_string(bot.slot));
        return std::unexpected(execution_failure(reason));
    }
    reset_bot_slot(*this, bot.slot);

    // Slot and epoch come from the admission, so the seed cannot be worked out before add_bot has
    // returned.
    const std::uint64_t seed = world::bot_seed(config.map_name, bot.slot, bot.occupant_epoch,
                                               world::operator_bot_seed(config.extra_params));
    std::optional<ServerError> failure;
    Packets drops;
    auto brain = driver.initialize_bot_brain(bot.slot, profile, seed);
    if (!brain) {
        failure = ServerError{GameMachineExecution{"bot brain initialization failed closed"}};
    } else {
        session.client_infos.set_appearance(bot.slot, appearance.body, appearance.eye);
        // The admission's actions go ahead of the brain's, merged so that one apply_committed call
        // covers both.
        vgm::ActionResult admitted{std::move(added->actions), added->match_ended};
        admitted.actions.insert(admitted.actions.end(),
                                std::make_move_iterator(brain->actions.begin()),
                                std::make_move_iterator(brain->actions.end()));
        Packets out;
        // apply_committed returns true on failure, so the negated test is the successful way out.
        if (!apply_committed(
                std::expected<vgm::ActionResult, vgm::MachineError>(std::move(admitted)),
                FillForm::ArenaEntry, out)) {
            return out;
        }
        // Only the drops are left in `out` when the machine failed.
        drops = std::move(out);
        failure = ServerError{GameMachineExecution{"bot-admission effects failed closed"}};
    }
    // Skipped when a call above has already failed the driver, so that its first reason stands.
    if (!driver.failed()) {
        driver.fail("machine-admitted bot construction failed in slot " + std::to_string(bot.slot) +
                    ": " + display(*failure));
    }
    reset_bot_slot(*this, bot.slot);
    return std::unexpected(ChangeFailure{std::move(*failure), std::move(drops)});
}

WorldLayer::ChangeResult WorldLayer::remove_managed_bot() {
    const auto& projections = driver.projection();
    // Searches from the end: with bots at entries 2 and 5, the one at 5 goes.
    const auto last_bot = std::ranges::find_if(projections.rbegin(), projections.rend(),
                                               [](const auto& p) { return p.bot.has_value(); });
    if (last_bot == projections.rend()) return Packets{};
    const std::uint8_t slot = last_bot->actor.slot;
    const std::string named = std::to_string(slot);
    // A failed machine's drops go out with the error.
    const auto dropped = [this](Packets& out) {
        return run_state == RunState::Failed ? std::move(out) : Packets{};
    };
    Packets out;
    // The result is read as a code: 0 is a rejection, 2 a failure, and anything else goes on as
    // removed.
    const std::uint8_t removed =
        apply_committed_value(driver.remove_bot(slot), FillForm::ArenaEntry, out);
    if (removed == 0) {
        return std::unexpected(
            execution_failure("Vorn game machine rejected removal of managed bot " + named));
    }
    if (removed == 2) {
        return std::unexpected(
            execution_failure("managed bot " + named + " removal failed closed", dropped(out)));
    }
    if (slot < qz_server_core::MAX_PLAYERS) reset_bot_slot(*this, slot);
    std::uint8_t followup = 0;
    // Kept apart from the removal's packets, so that a failed followup hands over its own drops
    // and a successful one is appended after the removal.
    Packets seated;
    if (!driver.failed() && seats_duels(driver.mode())) {
        followup = apply_committed_value(driver.fill_duel_seats(true), FillForm::None, seated);
    }
    // A followup of 0, which is also the value when the mode has no duel seats, is not an error.
    if (driver.failed() || followup == 2) {
        return std::unexpected(execution_failure(
            "managed bot " + named + " duel-seat followup did not reach the kernel",
            dropped(seated)));
    }
    world_change::append(out, std::move(seated));
    return out;
}

}  // namespace qz_server::server
