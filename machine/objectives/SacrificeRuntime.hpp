// The sacrifice round as pure transitions: the rule book of one round from
// its opening wait to a won round, over the records of machine/types/Objective.hpp.
// Every transition answers none when it does not apply; the caller then keeps
// its state. Once the round's points are won nothing here changes it again
// (clearPublication aside): the round clock settles it.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "machine/model/Model.hpp"
#include "machine/objectives/SacrificeObjective.hpp"
#include "machine/types/Identity.hpp"
#include "machine/types/Objective.hpp"

namespace QzGameMachine {

// Game-time milliseconds from a round's creation to the soul's release.
inline constexpr uint64_t sacrificeOpeningDelay = 3000;
// A dropper cannot take his soul back before drop time + this.
inline constexpr uint64_t sacrificePickupImmunity = 1000;
// A dropped soul nobody took goes back at drop time + this.
inline constexpr uint64_t sacrificeSoulReturnDelay = 30000;
// Speed the soul throw adds along the look direction: 5000.0f, the integer
// 5000 in single precision.
inline constexpr QzGamelogicModel::F32Bits sacrificeThrowSpeed{0x459C4000u};

// Where a released soul starts: the holder's pose, or the throw's own.
struct SacrificeDropPose {
    QzGamelogicModel::Vec3F32 position;
    QzGamelogicModel::Vec3F32 previousPosition;
    QzGamelogicModel::Vec3F32 velocity;

    friend constexpr bool operator==(const SacrificeDropPose&, const SacrificeDropPose&) = default;
};

// Where a returned soul went.
struct SacrificeReturnPlace {
    struct SoulSpawn {
        friend constexpr bool operator==(const SoulSpawn&, const SoulSpawn&) = default;
    };
    struct Home {
        ObjectiveTeam team;  // the securing team, at whose home obelisk it stands
        friend constexpr bool operator==(const Home&, const Home&) = default;
    };

    std::variant<SoulSpawn, Home> value;

    friend constexpr bool operator==(const SacrificeReturnPlace&,
                                     const SacrificeReturnPlace&) = default;
};

// What a successful transition reports.
struct SacrificeTransition {
    struct Released {
        friend constexpr bool operator==(const Released&, const Released&) = default;
    };
    struct Taken {
        ActorId actor;
        friend constexpr bool operator==(const Taken&, const Taken&) = default;
    };
    struct Dropped {
        ActorId actor;
        GameTime returnAt;
        friend constexpr bool operator==(const Dropped&, const Dropped&) = default;
    };
    struct Returned {
        SacrificeReturnPlace place;
        friend constexpr bool operator==(const Returned&, const Returned&) = default;
    };
    struct Delivered {
        ActorId actor;
        SacrificeObelisk obelisk;
        friend constexpr bool operator==(const Delivered&, const Delivered&) = default;
    };
    struct ExtractionStarted {
        ActorId actor;
        friend constexpr bool operator==(const ExtractionStarted&,
                                         const ExtractionStarted&) = default;
    };
    struct ExtractionProgressed {
        ActorId actor;
        uint64_t elapsedMs;
        friend constexpr bool operator==(const ExtractionProgressed&,
                                         const ExtractionProgressed&) = default;
    };
    struct ExtractionCancelled {
        friend constexpr bool operator==(const ExtractionCancelled&,
                                         const ExtractionCancelled&) = default;
    };
    struct Extracted {
        ActorId actor;
        friend constexpr bool operator==(const Extracted&, const Extracted&) = default;
    };
    struct SecuredProgressed {
        SacrificeScoringClock clock;
        ObjectiveTeam team;
        friend constexpr bool operator==(const SecuredProgressed&,
                                         const SecuredProgressed&) = default;
    };
    struct Scored {
        uint64_t points;
        ObjectiveTeam team;
        friend constexpr bool operator==(const Scored&, const Scored&) = default;
    };

    std::variant<Released, Taken, Dropped, Returned, Delivered, ExtractionStarted,
                 ExtractionProgressed, ExtractionCancelled, Extracted, SecuredProgressed, Scored>
        value;

    friend constexpr bool operator==(const SacrificeTransition&,
                                     const SacrificeTransition&) = default;
};

// A transition that applied: the new round and what it reports.
struct SacrificeRoundChange {
    SacrificeRoundState state;
    SacrificeTransition transition;

    friend constexpr bool operator==(const SacrificeRoundChange&,
                                     const SacrificeRoundChange&) = default;
};

// ---- Points, clock and dropped soul ----

// Adds amount to team's count; reaching the round target wins the round with
// the winner capped at the target. Won points never change.
SacrificeRoundPoints award(const SacrificeRoundPoints& points, ObjectiveTeam team, uint64_t amount);

// team's points: the target for a winner, the recorded count for a loser.
uint64_t score(const SacrificeRoundPoints& points, ObjectiveTeam team);

struct SacrificeClockAdvance {
    uint64_t wholePoints = 0;
    SacrificeScoringClock clock;

    friend constexpr bool operator==(const SacrificeClockAdvance&,
                                     const SacrificeClockAdvance&) = default;
};

// The points the clock completes over elapsedMs and what it keeps; never
// wraps, whatever elapsedMs.
SacrificeClockAdvance advance(SacrificeScoringClock clock, uint64_t elapsedMs);

// The soul participant lets go at now: immune for him until now + 1000,
// returning at now + 30000. None when a sum overflows or a vector of the pose
// is not stable.
std::optional<SacrificeDroppedSoul> tryCreateDroppedSoul(const SacrificeParticipant& participant,
                                                         const SacrificeDropPose& pose,
                                                         GameTime now);

// The soul as published: its previous position is its position.
SacrificeDroppedSoul collapsePublication(const SacrificeDroppedSoul& soul);

// ---- Round transitions ----

// participant takes an available or a dropped soul. A dropped soul is no
// longer takeable at its return time, and not by its dropper before his
// immunity ends.
std::optional<SacrificeRoundChange> take(const SacrificeRoundState& state,
                                         const SacrificeParticipant& participant, GameTime now);

// The opening carrier delivers at either obelisk, which becomes his team's
// home; the round is assigned with no points and the soul secured.
std::optional<SacrificeRoundChange> deliverFirst(const SacrificeRoundState& state,
                                                 const SacrificeParticipant& participant,
                                                 SacrificeObelisk obelisk);

// The carrier of an assigned round delivers at his own team's home obelisk:
// secured with a fresh clock, for his team.
std::optional<SacrificeRoundChange> deliverHome(const SacrificeRoundState& state,
                                                const SacrificeParticipant& participant,
                                                SacrificeObelisk obelisk);

// The carrier lets the soul go at pose.
std::optional<SacrificeRoundChange> drop(const SacrificeRoundState& state,
                                         const SacrificeParticipant& participant,
                                         const SacrificeDropPose& pose, GameTime now);

// A dropped soul whose return time has come goes back: to the soul spawn in
// the opening, secured at the securing team's home in an assigned round.
std::optional<SacrificeRoundChange> returnDropped(const SacrificeRoundState& state, GameTime now);

// An opponent of the securing team starts extracting the secured soul.
std::optional<SacrificeRoundChange> beginExtraction(const SacrificeRoundState& state,
                                                    const SacrificeParticipant& participant);

// Another opponent takes over the extraction with its elapsed time.
std::optional<SacrificeRoundState> retargetExtraction(const SacrificeRoundState& state,
                                                      const SacrificeParticipant& participant);

// The extraction stops; the soul is secured again on its saved clock.
std::optional<SacrificeRoundChange> cancelExtraction(const SacrificeRoundState& state);

// Time passes for a secured soul: points for the securing team.
std::optional<SacrificeRoundChange> advanceSecured(const SacrificeRoundState& state,
                                                   uint64_t elapsedMs);

// Time passes for an extraction by extractor; at the duration he carries the soul.
std::optional<SacrificeRoundChange> advanceExtraction(const SacrificeRoundState& state,
                                                      const SacrificeParticipant& extractor,
                                                      uint64_t elapsedMs);

// The round's step for one frame: at most one transition, chosen by the soul.
std::optional<SacrificeRoundChange> advanceTime(const SacrificeRoundState& state, GameTime now,
                                                uint64_t elapsedMs);

// A dropped soul's previous position becomes its position; any other round
// is returned as it is.
SacrificeRoundState clearPublication(const SacrificeRoundState& state);

}  // namespace QzGameMachine
