/*
 * Gives an active actor a new name by copying its record, changing the name and committing a core
 * with the copy put back.
 */
#include "machine/spawn/DisplayNames.hpp"

#include <string>
#include <utility>

#include "machine/actor/SlotAccess.hpp"

namespace QzGameMachine {

std::expected<Commit, Error> applySetDisplayName(const VersionedState& state, ActorId actor,
                                                 std::string_view name) {
    if (name.size() > maxDisplayNameBytes) return std::unexpected(Error::invalidState{});
    std::expected<ActiveSlot, Error> active = requireActiveSlot(state.core, actor);
    if (!active) return std::unexpected(active.error());
    // The record is the slot's own copy, so every field but the name is carried over unchanged.
    Actor renamed = std::move(active->actor);
    renamed.name = std::string(name);
    return finishCommit(state, replaceActiveActor(state.core, actor, std::move(renamed)), {});
}

}  // namespace QzGameMachine
