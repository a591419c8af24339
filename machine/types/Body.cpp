#include "machine/types/Body.hpp"

#include <bit>

#include "machine/MovementFloatState.hpp"
#include "machine/Text.hpp"

namespace QzGameMachine {

using QzGamelogicModel::Vec3F32;
using QzGamelogicModel::Geometry::Float64::Vec3;

namespace {

using QzGamelogicModel::Geometry::Float64::finite;

}  // namespace

CanonicalMovementState canonicalMovementAt(const Vec3F32& position) {
    return CanonicalMovementState{MovementF64::promoteVec(position), Vec3{0.0, 0.0, 0.0}};
}

bool CanonicalMovementState::wellFormed(const CanonicalMovementState& m) {
    return finite(m.position) && finite(m.velocity);
}

bool CanonicalMovementState::projectsTo(const CanonicalMovementState& m, const Vec3F32& position,
                                        const Vec3F32& velocity) {
    return MovementF64::projectVec(m.position) == position &&
           MovementF64::projectVec(m.velocity) == velocity;
}

bool PlayerLife::numericallySupported(const PlayerLife& life) {
    const AlivePlayer* body = nullptr;
    if (const auto* alive = std::get_if<AlivePlayer>(&life.value)) {
        body = alive;
    } else if (const auto* dead = std::get_if<DeadPlayer>(&life.value)) {
        body = &dead->body;
    } else {
        return true;
    }
    if (!Vec3F32::stable(body->position) || !Vec3F32::stable(body->velocity)) {
        return false;
    }
    if (!body->movement) {
        return true;
    }
    return CanonicalMovementState::wellFormed(*body->movement) &&
           CanonicalMovementState::projectsTo(*body->movement, body->position, body->velocity);
}

bool SpawnSiteF32::stable(const SpawnSiteF32& site) {
    return QzGamelogicModel::Vec3F32::stable(site.position);
}

bool PlayerLife::physicallyPresent(const PlayerLife& life) {
    return !std::holds_alternative<Absent>(life.value);
}

std::string repr(const View& view, unsigned /*prec*/) {
    return Text::record(
        {{"yaw", Text::integer(view.yaw, 0)}, {"pitch", Text::integer(view.pitch, 0)}});
}

}  // namespace QzGameMachine
