/*
 * Adds a velocity impulse to one actor's body and returns the updated candidate. The refusals come
 * before the first write; the change is then made on a copy of the occupant, which replaces the
 * old slot contents at the end. Velocity is held twice, in double and in single precision, and
 * both forms are set together so that they agree.
 */
#include "machine/movement/Knockback.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "machine/base/Assert.hpp"
#include "machine/model/MovementFloatState.hpp"

namespace QzGameMachine::Step::Internal {

namespace {

using QzGamelogicModel::Vec3F32;
using QzGamelogicModel::Geometry::Float64::Vec3;

}  // namespace

std::expected<Candidate, Error> applyMovementImpulse(Candidate candidate, ActorId actor,
                                                     const Vec3F32& impulse) {
    if (!Vec3F32::stable(impulse)) {
        return std::unexpected(Error::invalidState{});
    }
    const ActiveSlot* active = Core::occupantOf(candidate.core, actor);
    if (active == nullptr) {
        return std::unexpected(Error::actorUnavailable{actor});
    }
    // The lookup gives a pointer to const, so the edit needs its own copy; it reaches the core
    // only through setSlot below.
    ActiveSlot occupant = *active;
    AlivePlayer* body = bodyOf(occupant.actor.life);
    if (body == nullptr) {
        return std::unexpected(Error::playerNotAlive{actor});
    }
    if (!body->movement.has_value()) {
        return std::unexpected(Error::invalidState{});
    }

    const Vec3 push = MovementF64::promoteVec(impulse);
    const Vec3& before = body->movement->velocity;
    const Vec3 velocity{before.x + push.x, before.y + push.y, before.z + push.z};
    const Vec3F32 stored = MovementF64::projectVec(velocity);
    // A sum beyond single precision would leave a body the invariant
    // refuses; the body stops where it is instead, so that no frame that
    // pushes it is refused.
    if (!Vec3F32::stable(stored)) {
        body->movement->velocity = Vec3{0.0, 0.0, 0.0};
        body->velocity = Vec3F32{};
    } else {
        // The unrounded sum is kept: 16777216 plus a push of 1 stays 16777217 here, while the
        // stored form rounds back to 16777216.
        body->movement->velocity = velocity;
        body->velocity = stored;
    }

    const std::optional<SlotIndex> slot = SlotIndex::tryOf(actor.slot);
    QZ_ASSERT(slot.has_value());  // occupantOf found the actor there
    SlotCell cell = Core::slotAt(candidate.core, *slot);
    cell.phase = SlotPhase::active(std::move(occupant));
    candidate.core = Core::setSlot(std::move(candidate.core), *slot, std::move(cell));
    return candidate;
}

}  // namespace QzGameMachine::Step::Internal
