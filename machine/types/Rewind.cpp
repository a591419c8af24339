/*
 * Records where living players and NPCs stood at past times, in a ring of bounded length.
 * retainRewindFrameOf samples the actors, stamps the frame with its time and the gap since the
 * newest one, and appends it. Appending returns a new history and leaves the old one intact; the
 * two share the frames and blocks that did not change.
 */
#include "machine/types/Rewind.hpp"

#include <variant>

#include "machine/types/StableBits.hpp"

namespace QzGameMachine {

using QzGamelogicModel::Vec3F32;

bool RewindFrame::wellFormed(const RewindFrame& frame) {
    // Both gap bounds are inclusive and match the range that rewindGapMs returns.
    if (frame.gapMs < 1 || frame.gapMs > maxRewindGapMs ||
        frame.npcs.size() > maxDynamicEntitySlots) {
        return false;
    }
    for (const std::optional<RewindPoseSample>& pose : frame.poses) {
        if (pose.has_value() &&
            (!stableVec3F32(pose->position) || !stableVec3F32(pose->previousPosition))) {
            return false;
        }
    }
    for (const RewindNpcSample& npc : frame.npcs) {
        if (!stableVec3F32(npc.position) || !stableVec3F32(npc.previousPosition)) {
            return false;
        }
    }
    return true;
}

const RewindFrame& RewindHistory::frameAt(uint64_t index) const {
    QZ_ASSERT(index < count_);
    // Index 0 is the oldest frame. Were the capacity 64, a start of 60 would put index 10 at place
    // 6.
    const uint64_t place = (start_ + index) % maxRewindFrames;
    return *ring_->blocks[place / blockFrames]->frames[place % blockFrames];
}

RewindHistory RewindHistory::appended(RewindFrame frame) const {
    // A full ring overwrites the oldest place, which then is the newest.
    const uint64_t place = (start_ + count_) % maxRewindFrames;
    const uint64_t blockIndex = place / blockFrames;

    // Copies the ring's block pointers, not the blocks, so histories that hold the old ring see no
    // change.
    auto ring = ring_ ? std::make_shared<Ring>(*ring_) : std::make_shared<Ring>();
    const std::shared_ptr<const Block>& oldBlock = ring->blocks[blockIndex];
    // Only the block that receives the frame is copied. oldBlock refers into the new ring, so it
    // must be read before that entry is replaced below.
    auto block = oldBlock ? std::make_shared<Block>(*oldBlock) : std::make_shared<Block>();
    block->frames[place % blockFrames] = std::make_shared<const RewindFrame>(std::move(frame));
    ring->blocks[blockIndex] = std::move(block);

    RewindHistory next;
    next.ring_ = std::move(ring);
    if (count_ < maxRewindFrames) {
        next.start_ = start_;
        next.count_ = count_ + 1;
    } else {
        // The oldest frame has just been replaced, so the start moves on by one and the count
        // stays at the maximum.
        next.start_ = (start_ + 1) % maxRewindFrames;
        next.count_ = count_;
    }
    return next;
}

bool RewindHistory::wellFormed(const RewindHistory& history) {
    if (history.size() > maxRewindFrames) {
        return false;
    }
    // Only the newest frame is examined, which keeps the cost independent of the history's length.
    return history.empty() || RewindFrame::wellFormed(history.newest());
}

bool operator==(const RewindHistory& a, const RewindHistory& b) {
    if (a.count_ != b.count_) {
        return false;
    }
    if (a.ring_ == b.ring_ && a.start_ == b.start_) {
        return true;
    }
    // Frames are compared by age and not by place, so equal histories may start at different
    // places. Shared frames are recognised by address and skip the deeper comparison.
    for (uint64_t i = 0; i < a.count_; ++i) {
        const RewindFrame& fa = a.frameAt(i);
        const RewindFrame& fb = b.frameAt(i);
        if (&fa != &fb && !(fa == fb)) {
            return false;
        }
    }
    return true;
}

RewindPoseSample rewindPoseSampleOf(ActorId actor, const AlivePlayer& body) {
    return RewindPoseSample{actor, body.position, body.previousPosition, body.view,
                            body.poseRevision};
}

uint64_t rewindGapMs(const RewindHistory& history, uint64_t nowMs) {
    if (history.empty()) {
        return 1;
    }
    const uint64_t newestMs = history.newest().timeMs;
    if (newestMs == nowMs) {
        return 1;
    }
    // If now is 90 and the newest frame is at 100, the difference wraps to a huge value and the
    // maximum gap is returned.
    const uint64_t elapsedMs = nowMs - newestMs;  // modulo 2^64 on purpose
    return elapsedMs < maxRewindGapMs ? elapsedMs : maxRewindGapMs;
}

RewindHistory retainRewindFrameOf(
    const RewindHistory& history,
    const std::array<std::optional<RewindPoseSample>, maxPlayerSlots>& alivePoses,
    const std::vector<NpcEntity>& npcs, uint64_t nowMs) {
    RewindFrame frame;
    frame.poses = alivePoses;
    for (const NpcEntity& npc : npcs) {
        // NPCs without a living body are left out, so a sample's index need not match the NPC
        // table; the id identifies it.
        if (const auto* body = std::get_if<AlivePlayer>(&npc.life.value)) {
            frame.npcs.push_back(RewindNpcSample{npc.id, body->position, body->previousPosition});
        }
    }
    frame.timeMs = nowMs;
    // Must use the history before the append, where the newest frame is still the previous one.
    frame.gapMs = rewindGapMs(history, nowMs);
    return history.appended(std::move(frame));
}

}  // namespace QzGameMachine
