// The records of the two objective modes and of the team score: the
// capture-the-flag flags, the sacrifice round with its soul, and the two
// team scores, with their small operations. Checks that need the whole core
// live with the core.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "machine/model/Model.hpp"
#include "machine/model/Respawn.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine {

enum class ObjectiveTeam : uint8_t { cyan = 0, gold = 1 };

// cyan and gold map to themselves; an unassigned player has no objective team.
std::optional<ObjectiveTeam> tryOfRespawnTeam(QzGamelogicModel::RespawnTeam team);
ObjectiveTeam other(ObjectiveTeam team);

// The obelisk at the layout's first (0) or second (1) position.
enum class SacrificeObelisk : uint8_t { first = 0, second = 1 };

SacrificeObelisk other(SacrificeObelisk obelisk);

inline constexpr uint64_t sacrificeRoundTarget = 100;
inline constexpr int64_t sacrificeMatchTarget = 2;  // round wins to win the match
inline constexpr uint64_t sacrificePointPeriodMs = 1000;
inline constexpr uint64_t sacrificeExtractionDurationMs = 3000;
inline constexpr uint64_t maxSacrificeSites = 3;

// Wider than any score a check accepts, so the checks see every violation.
struct TeamScores {
    int64_t cyan = 0;
    int64_t gold = 0;

    // One more round won by team (saturating, never wrapping).
    static TeamScores awardSacrificeRound(const TeamScores& scores, ObjectiveTeam team);
    // Both scores in 0..1.
    static bool sacrificeLive(const TeamScores& scores);
    // The team at exactly the match target while the other is still in 0..1.
    static std::optional<ObjectiveTeam> trySacrificeWinner(const TeamScores& scores);

    friend constexpr bool operator==(const TeamScores&, const TeamScores&) = default;
};

// ---- Capture the flag ----

struct CtfDroppedFlag {
    QzGamelogicModel::Vec3F32 position;
    QzGamelogicModel::Vec3F32 previousPosition;
    QzGamelogicModel::Vec3F32 velocity;
    GameTime returnAt;  // never 0

    friend constexpr bool operator==(const CtfDroppedFlag&, const CtfDroppedFlag&) = default;
};

struct CtfFlagState {
    struct AtBase {
        friend constexpr bool operator==(const AtBase&, const AtBase&) = default;
    };
    struct Carried {
        ActorId carrier;
        friend constexpr bool operator==(const Carried&, const Carried&) = default;
    };

    // The alternative's index is the state's tag.
    std::variant<AtBase, Carried, CtfDroppedFlag> value;

    enum class Tag : uint8_t { atBase = 0, carried = 1, dropped = 2 };
    static Tag tag(const CtfFlagState& state) { return static_cast<Tag>(state.value.index()); }

    friend constexpr bool operator==(const CtfFlagState&, const CtfFlagState&) = default;
};

struct CtfFlagEntity {
    DynamicEntityId id;
    CtfFlagState state;
    QzGamelogicModel::F32Bits radius;  // touch radius
    ObjectiveTeam team = ObjectiveTeam::cyan;

    // A positive normal radius, and for a dropped flag stable vectors and a
    // return time other than 0.
    static bool numericallySupported(const CtfFlagEntity& flag);

    friend constexpr bool operator==(const CtfFlagEntity&, const CtfFlagEntity&) = default;
};

struct CtfObjectiveState {
    CtfFlagEntity first;
    CtfFlagEntity second;

    // Both flags supported, of different teams and ids, the first flag's
    // entity number below the second's.
    static bool structurallyWellFormed(const CtfObjectiveState& objective);

    friend constexpr bool operator==(const CtfObjectiveState&, const CtfObjectiveState&) = default;
};

// ---- Sacrifice ----

struct SacrificeParticipant {
    ActorId actor;
    ObjectiveTeam team = ObjectiveTeam::cyan;

    friend constexpr bool operator==(const SacrificeParticipant&,
                                     const SacrificeParticipant&) = default;
};

struct SacrificeSoulMotion {
    QzGamelogicModel::Vec3F32 position;
    QzGamelogicModel::Vec3F32 previousPosition;
    QzGamelogicModel::Vec3F32 velocity;
    GameTime returnAt;

    friend constexpr bool operator==(const SacrificeSoulMotion&,
                                     const SacrificeSoulMotion&) = default;
};

struct SacrificeDroppedSoul {
    SacrificeSoulMotion motion;
    ActorId dropper;  // who let it go; only the identity counts, not the team
    // Game time from which the dropper may take it back; anyone else may at once.
    GameTime immunityEndsAt;

    // Stable vectors and 0 < immunityEndsAt < returnAt.
    static bool wellFormed(const SacrificeDroppedSoul& soul);

    friend constexpr bool operator==(const SacrificeDroppedSoul&,
                                     const SacrificeDroppedSoul&) = default;
};

// Milliseconds accumulated toward the owner's next point.
struct SacrificeScoringClock {
    uint64_t accumulatedMs = 0;

    friend constexpr bool operator==(const SacrificeScoringClock&,
                                     const SacrificeScoringClock&) = default;
};

struct SacrificeExtraction {
    SacrificeParticipant participant;  // of the team that does not own the round
    uint64_t elapsedMs = 0;
    SacrificeScoringClock securedClock;  // restored when the extraction is cancelled

    friend constexpr bool operator==(const SacrificeExtraction&,
                                     const SacrificeExtraction&) = default;
};

// The first alternatives of SacrificeRoundPoints and SacrificeOpeningSoul are
// declared at namespace scope: inside the enclosing record their member
// initialisers are not yet seen, so the variant would lose its default
// constructor.
struct SacrificeRoundRunningPoints {
    uint64_t cyan = 0;
    uint64_t gold = 0;
    friend constexpr bool operator==(const SacrificeRoundRunningPoints&,
                                     const SacrificeRoundRunningPoints&) = default;
};

struct SacrificeRoundPoints {
    using Running = SacrificeRoundRunningPoints;
    struct Decided {
        uint64_t loserPoints = 0;
        ObjectiveTeam winner = ObjectiveTeam::cyan;
        friend constexpr bool operator==(const Decided&, const Decided&) = default;
    };

    std::variant<Running, Decided> value;

    static std::optional<ObjectiveTeam> tryWinner(const SacrificeRoundPoints& points);

    friend constexpr bool operator==(const SacrificeRoundPoints&,
                                     const SacrificeRoundPoints&) = default;
};

struct SacrificeAssignedSoul {
    // Tags 0 carried, 1 dropped, 2 secured, 3 extracting.
    std::variant<SacrificeParticipant, SacrificeDroppedSoul, SacrificeScoringClock,
                 SacrificeExtraction>
        value;

    friend constexpr bool operator==(const SacrificeAssignedSoul&,
                                     const SacrificeAssignedSoul&) = default;
};

struct SacrificeAssignedRound {
    SacrificeRoundPoints points;
    SacrificeAssignedSoul soul;
    // The cyan team's home obelisk; gold's home is the other one.
    SacrificeObelisk assignment = SacrificeObelisk::first;
    ObjectiveTeam owner = ObjectiveTeam::cyan;

    static bool wellFormed(const SacrificeAssignedRound& round);

    friend constexpr bool operator==(const SacrificeAssignedRound&,
                                     const SacrificeAssignedRound&) = default;
};

struct SacrificeOpeningSoulWaiting {
    GameTime releaseAt;  // when the soul becomes available
    friend constexpr bool operator==(const SacrificeOpeningSoulWaiting&,
                                     const SacrificeOpeningSoulWaiting&) = default;
};

struct SacrificeOpeningSoul {
    using Waiting = SacrificeOpeningSoulWaiting;
    struct Available {
        friend constexpr bool operator==(const Available&, const Available&) = default;
    };

    // Tags 0 waiting, 1 available, 2 carried, 3 dropped.
    std::variant<Waiting, Available, SacrificeParticipant, SacrificeDroppedSoul> value;

    friend constexpr bool operator==(const SacrificeOpeningSoul&,
                                     const SacrificeOpeningSoul&) = default;
};

struct SacrificeRoundState {
    // Tags 0 opening (no team has the round yet), 1 assigned.
    std::variant<SacrificeOpeningSoul, SacrificeAssignedRound> value;

    static bool wellFormed(const SacrificeRoundState& state);
    static std::optional<ObjectiveTeam> tryWinner(const SacrificeRoundState& state);
    static bool terminal(const SacrificeRoundState& state);

    friend constexpr bool operator==(const SacrificeRoundState&,
                                     const SacrificeRoundState&) = default;
};

}  // namespace QzGameMachine
