/*
 * Checks the well-formedness rules of the weapon fire records, from a single request through
 * decisions and ledger entries up to the whole state kept for one recipient. Each test starts from
 * a value that passes and changes it a little, so that a refusal points to one rule. The tests
 * share one map, one actor, a counter and a present time of 50, and the records refer to each
 * other through sequences and decision numbers, which must agree.
 */
#include "machine/types/WeaponLedger.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace QzGameMachine {
namespace WeaponLedgerTest {
namespace {

constexpr uint64_t kMax = UINT64_MAX;

const MapId kMap{MachineEpoch{2}, MapRevision{1}};
const ActorId kActor{3, OccupantEpoch{7}};
// The counter holds the next number to hand out, so 1 to 99 count as admitted and 100 does not.
const CounterState kCounter = CounterState::next(100);

// Only the map id is set, as requests and decisions are matched against it.
InstalledWorld world() {
    InstalledWorld w;
    w.mapId = kMap;
    return w;
}

// Belongs to the shared actor and map, with both words zero and a default view, so only the
// sequence varies between callers.
WeaponFireRequest request(uint64_t sequence) {
    return WeaponFireRequest{kActor, kMap, sequence, 0, 0, View{}};
}

// Sequences run from 1 to 2^32 - 1, the words must stay below 2^32 and the view angles within the
// signed 16-bit range. The fields are wider than these ranges, so the bounds have to be checked. A
// request must also name the expected occupant and the installed map, down to epoch and revision.
TEST(WeaponFireRequestWellFormed, Bounds) {
    struct Case {
        const char* name;
        std::function<void(WeaponFireRequest&)> change;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"plain", [](auto&) {}, true},
        {"sequence 0", [](auto& r) { r.sequence = 0; }, false},
        {"sequence 2^32 - 1", [](auto& r) { r.sequence = 4294967295u; }, true},
        {"sequence 2^32", [](auto& r) { r.sequence = 4294967296u; }, false},
        {"word 2^32", [](auto& r) { r.secondWord = 4294967296u; }, false},
        {"yaw -32768", [](auto& r) { r.view.yaw = -32768; }, true},
        {"yaw 32768", [](auto& r) { r.view.yaw = 32768; }, false},
        {"pitch -32769", [](auto& r) { r.view.pitch = -32769; }, false},
        {"other occupant", [](auto& r) { r.actor.occupantEpoch = OccupantEpoch{8}; }, false},
        {"other map", [](auto& r) { r.map.revision = MapRevision{2}; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WeaponFireRequest r = request(5);
        c.change(r);
        EXPECT_EQ(WeaponFireRequest::wellFormed(world(), kActor, r), c.expected);
    }
}

TEST(WeaponDecisionWellFormed, KeyTimeAndTrace) {
    const WeaponDecision good{WeaponDecisionKey{kMap, 4}, request(1),
                              WeaponDecisionOutcome{WeaponDecisionOutcome::Fired{}}, 50};
    // Fixes the machine epoch at 2, that of kMap, and the present time at 50, so the calls below
    // vary only the decision or the counter.
    auto check = [&](const WeaponDecision& d, const CounterState& counter = kCounter) {
        return WeaponDecision::wellFormed(2, world(), counter, 50, d);
    };
    EXPECT_TRUE(check(good));
    EXPECT_FALSE(WeaponDecision::wellFormed(3, world(), kCounter, 50, good));  // other epoch
    WeaponDecision d = good;
    d.key.number = 0;
    EXPECT_FALSE(check(d));
    // The decision has number 4, which a counter whose next number is 4 has not handed out yet. An
    // exhausted counter has no next number and admits it.
    EXPECT_FALSE(check(good, CounterState::next(4)));
    EXPECT_TRUE(check(good, CounterState::exhausted()));
    d = good;
    // One past the present time of 50; the good decision, made exactly at 50, passes.
    d.decidedAtMs = 51;
    EXPECT_FALSE(check(d));
    d = good;
    // 0x7F800000 is positive infinity, which a trace must not carry. Swapping the outcome for
    // Declined below makes the same decision pass, so the trace was the only thing wrong.
    d.outcome = WeaponDecisionOutcome{WeaponDecisionOutcome::Fired{{{}, {{0x7F800000u}, {}, {}}}}};
    EXPECT_FALSE(check(d));
    d.outcome = WeaponDecisionOutcome{WeaponDecisionOutcome::Declined{}};
    EXPECT_TRUE(check(d));
}

TEST(WeaponLedgerEntryWellFormed, NumbersAndGaps) {
    // The third number must be the second plus one. After the largest 64-bit value that sum would
    // wrap to 0, and {0, kMax, 0} is refused; the last pair that passes is kMax - 1 and kMax.
    EXPECT_TRUE(WeaponJournalGap::wellFormed({0, 5, 6}));
    EXPECT_FALSE(WeaponJournalGap::wellFormed({0, 5, 7}));
    EXPECT_FALSE(WeaponJournalGap::wellFormed({0, kMax, 0}));
    EXPECT_TRUE(WeaponJournalGap::wellFormed({0, kMax - 1, kMax}));

    struct Case {
        const char* name;
        WeaponLedgerEntry entry;
        CounterState counter;
        bool expected;
    };
    // An entry lists its sequence, the first and last number of a range, and a gap. The range
    // needs both ends, starts at 1 or later, does not descend, and must lie below the counter's
    // next number: 4..4 passes under next 5 but not under next 4. A gap is held to the same
    // counter, so 5 needs next 6.
    const std::vector<Case> cases = {
        {"bare", {1, {}, {}, {}}, kCounter, true},
        {"sequence 0", {0, {}, {}, {}}, kCounter, false},
        {"first 0", {1, 0, 0, {}}, kCounter, false},
        {"4..4 under next 5", {1, 4, 4, {}}, CounterState::next(5), true},
        {"4..4 under next 4", {1, 4, 4, {}}, CounterState::next(4), false},
        {"first above last", {1, 5, 4, {}}, kCounter, false},
        {"last without first", {1, {}, 4, {}}, kCounter, false},
        {"gap admitted", {1, {}, {}, WeaponJournalGap{0, 5, 6}}, CounterState::next(6), true},
        {"gap not admitted", {1, {}, {}, WeaponJournalGap{0, 5, 6}}, CounterState::next(5), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WeaponLedgerEntry::wellFormed(c.counter, c.entry), c.expected);
    }
}

// With decidedThrough at 10, the open window is the eight sequences 11 to 18. The cases below are
// measured against this window and against the journal range 10 to 20.
WeaponRecipientState recipient() {
    WeaponRecipientState s;
    s.actor = kActor;
    s.decidedThrough = 10;
    s.journalHigh = 20;
    s.journalLow = 10;
    return s;
}

TEST(WeaponRecipientWellFormed, WindowCacheAndLedger) {
    using Change = std::function<void(WeaponRecipientState&)>;
    struct Case {
        const char* name;
        Change change;
        bool expected;
    };
    // A decidedAbove of 11 is refused because it directly follows 10 and belongs in decidedThrough
    // instead; 19 lies past the window. An outstanding request may be 11, as it is still
    // undecided.
    const std::vector<Case> cases = {
        {"fresh", [](auto&) {}, true},
        {"decidedThrough 2^32", [](auto& s) { s.decidedThrough = 4294967296u; }, false},
        {"journalLow above journalHigh", [](auto& s) { s.journalLow = 21; }, false},
        {"journalHigh not admitted", [](auto& s) { s.journalHigh = 100; }, false},
        {"decidedAbove 12 and 18", [](auto& s) { s.decidedAbove = {12, 18}; }, true},
        {"decidedAbove 11", [](auto& s) { s.decidedAbove = {11}; }, false},
        {"decidedAbove 19", [](auto& s) { s.decidedAbove = {19}; }, false},
        {"decidedAbove twice", [](auto& s) { s.decidedAbove = {12, 12}; }, false},
        {"outstanding 11 and 18",
         [](auto& s) { s.outstanding = {{request(11), 0}, {request(18), 0}}; }, true},
        {"outstanding 19", [](auto& s) { s.outstanding = {{request(19), 0}}; }, false},
        {"outstanding 10", [](auto& s) { s.outstanding = {{request(10), 0}}; }, false},
        {"outstanding already decided",
         [](auto& s) {
             // Sequence 13 is inside the window, but it cannot be decided and outstanding at once.
             s.decidedAbove = {13};
             s.outstanding = {{request(13), 0}};
         },
         false},
        {"outstanding descending",
         [](auto& s) { s.outstanding = {{request(12), 0}, {request(11), 0}}; }, false},
        {"outstanding admitted in the future", [](auto& s) { s.outstanding = {{request(11), 51}}; },
         false},
        {"five outstanding",
         [](auto& s) {
             // Sequences 11 to 15 are ascending, undecided and inside the window, so it is their
             // number alone that is refused.
             for (uint64_t q = 11; q <= 15; ++q) {
                 s.outstanding.push_back({request(q), 0});
             }
         },
         false},
        {"cached decision below decidedThrough",
         [](auto& s) { s.decisionCache = {{10, {kMap, 4}, 50}}; }, true},
        {"cached decision of an undecided sequence",
         [](auto& s) { s.decisionCache = {{11, {kMap, 4}, 50}}; }, false},
        {"cached decision twice",
         [](auto& s) { s.decisionCache = {{9, {kMap, 4}, 1}, {9, {kMap, 5}, 1}}; }, false},
        {"last decision cached",
         [](auto& s) {
             // lastDecision must be the key of a cached decision; the same key with an empty cache
             // is refused in the next case.
             s.decisionCache = {{9, {kMap, 4}, 1}};
             s.lastDecision = WeaponDecisionKey{kMap, 4};
         },
         true},
        {"last decision not cached", [](auto& s) { s.lastDecision = WeaponDecisionKey{kMap, 4}; },
         false},
        {"ledger without head", [](auto& s) { s.ledger = {{5, {}, {}, {}}}; }, false},
        {"ledger under its head",
         [](auto& s) {
             // The last ledger sequence may equal the head; 7 over a head of 6 in the next case
             // may not.
             s.ledger = {{5, {}, {}, {}}, {6, {}, {}, {}}};
             s.ledgerHead = 6;
         },
         true},
        {"ledger above its head",
         [](auto& s) {
             s.ledger = {{5, {}, {}, {}}, {7, {}, {}, {}}};
             s.ledgerHead = 6;
         },
         false},
        {"floor without head", [](auto& s) { s.ledgerFloor = 1; }, false},
        {"floor at a ledger sequence",
         [](auto& s) {
             s.ledger = {{5, {}, {}, {}}};
             s.ledgerHead = 9;
             // The floor must lie strictly below the ledger's sequences, so 5 collides with the
             // entry 5 and the 4 of the next case passes.
             s.ledgerFloor = 5;
         },
         false},
        {"floor below the ledger",
         [](auto& s) {
             s.ledger = {{5, {}, {}, {}}};
             s.ledgerHead = 9;
             s.ledgerFloor = 4;
         },
         true},
        {"journal gap of another epoch",
         [](auto& s) {
             s.journalEpoch = 1;
             // The gap names epoch 2 while the journal is at epoch 1; the numbers 5 and 6 are
             // themselves a valid gap.
             s.journalGap = WeaponJournalGap{2, 5, 6};
         },
         false},
        {"journal gap", [](auto& s) { s.journalGap = WeaponJournalGap{0, 5, 6}; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WeaponRecipientState s = recipient();
        c.change(s);
        EXPECT_EQ(WeaponRecipientState::wellFormed(world(), kCounter, 50, s), c.expected);
    }
}

}  // namespace
}  // namespace WeaponLedgerTest
}  // namespace QzGameMachine
