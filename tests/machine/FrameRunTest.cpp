// Whole frames through the native machine's step on small worlds: the
// routing of every command, the frame's commits and refusals as the real
// handlers give them, what stays shared across a frame, a scripted match
// pinned by its digest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "machine/Frame.hpp"
#include "machine/Machine.hpp"
#include "machine/base/Assert.hpp"
#include "machine/bridge/FrameRequest.hpp"
#include "tests/machine/FrameFixtures.hpp"
#include "tests/machine/FrameSequences.hpp"
#include "tests/support/StateBuilder.hpp"
#include "tests/support/StateDigest.hpp"

namespace QzGameMachine {
namespace FrameRunTest {
namespace {

using namespace FrameFixtures;
using Bridge::Native::executeFrameRequest;
using Bridge::Native::FrameWorld;
using TestStates::seatId;
using TestStates::SeatKind;
using TestStates::SeatLife;
using TestStates::StateBuilder;

// Built once, on the first call, and shared by every test here. The geometry pointer that view()
// hands out stays valid because the world is a static that outlives the tests.
const NativeWorld& smallWorld() {
    static const NativeWorld world = smallNativeWorld();
    return world;
}

// Host time (ns) and frame length (ms) are set independently: game time moves by deltaMs whatever
// nowNs says, which the regressed-clock test relies on. The second field stays 1 on every call,
// while runScript counts it up.
FrameInput frameAt(const VersionedState& state, uint64_t nowNs, uint64_t deltaMs = 16) {
    return FrameInput{state.machineEpoch, 1, deltaMs, nowNs, 3, 200};
}

// A step that passes every request on and keeps what it was asked and
// what it answered.
struct Tap {
    FrameStep inner;
    // Grows in step with committed: entry i of both belongs to the same request, in the order the
    // frame asked them.
    std::vector<uint8_t> constructors;
    std::vector<bool> committed;

    // The returned step captures this, so the Tap has to stay alive and in place for as long as
    // the frame runs.
    FrameStep step() {
        return [this](const VersionedState& s, const Request& r) {
            std::expected<Commit, Error> result = inner(s, r);
            constructors.push_back(r.command.constructor());
            committed.push_back(result.has_value());
            return result;
        };
    }
    // Counts the requests that were answered with a commit; refused ones stay in the list but add
    // nothing.
    uint64_t commits() const {
        uint64_t n = 0;
        for (const bool c : committed) n += c ? 1 : 0;
        return n;
    }
};

// Gives the number that Tap records for a command of type C, by wrapping a default-made C, so
// expected sequences can be written with type names. C must therefore be default constructible.
template <typename C>
constexpr uint8_t ctor() {
    return Command(C{}).constructor();
}

// ---- Routing ----

TEST(FrameRequestRouting, GeometryCommandsNeedTheWorld) {
    const VersionedState state = scene(smallWorld());
    // Only the geometry is missing; the trigger surfaces are there, so a refusal can be put down
    // to the null geometry alone.
    const FrameWorld noWorld{nullptr, smallWorld().triggerSurfaces};
    const Command commands[] = {
        Command::advanceNpcs{16, npcInaccuracyBits},
        Command::damageNpcsHitscan{seatId(0), NpcHitscanShot{0, View{}, 1, true}},
        Command::fireWeapon{seatId(0), View{}, FireWeaponTiming{}, 0},
        Command::movePlayer{seatId(0), PlayerMovement{View{}, 1, 16}},
        Command::allMovement{16},
        Command::advanceProjectilesBy{16},
    };
    for (const Command& command : commands) {
        SCOPED_TRACE(static_cast<int>(command.constructor()));
        const Request request = requestOn(state, command);
        EXPECT_EQ(executeFrameRequest(noWorld, state, request),
                  std::unexpected(Error{Error::invalidState{}}));
        // Whole results are compared, refusals included. This pins the route to the geometry step,
        // not that each command succeeds on this scene.
        EXPECT_EQ(executeFrameRequest(smallWorld().view(), state, request),
                  Machine::stepWithGeometry(state, request, smallWorld().geometry));
    }
}

TEST(FrameRequestRouting, OtherCommandsGoToThePlainStep) {
    const VersionedState state = scene(smallWorld());
    const Command commands[] = {
        Command::advanceGameBy{16},
        Command::sweepTimeouts{MonotonicTimeNs{5}},
        Command::respawn{seatId(0)},
        Command::startMatch{},
        Command::fireRocket{seatId(0), View{}},
    };
    for (const Command& command : commands) {
        SCOPED_TRACE(static_cast<int>(command.constructor()));
        const Request request = requestOn(state, command);
        EXPECT_EQ(executeFrameRequest(smallWorld().view(), state, request),
                  Machine::step(state, request));
        // An empty world gives the same answer, which shows that these commands do not depend on
        // the geometry or the surfaces.
        EXPECT_EQ(executeFrameRequest(FrameWorld{}, state, request), Machine::step(state, request));
    }
}

TEST(FrameRequestRouting, BotDecisionsNeedTheirContext) {
    const VersionedState state = scene(smallWorld());
    // Slot 5 holds a bot, since the scene seats humans in 0 and 1 and bots in 2 to 6. Its decision
    // is expected to commit, so the cases below each take away one thing from a request that
    // works.
    const ActorId bot = seatId(5);
    const Request decide = requestOn(state, Command::decideBot{bot, 0});
    const std::expected<Commit, Error> decided =
        executeFrameRequest(smallWorld().view(), state, decide);
    ASSERT_TRUE(decided.has_value()) << repr(decided.error());
    EXPECT_EQ(decided->state.revision.value, state.revision.value + 1);
    struct Case {
        const char* name;
        FrameWorld world;
        ActorId actor;
    };
    // The first case keeps the good bot and drops the geometry; the others keep the world and name
    // an actor that is no seated bot. All of them must end in the same invalidState error.
    const Case cases[] = {
        {"no world", FrameWorld{nullptr, smallWorld().triggerSurfaces}, bot},
        {"a human", smallWorld().view(), seatId(0)},
        {"a free slot", smallWorld().view(), seatId(7)},
        {"no such slot", smallWorld().view(), ActorId{8, OccupantEpoch{0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            executeFrameRequest(c.world, state, requestOn(state, Command::decideBot{c.actor, 0})),
            std::unexpected(Error{Error::invalidState{}}));
    }
}

TEST(FrameRequestRouting, ContactsRunWithoutAnEnvelopeCheckOfTheirOwn) {
    const VersionedState state = scene(smallWorld());
    Request stale = requestOn(state, Command::resolveFrameContacts{});
    // The request names a revision 7 ahead of the state, and still commits. The new revision is
    // counted from the state, not from the request: it ends at the state's revision plus 1.
    stale.version.revision = Revision{state.revision.value + 7};
    stale.schemaVersion = 9;
    const std::expected<Commit, Error> result =
        executeFrameRequest(smallWorld().view(), state, stale);
    ASSERT_TRUE(result.has_value()) << repr(result.error());
    EXPECT_EQ(result->state.revision.value, state.revision.value + 1);

    // One surface short of the core's triggers.
    const std::vector<QzGamelogicModel::Geometry::Float64::Surface> fewer(
        smallWorld().triggerSurfaces.begin(), smallWorld().triggerSurfaces.end() - 1);
    // The contacts need one surface per runtime trigger. Here two surfaces meet three triggers,
    // and the request is refused instead of the third trigger being passed over.
    EXPECT_EQ(executeFrameRequest(FrameWorld{&smallWorld().geometry, fewer}, state,
                                  requestOn(state, Command::resolveFrameContacts{})),
              std::unexpected(Error{Error::invalidState{}}));
}

TEST(FrameRequestRouting, AJumpPadUnderAPlayerPushesIt) {
    VersionedState state = scene(smallWorld());
    TestStates::editCore(state, [](Core& core) {
        AlivePlayer& body = std::get<AlivePlayer>(TestStates::activeAt(core, 3).actor.life.value);
        // Puts the bot of slot 3 at (0, 24, -600), right over the jump pad, whose trigger surface
        // lies at y = 10. The rest of its body is replaced as well.
        body = TestStates::bodyAt(
            TestStates::at(static_cast<float>(kPads[2].x), 24, static_cast<float>(kPads[2].z)));
    });
    const std::expected<Commit, Error> result = executeFrameRequest(
        smallWorld().view(), state, requestOn(state, Command::resolveFrameContacts{}));
    ASSERT_TRUE(result.has_value()) << repr(result.error());
    const RuntimeTrigger& pad = (*result->state.core.runtimeTriggers)[2];
    // The push is seen through the pad: its next activation has moved past the present game time.
    EXPECT_GT(pad.nextActivationAtMs, state.core.gameNow.value);
    // Changing a trigger must make a new table. If the two states still shared one, the commit
    // would have altered the input state too.
    EXPECT_FALSE(result->state.core.runtimeTriggers.sharesWith(state.core.runtimeTriggers));
}

// ---- Frames with the real step ----

TEST(FrameRunNative, ARevisionPerCommit) {
    VersionedState state = scene(smallWorld());
    ASSERT_TRUE(fullyWellFormed(state));
    uint64_t nowNs = 1'000'000'000;
    for (int frame = 0; frame < 12; ++frame) {
        SCOPED_TRACE(frame);
        // A fresh Tap for each frame, so that commits() counts this frame's requests only.
        Tap tap{smallWorld().step(), {}, {}};
        nowNs += 16'000'000;
        auto result = Machine::runFrameWith(tap.step(), state, frameAt(state, nowNs));
        ASSERT_TRUE(result.has_value()) << repr(result.error());
        // The revision rises by one per commit and by nothing for a refusal. The least count below
        // adds up as 1 + 1 + 1 + 5 + 1 + 1 + 1 = 11, with the five for the bots in slots 2 to 6.
        EXPECT_EQ(result->state.revision.value, state.revision.value + tap.commits());
        // Sweep, time, NPCs, five bots, movement, flight, contacts at least.
        EXPECT_GE(tap.commits(), 11u);
        state = std::move(result->state);
    }
}

TEST(FrameRunNative, NoWorldFailsAtTheNpcAdvance) {
    const VersionedState state = StateBuilder().withoutWorld().gameTime(1000).state(4);
    // The state has to be sound by itself, so that the failure comes from the step having no
    // world.
    ASSERT_TRUE(fullyWellFormed(state));
    const VersionedState before = state;
    Tap tap{Bridge::Native::frameStepOver(FrameWorld{}), {}, {}};
    const auto result = Machine::runFrameWith(tap.step(), state, frameAt(state, 10));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), FrameError(FrameError::machine{Error::invalidState{}}));
    // The list ends with the NPC advance: after that refusal the frame asks nothing more. The two
    // commits before it are lost with the frame, which returns an error and no state.
    EXPECT_EQ(tap.constructors,
              (std::vector<uint8_t>{ctor<Command::sweepTimeouts>(), ctor<Command::advanceGameBy>(),
                                    ctor<Command::advanceNpcs>()}));
    EXPECT_EQ(tap.committed, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(state, before);
}

TEST(FrameRunNative, ARegressedHostTimeIsReportedAndTheFrameGoesOn) {
    VersionedState state = scene(smallWorld());
    // The host then reports 8999, one nanosecond behind the 9000 the core already holds.
    TestStates::editCore(state, [](Core& core) { core.monotonicNow = MonotonicTimeNs{9000}; });
    const auto result = Machine::runFrameWith(smallWorld().step(), state, frameAt(state, 8999));
    ASSERT_TRUE(result.has_value()) << repr(result.error());
    ASSERT_FALSE(result->effects.empty());
    // The effect carries the time offered first and the time held second.
    EXPECT_EQ(result->effects.front(),
              (TransientEffect{TransientEffect::ClockRegressed{8999, 9000}}));
    // The core keeps its later clock, yet the frame's 16 ms still pass in game time.
    EXPECT_EQ(result->state.core.monotonicNow.value, 9000u);
    EXPECT_EQ(result->state.core.gameNow.value, state.core.gameNow.value + 16);
}

TEST(FrameRunNative, WhatNoCommandTouchedStaysShared) {
    // Nobody near a pad or an item; one frame to fill the rewind history
    // and set the tables up, then the frame that is checked.
    VersionedState state = scene(smallWorld());
    // Gives the cooldown table an entry before the frames run, so that its sharing is not checked
    // on an empty table. The value lies far ahead: game time only goes from 1000 to 1032 over the
    // two frames.
    TestStates::editCore(state, [](Core& core) {
        core.entities = *EntityTable::tryWithItemCooldown(core.entities, 0, 1'000'000);
    });
    // The host times 1000 and 2000 are nanoseconds and only have to rise; each frame still lasts
    // 16 ms of game time.
    auto first = Machine::runFrameWith(smallWorld().step(), state, frameAt(state, 1000));
    ASSERT_TRUE(first.has_value()) << repr(first.error());
    const VersionedState before = first->state;
    auto second = Machine::runFrameWith(smallWorld().step(), before, frameAt(before, 2000));
    ASSERT_TRUE(second.has_value()) << repr(second.error());
    const Core& a = before.core;
    const Core& b = second->state.core;
    // Stops the test here if no world is installed, because the next line dereferences it.
    ASSERT_TRUE(b.installedWorld.has_value());
    EXPECT_TRUE(b.installedWorld->sharesWith(*a.installedWorld));
    EXPECT_TRUE(b.runtimeTriggers.sharesWith(a.runtimeTriggers));
    EXPECT_TRUE(b.entities.itemCooldowns.sharesWith(a.entities.itemCooldowns));
    // The history is still filling, so the second frame adds one entry and drops none. The loop
    // compares addresses, not contents: the older entries must be the same objects, not equal
    // copies.
    ASSERT_EQ(b.rewind.size(), a.rewind.size() + 1);
    for (uint64_t i = 0; i < a.rewind.size(); ++i)
        EXPECT_EQ(&b.rewind.frameAt(i), &a.rewind.frameAt(i)) << i;
}

// ---- Respawns the state refuses ----

const ActiveSlot& occupant(const VersionedState& state, uint64_t slot) {
    // The result points into the state passed in, so it must not be kept across a frame or command
    // that replaces that state. The slot must be a valid index with an active occupant; a free or
    // merely reserved slot trips the assert.
    const ActiveSlot* active =
        SlotPhase::activeOf(Core::slotAt(state.core, *SlotIndex::tryOf(slot)).phase);
    QZ_ASSERT(active != nullptr);
    return *active;
}

// Null means that the occupant is not dead. An empty slot is not reported as null but trips the
// assert in occupant().
const DeadPlayer* deadAt(const VersionedState& state, uint64_t slot) {
    return std::get_if<DeadPlayer>(&occupant(state, slot).actor.life.value);
}

TEST(FrameRunNative, ClanArenaDeadWaitOutTheRound) {
    // Clan arena with nobody armed: cyan in slots 0 and 3, gold in 1; the
    // four spawn sites leave room for the joiner, so nobody is telefragged.
    // While a round runs a human joins (dead, due at once) and slot 3 is
    // killed as an NPC's rail leaves it (due 1000 ms later). Neither may
    // respawn before the round ends, and no frame is refused for it.
    const NativeWorld world{World::geometryOfSurfaces(smallWorldSurfaces()), {}};
    using QzGamelogicModel::RespawnTeam;
    // Slot 2 is left free on purpose: with 0, 1 and 3 taken, the human who joins later is expected
    // there.
    StateBuilder builder(QzGamelogicModel::RespawnMode::clanArena);
    builder.gameTime(1000)
        .human(0, SeatLife::alive, RespawnTeam::cyan)
        .human(1, SeatLife::alive, RespawnTeam::gold)
        .human(3, SeatLife::alive, RespawnTeam::cyan);
    Core core = builder.core();
    core.rules = playingRules(QzGamelogicModel::RespawnMode::clanArena);
    core.rules.noWeapon = 7;
    // At 16 ms a frame, 3000 ms is about 188 frames, well beyond the 1000 ms after which the
    // killed player is due. Both dead players are thus due while the round still runs.
    core.rules.arenaRoundTimeLimit = 3000;
    keepClients(core);
    VersionedState state{std::move(core), TestStates::kEpoch, Revision{0}};
    ASSERT_TRUE(fullyWellFormed(state));
    ASSERT_TRUE(hostCommand(world, state, Command::startMatch{}));

    uint64_t nowNs = 1'000'000'000;
    uint64_t refused = 0;
    // Host time and game time move together by 16 ms. A refused frame is counted and leaves the
    // state as it was, so the loops that call this need their own limits to end.
    auto runFrame = [&] {
        nowNs += 16'000'000;
        auto result = Machine::runFrameWith(world.step(), state, frameAt(state, nowNs));
        if (!result) {
            ++refused;
            ADD_FAILURE() << repr(result.error());
            return;
        }
        state = std::move(result->state);
    };
    // The round does not start with the match command but some frames later. The limit of 1000
    // frames turns a round that never starts into a failure instead of an endless loop.
    for (int i = 0; i < 1000 && !state.core.match.roundStartedAt; ++i) runFrame();
    ASSERT_TRUE(state.core.match.roundStartedAt.has_value());

    // Joining takes two commands: the first reserves a slot, the second turns the reservation into
    // a player by its token.
    ASSERT_TRUE(hostCommand(world, state, Command::beginHuman{300, MonotonicTimeNs{nowNs}}));
    // Points into the state, which the next successful command replaces. The token is read while
    // that command is being built, before the replacement.
    const SlotReservation* reservation =
        SlotPhase::reservationOf(Core::slotAt(state.core, SlotIndex::at<2>()).phase);
    ASSERT_NE(reservation, nullptr);
    ASSERT_TRUE(hostCommand(
        world, state, Command::activateHuman{reservation->token, MonotonicTimeNs{nowNs}, ""}));
    ASSERT_NE(deadAt(state, 2), nullptr);
    EXPECT_EQ(deadAt(state, 2)->respawnAt, state.core.gameNow);
    TestStates::editCore(state, [](Core& c) {
        // Kills slot 3 by hand: the dead player is made from the living body and a due time 1000
        // ms ahead. The std::get throws if the player is already dead.
        PlayerLife& life = TestStates::activeAt(c, 3).actor.life;
        life = PlayerLife{
            DeadPlayer{std::get<AlivePlayer>(life.value), GameTime{c.gameNow.value + 1000}}};
        // Needed a second time, since the joiner in slot 2 came after the first call and would
        // otherwise keep an activity deadline that the sweep can reach.
        keepClients(c);
    });
    // Remembered so that the loop can check that waiting does not move either due time.
    const GameTime joinerDue = deadAt(state, 2)->respawnAt;
    const GameTime killedDue = deadAt(state, 3)->respawnAt;

    int roundFrames = 0;
    // At least 63 frames are needed to get past the killed player's due time: 62 × 16 = 992, 63 ×
    // 16 = 1008.
    while (state.core.match.roundStartedAt && roundFrames < 1000) {
        runFrame();
        ++roundFrames;
        // The frame that ends the round is left out of the checks below, as the dead may no longer
        // have to wait in it.
        if (!state.core.match.roundStartedAt) break;
        ASSERT_NE(deadAt(state, 2), nullptr) << roundFrames;
        ASSERT_NE(deadAt(state, 3), nullptr) << roundFrames;
        EXPECT_EQ(deadAt(state, 2)->respawnAt, joinerDue);
        EXPECT_EQ(deadAt(state, 3)->respawnAt, killedDue);
    }
    // Past the killed player's due time while the round still ran.
    EXPECT_GT(static_cast<uint64_t>(roundFrames) * 16, 1000u);
    ASSERT_FALSE(state.core.match.roundStartedAt.has_value());
    // Both respawn in the intermission (one may be telefragged again later).
    bool joinerBack = false;
    bool killedBack = false;
    // Each flag stays set once its player has been seen alive, so the two need not be alive in the
    // same frame. The limit is 200 frames, or 3200 ms.
    for (int i = 0; i < 200 && !(joinerBack && killedBack); ++i) {
        runFrame();
        joinerBack = joinerBack || deadAt(state, 2) == nullptr;
        killedBack = killedBack || deadAt(state, 3) == nullptr;
    }
    EXPECT_TRUE(joinerBack);
    EXPECT_TRUE(killedBack);
    EXPECT_EQ(refused, 0u);
}

// ---- A scripted match ----

struct ScriptCoverage {
    // Frames that ran to a commit; a refused frame ends the script and is not counted.
    uint64_t frames = 0;
    uint64_t effects = 0;
    uint64_t warmupFrames = 0;
    uint64_t activeFrames = 0;
    uint64_t postMatchFrames = 0;
    // Counts the change from active to post-match, not the frames spent there.
    uint64_t matchesEnded = 0;
    uint64_t mostRockets = 0;
    uint64_t deathsSeen = 0;  // frames that end with somebody dead
    uint64_t npcDeathsSeen = 0;
    // Counts a slot at most once a frame, when its latched input carries a rewind claim; it does
    // not say that the shot hit.
    uint64_t claimedShots = 0;
    bool cooldownSeen = false;
    // The size of the history after the last frame, overwritten each time and not summed.
    uint64_t rewindFrames = 0;
};

// The view from the slot's body to the NPC that stands still, while it is
// alive, rounded to whole angle units.
std::optional<View> aimAtAnNpc(const Core& core, uint64_t slot) {
    const ActiveSlot* active =
        SlotPhase::activeOf(Core::slotAt(core, *SlotIndex::tryOf(slot)).phase);
    const AlivePlayer* body =
        active == nullptr ? nullptr : std::get_if<AlivePlayer>(&active->actor.life.value);
    if (body == nullptr) return std::nullopt;
    // Takes the first living dummy in table order. In the scene that is the second NPC, the only
    // one given the dummy profile.
    for (const NpcEntity& npc : *core.entities.npcs) {
        const auto* target = std::get_if<AlivePlayer>(&npc.life.value);
        if (target == nullptr || !std::holds_alternative<BotBrain::Dummy>(npc.brain.value))
            continue;
        const auto from = float64OfVec3F32(body->position);
        const auto to = float64OfVec3F32(target->position);
        // Zero looks along -z and the angle grows towards +x, with 65536 units to a full turn. At
        // the scene's start slot 0 is at x = -900, z = -300 and the dummy at x = 0, z = 900, so
        // atan2(900, -1200) is about 0.3976 of a turn, or 26056 units. The pitch of 0 suits bodies
        // standing at the same height.
        const double turn = std::atan2(to.x - from.x, from.z - to.z) / (2 * 3.141592653589793);
        return View{static_cast<int64_t>(std::lround(turn * 65536.0)), 0};
    }
    return std::nullopt;
}

// The humans' inputs for a frame: slot 0 strafes and fires the rail with a
// claim on every third frame; slot 1 runs, jumps, holds the shaft with a
// claim and now and then a rocket.
void latchHumans(const NativeWorld& world, VersionedState& state, uint64_t frame) {
    for (const uint64_t slot : std::initializer_list<uint64_t>{0, 1}) {
        PlayerInput input;
        const int64_t turn = slot == 0 ? 911 : -577;
        // A sweep that wraps at 65536, plus a jitter per slot that repeats every 7 frames. At
        // frame 10 the sweep is 10007 - 32768 = -22761; slot 0 adds 911 × 3 and gets -20028, slot
        // 1 adds -577 × 3 and gets -24492. The cast comes before the subtraction because unsigned
        // arithmetic would wrap below zero.
        input.view = View{static_cast<int64_t>((frame * 1000 + 7) % 65536) - 32768 +
                              turn * static_cast<int64_t>(frame % 7),
                          static_cast<int64_t>(frame % 5) * 100 - 200};
        input.gameTime = state.core.gameNow.value;
        // Forward for 20 frames, then 20 without it, in which every frame divisible by 3 goes
        // back. The two are never held together.
        input.forward = (frame / 20) % 2 == 0;
        input.back = !input.forward && frame % 3 == 0;
        input.left = slot == 0 && frame % 7 < 3;
        input.right = slot == 1 && frame % 9 < 2;
        input.jump = frame % 30 == 0;
        input.ready = true;
        if (slot == 0) {
            input.fire1 = frame % 3 == 0;
            // Replaces the scripted view while there is a living dummy to aim at and slot 0 is
            // alive itself; otherwise the sweep above stays.
            if (const std::optional<View> aim = aimAtAnNpc(state.core, 0)) input.view = *aim;
        } else {
            input.fire3 = frame % 5 < 2;
            input.fire2 = frame % 11 == 0;
        }
        const uint64_t now = state.core.gameNow.value;
        // The answer is ignored: on a refusal the state stays and the script goes on without that
        // input. The last value claims a time 40 ms ago, for example 960 at game time 1000, and is
        // held at 0 early on because the subtraction is unsigned.
        hostCommand(world, state,
                    Command::latchPlayerInput{seatId(slot), input, static_cast<int64_t>(frame),
                                              std::optional<uint64_t>(now > 40 ? now - 40 : 0)});
    }
}

VersionedState runScript(const NativeWorld& world, uint64_t frames, ScriptCoverage& seen) {
    VersionedState state = scene(world);
    uint64_t nowNs = 1'000'000'000;
    for (uint64_t frame = 0; frame < frames; ++frame) {
        // Two starts, so that the script also covers a start after an earlier match. Both must be
        // accepted.
        if (frame == 20 || frame == 330) {
            EXPECT_TRUE(hostCommand(world, state, Command::startMatch{}));
        }
        if (frame == 21) {
            EXPECT_TRUE(hostCommand(world, state, Command::changeRules{4000, RuleKey::timeLimit}));
        }
        // Inputs go in before the frame that is to use them. The claims are counted straight
        // after, while they are still as latched.
        latchHumans(world, state, frame);
        for (const uint64_t slot : std::initializer_list<uint64_t>{0, 1})
            if (const ActiveSlot* a =
                    SlotPhase::activeOf(Core::slotAt(state.core, *SlotIndex::tryOf(slot)).phase))
                if (tryRewindClaimFor(*a, 0) || tryRewindClaimFor(*a, 2)) ++seen.claimedShots;
        // Every tenth frame is longer, so ten frames take 9 × 16 + 33 = 177 ms and the 400 frames
        // of the test 7080 ms.
        const uint64_t deltaMs = frame % 10 == 9 ? 33 : 16;
        nowNs += deltaMs * 1'000'000;
        const FrameInput input{state.machineEpoch, frame + 1, deltaMs, nowNs, 3, 200};
        auto result = Machine::runFrameWith(world.step(), state, input);
        // Ends the script at the first refused frame and returns the last good state. The caller
        // notices by the frame count.
        if (!result) {
            ADD_FAILURE() << "frame " << frame << ": " << repr(result.error());
            return state;
        }
        // Has to be read before the state is replaced, or the step from active to post-match could
        // not be told from staying in post-match.
        const MatchPhase was = state.core.match.phase;
        state = std::move(result->state);
        ++seen.frames;
        seen.effects += result->effects.size();
        const Core& core = state.core;
        switch (core.match.phase) {
            case MatchPhase::warmup:
                ++seen.warmupFrames;
                break;
            case MatchPhase::active:
                ++seen.activeFrames;
                break;
            case MatchPhase::postMatch:
                ++seen.postMatchFrames;
                seen.matchesEnded += was == MatchPhase::active ? 1 : 0;
                break;
        }
        seen.mostRockets = std::max<uint64_t>(seen.mostRockets, core.entities.projectiles->size());
        // Counts frames with somebody dead, not deaths: one player lying dead for ten frames adds
        // ten.
        bool anyDead = false;
        for (const SlotCell& cell : core.slots)
            if (const ActiveSlot* a = SlotPhase::activeOf(cell.phase))
                anyDead = anyDead || std::holds_alternative<DeadPlayer>(a->actor.life.value);
        seen.deathsSeen += anyDead ? 1 : 0;
        bool npcDead = false;
        for (const NpcEntity& npc : *core.entities.npcs)
            npcDead = npcDead || std::holds_alternative<DeadPlayer>(npc.life.value);
        seen.npcDeathsSeen += npcDead ? 1 : 0;
        seen.cooldownSeen = seen.cooldownSeen || !core.entities.itemCooldowns->empty();
        seen.rewindFrames = core.rewind.size();
    }
    return state;
}

TEST(FrameScript, AScriptedMatchEndsInAPinnedState) {
    // The scene's bots think with the brain of each of the five profiles.
    const VersionedState start = scene(smallWorld());
    for (uint64_t slot = 2; slot < 7; ++slot) {
        SCOPED_TRACE(slot);
        // Slot 4, for example, must hold the brain of kProfiles[2], the novice, seeded with 1004.
        // Comparing with a freshly made brain shows that the scene's commands set it and nothing
        // has advanced it since.
        EXPECT_EQ(start.core.bots[slot], BotBrain::initialize(kProfiles[slot - 2], 1000 + slot));
    }
    EXPECT_EQ(start.core.entities.npcs->size(), 3u);
    ScriptCoverage seen;
    const VersionedState final = runScript(smallWorld(), 400, seen);
    // Fatal, because after a script cut short the coverage counts and the digest would say nothing
    // useful.
    ASSERT_EQ(seen.frames, 400u);
    // What the run went through, so that the digest pins a full match.
    EXPECT_GT(seen.warmupFrames, 0u);
    EXPECT_GT(seen.activeFrames, 0u);
    EXPECT_GT(seen.postMatchFrames, 0u);
    EXPECT_GE(seen.matchesEnded, 1u);
    EXPECT_GT(seen.mostRockets, 0u);
    EXPECT_GT(seen.deathsSeen, 0u);
    EXPECT_GT(seen.npcDeathsSeen, 0u);
    EXPECT_GT(seen.claimedShots, 0u);
    EXPECT_TRUE(seen.cooldownSeen);
    // 400 frames ran but 256 are held: the history is full and has dropped its oldest entries.
    EXPECT_EQ(seen.rewindFrames, 256u);
    EXPECT_TRUE(fullyWellFormed(final));
    // The same in every build: the optimised and the sanitized one alike.
    EXPECT_EQ(final.revision.value, 4383u);
    // Only effects returned by frames are counted; those of the host commands, such as the match
    // starts, are dropped by hostCommand.
    EXPECT_EQ(seen.effects, 32u);
    // A change to the scene, the rules, the script or the arithmetic that reaches the final state
    // changes this number, even if every check above still holds. On a mismatch the new digest is
    // printed in hex.
    EXPECT_EQ(StateDigest::digestOf(final), 0xfd6d1627efebffbbu)
        << std::hex << StateDigest::digestOf(final);
}

}  // namespace
}  // namespace FrameRunTest
}  // namespace QzGameMachine
