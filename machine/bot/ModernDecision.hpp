// One decision of a modern bot brain, for a managed bot or an NPC alike.
#pragma once

#include "machine/bot/DecisionContext.hpp"
#include "machine/types/Body.hpp"
#include "machine/types/Bot.hpp"

namespace QzGameMachine {

struct ModernDecision {
    ModernBotStateV1 state;
    PlayerInput input;

    friend constexpr bool operator==(const ModernDecision&, const ModernDecision&) = default;
};

// The brain's next state and input from the input it decided last and the
// context of this moment. The motor generator draws for bursts (only with a
// target), for a new wander move (only when the last one ran out) and once
// for the random jump; the aim generator twice when the error goal is
// redrawn. Cannot fail; allocates nothing.
ModernDecision decideModernV1(const ModernBotStateV1& state, const PlayerInput& previous,
                              const DecisionContext& context);

}  // namespace QzGameMachine
