// Every bot decision, of a managed bot or of an NPC, goes through decideBot:
// the brain's form picks the procedure, and the new state goes back into the
// same form. Also the module's reference values, which the start-up check of
// the brains' determinism uses.
#pragma once

#include "machine/bot/DecisionContext.hpp"
#include "machine/model/Respawn.hpp"
#include "machine/types/Body.hpp"
#include "machine/types/Bot.hpp"

namespace QzGameMachine {

struct BotDecisionResult {
    BotBrain brain;
    PlayerInput input;

    friend constexpr bool operator==(const BotDecisionResult&, const BotDecisionResult&) = default;
};

// An empty brain gives the previous input back unchanged; a dummy brain is
// kept and only its input changes.
BotDecisionResult decideBot(const BotBrain& brain, const PlayerInput& previous,
                            const DecisionContext& context);

// Slot 2 at the origin, health 100, armour 0, slugs 20, rockets 40, cells
// 40, nobody and nothing around, everything in sight and no wall anywhere,
// game time 17, inaccuracy 350.0, rocket speed 15000.0, shaft range 5000.0,
// free for all, no team.
DecisionContext emptyDecisionContext();
// Slot 3, occupant epoch 1, at (1.0, 0.0, 0.0) and at rest.
ActorCandidate teamCandidate(QzGamelogicModel::RespawnTeam team);
// The empty context with one enemy without a team at (1000.0, 0.0, 0.0).
DecisionContext visibleEnemyContext();
// View (0, 0), sequence 0, no claim, issued at 0, only ready held.
PlayerInput initialBotInput();

// A legacy brain of seed 7 decides the same twice over from the same
// arguments. Computed once.
bool independentBotDraws();

}  // namespace QzGameMachine
