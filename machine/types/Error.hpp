// Every reason for which the machine refuses a request, a command, a
// transaction or a commit. The host parses the text forms, so they are fixed
// to the character; the alternatives below are in tag order.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "machine/model/Respawn.hpp"
#include "machine/types/ForcedView.hpp"
#include "machine/types/Identity.hpp"
#include "machine/types/Rules.hpp"

namespace QzGameMachine {

// The primary template answers false, so a Variant that is not a std::variant has no alternatives;
// only the specialisation below can answer true.
template <typename T, typename Variant>
struct IsAlternative : std::false_type {};
// The fold compares exact types, so a const or reference form of an alternative does not match.
// Over an empty list the fold of || yields false, so std::variant<> matches nothing and still
// compiles.
template <typename T, typename... Alternatives>
struct IsAlternative<T, std::variant<Alternatives...>>
    : std::bool_constant<(std::is_same_v<T, Alternatives> || ...)> {};

// Exactly one of the variant's alternatives, never a conversion to one.
template <typename T, typename Variant>
concept AlternativeOf = IsAlternative<T, Variant>::value;

// Every constructor, one row each, in tag order: the variant and the
// constructor names are both expanded from it.
#define QZ_ERROR_CONSTRUCTORS(ROW)       \
    ROW(unsupportedRequestVersion)       \
    ROW(staleMachineEpoch)               \
    ROW(staleRevision)                   \
    ROW(invalidState)                    \
    ROW(internalInvariantViolation)      \
    ROW(revisionExhausted)               \
    ROW(unsupportedMapVersion)           \
    ROW(mapAlreadyInstalled)             \
    ROW(mapInstallRequiresFreeSlot)      \
    ROW(duelRotationUnsupported)         \
    ROW(duelFillUnavailable)             \
    ROW(ctfObjectiveUnsupported)         \
    ROW(teamChangeUnsupported)           \
    ROW(modeChangeUnsupported)           \
    ROW(ruleChangeUnsupported)           \
    ROW(mapRevisionExhausted)            \
    ROW(mapNotInstalled)                 \
    ROW(reservationUnavailable)          \
    ROW(wrongActorKind)                  \
    ROW(monotonicClockOverflow)          \
    ROW(gameClockOverflow)               \
    ROW(deathDeadlineOverflow)           \
    ROW(triggerCooldownOverflow)         \
    ROW(poseRevisionExhausted)           \
    ROW(actorUnavailable)                \
    ROW(playerNotAlive)                  \
    ROW(playerNotDead)                   \
    ROW(respawnNotDue)                   \
    ROW(triggerNotDue)                   \
    ROW(teamAssignmentRequired)          \
    ROW(missingSpawn)                    \
    ROW(ctfSpawnsUnsupported)            \
    ROW(invalidSacrificeLayout)          \
    ROW(stagingCatalogFull)              \
    ROW(unstableStagedCoordinate)        \
    ROW(ineligibleSpawn)                 \
    ROW(forcedViewRevisionExhausted)     \
    ROW(noPendingForcedView)             \
    ROW(forcedViewAckMismatch)           \
    ROW(noClientForcedView)              \
    ROW(clientForcedViewMismatch)        \
    ROW(clientForcedViewUnpublished)     \
    ROW(clientForcedViewNotAcknowledged) \
    ROW(transientEffectLimitExceeded)    \
    ROW(unsupportedCombatPhase)          \
    ROW(contactResolutionAlreadyOpen)    \
    ROW(contactResolutionNotOpen)        \
    ROW(selfTelefrag)                    \
    ROW(combatantNotAlive)               \
    ROW(unsupportedTelefragResources)    \
    ROW(unsupportedArmorAbsorb)          \
    ROW(combatScoreOverflow)             \
    ROW(transactionIdsExhausted)         \
    ROW(geometryMaskUnresolvable)        \
    ROW(unsupportedGeometryQueryInput)   \
    ROW(candidateBaseVersionMismatch)    \
    ROW(railCoolingDown)                 \
    ROW(railReloadOverflow)              \
    ROW(invalidRocketGeometryAnswer)     \
    ROW(alreadySpectating)               \
    ROW(notSpectating)                   \
    ROW(pickupIneligible)                \
    ROW(invalidHitMask)                  \
    ROW(matchAlreadyActive)              \
    ROW(readyIneligible)

// std::variant of every type after the first: lets a row list that puts a
// comma before each row build a variant.
template <typename Ignored, typename... Alternatives>
struct VariantOfRest {
    using type = std::variant<Alternatives...>;
};

// A closed sum type: each nested struct is the payload of one reason, and value holds exactly one
// of them. A new reason needs both a row in QZ_ERROR_CONSTRUCTORS and a nested struct of the same
// name, declared above Value because the alias looks the names up at that point. A row put
// anywhere but at the end shifts the tag of each row after it. The converting constructor is the
// only one declared, so there is no default Error and an instance always starts from a stated
// reason.
struct Error {
    struct unsupportedRequestVersion {
        uint16_t version;
        // Each payload defaults its own equality because the defaulted comparison of Error goes
        // through std::variant, which needs == on every alternative. One payload without it would
        // cost Error its operator==.
        bool operator==(const unsupportedRequestVersion&) const = default;
    };
    // Both fields have the same type, so swapped arguments in an aggregate initialiser compile
    // without complaint. The order is the epoch from the request first, then the machine's own.
    struct staleMachineEpoch {
        MachineEpoch requested;
        MachineEpoch machine;
        bool operator==(const staleMachineEpoch&) const = default;
    };
    // Same order as staleMachineEpoch: the requester's revision, then the machine's.
    struct staleRevision {
        Revision requested;
        Revision machine;
        bool operator==(const staleRevision&) const = default;
    };
    // Without fields, two values of this type are always equal, so comparing two such errors comes
    // down to comparing tags. The same holds for the other empty alternatives.
    struct invalidState {
        bool operator==(const invalidState&) const = default;
    };
    struct internalInvariantViolation {
        bool operator==(const internalInvariantViolation&) const = default;
    };
    struct revisionExhausted {
        bool operator==(const revisionExhausted&) const = default;
    };
    // Has the same layout as unsupportedRequestVersion, yet the two stay distinct: version 2 of a
    // request and version 2 of a map differ by tag, and an Error holding one does not equal an
    // Error holding the other.
    struct unsupportedMapVersion {
        uint16_t version;
        bool operator==(const unsupportedMapVersion&) const = default;
    };
    struct mapAlreadyInstalled {
        bool operator==(const mapAlreadyInstalled&) const = default;
    };
    struct mapInstallRequiresFreeSlot {
        bool operator==(const mapInstallRequiresFreeSlot&) const = default;
    };
    struct duelRotationUnsupported {
        bool operator==(const duelRotationUnsupported&) const = default;
    };
    struct duelFillUnavailable {
        bool operator==(const duelFillUnavailable&) const = default;
    };
    struct ctfObjectiveUnsupported {
        ActorId actor;
        bool operator==(const ctfObjectiveUnsupported&) const = default;
    };
    struct teamChangeUnsupported {
        ActorId actor;
        bool operator==(const teamChangeUnsupported&) const = default;
    };
    // Carries the mode that was asked for and no actor, unlike teamChangeUnsupported, which names
    // the actor and not the team.
    struct modeChangeUnsupported {
        QzGamelogicModel::RespawnMode requested;
        bool operator==(const modeChangeUnsupported&) const = default;
    };
    struct ruleChangeUnsupported {
        RuleKey key;
        // Kept at 64 bits so that a value too large for the rule it addresses can still be
        // reported in full instead of truncated.
        uint64_t value;  // as the command gave it, before any range check
        bool operator==(const ruleChangeUnsupported&) const = default;
    };
    struct mapRevisionExhausted {
        bool operator==(const mapRevisionExhausted&) const = default;
    };
    struct mapNotInstalled {
        bool operator==(const mapNotInstalled&) const = default;
    };
    // Identified by the reservation token, as the refusal concerns a reservation and not an actor.
    struct reservationUnavailable {
        ReservationToken token;
        bool operator==(const reservationUnavailable&) const = default;
    };
    struct wrongActorKind {
        ActorId actor;
        bool operator==(const wrongActorKind&) const = default;
    };
    struct monotonicClockOverflow {
        bool operator==(const monotonicClockOverflow&) const = default;
    };
    struct gameClockOverflow {
        bool operator==(const gameClockOverflow&) const = default;
    };
    // Names the actor whose deadline could not be represented, whereas the two clock overflows
    // above concern no single actor and carry nothing.
    struct deathDeadlineOverflow {
        ActorId actor;
        bool operator==(const deathDeadlineOverflow&) const = default;
    };
    // The subject is a trigger, given by its 16-bit index, so overflows of two different triggers
    // compare unequal.
    struct triggerCooldownOverflow {
        uint16_t triggerIndex;
        bool operator==(const triggerCooldownOverflow&) const = default;
    };
    struct poseRevisionExhausted {
        ActorId actor;
        bool operator==(const poseRevisionExhausted&) const = default;
    };
    struct actorUnavailable {
        ActorId actor;
        bool operator==(const actorUnavailable&) const = default;
    };
    struct playerNotAlive {
        ActorId actor;
        bool operator==(const playerNotAlive&) const = default;
    };
    struct playerNotDead {
        ActorId actor;
        bool operator==(const playerNotDead&) const = default;
    };
    // Both times are GameTime, so the difference between them is the wait that remains. The
    // current time comes first; swapping the two compiles but reverses the meaning.
    struct respawnNotDue {
        GameTime now;
        GameTime deadline;
        bool operator==(const respawnNotDue&) const = default;
    };
    // Same shape and order as respawnNotDue, current time first. It does not say which trigger was
    // refused, so a caller that needs the index must keep it.
    struct triggerNotDue {
        GameTime now;
        GameTime readyAt;
        bool operator==(const triggerNotDue&) const = default;
    };
    struct teamAssignmentRequired {
        ActorId actor;
        bool operator==(const teamAssignmentRequired&) const = default;
    };
    // Carries no actor, unlike ineligibleSpawn below, so the two cannot be handled alike when a
    // message has to name a player.
    struct missingSpawn {
        bool operator==(const missingSpawn&) const = default;
    };
    struct ctfSpawnsUnsupported {
        bool operator==(const ctfSpawnsUnsupported&) const = default;
    };
    struct invalidSacrificeLayout {
        bool operator==(const invalidSacrificeLayout&) const = default;
    };
    struct stagingCatalogFull {
        bool operator==(const stagingCatalogFull&) const = default;
    };
    struct unstableStagedCoordinate {
        bool operator==(const unstableStagedCoordinate&) const = default;
    };
    struct ineligibleSpawn {
        ActorId actor;
        bool operator==(const ineligibleSpawn&) const = default;
    };
    struct forcedViewRevisionExhausted {
        ActorId actor;
        bool operator==(const forcedViewRevisionExhausted&) const = default;
    };
    struct noPendingForcedView {
        ActorId actor;
        bool operator==(const noPendingForcedView&) const = default;
    };
    // Two full ids rather than two revisions, because a mismatch may lie in the epoch, the map or
    // the actor as well. The id the machine still waits for comes first, the one received second.
    struct forcedViewAckMismatch {
        ForcedViewId pending;
        ForcedViewId acknowledged;
        bool operator==(const forcedViewAckMismatch&) const = default;
    };
    struct noClientForcedView {
        ActorId actor;
        bool operator==(const noClientForcedView&) const = default;
    };
    // The client-side counterpart of forcedViewAckMismatch: the id in the lock first, then the id
    // that was passed in.
    struct clientForcedViewMismatch {
        ForcedViewId held;
        ForcedViewId given;
        bool operator==(const clientForcedViewMismatch&) const = default;
    };
    // Only the given id is reported, since a lock that has not been published has no sequence
    // number to show.
    struct clientForcedViewUnpublished {
        ForcedViewId given;
        bool operator==(const clientForcedViewUnpublished&) const = default;
    };
    // Both sequence numbers are plain integers, while ClientForcedViewLock holds publishedAt as an
    // optional; a lock without one is covered by clientForcedViewUnpublished.
    // ClientForcedViewLock::acknowledgedBy demands a strictly greater sequence, so equal numbers,
    // such as published at 40 and acknowledged at 40, still count as not acknowledged.
    struct clientForcedViewNotAcknowledged {
        ForcedViewId given;
        int64_t publishedAt;     // input sequence recorded by the lock
        int64_t acknowledgedAt;  // input sequence carried by the acknowledgement
        bool operator==(const clientForcedViewNotAcknowledged&) const = default;
    };
    struct transientEffectLimitExceeded {
        bool operator==(const transientEffectLimitExceeded&) const = default;
    };
    struct unsupportedCombatPhase {
        bool operator==(const unsupportedCombatPhase&) const = default;
    };
    struct contactResolutionAlreadyOpen {
        bool operator==(const contactResolutionAlreadyOpen&) const = default;
    };
    // The opposite of contactResolutionAlreadyOpen: one refuses a second opening, the other a step
    // that needs an open resolution.
    struct contactResolutionNotOpen {
        bool operator==(const contactResolutionNotOpen&) const = default;
    };
    struct selfTelefrag {
        ActorId actor;
        bool operator==(const selfTelefrag&) const = default;
    };
    // Separate from playerNotAlive although both carry just an actor; the tag is what lets a
    // caller tell them apart.
    struct combatantNotAlive {
        ActorId actor;
        bool operator==(const combatantNotAlive&) const = default;
    };
    struct unsupportedTelefragResources {
        ActorId actor;
        bool operator==(const unsupportedTelefragResources&) const = default;
    };
    // Keeping the pattern as an integer makes equality exact: 0.0 and -0.0 differ, and a NaN
    // equals itself, which float comparison would not give. As an example, 0.5 is stored as
    // 0x3F000000, which is 1056964608 in decimal.
    struct unsupportedArmorAbsorb {
        uint32_t bits;  // the rules' binary32 pattern, printed as a number
        bool operator==(const unsupportedArmorAbsorb&) const = default;
    };
    struct combatScoreOverflow {
        ActorId actor;
        bool operator==(const combatScoreOverflow&) const = default;
    };
    struct transactionIdsExhausted {
        bool operator==(const transactionIdsExhausted&) const = default;
    };
    // The mask is reported as one byte, 0 to 255; invalidHitMask further down carries no mask at
    // all.
    struct geometryMaskUnresolvable {
        uint8_t mask;
        bool operator==(const geometryMaskUnresolvable&) const = default;
    };
    struct unsupportedGeometryQueryInput {
        bool operator==(const unsupportedGeometryQueryInput&) const = default;
    };
    // Compares whole MachineVersion values, where staleMachineEpoch and staleRevision each report
    // one kind of number. The candidate's version comes first, the state's second.
    struct candidateBaseVersionMismatch {
        MachineVersion candidate;
        MachineVersion state;
        bool operator==(const candidateBaseVersionMismatch&) const = default;
    };
    // Gives the time at which the rail is ready but, unlike respawnNotDue and triggerNotDue, not
    // the current time; the remaining wait needs the clock from elsewhere.
    struct railCoolingDown {
        ActorId actor;
        GameTime readyAt;
        bool operator==(const railCoolingDown&) const = default;
    };
    struct railReloadOverflow {
        ActorId actor;
        bool operator==(const railReloadOverflow&) const = default;
    };
    struct invalidRocketGeometryAnswer {
        bool operator==(const invalidRocketGeometryAnswer&) const = default;
    };
    // Forms a pair with notSpectating: each names the actor whose present state already rules the
    // request out.
    struct alreadySpectating {
        ActorId actor;
        bool operator==(const alreadySpectating&) const = default;
    };
    struct notSpectating {
        ActorId actor;
        bool operator==(const notSpectating&) const = default;
    };
    struct pickupIneligible {
        ActorId actor;
        bool operator==(const pickupIneligible&) const = default;
    };
    struct invalidHitMask {
        bool operator==(const invalidHitMask&) const = default;
    };
    struct matchAlreadyActive {
        bool operator==(const matchAlreadyActive&) const = default;
    };
    // The last row, so its tag is the highest, 64. A new reason appended after it leaves the
    // existing tags as they are.
    struct readyIneligible {
        ActorId actor;
        bool operator==(const readyIneligible&) const = default;
    };

    // The alternatives in the order of QZ_ERROR_CONSTRUCTORS; the index of an
    // alternative is its tag.
#define QZ_ERROR_ALTERNATIVE(name) , name
    using Value = VariantOfRest<void QZ_ERROR_CONSTRUCTORS(QZ_ERROR_ALTERNATIVE)>::type;
#undef QZ_ERROR_ALTERNATIVE

    // Counted from the variant, so it follows the row list without upkeep. With the present 65
    // rows the valid tags are 0 to 64.
    static constexpr unsigned constructorCount = std::variant_size_v<Value>;

    // Any single alternative converts, so `std::unexpected(Error::invalidState{})`
    // is a valid refusal of a `std::expected<T, Error>`.
    template <AlternativeOf<Value> Alternative>
    Error(Alternative alternative) : value(std::move(alternative)) {}

    // The cast loses nothing while there are at most 256 alternatives; beyond that, tags would
    // wrap and collide. With the present list invalidState gives 3.
    uint8_t tag() const { return static_cast<uint8_t>(value.index()); }

    // The variant compares the index first and the payload only when the indices agree.
    // playerNotAlive and playerNotDead for the same actor are therefore unequal, and so are two
    // respawnNotDue errors that differ only in now.
    bool operator==(const Error&) const = default;

    // Public so that callers can std::visit it. A visitor without a catch-all has to handle every
    // alternative, which turns a newly added reason into a compile error there.
    Value value;
};

// The text form: the full constructor name and its arguments at precedence
// 1024; at precedence 1024 or more the whole text is parenthesised, also for
// a constructor without arguments.
std::string repr(const Error& error, unsigned prec = 0);

}  // namespace QzGameMachine
