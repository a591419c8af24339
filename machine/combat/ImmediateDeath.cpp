/*
 * Kills a body by sending its health plus armour through Internal::applyDamageCandidate, so these
 * deaths share the path of ordinary damage. applyRespawnTelefrag adds the checks a spawn needs and
 * then joins that path through applyImmediateDeath.
 */
#include "machine/combat/ImmediateDeath.hpp"

#include <optional>
#include <utility>

#include "machine/combat/DamagePipeline.hpp"
#include "machine/combat/Guards.hpp"
#include "machine/types/Match.hpp"
#include "machine/types/Rules.hpp"

namespace QzGameMachine::Combat {

namespace {

// Health plus armour as a natural; a negative sum counts 0. The damage path
// passes over resources a telefrag cannot turn into damage.
uint64_t immediateDeathAmount(const Resources& resources) {
    // The sum is taken in 128 bits so that it cannot overflow. 100 health and 50 armour give 150;
    // -10 and 5 give -5, which counts as 0.
    const __int128 total =
        static_cast<__int128>(resources.health) + static_cast<__int128>(resources.armor);
    return total < 0 ? 0 : static_cast<uint64_t>(total);
}

}  // namespace

std::expected<Candidate, Error> applyImmediateDeath(Candidate candidate, ActorId killer,
                                                    ActorId victim, ImmediateDeathCause cause) {
    // The target holds its own copy of the body, read before the candidate is moved into the
    // damage path.
    const std::expected<Combatant, Error> target = requireAliveCombatant(candidate.core, victim);
    if (!target.has_value()) {
        return std::unexpected(target.error());
    }
    const uint64_t amount = immediateDeathAmount(target->body.resources);
    return Internal::applyDamageCandidate(std::move(candidate), killer, victim, amount,
                                          damageCauseOf(cause), cause, false);
}

std::expected<Candidate, Error> applyRespawnTelefrag(Candidate candidate, ActorId spawner,
                                                     ActorId victim) {
    if (std::expected<void, Error> pair = validateTelefragPair(spawner, victim); !pair) {
        return std::unexpected(pair.error());
    }
    // This reference reads into the candidate, so the checks that use it must come before the move
    // in the final return.
    const Core& core = candidate.core;
    if (core.match.phase == MatchPhase::postMatch) {
        return std::unexpected(Error::unsupportedCombatPhase{});
    }
    if (!Rules::armorAbsorbSupported(core.rules)) {
        return std::unexpected(Error::unsupportedArmorAbsorb{core.rules.armorAbsorb.bits});
    }
    // The spawner comes first, so its error is the one returned when neither is alive. Resources
    // are tested for the victim alone.
    for (const ActorId actor : {spawner, victim}) {
        std::expected<Combatant, Error> alive = requireAliveCombatant(core, actor);
        if (!alive) {
            return std::unexpected(alive.error());
        }
        // The respawn waits for a victim the telefrag cannot kill.
        if (actor == victim && !telefragResourcesSupported(alive->body.resources)) {
            return std::unexpected(Error::unsupportedTelefragResources{victim});
        }
    }
    return applyImmediateDeath(std::move(candidate), spawner, victim,
                               ImmediateDeathCause::telefrag);
}

}  // namespace QzGameMachine::Combat
