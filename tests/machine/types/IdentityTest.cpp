/*
 * Fixes the behaviour of the counters, clocks and identities that the machine's state is built
 * from. The arithmetic tests sit on both sides of the 64-bit limit, where counters and time
 * additions report failure and the idle duration saturates instead. The identity tests show that
 * equality reaches nested fields, and the text tests compare the rendering to the character.
 */
#include "machine/types/Identity.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace IdentityTest {
namespace {

using namespace QzGameMachine;

constexpr uint64_t kMax = UINT64_MAX;

TEST(CheckedCounterAdd, RefusesExactlyTheSumsBeyond64Bits) {
    // 2^63 + 2^63 is 2^64 and is refused, while (2^63 - 1) + 2^63 is 2^64 - 1 and still fits. The
    // sums of kMax with 0 and with 1 are tried in both orders, so a check that looks at one
    // operand alone would fail.
    const struct {
        uint64_t a, b;
        std::optional<uint64_t> sum;
    } cases[] = {
        {0, 0, 0},
        {kMax, 0, kMax},
        {0, kMax, kMax},
        {kMax - 1, 1, kMax},
        {kMax, 1, std::nullopt},
        {1, kMax, std::nullopt},
        {uint64_t{1} << 63, uint64_t{1} << 63, std::nullopt},
        {(uint64_t{1} << 63) - 1, uint64_t{1} << 63, kMax},
        {kMax, kMax, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " + " << c.b);
        EXPECT_EQ(checkedCounterAdd(c.a, c.b), c.sum);
    }
}

TEST(CounterState, HandsOutEveryValueThenStaysExhausted) {
    // A take returns the value the counter stood at together with the advanced counter. The
    // counter passed in is not changed, so a caller that drops the returned one would hand out the
    // same value again.
    const auto first = CounterState::tryTake(CounterState::next(0));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->value, 0u);
    EXPECT_EQ(first->counter, CounterState::next(1));

    const auto last = CounterState::tryTake(CounterState::next(kMax - 1));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->value, kMax - 1);
    EXPECT_EQ(last->counter, CounterState::next(kMax));

    // The value kMax is still handed out. No successor fits after it, so the counter becomes
    // exhausted instead of wrapping to 0, which would issue old values a second time.
    const auto final = CounterState::tryTake(last->counter);
    ASSERT_TRUE(final);
    EXPECT_EQ(final->value, kMax);
    EXPECT_TRUE(final->counter.isExhausted());
    EXPECT_EQ(final->counter, CounterState::exhausted());

    EXPECT_FALSE(CounterState::tryTake(final->counter));
    EXPECT_FALSE(CounterState::tryTake(CounterState::exhausted()));
}

TEST(CounterState, EqualityIgnoresTheValueOfAnExhaustedCounter) {
    // The tag decides: the 9 stored beside it affects neither equality nor tryTake.
    const CounterState stray{CounterState::Tag::exhausted, 9};
    EXPECT_EQ(stray, CounterState::exhausted());
    EXPECT_FALSE(CounterState::tryTake(stray));
    EXPECT_NE(CounterState::next(0), CounterState::exhausted());
    // A counter at kMax has one value left to give, so it must stay distinct from an exhausted
    // one.
    EXPECT_NE(CounterState::next(kMax), CounterState::exhausted());
    EXPECT_NE(CounterState::next(1), CounterState::next(2));
}

TEST(Successors, RevisionsStopAtTheLastValue) {
    EXPECT_EQ(Revision::trySucc(Revision{0}), Revision{1});
    EXPECT_EQ(Revision::trySucc(Revision{kMax - 1}), Revision{kMax});
    EXPECT_EQ(Revision::trySucc(Revision{kMax}), std::nullopt);
    EXPECT_EQ(PoseRevision::trySucc(PoseRevision{kMax - 1}), PoseRevision{kMax});
    EXPECT_EQ(PoseRevision::trySucc(PoseRevision{kMax}), std::nullopt);
}

TEST(Clocks, AdditionsAreChecked) {
    EXPECT_EQ(GameTime::tryAdd(GameTime{123}, 0), GameTime{123});
    EXPECT_EQ(GameTime::tryAdd(GameTime{kMax}, 0), GameTime{kMax});
    EXPECT_EQ(GameTime::tryAdd(GameTime{1000}, 33), GameTime{1033});
    // (kMax - 32) + 33 is kMax + 1, the first sum that does not fit. In the same way, kMax - 5
    // takes 5 more nanoseconds but not 6.
    EXPECT_EQ(GameTime::tryAdd(GameTime{kMax - 32}, 33), std::nullopt);
    EXPECT_EQ(MonotonicTimeNs::tryAdd(MonotonicTimeNs{kMax - 5}, MonotonicDurationNs{5}),
              MonotonicTimeNs{kMax});
    EXPECT_EQ(MonotonicTimeNs::tryAdd(MonotonicTimeNs{kMax - 5}, MonotonicDurationNs{6}),
              std::nullopt);
}

TEST(Clocks, IdleStretchesSixfoldAndSaturates) {
    // Six times 3074457345618258602 is kMax - 3 and fits. One nanosecond more gives kMax + 3, so
    // the result is held at kMax; a wrapped product would be 2, a tiny idle time.
    const struct {
        uint64_t d;
        uint64_t idle;
    } cases[] = {
        {0, 0},
        {5'000'000'000, 30'000'000'000},
        {3074457345618258602u, 18446744073709551612u},
        {3074457345618258603u, kMax},
        {kMax, kMax},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.d);
        // With the flag false the duration comes back unchanged, even at kMax.
        EXPECT_EQ(MonotonicDurationNs::forIdle({c.d}, false).value, c.d);
        EXPECT_EQ(MonotonicDurationNs::forIdle({c.d}, true).value, c.idle);
    }
}

TEST(Identities, CompareEveryField) {
    const ActorId a{3, {7}};
    EXPECT_EQ(a, (ActorId{3, {7}}));
    EXPECT_NE(a, (ActorId{3, {8}}));
    EXPECT_NE(a, (ActorId{4, {7}}));

    const ReservationToken t{{2}, a, {12}};
    EXPECT_EQ(t, (ReservationToken{{2}, a, {12}}));
    EXPECT_NE(t, (ReservationToken{{3}, a, {12}}));
    // Same slot, later occupant: the token must differ, or a reservation could pass for that of
    // whoever held the slot before.
    EXPECT_NE(t, (ReservationToken{{2}, {3, {8}}, {12}}));
    EXPECT_NE(t, (ReservationToken{{2}, a, {13}}));

    EXPECT_NE((MachineVersion{{1}, {2}}), (MachineVersion{{1}, {3}}));
    EXPECT_NE((MachineVersion{{1}, {2}}), (MachineVersion{{2}, {2}}));
    EXPECT_NE((MapId{{1}, {2}}), (MapId{{1}, {3}}));
    EXPECT_NE((DynamicEntityId{5, 1}), (DynamicEntityId{5, 2}));
    EXPECT_NE((DynamicEntityId{5, 1}), (DynamicEntityId{6, 1}));
}

// Records are rendered in braces with their field names, while a counter is a bare number or the
// word exhausted.
TEST(IdentityText, IsFixedToTheCharacter) {
    const ActorId actor{3, {7}};
    const struct {
        std::string text;
        const char* expected;
    } cases[] = {
        {repr(MachineEpoch{4}), "{ value := 4 }"},
        {repr(Revision{kMax}), "{ value := 18446744073709551615 }"},
        {repr(MapRevision{0}), "{ value := 0 }"},
        {repr(OccupantEpoch{7}), "{ value := 7 }"},
        {repr(ReservationSerial{12}), "{ value := 12 }"},
        {repr(GameTime{5000}), "{ value := 5000 }"},
        {repr(actor), "{ slot := 3, occupantEpoch := { value := 7 } }"},
        {repr(ReservationToken{{2}, actor, {12}}),
         "{ machineEpoch := { value := 2 }, actor := { slot := 3, occupantEpoch := { value := 7 } "
         "}, serial := { value := 12 } }"},
        {repr(MapId{{1}, {9}}), "{ machineEpoch := { value := 1 }, revision := { value := 9 } }"},
        {repr(MachineVersion{{0}, {kMax}}),
         "{ epoch := { value := 0 }, revision := { value := 18446744073709551615 } }"},
        {repr(CounterState::next(3)), "3"},
        {repr(CounterState::next(kMax)), "18446744073709551615"},
        {repr(CounterState::exhausted()), "exhausted"},
        // Records are never parenthesised, also as arguments.
        {repr(actor, 1024), "{ slot := 3, occupantEpoch := { value := 7 } }"},
        {repr(GameTime{10}, 1024), "{ value := 10 }"},
    };
    for (const auto& c : cases) {
        // The left side is a std::string, so this compares characters and not pointers.
        EXPECT_EQ(c.text, c.expected);
    }
}

}  // namespace
}  // namespace IdentityTest
