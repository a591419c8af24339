#include "machine/step/Regeneration.hpp"

#include <cstdint>
#include <limits>

#include "machine/actor/StepInternal.hpp"

namespace QzGameMachine::Step::Internal {

namespace {

// min(value + amount, max(value, cap)): the cap stops growth, never lowers.
int64_t regenerated(int64_t value, uint64_t amount, int64_t cap) {
    const int64_t ceiling = (value > cap) ? value : cap;
    // Exact in 128 bits; a result at most the ceiling and at least the value fits back.
    const __int128 grown = static_cast<__int128>(value) + static_cast<__int128>(amount);
    return (grown < ceiling) ? static_cast<int64_t>(grown) : ceiling;
}

}  // namespace

AlivePlayer advanceBodyCadence(const Rules& rules, GameTime now, AlivePlayer body) {
    if (body.runtime.powerupUntil.has_value() && *body.runtime.powerupUntil < now.value) {
        body.runtime.powerupUntil.reset();
    }
    if (body.runtime.nextCadenceAt > now.value) {
        return body;
    }
    body.resources.health = regenerated(body.resources.health, rules.healthRegen, regenMaxHealth);
    body.resources.armor = regenerated(body.resources.armor, rules.armorRegen, regenMaxArmor);
    uint64_t next = 0;
    if (__builtin_add_overflow(now.value, regenReloadMs, &next)) {
        next = std::numeric_limits<uint64_t>::max();
    }
    body.runtime.nextCadenceAt = next;
    return body;
}

}  // namespace QzGameMachine::Step::Internal
