// The read-only image of the world that every snapshot is composed from: the
// world items with their wire entity numbers, the two flags, the sacrifice
// objective, and the training and challenge figures. Everything here is a
// pure function of the core.
//
// Wire numbers: 0..7 are the players, the mode's objective entities come
// next, then the admitted world items in catalog order; runtime triggers and
// NPCs count against the same 120 numbers, and transient entities start
// after all of them (transientSlotBase).
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "machine/model/Model.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/EntityTable.hpp"
#include "machine/types/Identity.hpp"
#include "machine/types/Match.hpp"
#include "machine/types/Objective.hpp"
#include "machine/types/Shared.hpp"
#include "machine/types/Training.hpp"
#include "machine/types/WorldCatalog.hpp"

namespace QzGameMachine {

// +0.0 in every coordinate.
inline constexpr QzGamelogicModel::Vec3F32 zeroVec3F32{};

// One admitted world item as the snapshot shows it.
struct WorldItemProjection {
    std::optional<uint8_t> pickupKind;
    uint64_t amount = 0;
    QzGamelogicModel::Vec3F32 position;
    uint64_t respawnMs = 0;
    uint64_t wireSlot = 0;
    uint64_t nextAvailableAt = 0;  // game time; 0 without a cooldown entry
    uint16_t key = 0;
    uint8_t kind = 0;  // the catalog's kind; the wire narrows it

    friend bool operator==(const WorldItemProjection&, const WorldItemProjection&) = default;
};

struct CtfFlagProjection {
    std::optional<ActorId> carrier;
    QzGamelogicModel::Vec3F32 position;
    QzGamelogicModel::Vec3F32 previousPosition;
    QzGamelogicModel::Vec3F32 velocity;
    QzGamelogicModel::Vec3F32 basePosition;
    uint64_t returnAt = 0;  // game time; 0 unless dropped
    ObjectiveTeam team = ObjectiveTeam::cyan;
    CtfFlagState::Tag state = CtfFlagState::Tag::atBase;

    friend bool operator==(const CtfFlagProjection&, const CtfFlagProjection&) = default;
};

// A carried soul shows its carrier's identity, not the carrier's team.
struct SoulCarrierProjection {
    ActorId carrier;
    friend bool operator==(const SoulCarrierProjection&, const SoulCarrierProjection&) = default;
};

struct SacrificeOpeningSoulProjection {
    // Tags 0 waiting, 1 available, 2 carried, 3 dropped (without droppedAt).
    std::variant<SacrificeOpeningSoul::Waiting, SacrificeOpeningSoul::Available,
                 SoulCarrierProjection, SacrificeSoulMotion>
        value;

    friend bool operator==(const SacrificeOpeningSoulProjection&,
                           const SacrificeOpeningSoulProjection&) = default;
};

struct SacrificeExtractionProjection {
    ActorId participant;
    uint64_t elapsedMs = 0;
    SacrificeScoringClock securedClock;

    friend bool operator==(const SacrificeExtractionProjection&,
                           const SacrificeExtractionProjection&) = default;
};

struct SacrificeAssignedSoulProjection {
    // Tags 0 carried, 1 dropped, 2 secured, 3 extracting.
    std::variant<SoulCarrierProjection, SacrificeSoulMotion, SacrificeScoringClock,
                 SacrificeExtractionProjection>
        value;

    friend bool operator==(const SacrificeAssignedSoulProjection&,
                           const SacrificeAssignedSoulProjection&) = default;
};

struct SacrificeAssignedProjection {
    uint64_t cyanScore = 0;
    uint64_t goldScore = 0;
    SacrificeAssignedSoulProjection soul;
    SacrificeObelisk assignment = SacrificeObelisk::first;
    ObjectiveTeam owner = ObjectiveTeam::cyan;

    friend bool operator==(const SacrificeAssignedProjection&,
                           const SacrificeAssignedProjection&) = default;
};

struct SacrificeRoundProjection {
    // Tags 0 opening, 1 assigned.
    std::variant<SacrificeOpeningSoulProjection, SacrificeAssignedProjection> value;

    friend bool operator==(const SacrificeRoundProjection&,
                           const SacrificeRoundProjection&) = default;
};

struct SacrificeProjection {
    QzGamelogicModel::Vec3F32 soul;
    QzGamelogicModel::Vec3F32 firstObelisk;
    QzGamelogicModel::Vec3F32 secondObelisk;
    std::optional<SacrificeRoundProjection> round;
    QzGamelogicModel::F32Bits soulRadius;
    QzGamelogicModel::F32Bits obeliskRadius;

    friend bool operator==(const SacrificeProjection&, const SacrificeProjection&) = default;
};

struct SnapshotWorldProjection {
    TeamScores teamScores;
    uint64_t rocketShots = 0;
    uint64_t rocketHits = 0;
    uint64_t railShots = 0;
    uint64_t railHits = 0;
    uint64_t shaftShots = 0;
    uint64_t shaftHits = 0;
    uint64_t challengePosition = 0;
    uint64_t challengeTotal = 0;
    uint64_t challengeElapsedMs = 0;
    std::optional<TrainingGoalStatus> trainingGoalStatus;
    uint64_t trainingGoalElapsedMs = 0;
    std::vector<WorldItemProjection> items;
    std::vector<CtfFlagProjection> flags;
    std::optional<SacrificeProjection> sacrifice;
    Shared<std::vector<NpcEntity>> npcs;  // shared with the core's table
    uint64_t gameNow = 0;
    uint64_t matchStartedAt = 0;
    MatchPhase phase = MatchPhase::warmup;
    bool challengeCompleted = false;

    friend bool operator==(const SnapshotWorldProjection&,
                           const SnapshotWorldProjection&) = default;
};

SnapshotWorldProjection snapshotWorldProjection(const Core& core);

// The admitted world items that fit beside the objective entities and the
// runtime triggers, in catalog order, numbered from 8 + prefix.
std::vector<WorldItemProjection> worldItemProjection(const Core& core);

// Both flags, first then second, when the table holds a CTF objective;
// otherwise none, whatever the mode.
std::vector<CtfFlagProjection> ctfFlagProjection(const Core& core);
CtfFlagProjection snapshotProjection(const Core& core, const CtfFlagEntity& flag);

// Present only in sacrifice mode with an installed sacrifice layout.
std::optional<SacrificeProjection> sacrificeProjection(const Core& core);
SacrificeRoundProjection snapshotProjection(const SacrificeRoundState& round);

struct SacrificeRoundScores {
    uint64_t cyan = 0;
    uint64_t gold = 0;

    friend constexpr bool operator==(const SacrificeRoundScores&,
                                     const SacrificeRoundScores&) = default;
};

// A decided round shows the winner at the round target.
SacrificeRoundScores snapshotScores(const SacrificeRoundPoints& points);

// The installed items (none without a world) and the runtime triggers fit
// the wire allocation.
bool worldItemProjectionFits(const Core& core);

// The first wire number left to rockets, explosions, beams and sounds.
uint64_t transientSlotBase(const Core& core);

// The catalog item with the projected item's key (the first such item);
// none without a world or without such an item.
std::optional<InstalledWorldItem> tryWorldItemPositionAtRef(const Core& core,
                                                            const WorldItemProjection& item);

}  // namespace QzGameMachine
