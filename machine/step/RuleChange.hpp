// change-rules: one rule value of a running game.
#pragma once

#include <cstdint>
#include <expected>

#include "machine/commit/Commit.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Rules.hpp"

namespace QzGameMachine {

// The installed items the rules keep, the mode's objective entities, the
// runtime triggers and the NPCs fit the wire numbers for world entities.
bool worldItemBudgetFits(const Core& core, const Rules& rules);

// Replaces one field of the rules and nothing else: no body, score, item or
// match is adjusted; readers see the new value from the next command on.
// Every refusal is ruleChangeUnsupported with the key and value as given.
std::expected<Commit, Error> applyChangeRules(const VersionedState& state, RuleKey key,
                                              uint64_t value);

}  // namespace QzGameMachine
