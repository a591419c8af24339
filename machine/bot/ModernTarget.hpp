// How a modern bot picks the enemy it fights, whether that enemy is in
// sight, the view that points at it, the reaction delay before its first
// aimed decision and the wandering error that spoils its aim. The only
// randomness is the brain's own aim generator.
#pragma once

#include <cstdint>
#include <optional>

#include "machine/bot/DecisionContext.hpp"
#include "machine/types/Body.hpp"
#include "machine/types/Bot.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine {

// The largest aim error amplitude: a sixteenth of a turn.
inline constexpr int64_t maxAimErrorAmplitude = 4096;

// In sight at its position, or else at the point a rocket fired now would
// meet it (lead time distance / rocket speed, at least the minimum lead,
// which also stands in for a NaN). There is no view cone.
bool candidateVisible(const DecisionContext& context, const ActorCandidate& candidate);

// The stored target while it is still a visible enemy (even when another is
// nearer); otherwise the nearest visible enemy. Another occupant epoch in
// the stored slot is another actor.
std::optional<ActorCandidate> tryModernTarget(const std::optional<ActorId>& stored,
                                              const DecisionContext& context);

struct AimedCandidate {
    ActorId actor;
    View view;

    friend constexpr bool operator==(const AimedCandidate&, const AimedCandidate&) = default;
};

// The view at the candidate; only the rocket (fire2 in the input being
// built) leads it.
AimedCandidate candidateAim(const PlayerInput& input, const DecisionContext& context,
                            const ActorCandidate& candidate);

// The skill's aim error amplitude from the context's inaccuracy.
double scaledInaccuracy(BotSkill skill, double inaccuracy);

// A new aim error goal, uniform over -A..A in each component up to the
// modulo's bias, A = floor(amplitude) held to 0..4096 (NaN gives 0). Always
// two draws from the aim generator, yaw first.
ModernBotStateV1 sampleAimError(ModernBotStateV1 state, double amplitude);

// No target, no error, nothing pending; skill, generators and the last
// decision time are kept.
ModernBotStateV1 forgetTarget(ModernBotStateV1 state);

struct AimAcquisition {
    ModernBotStateV1 state;
    std::optional<View> aimView;  // none while reacting or without a target
};

// The reaction delay: a new target first waits the skill's reaction delay;
// from the first decision at or after the deadline the aim view is given.
AimAcquisition acquireAim(ModernBotStateV1 state, GameTime now,
                          const std::optional<AimedCandidate>& aimed);

}  // namespace QzGameMachine
