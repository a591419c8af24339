/*
 * Stores a human player's input in its slot and, when the life has a physical presence, passes the
 * ready button on to the readiness rules. The rewind claim is worked out here from the buttons,
 * the view time and the pose revision the body has at this moment, and is stored inside the input.
 */
#include "machine/step/InputLatch.hpp"

#include <utility>
#include <variant>
#include <vector>

#include "machine/actor/SlotAccess.hpp"
#include "machine/step/Readiness.hpp"

namespace QzGameMachine {

namespace {

// The order of the tests is the rule: fire1 with fire2 claims the rail, while fire2 with fire3
// claims nothing.
std::optional<uint64_t> tryClaimWeaponCode(const PlayerInput& input) {
    if (input.fire1) return railClaimCode;
    if (input.fire2) return std::nullopt;
    if (input.fire3) return shaftClaimCode;
    return std::nullopt;
}

std::optional<uint64_t> tryBodyPoseRevision(const PlayerLife& life) {
    if (const AlivePlayer* alive = std::get_if<AlivePlayer>(&life.value))
        return alive->poseRevision.value;
    if (const DeadPlayer* dead = std::get_if<DeadPlayer>(&life.value))
        return dead->body.poseRevision.value;
    return std::nullopt;
}

// All three parts must be present; one missing part means no claim at all, never a partial one.
std::optional<RewindClaim> tryRewindClaim(const PlayerInput& input, const PlayerLife& life,
                                          std::optional<uint64_t> viewTimeMs) {
    const std::optional<uint64_t> weaponCode = tryClaimWeaponCode(input);
    const std::optional<uint64_t> poseRevision = tryBodyPoseRevision(life);
    if (!viewTimeMs || !poseRevision || !weaponCode) return std::nullopt;
    return RewindClaim{*viewTimeMs, *poseRevision, *weaponCode};
}

}  // namespace

std::expected<Commit, Error> applyLatchPlayerInput(const VersionedState& state, ActorId actor,
                                                   PlayerInput input, int64_t sequence,
                                                   std::optional<uint64_t> viewTimeMs) {
    std::expected<ActiveSlot, Error> active = requireActiveSlot(state.core, actor);
    if (!active) return std::unexpected(active.error());
    if (ActorKind::humanOf(active->actor.kind) == nullptr)
        return std::unexpected(Error::wrongActorKind{actor});
    Actor occupant = std::move(active->actor);
    // Both fields are overwritten, so whatever sequence or claim the caller left in input is not
    // kept.
    input.sequence = sequence;
    input.rewindClaim = tryRewindClaim(input, occupant.life, viewTimeMs);
    occupant.input = input;
    // Read before the occupant is moved into the core, since its life can't be relied on
    // afterwards.
    const bool present = PlayerLife::physicallyPresent(occupant.life);
    Core core = state.core;
    setActiveActor(core, actor, std::move(occupant));
    // The input is committed even without a presence; only the readiness step is skipped.
    if (!present) return finishCommit(state, std::move(core), {});
    // Runs on the core that already holds the new input, so both changes land in one commit.
    std::vector<TransientEffect> effects = declareReadinessIn(core, actor, input.ready);
    return finishCommit(state, std::move(core), std::move(effects));
}

}  // namespace QzGameMachine
