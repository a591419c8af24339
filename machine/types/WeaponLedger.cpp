/*
 * Checks the weapon journal records against the installed world, the journal counter and the
 * current time, and changes none of them. WeaponRecipientState::wellFormed covers one recipient
 * and runs the helpers in a fixed order: the bound on decidedThrough comes first because the
 * window sums rely on it, and the ledger's ordering is settled before its ends are compared with
 * head and floor. WeaponDecision::wellFormed checks a full decision on its own and shares the
 * fire-request check with the pending requests.
 */
#include "machine/types/WeaponLedger.hpp"

#include <algorithm>

namespace QzGameMachine {

using QzGamelogicModel::Vec3F32;

namespace {

bool signedInt16(int64_t v) { return v >= -32768 && v <= 32767; }

bool contains(const std::vector<uint64_t>& values, uint64_t v) {
    return std::find(values.begin(), values.end(), v) != values.end();
}

// Sequence 0 is refused, so a decidedThrough of 0 covers no valid sequence.
bool sequenceInWireRange(uint64_t sequence) {
    return sequence >= 1 && WeaponStateSequence::wireRepresentable(sequence);
}

// Steps 3 and 4: the window of 8 above decidedThrough, which is below 2^32
// here, so none of the bounds overflows.
bool outstandingWellFormed(const InstalledWorld& world, uint64_t nowMs,
                           const WeaponRecipientState& s) {
    if (s.outstanding.size() > maxWeaponOutstandingPerActor) {
        return false;
    }
    for (size_t i = 0; i < s.outstanding.size(); ++i) {
        const WeaponPendingRequest& p = s.outstanding[i];
        // Strictly ascending order also rules out a sequence pending twice.
        if (i > 0 && !(s.outstanding[i - 1].request.sequence < p.request.sequence)) {
            return false;
        }
        // A pending request must still be undecided and lie inside the window: with decidedThrough
        // 10, its sequence is 11 to 18 and not listed in decidedAbove. Passing s.actor ties the
        // request to this recipient.
        if (!WeaponFireRequest::wellFormed(world, s.actor, p.request) || p.admittedAtMs > nowMs ||
            !(s.decidedThrough < p.request.sequence) ||
            p.request.sequence > s.decidedThrough + maxWeaponAdmissionWindow ||
            contains(s.decidedAbove, p.request.sequence)) {
            return false;
        }
    }
    return true;
}

bool decidedAboveWellFormed(const WeaponRecipientState& s) {
    if (s.decidedAbove.size() > maxWeaponDecidedAbovePerActor) {
        return false;
    }
    for (size_t i = 0; i < s.decidedAbove.size(); ++i) {
        const uint64_t v = s.decidedAbove[i];
        // The lower bound is + 2 because a decided decidedThrough + 1 would be contiguous and
        // belongs in decidedThrough itself. With decidedThrough 10, the entries may be 12 to 18.
        if (!sequenceInWireRange(v) || v < s.decidedThrough + 2 ||
            v > s.decidedThrough + maxWeaponAdmissionWindow) {
            return false;
        }
        // The list need not be sorted, so comparing neighbours would miss duplicates.
        for (size_t j = 0; j < i; ++j) {
            if (s.decidedAbove[j] == v) {
                return false;  // at most 8 entries, so this stays small
            }
        }
    }
    return true;
}

bool decisionCacheWellFormed(const InstalledWorld& world, const CounterState& counter,
                             uint64_t nowMs, const WeaponRecipientState& s) {
    if (s.decisionCache.size() > maxWeaponDecisionCacheEntriesPerActor) {
        return false;
    }
    std::vector<uint64_t> sequences;
    sequences.reserve(s.decisionCache.size());
    for (const WeaponCachedDecision& c : s.decisionCache) {
        // A cached decision must belong to a sequence that counts as decided, either at or below
        // decidedThrough or listed above it, and must carry a journal number the counter may
        // already have handed out.
        if (!sequenceInWireRange(c.sequence) ||
            !(c.sequence <= s.decidedThrough || contains(s.decidedAbove, c.sequence)) ||
            c.key.map != world.mapId || c.decidedAtMs > nowMs ||
            !journalCounterAdmits(counter, c.key.number)) {
            return false;
        }
        sequences.push_back(c.sequence);
    }
    // The cache may be in any sequence order; sorting a copy brings duplicates together without
    // disturbing it.
    std::sort(sequences.begin(), sequences.end());
    return std::adjacent_find(sequences.begin(), sequences.end()) == sequences.end();
}

bool ledgerWellFormed(const CounterState& counter, const WeaponRecipientState& s) {
    if (s.ledger.size() > maxWeaponLedgerEntriesPerActor) {
        return false;
    }
    for (size_t i = 0; i < s.ledger.size(); ++i) {
        if (i > 0 && !(s.ledger[i - 1].sequence < s.ledger[i].sequence)) {
            return false;
        }
        if (!WeaponLedgerEntry::wellFormed(counter, s.ledger[i])) {
            return false;
        }
    }
    return true;
}

// The ledger is strictly ascending by now, so its last entry is its highest
// and its first its lowest.
bool ledgerBoundsWellFormed(const WeaponRecipientState& s) {
    // Without a head the ledger must be empty. With one, the head may lie above the last entry,
    // and the ledger may be empty too.
    if (!s.ledgerHead.has_value()) {
        if (!s.ledger.empty()) {
            return false;
        }
    } else {
        const uint64_t h = *s.ledgerHead;
        if (!sequenceInWireRange(h) || (!s.ledger.empty() && s.ledger.back().sequence > h)) {
            return false;
        }
    }
    // The floor needs a head and lies strictly below the first entry. With floor 5 and head 9,
    // entries can only have sequences 6 to 9; a floor equal to the head leaves room for none.
    if (s.ledgerFloor.has_value()) {
        const uint64_t f = *s.ledgerFloor;
        if (!s.ledgerHead.has_value() || f < 1 || !WeaponStateSequence::wireRepresentable(f) ||
            f > *s.ledgerHead || (!s.ledger.empty() && !(s.ledger.front().sequence > f))) {
            return false;
        }
    }
    return true;
}

}  // namespace

// With a counter value of 5, the numbers 0 to 4 are admitted and 5 is not; an exhausted counter
// admits any number.
bool journalCounterAdmits(const CounterState& counter, uint64_t value) {
    return counter.isExhausted() || value < counter.value;
}

bool WeaponFireRequest::wellFormed(const InstalledWorld& world, const ActorId& actor,
                                   const WeaponFireRequest& r) {
    return r.actor == actor && r.map == world.mapId && sequenceInWireRange(r.sequence) &&
           WeaponStateSequence::wireRepresentable(r.firstWord) &&
           WeaponStateSequence::wireRepresentable(r.secondWord) && signedInt16(r.view.yaw) &&
           signedInt16(r.view.pitch);
}

bool WeaponDecision::wellFormed(uint64_t machineEpoch, const InstalledWorld& world,
                                const CounterState& counter, uint64_t nowMs,
                                const WeaponDecision& d) {
    // The key must name the installed map, and that map must come from the given machine epoch.
    // The request is checked against its own actor, so this does not tie the decision to a
    // particular recipient.
    if (d.key.map != world.mapId || d.key.map.machineEpoch.value != machineEpoch ||
        d.key.number == 0 || !journalCounterAdmits(counter, d.key.number) ||
        d.decidedAtMs > nowMs || !WeaponFireRequest::wellFormed(world, d.request.actor, d.request)) {
        return false;
    }
    // Only a fired outcome carries coordinates to check; a declined one passes as it is.
    if (const auto* fired = std::get_if<WeaponDecisionOutcome::Fired>(&d.outcome.form)) {
        return Vec3F32::stable(fired->trace.origin) && Vec3F32::stable(fired->trace.endpoint);
    }
    return true;
}

bool WeaponJournalGap::wellFormed(const WeaponJournalGap& gap) {
    // fromNumber + 1 is formed only below 2^64 - 1.
    return gap.fromNumber < UINT64_MAX && gap.toNumber == gap.fromNumber + 1;
}

bool WeaponLedgerEntry::wellFormed(const CounterState& counter, const WeaponLedgerEntry& e) {
    if (!sequenceInWireRange(e.sequence)) {
        return false;
    }
    // The number range is given whole or not at all; the next test dereferences lastNumber on the
    // strength of this.
    if (e.firstNumber.has_value() != e.lastNumber.has_value()) {
        return false;
    }
    // Since first is at most last, holding last against the counter covers both.
    if (e.firstNumber.has_value() &&
        (*e.firstNumber < 1 || *e.firstNumber > *e.lastNumber ||
         !journalCounterAdmits(counter, *e.lastNumber))) {
        return false;
    }
    // Only the gap's lower number is held against the counter, so toNumber may equal the counter's
    // next value.
    if (e.gap.has_value() &&
        (!WeaponJournalGap::wellFormed(*e.gap) || !journalCounterAdmits(counter, e.gap->fromNumber))) {
        return false;
    }
    return true;
}

bool WeaponRecipientState::wellFormed(const InstalledWorld& world, const CounterState& counter,
                                      uint64_t nowMs, const WeaponRecipientState& s) {
    // Must stay ahead of the helper calls: they add the window to decidedThrough, which cannot
    // wrap once it is below 2^32.
    if (!WeaponStateSequence::wireRepresentable(s.decidedThrough)) {
        return false;
    }
    if (!journalCounterAdmits(counter, s.journalHigh) ||
        !journalCounterAdmits(counter, s.journalLow) || s.journalLow > s.journalHigh) {
        return false;
    }
    if (!outstandingWellFormed(world, nowMs, s) || !decidedAboveWellFormed(s) ||
        !decisionCacheWellFormed(world, counter, nowMs, s) || !ledgerWellFormed(counter, s)) {
        return false;
    }
    // The recipient's own gap must belong to its current journal epoch and start no higher than
    // journalHigh.
    if (s.journalGap.has_value()) {
        const WeaponJournalGap& gap = *s.journalGap;
        if (!WeaponJournalGap::wellFormed(gap) || gap.journalEpoch != s.journalEpoch ||
            gap.fromNumber > s.journalHigh || !journalCounterAdmits(counter, gap.fromNumber)) {
            return false;
        }
    }
    if (!ledgerBoundsWellFormed(s)) {
        return false;
    }
    // The last decision must still be in the cache, so code that trims the cache has to keep that
    // entry or clear lastDecision. An empty cache fails here.
    if (s.lastDecision.has_value()) {
        const WeaponDecisionKey& k = *s.lastDecision;
        return std::any_of(s.decisionCache.begin(), s.decisionCache.end(),
                           [&k](const WeaponCachedDecision& c) { return c.key == k; });
    }
    return true;
}

}  // namespace QzGameMachine
