/*
 * Checks how a bot picks an enemy, turns toward it and spoils its own aim. A target is chosen by
 * visibility and distance, candidateAim turns it into a view, and acquireAim holds that view back
 * until the reaction delay has passed. The target, the deadline and the aim error live in one
 * ModernBotStateV1, which the functions return as a changed copy, so the tests compare whole
 * states and catch a field touched by mistake. Random draws come from a generator inside that
 * state, which makes them repeatable.
 */
#include "machine/bot/ModernTarget.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "tests/machine/bot/BotFixtures.hpp"
#include "tests/support/Bits.hpp"

namespace QzGameMachine {
namespace ModernTargetTest {
namespace {

using namespace BotFixtures;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using TestSupport::bits;

// Comparing bits tells 0.0 from -0.0, which == would not.
bool sameBits(const Vec3& a, const Vec3& b) {
    return bits(a.x) == bits(b.x) && bits(a.y) == bits(b.y) && bits(a.z) == bits(b.z);
}

// The same bits, or NaN on both sides (a NaN's payload depends on the
// operation that made it).
bool sameValue(double a, double b) {
    return bits(a) == bits(b) || (std::isnan(a) && std::isnan(b));
}

bool sameValues(const Vec3& a, const Vec3& b) {
    return sameValue(a.x, b.x) && sameValue(a.y, b.y) && sameValue(a.z, b.z);
}

// The lead time is distance / rocketSpeed, and the lead point is position + velocity * time. A
// time of zero or NaN is replaced by 0.00001, but infinity is kept. In infiniteLead the zero y
// velocity times infinity gives the NaN expected in the middle coordinate.
TEST(ModernTarget, VisibleAtThePositionOrElseAtTheLeadPoint) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        Vec3 position;
        Vec3 velocity;
        double rocketSpeed;
        Vec3 leadPoint;
    };
    const std::vector<Case> cases = {
        // t = 1000 / 15000
        {"ordinary", {1000, 0, 0}, {0, 0, 300}, 15000.0, {1000, 0, 300 * (1000.0 / 15000.0)}},
        // t = 0 becomes the minimum lead
        {"atTheBot", {0, 0, 0}, {100, -50, 0}, 15000.0, {100 * 0.00001, -50 * 0.00001, 0}},
        // 0 / 0 is NaN and takes the minimum lead as well
        {"nanLead", {0, 0, 0}, {100, 0, 0}, 0.0, {100 * 0.00001, 0, 0}},
        // an infinite lead time is handed on as it is
        {"infiniteLead",
         {10, 0, 0},
         {1, 0, -1},
         0.0,
         {inf, std::numeric_limits<double>::quiet_NaN(), -inf}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedQueries queries;
        const Vec3 position = c.position;
        // Only the exact position is hidden, so the first query fails and the second, at the lead
        // point, succeeds. That exposes both points in seeCalls, in order.
        queries.see = [position](const Vec3& p) { return !sameBits(p, position); };
        DecisionContext context = quietContext(queries);
        context.rocketSpeed = c.rocketSpeed;
        EXPECT_TRUE(candidateVisible(
            context, actorAt(3, c.position, 1, RespawnTeam::unassigned, c.velocity)));
        ASSERT_EQ(queries.seeCalls.size(), 2u);
        EXPECT_TRUE(sameBits(queries.seeCalls[0], c.position));
        EXPECT_TRUE(sameValues(queries.seeCalls[1], c.leadPoint))
            << queries.seeCalls[1].x << " " << queries.seeCalls[1].y << " "
            << queries.seeCalls[1].z;
    }

    ScriptedQueries open;
    const DecisionContext context = quietContext(open);
    EXPECT_TRUE(candidateVisible(context, actorAt(3, {0, 0, 5000})));  // behind: no view cone
    // A visible position settles the answer, so the lead point is not queried.
    EXPECT_EQ(open.seeCalls.size(), 1u);

    ScriptedQueries walled;
    walled.see = [](const Vec3&) { return false; };
    EXPECT_FALSE(candidateVisible(quietContext(walled), actorAt(3, {1000, 0, 0})));
}

// The stored target is kept only if its slot and epoch both match a listed actor that is still an
// enemy and still visible. Otherwise the search starts over among all visible enemies, and the
// nearest wins.
TEST(ModernTarget, KeepsAVisibleStoredTargetElseTakesTheNearestVisibleEnemy) {
    const ActorId stored{5, OccupantEpoch{2}};
    const ActorCandidate near = actorAt(1, {100, 0, 0});
    const ActorCandidate far = actorAt(5, {3000, 0, 0}, 2, RespawnTeam::gold);
    struct Case {
        const char* name;
        std::optional<ActorId> stored;
        std::vector<ActorCandidate> actors;
        RespawnMode mode;
        std::vector<double> hiddenX;  // positions along x that cannot be seen
        std::optional<uint64_t> slot;
    };
    // In storedNowATeammate the bot and slot 5 are both gold, which matters in tdm but not in the
    // ffa rows. In equalDistancesTakeTheFirst both actors are 100 away, so slot 7 wins by being
    // listed first.
    const std::vector<Case> cases = {
        {"storedKeptThoughAnotherIsNearer", stored, {near, far}, RespawnMode::ffa, {}, 5},
        {"noStoredTakesTheNearest", std::nullopt, {near, far}, RespawnMode::ffa, {}, 1},
        {"storedGoneFromTheList", stored, {near}, RespawnMode::ffa, {}, 1},
        {"storedSlotWithAnotherEpochIsAnotherActor",
         ActorId{5, OccupantEpoch{1}},
         {near, far},
         RespawnMode::ffa,
         {},
         1},
        {"storedNowATeammate", stored, {near, far}, RespawnMode::tdm, {}, 1},
        {"storedHiddenAtPositionAndLeadPoint", stored, {near, far}, RespawnMode::ffa, {3000}, 1},
        {"nearestHiddenTakesTheNextVisible", std::nullopt, {near, far}, RespawnMode::ffa, {100}, 5},
        {"nothingVisible", stored, {near, far}, RespawnMode::ffa, {100, 3000}, std::nullopt},
        {"equalDistancesTakeTheFirst",
         std::nullopt,
         {actorAt(7, {0, 0, -100}), near},
         RespawnMode::ffa,
         {},
         7},
        {"itselfNeverATarget",
         ActorId{2, OccupantEpoch{1}},
         {actorAt(2, {0, 0, 0})},
         RespawnMode::ffa,
         {},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedQueries queries;
        const std::vector<double> hidden = c.hiddenX;
        // Hiding goes by x alone, within one unit. An actor that does not move along x therefore
        // has its lead point hidden together with its position.
        queries.see = [hidden](const Vec3& p) {
            for (const double x : hidden) {
                if (std::fabs(p.x - x) < 1.0) {
                    return false;
                }
            }
            return true;
        };
        DecisionContext context = quietContext(queries);
        context.mode = c.mode;
        context.team = RespawnTeam::gold;
        context.actors = c.actors;
        const std::optional<ActorCandidate> target = tryModernTarget(c.stored, context);
        ASSERT_EQ(target.has_value(), c.slot.has_value());
        if (target) {
            EXPECT_EQ(target->actor.slot, *c.slot);
        }
    }
}

TEST(ModernTarget, HiddenAtThePositionButVisibleAtTheLeadPointIsATarget) {
    ScriptedQueries queries;
    // The actor stands at z = 0 and is hidden there. It needs 1500 / 15000 = 0.1 to reach, so its
    // lead point lies at z = 400 * 0.1 = 40 and can be seen.
    queries.see = [](const Vec3& p) { return p.z != 0.0; };
    DecisionContext context = quietContext(queries);
    context.actors = {actorAt(4, {1500, 0, 0}, 1, RespawnTeam::unassigned, {0, 0, 400})};
    const std::optional<ActorCandidate> target = tryModernTarget(std::nullopt, context);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->actor.slot, 4u);
}

// The fire button already set in the input decides whether to lead: only fire2, the rocket, adds
// velocity times flight time to the position.
TEST(ModernTarget, CandidateAimLeadsOnlyWithTheRocket) {
    ScriptedQueries queries;
    const DecisionContext context = quietContext(queries);
    struct Case {
        const char* name;
        Vec3 position;
        Vec3 velocity;
        bool fire1, fire2, fire3;
        View view;
    };
    // The angles fit a full turn of 65535 units, rounded down. A quarter turn is 16383.75, which
    // gives 16383 to the right but -16384 to the left, so the two sides are not mirror images. For
    // rocketLeads, atan(120 / 6000) is about 208.6 units, hence 208.
    const std::vector<Case> cases = {
        // yaw from -z toward +x; a positive pitch looks down
        {"ahead", {0, 0, -1000}, {}, true, false, false, {0, 0}},
        {"right", {1000, 0, 0}, {}, false, false, true, {16383, 0}},
        {"left", {-1000, 0, 0}, {}, true, false, false, {-16384, 0}},
        {"behind", {0, 0, 1000}, {}, true, false, false, {32767, 0}},
        {"belowAhead", {0, -1000, -1000}, {}, false, false, true, {0, 8191}},
        {"railIgnoresVelocity", {0, 0, -6000}, {300, 0, 0}, true, false, false, {0, 0}},
        {"shaftIgnoresVelocity", {0, 0, -6000}, {300, 0, 0}, false, false, true, {0, 0}},
        // t = 6000 / 15000 = 0.4, so 120 units to the right
        {"rocketLeads", {0, 0, -6000}, {300, 0, 0}, false, true, false, {208, 0}},
        {"rocketAtRestAimsAtThePosition", {1000, 0, 0}, {}, false, true, false, {16383, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerInput input;
        input.fire1 = c.fire1;
        input.fire2 = c.fire2;
        input.fire3 = c.fire3;
        const ActorCandidate candidate =
            actorAt(6, c.position, 9, RespawnTeam::unassigned, c.velocity);
        const AimedCandidate aim = candidateAim(input, context, candidate);
        EXPECT_EQ(aim.actor, candidate.actor);
        EXPECT_EQ(aim.view, c.view);
    }
}

TEST(ModernTarget, ScaledInaccuracyBySkill) {
    EXPECT_EQ(bits(scaledInaccuracy(BotSkill::novice, 1500.0)), bits(1500.0 * 1.7));
    EXPECT_EQ(bits(scaledInaccuracy(BotSkill::standard, 1500.0)), bits(1500.0));
    EXPECT_EQ(bits(scaledInaccuracy(BotSkill::expert, 1500.0)), bits(1500.0 * 0.35));
    EXPECT_EQ(std::floor(scaledInaccuracy(BotSkill::novice, 1500.0)), 2550.0);
    EXPECT_EQ(std::floor(scaledInaccuracy(BotSkill::expert, 1500.0)), 525.0);
    // The standard skill multiplies nothing, so even a signalling payload passes.
    const double payload = std::bit_cast<double>(uint64_t{0x7FF0000000000123u});
    // Even a multiplication by 1.0 would normally quiet this NaN and change its bits, so the
    // standard skill has to return its argument untouched.
    EXPECT_EQ(bits(scaledInaccuracy(BotSkill::standard, payload)), 0x7FF0000000000123u);
}

// The amplitude is rounded down and held between 0 and 4096, with NaN counting as 0. Each axis
// then takes output mod (2 * amplitude + 1) minus amplitude, which covers -amplitude to
// +amplitude. At amplitude 0 both results are 0, yet the generator still moves on by two, so later
// draws do not depend on the amplitude.
TEST(ModernTarget, SampleAimErrorClampsTheAmplitudeAndAlwaysDrawsTwice) {
    const double inf = std::numeric_limits<double>::infinity();
    const uint64_t maxU64 = std::numeric_limits<uint64_t>::max();
    struct Case {
        double amplitude;
        uint64_t firstOutput;
        int64_t amplitudeUsed;
    };
    // For the infinite amplitude the span is 8193: 12345 mod 8193 = 4152, and 4152 - 4096 = 56.
    const std::vector<Case> cases = {
        {4095.7, 8190, 4095},  // 8190 mod 8191 - 4095 = 4095
        {4095.7, 8191, 4095},  // 0 - 4095
        {4096.0, maxU64, 4096}, {1e12, maxU64, 4096},
        {inf, 12345, 4096},     {350.0, 700, 350},
        {0.99, maxU64, 0},      {-3.0, maxU64, 0},
        {-inf, maxU64, 0},      {std::numeric_limits<double>::quiet_NaN(), maxU64, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amplitude);
        ModernBotStateV1 state = freshModern(BotSkill::standard, 5);
        state.aimRng = rngWithOutputAt(0, c.firstOutput);
        state.aimError = View{11, 12};
        state.target = ActorId{3, OccupantEpoch{4}};
        const ModernBotStateV1 before = state;
        const ModernBotStateV1 after = sampleAimError(state, c.amplitude);

        // Only the first output is planted; the second, used for the pitch, is read from a copy of
        // the generator.
        const std::vector<uint64_t> r = outputs(before.aimRng, 2);
        const uint64_t span = 2 * static_cast<uint64_t>(c.amplitudeUsed) + 1;
        ModernBotStateV1 expected = before;
        expected.aimRng = advanced(before.aimRng, 2);
        expected.aimErrorGoal = View{static_cast<int64_t>(r[0] % span) - c.amplitudeUsed,
                                     static_cast<int64_t>(r[1] % span) - c.amplitudeUsed};
        // Whole-state equality also proves that aimError and target stay as they were, since only
        // the goal is drawn here.
        EXPECT_EQ(after, expected);
    }
    // Unsigned 64-bit outputs: 2^64 - 1 mod 8193 is 4095, so the yaw is -1.
    ModernBotStateV1 state = freshModern(BotSkill::expert, 1);
    state.aimRng = rngWithOutputAt(0, maxU64);
    // A signed remainder would give -1 - 4096 = -4097 here, outside the allowed range.
    EXPECT_EQ(sampleAimError(state, 5000.0).aimErrorGoal.yaw, -1);
    state.aimRng = rngWithOutputAt(0, 8190);
    EXPECT_EQ(sampleAimError(state, 4095.7).aimErrorGoal.yaw, 4095);
}

// Everything tied to the target goes back to empty or zero, including a pending deadline. The
// motor counters and lastDecisionAt carry nonzero values so that an accidental reset of them would
// show.
TEST(ModernTarget, ForgetTargetKeepsSkillGeneratorsAndClock) {
    ModernBotStateV1 state = freshModern(BotSkill::expert, 9);
    state.motor.burstTicksLeft = 4;
    state.motor.movesLeft = 6;
    state.lastDecisionAt = GameTime{500};
    state.acquireAt = GameTime{570};
    state.target = ActorId{1, OccupantEpoch{2}};
    state.nextErrorAt = GameTime{850};
    state.aimError = View{-30, 40};
    state.aimErrorGoal = View{100, -100};
    ModernBotStateV1 expected = state;
    expected.acquireAt = GameTime{0};
    expected.target = std::nullopt;
    expected.nextErrorAt = GameTime{0};
    expected.aimError = View{};
    expected.aimErrorGoal = View{};
    EXPECT_EQ(forgetTarget(state), expected);
}

// The steps share one state and must stay in this order. A new target sets acquireAt to now plus
// the delay, 1000 + 180 = 1180; reaching it releases the view and sets acquireAt to 0, which
// afterwards means that no wait is pending.
TEST(ModernTarget, AcquireAimWaitsTheReactionDelay) {
    const ActorId first{3, OccupantEpoch{1}};
    const ActorId second{4, OccupantEpoch{1}};
    const View toFirst{1000, -20};
    const View toSecond{-5000, 30};

    ModernBotStateV1 state = freshModern(BotSkill::standard, 2);
    // A new target starts the delay and gives no view.
    AimAcquisition a = acquireAim(state, GameTime{1000}, AimedCandidate{first, toFirst});
    EXPECT_EQ(a.state.target, first);
    EXPECT_EQ(a.state.acquireAt, GameTime{1180});
    EXPECT_FALSE(a.aimView);
    state = a.state;

    a = acquireAim(state, GameTime{1179}, AimedCandidate{first, toFirst});
    EXPECT_FALSE(a.aimView);
    // Waiting must not alter the state: pushing the deadline back on each call would keep the bot
    // from ever aiming.
    EXPECT_EQ(a.state, state);

    a = acquireAim(state, GameTime{1180}, AimedCandidate{first, toFirst});
    EXPECT_EQ(a.aimView, toFirst);
    EXPECT_EQ(a.state.acquireAt, GameTime{0});
    state = a.state;

    a = acquireAim(state, GameTime{1500}, AimedCandidate{first, toFirst});
    EXPECT_EQ(a.aimView, toFirst);
    EXPECT_EQ(a.state, state);

    // A switch restarts the delay and clears the error.
    state.aimError = View{50, 60};
    state.aimErrorGoal = View{70, 80};
    state.nextErrorAt = GameTime{2100};
    // The new deadline counts from the switch, 1600 + 180 = 1780; time already served on the first
    // target earns nothing.
    a = acquireAim(state, GameTime{1600}, AimedCandidate{second, toSecond});
    EXPECT_FALSE(a.aimView);
    ModernBotStateV1 expected = forgetTarget(state);
    expected.target = second;
    expected.acquireAt = GameTime{1780};
    EXPECT_EQ(a.state, expected);

    // Nothing aimed at forgets the target.
    a = acquireAim(expected, GameTime{1700}, std::nullopt);
    EXPECT_FALSE(a.aimView);
    // This drops the target while its delay is still running, so the deadline of 1780 must go as
    // well.
    EXPECT_EQ(a.state, forgetTarget(expected));
}

TEST(ModernTarget, ReactionDelayBySkillAndAtTheEndOfTime) {
    const ActorId target{3, OccupantEpoch{1}};
    const struct {
        BotSkill skill;
        uint64_t delayMs;
    } skills[] = {{BotSkill::novice, 420}, {BotSkill::standard, 180}, {BotSkill::expert, 70}};
    for (const auto& s : skills) {
        SCOPED_TRACE(static_cast<int>(s.skill));
        const AimAcquisition a =
            acquireAim(freshModern(s.skill, 1), GameTime{50}, AimedCandidate{target, View{}});
        EXPECT_EQ(a.state.acquireAt, GameTime{50 + s.delayMs});
    }
    // The deadline collapses to the present, so the next decision aims.
    const uint64_t late = std::numeric_limits<uint64_t>::max() - 10;
    // Adding 420 to a clock 10 below the maximum would wrap round to 409. The deadline is set to
    // the current time instead, and a second call at that same time already gives a view.
    const AimAcquisition a = acquireAim(freshModern(BotSkill::novice, 1), GameTime{late},
                                        AimedCandidate{target, View{}});
    EXPECT_EQ(a.state.acquireAt, GameTime{late});
    EXPECT_TRUE(acquireAim(a.state, GameTime{late}, AimedCandidate{target, View{}}).aimView);
}

}  // namespace
}  // namespace ModernTargetTest
}  // namespace QzGameMachine
