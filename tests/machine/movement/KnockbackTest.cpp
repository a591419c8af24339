/*
 * Tests pushing a body by a single-precision impulse inside a candidate state. A body carries its
 * velocity twice, exactly in double under movement and as a single-precision image beside it; the
 * push adds to the exact one and derives the image from the sum. Each test starts from the same
 * prepared candidate, reaches into its bodies to set up or read velocities, and checks either the
 * returned candidate or the error. Refusals, overflow, accumulation of small pushes and signed
 * zeros are covered.
 */
#include "machine/movement/Knockback.hpp"

#include "machine/model/MovementFloatState.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "tests/machine/types/CoreFixtures.hpp"

namespace QzGameMachine::Step::Internal {
namespace KnockbackTest {
namespace {

using namespace QzGameMachine::CoreFixtures;
using QzGamelogicModel::Vec3F32;
using QzGamelogicModel::Geometry::Float64::Vec3;

// The second part is slot + 1 to match the number pushCandidate gives each cell it fills. Another
// number for the same slot, such as actorId(0, 9), is refused as stale.
ActorId id(uint64_t slot) {
    return actorId(slot, slot + 1);
}

// Writes through body.movement, so bodyAt has to supply a movement state. Both velocities are set
// from the same value so they agree at the start, and the remaining fields get distinctive values
// so that an accidental reset shows up in a comparison.
AlivePlayer movingBody(const Vec3& velocity) {
    AlivePlayer body = bodyAt(vec(0x41200000u, 0xC0A00000u, 0x3F800000u));  // (10, -5, 1)
    body.movement->velocity = velocity;
    body.velocity = MovementF64::projectVec(velocity);
    body.resources = Resources{80, 20, 5, 6, 7};
    body.view = View{1234, -56};
    body.poseRevision = PoseRevision{41};
    body.runtime.nextFireAt = 900;
    return body;
}

// Slot 0 alive and moving, 1 dead and moving, 2 spectating, 3 alive without
// movement state, 4 free. Effects, match end and base version are set so
// that a change to them shows.
Candidate pushCandidate() {
    Core core;
    // The movement state is dropped only after movingBody has finished, since that function writes
    // the velocity through it.
    AlivePlayer noMovement = movingBody(Vec3{});
    noMovement.movement.reset();
    const Actor actors[] = {
        humanActor(10, alive(movingBody(Vec3{1.5, -2.0, 0.0}))),
        botActor(PlayerLife{DeadPlayer{movingBody(Vec3{0.0, 3.0, -4.0}), GameTime{7000}}}),
        humanActor(12, spectating()),
        humanActor(13, alive(noMovement)),
    };
    // The loop fills slots 0 to 3 and leaves slot 4 free for the refusal cases. Each cell gets s +
    // 1, the number id(s) expects.
    for (uint64_t s = 0; s < 4; ++s)
        core = Core::setSlot(std::move(core), slot(s), activeCell(s + 1, actors[s]));
    core.gameNow = GameTime{5000};
    return Candidate{
        MachineVersion{MachineEpoch{3}, Revision{77}},
        core,
        {TransientEffect::sendText(MessageAudience::all(), "earlier", "major")},
        MatchEndRequest{id(0), MatchEndCause::timeLimit},
    };
}

// Looks through the dead wrapper, so alive and dead players are read the same way. It works for
// slots 0, 1 and 3 here; on the spectator or a free slot std::get throws. The reference points
// into the candidate and must not outlive it.
const AlivePlayer& bodyIn(const Candidate& candidate, uint64_t s) {
    const auto& active = std::get<ActiveSlot>(candidate.core.slots[s].phase.value);
    if (const auto* dead = std::get_if<DeadPlayer>(&active.actor.life.value)) return dead->body;
    return std::get<AlivePlayer>(active.actor.life.value);
}

// The mutable twin lets a test change a body in place before the push; a const candidate selects
// the other overload.
AlivePlayer& bodyIn(Candidate& candidate, uint64_t s) {
    auto& active = std::get<ActiveSlot>(candidate.core.slots[s].phase.value);
    if (auto* dead = std::get_if<DeadPlayer>(&active.actor.life.value)) return dead->body;
    return std::get<AlivePlayer>(active.actor.life.value);
}

// Comparing bits tells -0.0 from 0.0 and shows a difference in the last place, both of which the
// velocity tests depend on.
uint64_t bits(double v) {
    return std::bit_cast<uint64_t>(v);
}

TEST(StepKnockback, RefusesInOrder) {
    struct Case {
        const char* label;
        ActorId actor;
        Vec3F32 impulse;
        Error error;
        std::optional<Vec3> startVelocity = std::nullopt;  // of the pushed body
    };
    // Several rows break two rules at once, and the reported error shows which check comes first.
    // An infinite impulse on the free slot 4 gives invalidState, not actorUnavailable, and a NaN
    // on the spectator gives invalidState, not playerNotAlive. A zero impulse does not excuse a
    // bad slot, and an alive player without movement state fails although its id is valid.
    const Case cases[] = {
        // The impulse is checked before the actor.
        {"infinite impulse", id(4), vec(0x7F800000u, 0, 0), Error::invalidState{}},
        {"NaN impulse", id(2), vec(0, 0x7FC00000u, 0), Error::invalidState{}},
        {"subnormal impulse", id(0), vec(0, 0, 0x00000001u), Error::invalidState{}},
        {"negative subnormal impulse", id(0), vec(0x807FFFFFu, 0, 0), Error::invalidState{}},
        {"free slot", id(4), vec(0x3F800000u, 0, 0), Error::actorUnavailable{id(4)}},
        {"stale epoch", actorId(0, 9), vec(0x3F800000u, 0, 0),
         Error::actorUnavailable{actorId(0, 9)}},
        {"out-of-range slot", actorId(8, 1), vec(0, 0, 0), Error::actorUnavailable{actorId(8, 1)}},
        {"no body", id(2), vec(0x3F800000u, 0, 0), Error::playerNotAlive{id(2)}},
        {"no movement state", id(3), vec(0x3F800000u, 0, 0), Error::invalidState{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Candidate candidate = pushCandidate();
        if (c.startVelocity) bodyIn(candidate, c.actor.slot).movement->velocity = *c.startVelocity;
        const auto result = applyMovementImpulse(candidate, c.actor, c.impulse);
        // The test must stop here if the push succeeded, because the next line reads an error that
        // would not exist.
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
    }
}

// A push past single precision stops the body instead of refusing the hit:
// the refusal would come back with every frame that hits it again.
TEST(StepKnockback, AVelocityBeyondSinglePrecisionStopsTheBody) {
    constexpr uint32_t maxFloat = 0x7F7FFFFFu;
    struct Case {
        const char* label;
        ActorId actor;
        Vec3F32 impulse;
        Vec3 startVelocity;
    };
    // The sums fit in double but not in single precision: 3.0e38 plus about 3.4e38 is 6.4e38, past
    // the largest float. The second row does the same in the negative direction on a dead body.
    const Case cases[] = {
        {"alive", id(0), vec(maxFloat, 0, 0), Vec3{3.0e38, 0.0, 0.0}},
        {"dead", id(1), vec(0, 0, 0xFF7FFFFFu), Vec3{0.0, 0.0, -3.0e38}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Candidate candidate = pushCandidate();
        bodyIn(candidate, c.actor.slot).movement->velocity = c.startVelocity;
        // A copy, not a reference, holding the body as it was just before the push.
        const AlivePlayer before = bodyIn(candidate, c.actor.slot);
        const auto result = applyMovementImpulse(candidate, c.actor, c.impulse);
        ASSERT_TRUE(result.has_value()) << repr(result.error());
        const AlivePlayer& after = bodyIn(*result, c.actor.slot);
        EXPECT_EQ(after.position, before.position);
        EXPECT_EQ(after.movement->position, before.movement->position);
        EXPECT_EQ(after.velocity, (Vec3F32{}));
        // The exact velocity has to be cleared along with its image; if it stayed at 3.0e38, the
        // next push would start from it again.
        EXPECT_EQ(after.movement->velocity, (Vec3{0.0, 0.0, 0.0}));
    }
}

TEST(StepKnockback, PushesTheBodyAndKeepsEverythingElse) {
    const Vec3F32 impulse = vec(0x3E800000u, 0x3F800000u, 0xC0400000u);  // (0.25, 1, -3)
    struct Case {
        uint64_t slot;
        Vec3 velocity;
    };
    // Slot 0 starts at (1.5, -2, 0) and slot 1 at (0, 3, -4); adding (0.25, 1, -3) gives these
    // rows. All the numbers are exact in binary, so equality needs no tolerance.
    const Case cases[] = {
        {0, Vec3{1.75, -1.0, -3.0}},
        {1, Vec3{0.25, 4.0, -7.0}},  // dead: stays dead, same respawn time
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        const Candidate before = pushCandidate();
        // The expected candidate is a copy with just the two velocities of one body edited.
        // Comparing whole candidates then catches a change to the position, the other slots, the
        // effects, the match end or the base version.
        Candidate expected = before;
        AlivePlayer& body = bodyIn(expected, c.slot);
        body.movement->velocity = c.velocity;
        body.velocity = MovementF64::projectVec(c.velocity);

        const auto pushed = applyMovementImpulse(before, id(c.slot), impulse);
        ASSERT_TRUE(pushed.has_value());
        EXPECT_EQ(*pushed, expected);
    }
}

TEST(StepKnockback, ImpulsesAddInDoublePrecisionBeforeOneProjection) {
    Candidate candidate = pushCandidate();
    bodyIn(candidate, 0).movement->velocity = Vec3{1.0, 0.0, 0.0};
    const Vec3F32 tiny = vec(0x33800000u, 0, 0);  // 2^-24: half an ulp of 1.0f

    auto once = applyMovementImpulse(candidate, id(0), tiny);
    ASSERT_TRUE(once.has_value());
    EXPECT_EQ(bits(bodyIn(*once, 0).movement->velocity.x), bits(1.0 + 0x1p-24));
    EXPECT_EQ(bodyIn(*once, 0).velocity.x.bits, 0x3F800000u);  // the tie rounds to even

    // The second push starts from the first result, whose double still holds the 2^-24 that its
    // image lost. The two halves add up to 2^-23, exactly one float step above 1.0f.
    auto twice = applyMovementImpulse(*once, id(0), tiny);
    ASSERT_TRUE(twice.has_value());
    EXPECT_EQ(bits(bodyIn(*twice, 0).movement->velocity.x), bits(1.0 + 0x1p-23));
    // Single-precision sums would have stayed at 1.0f.
    EXPECT_EQ(bodyIn(*twice, 0).velocity.x.bits, 0x3F800001u);
}

TEST(StepKnockback, ZeroImpulseReprojectsTheExactVelocity) {
    Candidate candidate = pushCandidate();
    AlivePlayer& body = bodyIn(candidate, 0);
    // -2^-140 is a normal double but lies below 2^-126, the smallest normal float, so the exact
    // value and its image must part ways here.
    body.movement->velocity = Vec3{2.5, -0x1p-140, -0.0};
    body.velocity = vec(0x40A00000u, 0x40A00000u, 0x40A00000u);  // stale image: (5, 5, 5)

    // The image must be rebuilt from the exact velocity even when nothing is added; returning
    // early on a zero impulse would leave the stale (5, 5, 5) in place.
    const auto pushed = applyMovementImpulse(candidate, id(0), vec(0, 0, 0));
    ASSERT_TRUE(pushed.has_value());
    const AlivePlayer& after = bodyIn(*pushed, 0);
    EXPECT_EQ(bits(after.movement->velocity.x), bits(2.5));
    EXPECT_EQ(bits(after.movement->velocity.y), bits(-0x1p-140));  // kept exact
    EXPECT_EQ(bits(after.movement->velocity.z), bits(0.0));        // -0.0 + +0.0
    // A subnormal single value becomes a zero of the same sign.
    EXPECT_EQ(after.velocity, vec(0x40200000u, 0x80000000u, 0x00000000u));
    EXPECT_EQ(after.position, body.position);
    EXPECT_EQ(after.movement->position, body.movement->position);

    // A negative zero impulse keeps a negative zero.
    Candidate negative = pushCandidate();
    // Under default rounding, two zeros sum to -0.0 only if both are negative, so this case and
    // the one above together show that the impulse's own sign takes part in the addition.
    bodyIn(negative, 0).movement->velocity.z = -0.0;
    const auto kept = applyMovementImpulse(negative, id(0), vec(0, 0, 0x80000000u));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(bits(bodyIn(*kept, 0).movement->velocity.z), bits(-0.0));
    EXPECT_EQ(bodyIn(*kept, 0).velocity.z.bits, 0x80000000u);
}

}  // namespace
}  // namespace KnockbackTest
}  // namespace QzGameMachine::Step::Internal
