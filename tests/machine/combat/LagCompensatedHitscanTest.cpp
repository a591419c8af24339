/*
 * Tests of hitscan shots judged against where targets stood in the past. They follow the shot in
 * stages: choosing a time and a frame from the rewind history, interpolating inside that frame,
 * deciding per target whether its track is unbroken, testing the ray against spheres, and finally
 * building hit masks and applying the whole shot as one commit. The builders historyCore,
 * trackCore and shotCore each fill a core's history through retainAt and then set the present
 * time. That order matters, because retaining a frame moves the game clock.
 */
#include "machine/combat/LagCompensatedHitscan.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string_view>
#include <variant>
#include <vector>

#include "machine/combat/NpcHitscan.hpp"
#include "machine/combat/ProjectileFlight.hpp"
#include "machine/combat/RailTransaction.hpp"
#include "machine/types/EntityTable.hpp"
#include "machine/types/Projection.hpp"
#include "tests/support/Bits.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace LagCompensatedHitscanTest {
namespace {

using namespace TestStates;
using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using QzGamelogicModel::Vec3F32;
using QzGamelogicModel::Geometry::Float64::Geometry;
using QzGamelogicModel::Geometry::Float64::Vec3;

const ActorId shooter = seatId(0);
const View ahead{0, 0};  // along -z

using TestSupport::f32;

// Throws through std::get if the slot's player is not alive, so dead seats cannot be edited this
// way.
AlivePlayer& bodyIn(Core& core, uint64_t slot) {
    return std::get<AlivePlayer>(activeAt(core, slot).actor.life.value);
}
const AlivePlayer& aliveIn(const Core& core, uint64_t slot) {
    return std::get<AlivePlayer>(SlotPhase::activeOf(core.slots[slot].phase)->actor.life.value);
}
// Position, previous position and movement are set together. Movement has to agree with the
// position, and a hit on a body that has no movement state is refused as invalid state, as the
// last test shows.
void place(AlivePlayer& body, const Vec3F32& position, const Vec3F32& previous) {
    body.position = position;
    body.previousPosition = previous;
    body.movement = canonicalMovementAt(position);
}
template <typename F>
void editNpcs(Core& core, F&& change) {
    edit(core.entities.npcs, change);
}
// For alive NPCs only; a dead one keeps its body inside DeadPlayer and has to be reached there.
AlivePlayer& npcBody(std::vector<NpcEntity>& npcs, uint64_t i) {
    return std::get<AlivePlayer>(npcs[i].life.value);
}
// A frame retained at the given game time, as the time advance takes it.
void retainAt(Core& core, uint64_t timeMs) {
    // The clock is set first because the retained frame belongs to that time. It stays there
    // afterwards, so a builder must set gameNow again once its last frame is in.
    core.gameNow = GameTime{timeMs};
    core = retainRewindFrame(std::move(core));
}

// The claim is the time the client says it saw, and issued is when the input was made; both are in
// game milliseconds. The defaults allow 200 ms of rewind. Sequence 41 is what the beam is later
// expected to carry.
FireWeaponTiming timingOf(uint64_t claim, uint64_t issued, uint64_t limit = 200,
                          bool enabled = true) {
    return FireWeaponTiming{.sequence = 41,
                            .issuedAtMs = issued,
                            .claimedTimeMs = claim,
                            .maxRewindMs = limit,
                            .rewind = enabled};
}

// ---- Selection of time and frame ----

// Frames at 900 (gap 1), 916 (16), 933 (17), 950 (17) and 966 (16); now 1000.
Core historyCore() {
    Core core = StateBuilder().seat(0, Seat{}).seat(1, Seat{}).core();
    for (const uint64_t t : std::initializer_list<uint64_t>{900, 916, 933, 950, 966}) {
        retainAt(core, t);
    }
    core.gameNow = GameTime{1000};
    return core;
}

// A case expects two results from the same timing: the selection itself and the time of the frame
// it leads to. They can differ, since a selection may exist while no frame does.
struct SelectionCase {
    const char* name;
    FireWeaponTiming timing;
    std::optional<RewindSelection> selection;
    std::optional<uint64_t> frameTimeMs;  // of the frame selected
    // Applied to a fresh historyCore before the selection runs; by default it does nothing.
    std::function<void(Core&)> change = [](Core&) {};
};

// The expected selection holds the rewound time, the time of the claimed frame and whether the
// time was clamped. The claimed frame is the newest at or before the claim. The time is the least
// of that frame's end (time plus gap), the issue time and now, then raised to now - limit or the
// oldest frame, whichever is later. For claim 916 issued at 930 with limit 55, min(932, 930, 1000)
// = 930 is raised to 945, so clamped is true and the frame read is the one at 933, not 916.
TEST(RewindSelection, BoundsByLimitClaimIssueAndHistory) {
    constexpr uint64_t top = UINT64_MAX;
    // The frame's end is 2^64 - 11 + 64, which wraps to 53 and so becomes the least of the three
    // times. The lower bound, the only frame in the history, lifts it back to top - 10 and marks
    // it clamped.
    const auto nearTheTop = [](Core& core) {
        RewindFrame frame;
        frame.timeMs = top - 10;
        frame.gapMs = 64;
        core.rewind = RewindHistory().appended(frame);
        core.gameNow = GameTime{top - 5};
    };
    // Without clamping, the claimed frame is also the one read, even if the time lies before it:
    // claim 950 issued at 940 gives time 940 but frame 950. With claim 1000, the frame at 966 ends
    // at 982, which is earlier than the issue at 990. A limit larger than now must not make now -
    // limit wrap; the oldest frame is the bound in that case.
    const SelectionCase cases[] = {
        {"anti-lag off", timingOf(933, 940, 200, false), std::nullopt, std::nullopt},
        {"limit 1001", timingOf(933, 940, 1001), std::nullopt, std::nullopt},
        {"limit 1000", timingOf(933, 940, 1000), RewindSelection{940, 933, false}, 933},
        {"claim in the future", timingOf(1001, 940), std::nullopt, std::nullopt},
        {"claim now", timingOf(1000, 990), RewindSelection{982, 966, false}, 966},
        {"no issue time", timingOf(933, 0), std::nullopt, std::nullopt},
        {"empty history", timingOf(933, 940), std::nullopt, std::nullopt,
         [](Core& core) { core.rewind = RewindHistory(); }},
        {"claim older than the history", timingOf(899, 940), std::nullopt, std::nullopt},
        {"claim on the oldest frame", timingOf(900, 940), RewindSelection{901, 900, false}, 900},
        {"issued inside the gap", timingOf(933, 940), RewindSelection{940, 933, false}, 933},
        {"frame end before the issue", timingOf(940, 990), RewindSelection{950, 933, false}, 933},
        {"now before both", timingOf(966, 1990), RewindSelection{970, 966, false}, 966,
         [](Core& core) { core.gameNow = GameTime{970}; }},
        {"issued before the frame", timingOf(950, 940), RewindSelection{940, 950, false}, 950},
        {"clamped to now - limit", timingOf(916, 930, 55), RewindSelection{945, 916, true}, 933},
        {"clamped onto a frame", timingOf(916, 930, 50), RewindSelection{950, 916, true}, 950},
        {"limit above now: the oldest frame bounds", timingOf(900, 901, 1000),
         RewindSelection{901, 900, false}, 900, [](Core& core) { core.gameNow = GameTime{990}; }},
        {"issued before the oldest frame", timingOf(900, 850), RewindSelection{900, 900, true},
         900},
        {"frame end wraps past 2^64", timingOf(top - 10, top - 6, 1000),
         RewindSelection{top - 10, top - 10, true}, top - 10, nearTheTop},
        {"a malformed frame selects none", timingOf(945, 950), RewindSelection{940, 940, false},
         std::nullopt,
         [](Core& core) {
             // Appended after the frame at 966 although its time is 940, it is still the one found
             // for claim 945. Its gap of 0 makes the end equal to the start, so the time is 940,
             // but a frame with no gap cannot be interpolated and none is returned.
             RewindFrame bad = core.rewind.newest();
             bad.timeMs = 940;
             bad.gapMs = 0;
             core.rewind = core.rewind.appended(bad);
             core.gameNow = GameTime{1000};
         }},
    };
    for (const SelectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = historyCore();
        c.change(core);
        const std::optional<RewindSelection> selection = tryRewindTimeSelection(core, c.timing);
        EXPECT_EQ(selection, c.selection);
        const RewindFrame* frame = trySelectedRewindFrame(core, c.timing);
        // No frame at all is mapped to nullopt, so absence and a wrong frame both show up as a
        // readable difference.
        EXPECT_EQ(frame == nullptr ? std::nullopt : std::optional<uint64_t>(frame->timeMs),
                  c.frameTimeMs);
    }
}

// ---- Interpolation ----

TEST(InterpolatedPosition, SinglePrecisionFractionOfTheGap) {
    // The fraction is (time - 100) / 3, with anything past the gap capped at 1. The z values
    // differ hugely in size to expose rounding: near 1e8 single-precision floats are 8 apart, so
    // the starting 3 vanishes both in the difference and in the sum.
    RewindFrame frame;
    frame.timeMs = 100;
    frame.gapMs = 3;
    const Vec3F32 from = at(1.0f, 0.1f, 3.0f);
    const Vec3F32 to = at(2.0f, 0.7f, -1.0e8f);
    // Each step one single-precision operation; one division for the fraction.
    const auto expected = [&](float fraction) {
        // Difference, product and sum are separate steps, each rounded to a float. Merging them
        // into one expression in wider precision would alter the last bits, and the comparison
        // below is bit for bit.
        const auto one = [&](F32Bits a, F32Bits b) {
            const float fa = std::bit_cast<float>(a.bits);
            const float fb = std::bit_cast<float>(b.bits);
            const float difference = fb - fa;
            const float scaled = difference * fraction;
            return f32(fa + scaled);
        };
        return Vec3F32{one(from.x, to.x), one(from.y, to.y), one(from.z, to.z)};
    };
    struct Case {
        uint64_t timeMs;
        float fraction;
    };
    const Case cases[] = {
        {100, 0.0f}, {101, 1.0f / 3.0f}, {102, 2.0f / 3.0f},
        {103, 1.0f}, {5000, 1.0f},  // capped at the gap
        {99, 1.0f},                 // before the frame: wraps, then capped
        {0, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeMs);
        EXPECT_EQ(interpolatedPosition(frame, c.timeMs, from, to), expected(c.fraction));
    }
    // A fraction of exactly 1 lands on the sample's position bit for bit.
    EXPECT_EQ(interpolatedPosition(frame, 99, from, to), to);
    // The product then the sum in single precision, not a fused or widened form.
    const double wide = 0.1 + (0.7 - 0.1) * (1.0 / 3.0);
    EXPECT_NE(interpolatedPosition(frame, 101, from, to).y, f32(static_cast<float>(wide)));
}

// ---- Tracks ----

// Slot 0 shoots; slot 1 walks along x one unit per frame, frames at 900 to
// 980 every 20 ms with the position x = (t - 900) / 20 and previous x one
// less. Two NPCs walk alike along y. Now is 1000.
Core trackCore() {
    Core core = StateBuilder()
                    .seat(0, Seat{.name = "s"})
                    .seat(1, Seat{.name = "t", .occupantEpoch = 3})
                    .npcs(2, 0)
                    .core();
    // After the loop the present bodies stand at step 4, the same as in the frame at 980. An
    // answer of 0.5 can therefore only come from the history.
    for (uint64_t k = 0; k <= 4; ++k) {
        const float x = static_cast<float>(k);
        place(bodyIn(core, 1), at(x, 0, -200), at(x - 1, 0, -200));
        // NPCs move in y at depth 300 while the player moves in x at depth 200, so a mix-up
        // between the two kinds of target cannot give the right position by chance.
        editNpcs(core, [x](std::vector<NpcEntity>& npcs) {
            for (uint64_t i = 0; i < npcs.size(); ++i) {
                place(npcBody(npcs, i), at(0, x, -300), at(0, x - 1, -300));
            }
        });
        retainAt(core, 900 + 20 * k);
    }
    core.gameNow = GameTime{1000};
    return core;
}

// Claim 960, issued at 905 with a limit of 70: clamped to 930, so the frame
// at 920 (x = 1, previous 0) is read halfway, and the track must hold in the
// frames at 920, 940 and 960.
const FireWeaponTiming trackTiming = timingOf(960, 905, 70);

// The flags say whether a rewound centre is expected for slot 1 and for the first NPC. When one is
// false the answer must be empty, not the present position.
struct TrackCase {
    const char* name;
    std::function<void(Core&)> change = [](Core&) {};
    bool playerRewound = true;
    bool npcRewound = true;
};

// Rebuilds one frame of the history by index.
template <typename F>
void editFrame(Core& core, uint64_t index, F&& change) {
    // Frames are appended again from the oldest on, so indices and times stay as they were and
    // only the chosen frame differs. With trackCore, index 0 is the frame at 900 and index 4 the
    // one at 980.
    RewindHistory history;
    for (uint64_t i = 0; i < core.rewind.size(); ++i) {
        RewindFrame frame = core.rewind.frameAt(i);
        if (i == index) {
            change(frame);
        }
        history = history.appended(std::move(frame));
    }
    core.rewind = history;
}

// A target is rewound only if every frame from the one read up to the claimed one holds it, as the
// same occupant and with the pose revision it has now. Here those are indices 1 to 3. The position
// is halfway through the first of them: (930 - 920) / 20 = 0.5 between x = 0 and x = 1.
TEST(RewoundCenters, OnlyAnUnbrokenTrackIsRewound) {
    const TrackCase cases[] = {
        {"steady"},
        {"respawned since: a new present pose",
         [](Core& core) { bodyIn(core, 1).poseRevision = PoseRevision{1}; }, false, true},
        {"a new pose in a later frame",
         [](Core& core) {
             editFrame(core, 3, [](RewindFrame& f) { f.poses[1]->poseRevision = PoseRevision{1}; });
         },
         false, true},
        {"a new pose only after the claim",
         [](Core& core) {
             // Index 4 is the frame at 980, later than the claim of 960, so its changed revision
             // plays no part.
             editFrame(core, 4, [](RewindFrame& f) { f.poses[1]->poseRevision = PoseRevision{1}; });
         },
         true, true},
        {"a new pose only before the frame",
         [](Core& core) {
             // Index 0 is the frame at 900, before the one read, and lies outside the window on
             // the other side.
             editFrame(core, 0, [](RewindFrame& f) { f.poses[1]->poseRevision = PoseRevision{1}; });
         },
         true, true},
        {"another occupant in the frame",
         [](Core& core) {
             editFrame(core, 2, [](RewindFrame& f) { f.poses[1]->actor = seatId(1, 2); });
         },
         false, true},
        {"a gap in the track",
         [](Core& core) {
             // Index 3 is the claimed frame. Dropping both samples there shows that the window
             // includes its last frame, for players and NPCs alike.
             editFrame(core, 3, [](RewindFrame& f) {
                 f.poses[1] = std::nullopt;
                 f.npcs.erase(f.npcs.begin());
             });
         },
         false, false},
        {"an NPC dead in a frame of the window, the other sampled out of order",
         [](Core& core) {
             // With the samples swapped, NPCs have to be matched by id and not by their place in
             // the list. The second NPC keeps its track through the swap, and the comparison of
             // its two reckonings below covers that.
             editFrame(core, 2, [](RewindFrame& f) { std::swap(f.npcs[0], f.npcs[1]); });
             editFrame(core, 3, [](RewindFrame& f) { f.npcs.erase(f.npcs.begin()); });
         },
         true, false},
        {"anti-lag off", [](Core&) {}, false, false},
    };
    for (const TrackCase& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = trackCore();
        c.change(core);
        // This case differs in the timing and not in the core, so it is picked out by name. The
        // string here must stay the same as the one in the table.
        const FireWeaponTiming timing = std::string_view(c.name) == "anti-lag off"
                                            ? timingOf(960, 905, 70, false)
                                            : trackTiming;
        const std::optional<Vec3F32> player =
            tryRewoundActorCenter(core, timing, seatId(1, 3), aliveIn(core, 1));
        const std::optional<Vec3F32> npc =
            tryRewoundNpcCenter(core, timing, (*core.entities.npcs)[0].id);
        // Between the last two positions of the claimed frame, never towards
        // a spawn point.
        EXPECT_EQ(player, c.playerRewound ? std::optional(at(0.5f, 0, -200)) : std::nullopt);
        EXPECT_EQ(npc, c.npcRewound ? std::optional(at(0, 0.5f, -300)) : std::nullopt);
        // The shot's own reckoning agrees target by target.
        const RewoundTargets targets = rewoundTargets(core, timing);
        EXPECT_EQ(targets.players[1], player);
        EXPECT_EQ(targets.npcs[0], npc);
        EXPECT_EQ(targets.npcs[1], tryRewoundNpcCenter(core, timing, (*core.entities.npcs)[1].id));
    }
    // A different occupant of the slot now is never rewound.
    const Core core = trackCore();
    EXPECT_EQ(tryRewoundActorCenter(core, trackTiming, seatId(1, 4), aliveIn(core, 1)),
              std::nullopt);
}

// No expected positions are written down: rewoundTargets is compared with the per-target
// functions, so a change to the rules has to be made in both. The fixed seed gives the generator
// the same sequence on every run, and the round number in the trace points to a failing case.
TEST(RewoundTargets, AgreesWithThePerTargetReckoningOnRandomHistories) {
    std::mt19937_64 random(33);
    const auto chance = [&](uint64_t percent) { return random() % 100 < percent; };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        Core core = StateBuilder()
                        .seat(0, Seat{})
                        .seat(1, Seat{})
                        .seat(2, Seat{})
                        .seat(3, Seat{.life = SeatLife::dead, .respawnAtMs = 1})
                        .npcs(4, 1)
                        .core();
        // The present revision is 0 or 1 while about nine samples in ten carry 0. Rounds with 1
        // therefore mostly break the track of slot 2, and the others mostly keep it.
        bodyIn(core, 2).poseRevision = PoseRevision{random() % 2};
        const std::vector<NpcEntity> npcs = *core.entities.npcs;
        uint64_t t = 500 + random() % 50;
        const uint64_t frames = 1 + random() % 40;
        for (uint64_t f = 0; f < frames; ++f) {
            RewindFrame frame;
            frame.gapMs = 1 + random() % 64;
            frame.timeMs = t;
            for (uint64_t s = 0; s < 4; ++s) {
                // About 15 percent of the samples are missing, and a few of those present belong
                // to another occupant epoch, so broken tracks are common.
                if (chance(85)) {
                    const float x = static_cast<float>(random() % 1000) / 8.0f;
                    frame.poses[s] = RewindPoseSample{
                        seatId(s, chance(95) ? 0 : 1), at(x, 1, 2), at(x - 1, 1, 2), View{},
                        PoseRevision{chance(90) ? uint64_t{0} : uint64_t{1}}};
                }
            }
            for (const NpcEntity& npc : npcs) {
                if (chance(85)) {
                    const float y = static_cast<float>(random() % 1000) / 4.0f;
                    frame.npcs.push_back(RewindNpcSample{npc.id, at(3, y, 1), at(3, y + 2, 1)});
                }
            }
            // Out-of-order samples force the lookup by id. The size test keeps front and back
            // apart, and keeps both calls off an empty list.
            if (chance(20) && frame.npcs.size() > 1) {
                std::swap(frame.npcs.front(), frame.npcs.back());
            }
            if (chance(3)) {
                frame.gapMs = 0;  // malformed
            }
            core.rewind = core.rewind.appended(std::move(frame));
            // Time stands still on at least a quarter of the steps and never runs backwards, so
            // several frames can share one time.
            t += random() % 4 == 0 ? 0 : random() % 40;
        }
        core.gameNow = GameTime{t + random() % 30};
        const uint64_t now = core.gameNow.value;
        // Now is at least 500, so now - 450 is never zero and the remainder is defined. Claims
        // fall between 451 and now, which can be older than the whole history. Limits run from 0
        // to 1099, so some go over the 1000 above which nothing is selected.
        const FireWeaponTiming timing = timingOf(now - random() % (now - 450), now - random() % 200,
                                                 random() % 1100, chance(90));
        const RewoundTargets targets = rewoundTargets(core, timing);
        // Slots 0 to 2 are the living ones. No shooter is passed to rewoundTargets, so slot 0 is
        // reckoned like the rest.
        for (uint64_t s = 0; s < 3; ++s) {
            EXPECT_EQ(targets.players[s],
                      tryRewoundActorCenter(core, timing, seatId(s), aliveIn(core, s)));
        }
        // Slot 3 is dead now. The frames may well hold poses for it, but the present life decides.
        EXPECT_EQ(targets.players[3], std::nullopt);
        for (uint64_t i = 0; i < npcs.size(); ++i) {
            // The per-target function is given only an id, so the dead NPC is left out here; the
            // batch must return nothing for it.
            const bool alive = std::holds_alternative<AlivePlayer>(npcs[i].life.value);
            EXPECT_EQ(targets.npcs[i],
                      alive ? tryRewoundNpcCenter(core, timing, npcs[i].id) : std::nullopt);
        }
    }
}

// ---- Ray against sphere ----

struct SphereCase {
    const char* name;
    Vec3 center;
    Vec3 origin;
    Vec3 direction;
    double radius;
    double maxDistance;
    bool hits;
};

// A hit needs a crossing strictly between the origin and the wall. From inside, with the centre 5
// ahead and radius 10, the crossings are at -5 and 15: a wall at 20 leaves a hit, one at 15 or 10
// does not. A ray that only touches the sphere counts, and so does a zero radius exactly on the
// line. A direction of zero length or a NaN discriminant must come out as a miss.
TEST(PointSphereHits, StrictCrossingsBeforeTheWall) {
    const Vec3 o{0, 0, 0};
    const Vec3 d{0, 0, -1};
    // Ahead at 100 with radius 10: the ray crosses at 90 and 110.
    const SphereCase cases[] = {
        {"ahead", {0, 0, -100}, o, d, 10, 1000, true},
        {"behind", {0, 0, 100}, o, d, 10, 1000, false},
        {"wall before the sphere", {0, 0, -100}, o, d, 10, 50, false},
        {"wall on the near crossing", {0, 0, -100}, o, d, 10, 90, false},
        {"wall just past it", {0, 0, -100}, o, d, 10, std::nextafter(90.0, 100.0), true},
        {"inside, far side before the wall", {0, 0, -5}, o, d, 10, 20, true},
        {"inside, wall on the far side", {0, 0, -5}, o, d, 10, 15, false},
        {"inside, wall nearer", {0, 0, -5}, o, d, 10, 10, false},
        {"tangent", {10, 0, -100}, o, d, 10, 1000, true},
        {"just outside", {10.0001, 0, -100}, o, d, 10, 1000, false},
        {"zero radius on the line", {0, 0, -100}, o, d, 0, 1000, true},
        {"no direction", {0, 0, -100}, o, {0, 0, 0}, 10, 1000, false},
        {"wide miss", {0, 500, -100}, o, d, 10, 1000, false},
        // Both b*b and q*4a overflow: the discriminant is NaN, and the path
        // passes 1e9 units from the sphere.
        {"NaN discriminant", {0, 0, 0}, {-1, 1e9, 0}, {1e154, 0, 0}, 1, 100, false},
    };
    for (const SphereCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pointSphereHits(c.center, c.origin, c.direction, c.radius, c.maxDistance),
                  c.hits);
    }
}

// ---- Masks and the shot ----

// A wall facing the shooter 1000 units ahead.
Geometry wallAhead() {
    // The square lies in the plane z = -1000 with its normal along +z, towards a shooter looking
    // along -z. The result is used below without a test, so the corners have to stay a valid
    // surface.
    std::optional<QzGamelogicModel::Geometry::Float64::Surface> wall =
        QzGamelogicModel::Geometry::Float64::tryMakeSurfaceWithNormal(true,
                                                                      {{-5000, -5000, -1000},
                                                                       {5000, -5000, -1000},
                                                                       {5000, 5000, -1000},
                                                                       {-5000, 5000, -1000}},
                                                                      {0, 0, 1});
    return QzGamelogicModel::Geometry::Float64::geometryOfSurfaces({*wall});
}

// Team deathmatch. Slot 0 (cyan) shoots from the origin along -z. On the
// line: slot 1 (cyan teammate) at 200, slot 2 (gold) at 1500 beyond the
// wall, slot 3 dead at 300, slot 5 (gold) at 400. Slot 6 (gold) stands 300
// to the side at 200, and stood on the line in the past. NPCs on the line:
// 0 at 600, 1 inactive at 500, 2 beyond the wall, 3 at 30 units to the side
// (within the radius), 4 dead at 700.
Core shotCore() {
    Core core = StateBuilder(RespawnMode::tdm)
                    .phase(MatchPhase::active)
                    .seat(0, Seat{.team = RespawnTeam::cyan, .name = "s"})
                    .seat(1, Seat{.team = RespawnTeam::cyan, .name = "t"})
                    .seat(2, Seat{.team = RespawnTeam::gold, .name = "u"})
                    .seat(3, Seat{.life = SeatLife::dead,
                                  .team = RespawnTeam::gold,
                                  .name = "d",
                                  .respawnAtMs = 9000})
                    .seat(5, Seat{.team = RespawnTeam::gold, .name = "v"})
                    .seat(6, Seat{.team = RespawnTeam::gold, .name = "w"})
                    .npcs(4, 1)
                    .core();
    // Radius 32 takes in NPC 3, 30 units off the line, but not slot 6 at 300.
    core.rules.playerRadius = 32;
    core.rules.railDamage = 80;
    core.rules.shaftDamage = 7;
    core.rules.railReload = 1500;
    core.rules.shaftReload = 33;
    core.rules.railTrail = 500;
    core.rules.knockback = 100;
    core.rules.weakFactor = f32(2.0f);
    core.rules.armorAbsorb = f32(0.5f);
    // The shaft's range ends before the wall at 1000 but beyond the targets meant to be hit, the
    // farthest of which is at 600.
    core.rules.shaftRange = f32(768.0f);
    place(bodyIn(core, 0), at(0, 0, 0), at(0, 0, 0));
    bodyIn(core, 0).resources.slugs = 5;
    bodyIn(core, 0).resources.cells = 5;
    // Indexed by slot number. The loop reads entries 1, 2, 5 and 6; the zeros only fill the other
    // places.
    const float depths[] = {0, 200, 1500, 0, 0, 400, 200};
    for (const uint64_t s : std::initializer_list<uint64_t>{1, 2, 5, 6}) {
        place(bodyIn(core, s), at(0, 0, -depths[s]), at(0, 0, -depths[s]));
    }
    editNpcs(core, [](std::vector<NpcEntity>& npcs) {
        const Vec3F32 spots[] = {at(0, 0, -600), at(0, 0, -500), at(0, 0, -1200), at(30, 0, -250)};
        for (uint64_t i = 0; i < 4; ++i) {
            place(npcBody(npcs, i), spots[i], spots[i]);
            // Full health of 100 less the rail's 80 leaves the 20 that the shot test expects.
            npcBody(npcs, i).resources.health = 100;
        }
        // This NPC takes part only once two NPCs are dead. NPC 4 is the first, so it starts out
        // inactive.
        npcs[1].activationThreshold = 2;
        AlivePlayer& dead = std::get<DeadPlayer>(npcs[4].life.value).body;
        place(dead, at(0, 0, -700), at(0, 0, -700));
    });
    // Slot 6 on the line through the frames at 900 and 920.
    place(bodyIn(core, 6), at(0, 0, -200), at(0, 0, -200));
    // Slot 6 is retained on the line twice and only then moved aside. Moving it earlier would put
    // the new place into the history, and the rewound cases would miss it.
    retainAt(core, 900);
    retainAt(core, 920);
    place(bodyIn(core, 6), at(300, 0, -200), at(300, 0, -200));
    core.gameNow = GameTime{1000};
    return core;
}

// With rewind off, the targets are tested where they stand now, so slot 6 is out of the line.
const FireWeaponTiming presentTiming = timingOf(0, 0, 0, false);
// Claims the frame at 900, within the 200 ms limit from 1000, so slot 6 is tested where it stood
// then.
const FireWeaponTiming pastTiming = timingOf(900, 905);

// Bit n stands for slot n or for NPC index n: 0b0110'0010 is slots 1, 5 and 6, and 0b1001 is NPCs
// 0 and 3. The teammate in slot 1 is in the mask, since the masks do not look at teams. The last
// value is the distance to the wall, empty when none is within reach. A rail without a wall hits
// nothing at all, while a shaft still hits up to its range.
TEST(AuthoritativeHitscanMasks, EveryTargetBeforeTheWall) {
    // The expected masks and distances assume an exact view along -z. The two zeros are compared
    // as floats, so a negative zero passes too.
    const Vec3F32 look = ProjectileFlight::lookDirection(ahead);
    ASSERT_EQ(std::bit_cast<float>(look.x.bits), 0.0f);
    ASSERT_EQ(std::bit_cast<float>(look.y.bits), 0.0f);
    ASSERT_EQ(look.z, f32(-1.0f));
    const Geometry walled = wallAhead();
    const Geometry open = QzGamelogicModel::Geometry::Float64::geometryOfSurfaces({});
    struct Case {
        const char* name;
        const Geometry* geometry;
        HitscanWeapon weapon;
        FireWeaponTiming timing;
        HitscanMasks masks;
        std::function<void(Core&)> change = [](Core&) {};
    };
    const Case cases[] = {
        {"rail, present", &walled, HitscanWeapon::rail, presentTiming,
         HitscanMasks{0b0010'0010, 0b1001, 1000.0}},
        {"rail, rewound", &walled, HitscanWeapon::rail, pastTiming,
         HitscanMasks{0b0110'0010, 0b1001, 1000.0}},
        {"shaft within its range", &walled, HitscanWeapon::shaft, pastTiming,
         HitscanMasks{0b0110'0010, 0b1001, std::nullopt}},
        {"rail into the void", &open, HitscanWeapon::rail, pastTiming,
         HitscanMasks{0, 0, std::nullopt}},
        {"shaft into the void", &open, HitscanWeapon::shaft, presentTiming,
         HitscanMasks{0b0010'0010, 0b1001, std::nullopt}},
        {"the inactive NPC once a second one died", &walled, HitscanWeapon::rail, presentTiming,
         HitscanMasks{0b0010'0010, 0b0011, 1000.0},
         [](Core& core) {
             // Killing NPC 3 makes two dead, which reaches the threshold of NPC 1. Bit 3 goes out
             // and bit 1 comes in: 0b1001 becomes 0b0011.
             editNpcs(core, [](std::vector<NpcEntity>& npcs) {
                 npcs[3].life =
                     PlayerLife{DeadPlayer{npcBody(npcs, 3), GameTime{npcNeverRespawnMs}}};
             });
         }},
        {"a negative radius is none", &walled, HitscanWeapon::rail, presentTiming,
         HitscanMasks{0b0010'0010, 0b0001, 1000.0},
         [](Core& core) { core.rules.playerRadius = -32; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = shotCore();
        c.change(core);
        const HitscanMasks masks = authoritativeHitscanMasks(
            *c.geometry, core, shooter, aliveIn(core, 0), ahead, c.weapon, c.timing);
        EXPECT_EQ(masks, c.masks);
    }
    // The shooter's slot is skipped by number: a shooter named as slot 1
    // under another epoch skips slot 1 and hits the body in slot 0, whose
    // sphere holds the origin.
    const Core core = shotCore();
    const HitscanMasks masks = authoritativeHitscanMasks(
        walled, core, seatId(1, 9), aliveIn(core, 0), ahead, HitscanWeapon::rail, presentTiming);
    EXPECT_EQ(masks.players, 0b0010'0001);
}

// Two enemies and two NPCs are hit by one shot, yet the revision goes up by one, from 8 to 9, and
// the hit and shot counters by one each, whatever the number of targets.
TEST(ApplyAuthoritativeHitscan, OneTransactionForPlayersAndNpcs) {
    const Geometry walled = wallAhead();
    const VersionedState state{shotCore(), kEpoch, Revision{8}};
    const std::expected<Commit, Error> commit =
        applyAuthoritativeHitscan(walled, state, shooter, ahead, HitscanWeapon::rail, pastTiming);
    ASSERT_TRUE(commit.has_value()) << repr(commit.error());
    const Core& after = commit->state.core;
    EXPECT_EQ(commit->state.revision, Revision{9});
    // Players 5 and the rewound 6 take 80; NPCs 0 and 3 take 80, armour 0.
    for (const uint64_t s : std::initializer_list<uint64_t>{5, 6}) {
        EXPECT_EQ(aliveIn(after, s).resources.health, 20) << s;
    }
    // Slot 2 stands at 1500, behind the wall at 1000, and must keep its health.
    EXPECT_EQ(aliveIn(after, 2).resources.health, aliveIn(state.core, 2).resources.health);
    const std::vector<NpcEntity>& npcs = *after.entities.npcs;
    for (const uint64_t i : std::initializer_list<uint64_t>{0, 3}) {
        EXPECT_EQ(std::get<AlivePlayer>(npcs[i].life.value).resources.health, 20) << i;
    }
    EXPECT_EQ(npcs[1], (*state.core.entities.npcs)[1]);
    EXPECT_EQ(after.railHits, state.core.railHits + 1);
    EXPECT_EQ(after.railShots, state.core.railShots + 1);
    // The shooter keeps what the shot wrote: one slug less, the reload, the
    // beam ending at the wall with the input's sequence.
    const AlivePlayer& body = aliveIn(after, 0);
    EXPECT_EQ(body.resources.slugs, 4);
    // The shot at 1000 plus the rail reload of 1500.
    EXPECT_EQ(body.runtime.nextFireAt, 2500u);
    const BeamEntity& beam = after.entities.beams->back();
    EXPECT_EQ(beam.endpoint, at(0, 0, -1000));
    EXPECT_EQ(beam.lengthBits, f32(1000.0f).bits);
    EXPECT_EQ(beam.activationSequence, 41);
}

// Without a wall the two weapons differ: the shaft's beam ends at 768 and the shot counts as a
// hit, while the rail's endpoint is the zero vector and nobody is hit. Both shots start from the
// same unchanged state, so the second does not see the first.
TEST(ApplyAuthoritativeHitscan, BeamOfAShaftIntoTheVoidEndsAtItsRange) {
    const Geometry open = QzGamelogicModel::Geometry::Float64::geometryOfSurfaces({});
    const VersionedState state{shotCore(), kEpoch, Revision{8}};
    const std::expected<Commit, Error> shaft =
        applyAuthoritativeHitscan(open, state, shooter, ahead, HitscanWeapon::shaft, pastTiming);
    ASSERT_TRUE(shaft.has_value()) << repr(shaft.error());
    EXPECT_EQ(shaft->state.core.entities.beams->back().endpoint, at(0, 0, -768));
    EXPECT_EQ(shaft->state.core.shaftHits, state.core.shaftHits + 1);
    const std::expected<Commit, Error> rail =
        applyAuthoritativeHitscan(open, state, shooter, ahead, HitscanWeapon::rail, pastTiming);
    ASSERT_TRUE(rail.has_value()) << repr(rail.error());
    EXPECT_EQ(rail->state.core.entities.beams->back().endpoint, zeroVec3F32);
    EXPECT_EQ(rail->state.core.railHits, state.core.railHits);
    EXPECT_EQ(aliveIn(rail->state.core, 1), aliveIn(state.core, 1));
}

// A failure anywhere gives an error and no commit, even when the shot has other targets that could
// take the damage.
TEST(ApplyAuthoritativeHitscan, FirstErrorKeepsNothing) {
    const Geometry walled = wallAhead();
    struct Case {
        const char* name;
        std::function<void(Core&)> change;
        // Defaults to the usual shooter; the first case names the dead player in slot 3 instead.
        ActorId actor = shooter;
        Error error;
    };
    const Case cases[] = {
        {"a dead shooter", [](Core&) {}, seatId(3), Error::combatantNotAlive{seatId(3)}},
        {"cooling down", [](Core& core) { bodyIn(core, 0).runtime.nextFireAt = 1001; }, shooter,
         Error::railCoolingDown{shooter, GameTime{1001}}},
        {"a hit NPC without movement state",
         [](Core& core) {
             editNpcs(core, [](std::vector<NpcEntity>& npcs) {
                 // NPC 3 is within the rail's radius, so its lost movement state matters; the
                 // shooter and the other targets are in order.
                 npcBody(npcs, 3).movement = std::nullopt;
             });
         },
         shooter, Error::invalidState{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = shotCore();
        c.change(core);
        const VersionedState state{core, kEpoch, Revision{8}};
        const std::expected<Commit, Error> commit = applyAuthoritativeHitscan(
            walled, state, c.actor, ahead, HitscanWeapon::rail, pastTiming);
        ASSERT_FALSE(commit.has_value());
        EXPECT_EQ(commit.error(), c.error);
    }
}

}  // namespace
}  // namespace LagCompensatedHitscanTest
}  // namespace QzGameMachine
