/*
 * Resolves a rail or shaft shot against where bodies stood at a past time derived from the shot's
 * timing. tryRewindTimeSelection picks that time, trySelectedRewindFrame finds its frame, and
 * rewoundTargets interpolates past centres for living players and NPCs. authoritativeHitscanMasks
 * traces the wall, tests the spheres along the ray and sets one bit per hit.
 * applyAuthoritativeHitscan passes the player bits to prepareHitscanAttack and the NPC bits to
 * applyNpcHitscanInPlace, which work on one candidate, and then commits once. A target without an
 * unbroken track is tested at its present position.
 */
#include "machine/combat/LagCompensatedHitscan.hpp"

#include <bit>
#include <cmath>
#include <utility>
#include <variant>

#include "machine/base/Assert.hpp"
#include "machine/combat/Guards.hpp"
#include "machine/combat/NpcHitscan.hpp"
#include "machine/combat/ProjectileFlight.hpp"
#include "machine/combat/RailTransaction.hpp"
#include "machine/types/SlotIndex.hpp"

namespace QzGameMachine {

namespace {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::Vec3F32;
using QzGamelogicModel::Geometry::Float64::Geometry;
using QzGamelogicModel::Geometry::Float64::Vec3;

// The index of the last frame at or before timeMs; none when every frame is
// later. Frames are searched newest first, so no order of times is assumed.
std::optional<uint64_t> lastFrameAtOrBefore(const RewindHistory& history, uint64_t timeMs) {
    // The index counts down from size and is read as index - 1, so the unsigned counter stops at 0
    // without wrapping.
    for (uint64_t index = history.size(); index > 0; --index) {
        if (history.frameAt(index - 1).timeMs <= timeMs) {
            return index - 1;
        }
    }
    return std::nullopt;
}

// The selection with the frame it reads, decided once for a shot, and the
// frames whose time lies from the selected frame's up to the claim: a track
// must run unbroken through all of them.
struct ShotRewind {
    RewindSelection selection;
    const RewindFrame* frame = nullptr;
    std::array<uint16_t, maxRewindFrames> window{};
    uint64_t windowSize = 0;
};

std::optional<ShotRewind> tryShotRewind(const Core& core, const FireWeaponTiming& timing) {
    // Both lookups derive from the same core and timing, so the time and the frame belong
    // together. The frame can still be missing when a time was selected, because a malformed one
    // is turned down.
    const std::optional<RewindSelection> selection = tryRewindTimeSelection(core, timing);
    const RewindFrame* frame = trySelectedRewindFrame(core, timing);
    if (!selection.has_value() || frame == nullptr) {
        return std::nullopt;
    }
    ShotRewind rewind{*selection, frame, {}, 0};
    const RewindHistory& history = core.rewind;
    for (uint64_t index = 0; index < history.size(); ++index) {
        const uint64_t timeMs = history.frameAt(index).timeMs;
        // Both ends count. With frames at 100, 116, 132 and 148, a selected frame at 116 and a
        // claim of 140, the window holds 116 and 132. A clamped selection can lie after the claim;
        // the window is then empty and the track checks have nothing to refuse.
        if (frame->timeMs <= timeMs && timeMs <= timing.claimedTimeMs) {
            rewind.window[rewind.windowSize] = static_cast<uint16_t>(index);
            rewind.windowSize += 1;
        }
    }
    return rewind;
}

// The sample of this occupant at this pose in the frame, else null.
const RewindPoseSample* matchingPose(const RewindFrame& frame, SlotIndex slot, ActorId actor,
                                     PoseRevision pose) {
    const std::optional<RewindPoseSample>& sample = frame.poses[slot.value()];
    // The slot alone is not enough: another actor may have held it in that frame, or the same
    // actor may have had a different pose revision. Either counts as no sample, so positions from
    // before such a change are not used.
    if (!sample.has_value() || sample->actor != actor || sample->poseRevision != pose) {
        return nullptr;
    }
    return &*sample;
}

// The position of the first sample of the NPC in the frame.
std::optional<uint64_t> npcSampleIndex(const RewindFrame& frame, DynamicEntityId npc) {
    for (uint64_t index = 0; index < frame.npcs.size(); ++index) {
        if (frame.npcs[index].id == npc) {
            return index;
        }
    }
    return std::nullopt;
}

std::optional<Vec3F32> actorCenterIn(const ShotRewind& rewind, const RewindHistory& history,
                                     SlotIndex slot, ActorId target,
                                     const AlivePlayer& targetBody) {
    const RewindPoseSample* sample =
        matchingPose(*rewind.frame, slot, target, targetBody.poseRevision);
    if (sample == nullptr) {
        return std::nullopt;
    }
    for (uint64_t k = 0; k < rewind.windowSize; ++k) {
        // One frame without a matching sample breaks the track, and the caller then falls back to
        // the present position.
        if (matchingPose(history.frameAt(rewind.window[k]), slot, target, sample->poseRevision) ==
            nullptr) {
            return std::nullopt;
        }
    }
    return interpolatedPosition(*rewind.frame, rewind.selection.timeMs, sample->previousPosition,
                                sample->position);
}

std::optional<Vec3F32> npcCenterIn(const ShotRewind& rewind, const RewindHistory& history,
                                   DynamicEntityId npc) {
    const std::optional<uint64_t> first = npcSampleIndex(*rewind.frame, npc);
    if (!first.has_value()) {
        return std::nullopt;
    }
    // Samples keep their table order, so a track is usually found where it
    // was in the frame before; only a miss searches the whole frame.
    uint64_t hint = *first;
    for (uint64_t k = 0; k < rewind.windowSize; ++k) {
        const RewindFrame& frame = history.frameAt(rewind.window[k]);
        // The hint is bounds-checked first, because a later frame may hold fewer NPCs. If the NPC
        // was at index 4 and now sits at 3, the test fails, the search finds 3, and 3 becomes the
        // hint for the next frame.
        if (hint < frame.npcs.size() && frame.npcs[hint].id == npc) {
            continue;
        }
        const std::optional<uint64_t> found = npcSampleIndex(frame, npc);
        if (!found.has_value()) {
            return std::nullopt;
        }
        hint = *found;
    }
    // The sample is read with the first index, not the hint, which may have moved on to a position
    // that belongs to a later frame.
    const RewindNpcSample& sample = rewind.frame->npcs[*first];
    return interpolatedPosition(*rewind.frame, rewind.selection.timeMs, sample.previousPosition,
                                sample.position);
}

}  // namespace

// The shot's time is the smallest of issue time, frame end and now, unless that lies before the
// rewind limit or the oldest frame. With now 1000, a claim of 960, issue at 955, and a frame at
// 950 with a gap of 16, the upper bound is 955. An allowed rewind of 100 gives a lower bound of
// 900 if the oldest frame is at 800, so 955 is used. An allowed rewind of 20 gives 980, above 955,
// so the result is 980, marked as clamped.
std::optional<RewindSelection> tryRewindTimeSelection(const Core& core,
                                                      const FireWeaponTiming& timing) {
    const uint64_t nowMs = core.gameNow.value;
    const RewindHistory& history = core.rewind;
    // A claim in the future, an issue time of 0 or too large an allowed rewind gives no selection
    // at all, and is not cut down to an acceptable value.
    if (!timing.rewind || timing.maxRewindMs > maxAntilagMs || timing.claimedTimeMs > nowMs ||
        timing.issuedAtMs == 0 || history.empty()) {
        return std::nullopt;
    }
    const std::optional<uint64_t> claimed = lastFrameAtOrBefore(history, timing.claimedTimeMs);
    if (!claimed.has_value()) {
        return std::nullopt;
    }
    const RewindFrame& frame = history.frameAt(*claimed);
    const uint64_t frameEndMs = frame.timeMs + frame.gapMs;  // wraps, as unsigned sums do
    const uint64_t nearest = timing.issuedAtMs < frameEndMs ? timing.issuedAtMs : frameEndMs;
    const uint64_t upper = nowMs < nearest ? nowMs : nearest;
    // The comparison guards the unsigned subtraction: early in a game, with now at 50 and a rewind
    // of 100, the limit is 0 and not a huge wrapped number.
    const uint64_t limitMs = timing.maxRewindMs > nowMs ? 0 : nowMs - timing.maxRewindMs;
    const uint64_t oldestMs = history.frameAt(0).timeMs;
    const uint64_t lower = oldestMs < limitMs ? limitMs : oldestMs;
    if (lower > upper) {
        return RewindSelection{lower, frame.timeMs, true};
    }
    return RewindSelection{upper, frame.timeMs, false};
}

const RewindFrame* trySelectedRewindFrame(const Core& core, const FireWeaponTiming& timing) {
    const std::optional<RewindSelection> selection = tryRewindTimeSelection(core, timing);
    if (!selection.has_value()) {
        return nullptr;
    }
    // A clamped time lies later than the one the claim led to, so the claimed frame may no longer
    // cover it and the search is repeated with the clamped time. Otherwise the frame found for the
    // claim is the one wanted.
    const uint64_t key = selection->clamped ? selection->timeMs : selection->frameTimeMs;
    const std::optional<uint64_t> index = lastFrameAtOrBefore(core.rewind, key);
    if (!index.has_value()) {
        return nullptr;
    }
    const RewindFrame& frame = core.rewind.frameAt(*index);
    return RewindFrame::wellFormed(frame) ? &frame : nullptr;
}

// Places a body between two samples, with from at the frame's time and to one gap later. For a
// frame at 950 with a gap of 16 and a time of 954, the fraction is 4/16, or 0.25, so x values of
// 10 and 18 give 12.
Vec3F32 interpolatedPosition(const RewindFrame& frame, uint64_t timeMs, const Vec3F32& from,
                             const Vec3F32& to) {
    uint64_t elapsedMs = timeMs - frame.timeMs;  // wraps for a time before the frame
    // A time past the gap stays at the end point, so bodies are not projected beyond their last
    // sample. A wrapped difference is also larger than the gap and ends there too.
    if (elapsedMs > frame.gapMs) {
        elapsedMs = frame.gapMs;
    }
    const F32Bits fraction = F32Bits::div(F32Bits::fromInt(static_cast<__int128>(elapsedMs)),
                                          F32Bits::fromInt(static_cast<__int128>(frame.gapMs)));
    // The subtraction, multiplication and addition each work on F32Bits in this order. Rearranging
    // the formula could change the last bits of the centre and so a grazing hit.
    const auto along = [&](F32Bits a, F32Bits b) {
        return F32Bits::add(a, F32Bits::mul(F32Bits::sub(b, a), fraction));
    };
    const F32Bits x = along(from.x, to.x);
    const F32Bits y = along(from.y, to.y);
    const F32Bits z = along(from.z, to.z);
    return Vec3F32{x, y, z};
}

// Applies the same rule as actorCenterIn to a single target, scanning the whole history instead of
// a prepared window. The two must stay in step, or the same shot would see different centres
// depending on the route taken.
std::optional<Vec3F32> tryRewoundActorCenter(const Core& core, const FireWeaponTiming& timing,
                                             ActorId target, const AlivePlayer& targetBody) {
    const std::optional<RewindSelection> selection = tryRewindTimeSelection(core, timing);
    const RewindFrame* frame = trySelectedRewindFrame(core, timing);
    const std::optional<SlotIndex> slot = SlotIndex::tryOf(target.slot);
    if (!selection.has_value() || frame == nullptr || !slot.has_value()) {
        return std::nullopt;
    }
    const RewindPoseSample* sample = matchingPose(*frame, *slot, target, targetBody.poseRevision);
    if (sample == nullptr) {
        return std::nullopt;
    }
    const RewindHistory& history = core.rewind;
    for (uint64_t index = 0; index < history.size(); ++index) {
        const RewindFrame& other = history.frameAt(index);
        // Frames before the selected one or after the claim are ignored, so a pose change there
        // does not break the track.
        if (frame->timeMs <= other.timeMs && other.timeMs <= timing.claimedTimeMs &&
            matchingPose(other, *slot, target, sample->poseRevision) == nullptr) {
            return std::nullopt;
        }
    }
    return interpolatedPosition(*frame, selection->timeMs, sample->previousPosition,
                                sample->position);
}

// The one-target counterpart of npcCenterIn. It searches each frame in the span from the start,
// without a hint, and must accept and refuse the same tracks.
std::optional<Vec3F32> tryRewoundNpcCenter(const Core& core, const FireWeaponTiming& timing,
                                           DynamicEntityId npc) {
    const std::optional<RewindSelection> selection = tryRewindTimeSelection(core, timing);
    const RewindFrame* frame = trySelectedRewindFrame(core, timing);
    if (!selection.has_value() || frame == nullptr) {
        return std::nullopt;
    }
    const std::optional<uint64_t> first = npcSampleIndex(*frame, npc);
    if (!first.has_value()) {
        return std::nullopt;
    }
    const RewindHistory& history = core.rewind;
    for (uint64_t index = 0; index < history.size(); ++index) {
        const RewindFrame& other = history.frameAt(index);
        if (frame->timeMs <= other.timeMs && other.timeMs <= timing.claimedTimeMs &&
            !npcSampleIndex(other, npc).has_value()) {
            return std::nullopt;
        }
    }
    const RewindNpcSample& sample = frame->npcs[*first];
    return interpolatedPosition(*frame, selection->timeMs, sample.previousPosition,
                                sample.position);
}

// Solves the quadratic for where the ray crosses the sphere. With the centre at (10, 0, 0), the
// origin at 0, direction (1, 0, 0) and radius 2, b is -20, q is 96 and disc is 16; mid is 10 and
// off is -2, so the crossings are 8 and 12. The results are multiples of the direction vector, so
// maxDistance must use the same scale.
bool pointSphereHits(const Vec3& center, const Vec3& origin, const Vec3& direction, double radius,
                     double maxDistance) {
    const Vec3& d = direction;
    const double a = d.z * d.z + (d.y * d.y + d.x * d.x);
    // Written as a negated comparison so that a NaN is refused together with a zero direction,
    // which would otherwise divide by zero below.
    if (!(a > 0.0)) {
        return false;
    }
    const Vec3 w{origin.x - center.x, origin.y - center.y, origin.z - center.z};
    const double b = (d.z * w.z + (d.y * w.y + d.x * w.x)) * 2.0;
    const double q = (w.z * w.z + (w.y * w.y + w.x * w.x)) - radius * radius;
    const double disc = b * b - q * (4.0 * a);
    // A NaN discriminant (both products overflowed) is no hit.
    if (!(disc >= 0.0)) {
        return false;
    }
    // k is negative, so adding off gives the nearer crossing t1 and subtracting it gives the
    // farther one, t2.
    const double k = -0.5 / a;
    const double mid = b * k;
    const double s = disc > 0.0 ? std::sqrt(disc) : 0.0;
    const double off = k * s;
    const double t1 = mid + off;
    const double t2 = mid - off;
    if (t1 > 0.0 && maxDistance > t1) {
        return true;
    }
    // A ray that starts inside the sphere has t1 behind it and t2 ahead, and it hits just when the
    // exit lies before maxDistance. If t1 was ahead but too far, t2 is no nearer and fails as
    // well.
    if (t2 > 0.0) {
        return maxDistance > t2;
    }
    return false;
}

RewoundTargets rewoundTargets(const Core& core, const FireWeaponTiming& timing) {
    const std::vector<NpcEntity>& npcs = *core.entities.npcs;
    RewoundTargets targets;
    // Sized to the current table even when no rewind is possible, so callers can index it by NPC
    // position and find empty entries.
    targets.npcs.resize(npcs.size());
    const std::optional<ShotRewind> rewind = tryShotRewind(core, timing);
    if (!rewind.has_value()) {
        return targets;
    }
    for (const SlotIndex slot : slotIndices) {
        const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
        if (active == nullptr) {
            continue;
        }
        if (const AlivePlayer* body = std::get_if<AlivePlayer>(&active->actor.life.value)) {
            // The actor id and pose revision come from the present body, so a past sample counts
            // just when it belongs to the body that would be hit now.
            targets.players[slot.value()] = actorCenterIn(
                *rewind, core.rewind, slot, ActiveSlot::actorId(slot, *active), *body);
        }
    }
    for (uint64_t i = 0; i < npcs.size(); ++i) {
        if (std::holds_alternative<AlivePlayer>(npcs[i].life.value)) {
            targets.npcs[i] = npcCenterIn(*rewind, core.rewind, npcs[i].id);
        }
    }
    return targets;
}

HitscanMasks authoritativeHitscanMasks(const Geometry& geometry, const Core& core, ActorId shooter,
                                       const AlivePlayer& shooterBody, const View& aim,
                                       HitscanWeapon weapon, const FireWeaponTiming& timing) {
    const Vec3 origin = float64OfVec3F32(shooterBody.position);
    const Vec3 direction = float64OfVec3F32(ProjectileFlight::lookDirection(aim));
    const bool shaft = weapon == HitscanWeapon::shaft;
    const double range = shaft ? widened(core.rules.shaftRange) : railTraceRange;
    const std::optional<QzGamelogicModel::Geometry::Float64::Hit> wall =
        QzGamelogicModel::Geometry::Float64::traceRay(geometry, origin, direction, range);
    HitscanMasks masks;
    // With a distance of 0, pointSphereHits cannot succeed, since a crossing must be above 0 and
    // below the distance. A shaft that meets no wall keeps its full range instead.
    double maxDistance = shaft ? range : 0.0;  // a rail into the void hits nothing
    if (wall.has_value()) {
        // The wall shortens the ray, so a sphere whose near crossing lies at or behind the wall is
        // not hit.
        maxDistance = wall->time;
        masks.wallDistance = wall->time;
    }
    const int16_t ruleRadius = core.rules.playerRadius;
    // A negative radius would be squared into a positive one by the sphere test, so it is raised
    // to 0 here.
    const double radius = ruleRadius < 0 ? 0.0 : static_cast<double>(ruleRadius);
    const RewoundTargets rewound = rewoundTargets(core, timing);
    const auto hits = [&](const Vec3F32& center) {
        return pointSphereHits(float64OfVec3F32(center), origin, direction, radius, maxDistance);
    };

    for (const SlotIndex slot : slotIndices) {
        // The ray starts at the shooter's own position, inside its own sphere, so the shooter's
        // slot is left out.
        if (slot.value() == shooter.slot) {
            continue;
        }
        const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
        const AlivePlayer* body =
            active == nullptr ? nullptr : std::get_if<AlivePlayer>(&active->actor.life.value);
        if (body == nullptr) {
            continue;
        }
        const std::optional<Vec3F32>& past = rewound.players[slot.value()];
        // The rewound centre takes the place of the present one; the two are not both tried, so a
        // target cannot be hit at its present position when its past one was missed.
        if (hits(past.has_value() ? *past : body->position)) {
            // One bit per slot value: slot 3 sets the value 8. The mask is eight bits wide, so a
            // slot value above 7 would be lost in the cast.
            masks.players = static_cast<uint8_t>(masks.players | 1u << slot.value());
        }
    }

    const std::vector<NpcEntity>& npcs = *core.entities.npcs;
    QZ_ASSERT(npcs.size() <= 32);  // the whole-state invariant bounds the table
    // Counted once for the whole table, because whether an NPC is active depends on the number of
    // deaths as well as on its own entry.
    const uint64_t deaths = npcDeathCount(npcs);
    for (uint64_t i = 0; i < npcs.size(); ++i) {
        const AlivePlayer* body = std::get_if<AlivePlayer>(&npcs[i].life.value);
        if (!NpcEntity::activeAfter(npcs[i], deaths) || body == nullptr) {
            continue;
        }
        const std::optional<Vec3F32>& past = rewound.npcs[i];
        if (hits(past.has_value() ? *past : body->position)) {
            // Bits follow positions in the NPC table, not ids, so the mask is meaningful just for
            // a table in this same order.
            masks.npcs |= uint32_t{1} << i;
        }
    }
    return masks;
}

std::expected<Commit, Error> applyAuthoritativeHitscan(const Geometry& geometry,
                                                       const VersionedState& state, ActorId shooter,
                                                       const View& aim, HitscanWeapon weapon,
                                                       const FireWeaponTiming& timing) {
    const std::expected<Combat::Combatant, Error> combatant =
        Combat::requireAliveCombatant(state.core, shooter);
    if (!combatant.has_value()) {
        return std::unexpected(combatant.error());
    }
    // Hits are decided on the committed state before the attack is prepared, so nothing the shot
    // changes can alter who it hits.
    const HitscanMasks masks = authoritativeHitscanMasks(geometry, state.core, shooter,
                                                         combatant->body, aim, weapon, timing);
    std::expected<PreparedHitscan, Error> prepared = prepareHitscanAttack(
        weapon, state, shooter, aim, masks.players, timing.sequence, masks.wallDistance);
    if (!prepared.has_value()) {
        return std::unexpected(prepared.error());
    }
    // The shooter is read from the candidate, so what the shot already
    // wrote there stays.
    Candidate& candidate = prepared->candidate;
    // Works directly on the core that already carries the attack on players, and takes the
    // strength of the shot from that preparation, so both parts of one shot agree.
    const std::expected<void, Error> npcs =
        applyNpcHitscanInPlace(candidate.core, shooter, weapon, aim, masks.npcs, prepared->strong);
    // The candidate may be partly changed by now, but it is local to this call; returning the
    // error leaves the given state as it was.
    if (!npcs.has_value()) {
        return std::unexpected(npcs.error());
    }
    return finishCandidate(state, std::move(candidate));
}

}  // namespace QzGameMachine
