/*
 * Checks the enumeration tables at compile time against the machine's own numbering, so a drift
 * between the two stops the build and costs nothing at run time.
 */
#include "machine/bridge/schema/Enumerations.hpp"

#include "machine/model/Respawn.hpp"
#include "machine/types/Command.hpp"
#include "machine/types/EntityTable.hpp"
#include "machine/types/SoundKind.hpp"

namespace QzGameMachine::Bridge::Schema {

namespace {

constexpr bool codesArePositions(const Enumeration& e) {
    for (size_t i = 0; i < e.variants.size(); ++i) {
        if (e.variants[i].code != i) return false;
    }
    return true;
}

// Covers just the tables listed in schemaEnumerations; a new one must be added there to be
// checked.
constexpr bool allCodesArePositions() {
    for (const auto* e : schemaEnumerations) {
        if (!codesArePositions(*e)) return false;
    }
    return true;
}

}  // namespace

static_assert(allCodesArePositions());
static_assert(gameModeVariants.size() == QzGamelogicModel::respawnModeCount);
static_assert(static_cast<uint64_t>(QzGamelogicModel::RespawnMode::sacrifice) == 7);
static_assert(soundKindVariants.size() == soundKindCount);
static_assert(static_cast<uint64_t>(HitscanWeapon::rail) == 0 &&
              static_cast<uint64_t>(HitscanWeapon::shaft) == 1);
// Shaft is 2 here but 1 in HitscanWeapon, so the two weapon tables are not interchangeable.
static_assert(Command::fireWeapon::rail == 0 && Command::fireWeapon::rocket == 1 &&
              Command::fireWeapon::shaft == 2);

}  // namespace QzGameMachine::Bridge::Schema
