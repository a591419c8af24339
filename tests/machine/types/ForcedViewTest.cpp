/*
 * Pins down the value types behind a forced view: the revision successor, the text form of the
 * identity, the rule by which a client lock counts as acknowledged, and equality. The tests share
 * one sample identity, which also fills the deliveries inside the locks, and keep no state between
 * them. Text is compared to the exact character, so a change in spacing, field order or field name
 * fails here.
 */
#include "machine/types/ForcedView.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace QzGameMachine {
namespace ForcedViewTest {
namespace {

constexpr uint64_t maxU64 = std::numeric_limits<uint64_t>::max();

// The two machine epochs are both 2; the other numbers (1, 3, 7 and 4) differ from them and from
// one another, so two swapped fields would show up in the rendered text.
ForcedViewId sampleId() {
    return ForcedViewId{MachineEpoch{2}, MapId{MachineEpoch{2}, MapRevision{1}},
                        ActorId{3, OccupantEpoch{7}}, ViewRevision{4}};
}

TEST(ViewRevision, SuccessorStopsAtTheLastValue) {
    EXPECT_EQ(ViewRevision::trySucc(ViewRevision{0}), ViewRevision{1});
    EXPECT_EQ(ViewRevision::trySucc(ViewRevision{maxU64 - 1}), ViewRevision{maxU64});
    // No wrap to 0: a successor that does not fit in 64 bits comes back as nullopt, and the caller
    // has to handle it.
    EXPECT_EQ(ViewRevision::trySucc(ViewRevision{maxU64}), std::nullopt);
}

TEST(ForcedViewText, RendersTheIdentityOnOneLine) {
    EXPECT_EQ(repr(ViewRevision{4}), "{ value := 4 }");
    EXPECT_EQ(repr(sampleId()),
              "{ machineEpoch := { value := 2 }, map := { machineEpoch := { value := 2 }, "
              "revision := { value := 1 } }, actor := { slot := 3, occupantEpoch := { value := 7 } "
              "}, revision := { value := 4 } }");
    // Never parenthesised, also at argument precedence.
    EXPECT_EQ(repr(sampleId(), 1024), repr(sampleId()));
}

TEST(ForcedViewText, RendersTheLargestNumbersInFull) {
    const ForcedViewId id{MachineEpoch{maxU64}, MapId{MachineEpoch{maxU64}, MapRevision{maxU64}},
                          ActorId{maxU64, OccupantEpoch{maxU64}}, ViewRevision{maxU64}};
    EXPECT_EQ(repr(id),
              "{ machineEpoch := { value := 18446744073709551615 }, map := { machineEpoch := "
              "{ value := 18446744073709551615 }, revision := { value := 18446744073709551615 } }, "
              "actor := { slot := 18446744073709551615, occupantEpoch := { value := "
              "18446744073709551615 } }, revision := { value := 18446744073709551615 } }");
}

TEST(ClientForcedViewLock, AcknowledgedOnlyByALaterSequence) {
    struct Case {
        std::optional<int64_t> publishedAt;
        int64_t sequence;
        bool acknowledged;
    };
    // The sequence must be strictly greater: a view published at 5 is acknowledged by 6, but not
    // by 5 or 4. Negative sequences are ordinary values, as -1 followed by 0 shows. A comparison
    // by subtraction would overflow on the row that pairs the smallest with the largest value.
    // Without a publication sequence even the largest number acknowledges nothing.
    const std::vector<Case> cases = {
        {5, 5, false},
        {5, 6, true},
        {5, 4, false},
        {-1, 0, true},
        {-1, -1, false},
        {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), true},
        {std::nullopt, 0, false},
        {std::nullopt, std::numeric_limits<int64_t>::max(), false},
        {std::nullopt, std::numeric_limits<int64_t>::min(), false},
    };
    for (const Case& c : cases) {
        // The -999 stands in for nullopt in the failure message alone; the lock below receives the
        // optional itself.
        SCOPED_TRACE(testing::Message() << "publishedAt " << c.publishedAt.value_or(-999)
                                        << " sequence " << c.sequence);
        const ClientForcedViewLock lock{ForcedViewDelivery{sampleId(), View{}}, c.publishedAt};
        EXPECT_EQ(ClientForcedViewLock::acknowledgedBy(lock, c.sequence), c.acknowledged);
    }
}

TEST(ForcedViewEquality, ComparesEveryField) {
    const ForcedViewDelivery base{sampleId(), View{100, -3}};
    // Each variant changes one field at a different depth, so an equality that skips a nested
    // member fails one of the three comparisons.
    ForcedViewDelivery otherYaw = base;
    otherYaw.view.yaw = 101;
    ForcedViewDelivery otherEpoch = base;
    otherEpoch.id.actor.occupantEpoch = OccupantEpoch{8};
    ForcedViewDelivery otherRevision = base;
    otherRevision.id.revision = ViewRevision{5};
    EXPECT_EQ(base, base);
    EXPECT_NE(base, otherYaw);
    EXPECT_NE(base, otherEpoch);
    EXPECT_NE(base, otherRevision);

    const ClientForcedViewLock unpublished{base, std::nullopt};
    // Zero is a real publication sequence and must not compare equal to an absent one.
    const ClientForcedViewLock publishedAtZero{base, 0};
    EXPECT_NE(unpublished, publishedAtZero);

    const ForcedViewState fresh{};
    EXPECT_FALSE(fresh.pending.has_value());
    EXPECT_FALSE(fresh.clientLock.has_value());
    EXPECT_EQ(fresh.viewRevision, ViewRevision{0});
    ForcedViewState advanced = fresh;
    advanced.viewRevision = ViewRevision{1};
    EXPECT_NE(fresh, advanced);
}

}  // namespace
}  // namespace ForcedViewTest
}  // namespace QzGameMachine
