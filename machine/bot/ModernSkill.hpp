// The constants that tell the three modern skills apart.
#pragma once

#include <cstdint>

#include "machine/base/Assert.hpp"
#include "machine/types/Bot.hpp"

namespace QzGameMachine {

struct ModernSkillConstants {
    uint64_t reactionDelayMs;      // from a new target to the first aimed decision
    uint64_t errorGoalLifetimeMs;  // between redraws of the aim error goal
    uint64_t errorDriftPerMs;      // angle units the aim error moves per ms
    uint64_t turnPerMs;            // angle units the view turns per ms
    int64_t fireTolerance;         // angle units, inclusive, in yaw and in pitch
    uint64_t strafeSidePeriodMs;
    bool timedJump;  // jumps while aiming in the first 20 ms of every 1600
};

inline constexpr ModernSkillConstants noviceSkill{420, 900, 2, 12, 512, 1400, false};
inline constexpr ModernSkillConstants standardSkill{180, 600, 4, 32, 256, 800, false};
inline constexpr ModernSkillConstants expertSkill{70, 350, 10, 70, 128, 450, true};

inline const ModernSkillConstants& modernSkillConstants(BotSkill skill) {
    switch (skill) {
        case BotSkill::novice:
            return noviceSkill;
        case BotSkill::standard:
            return standardSkill;
        case BotSkill::expert:
            return expertSkill;
    }
    QZ_UNREACHABLE();
}

}  // namespace QzGameMachine
