// The initialize-bot-brain command: a managed bot gets its decision state
// once, and its latched input starts over.
#pragma once

#include <cstdint>
#include <expected>

#include "machine/commit/Commit.hpp"
#include "machine/types/Bot.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine {

// What a bot's input becomes with its brain: no angles, no buttons, issued
// at 0, and ready pressed.
PlayerInput botBrainInput();

// Refuses, in this order, an actor that is not the current occupant, a
// human, and a bot that already has a brain (of any profile).
std::expected<Commit, Error> applyInitializeBotBrain(const VersionedState& state, ActorId actor,
                                                     BotProfile profile, uint64_t seed);

}  // namespace QzGameMachine
