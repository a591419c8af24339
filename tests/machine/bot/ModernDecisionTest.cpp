/*
 * Pins down decideModernV1 draw by draw. The tests build a bot state, a previous input and a
 * context backed by scripted wall and sight queries, then compare the returned state and input
 * with values worked out beforehand. The motor generator is part of the state, so a test can read
 * its coming values with motorValues, or pick a generator that gives the wanted roll, and predict
 * both the choice and its cost in draws. The order of draws is thus part of the contract: an
 * extra, missing or swapped draw shifts the later values. Aim errors come from a second generator,
 * aimRng, which is checked separately.
 */
#include "machine/bot/ModernDecision.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "tests/machine/bot/BotFixtures.hpp"

namespace QzGameMachine {
namespace ModernDecisionTest {
namespace {

using namespace BotFixtures;

// The brace lists in the tests depend on this field order: {false, true, true, false} is back and
// left. The index into compassButtons runs clockwise from straight ahead, so 0 is forward, 2
// right, 4 back and 6 left, the same numbering the wall queries receive.
struct Buttons {
    bool forward, back, left, right;
};

// Compass direction -> movement buttons.
constexpr Buttons compassButtons[8] = {
    {true, false, false, false}, {true, false, false, true},  {false, false, false, true},
    {false, true, false, true},  {false, true, false, false}, {false, true, true, false},
    {false, false, true, false}, {true, false, true, false},
};

// Works on a copy and replaces just the four movement buttons. Comparing withButtons(x, b) with x
// therefore asks whether x already holds exactly the buttons b, whatever its other fields are.
PlayerInput withButtons(PlayerInput input, Buttons b) {
    input.forward = b.forward;
    input.back = b.back;
    input.left = b.left;
    input.right = b.right;
    return input;
}

// How many draws lead from one generator to the other.
uint64_t drawsBetween(GameplayRng from, const GameplayRng& to) {
    // `from` is a copy, so stepping it leaves the caller's generator alone. Equality is tested
    // before the step, which makes equal generators count as 0 draws. The bound ends the search
    // when `to` does not lie ahead of `from`.
    for (uint64_t n = 0; n < 64; ++n) {
        if (from == to) {
            return n;
        }
        from = GameplayRng::next(from).rng;
    }
    ADD_FAILURE() << "more than 64 draws";
    return 64;
}

// The first generator, from seed 1 on, whose next values satisfy the wish.
GameplayRng rngWhere(uint64_t n, const std::function<bool(const std::vector<uint64_t>&)>& wish) {
    // Seeds are tried in rising order, so the same wish finds the same generator on every run and
    // the tests stay repeatable.
    for (uint64_t seed = 1; seed < 100000; ++seed) {
        const GameplayRng rng = GameplayRng::seed(seed);
        if (wish(motorValues(rng, n))) {
            return rng;
        }
    }
    // The failure is recorded without stopping the test, so a generator still has to be returned;
    // the expectations that follow may then fail as well.
    ADD_FAILURE() << "no generator found";
    return GameplayRng::seed(0);
}

// A previous input with recognisable leftovers. fire1 is set so that a decision which merely
// copies the input would show up as an unwanted shot, while sequence and kill must come through
// unchanged.
PlayerInput someInput() {
    PlayerInput input;
    input.view = View{100, -50};
    input.sequence = 5;
    input.gameTime = 3;
    input.fire1 = true;
    input.kill = true;
    return input;
}

// A brain already aiming at `target`, whose error goal is not due, with a
// move and a burst under way: one such decision draws 3 + 1 from the motor.
ModernBotStateV1 aimingBrain(BotSkill skill, ActorId target, GameTime last) {
    // `last` sets the elapsed time: with a decision at 1000 and last at 967, the bot may turn for
    // 33 ms. Naming the target beforehand spares the bot the reaction delay a new enemy would
    // cost.
    ModernBotStateV1 state = freshModern(skill, 21);
    state.target = target;
    state.lastDecisionAt = last;
    // Lies beyond each game time used with this brain, so no new error goal is drawn and aimRng
    // stays as it was, unless the state is reset.
    state.nextErrorAt = GameTime{1000000};
    // A running burst costs no start roll and no length, which leaves the three discarded draws. A
    // running move costs none, so the jump roll is the fourth draw.
    state.motor.burstTicksLeft = 5;
    state.motor.movesLeft = 5;
    return state;
}

TEST(ModernDecision, WandersWithoutEnemiesOrItemsAndNeverFires) {
    ScriptedQueries queries;  // open all round
    DecisionContext context = quietContext(queries);
    ModernBotStateV1 state = freshModern(BotSkill::standard, 11);
    PlayerInput input = someInput();
    Buttons held{};
    bool firstDecision = true;
    for (int decision = 0; decision < 60; ++decision) {
        SCOPED_TRACE(decision);
        // Starts at 17 and ends at 1964, so game time rises with each decision and elapsed time is
        // not zero.
        context.now = GameTime{17 + 33 * static_cast<uint64_t>(decision)};
        const ModernDecision result = decideModernV1(state, input, context);
        // Read from the state before the decision. Three values are enough for either branch: a
        // running move uses the first, a new move all three.
        const std::vector<uint64_t> v = motorValues(state.motor.rng, 3);

        // The expected state starts as a full copy and changes just the named fields, so a change
        // to any other compared field, such as the target or the aim generator, fails the test.
        // The expected input works the same way and so pins the view too.
        ModernBotStateV1 expectedState = state;
        expectedState.lastDecisionAt = context.now;
        PlayerInput expectedInput = input;
        expectedInput.gameTime = context.now.value;
        expectedInput.ready = true;
        expectedInput.fire1 = expectedInput.fire2 = expectedInput.fire3 = false;
        if (state.motor.movesLeft > 0) {
            // The move runs on: only the jump draws.
            expectedState.motor.movesLeft -= 1;
            expectedState.motor.rng = advanced(state.motor.rng, 1);
            expectedInput.jump = v[0] % 40 == 0;
            // A fresh brain has no move under way, so the first decision has to take the other
            // branch. Without this check, `held` could be compared before it was ever rolled.
            EXPECT_FALSE(firstDecision);
        } else {
            // Nothing blocked: a random direction, its length, the jump.
            held = compassButtons[v[0] % 8];
            // Gives 10 to 39 further decisions after this one. A direction lasts 40 decisions at
            // most, so the 60 of this loop contain at least two rolls.
            expectedState.motor.movesLeft = 10 + static_cast<int64_t>(v[1] % 30);
            expectedState.motor.rng = advanced(state.motor.rng, 3);
            expectedInput.jump = v[2] % 40 == 0;
        }
        expectedInput = withButtons(expectedInput, held);
        EXPECT_EQ(result.state, expectedState);
        EXPECT_EQ(result.input, expectedInput);
        EXPECT_FALSE(result.input.fire1 || result.input.fire2 || result.input.fire3);
        // The buttons of a running move are not stored in the state; they survive because the
        // previous input is handed back in. Both results must therefore be passed on together.
        state = result.state;
        input = result.input;
        firstDecision = false;
    }
}

TEST(ModernDecision, WanderPrefersTheMostOpenBlockedDirection) {
    const View previousView{100, -50};
    // Walls at 400 ahead and 900 behind right and behind left; the rest open.
    const auto walls = [](const View&, uint64_t d) -> std::optional<double> {
        if (d == 0) {
            return 400.0;
        }
        if (d == 3 || d == 5) {
            return 900.0;
        }
        // No value means that nothing is in the way. Such open directions cost no draw in the
        // wander loop; only a blocked direction farther away than the best so far rolls for its
        // place.
        return std::nullopt;
    };
    struct Case {
        const char* name;
        // How many coming values the wish may look at. It must exceed the highest index the wish
        // reads.
        uint64_t values;
        std::function<bool(const std::vector<uint64_t>&)> wish;
        std::function<uint64_t(const std::vector<uint64_t>&)> direction;
        uint64_t draws;  // wander loop, pick, length, jump
    };
    const std::vector<Case> cases = {
        // 400 taken, 900 taken, the second 900 is no gain and draws nothing,
        // an even pick takes the best.
        {"bestTaken", 5,
         [](const std::vector<uint64_t>& v) {
             // Traced: v[0] accepts direction 0 at 400, v[1] accepts direction 3 at 900, and
             // direction 5 ties at 900 without a roll. v[2] is even and keeps direction 3, v[3]
             // gives the length and v[4] the jump, five draws in all.
             return v[0] % 3 != 0 && v[1] % 3 != 0 && v[2] % 2 == 0;
         },
         [](const std::vector<uint64_t>&) { return uint64_t{3}; }, 5},
        // 400 refused, 900 refused, the second 900 taken; an odd pick draws
        // the direction at random.
        {"oddPickDrawsAgain", 7,
         [](const std::vector<uint64_t>& v) {
             // Here direction 3 was refused, so the best is still empty when direction 5 comes up
             // and it rolls after all. That third roll, the pick and the fresh direction bring the
             // count to seven.
             return v[0] % 3 == 0 && v[1] % 3 == 0 && v[2] % 3 != 0 && v[3] % 2 == 1;
         },
         [](const std::vector<uint64_t>& v) { return v[4] % 8; }, 7},
        // Every candidate refused: one draw for the direction.
        {"allRefused", 6,
         [](const std::vector<uint64_t>& v) {
             // With no best direction there is nothing to pick between, so the even or odd roll is
             // skipped and v[3] is already the direction.
             return v[0] % 3 == 0 && v[1] % 3 == 0 && v[2] % 3 == 0;
         },
         [](const std::vector<uint64_t>& v) { return v[3] % 8; }, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedQueries queries;
        queries.wall = walls;
        DecisionContext context = quietContext(queries);
        ModernBotStateV1 state = freshModern(BotSkill::novice, 1);
        state.motor.rng = rngWhere(c.values, c.wish);
        const std::vector<uint64_t> v = motorValues(state.motor.rng, c.draws);

        const ModernDecision result = decideModernV1(state, someInput(), context);
        EXPECT_EQ(drawsBetween(state.motor.rng, result.state.motor.rng), c.draws);
        // Length and jump are the last two draws whatever came before them, so their indices count
        // back from the total. With 5 draws they are v[3] and v[4].
        EXPECT_EQ(result.state.motor.movesLeft, 10 + static_cast<int64_t>(v[c.draws - 2] % 30));
        EXPECT_EQ(result.input.jump, v[c.draws - 1] % 40 == 0);
        const Buttons b = compassButtons[c.direction(v)];
        EXPECT_EQ(withButtons(result.input, b), result.input);
        // The wander loop probes with the previous input's view.
        ASSERT_EQ(queries.wallCalls.size(), 8u);
        for (uint64_t d = 0; d < 8; ++d) {
            EXPECT_EQ(queries.wallCalls[d].first, previousView);
            EXPECT_EQ(queries.wallCalls[d].second, d);
        }
    }
}

TEST(ModernDecision, BurstDrawsOnlyWithATarget) {
    struct Case {
        const char* name;
        double distance;
        bool visibleAtPosition;
        int64_t burstBefore;
        // For example, 5 and 6 leave 0 and 1 and start a burst, while 7 and 9 leave 2 and 4 and do
        // not. The value has no effect where no roll is made.
        uint64_t firstOutput;  // low 31 bits mod 5 decide a burst
        uint64_t burstDraws;
        // The length is 10 to 19. It is left empty for the two starting cases because it depends
        // on the generator found, which is not known in this table.
        std::optional<int64_t> burstAfter;  // none: 10 + second value mod 10
        bool enemy = true;
    };
    const std::vector<Case> cases = {
        {"runningBurstCountsDown", 3000, true, 4, 0, 3, 3},
        {"inRangeStarts0", 3000, true, 0, 5, 5, std::nullopt},
        {"inRangeStarts1", 5000, true, 0, 6, 5, std::nullopt},
        {"inRangeNoBurst", 3000, true, 0, 7, 4, 0},
        {"inRangeNoBurst4", 3000, true, 0, 9, 4, 0},
        {"outOfRangeInSight", 6000, true, 0, 0, 4, 0},
        {"outOfRangeOnlyTheLeadPointInSight", 6000, false, 0, 0, 3, 0},
        {"noTargetResets", 3000, true, 7, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedQueries queries;
        const bool atPosition = c.visibleAtPosition;
        // The enemy stands at x 0 and moves along x, so a predicted point has x other than 0.
        // Without sight of the position itself, only such a point is visible: the bot still has a
        // target and spends the three discarded draws, but skips the burst roll.
        queries.see = [atPosition](const Vec3& p) { return atPosition || p.x != 0.0; };
        DecisionContext context = quietContext(queries);
        if (c.enemy) {
            context.actors = {actorAt(4, {0, 0, -c.distance}, 1,
                                      QzGamelogicModel::RespawnTeam::unassigned, {50, 0, 0})};
        }
        ModernBotStateV1 state = freshModern(BotSkill::standard, 3);
        state.motor.burstTicksLeft = c.burstBefore;
        state.motor.movesLeft = 3;  // the move runs on: only the jump draws besides
        state.motor.rng = rngWithOutputAt(0, c.firstOutput);
        const std::vector<uint64_t> v = motorValues(state.motor.rng, 2);

        const ModernDecision result = decideModernV1(state, someInput(), context);
        // The added one is the jump roll, which is drawn with or without a target. Out of range
        // but in sight, the start roll is still spent although 0 would start a burst, hence 4 and
        // not 3.
        EXPECT_EQ(drawsBetween(state.motor.rng, result.state.motor.rng), c.burstDraws + 1);
        EXPECT_EQ(result.state.motor.burstTicksLeft,
                  c.burstAfter.value_or(10 + static_cast<int64_t>(v[1] % 10)));
        EXPECT_EQ(result.state.motor.movesLeft, 2);
    }
}

TEST(ModernDecision, ANewEnemySetsTheTargetButTheBotFollowsItems) {
    ScriptedQueries queries;
    DecisionContext context = quietContext(queries);
    context.now = GameTime{1000};
    const ActorCandidate enemy = actorAt(4, {3000, 0, 0});
    // Actor 2 shares the slot that the strafe arithmetic below uses for the bot, so it must not
    // become the target although it is listed first.
    context.actors = {actorAt(2, {0, 0, 0}), enemy};
    context.items = {ItemCandidate{{0, 0, 2000}, 50, 0}};  // health right behind

    ModernBotStateV1 state = freshModern(BotSkill::standard, 8);
    state.motor.rng = rngWithOutputAt(0, 0);  // a burst starts
    const std::vector<uint64_t> v = motorValues(state.motor.rng, 8);
    const PlayerInput previous = PlayerInput{};

    const ModernDecision result = decideModernV1(state, previous, context);

    // Burst start and length, three discarded, direction and length of the
    // move, the jump.
    ModernBotStateV1 expectedState = state;
    // The wander roll is made and its length kept even though the item then decides where the bot
    // walks. Leaving that roll out when an item is present would shift the jump to another value.
    expectedState.motor.rng = advanced(state.motor.rng, 8);
    expectedState.motor.burstTicksLeft = 10 + static_cast<int64_t>(v[1] % 10);
    expectedState.motor.movesLeft = 10 + static_cast<int64_t>(v[6] % 30);
    expectedState.lastDecisionAt = GameTime{1000};
    expectedState.target = enemy.actor;
    // The standard bot reacts after 180 ms: 1000 + 180. Until then the enemy is the target, but
    // the view and the movement still follow the item.
    expectedState.acquireAt = GameTime{1180};
    EXPECT_EQ(result.state, expectedState);

    // The first decision of a fresh brain turns by 32 * 1000 toward the item
    // at yaw 32767, not toward the enemy at 16383, and walks ahead.
    PlayerInput expectedInput = previous;
    expectedInput.gameTime = 1000;
    expectedInput.ready = true;
    expectedInput.view = View{32000, 0};
    expectedInput = withButtons(expectedInput, compassButtons[0]);
    expectedInput.jump = v[7] % 40 == 0;
    EXPECT_EQ(result.input, expectedInput);

    // The wander loop probes with the previous view, the item direction with
    // the new one.
    ASSERT_EQ(queries.wallCalls.size(), 9u);
    EXPECT_EQ(queries.wallCalls[7].first, previous.view);
    EXPECT_EQ(queries.wallCalls[8].first, (View{32000, 0}));

    // 180 ms later the bot aims: the error goal is drawn, the view turns by
    // 32 * 180 toward the enemy, still too far off to fire; it strafes left
    // (slot 2 in the second strafe period) and the standard bot never jumps
    // while aiming.
    context.now = GameTime{1180};
    const std::vector<uint64_t> r = outputs(result.state.aimRng, 2);
    const ModernDecision aiming = decideModernV1(result.state, result.input, context);
    // Two draws from aimRng, yaw first and then pitch, each mapped to -350 up to 350. For example,
    // a remainder of 0 gives -350 and 700 gives 350.
    const View goal{static_cast<int64_t>(r[0] % 701) - 350, static_cast<int64_t>(r[1] % 701) - 350};

    expectedState = result.state;
    expectedState.motor.rng = advanced(result.state.motor.rng, 4);
    expectedState.motor.burstTicksLeft -= 1;
    expectedState.motor.movesLeft -= 1;
    expectedState.lastDecisionAt = GameTime{1180};
    // Once the delay has run out the field goes back to zero, which marks that no reaction is
    // pending.
    expectedState.acquireAt = GameTime{0};
    expectedState.aimRng = advanced(result.state.aimRng, 2);
    expectedState.aimErrorGoal = goal;
    expectedState.aimError = goal;  // 4 * 180 covers any goal within 350
    // The next error goal is due 600 ms after this one: 1180 + 600.
    expectedState.nextErrorAt = GameTime{1780};
    EXPECT_EQ(aiming.state, expectedState);

    expectedInput = result.input;
    expectedInput.gameTime = 1180;
    // The turn is limited to 5760, so yaw ends at 26240 and is still far from 16383; the error in
    // yaw makes no difference yet. Pitch is within reach and lands exactly on its error.
    expectedInput.view = View{32000 - 5760, goal.pitch};
    expectedInput = withButtons(expectedInput, compassButtons[6]);
    expectedInput.jump = false;
    EXPECT_EQ(aiming.input, expectedInput);
}

// The numbers that differ by skill and that the firing test needs: turning speed in angle units
// per millisecond, the largest miss that still fires, and how long a strafe side is held.
struct SkillCase {
    BotSkill skill;
    uint64_t turnPerMs;
    int64_t tolerance;
    uint64_t strafePeriodMs;
};

constexpr SkillCase skillCases[] = {
    {BotSkill::novice, 12, 512, 1400},
    {BotSkill::standard, 32, 256, 800},
    {BotSkill::expert, 70, 128, 450},
};

TEST(ModernDecision, FiresOnlyWhenTheTurnedViewIsWithinTheTolerance) {
    const ActorCandidate enemy = actorAt(4, {1000, 0, 0});  // aim view (16383, 0)
    for (const SkillCase& s : skillCases) {
        // 33 is the elapsed time from 967 to 1000. The limits are 396, 1056 and 2310 units for the
        // three skills.
        const int64_t turn = static_cast<int64_t>(s.turnPerMs * 33);  // a novice turns 396
        const struct {
            const char* name;
            View previous;
            bool fires;
        } cases[] = {
            {"yawAtTheTolerance", {16383 - turn - s.tolerance, 0}, true},
            {"yawOneBeyond", {16383 - turn - s.tolerance - 1, 0}, false},
            {"yawFromTheOtherSide", {16383 + turn + s.tolerance, 0}, true},
            {"pitchAtTheTolerance", {16383, -turn - s.tolerance}, true},
            {"pitchOneBeyond", {16383, turn + s.tolerance + 1}, false},
            {"onTarget", {16383, 0}, true},
        };
        // Traced for the novice: from 16383 - 396 - 512 = 15475 the view turns to 15871, exactly
        // 512 short, and fires. One unit further back it ends 513 short and holds fire. This shows
        // that the turned view counts, not the previous one.
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(s.skill) << " " << c.name);
            ScriptedQueries queries;
            DecisionContext context = quietContext(queries);
            context.now = GameTime{1000};  // outside the expert's jump window
            context.actors = {enemy};
            ModernBotStateV1 state = aimingBrain(s.skill, enemy.actor, GameTime{967});
            state.motor.rng = rngWithOutputAt(3, 0);  // the random jump would fire
            PlayerInput previous = someInput();
            previous.view = c.previous;

            const ModernDecision result = decideModernV1(state, previous, context);
            EXPECT_EQ(drawsBetween(state.motor.rng, result.state.motor.rng), 4u);
            EXPECT_EQ(result.state.aimRng, state.aimRng);  // the goal is not due

            // Moves at most `turn` toward the goal and stops on it instead of passing it.
            const auto approach = [turn](int64_t from, int64_t to) {
                return from + ((to - from > turn) ? turn : (to - from < -turn) ? -turn : to - from);
            };
            PlayerInput expected = previous;
            expected.gameTime = 1000;
            expected.ready = true;
            expected.view = View{approach(c.previous.yaw, 16383), approach(c.previous.pitch, 0)};
            // Within 2500 it backs off; the strafe side follows the slot and
            // the period; nobody jumps while aiming outside the window.
            const bool evenSide = (2 + 1000 / s.strafePeriodMs) % 2 == 0;
            expected = withButtons(expected, {false, true, !evenSide, evenSide});
            expected.jump = false;
            expected.fire1 = false;
            expected.fire2 = false;
            expected.fire3 = c.fires;  // the shaft at 1000
            EXPECT_EQ(result.input, expected);
        }
    }
}

TEST(ModernDecision, TheExpertJumpsInTheWindowWhileAiming) {
    const ActorCandidate enemy = actorAt(4, {1000, 0, 0});
    const struct {
        const char* name;
        BotSkill skill;
        uint64_t now;
        // 0 is a roll that would jump, since 0 % 40 is 0, and 1 is one that would not. In the
        // window the output is 1, so the jump can only come from the window; after it the output
        // is 0, so a roll that counted would show.
        uint64_t jumpOutput;  // the fourth draw
        bool aiming;
        bool jump;
    } cases[] = {
        {"windowStart", BotSkill::expert, 3200, 1, true, true},
        {"windowEnd", BotSkill::expert, 3219, 1, true, true},
        {"afterTheWindowTheRollIsIgnored", BotSkill::expert, 3220, 0, true, false},
        {"noviceNeverWhileAiming", BotSkill::novice, 3200, 0, true, false},
        {"standardNeverWhileAiming", BotSkill::standard, 3210, 0, true, false},
        {"notAimingTheRollDecides", BotSkill::expert, 3200, 0, false, true},
        {"notAimingNoRollNoJump", BotSkill::expert, 3200, 1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedQueries queries;
        DecisionContext context = quietContext(queries);
        context.now = GameTime{c.now};
        if (c.aiming) {
            context.actors = {enemy};
        }
        ModernBotStateV1 state = aimingBrain(c.skill, enemy.actor, GameTime{c.now - 33});
        if (!c.aiming) {
            // Burst and target are cleared together with the actor list, so that no draw precedes
            // the jump and its roll is the first value.
            state.motor.burstTicksLeft = 0;
            state.target = std::nullopt;
        }
        // Aiming draws three before the jump; wandering on draws none.
        state.motor.rng = rngWithOutputAt(c.aiming ? 3 : 0, c.jumpOutput);
        PlayerInput previous = someInput();
        // Already on the enemy's yaw, so whenever the bot aims it also fires, and fire3 below
        // tells the two modes apart.
        previous.view = View{16383, 0};
        const ModernDecision result = decideModernV1(state, previous, context);
        EXPECT_EQ(result.input.jump, c.jump);
        EXPECT_EQ(result.input.fire3, c.aiming);
    }
}

TEST(ModernDecision, StrafeSideBySlotParityAndClearanceFromTheNewView) {
    // 3000 lies between the distances for backing off and closing in, so the expected buttons show
    // the strafe side alone.
    const ActorCandidate enemy = actorAt(5, {0, 0, -3000});  // aim view (0, 0)
    const View previousView{-1000, 0};
    const View newView{0, 0};  // 32 * 100 covers the turn
    struct Case {
        const char* name;
        uint64_t slot;
        std::vector<uint64_t> blockedWithNewView;
        Buttons buttons;
    };
    const std::vector<Case> cases = {
        // now 1000: period 1 of 800; slot 2 starts left, slot 3 right
        {"evenSlotOddSideGoesLeft", 2, {}, {false, false, true, false}},
        {"oddSlotEvenSideGoesRight", 3, {}, {false, false, false, true}},
        {"leftBlockedFallsBackRight", 2, {6}, {false, false, false, true}},
        {"rightBlockedFallsBackLeft", 3, {2}, {false, false, true, false}},
        {"bothBlocked", 3, {2, 6}, {false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedQueries queries;
        const std::vector<uint64_t> blocked = c.blockedWithNewView;
        queries.wall = [blocked, newView](const View& view, uint64_t d) -> std::optional<double> {
            for (const uint64_t b : blocked) {
                if (b == d && view == newView) {
                    // Exactly 1500 counts as blocked and 1500.5 as clear, which pins both sides of
                    // the limit. Since a block is reported for the turned view alone, probing with
                    // the previous view would find both sides clear and strafe into the wall.
                    return 1500.0;
                }
            }
            return 1500.5;  // blocked with no other view, and clear
        };
        DecisionContext context = quietContext(queries);
        context.now = GameTime{1000};
        context.slot = c.slot;
        context.actors = {enemy};
        const ModernBotStateV1 state = aimingBrain(BotSkill::standard, enemy.actor, GameTime{900});
        PlayerInput previous = someInput();
        previous.view = previousView;
        const ModernDecision result = decideModernV1(state, previous, context);
        EXPECT_EQ(result.input.view, newView);
        EXPECT_EQ(withButtons(result.input, c.buttons), result.input);
        EXPECT_TRUE(result.input.fire3);
    }

    // Far away it closes in, when the way ahead is clear.
    ScriptedQueries queries;
    DecisionContext context = quietContext(queries);
    context.now = GameTime{1000};
    // Half a unit beyond 8500 is enough to close in. Slot 2 in period 1 still strafes left, so
    // forward and left are held together.
    context.actors = {actorAt(5, {0, 0, -8500.5})};
    const ModernDecision far =
        decideModernV1(aimingBrain(BotSkill::standard, ActorId{5, OccupantEpoch{1}}, GameTime{900}),
                       someInput(), context);
    EXPECT_EQ(withButtons(far.input, {true, false, true, false}), far.input);

    // Close by it backs off only when the way back is clear.
    queries.wall = [](const View&, uint64_t d) -> std::optional<double> {
        // Only straight back is blocked. At 2499.5 the bot would back off, so what remains is the
        // strafe to the left; the distance does not make it walk forward instead.
        return d == 4 ? std::optional<double>{1000.0} : std::nullopt;
    };
    context.actors = {actorAt(5, {0, 0, -2499.5})};
    const ModernDecision near =
        decideModernV1(aimingBrain(BotSkill::standard, ActorId{5, OccupantEpoch{1}}, GameTime{900}),
                       someInput(), context);
    EXPECT_EQ(withButtons(near.input, {false, false, true, false}), near.input);
}

TEST(ModernDecision, AnEarlierGameTimeForgetsTheTargetWithElapsedZero) {
    ScriptedQueries queries;
    DecisionContext context = quietContext(queries);
    context.now = GameTime{4000};
    const ActorCandidate enemy = actorAt(4, {1000, 0, 0});
    context.actors = {enemy};
    // Gives the bot something to turn to while it is still reacting to the enemy. Without it an
    // unchanged view would prove nothing about the elapsed time.
    context.items = {ItemCandidate{{0, 0, 2000}, 50, 0}};
    ModernBotStateV1 state = aimingBrain(BotSkill::standard, enemy.actor, GameTime{5000});
    // Left at 5500, this would hold back the next error goal for 1500 ms of the rewound time, so
    // the reset has to clear it along with the target and both error views.
    state.nextErrorAt = GameTime{5500};
    state.aimError = View{100, 100};
    state.aimErrorGoal = View{200, 200};
    PlayerInput previous = someInput();
    previous.view = View{1000, 30};

    const ModernDecision result = decideModernV1(state, previous, context);
    // The same enemy is a new target again: the delay runs from now.
    EXPECT_EQ(result.state.target, enemy.actor);
    EXPECT_EQ(result.state.acquireAt, GameTime{4180});
    EXPECT_EQ(result.state.lastDecisionAt, GameTime{4000});
    EXPECT_EQ(result.state.aimError, (View{0, 0}));
    EXPECT_EQ(result.state.aimErrorGoal, (View{0, 0}));
    EXPECT_EQ(result.state.nextErrorAt, GameTime{0});
    // No time passed: the item turn does not move the view.
    EXPECT_EQ(result.input.view, previous.view);
    EXPECT_FALSE(result.input.fire1 || result.input.fire2 || result.input.fire3);
}

TEST(ModernDecision, TheAimErrorDriftsWithoutAnAimView) {
    ScriptedQueries queries;
    DecisionContext context = quietContext(queries);
    context.now = GameTime{1100};
    const ActorCandidate enemy = actorAt(4, {1000, 0, 0});
    context.actors = {enemy};
    ModernBotStateV1 state = aimingBrain(BotSkill::standard, enemy.actor, GameTime{1000});
    state.acquireAt = GameTime{1150};  // still reacting
    // Larger than a drawn goal can be, so that 100 ms of drift stops on the way and the rate
    // becomes visible.
    state.aimErrorGoal = View{1000, -1000};
    const ModernDecision result = decideModernV1(state, someInput(), context);
    EXPECT_EQ(result.state.aimError, (View{400, -400}));  // 4 per ms for 100 ms
    EXPECT_EQ(result.state.aimRng, state.aimRng);
    // The error moves in the state alone. With no aim view and no item to follow, the view the
    // player sees stays put.
    EXPECT_EQ(result.input.view, someInput().view);
    EXPECT_FALSE(result.input.fire3);
}

TEST(ModernDecision, OnlyTheChosenRocketLeadsTheAim) {
    const ActorCandidate enemy =
        actorAt(4, {0, 0, -6000}, 1, QzGamelogicModel::RespawnTeam::unassigned, {300, 0, 0});
    const struct {
        const char* name;
        int64_t rockets;
        // The lead is 0.4 times the velocity of 300. Its angle is atan(120 / 6000), about 0.02
        // radians, which at roughly 65536 units to the turn is 208.6, cut to 208.
        View view;  // a lead of 120 units at 6000 is 208 angle units
        bool fire1, fire2;
    } cases[] = {
        {"rocketLeads", 40, {208, 0}, false, true},
        {"railAimsAtThePosition", 0, {0, 0}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedQueries queries;
        DecisionContext context = quietContext(queries);
        context.now = GameTime{1000};
        context.resources.rockets = c.rockets;
        context.actors = {enemy};
        PlayerInput previous = someInput();
        // Halfway between the two goals, so either case has to turn, and a view that was simply
        // left alone would pass neither.
        previous.view = View{104, 0};  // within 32 * 100 of both
        const ModernDecision result = decideModernV1(
            aimingBrain(BotSkill::standard, enemy.actor, GameTime{900}), previous, context);
        EXPECT_EQ(result.input.view, c.view);
        EXPECT_EQ(result.input.fire1, c.fire1);
        EXPECT_EQ(result.input.fire2, c.fire2);
        EXPECT_FALSE(result.input.fire3);
    }
}

TEST(ModernDecision, TheFirstDecisionOfAFreshBrainSeesElapsedEqualToNow) {
    for (const uint64_t now : {uint64_t{0}, uint64_t{100}, uint64_t{1000}}) {
        SCOPED_TRACE(now);
        ScriptedQueries queries;
        DecisionContext context = quietContext(queries);
        context.now = GameTime{now};
        context.items = {ItemCandidate{{2000, 0, 0}, 50, 0}};  // at yaw 16383
        const ModernDecision result =
            decideModernV1(freshModern(BotSkill::standard, 4), PlayerInput{}, context);
        const int64_t turned = static_cast<int64_t>(32 * now);
        // Traced: 0 ms turns nothing, 100 ms turns 3200, and 1000 ms would allow 32000 but stops
        // at the item's yaw of 16383.
        EXPECT_EQ(result.input.view.yaw, turned < 16383 ? turned : 16383);
        EXPECT_EQ(result.state.lastDecisionAt, GameTime{now});
    }
}

TEST(ModernDecision, SameBrainSameInputSameContextSameDecision) {
    ScriptedQueries queries;
    queries.wall = [](const View& v, uint64_t d) -> std::optional<double> {
        // Makes the distance depend on both view and direction, so two brains whose views drift
        // apart would soon see different walls. Adding 40000 keeps the left side of the remainder
        // positive for the yaws in use.
        return static_cast<double>((v.yaw + 40000) % 2000) + static_cast<double>(d) * 100.0;
    };
    DecisionContext context = quietContext(queries);
    context.actors = {
        actorAt(4, {2500, 10, -300}, 1, QzGamelogicModel::RespawnTeam::unassigned, {10, 0, 20})};
    context.items = {ItemCandidate{{100, 0, 100}, 25, 1}};
    ModernBotStateV1 a = freshModern(BotSkill::expert, 99);
    ModernBotStateV1 b = a;
    PlayerInput ia, ib;
    for (uint64_t i = 0; i < 40; ++i) {
        context.now = GameTime{i * 33};
        const ModernDecision ra = decideModernV1(a, ia, context);
        const ModernDecision rb = decideModernV1(b, ib, context);
        // Stops at the first difference, because each brain is fed its own results and later
        // decisions would differ merely as a consequence.
        ASSERT_EQ(ra, rb);
        a = ra.state;
        ia = ra.input;
        b = rb.state;
        ib = rb.input;
    }
    // Makes sure the run reached the enemy code; two brains that only wandered would agree without
    // testing it.
    EXPECT_TRUE(a.target.has_value());
}

}  // namespace
}  // namespace ModernDecisionTest
}  // namespace QzGameMachine
