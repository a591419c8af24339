/*
 * Tests the legacy bot's decision step by step and as a whole, and the dummy bot's input. A
 * decision looks for a target, picks a weapon, adds noise to the aim, turns the view part of the
 * way, then continues or chooses a movement and finally rolls for a jump. All chance comes from
 * one generator carried in the state, so the order and number of draws are part of the behaviour.
 * The tests work out the same draws beforehand and compare the complete state and input.
 * Generators whose first output is chosen force particular branches.
 */
#include "machine/bot/Legacy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "machine/bot/Primitives.hpp"
#include "tests/machine/bot/BotFixtures.hpp"
#include "tests/support/Bits.hpp"

namespace QzGameMachine {
namespace LegacyTest {
namespace {

using namespace BotFixtures;
using TestSupport::bits;

// The four movement keys of one direction. Two of them together give a diagonal.
struct Buttons {
    bool forward, back, left, right;
};

// Indexed by direction and going clockwise from forward: 1 is forward and right, 4 is straight
// back, 7 is forward and left. The same indices are passed to the wall probes, so the order must
// agree with them.
constexpr Buttons compassButtons[8] = {
    {true, false, false, false}, {true, false, false, true},  {false, false, false, true},
    {false, true, false, true},  {false, true, false, false}, {false, true, true, false},
    {false, false, true, false}, {true, false, true, false},
};

// Writes all four keys, pressed or not, so a key held from an earlier decision is released. The
// other fields stay as they were.
PlayerInput withButtons(PlayerInput input, Buttons b) {
    input.forward = b.forward;
    input.back = b.back;
    input.left = b.left;
    input.right = b.right;
    return input;
}

// The shaft hold is kept in the field legacyCounter, and moveTicks in movesLeft.
LegacyBotStateV1 legacyState(GameplayRng rng, int64_t shaftHold, int64_t moveTicks) {
    return LegacyBotStateV1{rng, shaftHold, moveTicks};
}

// The sequence, rewind claim, throwSoul and kill must pass through a legacy decision, while the
// pressed fire2 must be released when there is no shot.
PlayerInput someInput() {
    PlayerInput input;
    input.view = View{100, -50};
    input.sequence = 5;
    input.rewindClaim = RewindClaim{1, 2, 1};
    input.gameTime = 3;
    input.fire2 = true;
    input.throwSoul = true;
    input.kill = true;
    return input;
}

TEST(LegacyBot, DrawKeepsTheLow31Bits) {
    // All 64 output bits are set, so the upper 33 must be masked off to give 0x7FFFFFFF.
    const LegacyBotStateV1 state = legacyState(rngWithOutputAt(0, ~uint64_t{0}), 4, 6);
    const LegacyDraw d = draw(state);
    EXPECT_EQ(d.value, 0x7FFFFFFFu);
    EXPECT_EQ(d.state, legacyState(advanced(state.rng, 1), 4, 6));
}

TEST(LegacyBot, WithoutEnemiesItWandersAndNeverFires) {
    ScriptedQueries queries;  // no wall anywhere
    DecisionContext context = quietContext(queries);
    context.actors = {actorAt(2, {0, 0, 0})};  // only itself
    // The shaft hold of 5 must fall to 0 at the first decision without a target, and zero moves
    // left forces a new movement at once.
    LegacyBotStateV1 state = legacyState(GameplayRng::seed(7), 5, 0);
    PlayerInput input = someInput();
    Buttons held{};
    // A movement lasts at most 39 further decisions, so 50 rounds include at least two choices of
    // direction as well as the countdown between them.
    for (int decision = 0; decision < 50; ++decision) {
        SCOPED_TRACE(decision);
        context.now = GameTime{17 + 33 * static_cast<uint64_t>(decision)};
        // Looks ahead on a copy of the generator; the state itself is not advanced.
        const std::vector<uint64_t> v = motorValues(state.rng, 3);
        const LegacyDecision result = decideLegacyV1(state, input, context);

        LegacyBotStateV1 expectedState = state;
        expectedState.legacyCounter = 0;
        PlayerInput expectedInput = input;
        expectedInput.gameTime = context.now.value;
        expectedInput.ready = true;
        expectedInput.fire1 = expectedInput.fire2 = expectedInput.fire3 = false;
        // While a movement runs on, the jump roll is the only draw. The keys are kept from the
        // previous input.
        if (state.movesLeft > 0) {
            expectedState.movesLeft -= 1;
            expectedState.rng = advanced(state.rng, 1);
            expectedInput.jump = v[0] % 40 == 0;
        } else {
            held = compassButtons[v[0] % 8];  // every probe none: one draw
            // Gives 10 to 39 decisions; a draw of 64, for instance, gives 10 + 64 % 30 = 14.
            expectedState.movesLeft = 10 + static_cast<int64_t>(v[1] % 30);
            expectedState.rng = advanced(state.rng, 3);
            expectedInput.jump = v[2] % 40 == 0;
        }
        expectedInput = withButtons(expectedInput, held);
        EXPECT_EQ(result.state, expectedState);
        EXPECT_EQ(result.input, expectedInput);
        // Without a shot the movement probes see the previous view.
        for (const auto& call : queries.wallCalls) {
            EXPECT_EQ(call.first, input.view);
        }
        queries.wallCalls.clear();
        state = result.state;
        input = result.input;
    }
}

TEST(LegacyBot, SelectWeapon) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double distance;
        int64_t shaftHold;
        bool targetVisible, leadVisible;
        uint64_t firstValue;
        BotWeapon weapon;
        uint64_t draws;
    };
    // A running hold keeps the shaft at any distance without a draw. In range the draw modulo 5
    // decides: 0 and 1 give shaft, 2 and 3 rocket, 4 rail, so 7 gives rocket. Out of range, a lone
    // visible lead means rocket without a draw, and a lone visible target goes by parity. With
    // both visible, 3 and 6 give rail but 4 gives rocket, so parity is not the rule there. For the
    // NaN case, 6 would have meant shaft in range.
    const std::vector<Case> cases = {
        {"heldShaftFarAway", 9000, 3, true, true, 4, BotWeapon::shaft, 0},
        {"inRange0", 1000, 0, true, true, 0, BotWeapon::shaft, 1},
        {"inRange1", 1000, 0, true, false, 6, BotWeapon::shaft, 1},
        {"inRange2", 1000, 0, false, true, 7, BotWeapon::rocket, 1},
        {"inRange3", 1000, 0, true, true, 3, BotWeapon::rocket, 1},
        {"inRange4", 1000, 0, true, true, 9, BotWeapon::rail, 1},
        {"atTheRangeIsInRange", 5000, 0, true, true, 4, BotWeapon::rail, 1},
        {"farOnlyLeadVisible", 5000.5, 0, false, true, 4, BotWeapon::rocket, 0},
        {"farOnlyTargetVisibleEven", 5000.5, 0, true, false, 2, BotWeapon::rocket, 1},
        {"farOnlyTargetVisibleOdd", 5000.5, 0, true, false, 3, BotWeapon::rail, 1},
        {"farBothVisibleRail", 5000.5, 0, true, true, 3, BotWeapon::rail, 1},
        {"farBothVisibleRocket", 5000.5, 0, true, true, 4, BotWeapon::rocket, 1},
        {"nanDistanceIsFar", nan, 0, true, true, 6, BotWeapon::rail, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LegacyBotStateV1 state =
            legacyState(rngWithOutputAt(0, c.firstValue), c.shaftHold, 2);
        const LegacyWeaponChoice choice =
            selectWeapon(c.distance, 5000.0, state, c.targetVisible, c.leadVisible);
        EXPECT_EQ(choice.weapon, c.weapon);
        // Choosing a weapon only advances the generator. Starting or running down the hold is left
        // to the full decision.
        EXPECT_EQ(choice.state, legacyState(advanced(state.rng, c.draws), c.shaftHold, 2));
    }
}

TEST(LegacyBot, NoisyAimAddsScaledNoiseAndAlwaysDrawsThree) {
    const Vec3 offset{1000.0, -20.0, -3000.0};
    for (const double inaccuracy : {0.0, 100.0, 350.0}) {
        // These force the x noise to -1, to 1 and to just above 0: 0x40000000 doubled is 2^31, one
        // more than the divisor.
        for (const uint64_t first : {uint64_t{0}, uint64_t{0x7FFFFFFF}, uint64_t{0x40000000}}) {
            SCOPED_TRACE(testing::Message() << inaccuracy << " " << first);
            const LegacyBotStateV1 state = legacyState(rngWithOutputAt(0, first), 0, 0);
            const NoisyAim aim = noisyAim(inaccuracy, state, offset);
            const std::vector<uint64_t> n = motorValues(state.rng, 3);
            // Maps 0 to -1 and 2147483647 to 1. The operations must keep this order, since the
            // results are compared bit for bit.
            const auto e = [](uint64_t v) {
                return (2.0 * static_cast<double>(v)) / 2147483647.0 - 1.0;
            };
            EXPECT_EQ(bits(aim.offset.x), bits(offset.x + e(n[0]) * inaccuracy));
            EXPECT_EQ(bits(aim.offset.y), bits(offset.y + e(n[1]) * inaccuracy));
            EXPECT_EQ(bits(aim.offset.z), bits(offset.z + e(n[2]) * inaccuracy));
            // Three draws are used even without inaccuracy, so later draws do not shift when the
            // setting changes.
            EXPECT_EQ(aim.state.rng, advanced(state.rng, 3));
            if (inaccuracy == 0.0) {
                EXPECT_EQ(aim.offset, offset);
            }
        }
    }
    // The noise spans -1.0 to 1.0 exactly.
    const NoisyAim low = noisyAim(100.0, legacyState(rngWithOutputAt(0, 0), 0, 0), offset);
    EXPECT_EQ(low.offset.x, 900.0);
    // The upper half of this output is all ones and has to be ignored; the low 31 bits give the
    // largest noise, 1000 + 100 = 1100.
    const NoisyAim high =
        noisyAim(100.0, legacyState(rngWithOutputAt(0, 0xFFFFFFFF7FFFFFFFu), 0, 0), offset);
    EXPECT_EQ(high.offset.x, 1100.0);
}

TEST(LegacyBot, ApproachedNoisyView) {
    struct Case {
        int64_t current, exact, noisy, result;
    };
    // The view moves a quarter of the way to the exact aim, plus a sixteenth of the noise's
    // deviation from it. Both differences are wrapped to 16 bits, and the sum is floored and
    // wrapped. From 32000 to -32000 the difference of -64000 wraps to 1536, so the result is 32000
    // + 384 = 32384.
    const std::vector<Case> cases = {
        {32000, -32000, -32000, 32384},  // the difference wraps to 1536
        {0, 1000, 1000, 250},
        {0, 1000, 2000, 312},  // 250 + 62.5
        {0, -1000, -1000, -250},
        {0, -1001, -1001, -251},  // floor of -250.25
        {0, 0, 160, 10},
        {32760, 32760, -32760, 32761},    // the noise's deviation wraps to 16
        {32767, -32700, -32700, -32752},  // 32784 wrapped
        {-5, -5, -5, -5},
        // The sum rounds to 2^63, held at 2^63 - 1 before the wrap.
        {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max(),
         std::numeric_limits<int64_t>::max(), -1},
        {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min(),
         std::numeric_limits<int64_t>::min(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.current << " " << c.exact << " " << c.noisy);
        // Each case runs once as yaw and once as pitch. The other angle is 7 throughout, has
        // nowhere to go and must stay 7.
        EXPECT_EQ(approachedNoisyView(View{c.current, 7}, View{c.exact, 7}, View{c.noisy, 7}),
                  (View{c.result, 7}));
        EXPECT_EQ(approachedNoisyView(View{7, c.current}, View{7, c.exact}, View{7, c.noisy}),
                  (View{7, c.result}));
    }
}

TEST(LegacyBot, SelectMovementFavoursOpenSpaceAsTheInputSees) {
    ScriptedQueries queries;
    const View view{-4000, 300};
    // Any view but the input's gets a huge distance, so probing with a wrong view would take extra
    // draws and break the expected counts.
    queries.wall = [view](const View& v, uint64_t d) -> std::optional<double> {
        if (!(v == view)) {
            return 99999.0;
        }
        if (d == 1) {
            return 700.0;
        }
        if (d == 6) {
            return std::numeric_limits<double>::quiet_NaN();  // never preferred, no draw
        }
        return d == 4 ? std::optional<double>{700.0} : std::nullopt;
    };
    const DecisionContext context = quietContext(queries);
    PlayerInput input = someInput();
    input.view = view;
    // 700 at 1 taken, 700 at 4 no gain: one loop draw, an even pick, the
    // length.
    const LegacyBotStateV1 taken = legacyState(
        [] {
            // Searches for a seed whose first draw accepts direction 1 (not a multiple of 3) and
            // whose second is even, which keeps the best direction. About one seed in three fits,
            // so the loop ends quickly.
            for (uint64_t seed = 1;; ++seed) {
                const std::vector<uint64_t> v = motorValues(GameplayRng::seed(seed), 2);
                if (v[0] % 3 != 0 && v[1] % 2 == 0) {
                    return GameplayRng::seed(seed);
                }
            }
        }(),
        0, 0);
    const std::vector<uint64_t> v = motorValues(taken.rng, 3);
    const LegacyMovement m = selectMovement(taken, input, context);
    EXPECT_EQ(m.state.rng, advanced(taken.rng, 3));
    // The third draw is the length. The equal 700 at direction 4 used none, because only a
    // strictly greater distance is considered.
    EXPECT_EQ(m.state.movesLeft, 10 + static_cast<int64_t>(v[2] % 30));
    EXPECT_EQ(m.input, withButtons(input, compassButtons[1]));

    // 700 at 1 refused: 700 at 4 draws again.
    const LegacyBotStateV1 refused = legacyState(rngWithOutputAt(0, 3), 0, 0);
    const std::vector<uint64_t> w = motorValues(refused.rng, 5);
    const LegacyMovement r = selectMovement(refused, input, context);
    const uint64_t loopDraws = 2;
    // The first draw, 3, is a multiple of 3 and refuses direction 1, so no best distance is
    // recorded and direction 4 gets a draw of its own.
    const bool fourTaken = w[1] % 3 != 0;
    uint64_t direction = 0;
    uint64_t draws = loopDraws;
    // With nothing accepted there is no best direction to weigh, so the parity draw is skipped and
    // the direction is purely random.
    if (!fourTaken) {
        direction = w[draws++] % 8;
    } else if (w[draws++] % 2 == 0) {
        direction = 4;
    } else {
        // An odd parity draw discards the best direction and costs one more draw for a random one.
        // With the length that makes five, the most this layout can use.
        direction = w[draws++] % 8;
    }
    EXPECT_EQ(r.state.movesLeft, 10 + static_cast<int64_t>(w[draws] % 30));
    EXPECT_EQ(r.state.rng, advanced(refused.rng, draws + 1));
    EXPECT_EQ(r.input, withButtons(input, compassButtons[direction]));
}

TEST(LegacyBot, DecisionsWithATarget) {
    struct Case {
        const char* name;
        Vec3 position;
        Vec3 velocity;
        int64_t shaftHoldBefore;
        uint64_t firstValue;
        bool onlyLeadVisible;
        BotWeapon weapon;
        uint64_t draws;                         // besides the jump; the move runs on
        std::optional<int64_t> shaftHoldAfter;  // none: 10 + second value mod 10
        bool aimAtLead;
    };
    // The draw counts are made up of three for noise, one if the weapon is drawn and one more if a
    // new shaft hold begins. So atTheRangeRail has 1 + 3 = 4 and newShaft 1 + 1 + 3 = 5. In
    // rocketAtTheLead the time is 8000 / 15000, about 0.533, which puts the lead near x = 533.
    const std::vector<Case> cases = {
        {"heldShaftFarAway", {8000, 0, 0}, {}, 5, 0, false, BotWeapon::shaft, 3, 4, false},
        {"atTheRangeRail", {0, 0, -5000}, {}, 0, 4, false, BotWeapon::rail, 4, 0, false},
        {"newShaft", {0, 0, -3000}, {}, 0, 5, false, BotWeapon::shaft, 5, std::nullopt, false},
        {"rocketAtTheLead", {0, 0, -8000}, {1000, 0, 0}, 0, 0, true, BotWeapon::rocket, 3, 0, true},
        // 0.1 / 15000 is below the smallest lead time, which is taken instead.
        {"leadTimeRaised", {0, 0, -0.1}, {1000, 0, 0}, 0, 2, false, BotWeapon::rocket, 4, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedQueries queries;
        const bool onlyLead = c.onlyLeadVisible;
        const Vec3 position = c.position;
        // With onlyLead set, just the enemy's exact position is hidden; the lead point differs
        // from it and stays visible.
        queries.see = [onlyLead, position](const Vec3& p) { return !onlyLead || !(p == position); };
        DecisionContext context = quietContext(queries);
        context.now = GameTime{500};
        // Takes the noise out of the aim but not out of the draws, so the view can be computed
        // exactly.
        context.inaccuracy = 0.0;
        const ActorCandidate enemy =
            actorAt(6, c.position, 1, QzGamelogicModel::RespawnTeam::unassigned, c.velocity);
        context.actors = {enemy};
        // Three moves left keep the movement running, so no direction draws mix with those being
        // counted.
        const LegacyBotStateV1 state =
            legacyState(rngWithOutputAt(0, c.firstValue), c.shaftHoldBefore, 3);
        const std::vector<uint64_t> v = motorValues(state.rng, c.draws + 1);
        PlayerInput previous = someInput();
        previous.view = View{0, 0};

        const LegacyDecision result = decideLegacyV1(state, previous, context);

        // Both points are always asked about, the target first.
        ASSERT_EQ(queries.seeCalls.size(), 2u);
        EXPECT_EQ(queries.seeCalls[0], c.position);
        const double t =
            std::max(std::sqrt(c.position.x * c.position.x + c.position.z * c.position.z) / 15000.0,
                     0.00001);
        // The height is unchanged because no case here has a vertical velocity.
        const Vec3 lead{t * c.velocity.x + c.position.x, c.position.y,
                        t * c.velocity.z + c.position.z};
        EXPECT_EQ(queries.seeCalls[1], lead);

        LegacyBotStateV1 expectedState = state;
        expectedState.rng = advanced(state.rng, c.draws + 1);
        // A new shaft hold lasts 10 to 19 and comes from the second draw, after the weapon and
        // before the noise. The hold already running in heldShaftFarAway goes from 5 to 4 instead.
        expectedState.legacyCounter =
            c.shaftHoldAfter.value_or(10 + static_cast<int64_t>(v[1] % 10));
        expectedState.movesLeft = 2;
        EXPECT_EQ(result.state, expectedState);

        // No noise: a quarter of the way to the exact aim.
        const Vec3 aim = c.aimAtLead ? lead : c.position;
        // Straight ahead is -z, so a target there has yaw 0 and one at +x a quarter turn to the
        // right. A target below gives a positive pitch.
        const View exact{angle16(std::atan2(aim.x, -aim.z)),
                         angle16(std::atan2(-aim.y, std::sqrt(aim.z * aim.z + aim.x * aim.x)))};
        PlayerInput expectedInput = previous;
        expectedInput.view =
            View{static_cast<int64_t>(std::floor(static_cast<double>(exact.yaw) * 0.25)),
                 static_cast<int64_t>(std::floor(static_cast<double>(exact.pitch) * 0.25))};
        expectedInput.gameTime = 500;
        expectedInput.ready = true;
        expectedInput.fire1 = c.weapon == BotWeapon::rail;
        expectedInput.fire2 = c.weapon == BotWeapon::rocket;
        expectedInput.fire3 = c.weapon == BotWeapon::shaft;
        // The jump roll comes last, so its position also confirms the count of all the draws
        // before it.
        expectedInput.jump = v[c.draws] % 40 == 0;
        EXPECT_EQ(result.input, expectedInput);
    }
}

TEST(LegacyBot, AHiddenTargetIsNoShot) {
    ScriptedQueries queries;
    queries.see = [](const Vec3&) { return false; };
    DecisionContext context = quietContext(queries);
    context.actors = {actorAt(6, {0, 0, -3000})};
    const LegacyBotStateV1 state = legacyState(GameplayRng::seed(3), 8, 4);
    const LegacyDecision result = decideLegacyV1(state, someInput(), context);
    EXPECT_EQ(queries.seeCalls.size(), 2u);
    // One draw, for the jump: a hidden target costs no weapon or noise draws. The hold of 8 is
    // dropped to 0 at once and not counted down, while the movement goes on from 4 to 3.
    EXPECT_EQ(result.state, legacyState(advanced(state.rng, 1), 0, 3));
    EXPECT_FALSE(result.input.fire1 || result.input.fire2 || result.input.fire3);
    EXPECT_EQ(result.input.view, someInput().view);
}

TEST(LegacyBot, MovementProbesWithTheAimedView) {
    ScriptedQueries queries;
    DecisionContext context = quietContext(queries);
    context.inaccuracy = 0.0;
    context.actors = {actorAt(6, {8000, 0, 0})};
    // The running hold makes this a shot without a weapon draw, and zero moves left makes the
    // decision probe all eight directions.
    const LegacyBotStateV1 state = legacyState(GameplayRng::seed(12), 4, 0);
    PlayerInput previous = someInput();
    previous.view = View{0, 0};
    const LegacyDecision result = decideLegacyV1(state, previous, context);
    ASSERT_EQ(queries.wallCalls.size(), 8u);
    for (const auto& call : queries.wallCalls) {
        EXPECT_EQ(call.first, (View{4095, 0}));  // a quarter of 16383
    }
    EXPECT_EQ(result.input.view, (View{4095, 0}));
}

TEST(LegacyBot, TheMostDrawsOfOneDecisionInTheirOrder) {
    // Every probe farther than the last: each beats the best and draws.
    ScriptedQueries queries;
    // Distances rise from 100 to 800, so each probe beats the best so far whether or not the
    // earlier ones were accepted.
    queries.wall = [](const View&, uint64_t d) -> std::optional<double> {
        return 100.0 * static_cast<double>(d + 1);
    };
    DecisionContext context = quietContext(queries);
    context.now = GameTime{900};
    const ActorCandidate enemy = actorAt(6, {0, -100, -3000});
    context.actors = {enemy};
    // A new shaft by the weapon draw, and an odd pick of the best direction.
    GameplayRng rng = GameplayRng::seed(0);
    // Draw 0 picks the weapon, 1 the hold, 2 to 4 the noise, 5 to 12 the probes, 13 the parity, 14
    // the random direction, 15 the length and 16 the jump. The search wants a shaft from draw 0,
    // at least one accepted probe, without which draw 13 would not be a parity roll, and an odd
    // draw 13.
    for (uint64_t seed = 1;; ++seed) {
        const std::vector<uint64_t> v = motorValues(GameplayRng::seed(seed), 17);
        bool anyTaken = false;
        for (uint64_t k = 5; k < 13; ++k) {
            anyTaken = anyTaken || v[k] % 3 != 0;
        }
        if (v[0] % 5 <= 1 && anyTaken && v[13] % 2 == 1) {
            rng = GameplayRng::seed(seed);
            break;
        }
    }
    const LegacyBotStateV1 state = legacyState(rng, 0, 0);
    const std::vector<uint64_t> v = motorValues(rng, 17);
    PlayerInput previous = someInput();
    previous.view = View{-300, 200};

    const LegacyDecision result = decideLegacyV1(state, previous, context);

    EXPECT_EQ(result.state.rng, advanced(rng, 17));
    EXPECT_EQ(result.state.legacyCounter, 10 + static_cast<int64_t>(v[1] % 10));
    EXPECT_EQ(result.state.movesLeft, 10 + static_cast<int64_t>(v[15] % 30));
    // The noise of draws 2 to 4 on the offset to the enemy.
    const auto e = [](uint64_t n) { return (2.0 * static_cast<double>(n)) / 2147483647.0 - 1.0; };
    // The bot stands at the origin, so the enemy's position is also the offset to which the noise
    // is added.
    const Vec3 m{0.0 + e(v[2]) * 350.0, -100.0 + e(v[3]) * 350.0, -3000.0 + e(v[4]) * 350.0};
    const View exact{angle16(std::atan2(0.0, 3000.0)),
                     angle16(std::atan2(100.0, std::sqrt(3000.0 * 3000.0 + 0.0)))};
    const View noisy{angle16(std::atan2(m.x, -m.z)),
                     angle16(std::atan2(-m.y, std::sqrt(m.x * m.x + m.z * m.z)))};
    PlayerInput expected = previous;
    // Uses the tested function itself, whose arithmetic has its own test; what matters here is
    // that it receives the right three views.
    expected.view = approachedNoisyView(previous.view, exact, noisy);
    expected.gameTime = 900;
    expected.ready = true;
    expected.fire1 = false;
    expected.fire2 = false;
    expected.fire3 = true;
    expected = withButtons(expected, compassButtons[v[14] % 8]);
    expected.jump = v[16] % 40 == 0;
    EXPECT_EQ(result.input, expected);
    // The movement probes see the turned view.
    ASSERT_EQ(queries.wallCalls.size(), 8u);
    // Turning must come before movement, or the open directions would be measured relative to the
    // old view.
    EXPECT_EQ(queries.wallCalls[0].first, expected.view);
}

TEST(LegacyBot, ANanLeadTimeStaysNan) {
    ScriptedQueries queries;
    queries.see = [](const Vec3& p) { return !std::isnan(p.x); };
    DecisionContext context = quietContext(queries);
    // Zero speed and zero distance make the lead time 0 / 0. The lower limit on the lead time must
    // not replace the NaN, which then spreads to every coordinate of the lead point.
    context.rocketSpeed = 0.0;
    context.position = Vec3{5, 5, 5};
    context.actors = {
        actorAt(6, {5, 5, 5}, 1, QzGamelogicModel::RespawnTeam::unassigned, {1, 0, 0})};  // 0 / 0
    const LegacyBotStateV1 state = legacyState(GameplayRng::seed(4), 0, 3);
    decideLegacyV1(state, someInput(), context);
    ASSERT_EQ(queries.seeCalls.size(), 2u);
    // NaN is unequal even to itself, so the point cannot be compared with an expected value.
    EXPECT_TRUE(std::isnan(queries.seeCalls[1].x));
    EXPECT_TRUE(std::isnan(queries.seeCalls[1].y));  // NaN * 0 + 5
}

TEST(DummyBot, StandsStillPressingOnlyReady) {
    PlayerInput previous = someInput();
    previous.forward = previous.jump = previous.fire1 = true;
    // Built from the defaults and not from the previous input: only the view is carried over,
    // while the pressed keys, sequence and rewind claim are all dropped.
    PlayerInput expected;
    expected.view = previous.view;
    expected.gameTime = 1234;
    expected.ready = true;
    EXPECT_EQ(dummyInput(previous, GameTime{1234}), expected);
}

}  // namespace
}  // namespace LegacyTest
}  // namespace QzGameMachine
