#include "machine/combat/ArmorBlow.hpp"

#include <optional>

#include "machine/combat/Guards.hpp"
#include "machine/model/Model.hpp"

namespace QzGameMachine::ProjectileTransaction {

namespace {

using QzGamelogicModel::F32Bits;

// Held at the bounds of the stored integers; only amounts near 2^63, which
// no rocket comes near, reach them.
int64_t held(__int128 value) {
    if (value < static_cast<__int128>(INT64_MIN)) {
        return INT64_MIN;
    }
    if (value > static_cast<__int128>(INT64_MAX)) {
        return INT64_MAX;
    }
    return static_cast<int64_t>(value);
}

}  // namespace

std::expected<Resources, Error> tryResourcesAfterBlow(const Rules& rules,
                                                      const Resources& resources, uint64_t amount) {
    // One rounding of the exact amount, also past 2^32.
    const F32Bits product =
        F32Bits::mul(F32Bits::fromInt(static_cast<__int128>(amount)), rules.armorAbsorb);
    const std::optional<uint64_t> share = Combat::armorShareOf(product.bits, amount);
    if (!share.has_value()) {
        return std::unexpected(Error::unsupportedArmorAbsorb{rules.armorAbsorb.bits});
    }
    const __int128 shareWide = static_cast<__int128>(*share);
    const __int128 absorbed = shareWide <= resources.armor ? shareWide : resources.armor;
    Resources after = resources;
    after.health =
        held(static_cast<__int128>(resources.health) - (static_cast<__int128>(amount) - absorbed));
    after.armor = held(static_cast<__int128>(resources.armor) - absorbed);
    return after;
}

}  // namespace QzGameMachine::ProjectileTransaction
