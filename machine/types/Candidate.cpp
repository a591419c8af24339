/*
 * Refuses effect lists above 4080 entries whole rather than truncating them, and opens a
 * transaction as a working copy with no effects and no match end.
 */
#include "machine/types/Candidate.hpp"

#include <utility>

namespace QzGameMachine {

// The cap is inclusive: 4000 effects and 80 more pass, 4000 and 81 yield nothing.
std::optional<TransientEffectBuilder> TransientEffectBuilder::tryAppend(
    TransientEffectBuilder builder, std::span<const TransientEffect> more) {
    // Both sizes are bounded by memory, so the sum cannot wrap.
    if (builder.effects.size() + more.size() > maxTransientEffectsPerCommit) return std::nullopt;
    builder.effects.insert(builder.effects.end(), more.begin(), more.end());
    return builder;
}

std::optional<TransientEffects> TransientEffects::tryOfList(std::vector<TransientEffect> list) {
    if (list.size() > maxTransientEffectsPerCommit) return std::nullopt;
    return TransientEffects(std::move(list));
}

Candidate Candidate::start(const VersionedState& state) {
    return Candidate{VersionedState::version(state), state.core, {}, std::nullopt};
}

}  // namespace QzGameMachine
