// One map trigger fired on one actor: a teleport moves the body to its
// destination and telefrags the living bodies there, a kill volume kills the
// body, a push (jump pad) replaces its velocity. Due times keep a trigger
// from firing again at once: a push cools down itself, a teleport cools down
// the exits it is linked to and stays ready for the next actor, a kill never
// cools down. Whether the actor touches the trigger is for the caller to say.
#pragma once

#include <cstdint>
#include <expected>

#include "machine/commit/Commit.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine {

inline constexpr uint64_t runtimeTriggerCooldown = 100;  // ms

// activate-runtime-trigger. Refused, with nothing changed, for an index
// outside the table (invalidState), a trigger not yet due, a cooldown past
// the clock, a bad link, and then whatever the actor's body refuses: a kill
// refuses a dead or spectating actor with combatantNotAlive, a teleport or
// push with playerNotAlive.
std::expected<Commit, Error> applyActivateRuntimeTrigger(const VersionedState& state, ActorId actor,
                                                         uint16_t trigger);

}  // namespace QzGameMachine
