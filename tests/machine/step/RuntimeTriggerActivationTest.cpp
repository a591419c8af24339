/*
 * Tests the activation of one map trigger by one actor: a teleport, a push or a kill volume. The
 * trigger table lives in the core, and an accepted activation returns a commit with new due times,
 * a changed actor and its sounds, deaths or texts. Triggers refer to each other by table index,
 * and a teleport cools down the exits it links to. Cores are edited first and then wrapped into a
 * state; tests of repeated use start the next activation from an earlier commit.
 */
#include "machine/step/RuntimeTriggerActivation.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "machine/types/DeathCues.hpp"
#include "machine/types/ForcedView.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace RuntimeTriggerActivationTest {
namespace {

using namespace TestStates;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using QzGamelogicModel::Vec3F32;

// Both the game time and the base of the expected due times: a cooldown of 100 ms ends at 5100.
constexpr uint64_t kNow = 5000;

// The trigger indices of triggerTable().
constexpr uint16_t kTeleport = 0;  // to the empty spot, linked to 1 and 2
constexpr uint16_t kExit = 1;      // a teleport to slot 2's body
constexpr uint16_t kLateExit = 2;  // a teleport due long after now
constexpr uint16_t kPush = 3;      // a jump pad
constexpr uint16_t kKill = 4;      // a kill volume

const Vec3F32 kEmptySpot = at(2000, 0, 0);

// links are indices into the table the trigger will sit in. Velocity and view are the same for
// each teleport made here, and the tests expect both on the arriving body.
RuntimeTrigger teleportTo(const Vec3F32& destination, std::vector<uint16_t> links = {}) {
    RuntimeTrigger t;
    t.kind = RuntimeTriggerKind::teleport;
    t.position = destination;
    t.velocity = at(0, 320, 0);
    t.view = View{16384, -512};
    t.targets = std::move(links);
    return t;
}

std::vector<RuntimeTrigger> triggerTable() {
    RuntimeTrigger late = teleportTo(at(-2000, 0, 0));
    // Later than kNow + 100, so a cooldown written without comparing would pull this time back
    // from 9000 to 5100.
    late.nextActivationAtMs = 9000;
    RuntimeTrigger push;
    push.kind = RuntimeTriggerKind::push;
    push.velocity = at(0, 0, 800);
    RuntimeTrigger kill;
    kill.kind = RuntimeTriggerKind::kill;
    // The order must match the index constants above. The sixth entry, index 5, has no constant:
    // it links to kTeleport, and its due time staying 0 shows that a cooldown does not run
    // backwards along a link. The length makes 6 the first invalid index.
    return {teleportTo(kEmptySpot, {kExit, kLateExit}), teleportTo(at(0, 512, 0)), late, push, kill,
            teleportTo(at(3000, 0, 0), {kTeleport})};
}

// ffa in play at kNow: humans in slots 0 and 2 (at (0, 512, 0)), a bot in
// slot 1, a corpse in slot 3.
Core triggerCore(RespawnMode mode = RespawnMode::ffa) {
    Core core = StateBuilder(mode)
                    .phase(MatchPhase::active)
                    .gameTime(kNow)
                    .human(0)
                    .bot(1)
                    .human(2)
                    .human(3, SeatLife::dead)
                    .core();
    core.runtimeTriggers = Shared<std::vector<RuntimeTrigger>>(triggerTable());
    return core;
}

VersionedState versioned(Core core) {
    return VersionedState{std::move(core), kEpoch, Revision{9}};
}

std::vector<uint64_t> dueTimes(const Core& core) {
    std::vector<uint64_t> due;
    for (const RuntimeTrigger& t : *core.runtimeTriggers) {
        due.push_back(t.nextActivationAtMs);
    }
    return due;
}

// The slot must be occupied, since the result of activeOf is dereferenced directly.
const Actor& actorIn(const Core& core, uint64_t slot) {
    return SlotPhase::activeOf(core.slots[slot].phase)->actor;
}
// std::get throws std::bad_variant_access when the actor is dead or spectating, which fails the
// test.
const AlivePlayer& bodyIn(const Core& core, uint64_t slot) {
    return std::get<AlivePlayer>(actorIn(core, slot).life.value);
}
bool deadIn(const Core& core, uint64_t slot) {
    return std::holds_alternative<DeadPlayer>(actorIn(core, slot).life.value);
}

// Throws because GoogleTest's ASSERT macros return without a value and cannot be used in a
// function that returns a Commit. The exception fails the running test and carries the refusal's
// text.
Commit committed(const std::expected<Commit, Error>& result) {
    if (!result) {
        throw std::runtime_error("refused: " + repr(result.error()));
    }
    return *result;
}

TEST(RuntimeTriggerActivation, DueTimesByKind) {
    struct Case {
        const char* name;
        uint16_t trigger;
        std::vector<uint64_t> due;
    };
    // Before: every trigger due at 0 but the late exit (9000).
    const Case cases[] = {
        {"a teleport stays due, its exits cool down, a later one kept",
         kTeleport,
         {5000, 5100, 9000, 0, 0, 0}},
        {"a teleport without links only takes now", kExit, {0, 5000, 9000, 0, 0, 0}},
        {"a push cools itself down", kPush, {0, 0, 9000, 5100, 0, 0}},
        {"a kill never cools down", kKill, {0, 0, 9000, 0, 5000, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first row in numbers: the teleport takes now, 5000; kExit takes 5000 + 100 = 5100;
        // kLateExit keeps 9000, the later of 9000 and 5100. A push takes 5100 itself, while a kill
        // volume takes 5000 and is due again at once.
        const Commit commit =
            committed(applyActivateRuntimeTrigger(versioned(triggerCore()), seatId(0), c.trigger));
        EXPECT_EQ(dueTimes(commit.state.core), c.due);
        EXPECT_EQ(commit.state.revision, Revision{10});
    }
}

TEST(RuntimeTriggerActivation, FiresAgainExactlyWhenDue) {
    // A fresh trigger fires at game time 0.
    Core fresh = triggerCore();
    // The due time is 0 as well, so this activation passes because equality counts as due. The
    // match start moves back too, so that it does not lie after the game time.
    fresh.gameNow = GameTime{0};
    fresh.match.startedAt = GameTime{0};
    EXPECT_TRUE(applyActivateRuntimeTrigger(versioned(fresh), seatId(0), kPush));

    const Commit pushed =
        committed(applyActivateRuntimeTrigger(versioned(triggerCore()), seatId(0), kPush));
    Core at5099 = pushed.state.core;
    // One millisecond before the due time is still refused, and the error carries the present time
    // and the due time.
    at5099.gameNow = GameTime{5099};
    const std::expected<Commit, Error> early =
        applyActivateRuntimeTrigger(versioned(at5099), seatId(0), kPush);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error(), (Error::triggerNotDue{GameTime{5099}, GameTime{5100}}));
    Core at5100 = pushed.state.core;
    at5100.gameNow = GameTime{5100};
    const Commit again =
        committed(applyActivateRuntimeTrigger(versioned(at5100), seatId(0), kPush));
    // The new cooldown counts from the second activation: 5100 + 100 = 5200.
    EXPECT_EQ(dueTimes(again.state.core)[kPush], 5200u);

    // The exit a teleport cooled down refuses the next actor until then.
    const Commit teleported =
        committed(applyActivateRuntimeTrigger(versioned(triggerCore()), seatId(0), kTeleport));
    Core at5050 = teleported.state.core;
    at5050.gameNow = GameTime{5050};
    const std::expected<Commit, Error> exit =
        applyActivateRuntimeTrigger(versioned(at5050), seatId(1), kExit);
    ASSERT_FALSE(exit);
    EXPECT_EQ(exit.error(), (Error::triggerNotDue{GameTime{5050}, GameTime{5100}}));
    // The teleport itself is ready for the next actor at once.
    EXPECT_TRUE(
        applyActivateRuntimeTrigger(versioned(teleported.state.core), seatId(1), kTeleport));
}

TEST(RuntimeTriggerActivation, KillVolumeTakesTwoActorsAtOnce) {
    const Commit first =
        committed(applyActivateRuntimeTrigger(versioned(triggerCore()), seatId(0), kKill));
    // The second activation starts from the first commit at unchanged game time, so it would be
    // refused if the kill volume had a cooldown.
    const Commit second = committed(applyActivateRuntimeTrigger(first.state, seatId(1), kKill));
    EXPECT_TRUE(deadIn(second.state.core, 0));
    EXPECT_TRUE(deadIn(second.state.core, 1));
    EXPECT_FALSE(deadIn(second.state.core, 2));
    EXPECT_FALSE(first.effects.empty());  // the death text
    EXPECT_EQ(dueTimes(second.state.core)[kKill], kNow);
    // Killed by the world: a point lost, as for any death by one's own hand.
    EXPECT_EQ(actorIn(first.state.core, 0).score, -1);
}

TEST(RuntimeTriggerActivation, RefusalsInOrder) {
    // Adding the cooldown of 100 would pass the largest uint64_t by 50.
    const uint64_t nearEnd = std::numeric_limits<uint64_t>::max() - 50;
    struct Case {
        const char* name;
        std::function<void(Core&)> edit;
        ActorId actor;
        uint16_t trigger;
        Error refusal;
    };
    const auto badLink = [](uint16_t link) {
        return [link](Core& core) {
            // The valid kExit comes first, so the bad link is found only when the links after the
            // first are checked too.
            edit(core.runtimeTriggers,
                 [link](std::vector<RuntimeTrigger>& t) { t[kTeleport].targets = {kExit, link}; });
        };
    };
    const auto atTime = [](uint64_t ms) {
        return [ms](Core& core) { core.gameNow = GameTime{ms}; };
    };
    const auto noop = [](Core&) {};
    // Several rows break two conditions at once, and the error shows which check comes first. Slot
    // 7 is free, so a row with seatId(7) that does not end in actorUnavailable proves that the
    // trigger's due time, cooldown or links were checked before the actor. An actor that is not
    // alive is reported as combatantNotAlive by a kill volume, but as playerNotAlive by a teleport
    // or push.
    const Case cases[] = {
        {"index equal to the length", noop, seatId(0), 6, Error::invalidState{}},
        {"not due, before the actor", noop, seatId(7), kLateExit,
         Error::triggerNotDue{GameTime{kNow}, GameTime{9000}}},
        {"push cooldown past the clock", atTime(nearEnd), seatId(7), kPush,
         Error::triggerCooldownOverflow{kPush}},
        {"linked teleport cooldown past the clock", atTime(nearEnd), seatId(0), kTeleport,
         Error::triggerCooldownOverflow{kTeleport}},
        {"a kill with links computes its cooldown too",
         [=](Core& core) {
             // A kill volume has no cooldown of its own, but with a link the cooldown's end is
             // still computed and has to fit the clock.
             core.gameNow = GameTime{nearEnd};
             edit(core.runtimeTriggers,
                  [](std::vector<RuntimeTrigger>& t) { t[kKill].targets = {kExit}; });
         },
         seatId(0), kKill, Error::triggerCooldownOverflow{kKill}},
        {"link out of range, before the actor", badLink(6), seatId(7), kTeleport,
         Error::invalidState{}},
        {"link to a push", badLink(kPush), seatId(0), kTeleport, Error::invalidState{}},
        {"kill of a free slot", noop, seatId(7), kKill, Error::actorUnavailable{seatId(7)}},
        {"kill of a corpse", noop, seatId(3), kKill, Error::combatantNotAlive{seatId(3)}},
        {"kill of a spectator", [](Core& core) { activeAt(core, 2).actor.life = PlayerLife{}; },
         seatId(2), kKill, Error::combatantNotAlive{seatId(2)}},
        {"teleport of an older occupant", noop, seatId(0, 5), kTeleport,
         Error::actorUnavailable{seatId(0, 5)}},
        {"teleport of a corpse", noop, seatId(3), kTeleport, Error::playerNotAlive{seatId(3)}},
        {"push of a spectator", [](Core& core) { activeAt(core, 2).actor.life = PlayerLife{}; },
         seatId(2), kPush, Error::playerNotAlive{seatId(2)}},
        {"push of a body without its movement state",
         [](Core& core) {
             std::get<AlivePlayer>(activeAt(core, 0).actor.life.value).movement.reset();
         },
         seatId(0), kPush, Error::invalidState{}},
        {"teleport with the pose revision exhausted, before the world",
         [](Core& core) {
             // Two conditions fail here, a pose revision that cannot be raised and a missing
             // world, and the revision's error must win.
             std::get<AlivePlayer>(activeAt(core, 0).actor.life.value).poseRevision =
                 PoseRevision{std::numeric_limits<uint64_t>::max()};
             core.installedWorld.reset();
         },
         seatId(0), kTeleport, Error::poseRevisionExhausted{seatId(0)}},
        {"teleport of a human without a world", [](Core& core) { core.installedWorld.reset(); },
         seatId(0), kTeleport, Error::invalidState{}},
        {"teleport of a human without a view revision left",
         [](Core& core) {
             // One more step would wrap this revision to 0, so the whole teleport is refused.
             activeAt(core, 0).actor.forcedView.viewRevision =
                 ViewRevision{std::numeric_limits<uint64_t>::max()};
         },
         seatId(0), kTeleport, Error::forcedViewRevisionExhausted{seatId(0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = triggerCore();
        c.edit(core);
        const std::expected<Commit, Error> result =
            applyActivateRuntimeTrigger(versioned(core), c.actor, c.trigger);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.refusal);
    }
}

TEST(RuntimeTriggerActivation, TeleportWithoutTelefragsAndTheViewItForces) {
    struct Case {
        const char* name;
        uint64_t slot;
        bool human;
    };
    // Both actors get the same body and sound, but the forced view is written for the human alone.
    const Case cases[] = {{"human", 0, true}, {"bot", 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VersionedState before = versioned(triggerCore());
        const Commit commit =
            committed(applyActivateRuntimeTrigger(before, seatId(c.slot), kTeleport));
        const Core& core = commit.state.core;
        const AlivePlayer& body = bodyIn(core, c.slot);
        const AlivePlayer& old = bodyIn(before.core, c.slot);
        EXPECT_EQ(body.position, kEmptySpot);
        // The previous position jumps along with the position, so the pair does not span the way
        // from the old place.
        EXPECT_EQ(body.previousPosition, kEmptySpot);
        EXPECT_EQ(body.velocity, at(0, 320, 0));
        EXPECT_EQ(body.view, (View{16384, -512}));
        EXPECT_EQ(body.poseRevision, PoseRevision{old.poseRevision.value + 1});
        EXPECT_EQ(body.resources, old.resources);
        EXPECT_TRUE(commit.effects.empty());
        // The arrival is a sound entity in the core and not a transient effect, hence the empty
        // effects beside one sound.
        ASSERT_EQ(core.entities.sounds->size(), 1u);
        const SoundEntity& sound = core.entities.sounds->front();
        EXPECT_EQ(sound.kind, SoundKind::teleIn);
        EXPECT_EQ(sound.source, ProjectileOwner::byActor(seatId(c.slot)));
        EXPECT_EQ(sound.position, kEmptySpot);
        EXPECT_EQ(sound.velocity, at(0, 320, 0));
        const ForcedViewState& view = actorIn(core, c.slot).forcedView;
        const ForcedViewState& oldView = actorIn(before.core, c.slot).forcedView;
        if (c.human) {
            // The delivery is identified by epoch, map, actor and the next view revision, and the
            // same revision is stored beside it in the state.
            const ViewRevision next{oldView.viewRevision.value + 1};
            const ForcedViewDelivery expected{ForcedViewId{kEpoch, kMap, seatId(c.slot), next},
                                              View{16384, -512}};
            EXPECT_EQ(view, (ForcedViewState{expected, std::nullopt, next}));
        } else {
            EXPECT_EQ(view, oldView);
        }
        // Nothing else of the actors moved.
        for (uint64_t other = 0; other < 4; ++other) {
            if (other != c.slot) {
                EXPECT_EQ(core.slots[other], before.core.slots[other]);
            }
        }
    }
}

TEST(RuntimeTriggerActivation, TeleportTelefragsTheLivingAtTheDestinationOnly) {
    Core start = triggerCore();
    // A corpse beside the living body at the exit.
    activeAt(start, 3).actor.life = PlayerLife{DeadPlayer{bodyAt(at(0, 520, 0)), GameTime{9000}}};
    const VersionedState before = versioned(start);
    const Commit commit = committed(applyActivateRuntimeTrigger(before, seatId(0), kExit));
    const Core& core = commit.state.core;
    EXPECT_TRUE(deadIn(core, 2));
    // The corpse at (0, 520, 0) is 8 units from the destination (0, 512, 0), yet its slot must
    // stay as it was: a telefrag passes over the dead.
    EXPECT_EQ(core.slots[3], before.core.slots[3]);
    EXPECT_EQ(core.slots[1], before.core.slots[1]);
    EXPECT_EQ(actorIn(core, 0).score, 1);  // credited to the teleporter
    EXPECT_EQ(bodyIn(core, 0).position, at(0, 512, 0));
    EXPECT_FALSE(commit.effects.empty());
    // The arrival is heard before the death.
    const std::vector<SoundEntity>& sounds = *core.entities.sounds;
    ASSERT_EQ(sounds.size(), 2u);
    EXPECT_EQ(sounds[0].kind, SoundKind::teleIn);
    EXPECT_NE(sounds[1].kind, SoundKind::teleIn);
}

TEST(RuntimeTriggerActivation, TeleportOntoATeammateWithoutTeamDamageCommits) {
    // Both actors are cyan, and the one in slot 2 stands at the exit. It keeps its slot unchanged,
    // so the two end up in the same place and the teleport is not refused for that.
    Core start = StateBuilder(RespawnMode::clanArena)
                     .gameTime(kNow)
                     .human(0, SeatLife::alive, RespawnTeam::cyan)
                     .human(2, SeatLife::alive, RespawnTeam::cyan)
                     .core();
    start.runtimeTriggers = Shared<std::vector<RuntimeTrigger>>(triggerTable());
    const VersionedState before = versioned(start);
    const Commit commit = committed(applyActivateRuntimeTrigger(before, seatId(0), kExit));
    EXPECT_EQ(commit.state.core.slots[2], before.core.slots[2]);
    EXPECT_EQ(bodyIn(commit.state.core, 0).position, at(0, 512, 0));
}

TEST(RuntimeTriggerActivation, PushReplacesTheVelocityOnly) {
    Core start = triggerCore();
    // The reference points into start, so these edits have to come before start is wrapped into
    // the state.
    AlivePlayer& moving = std::get<AlivePlayer>(activeAt(start, 2).actor.life.value);
    // Differs from the position (0, 512, 0), so the check below can tell that the push brings
    // previousPosition up to the present position.
    moving.previousPosition = at(0, 500, 0);
    moving.velocity = at(100, 0, 0);
    // movement holds position and velocity in double precision; it is rebuilt from the edited
    // values so that both forms agree before the push.
    moving.movement = CanonicalMovementState{float64OfVec3F32(moving.position),
                                             float64OfVec3F32(moving.velocity)};
    moving.poseRevision = PoseRevision{4};
    const VersionedState before = versioned(start);
    const Commit commit = committed(applyActivateRuntimeTrigger(before, seatId(2), kPush));
    const AlivePlayer& body = bodyIn(commit.state.core, 2);
    const AlivePlayer& old = bodyIn(before.core, 2);
    EXPECT_EQ(body.position, old.position);
    EXPECT_EQ(body.previousPosition, old.position);
    EXPECT_EQ(body.velocity, at(0, 0, 800));
    // A push leaves the pose revision at 4, whereas a teleport raises it by one.
    EXPECT_EQ(body.poseRevision, PoseRevision{4});
    EXPECT_EQ(body.view, old.view);
    EXPECT_EQ(actorIn(commit.state.core, 2).forcedView, actorIn(before.core, 2).forcedView);
    EXPECT_TRUE(commit.effects.empty());
    ASSERT_EQ(commit.state.core.entities.sounds->size(), 1u);
    const SoundEntity& sound = commit.state.core.entities.sounds->front();
    EXPECT_EQ(sound.kind, SoundKind::jump);
    EXPECT_EQ(sound.source, ProjectileOwner::byActor(seatId(2)));
    EXPECT_EQ(sound.position, old.position);
    EXPECT_EQ(sound.velocity, at(0, 0, 800));
}

}  // namespace
}  // namespace RuntimeTriggerActivationTest
}  // namespace QzGameMachine
