// The weapon decision journal's records, kept per human recipient: a window
// of request sequence numbers, a decision cache and a ledger. The state
// carries and checks them; no command fills them.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "machine/model/Model.hpp"
#include "machine/types/Body.hpp"
#include "machine/types/Identity.hpp"
#include "machine/types/WorldCatalog.hpp"

namespace QzGameMachine {

// Requests admitted but not yet decided. This is half the admission window, so the count can run
// out before the window does.
inline constexpr uint64_t maxWeaponOutstandingPerActor = 4;
// How far above decidedThrough a sequence may lie: with decidedThrough 10, up to 18.
inline constexpr uint64_t maxWeaponAdmissionWindow = 8;
inline constexpr uint64_t maxWeaponDecidedAbovePerActor = 8;
inline constexpr uint64_t maxWeaponDecisionCacheEntriesPerActor = 256;
inline constexpr uint64_t maxWeaponLedgerEntriesPerActor = 600;
inline constexpr uint64_t maxWeaponJournalEntries = 2048;
// Exclusive bound: 2^32 - 1 is the largest value that fits the wire.
inline constexpr uint64_t weaponWireSequenceBound = uint64_t{1} << 32;

namespace WeaponStateSequence {
// Accepts 0; callers that need a real sequence number test for at least 1 themselves.
inline bool wireRepresentable(uint64_t n) { return n < weaponWireSequenceBound; }
}  // namespace WeaponStateSequence

// Identifies a decision by map and journal number together; cached decisions are matched on both.
struct WeaponDecisionKey {
    MapId map;
    uint64_t number = 0;  // journal number, never 0

    friend bool operator==(const WeaponDecisionKey&, const WeaponDecisionKey&) = default;
};

// A recipient's request to fire. It is well formed only for the installed map, with both words
// below 2^32 and both view angles in the signed 16-bit range.
struct WeaponFireRequest {
    ActorId actor;
    MapId map;
    uint64_t sequence = 0;  // 1 to 2^32 - 1
    uint64_t firstWord = 0;
    uint64_t secondWord = 0;
    View view;

    static bool wellFormed(const InstalledWorld& world, const ActorId& actor,
                           const WeaponFireRequest& request);

    friend bool operator==(const WeaponFireRequest&, const WeaponFireRequest&) = default;
};

// What the machine decided on a request: the shot was traced from origin to
// endpoint, or it was declined.
struct WeaponDecisionOutcome {
    struct Trace {
        QzGamelogicModel::Vec3F32 origin;
        QzGamelogicModel::Vec3F32 endpoint;
        friend bool operator==(const Trace&, const Trace&) = default;
    };
    struct Fired {
        Trace trace;
        friend bool operator==(const Fired&, const Fired&) = default;
    };
    struct Declined {
        friend bool operator==(const Declined&, const Declined&) = default;
    };
    // Fired comes first, so a default-constructed outcome holds Fired, not Declined.
    std::variant<Fired, Declined> form;

    friend bool operator==(const WeaponDecisionOutcome&, const WeaponDecisionOutcome&) = default;
};

// The full record of a decision; the cache keeps only the sequence, key and time.
struct WeaponDecision {
    WeaponDecisionKey key;
    WeaponFireRequest request;
    WeaponDecisionOutcome outcome;
    uint64_t decidedAtMs = 0;

    static bool wellFormed(uint64_t machineEpoch, const InstalledWorld& world,
                           const CounterState& counter, uint64_t nowMs,
                           const WeaponDecision& decision);

    friend bool operator==(const WeaponDecision&, const WeaponDecision&) = default;
};

// A step between two neighbouring journal numbers. fromNumber must be below 2^64 - 1 so that its
// successor exists.
struct WeaponJournalGap {
    uint64_t journalEpoch = 0;
    uint64_t fromNumber = 0;
    uint64_t toNumber = 0;  // fromNumber + 1

    static bool wellFormed(const WeaponJournalGap& gap);

    friend bool operator==(const WeaponJournalGap&, const WeaponJournalGap&) = default;
};

// Ties a request sequence to an inclusive range of journal numbers, from firstNumber to
// lastNumber. An entry may have neither number, and may carry a gap either way.
struct WeaponLedgerEntry {
    uint64_t sequence = 0;
    std::optional<uint64_t> firstNumber;
    std::optional<uint64_t> lastNumber;  // present exactly with firstNumber
    std::optional<WeaponJournalGap> gap;

    static bool wellFormed(const CounterState& counter, const WeaponLedgerEntry& entry);

    friend bool operator==(const WeaponLedgerEntry&, const WeaponLedgerEntry&) = default;
};

struct WeaponPendingRequest {
    WeaponFireRequest request;
    // Must not be later than the current time when the state is checked.
    uint64_t admittedAtMs = 0;

    friend bool operator==(const WeaponPendingRequest&, const WeaponPendingRequest&) = default;
};

struct WeaponCachedDecision {
    uint64_t sequence = 0;
    WeaponDecisionKey key;
    uint64_t decidedAtMs = 0;

    friend bool operator==(const WeaponCachedDecision&, const WeaponCachedDecision&) = default;
};

// One recipient's journal state. The fields constrain one another, so a change to one, above all
// to decidedThrough, usually calls for changes to others before wellFormed holds again.
struct WeaponRecipientState {
    ActorId actor;
    // Strictly ascending by sequence, at most 4 entries, none of them decided yet.
    std::vector<WeaponPendingRequest> outstanding;
    // Every sequence up to and including this one counts as decided.
    uint64_t decidedThrough = 0;
    // Sequences decided out of order, past an undecided decidedThrough + 1; distinct but in any
    // order.
    std::vector<uint64_t> decidedAbove;
    // One entry per sequence at most, in any order.
    std::vector<WeaponCachedDecision> decisionCache;
    std::optional<WeaponJournalGap> journalGap;
    // Upper bound on the ledger's sequences; required as soon as the ledger has an entry.
    std::optional<uint64_t> ledgerHead;
    // Sequences at or below this have no ledger entry; it cannot be set without ledgerHead.
    std::optional<uint64_t> ledgerFloor;
    std::vector<WeaponLedgerEntry> ledger;
    // When present, the key of an entry in decisionCache.
    std::optional<WeaponDecisionKey> lastDecision;
    // journalLow must not exceed this, and the journal counter must admit both.
    uint64_t journalHigh = 0;
    uint64_t journalLow = 0;
    uint64_t journalEpoch = 0;

    static bool wellFormed(const InstalledWorld& world, const CounterState& counter,
                           uint64_t nowMs, const WeaponRecipientState& state);

    friend bool operator==(const WeaponRecipientState&, const WeaponRecipientState&) = default;
};

// The counter is exhausted, or its next value lies above value: a number it
// may already have handed out.
bool journalCounterAdmits(const CounterState& counter, uint64_t value);

}  // namespace QzGameMachine
