/*
 * Doubles the player radius as a 64-bit integer, then converts once to float bits.
 */
#include "machine/RespawnTransaction.hpp"

namespace QzGameMachine {

QzGamelogicModel::F32Bits telefragDiameter(const Rules& rules) {
    const int64_t radius = rules.playerRadius;
    return QzGamelogicModel::F32Bits::fromInt(radius * 2);
}

}  // namespace QzGameMachine
