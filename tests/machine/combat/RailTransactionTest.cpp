/*
 * Tests a shot of the two instant-hit weapons, rail and shaft, from its refusal to its commit.
 * Preparing a shot checks the rules, the map, the shooter, the cooldown and the hit mask in a
 * fixed order, then pays ammunition, records beam and sound and hurts the masked targets, all on a
 * candidate. Applying it does the same and commits the result as the next revision, where a kill
 * may also end the match. The caller supplies the targets as a bit mask, one bit per slot. Most
 * tests start from one arena with each kind of occupant and change only the rule they are about.
 */
#include "machine/combat/RailTransaction.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "machine/combat/ProjectileFlight.hpp"
#include "machine/types/EntityTable.hpp"
#include "machine/types/Projection.hpp"
#include "tests/support/Bits.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace RailTransactionTest {
namespace {

using namespace TestStates;
using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using QzGamelogicModel::Vec3F32;

// Cooldowns, beam ends and respawn times below are counted from this time. The clock limit used in
// the tests is 2147483647, so the largest reload that fits is that number minus 1000.
constexpr uint64_t nowMs = 1000;
constexpr F32Bits two{0x40000000u};             // 2.0
constexpr F32Bits shaftRangeRule{0x44400000u};  // 768.0
const ActorId shooter = seatId(0);
const View ahead{0, 0};  // looks along -z

using TestSupport::f32;

// Slot 0 shoots. Slots 1, 2 and 7 are alive, 3 is dead, 4 spectates, 5 is
// reserved and 6 is free. Every body stands still with 100 health.
Core arena(RespawnMode mode = RespawnMode::ffa, MatchPhase phase = MatchPhase::active) {
    // The slots cover the kinds of occupant a mask or a shooter can name by mistake. The rules are
    // set to plain numbers afterwards, so that results can be worked out by hand: a rail hit takes
    // 80 and pushes 80 * 100 = 8000.
    Core core = StateBuilder(mode)
                    .gameTime(nowMs)
                    .phase(phase)
                    .seat(0, Seat{.name = "s"})
                    .seat(1, Seat{.name = "t"})
                    .seat(2, Seat{.name = "u"})
                    .seat(3, Seat{.life = SeatLife::dead, .name = "d", .respawnAtMs = 9000})
                    .seat(4, Seat{.life = SeatLife::spectating, .name = "p"})
                    .reserve(5, 900)
                    .seat(7, Seat{.name = "w"})
                    .core();
    core.rules.railReload = 1500;
    core.rules.shaftReload = 33;
    core.rules.railDamage = 80;
    core.rules.shaftDamage = 7;
    core.rules.weakFactor = two;
    core.rules.knockback = 100;
    core.rules.railTrail = 500;
    core.rules.shaftRange = shaftRangeRule;
    core.rules.rocketReload = 800;
    AlivePlayer& body = std::get<AlivePlayer>(activeAt(core, 0).actor.life.value);
    // Both kinds of ammunition are stocked, so a shot is strong unless a test empties them, and
    // different amounts show which one was paid.
    body.resources.slugs = 10;
    body.resources.cells = 50;
    return core;
}

VersionedState stateOf(Core core, uint64_t revision = 4) {
    // The default revision is 4, so a commit on it must give 5.
    return VersionedState{std::move(core), kEpoch, Revision{revision}};
}

AlivePlayer& bodyIn(Core& core, uint64_t slot) {
    // Throws if the slot holds no live body, so a wrong slot in a test fails loudly. The reference
    // points into the given core, so writing to it changes the fixture in place.
    return std::get<AlivePlayer>(activeAt(core, slot).actor.life.value);
}
const Actor& actorIn(const Core& core, uint64_t slot) {
    return SlotPhase::activeOf(core.slots[slot].phase)->actor;
}
const AlivePlayer& aliveIn(const Core& core, uint64_t slot) {
    return std::get<AlivePlayer>(actorIn(core, slot).life.value);
}
// Counts the whole table, including sounds of earlier shots that are still in it, so the number
// grows over a series of shots.
uint64_t soundsOfKind(const Core& core, SoundKind kind) {
    uint64_t count = 0;
    for (const SoundEntity& sound : *core.entities.sounds) {
        count += sound.kind == kind ? 1 : 0;
    }
    return count;
}

// Bit n stands for slot n and the lowest comes first: 0b10100100 gives 2, 5 and 7. Damage follows
// this order, so it also fixes the order of the pain sounds.
TEST(RailHitSlots, NamesTheMaskBitsInSlotOrder) {
    const auto values = [](uint8_t mask) {
        std::vector<uint64_t> out;
        for (const SlotIndex slot : railHitSlots(mask)) {
            out.push_back(slot.value());
        }
        return out;
    };
    EXPECT_EQ(values(0), (std::vector<uint64_t>{}));
    EXPECT_EQ(values(0b1010'0100), (std::vector<uint64_t>{2, 5, 7}));
    EXPECT_EQ(values(0xFF), (std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// Covers where a beam ends. With a geometry hit it ends there whatever the flag says. Without one
// the flag decides: a beam that is clipped ends at its range, the other gets a zero endpoint and
// zero length.
TEST(BeamClip, EndsAtTheHitTheRangeOrNowhere) {
    const Vec3F32 origin = at(1.5f, -2.25f, 0.1f);
    const View aim{8192, -3000};
    const Vec3F32 look = ProjectileFlight::lookDirection(aim);
    // Each coordinate in double precision, rounded once at the end.
    const auto endAt = [&](double distance) {
        const auto coordinate = [&](F32Bits o, F32Bits d) {
            const double sum = static_cast<double>(std::bit_cast<float>(o.bits)) +
                               static_cast<double>(std::bit_cast<float>(d.bits)) * distance;
            return f32(static_cast<float>(sum));
        };
        return Vec3F32{coordinate(origin.x, look.x), coordinate(origin.y, look.y),
                       coordinate(origin.z, look.z)};
    };
    // The hit lies beyond the shaft range of 768 and must still win: the range is a fallback for a
    // miss, not an upper bound on the hit. A distance that no float holds exactly also makes the
    // rounding visible.
    const double hit = 1000.1;

    // A zero length here means that no end was computed, not that the beam is short. The beam test
    // below relies on the same value for a rail shot.
    const BeamClip railMiss = beamClip(origin, aim, false, railBeamRange, std::nullopt);
    EXPECT_EQ(railMiss, (BeamClip{zeroVec3F32, F32Bits::zero}));

    const BeamClip shaftMiss = beamClip(origin, aim, true, shaftRangeRule, std::nullopt);
    EXPECT_EQ(shaftMiss, (BeamClip{endAt(768.0), f32(768.0f)}));

    for (const bool clip : {false, true}) {
        SCOPED_TRACE(clip);
        const BeamClip atWall = beamClip(origin, aim, clip, shaftRangeRule, hit);
        EXPECT_EQ(atWall, (BeamClip{endAt(hit), f32(static_cast<float>(hit))}));
    }
    // The same sums in single precision end elsewhere: the double steps
    // matter.
    const Vec3F32 singleSteps =
        ProjectileFlight::add(origin, ProjectileFlight::scale(look, f32(static_cast<float>(hit))));
    EXPECT_NE(singleSteps, endAt(hit));
}

// ---- Refusals ----

struct RefusalCase {
    const char* name;
    HitscanWeapon weapon = HitscanWeapon::rail;
    std::function<void(Core&)> change = [](Core&) {};
    ActorId actor = shooter;
    uint8_t mask = 0;
    Error error = Error::invalidState{};
};

// Several rows break two rules at once, and the error expected tells which check comes first. The
// order is weapon disabled, map missing, shooter unavailable, shooter not alive, cooling down,
// reload overflow, and then the mask. Changing that order changes what a client is told, so it
// counts as behaviour.
TEST(PrepareHitscanAttack, RefusalsInOrderKeepNothing) {
    // Ready one millisecond from now is the closest miss; a ready time equal to now is accepted in
    // a later test.
    const auto cooling = [](Core& core) { bodyIn(core, 0).runtime.nextFireAt = nowMs + 1; };
    const RefusalCase cases[] = {
        {.name = "rail disabled",
         .change = [](Core& core) { core.rules.noWeapon = 1; },
         .error = Error::pickupIneligible{shooter}},
        {.name = "shaft disabled",
         .weapon = HitscanWeapon::shaft,
         .change = [](Core& core) { core.rules.noWeapon = 4; },
         .error = Error::pickupIneligible{shooter}},
        {.name = "disabled before the map",
         .change =
             [](Core& core) {
                 // Three things are wrong here: the rail is disabled, the map is gone and slot 3
                 // is dead. The disabled weapon is reported.
                 core.rules.noWeapon = 1;
                 core.installedWorld = std::nullopt;
             },
         .actor = seatId(3),
         .error = Error::pickupIneligible{seatId(3)}},
        {.name = "no map before the shooter",
         .change = [](Core& core) { core.installedWorld = std::nullopt; },
         .actor = seatId(6),
         .error = Error::mapNotInstalled{}},
        {.name = "a free slot", .actor = seatId(6), .error = Error::actorUnavailable{seatId(6)}},
        {.name = "another occupant",
         .actor = seatId(1, 1),
         .error = Error::actorUnavailable{seatId(1, 1)}},
        {.name = "a dead shooter",
         .actor = seatId(3),
         .error = Error::combatantNotAlive{seatId(3)}},
        {.name = "a spectator", .actor = seatId(4), .error = Error::combatantNotAlive{seatId(4)}},
        {.name = "one millisecond early",
         .change = cooling,
         .error = Error::railCoolingDown{shooter, GameTime{nowMs + 1}}},
        {.name = "cooling shaft",
         .weapon = HitscanWeapon::shaft,
         .change = cooling,
         .error = Error::railCoolingDown{shooter, GameTime{nowMs + 1}}},
        {.name = "cooling with the own bit",
         .change = cooling,
         .mask = 0b11,
         .error = Error::railCoolingDown{shooter, GameTime{nowMs + 1}}},
        {.name = "reload one past the clock",
         .change = [](Core& core) { core.rules.railReload = 2147483648 - nowMs; },
         .mask = 1,
         .error = Error::railReloadOverflow{shooter}},
        {.name = "shaft reload past 64 bits",
         .weapon = HitscanWeapon::shaft,
         .change = [](Core& core) { core.rules.shaftReload = UINT64_MAX; },
         .error = Error::railReloadOverflow{shooter}},
        {.name = "the own bit", .mask = 0b01, .error = Error::invalidHitMask{}},
        {.name = "the own bit of the shaft",
         .weapon = HitscanWeapon::shaft,
         .mask = 0b11,
         .error = Error::invalidHitMask{}},
        {.name = "a dead target beside live ones",
         .mask = 0b1000'1110,
         .error = Error::invalidHitMask{}},
        {.name = "a spectator target", .mask = 0b0001'0010, .error = Error::invalidHitMask{}},
        {.name = "a reserved slot", .mask = 0b0010'0000, .error = Error::invalidHitMask{}},
        {.name = "a free slot after a valid one",
         .weapon = HitscanWeapon::shaft,
         .mask = 0b0100'0010,
         .error = Error::invalidHitMask{}},
        {.name = "a target without movement state",
         .change = [](Core& core) { bodyIn(core, 2).movement = std::nullopt; },
         .mask = 0b0000'0110,
         .error = Error::invalidState{}},
        {.name = "armour absorption the damage refuses",
         .change = [](Core& core) { core.rules.armorAbsorb = two; },
         .mask = 0b0000'0010,
         .error = Error::unsupportedArmorAbsorb{two.bits}},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = arena();
        c.change(core);
        // The state is copied before both calls and compared after them, so a refusal that had
        // already paid ammunition or added a beam would be seen.
        const VersionedState state = stateOf(core);
        const VersionedState before = state;
        const auto prepared =
            prepareHitscanAttack(c.weapon, state, c.actor, ahead, c.mask, 0, std::nullopt);
        ASSERT_FALSE(prepared.has_value());
        EXPECT_EQ(prepared.error(), c.error) << repr(prepared.error());
        // Applying must refuse with the same error as preparing, as no rule may be checked in only
        // one of the two.
        const auto committed = applyHitscanAttack(c.weapon, state, c.actor, ahead, c.mask);
        ASSERT_FALSE(committed.has_value());
        EXPECT_EQ(committed.error(), c.error);
        EXPECT_EQ(state, before);
        EXPECT_EQ(*state.core.entities.beams, *before.core.entities.beams);
    }
}

// ---- Accepted shots ----

TEST(ApplyHitscanAttack, PaysCountsAndDrawsEvenWithoutTargets) {
    struct Case {
        const char* name;
        HitscanWeapon weapon;
        int64_t ammunition;  // slugs or cells before the shot
        int64_t left;
        bool strong;
        uint64_t damage;
    };
    // A shot is strong while there is ammunition, and only then is one unit paid. Without any it
    // still fires, with the damage divided by the weak factor of 2 and rounded down: 80 gives 40
    // and 7 gives 3, not 3.5. A negative count is left as it is, so -2 stays -2.
    const Case cases[] = {
        {"strong rail", HitscanWeapon::rail, 10, 9, true, 80},
        {"last slug", HitscanWeapon::rail, 1, 0, true, 80},
        {"weak rail", HitscanWeapon::rail, 0, 0, false, 40},
        {"negative slugs", HitscanWeapon::rail, -2, -2, false, 40},
        {"strong shaft", HitscanWeapon::shaft, 50, 49, true, 7},
        {"weak shaft floors", HitscanWeapon::shaft, 0, 0, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool rail = c.weapon == HitscanWeapon::rail;
        Core core = arena();
        AlivePlayer& body = bodyIn(core, 0);
        (rail ? body.resources.slugs : body.resources.cells) = c.ammunition;
        body.runtime.nextFireAt = nowMs;  // exactly ready
        // The claim is planted so that its removal can be seen; a shot uses it up.
        activeAt(core, 0).actor.input.rewindClaim = RewindClaim{900, 0, 1};
        // The two counters start at different numbers, so counting a shot for the wrong weapon
        // shows up.
        core.railShots = 7;
        core.shaftShots = 11;
        const VersionedState state = stateOf(core);

        const auto prepared =
            prepareHitscanAttack(c.weapon, state, shooter, ahead, 0, 0, std::nullopt);
        ASSERT_TRUE(prepared.has_value()) << repr(prepared.error());
        EXPECT_EQ(prepared->damage, c.damage);
        EXPECT_EQ(prepared->strong, c.strong);
        EXPECT_EQ(prepared->candidate.baseVersion, state.version());

        const auto commit = applyHitscanAttack(c.weapon, state, shooter, ahead, 0);
        ASSERT_TRUE(commit.has_value()) << repr(commit.error());
        // The commit adds the new revision here but leaves the prepared core as it was, since a
        // shot without a target has no match result to settle.
        EXPECT_EQ(commit->state.core, prepared->candidate.core);
        EXPECT_EQ(commit->state.revision, Revision{5});
        EXPECT_TRUE(commit->effects.empty());
        const Core& after = commit->state.core;
        const AlivePlayer& shot = aliveIn(after, 0);
        EXPECT_EQ(rail ? shot.resources.slugs : shot.resources.cells, c.left);
        // The ammunition of the other weapon must keep its starting amount, 50 cells or 10 slugs.
        EXPECT_EQ(rail ? shot.resources.cells : shot.resources.slugs, rail ? 50 : 10);
        EXPECT_EQ(shot.runtime.nextFireAt, nowMs + (rail ? 1500 : 33));
        EXPECT_EQ(actorIn(after, 0).input.rewindClaim, std::nullopt);
        EXPECT_EQ(after.railShots, rail ? 8u : 7u);
        EXPECT_EQ(after.shaftShots, rail ? 11u : 12u);
        ASSERT_EQ(after.entities.beams->size(), 1u);
        EXPECT_EQ(after.entities.beams->front().strong, c.strong);
        ASSERT_EQ(after.entities.sounds->size(), 1u);
        EXPECT_EQ(after.entities.sounds->front().kind,
                  rail ? SoundKind::fireRail : SoundKind::fireShaft);
        // Only the shooter changed among the slots.
        for (uint64_t slot = 1; slot < maxPlayerSlots; ++slot) {
            EXPECT_EQ(after.slots[slot], state.core.slots[slot]) << slot;
        }
    }
}

TEST(ApplyHitscanAttack, TheReadyTimeMayReachTheClockLimit) {
    Core core = arena();
    // The sum is exactly 2147483647, the last time allowed. A reload one millisecond longer is
    // among the refusals above.
    core.rules.railReload = 2147483647 - nowMs;
    const auto commit = applyHitscanAttack(HitscanWeapon::rail, stateOf(core), shooter, ahead, 0);
    ASSERT_TRUE(commit.has_value()) << repr(commit.error());
    EXPECT_EQ(aliveIn(commit->state.core, 0).runtime.nextFireAt, 2147483647u);
}

TEST(ApplyHitscanAttack, BeamsAndTheirSounds) {
    Core core = arena();
    AlivePlayer& body = bodyIn(core, 0);
    // The body stands away from the origin and moves, so a beam or sound that took a default
    // position or velocity would fail. The same numbers go into the single-precision fields and
    // the double-precision movement state, to keep the two in agreement.
    body.position = at(10.5f, 20.0f, -3.0f);
    body.previousPosition = body.position;
    body.velocity = at(4.0f, 0.0f, -8.0f);
    body.movement = CanonicalMovementState{{10.5, 20.0, -3.0}, {4.0, 0.0, -8.0}};
    const View aim{1200, -700};
    const VersionedState state = stateOf(core);
    // Read before the shot: the beam takes this first free wire slot and the sound the one after
    // it.
    const uint64_t base = transientSlotBase(state.core);

    // Both weapons fire from the same untouched state, so each finds the same free slots and the
    // expected slot numbers hold for both.
    for (const HitscanWeapon weapon : {HitscanWeapon::rail, HitscanWeapon::shaft}) {
        SCOPED_TRACE(static_cast<int>(weapon));
        const bool rail = weapon == HitscanWeapon::rail;
        const auto commit = applyHitscanAttack(weapon, state, shooter, aim, 0);
        ASSERT_TRUE(commit.has_value()) << repr(commit.error());
        const Core& after = commit->state.core;
        ASSERT_EQ(after.entities.beams->size(), 1u);
        const BeamEntity& beam = after.entities.beams->front();
        EXPECT_EQ(beam.owner, ProjectileOwner::byActor(shooter));
        EXPECT_EQ(beam.shaft, !rail);
        EXPECT_EQ(beam.origin, body.position);
        EXPECT_EQ(beam.view, aim);
        // The rail's bits are 100000.0. The beam records this range even though its length stays
        // zero when nothing was hit.
        EXPECT_EQ(beam.rangeBits, rail ? 0x47C35000u : shaftRangeRule.bits);
        const BeamClip clip =
            rail ? BeamClip{zeroVec3F32, F32Bits::zero}
                 : beamClip(body.position, aim, true, shaftRangeRule, std::nullopt);
        EXPECT_EQ(beam.endpoint, clip.endpoint);
        EXPECT_EQ(beam.lengthBits, clip.length.bits);
        // A new beam has no earlier end to move from, so the previous endpoint starts equal to the
        // present one.
        EXPECT_EQ(beam.previousEndpoint, beam.endpoint);
        EXPECT_EQ(beam.activationSequence, 0);
        EXPECT_EQ(beam.startMs, nowMs);
        // The rail beam lasts for the trail time of 500 ms. The shaft beam lasts two reloads, 2 *
        // 33 = 66 ms, so with steady fire it is renewed before it runs out.
        EXPECT_EQ(beam.expiresAtMs, nowMs + (rail ? 500 : 66));
        EXPECT_EQ(beam.wireSlot, std::optional<uint8_t>(static_cast<uint8_t>(base)));

        ASSERT_EQ(after.entities.sounds->size(), 1u);
        const SoundEntity& sound = after.entities.sounds->front();
        EXPECT_EQ(sound.kind, rail ? SoundKind::fireRail : SoundKind::fireShaft);
        EXPECT_EQ(sound.source, ProjectileOwner::byActor(shooter));
        EXPECT_EQ(sound.position, body.position);
        EXPECT_EQ(sound.velocity, body.velocity);
        EXPECT_EQ(sound.startMs, nowMs);
        EXPECT_EQ(sound.wireSlot, std::optional<uint8_t>(static_cast<uint8_t>(base + 1)));
    }
}

// Only preparing takes these two extra arguments here. The input timing is stored as given,
// negative values included, and the geometry hit at 250 replaces the zero endpoint of a rail miss.
TEST(PrepareHitscanAttack, StoresTheInputTimingAndClipsAtTheGeometryHit) {
    const VersionedState state = stateOf(arena());
    const auto prepared =
        prepareHitscanAttack(HitscanWeapon::rail, state, shooter, ahead, 0, -5, 250.0);
    ASSERT_TRUE(prepared.has_value()) << repr(prepared.error());
    const BeamEntity& beam = prepared->candidate.core.entities.beams->front();
    EXPECT_EQ(beam.activationSequence, -5);
    // From (0, 0, 0) along -z: the y component is a negative zero times 250.
    EXPECT_EQ(beam.endpoint, (Vec3F32{F32Bits::zero, F32Bits::zero, f32(-250.0f)}));
    EXPECT_EQ(beam.lengthBits, f32(250.0f).bits);
    // The hit shortens the length but not the recorded range.
    EXPECT_EQ(beam.rangeBits, railBeamRange.bits);
}

TEST(ApplyHitscanAttack, BeamEndsAreHeldAtTheClockLimit) {
    Core core = arena();
    // The beam end, 1000 + 2147483647, would pass the limit and is cut back to it. This differs
    // from a ready time past the limit, which refuses the shot: an end that is too early only
    // shortens a display, so the shot still counts.
    core.rules.railTrail = 2147483647;
    core.rules.shaftReload = 2147483647 - nowMs;  // a ready time at the limit
    for (const HitscanWeapon weapon : {HitscanWeapon::rail, HitscanWeapon::shaft}) {
        SCOPED_TRACE(static_cast<int>(weapon));
        const auto commit = applyHitscanAttack(weapon, stateOf(core), shooter, ahead, 0);
        ASSERT_TRUE(commit.has_value()) << repr(commit.error());
        EXPECT_EQ(commit->state.core.entities.beams->front().expiresAtMs, 2147483647u);
    }
}

// Fires at each time in turn on the state the previous shot committed.
std::vector<Core> shotsAt(HitscanWeapon weapon, Core core, const std::vector<uint64_t>& times) {
    std::vector<Core> after;
    uint64_t revision = 1;
    for (const uint64_t t : times) {
        // The clock is set by hand before each shot, while the rest of the core, cooldown
        // included, carries over from the last commit.
        core.gameNow = GameTime{t};
        const auto commit = applyHitscanAttack(weapon, stateOf(core, revision), shooter, ahead, 0);
        EXPECT_TRUE(commit.has_value()) << t << ": " << repr(commit.error());
        // A fatal assertion can't be used in a function that returns a value, so the loop stops by
        // hand. Callers check the number of states returned before they index into it.
        if (!commit.has_value()) {
            break;
        }
        core = commit->state.core;
        revision = commit->state.revision.value;
        after.push_back(core);
    }
    return after;
}

// A shaft fires far more often than it should be heard, so a sound is added only once 67 ms have
// passed since the last one. The beam is handled differently: each shot renews the single existing
// beam in its wire slot instead of adding another.
TEST(ApplyHitscanAttack, ShaftSoundsAre67MsApartAndItsBeamIsRenewed) {
    struct Case {
        const char* name;
        uint64_t reloadMs;
        std::vector<uint64_t> times;
        std::vector<uint64_t> soundsAfter;
    };
    // In the first row the shot at 0 sounds and sets the next cue to 67, so 33 and 66 are silent.
    // The shot at 99 sounds and moves the cue to 166, which silences 132 and 165 and lets 198
    // through. The second row has no reload, so it can hit the edge itself: 66 is silent and 67
    // sounds.
    const Case cases[] = {
        {"every tick", 33, {0, 33, 66, 99, 132, 165, 198}, {1, 1, 1, 2, 2, 2, 3}},
        {"exactly 67 after", 0, {0, 66, 67, 133, 134}, {1, 1, 2, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = arena();
        core.rules.shaftReload = c.reloadMs;
        const std::vector<Core> after = shotsAt(HitscanWeapon::shaft, core, c.times);
        ASSERT_EQ(after.size(), c.times.size());
        for (size_t i = 0; i < after.size(); ++i) {
            SCOPED_TRACE(c.times[i]);
            EXPECT_EQ(soundsOfKind(after[i], SoundKind::fireShaft), c.soundsAfter[i]);
            ASSERT_EQ(after[i].entities.beams->size(), 1u);
            const BeamEntity& beam = after[i].entities.beams->front();
            EXPECT_EQ(beam.wireSlot, after[0].entities.beams->front().wireSlot);
            EXPECT_EQ(beam.startMs, c.times[i]);
            // A renewed beam remembers the start of the shot before it; the first one has none and
            // holds 0.
            EXPECT_EQ(beam.previousStartMs, i == 0 ? 0 : c.times[i - 1]);
        }
        // Silent shots are counted as well.
        EXPECT_EQ(after.back().shaftShots, c.times.size());
    }
    // The cue time moves 67 ms past the shot that sounded.
    Core core = arena();
    // Without a reload the shots at 66 and 67 can both be fired. The silent one must leave the cue
    // time at 67; if it moved the time too, steady fire would never sound again.
    core.rules.shaftReload = 0;
    const std::vector<Core> after = shotsAt(HitscanWeapon::shaft, core, {0, 66, 67});
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(aliveIn(after[1], 0).runtime.shaftSoundUntil, 67u);
    EXPECT_EQ(aliveIn(after[2], 0).runtime.shaftSoundUntil, 134u);
}

TEST(ApplyHitscanAttack, EveryRailShotIsANewBeamWithItsSound) {
    Core core = arena();
    core.rules.railReload = 0;
    // Two shots at the same millisecond are accepted, because a reload of 0 makes the weapon ready
    // at once. They must still give separate beams and sounds, unlike the shaft, and leave the
    // shaft's cue time alone.
    const std::vector<Core> after = shotsAt(HitscanWeapon::rail, core, {1000, 1000, 1010});
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after.back().entities.beams->size(), 3u);
    EXPECT_EQ(soundsOfKind(after.back(), SoundKind::fireRail), 3u);
    EXPECT_EQ(aliveIn(after.back(), 0).runtime.shaftSoundUntil, 0u);
}

// ---- Targets ----

TEST(ApplyHitscanAttack, PushesAndDamagesTheTargetsInSlotOrder) {
    struct Case {
        const char* name;
        RespawnMode mode;
        std::optional<uint64_t> powerupUntil;
        int64_t health;  // of each target after the hit
        uint32_t pushZ;  // the target's new z velocity
    };
    // The powerup runs until exactly now and still counts. It triples both effects: 3 * 80 = 240
    // damage and a push of 240 * 100 = 24000, whose negative is 0xC6BB8000.
    const Case cases[] = {
        // 80 * 100 = 8000 along -z.
        {"plain", RespawnMode::ffa, std::nullopt, 1000 - 80, 0xC5FA0000u},
        // The push uses the tripled amount; the pipeline triples the damage.
        {"powerup", RespawnMode::ffa, nowMs, 1000 - 240, 0xC6BB8000u},
        {"midair rocket pushes only", RespawnMode::midairRocket, std::nullopt, 1000, 0xC5FA0000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = arena(c.mode);
        bodyIn(core, 0).runtime.powerupUntil = c.powerupUntil;
        for (const uint64_t slot : {1u, 7u}) {
            // With 1000 health even the tripled hit kills nobody, so live bodies can be read
            // afterwards.
            bodyIn(core, slot).resources.health = 1000;
        }
        const auto commit =
            applyHitscanAttack(HitscanWeapon::rail, stateOf(core), shooter, ahead, 0b1000'0010);
        ASSERT_TRUE(commit.has_value()) << repr(commit.error());
        const Core& after = commit->state.core;
        for (const uint64_t slot : {1u, 7u}) {
            SCOPED_TRACE(slot);
            const AlivePlayer& target = aliveIn(after, slot);
            EXPECT_EQ(target.resources.health, c.health);
            EXPECT_EQ(target.resources.armor, 0);
            EXPECT_EQ(target.velocity, (Vec3F32{F32Bits::zero, F32Bits::zero, {c.pushZ}}));
            EXPECT_EQ(target.position, aliveIn(core, slot).position);
        }
        EXPECT_EQ(after.slots[2], core.slots[2]);
        const bool damaged = c.mode != RespawnMode::midairRocket;
        // The pulse adds up the damage dealt to both targets: 2 * 80 = 160 for the plain shot, 480
        // with the powerup, and 0 where the mode only pushes.
        EXPECT_EQ(actorIn(after, 0).damagePulse, damaged ? 2 * (1000 - c.health) : 0);
        // Pain sounds follow the fire sound, the lower slot first.
        const std::vector<SoundEntity>& sounds = *after.entities.sounds;
        ASSERT_EQ(sounds.size(), damaged ? 3u : 1u);
        if (damaged) {
            EXPECT_EQ(sounds[1].source, ProjectileOwner::byActor(seatId(1)));
            EXPECT_EQ(sounds[2].source, ProjectileOwner::byActor(seatId(7)));
        }
    }
}

// The mask names a teammate and an opponent. A bot's shot passes over the teammate completely,
// without push or damage, and goes on to the next target; being in the mask is no error.
TEST(ApplyHitscanAttack, ABotSparesItsTeammateButHitsTheOthers) {
    Core core = StateBuilder(RespawnMode::tdm)
                    .gameTime(nowMs)
                    .phase(MatchPhase::active)
                    .bot(0, SeatLife::alive, RespawnTeam::cyan)
                    .human(1, SeatLife::alive, RespawnTeam::cyan)
                    .human(2, SeatLife::alive, RespawnTeam::gold)
                    .core();
    core.rules.railDamage = 30;
    core.rules.knockback = 10;
    bodyIn(core, 0).resources.slugs = 5;
    const auto commit =
        applyHitscanAttack(HitscanWeapon::rail, stateOf(core), shooter, ahead, 0b110);
    ASSERT_TRUE(commit.has_value()) << repr(commit.error());
    const Core& after = commit->state.core;
    EXPECT_EQ(after.slots[1], core.slots[1]);
    EXPECT_EQ(aliveIn(after, 2).resources.health, 70);
    EXPECT_EQ(aliveIn(after, 2).velocity.z, f32(-300.0f));
    // A human shooter hits its teammate: the mode allows teammate damage.
    Core human = core;
    // Only the kind of shooter changes, with the brain reset to match, so the different result for
    // slot 1 comes from that alone.
    activeAt(human, 0).actor.kind = ActorKind::human(HumanClient{55, MonotonicTimeNs{1}, false});
    human.bots[0] = BotBrain{};
    const auto humanCommit =
        applyHitscanAttack(HitscanWeapon::rail, stateOf(human), shooter, ahead, 0b110);
    ASSERT_TRUE(humanCommit.has_value()) << repr(humanCommit.error());
    EXPECT_EQ(aliveIn(humanCommit->state.core, 1).resources.health, 70);
}

// A weak shot with a tiny weak factor saturates its damage at 2^32 - 1, and
// the push of that amount times the knockback is rounded from the exact
// product, not from its low 32 bits.
TEST(ApplyHitscanAttack, ThePushIsRoundedFromTheExactProduct) {
    Core core = arena();
    // 80 divided by 2^-30 is 80 * 2^30, about 8.6e10, which is above 2^32 - 1 and is therefore
    // held there. An empty magazine is what brings the weak factor into play.
    core.rules.weakFactor = F32Bits{0x30800000u};  // 2^-30
    core.rules.knockback = 3;
    core.rules.armorAbsorb = F32Bits::zero;  // a share of that amount is refused
    bodyIn(core, 0).resources.slugs = 0;
    const auto prepared = prepareHitscanAttack(HitscanWeapon::rail, stateOf(core), shooter, ahead,
                                               0b10, 0, std::nullopt);
    ASSERT_TRUE(prepared.has_value()) << repr(prepared.error());
    EXPECT_EQ(prepared->damage, 4294967295u);
    EXPECT_FALSE(prepared->strong);
    const Actor& target = actorIn(prepared->candidate.core, 1);
    // The target can't survive this amount, so its push has to be read from the dead body, which
    // keeps the velocity.
    const auto* dead = std::get_if<DeadPlayer>(&target.life.value);
    ASSERT_NE(dead, nullptr);
    // 3 * (2^32 - 1) rounds to 3 * 2^32 = 0x50400000; its low 32 bits would
    // give about 2^32 instead.
    EXPECT_EQ(dead->body.velocity.z, F32Bits{0xD0400000u});
}

// ---- Through the commit ----

const TransientEffect::SendText& textAt(const std::vector<TransientEffect>& effects, size_t i) {
    // Both the index and the kind of effect are checked: a missing entry, or one that isn't a
    // text, throws and fails the test instead of reading something else.
    return std::get<TransientEffect::SendText>(effects.at(i).value);
}

// The shooter stands one frag below the limit, and a target with 50 health can't survive 80. The
// commit then carries the kill on into the end of the match within the same revision.
TEST(ApplyHitscanAttack, AKillAtTheFragLimitEndsTheMatch) {
    Core core = arena(RespawnMode::ffa);
    core.rules.fragLimit = 3;
    activeAt(core, 0).actor.score = 2;
    bodyIn(core, 1).resources.health = 50;
    const auto commit =
        applyHitscanAttack(HitscanWeapon::rail, stateOf(core), shooter, ahead, 0b10);
    ASSERT_TRUE(commit.has_value()) << repr(commit.error());
    const Core& after = commit->state.core;
    EXPECT_EQ(after.match.phase, MatchPhase::postMatch);
    EXPECT_EQ(after.match.result, SlotIndex::tryOf(0));
    EXPECT_EQ(actorIn(after, 0).score, 3);
    const std::vector<TransientEffect>& effects = commit->effects.list();
    // Texts keep the order of events: the news of the kill to everyone, the line for the shooter,
    // the headline and finally the closing line. What lies between the last two isn't pinned, so
    // the closing text is looked up from the end.
    ASSERT_GE(effects.size(), 4u);
    EXPECT_EQ(textAt(effects, 0).audience, MessageAudience::all());
    EXPECT_EQ(textAt(effects, 1).audience, MessageAudience::actor(shooter));
    EXPECT_EQ(textAt(effects, 1).text, "You fragged t.");
    EXPECT_EQ(textAt(effects, 2).text, "Fraglimit hit.");
    EXPECT_EQ(textAt(effects, effects.size() - 1).text, "Match has ended.");
    // Every seated body waits for the next match a second from now.
    for (const uint64_t slot : {0u, 1u, 2u, 7u}) {
        SCOPED_TRACE(slot);
        const auto* dead = std::get_if<DeadPlayer>(&actorIn(after, slot).life.value);
        ASSERT_NE(dead, nullptr);
        EXPECT_EQ(dead->respawnAt, GameTime{nowMs + 1000});
    }
}

// The time limit is already reached, but a tie at 3 keeps the match open. The kill makes it 4 to
// 3, and the match must then end a single time, with one headline and one closing line.
TEST(ApplyHitscanAttack, AKillThatBreaksASuddenDeathTieEndsTheMatchOnce) {
    Core core = StateBuilder(RespawnMode::dmm4)
                    .gameTime(nowMs)
                    .phase(MatchPhase::active)
                    .seat(0, Seat{.score = 3, .name = "s"})
                    .seat(1, Seat{.score = 3, .name = "t"})
                    .core();
    core.rules.railDamage = 200;
    // The frag limit is put out of reach, so the time limit is the only rule that can end this
    // match.
    core.rules.fragLimit = 100;
    core.rules.timeLimit = nowMs;
    bodyIn(core, 0).resources.slugs = 5;
    const auto commit =
        applyHitscanAttack(HitscanWeapon::rail, stateOf(core), shooter, ahead, 0b10);
    ASSERT_TRUE(commit.has_value()) << repr(commit.error());
    const Core& after = commit->state.core;
    EXPECT_EQ(after.match.phase, MatchPhase::postMatch);
    EXPECT_EQ(after.match.result, SlotIndex::tryOf(0));
    EXPECT_EQ(after.match.endedAt, GameTime{nowMs});
    // The texts are counted over the whole list, because a second ending would add its lines after
    // the first and a check at a fixed index would miss them.
    uint64_t headlines = 0;
    uint64_t closings = 0;
    for (const TransientEffect& effect : commit->effects.list()) {
        const auto& text = std::get<TransientEffect::SendText>(effect.value).text;
        headlines += text == "Timelimit hit." ? 1 : 0;
        closings += text == "Match has ended." ? 1 : 0;
    }
    EXPECT_EQ(headlines, 1u);
    EXPECT_EQ(closings, 1u);
    EXPECT_EQ(textAt(commit->effects.list(), 2).text, "Timelimit hit.");
}

}  // namespace
}  // namespace RailTransactionTest
}  // namespace QzGameMachine
