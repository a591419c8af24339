/*
 * Chooses a weapon for a target and, for a bot with nothing to aim at, an item and a way to walk
 * to it. An item's score comes from how much of it the bot can still use; sight and distance turn
 * that score into a priority, and the highest priority wins. The walking direction is then probed
 * relative to a view the caller has already turned. These functions keep no state between calls.
 */
#include "machine/bot/ModernItems.hpp"

#include <array>
#include <limits>

#include "machine/bot/Primitives.hpp"

namespace QzGameMachine {

namespace {

constexpr double closeRange = 1800.0;
constexpr double shaftPreferredShare = 0.8;
constexpr double rocketRange = 9000.0;

// Clearance of a direction whose probe meets nothing.
constexpr double unblockedClearance = 100000.0;
constexpr double openClearance = 1500.0;

constexpr int64_t inSightWeight = 4;
constexpr int64_t outOfSightWeight = 1;

// Above cap a resource earns nothing more; weight is the worth of one missing unit.
struct ItemNeed {
    int64_t cap;
    int64_t weight;
};

// The kind numbers must match those in needOf; in both, any kind above 3 counts as cells.
int64_t currentOf(const Resources& r, uint8_t pickupKind) {
    switch (pickupKind) {
        case 0:
            return r.health;
        case 1:
            return r.armor;
        case 2:
            return r.slugs;
        case 3:
            return r.rockets;
        default:
            return r.cells;
    }
}

ItemNeed needOf(uint8_t pickupKind) {
    switch (pickupKind) {
        case 0:
            return {180, 4};
        case 1:
            return {150, 3};
        case 2:
            return {20, 1};
        case 3:
            return {30, 1};
        default:
            return {40, 1};
    }
}

// Each order holds all eight directions, ahead first and behind last. The two mirror each other
// left to right, so bots in odd and even slots go round an obstacle on opposite sides.
constexpr std::array<uint64_t, 8> evenSlotOrder = {0, 1, 7, 2, 6, 3, 5, 4};
constexpr std::array<uint64_t, 8> oddSlotOrder = {0, 7, 1, 6, 2, 5, 3, 4};

}  // namespace

BotWeapon intelligentWeapon(const DecisionContext& context, const ActorCandidate& target) {
    const double d = distanceBetween(context.position, target.position);
    const Resources& r = context.resources;
    // Close in, the shaft needs only cells and its range is not checked; the rocket is the last
    // resort.
    if (d < closeRange) {
        if (r.cells > 0) {
            return BotWeapon::shaft;
        }
        return r.slugs > 0 ? BotWeapon::rail : BotWeapon::rocket;
    }
    // With a shaft range of 3000, this holds up to 2400 inclusive.
    if (d <= context.shaftRange * shaftPreferredShare && r.cells > 0) {
        return BotWeapon::shaft;
    }
    if (d < rocketRange && r.rockets > 0) {
        return BotWeapon::rocket;
    }
    // Reached at 9000 and beyond, or nearer when there are no rockets.
    if (r.slugs > 0) {
        return BotWeapon::rail;
    }
    return r.rockets > 0 ? BotWeapon::rocket : BotWeapon::shaft;
}

PlayerInput withWeapon(PlayerInput input, BotWeapon weapon) {
    input.fire1 = weapon == BotWeapon::rail;
    input.fire2 = weapon == BotWeapon::rocket;
    input.fire3 = weapon == BotWeapon::shaft;
    return input;
}

int64_t neededItemScore(const Resources& resources, const ItemCandidate& item) {
    const ItemNeed need = needOf(item.pickupKind);
    // A resource above its cap gives a negative difference, held to 0: health 200 against 180
    // counts as no need.
    __int128 deficit = static_cast<__int128>(need.cap) - currentOf(resources, item.pickupKind);
    deficit = (deficit >= 0) ? deficit : 0;
    const __int128 amount = item.amount;
    // Health 150 and an item of 50 leave a deficit of 30, so the score is 4 * 30 = 120.
    const __int128 score = need.weight * ((amount <= deficit) ? amount : deficit);
    constexpr __int128 ceiling = std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>((score <= ceiling) ? score : ceiling);
}

double itemPriority(const DecisionContext& context, const ItemCandidate& item) {
    // Widened first, since a score held at the 64-bit maximum times 4 would overflow.
    const __int128 weighted = static_cast<__int128>(neededItemScore(context.resources, item)) *
                              (context.canSee(item.position) ? inSightWeight : outOfSightWeight);
    const double d = distanceBetween(context.position, item.position);
    // A score of 120 at distance 600 gives 0.8 in sight and 0.2 out of sight.
    return static_cast<double>(weighted) / ((d > 1.0) ? d : 1.0);
}

std::optional<ItemCandidate> tryDesiredItem(const DecisionContext& context) {
    std::optional<ItemCandidate> choice;
    double choicePriority = 0.0;
    for (const ItemCandidate& item : context.items) {
        // Must come before the comparison, because the first item to reach it is accepted whatever
        // its priority.
        if (neededItemScore(context.resources, item) <= 0) {
            continue;
        }
        const double priority = itemPriority(context, item);
        if (!choice || choicePriority < priority) {
            choice = item;
            choicePriority = priority;
        }
    }
    return choice;
}

uint64_t itemMovementDirection(const DecisionContext& context, const View& view) {
    const std::array<uint64_t, 8>& order = (context.slot % 2 == 0) ? evenSlotOrder : oddSlotOrder;
    // Every direction passed on the way is blocked, so the best so far is
    // the best of the blocked ones; direction 0 comes first in both orders.
    uint64_t best = order[0];
    double bestClearance = 0.0;
    for (size_t i = 0; i < order.size(); ++i) {
        // A probe that meets nothing becomes 100000.0, which passes the open test and ends the
        // search.
        const double clearance = context.wallDistance(view, order[i]).value_or(unblockedClearance);
        if (clearance > openClearance) {
            return order[i];
        }
        if (i == 0 || clearance > bestClearance) {
            best = order[i];
            bestClearance = clearance;
        }
    }
    return best;
}

}  // namespace QzGameMachine
