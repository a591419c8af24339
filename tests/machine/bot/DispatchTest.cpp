/*
 * Tests that decideBot hands each kind of brain to its own decision procedure and wraps the
 * outcome back into the same kind. The expected results come from calling those procedures
 * directly with the same state, input and context. Further tests pin the reference contexts that
 * other checks start from, and show that a decision depends on nothing but its arguments. A
 * decision returns a new brain and input, which the caller feeds into the next one.
 */
#include "machine/bot/Dispatch.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <variant>
#include <vector>

#include "machine/bot/Legacy.hpp"
#include "machine/bot/ModernDecision.hpp"
#include "tests/machine/bot/BotFixtures.hpp"
#include "tests/support/Bits.hpp"

namespace QzGameMachine {
namespace DispatchTest {
namespace {

using namespace BotFixtures;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;

// Sets many fields away from their defaults, so that a procedure which drops or keeps the wrong
// ones gives a visibly different input.
PlayerInput someInput() {
    PlayerInput input;
    input.view = View{-700, 20};
    input.sequence = 4;
    input.rewindClaim = RewindClaim{9, 8, 2};
    input.gameTime = 6;
    input.back = input.fire1 = input.kill = true;
    return input;
}

TEST(BotDispatch, EachFormRunsItsOwnProcedureAndKeepsItsForm) {
    const DecisionContext context = visibleEnemyContext();
    const PlayerInput previous = someInput();

    const BotBrain none;
    // Without a brain the input comes back untouched. Even its game time stays 6, although the
    // context says 17.
    EXPECT_EQ(decideBot(none, previous, context), (BotDecisionResult{none, previous}));

    const BotBrain dummy = BotBrain::initialize(BotProfile::dummyV1, 3);
    EXPECT_EQ(decideBot(dummy, previous, context),
              (BotDecisionResult{dummy, dummyInput(previous, context.now)}));

    const BotBrain legacy = BotBrain::initialize(BotProfile::legacyV1, 3);
    // Runs the procedure on the state taken out of the same brain, so both paths start from one
    // generator and must use the same draws.
    const LegacyDecision l =
        decideLegacyV1(std::get<LegacyBotStateV1>(legacy.value), previous, context);
    EXPECT_EQ(decideBot(legacy, previous, context),
              (BotDecisionResult{BotBrain{l.state}, l.input}));

    // All three profiles hold the same state type, so one procedure serves them and the profile's
    // differences must travel inside the state.
    for (const BotProfile profile :
         {BotProfile::noviceV1, BotProfile::modernV1, BotProfile::expertV1}) {
        SCOPED_TRACE(static_cast<int>(profile));
        const BotBrain modern = BotBrain::initialize(profile, 3);
        const ModernDecision m =
            decideModernV1(std::get<ModernBotStateV1>(modern.value), previous, context);
        EXPECT_EQ(decideBot(modern, previous, context),
                  (BotDecisionResult{BotBrain{m.state}, m.input}));
    }
}

TEST(BotDispatch, ReferenceValues) {
    const DecisionContext empty = emptyDecisionContext();
    EXPECT_EQ(empty.slot, 2u);
    EXPECT_EQ(empty.position, (Vec3{0.0, 0.0, 0.0}));
    EXPECT_EQ(empty.resources, (Resources{100, 0, 20, 40, 40}));
    EXPECT_TRUE(empty.actors.empty());
    EXPECT_TRUE(empty.items.empty());
    // An arbitrary far point is visible and the wall probes find nothing, so these queries do not
    // depend on what is asked.
    EXPECT_TRUE(empty.canSee(Vec3{1e9, -3.0, 0.5}));
    EXPECT_EQ(empty.wallDistance(View{5, 5}, 3), std::nullopt);
    EXPECT_EQ(empty.wallDistance(View{-32768, 0}, 9), std::nullopt);
    EXPECT_EQ(empty.now, GameTime{17});
    // Compared by bits, which demands exactly these doubles and not merely close ones.
    EXPECT_EQ(TestSupport::bits(empty.inaccuracy), TestSupport::bits(350.0));
    EXPECT_EQ(TestSupport::bits(empty.rocketSpeed), TestSupport::bits(15000.0));
    EXPECT_EQ(TestSupport::bits(empty.shaftRange), TestSupport::bits(5000.0));
    EXPECT_EQ(empty.mode, RespawnMode::ffa);
    EXPECT_EQ(empty.team, RespawnTeam::unassigned);

    EXPECT_EQ(
        teamCandidate(RespawnTeam::gold),
        (ActorCandidate{
            ActorId{3, OccupantEpoch{1}}, {1.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, RespawnTeam::gold}));

    const DecisionContext visible = visibleEnemyContext();
    ASSERT_EQ(visible.actors.size(), 1u);
    EXPECT_EQ(visible.actors[0], (ActorCandidate{ActorId{3, OccupantEpoch{1}},
                                                 {1000.0, 0.0, 0.0},
                                                 {0.0, 0.0, 0.0},
                                                 RespawnTeam::unassigned}));
    // The visible context is the empty one plus a single enemy; slot and time are checked to show
    // that the base carried over.
    EXPECT_EQ(visible.slot, empty.slot);
    EXPECT_EQ(visible.now, empty.now);

    PlayerInput initial;
    initial.ready = true;
    EXPECT_EQ(initialBotInput(), initial);

    EXPECT_TRUE(independentBotDraws());
}

TEST(BotDispatch, EqualArgumentsGiveEqualDecisions) {
    ScriptedQueries queries;
    // Answers vary with the question, so a probe made with a different view or direction would
    // show in the decisions. Of the actors' positions, x = 2000 is seen and x = 400 is hidden.
    queries.see = [](const Vec3& p) { return p.x > 500.0; };
    queries.wall = [](const View& v, uint64_t d) -> std::optional<double> {
        // Adding 32768 keeps the sum from going negative for a 16-bit yaw, so the remainder lies
        // between 0 and 2999.
        return static_cast<double>((v.yaw + 32768 + static_cast<int64_t>(d) * 977) % 3000);
    };
    DecisionContext context = quietContext(queries);
    // The actor in slot 2 is the bot itself, which must not become its own target.
    context.actors = {actorAt(2, {0, 0, 0}), actorAt(5, {2000, 0, -900}, 3),
                      actorAt(6, {400, 0, 400}, 1)};
    context.items = {ItemCandidate{{-500, 0, 100}, 50, 0}};
    for (const BotProfile profile :
         {BotProfile::legacyV1, BotProfile::dummyV1, BotProfile::noviceV1, BotProfile::modernV1,
          BotProfile::expertV1}) {
        SCOPED_TRACE(static_cast<int>(profile));
        // Two brains from one seed are run side by side. State hidden outside the brain, such as a
        // shared generator, would make the second differ from the first.
        BotBrain a = BotBrain::initialize(profile, 77);
        BotBrain b = BotBrain::initialize(profile, 77);
        PlayerInput ia = initialBotInput();
        PlayerInput ib = initialBotInput();
        for (uint64_t i = 0; i < 30; ++i) {
            // Time runs from 100 in steps of 33 up to 1057, and each result is the input of the
            // next decision, so later rounds also cover states that a fresh brain never has.
            context.now = GameTime{100 + 33 * i};
            const BotDecisionResult ra = decideBot(a, ia, context);
            const BotDecisionResult rb = decideBot(b, ib, context);
            ASSERT_EQ(ra, rb);
            // The variant index is the brain's form, which no decision may change.
            EXPECT_EQ(ra.brain.value.index(), a.value.index());
            a = ra.brain;
            ia = ra.input;
            b = rb.brain;
            ib = rb.input;
        }
    }
}

}  // namespace
}  // namespace DispatchTest
}  // namespace QzGameMachine
