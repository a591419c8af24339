#include "machine/npc/NpcAdvance.hpp"

#include <bit>
#include <utility>
#include <vector>

#include "machine/bot/WorldQueries.hpp"
#include "machine/movement/MovementTransaction.hpp"
#include "machine/npc/NpcStep.hpp"
#include "machine/npc/NpcWeapons.hpp"
#include "machine/types/EntityTable.hpp"

namespace QzGameMachine::Machine {

namespace World = QzGamelogicModel::Geometry::Float64;

std::expected<Commit, Error> advanceNpcsWithGeometry(const World::Geometry& geometry,
                                                     const VersionedState& state, uint64_t deltaMs,
                                                     uint64_t inaccuracyBits) {
    const std::vector<NpcEntity>& npcs = *state.core.entities.npcs;
    if (npcs.empty()) {
        return finishCommit(state, state.core, {});
    }
    if (deltaMs == 0 || deltaMs > maxMovementTickMs) {
        return std::unexpected(Error::unsupportedGeometryQueryInput{});
    }
    const uint8_t dtMs = static_cast<uint8_t>(deltaMs);
    const double inaccuracy = std::bit_cast<double>(inaccuracyBits);

    // Every NPC decides and moves against the state the command began with.
    // The brains ask the same world about the same state, so the same ray
    // asked twice (by one brain or two) is traced once.
    TraceMemo sight(geometry);
    std::vector<NpcEntity> stepped;
    stepped.reserve(npcs.size());
    for (uint64_t i = 0; i < npcs.size(); ++i) {
        std::expected<NpcEntity, Error> next =
            stepNpc(geometry, state, npcs, i, npcs[i], dtMs, inaccuracy, &sight);
        if (!next.has_value()) {
            return std::unexpected(next.error());
        }
        stepped.push_back(std::move(*next));
    }

    // Each shot sees what the shots before it did; the fired records travel
    // beside the core, whose own NPC array is replaced at the end.
    const Shared<std::vector<NpcEntity>> steppedArray(std::move(stepped));
    Core core = state.core;
    core.entities.npcs = steppedArray;
    std::expected<NpcFireRecords, Error> pass = fireNpcsInPlace(geometry, core, *steppedArray);
    if (!pass.has_value()) {
        return std::unexpected(pass.error());
    }
    if (pass->effects.size() > maxNpcAdvanceEffects) {
        return std::unexpected(Error::transientEffectLimitExceeded{});
    }
    core.entities.npcs = Shared<std::vector<NpcEntity>>(std::move(pass->npcs));
    return finishCommit(state, std::move(core), std::move(pass->effects));
}

}  // namespace QzGameMachine::Machine
