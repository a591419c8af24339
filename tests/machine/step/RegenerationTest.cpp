/*
 * Checks how a body's health, armor and powerup change with time. advanceBodyCadence takes rules,
 * a game time and a body and returns the new body, so the table test compares whole bodies and the
 * second test feeds each result into the next call. Growth waits for nextCadenceAt, which then
 * moves on, while an ended powerup is cleared whether or not growth is due.
 */
#include "machine/step/Regeneration.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>

#include "tests/machine/types/CoreFixtures.hpp"

namespace QzGameMachine::Step::Internal {
namespace RegenerationTest {
namespace {

using namespace QzGameMachine::CoreFixtures;

constexpr uint64_t maxMs = std::numeric_limits<uint64_t>::max();

Rules regenRules(uint64_t healthRegen, uint64_t armorRegen) {
    Rules rules;
    rules.healthRegen = healthRegen;
    rules.armorRegen = armorRegen;
    return rules;
}

// The fields that must not change get distinct values, so the comparison of whole bodies shows any
// of them being touched. protectedUntil and nextFireAt lie before some of the tested times and
// must still survive.
AlivePlayer cadenceBody(int64_t health, int64_t armor, std::optional<uint64_t> powerupUntil,
                        uint64_t nextCadenceAt) {
    AlivePlayer body = bodyAt(vec(0x41200000u, 0, 0xC1200000u));
    body.velocity = vec(0x3F800000u, 0, 0);
    body.resources = Resources{health, armor, 11, 12, 13};
    body.runtime.powerupUntil = powerupUntil;
    body.runtime.protectedUntil = 4000;
    body.runtime.nextFireAt = 3000;
    body.runtime.nextCadenceAt = nextCadenceAt;
    body.poseRevision = PoseRevision{9};
    return body;
}

TEST(StepRegeneration, CadenceCases) {
    struct Case {
        const char* label;
        uint64_t healthRegen;
        uint64_t armorRegen;
        int64_t health;
        int64_t armor;
        std::optional<uint64_t> powerupUntil;
        uint64_t dueAt;
        uint64_t nowMs;
        // Expected afterwards.
        int64_t healthAfter;
        int64_t armorAfter;
        std::optional<uint64_t> powerupAfter;
        uint64_t dueAfter;
    };
    // Growth is due once now reaches dueAt, and the next time counts from now: due at 1000 but
    // advanced at 5555 gives a single step and 6555. Growth stops at 100 health and 50 armor, so
    // 95 and 45 plus 10 end there, while 150 and 80 stay. A powerup until 5000 is kept at 5000 and
    // cleared at 5001. At maxMs - 500, adding 1000 would wrap, so the next time becomes maxMs.
    const Case cases[] = {
        {"caps stop growth", 10, 10, 95, 45, std::nullopt, 1000, 1000, 100, 50, std::nullopt, 2000},
        {"below the caps", 10, 10, 20, 10, std::nullopt, 1000, 1000, 30, 20, std::nullopt, 2000},
        {"above the caps neither grows nor decays", 10, 10, 150, 80, std::nullopt, 1000, 1000, 150,
         80, std::nullopt, 2000},
        {"at the caps", 10, 10, 100, 50, std::nullopt, 0, 0, 100, 50, std::nullopt, 1000},
        {"largest rules", 200, 200, 1, 0, std::nullopt, 0, 0, 100, 50, std::nullopt, 1000},
        {"zero rules still advance the time", 0, 0, 40, 5, std::nullopt, 1000, 1500, 40, 5,
         std::nullopt, 2500},
        {"not yet due", 10, 10, 50, 20, std::nullopt, 2000, 1999, 50, 20, std::nullopt, 2000},
        {"a late advance regenerates once, from now", 10, 10, 50, 20, std::nullopt, 1000, 5555, 60,
         30, std::nullopt, 6555},
        {"powerup ending now stays", 10, 10, 50, 20, 5000, 9000, 5000, 50, 20, 5000, 9000},
        {"powerup ended a millisecond ago goes", 10, 10, 50, 20, 5000, 9000, 5001, 50, 20,
         std::nullopt, 9000},
        {"powerup goes and regeneration is due", 10, 10, 50, 20, 5000, 5001, 5001, 60, 30,
         std::nullopt, 6001},
        {"next time saturates", 10, 10, 50, 20, std::nullopt, 0, maxMs - 500, 60, 30, std::nullopt,
         maxMs},
        {"next time at the top", 10, 10, 50, 20, std::nullopt, maxMs, maxMs, 60, 30, std::nullopt,
         maxMs},
        {"huge health is kept", 10, 10, std::numeric_limits<int64_t>::max(), 0, std::nullopt, 0, 0,
         std::numeric_limits<int64_t>::max(), 10, std::nullopt, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const AlivePlayer before = cadenceBody(c.health, c.armor, c.powerupUntil, c.dueAt);
        AlivePlayer expected = before;
        expected.resources.health = c.healthAfter;
        expected.resources.armor = c.armorAfter;
        expected.runtime.powerupUntil = c.powerupAfter;
        expected.runtime.nextCadenceAt = c.dueAfter;
        EXPECT_EQ(
            advanceBodyCadence(regenRules(c.healthRegen, c.armorRegen), GameTime{c.nowMs}, before),
            expected);
    }
}

// The body is carried from call to call. Steps fall at 0, 1000 and 2000, so health goes 10, 17,
// 24, 31 and the calls between them add nothing.
TEST(StepRegeneration, OncePerPeriodAcrossAdvances) {
    const Rules rules = regenRules(7, 3);
    AlivePlayer body = cadenceBody(10, 0, std::nullopt, 0);
    const uint64_t advances[] = {0, 999, 1000, 1500, 1999, 2000, 2001};
    const int64_t healthAfter[] = {17, 17, 24, 24, 24, 31, 31};
    const int64_t armorAfter[] = {3, 3, 6, 6, 6, 9, 9};
    for (std::size_t i = 0; i < std::size(advances); ++i) {
        SCOPED_TRACE(advances[i]);
        body = advanceBodyCadence(rules, GameTime{advances[i]}, body);
        EXPECT_EQ(body.resources.health, healthAfter[i]);
        EXPECT_EQ(body.resources.armor, armorAfter[i]);
    }
    EXPECT_EQ(body.runtime.nextCadenceAt, 3000u);
}

}  // namespace
}  // namespace RegenerationTest
}  // namespace QzGameMachine::Step::Internal
