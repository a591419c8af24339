/*
 * Checks the history of rewind frames, a value type that keeps the newest 256 frames and whose
 * append returns a new history. The first tests cover the ring itself: order, eviction, frames
 * shared between histories, and equality. The later ones cover which frames count as well formed
 * and how retainRewindFrameOf builds the next frame from poses, NPCs and the current time. Older
 * history values must stay readable and unchanged after later appends, and several tests keep them
 * around to prove it.
 */
#include "machine/types/Rewind.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace QzGameMachine {
namespace RewindTest {
namespace {

using QzGamelogicModel::Vec3F32;

constexpr uint64_t kMax = UINT64_MAX;

// The arguments are raw float bits, not numbers: 0x3F800000 is 1.0, while 1 is the smallest
// subnormal.
Vec3F32 vec(uint32_t x, uint32_t y, uint32_t z) {
    return Vec3F32{{x}, {y}, {z}};
}

// The default gap of 1 is the lowest that wellFormed accepts.
RewindFrame frameAt(uint64_t timeMs, uint64_t gapMs = 1) {
    RewindFrame f;
    f.timeMs = timeMs;
    f.gapMs = gapMs;
    return f;
}

// Frame times rise by 1 from firstTimeMs. Above 256 frames the early ones are gone: historyOf(300)
// holds times 44 to 299.
RewindHistory historyOf(uint64_t frames, uint64_t firstTimeMs = 0) {
    RewindHistory h;
    for (uint64_t i = 0; i < frames; ++i) {
        h = h.appended(frameAt(firstTimeMs + i));
    }
    return h;
}

TEST(RewindHistoryRing, KeepsTheNewest256InOrder) {
    RewindHistory h;
    EXPECT_TRUE(h.empty());
    std::vector<RewindHistory> snapshots;
    for (uint64_t t = 0; t < 700; ++t) {
        h = h.appended(frameAt(t));
        // Each intermediate value is kept, so the loop at the end can look for damage done by the
        // appends that followed.
        snapshots.push_back(h);
        ASSERT_EQ(h.size(), t < 256 ? t + 1 : 256);
        ASSERT_EQ(h.newest().timeMs, t);
    }
    // 444, the time at index 0 after 700 appends; index 255 then holds 699.
    const uint64_t oldest = 700 - 256;
    for (uint64_t i = 0; i < 256; ++i) {
        ASSERT_EQ(h.frameAt(i).timeMs, oldest + i);
    }
    // Every earlier history value still sees exactly its own frames.
    for (uint64_t t : {0u, 15u, 16u, 255u, 256u, 300u, 511u, 512u, 698u}) {
        SCOPED_TRACE(t);
        const RewindHistory& s = snapshots[t];
        // Snapshot t was taken after t + 1 appends. For t = 300 it holds times 45 to 300, and for
        // t = 255 it is full with nothing dropped yet.
        const uint64_t first = t < 256 ? 0 : t - 255;
        ASSERT_EQ(s.size(), t - first + 1);
        for (uint64_t i = 0; i < s.size(); ++i) {
            ASSERT_EQ(s.frameAt(i).timeMs, first + i);
        }
    }
}

TEST(RewindHistoryRing, AppendSharesTheFramesItKeeps) {
    const RewindHistory full = historyOf(256);
    const RewindHistory next = full.appended(frameAt(256));
    // The frames the two histories have in common are one object each.
    for (uint64_t i = 1; i < 256; ++i) {
        // Compares addresses, not contents. Dropping the oldest frame shifts the index by one, so
        // frame i of the full history is frame i - 1 of the next.
        ASSERT_EQ(&full.frameAt(i), &next.frameAt(i - 1));
    }
    EXPECT_EQ(full.frameAt(0).timeMs, 0u);
    EXPECT_EQ(next.newest().timeMs, 256u);
}

// sharesWith asks about identity: a copy shares, and so do two empty histories, but equal frames
// built separately do not.
TEST(RewindHistoryRing, SharesOnlyWithItsOwnCopies) {
    const RewindHistory full = historyOf(300);
    const RewindHistory copy = full;  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_TRUE(copy.sharesWith(full));
    EXPECT_TRUE(RewindHistory{}.sharesWith(RewindHistory{}));
    // Equal frames in another ring, or one more frame, are not the same holder.
    EXPECT_FALSE(historyOf(300).sharesWith(full));
    EXPECT_FALSE(full.appended(frameAt(300)).sharesWith(full));
    EXPECT_FALSE(RewindHistory{}.sharesWith(full));
}

TEST(RewindHistoryRing, EqualityComparesFrames) {
    EXPECT_EQ(RewindHistory{}, RewindHistory{});
    EXPECT_EQ(historyOf(300), historyOf(300));  // different rings, same frames
    EXPECT_NE(historyOf(300), historyOf(299));
    // Same number of frames, but the times are 44 to 299 on one side and 45 to 300 on the other.
    EXPECT_NE(historyOf(300, 0), historyOf(300, 1));
    // 256 frames from 44 on, built two ways.
    EXPECT_EQ(historyOf(300), historyOf(256, 44));
}

// A bad frame is reported while it is the newest and no longer once another follows it. Checking a
// whole history therefore means checking it after each append.
TEST(RewindHistoryWellFormed, ExaminesOnlyTheNewestFrame) {
    struct Case {
        const char* name;
        RewindHistory history;
        bool expected;
    };
    // 0x7FC00000 is a NaN, placed in the previous position so that the check cannot stop at the
    // current one.
    RewindFrame badPose = frameAt(5);
    badPose.poses[3] = RewindPoseSample{ActorId{3, OccupantEpoch{1}}, vec(0, 0, 0),
                                        vec(0x7FC00000u, 0, 0), View{}, PoseRevision{0}};
    // The 1 in y is a subnormal, which is refused although it is a finite number.
    RewindFrame badNpc = frameAt(5);
    badNpc.npcs.push_back(RewindNpcSample{DynamicEntityId{119, 0}, vec(0, 1, 0), vec(0, 0, 0)});
    RewindFrame manyNpcs = frameAt(5);
    manyNpcs.npcs.assign(120, RewindNpcSample{DynamicEntityId{1, 0}, vec(0, 0, 0), vec(0, 0, 0)});
    RewindFrame tooManyNpcs = manyNpcs;
    tooManyNpcs.npcs.push_back(manyNpcs.npcs.back());
    RewindFrame absentPoses = frameAt(5);  // absent samples never fail

    // The accepted gap is 1 to 64, and 120 NPC samples are the most a frame may have. The gap is
    // not compared with the frame times: 64 passes although the frame before it lies 7 ms back.
    const std::vector<Case> cases = {
        {"empty", RewindHistory{}, true},
        {"256 frames", historyOf(256), true},
        {"gap 0 newest", historyOf(3).appended(frameAt(9, 0)), false},
        {"gap 65 newest", historyOf(3).appended(frameAt(9, 65)), false},
        {"gap 64 newest", historyOf(3).appended(frameAt(9, 64)), true},
        {"gap 0 not newest", historyOf(3).appended(frameAt(9, 0)).appended(frameAt(10)), true},
        {"NaN previous position", RewindHistory{}.appended(badPose), false},
        {"NaN pose not newest", RewindHistory{}.appended(badPose).appended(frameAt(6)), true},
        {"subnormal NPC position", RewindHistory{}.appended(badNpc), false},
        {"120 NPC samples", RewindHistory{}.appended(manyNpcs), true},
        {"121 NPC samples", RewindHistory{}.appended(tooManyNpcs), false},
        {"absent poses", RewindHistory{}.appended(absentPoses), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RewindHistory::wellFormed(c.history), c.expected);
    }
}

// The gap is the unsigned difference to the newest frame, held between 1 and 64, so a frame made
// here meets the gap rule of wellFormed.
TEST(RewindRetain, GapFollowsTheNewestFrame) {
    struct Case {
        const char* name;
        RewindHistory history;
        uint64_t nowMs;
        uint64_t gapMs;
    };
    const RewindHistory at1000 = RewindHistory{}.appended(frameAt(1000));
    // With no earlier frame, or with no time passed, the gap is 1 and not 0. Going from 1000 back
    // to 999 wraps to the largest 64-bit value and is capped at 64. From kMax - 2 to 7 the
    // subtraction wraps to the true distance of 10.
    const std::vector<Case> cases = {
        {"empty history", RewindHistory{}, 12345, 1},
        {"unchanged time", at1000, 1000, 1},
        {"one step", at1000, 1001, 1},
        {"16 ms", at1000, 1016, 16},
        {"64 ms", at1000, 1064, 64},
        {"capped at 64", at1000, 1065, 64},
        {"far ahead", at1000, kMax, 64},
        {"time went back: the difference wraps and is capped", at1000, 999, 64},
        {"wrapping forward", RewindHistory{}.appended(frameAt(kMax - 2)), 7, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rewindGapMs(c.history, c.nowMs), c.gapMs);
        const RewindHistory next = retainRewindFrameOf(c.history, {}, {}, c.nowMs);
        ASSERT_EQ(next.size(), c.history.size() + 1);
        EXPECT_EQ(next.newest().gapMs, c.gapMs);
        EXPECT_EQ(next.newest().timeMs, c.nowMs);
        EXPECT_TRUE(RewindFrame::wellFormed(next.newest()));
    }
}

NpcEntity npc(uint64_t index, PlayerLife life) {
    NpcEntity n;
    n.id = DynamicEntityId{index, 7};
    n.brain = BotBrain{BotBrain::Dummy{}};
    n.life = std::move(life);
    return n;
}

// Poses are copied slot by slot. Of the NPCs, the living are sampled in list order and the dead
// one is left out.
TEST(RewindRetain, SamplesAlivePosesAndAliveNpcsInOrder) {
    AlivePlayer body;
    body.position = vec(0x3F800000u, 0, 0);
    body.previousPosition = vec(0x40000000u, 0, 0);
    body.view = View{-512, 30};
    body.poseRevision = PoseRevision{9};
    const ActorId actor{5, OccupantEpoch{4}};

    std::array<std::optional<RewindPoseSample>, maxPlayerSlots> poses;
    poses[5] = rewindPoseSampleOf(actor, body);
    EXPECT_EQ(*poses[5], (RewindPoseSample{actor, body.position, body.previousPosition,
                                           View{-512, 30}, PoseRevision{9}}));

    AlivePlayer other = body;
    other.position = vec(0, 0x3F800000u, 0);
    // The ids fall from 119 to 117, so sorting by id would change the result, and the dead NPC
    // sits in the middle, where a gap would show.
    const std::vector<NpcEntity> npcs = {
        npc(119, PlayerLife{body}),
        npc(118, PlayerLife{DeadPlayer{body, GameTime{3}}}),
        npc(117, PlayerLife{other}),
    };
    const RewindHistory h = retainRewindFrameOf(RewindHistory{}, poses, npcs, 40);
    const RewindFrame& f = h.newest();
    EXPECT_EQ(f.poses, poses);
    ASSERT_EQ(f.npcs.size(), 2u);
    EXPECT_EQ(f.npcs[0],
              (RewindNpcSample{DynamicEntityId{119, 7}, body.position, body.previousPosition}));
    EXPECT_EQ(f.npcs[1],
              (RewindNpcSample{DynamicEntityId{117, 7}, other.position, other.previousPosition}));
    EXPECT_EQ(f.timeMs, 40u);
}

// The history holds times 100 to 355, so adding 356 pushes out 100.
TEST(RewindRetain, FullHistoryDropsTheOldest) {
    const RewindHistory full = historyOf(256, 100);
    const RewindHistory next = retainRewindFrameOf(full, {}, {}, 356);
    EXPECT_EQ(next.size(), 256u);
    EXPECT_EQ(next.frameAt(0).timeMs, 101u);
    EXPECT_EQ(next.newest().timeMs, 356u);
    EXPECT_EQ(full.frameAt(0).timeMs, 100u);  // the old value is untouched
}

}  // namespace
}  // namespace RewindTest
}  // namespace QzGameMachine
