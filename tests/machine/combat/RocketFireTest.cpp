/*
 * Exercises applyFireRocket by building a small match core, wrapping it with a revision and firing
 * from one slot. Each test starts from the launcher() core, changes the few fields it is about,
 * and then reads either the error or the core inside the returned commit. Refused shots must leave
 * the input state equal to a copy taken beforehand, while accepted shots are checked for
 * ammunition, ready time, shot count, the rocket and its sound. Some accepted shots launch
 * nothing, and the last test feeds a committed core into applyHitscanAttack to show that the ready
 * time is shared.
 */
#include "machine/combat/RocketFire.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "machine/combat/RailTransaction.hpp"
#include "machine/types/EntityTable.hpp"
#include "machine/types/Projection.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine::Combat {
namespace RocketFireTest {
namespace {

using namespace TestStates;
using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::Vec3F32;

constexpr uint64_t nowMs = 2000;
const ActorId shooter = seatId(0);
const View ahead{0, 0};  // looks along -z

// Slot 0 fires with 5 rockets from (10, 20, 30) moving (1, 2, 3); slot 1 is
// dead and slot 2 spectates. The identity counter stands at 40.
Core launcher(RespawnMode mode = RespawnMode::ffa) {
    Core core = StateBuilder(mode)
                    .gameTime(nowMs)
                    .phase(MatchPhase::active)
                    .seat(0, Seat{.name = "s"})
                    .seat(1, Seat{.life = SeatLife::dead, .name = "d", .respawnAtMs = 9000})
                    .seat(2, Seat{.life = SeatLife::spectating, .name = "p"})
                    .core();
    // The two reloads differ so that a ready time reveals which one was used: a rocket fired at
    // 2000 must give 2800, not the 3500 that railReload would give.
    core.rules.rocketReload = 800;
    core.rules.railReload = 1500;
    core.rules.railDamage = 80;
    core.rules.weakFactor = F32Bits::two;
    core.entities.projectileIds = CounterState::next(40);
    AlivePlayer& body = std::get<AlivePlayer>(activeAt(core, 0).actor.life.value);
    body.position = at(10, 20, 30);
    body.previousPosition = body.position;
    body.velocity = at(1, 2, 3);
    // Repeats the position and velocity set above, so a change to one must be made in the other as
    // well.
    body.movement = CanonicalMovementState{{10, 20, 30}, {1, 2, 3}};
    body.resources.rockets = 5;
    body.resources.slugs = 5;
    return core;
}

// The default revision 9 is what makes the launch test expect 10 after one commit.
VersionedState stateOf(Core core, uint64_t revision = 9) {
    return VersionedState{std::move(core), kEpoch, Revision{revision}};
}

// Returns a reference into the core for editing in place. The slot must hold an alive actor,
// otherwise std::get throws; in the launcher() core that is slot 0 only.
AlivePlayer& bodyIn(Core& core, uint64_t slot) {
    return std::get<AlivePlayer>(activeAt(core, slot).actor.life.value);
}
// The result of activeOf is dereferenced unchecked, so the slot must be in its active phase.
const Actor& actorIn(const Core& core, uint64_t slot) {
    return SlotPhase::activeOf(core.slots[slot].phase)->actor;
}
const AlivePlayer& aliveIn(const Core& core, uint64_t slot) {
    return std::get<AlivePlayer>(actorIn(core, slot).life.value);
}

// Ids run from 0 to count - 1, so a counter standing at count continues them without a duplicate.
std::vector<ProjectileEntity> liveRockets(uint64_t count) {
    std::vector<ProjectileEntity> rockets;
    for (uint64_t id = 0; id < count; ++id) {
        ProjectileEntity p = rocket(id);
        p.owner = ProjectileOwner::byActor(shooter);
        rockets.push_back(p);
    }
    return rockets;
}

TEST(ApplyFireRocket, RefusalsInOrderKeepNothing) {
    // A row states only what differs from a plain shot by the shooter. Each row sets its own
    // error, so the invalidState default is never the expected result.
    struct Case {
        const char* name;
        std::function<void(Core&)> change = [](Core&) {};
        ActorId actor = shooter;
        Error error = Error::invalidState{};
    };
    // Rows that break two rules at once pin the order of the checks. The first disables the
    // launcher and also fires from the dead slot 1, and the disabled weapon must win.
    const Case cases[] = {
        {.name = "launcher disabled",
         .change = [](Core& core) { core.rules.noWeapon = 2; },
         .actor = seatId(1),
         .error = Error::pickupIneligible{seatId(1)}},
        {.name = "a free slot", .actor = seatId(5), .error = Error::actorUnavailable{seatId(5)}},
        {.name = "another occupant",
         .actor = seatId(0, 3),
         .error = Error::actorUnavailable{seatId(0, 3)}},
        {.name = "dead", .actor = seatId(1), .error = Error::combatantNotAlive{seatId(1)}},
        {.name = "spectating", .actor = seatId(2), .error = Error::combatantNotAlive{seatId(2)}},
        {.name = "one millisecond early",
         .change =
             [](Core& core) {
                 // Ready at 2001 with the clock at 2000. The identities are exhausted too, so the
                 // cooldown has to be reported ahead of them.
                 bodyIn(core, 0).runtime.nextFireAt = nowMs + 1;
                 core.entities.projectileIds = CounterState::exhausted();
             },
         .error = Error::railCoolingDown{shooter, GameTime{nowMs + 1}}},
        {.name = "reload one past the clock",
         .change =
             [](Core& core) {
                 // The reload is 2147481648, which added to 2000 gives 2147483648, one past the
                 // largest accepted ready time. The next row uses UINT64_MAX, where a plain 64-bit
                 // sum would wrap to 1999 and look valid, so the limit has to be tested without
                 // relying on that sum.
                 core.rules.rocketReload = 2147483648 - nowMs;
                 core.entities.projectileIds = CounterState::exhausted();
             },
         .error = Error::railReloadOverflow{shooter}},
        {.name = "reload past 64 bits",
         .change = [](Core& core) { core.rules.rocketReload = UINT64_MAX; },
         .error = Error::railReloadOverflow{shooter}},
        {.name = "identities exhausted",
         .change = [](Core& core) { core.entities.projectileIds = CounterState::exhausted(); },
         .error = Error::transactionIdsExhausted{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = launcher();
        c.change(core);
        const VersionedState state = stateOf(core);
        const VersionedState before = state;
        const auto commit = applyFireRocket(state, c.actor, ahead);
        // Must stop the test here when a shot is accepted, because error() may only be read on a
        // refusal.
        ASSERT_FALSE(commit.has_value());
        EXPECT_EQ(commit.error(), c.error) << repr(commit.error());
        EXPECT_EQ(state, before);
    }
}

TEST(ApplyFireRocket, LaunchesARocketWithItsSound) {
    Core core = launcher();
    bodyIn(core, 0).runtime.nextFireAt = nowMs;  // exactly ready
    // Set only so that its clearing by the shot can be seen below.
    activeAt(core, 0).actor.input.rewindClaim = RewindClaim{1900, 0, 2};
    core.rocketShots = 3;
    // The value 5 leaves bit 2 clear, the bit that disables the launcher in the refusal test.
    core.rules.noWeapon = 1 | 4;  // the other weapons are off
    const View aim{16384, 0};     // along +x
    const VersionedState state = stateOf(core);
    // Taken from the core before the shot, since the expected slots are counted from there: the
    // rocket gets base and the sound base + 1.
    const uint64_t base = transientSlotBase(state.core);

    const auto commit = applyFireRocket(state, shooter, aim);
    ASSERT_TRUE(commit.has_value()) << repr(commit.error());
    EXPECT_EQ(commit->state.revision, Revision{10});
    EXPECT_TRUE(commit->effects.empty());
    const Core& after = commit->state.core;
    const AlivePlayer& body = aliveIn(after, 0);
    EXPECT_EQ(body.resources.rockets, 4);
    EXPECT_EQ(body.runtime.nextFireAt, nowMs + 800);
    EXPECT_EQ(actorIn(after, 0).input.rewindClaim, std::nullopt);
    EXPECT_EQ(after.rocketShots, 4u);
    // The rocket takes the counter's value 40 as its id and the counter moves on to 41.
    EXPECT_EQ(after.entities.projectileIds, CounterState::next(41));

    ASSERT_EQ(after.entities.projectiles->size(), 1u);
    const ProjectileEntity& rocket = after.entities.projectiles->front();
    EXPECT_EQ(rocket.owner, ProjectileOwner::byActor(shooter));
    EXPECT_EQ(rocket.position, at(10, 20, 30));
    // 900 along +x; the z of cos 16384 is 0 and its negation a negative zero.
    EXPECT_EQ(rocket.velocity, (Vec3F32{F32Bits{0x44610000u}, F32Bits::negZero, F32Bits::negZero}));
    EXPECT_EQ(rocket.wireSlot, std::optional<uint8_t>(static_cast<uint8_t>(base)));
    EXPECT_EQ(rocket.id, 40u);
    EXPECT_EQ(rocket.launchedAtMs, nowMs);
    EXPECT_EQ(rocket.expiresAtMs, nowMs + 10000);
    EXPECT_TRUE(rocket.strong);

    ASSERT_EQ(after.entities.sounds->size(), 1u);
    const SoundEntity& sound = after.entities.sounds->front();
    EXPECT_EQ(sound.kind, SoundKind::fireRocket);
    EXPECT_EQ(sound.source, ProjectileOwner::byActor(shooter));
    EXPECT_EQ(sound.position, at(10, 20, 30));
    EXPECT_EQ(sound.velocity, rocket.velocity);
    EXPECT_EQ(sound.startMs, nowMs);
    EXPECT_EQ(sound.wireSlot, std::optional<uint8_t>(static_cast<uint8_t>(base + 1)));
}

TEST(ApplyFireRocket, StrongOrWeakByTheRocketsLeft) {
    // Strength follows the count before the shot: 1 rocket flies strong and leaves 0. A count of 0
    // or below still launches, but weak, and is not lowered further, so -4 stays -4. In
    // midairRocket mode the count is left alone yet still decides strength.
    struct Case {
        const char* name;
        RespawnMode mode;
        int64_t rockets;
        int64_t left;
        bool strong;
    };
    const Case cases[] = {
        {"last rocket", RespawnMode::ffa, 1, 0, true},
        {"none left flies weak", RespawnMode::ffa, 0, 0, false},
        {"negative flies weak", RespawnMode::ffa, -4, -4, false},
        {"midair rocket spends none", RespawnMode::midairRocket, 5, 5, true},
        {"midair rocket without rockets", RespawnMode::midairRocket, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = launcher(c.mode);
        bodyIn(core, 0).resources.rockets = c.rockets;
        const auto commit = applyFireRocket(stateOf(core), shooter, ahead);
        ASSERT_TRUE(commit.has_value()) << repr(commit.error());
        const Core& after = commit->state.core;
        EXPECT_EQ(aliveIn(after, 0).resources.rockets, c.left);
        ASSERT_EQ(after.entities.projectiles->size(), 1u);
        EXPECT_EQ(after.entities.projectiles->front().strong, c.strong);
    }
}

// With 120 rockets in flight the shot is paid and counted and launches
// nothing, whatever the identity counter says.
TEST(ApplyFireRocket, AFullSkyTakesTheShotWithoutARocket) {
    // An exhausted counter refuses an ordinary shot, so acceptance here shows that the limit on
    // live rockets is applied before an id is needed.
    for (const bool exhausted : {false, true}) {
        SCOPED_TRACE(exhausted);
        Core core = launcher();
        core.entities.projectiles =
            Shared<std::vector<ProjectileEntity>>(liveRockets(maxLiveRockets));
        // The rockets in flight hold ids 0 to 119, so the next free one is 120.
        core.entities.projectileIds =
            exhausted ? CounterState::exhausted() : CounterState::next(maxLiveRockets);
        const VersionedState state = stateOf(core);
        const auto commit = applyFireRocket(state, shooter, ahead);
        ASSERT_TRUE(commit.has_value()) << repr(commit.error());
        const Core& after = commit->state.core;
        EXPECT_EQ(aliveIn(after, 0).resources.rockets, 4);
        EXPECT_EQ(aliveIn(after, 0).runtime.nextFireAt, nowMs + 800);
        EXPECT_EQ(after.rocketShots, 1u);
        // Comparing all entities also covers the sounds and the identity counter: no sound is
        // added and no id is used up.
        EXPECT_EQ(after.entities, state.core.entities);
        EXPECT_TRUE(commit->effects.empty());
    }
}

// The smallest accepted speed along a view that is not straight ahead gives
// subnormal components: the shot is taken, but no rocket flies.
TEST(ApplyFireRocket, ASpeedTooSmallForItsDirectionTakesTheShotWithoutARocket) {
    Core core = launcher();
    core.rules.rocketSpeed = F32Bits{0x00800000u};  // the smallest normal
    const VersionedState state = stateOf(core);
    // Turning the view off the axis multiplies the speed by factors below one, which takes
    // components under the smallest normal value.
    const auto commit = applyFireRocket(state, shooter, View{1000, 300});
    ASSERT_TRUE(commit.has_value()) << repr(commit.error());
    const Core& after = commit->state.core;
    EXPECT_EQ(aliveIn(after, 0).resources.rockets, 4);
    EXPECT_EQ(after.rocketShots, 1u);
    EXPECT_EQ(after.entities, state.core.entities);
    // Straight ahead the speed stays normal and the rocket flies.
    const auto straight = applyFireRocket(state, shooter, ahead);
    ASSERT_TRUE(straight.has_value()) << repr(straight.error());
    EXPECT_EQ(straight->state.core.entities.projectiles->size(), 1u);
}

TEST(ApplyFireRocket, LaunchesWithoutAWireSlotWhenAllAreTaken) {
    Core core = launcher();
    const uint64_t base = transientSlotBase(core);
    std::vector<SoundEntity> sounds;
    // Occupies each slot from base up to but not including maxTransientWireSlot, leaving none for
    // the rocket or its sound.
    for (uint64_t slot = base; slot < maxTransientWireSlot; ++slot) {
        SoundEntity sound;
        sound.wireSlot = static_cast<uint8_t>(slot);
        sound.startMs = nowMs;
        sounds.push_back(sound);
    }
    core.entities.sounds = Shared<std::vector<SoundEntity>>(std::move(sounds));
    const auto commit = applyFireRocket(stateOf(core), shooter, ahead);
    ASSERT_TRUE(commit.has_value()) << repr(commit.error());
    const Core& after = commit->state.core;
    ASSERT_EQ(after.entities.projectiles->size(), 1u);
    EXPECT_EQ(after.entities.projectiles->front().wireSlot, std::nullopt);
    // Relies on the new sound being appended after the ones filled in above.
    EXPECT_EQ(after.entities.sounds->back().kind, SoundKind::fireRocket);
    EXPECT_EQ(after.entities.sounds->back().wireSlot, std::nullopt);
}

TEST(ApplyFireRocket, TheReadyTimeMayReachTheClockLimit) {
    Core core = launcher();
    // The reload is 2147481647, so the ready time lands exactly on 2147483647. One more is the
    // overflow row of the refusal test.
    core.rules.rocketReload = 2147483647 - nowMs;
    const auto commit = applyFireRocket(stateOf(core), shooter, ahead);
    ASSERT_TRUE(commit.has_value()) << repr(commit.error());
    EXPECT_EQ(aliveIn(commit->state.core, 0).runtime.nextFireAt, 2147483647u);
    EXPECT_EQ(commit->state.core.entities.projectiles->size(), 1u);
}

// One ready time serves every weapon.
TEST(ApplyFireRocket, TheReloadHoldsTheRailToo) {
    Core core = launcher();
    const auto rocketShot = applyFireRocket(stateOf(core), shooter, ahead);
    ASSERT_TRUE(rocketShot.has_value()) << repr(rocketShot.error());
    // The first and last milliseconds of the wait, 2001 and 2799, are both refused with the ready
    // time 2800 that the rocket set.
    for (const uint64_t t : {nowMs + 1, nowMs + 799}) {
        SCOPED_TRACE(t);
        // Copies the committed core for each time, so that only the clock differs between the
        // attempts.
        Core later = rocketShot->state.core;
        later.gameNow = GameTime{t};
        const auto rail =
            applyHitscanAttack(HitscanWeapon::rail, stateOf(later, 10), shooter, ahead, 0);
        ASSERT_FALSE(rail.has_value());
        EXPECT_EQ(rail.error(), Error(Error::railCoolingDown{shooter, GameTime{nowMs + 800}}));
    }
    Core ready = rocketShot->state.core;
    // The ready time itself is accepted: at 2800 the rail may fire.
    ready.gameNow = GameTime{nowMs + 800};
    EXPECT_TRUE(
        applyHitscanAttack(HitscanWeapon::rail, stateOf(ready, 10), shooter, ahead, 0).has_value());
}

}  // namespace
}  // namespace RocketFireTest
}  // namespace QzGameMachine::Combat
