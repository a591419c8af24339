// A modern bot's weapon by distance and ammunition, and, when it has nothing
// to aim at, the world item it needs most and a walking direction toward it
// that no wall blocks. Nothing here draws from a generator.
#pragma once

#include <cstdint>
#include <optional>

#include "machine/bot/DecisionContext.hpp"
#include "machine/types/Body.hpp"

namespace QzGameMachine {

// The order of the three fire buttons.
enum class BotWeapon : uint8_t { rail = 0, rocket = 1, shaft = 2 };

// The shaft close in or within 0.8 of its range, rockets at middle range,
// else whatever has ammunition; always one of the three, and a NaN distance
// takes the last rule.
BotWeapon intelligentWeapon(const DecisionContext& context, const ActorCandidate& target);

// Exactly the weapon's fire button set; every other field kept.
PlayerInput withWeapon(PlayerInput input, BotWeapon weapon);

// weight * min(amount, max(cap - current, 0)) for the resource the item's
// kind refills. Held at 2^63 - 1, far beyond any amount a world holds.
int64_t neededItemScore(const Resources& resources, const ItemCandidate& item);

// The score, four times over when the item is in sight, per unit of
// distance (at least 1.0, which also stands in for a NaN distance).
double itemPriority(const DecisionContext& context, const ItemCandidate& item);

// The needed item of highest priority, the earliest of equals; never one
// that scores nothing.
std::optional<ItemCandidate> tryDesiredItem(const DecisionContext& context);

// The first open compass direction (nothing within 1500.0) in the slot's
// order of preference, right before left for an even slot; with none open,
// the one of greatest clearance, the earliest of equals.
uint64_t itemMovementDirection(const DecisionContext& context, const View& view);

}  // namespace QzGameMachine
