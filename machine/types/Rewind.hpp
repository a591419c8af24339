// The rewind history: where every living player and NPC stood in each of the
// recent frames, so that a lag-compensated shot is judged against the
// positions its shooter saw.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "machine/base/Assert.hpp"
#include "machine/model/Model.hpp"
#include "machine/types/Body.hpp"
#include "machine/types/EntityTable.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine {

inline constexpr uint64_t maxRewindFrames = 256;
inline constexpr uint64_t maxRewindGapMs = 64;

struct RewindPoseSample {
    ActorId actor;
    QzGamelogicModel::Vec3F32 position;
    QzGamelogicModel::Vec3F32 previousPosition;
    View view;
    PoseRevision poseRevision;

    friend bool operator==(const RewindPoseSample&, const RewindPoseSample&) = default;
};

struct RewindNpcSample {
    DynamicEntityId id;
    QzGamelogicModel::Vec3F32 position;
    QzGamelogicModel::Vec3F32 previousPosition;

    friend bool operator==(const RewindNpcSample&, const RewindNpcSample&) = default;
};

struct RewindFrame {
    // Present for a slot whose occupant was alive when the frame was taken.
    std::array<std::optional<RewindPoseSample>, maxPlayerSlots> poses;
    std::vector<RewindNpcSample> npcs;  // the alive NPCs, in table order
    uint64_t timeMs = 0;
    uint64_t gapMs = 1;  // game time since the previous frame, 1..64

    static bool wellFormed(const RewindFrame& frame);

    friend bool operator==(const RewindFrame&, const RewindFrame&) = default;
};

// The newest frames, oldest first, at most 256.
//
// The frames sit in a ring of 256 places split into 16 blocks of 16, every
// part immutable and shared. An append copies one block and the block table
// (32 pointers) and never the frames, so states that hold older histories
// keep theirs unchanged and copying a history costs one reference count.
class RewindHistory {
  public:
    RewindHistory() = default;  // the empty history

    uint64_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Index 0 is the oldest frame; index is below size() (asserted).
    const RewindFrame& frameAt(uint64_t index) const;
    // The last frame; the history is not empty (asserted).
    const RewindFrame& newest() const {
        QZ_ASSERT(!empty());
        return frameAt(count_ - 1);
    }

    // The history with frame appended, the oldest dropped beyond 256.
    RewindHistory appended(RewindFrame frame) const;

    // At most 256 frames, the newest well formed; older frames unexamined.
    static bool wellFormed(const RewindHistory& history);

    friend bool operator==(const RewindHistory& a, const RewindHistory& b);

    // The same frames at the same places of the same ring: a ring is never
    // changed once built, so the two histories hold the very same frames.
    bool sharesWith(const RewindHistory& other) const {
        return ring_ == other.ring_ && start_ == other.start_ && count_ == other.count_;
    }

  private:
    static constexpr uint64_t blockFrames = 16;
    static constexpr uint64_t ringBlocks = maxRewindFrames / blockFrames;

    struct Block {
        std::array<std::shared_ptr<const RewindFrame>, blockFrames> frames;
    };
    struct Ring {
        std::array<std::shared_ptr<const Block>, ringBlocks> blocks;
    };

    std::shared_ptr<const Ring> ring_;  // null while empty
    uint64_t start_ = 0;                // ring place of the oldest frame
    uint64_t count_ = 0;
};

// The sample of an alive occupant's body.
RewindPoseSample rewindPoseSampleOf(ActorId actor, const AlivePlayer& body);

// The game time a new frame at nowMs covers: 1 for an empty history or an
// unchanged time, otherwise the distance (modulo 2^64) from the newest frame,
// at most 64.
uint64_t rewindGapMs(const RewindHistory& history, uint64_t nowMs);

// The history with one more frame, taken before the game time moves: the
// poses of the slots whose occupant is alive (by slot index), the alive NPCs
// in table order, and the time nowMs.
RewindHistory retainRewindFrameOf(
    const RewindHistory& history,
    const std::array<std::optional<RewindPoseSample>, maxPlayerSlots>& alivePoses,
    const std::vector<NpcEntity>& npcs, uint64_t nowMs);

}  // namespace QzGameMachine
