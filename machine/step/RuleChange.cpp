#include "machine/step/RuleChange.hpp"

#include <utility>

#include "machine/model/Respawn.hpp"
#include "machine/types/WorldCatalog.hpp"

namespace QzGameMachine {

namespace {

// The whole-state invariant requires a positive rocket speed, so a speed the
// key's range admits (−0.0, negatives) would otherwise fail the commit with
// the wrong error.
bool rocketSpeedPositive(uint64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value)) > 0;
}

}  // namespace

// The NPCs count with the runtime triggers, as spawning counts them.
bool worldItemBudgetFits(const Core& core, const Rules& rules) {
    static const InstalledWorldItemCatalog noItems;
    const InstalledWorld* world = Core::worldOf(core);
    return worldEntityAllocationFits(rules, world != nullptr ? world->items : noItems,
                                     core.runtimeTriggers->size() + core.entities.npcs->size());
}

std::expected<Commit, Error> applyChangeRules(const VersionedState& state, RuleKey key,
                                              uint64_t value) {
    const Error refused = Error::ruleChangeUnsupported{key, value};
    const Core& core = state.core;

    if (!supports(key, value)) return std::unexpected(refused);
    if (core.rules.mode == QzGamelogicModel::RespawnMode::sacrifice && key == RuleKey::timeLimit &&
        value != 0)
        return std::unexpected(refused);
    if (key == RuleKey::rocketSpeed && !rocketSpeedPositive(value)) return std::unexpected(refused);

    std::optional<Rules> rules = Rules::trySet(core.rules, key, value);
    if (!rules) return std::unexpected(refused);
    if (!worldItemBudgetFits(core, *rules)) return std::unexpected(refused);

    Core next = core;
    next.rules = std::move(*rules);
    return finishCommit(state, std::move(next), {});
}

}  // namespace QzGameMachine
