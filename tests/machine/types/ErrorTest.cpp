/*
 * Pins the exact printed text, the tags and the equality of Error and FrameError values. A shared
 * table pairs Error values with the text each must print, and the position of a row doubles as its
 * expected tag. One test walks the table to check each text bare and in parentheses, and another
 * walks it again with each error wrapped in FrameError::machine. Small builders make the actor and
 * view arguments, and text constants beside them hold the matching output, so a builder's fields
 * and its constants must change together. The remaining tests cover number formatting, implicit
 * conversion and field-by-field comparison.
 */
#include "machine/types/Error.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <vector>

#include "machine/types/FrameError.hpp"

namespace QzGameMachine {
namespace ErrorTest {
namespace {

using QzGamelogicModel::RespawnMode;

// Expected texts spell this out as 18446744073709551615, so a printer that passed the value
// through a signed or narrower type would fail.
constexpr uint64_t u64Max = std::numeric_limits<uint64_t>::max();
// The magnitude, 9223372036854775808, does not fit in int64_t, so a printer that simply negated
// the value and printed the result would overflow here.
constexpr int64_t i64Min = std::numeric_limits<int64_t>::min();

// Takes the slot first and the occupant epoch second. Both are plain uint64_t, so swapped
// arguments still compile: actor(3, 7) matches actor37 below, while actor(7, 3) would not.
ActorId actor(uint64_t slot, uint64_t epoch) {
    return ActorId{slot, OccupantEpoch{epoch}};
}

// Text of actor(3, 7). The braces already delimit a structure, so it follows a constructor name
// with no parentheses around it, unlike an enum value or a negative number.
const std::string actor37 = "{ slot := 3, occupantEpoch := { value := 7 } }";
const std::string actorMax =
    "{ slot := 18446744073709551615, occupantEpoch := { value := 18446744073709551615 } }";

// The epoch goes into both the view and its map, so a view built here always has the two in
// agreement. For example, view(2, 1, actor(3, 7), 4) prints "value := 2" twice, once under the
// outer machineEpoch and once inside map.
ForcedViewId view(uint64_t epoch, uint64_t mapRevision, ActorId who, uint64_t revision) {
    return ForcedViewId{MachineEpoch{epoch}, MapId{MachineEpoch{epoch}, MapRevision{mapRevision}},
                        who, ViewRevision{revision}};
}

// Text of view(2, 1, actor(3, 7), 4). The digits in the name are the epoch, the map revision, the
// slot and the view revision; the occupant epoch 7 is not among them.
const std::string view2134 =
    "{ machineEpoch := { value := 2 }, map := { machineEpoch := { value := 2 }, revision := { "
    "value := 1 } }, actor := { slot := 3, occupantEpoch := { value := 7 } }, revision := { "
    "value := 4 } }";
// Differs from view2134 only in the last number, 5 instead of 4. The forcedViewAckMismatch row
// uses both, so it fails if the two views are printed in the wrong order or one is printed twice.
const std::string view2135 =
    "{ machineEpoch := { value := 2 }, map := { machineEpoch := { value := 2 }, revision := { "
    "value := 1 } }, actor := { slot := 3, occupantEpoch := { value := 7 } }, revision := { "
    "value := 5 } }";
// Text of a view whose numbers are all u64Max, which checks that nested fields print at full
// 64-bit width too.
const std::string viewMax =
    "{ machineEpoch := { value := 18446744073709551615 }, map := { machineEpoch := { value := "
    "18446744073709551615 }, revision := { value := 18446744073709551615 } }, actor := { slot "
    ":= 18446744073709551615, occupantEpoch := { value := 18446744073709551615 } }, revision := "
    "{ value := 18446744073709551615 } }";

// Pairs an error with the text it prints when nothing surrounds it. The parenthesised forms are
// derived from this text in the tests, so a row never includes outer parentheses.
struct Case {
    Error error;
    std::string text;  // at precedence 0
};

// One row per constructor, in tag order.
const std::vector<Case>& cases() {
    // Being local to the function, the table is built on the first call from a test, when the
    // namespace-scope strings that its rows concatenate already exist. A new constructor needs its
    // row at the position of its tag: inserted elsewhere, it shifts the rows in between and their
    // tag checks fail.
    static const std::vector<Case> table = {
        {Error::unsupportedRequestVersion{2}, "QzGameMachine.Error.unsupportedRequestVersion 2"},
        {Error::staleMachineEpoch{MachineEpoch{0}, MachineEpoch{u64Max}},
         "QzGameMachine.Error.staleMachineEpoch { value := 0 } { value := 18446744073709551615 }"},
        {Error::staleRevision{Revision{11}, Revision{12}},
         "QzGameMachine.Error.staleRevision { value := 11 } { value := 12 }"},
        {Error::invalidState{}, "QzGameMachine.Error.invalidState"},
        {Error::internalInvariantViolation{}, "QzGameMachine.Error.internalInvariantViolation"},
        {Error::revisionExhausted{}, "QzGameMachine.Error.revisionExhausted"},
        {Error::unsupportedMapVersion{65535}, "QzGameMachine.Error.unsupportedMapVersion 65535"},
        {Error::mapAlreadyInstalled{}, "QzGameMachine.Error.mapAlreadyInstalled"},
        {Error::mapInstallRequiresFreeSlot{}, "QzGameMachine.Error.mapInstallRequiresFreeSlot"},
        {Error::duelRotationUnsupported{}, "QzGameMachine.Error.duelRotationUnsupported"},
        {Error::duelFillUnavailable{}, "QzGameMachine.Error.duelFillUnavailable"},
        {Error::ctfObjectiveUnsupported{actor(3, 7)},
         "QzGameMachine.Error.ctfObjectiveUnsupported " + actor37},
        {Error::teamChangeUnsupported{actor(u64Max, u64Max)},
         "QzGameMachine.Error.teamChangeUnsupported " + actorMax},
        {Error::modeChangeUnsupported{RespawnMode::ctf},
         "QzGameMachine.Error.modeChangeUnsupported (QzGamelogicModel.RespawnMode.ctf)"},
        {Error::ruleChangeUnsupported{RuleKey::fragLimit, 70000},
         "QzGameMachine.Error.ruleChangeUnsupported (QzGameMachine.RuleKey.fragLimit) 70000"},
        {Error::mapRevisionExhausted{}, "QzGameMachine.Error.mapRevisionExhausted"},
        {Error::mapNotInstalled{}, "QzGameMachine.Error.mapNotInstalled"},
        {Error::reservationUnavailable{
             ReservationToken{MachineEpoch{2}, actor(3, 7), ReservationSerial{12}}},
         "QzGameMachine.Error.reservationUnavailable { machineEpoch := { value := 2 }, actor := "
         "{ slot := 3, occupantEpoch := { value := 7 } }, serial := { value := 12 } }"},
        {Error::wrongActorKind{actor(0, 0)},
         "QzGameMachine.Error.wrongActorKind { slot := 0, occupantEpoch := { value := 0 } }"},
        {Error::monotonicClockOverflow{}, "QzGameMachine.Error.monotonicClockOverflow"},
        {Error::gameClockOverflow{}, "QzGameMachine.Error.gameClockOverflow"},
        {Error::deathDeadlineOverflow{actor(3, 7)},
         "QzGameMachine.Error.deathDeadlineOverflow " + actor37},
        {Error::triggerCooldownOverflow{0}, "QzGameMachine.Error.triggerCooldownOverflow 0"},
        {Error::poseRevisionExhausted{actor(3, 7)},
         "QzGameMachine.Error.poseRevisionExhausted " + actor37},
        {Error::actorUnavailable{actor(7, 1)},
         "QzGameMachine.Error.actorUnavailable { slot := 7, occupantEpoch := { value := 1 } }"},
        {Error::playerNotAlive{actor(3, 7)}, "QzGameMachine.Error.playerNotAlive " + actor37},
        {Error::playerNotDead{actor(3, 7)}, "QzGameMachine.Error.playerNotDead " + actor37},
        {Error::respawnNotDue{GameTime{5000}, GameTime{6000}},
         "QzGameMachine.Error.respawnNotDue { value := 5000 } { value := 6000 }"},
        {Error::triggerNotDue{GameTime{10}, GameTime{110}},
         "QzGameMachine.Error.triggerNotDue { value := 10 } { value := 110 }"},
        {Error::teamAssignmentRequired{actor(3, 7)},
         "QzGameMachine.Error.teamAssignmentRequired " + actor37},
        {Error::missingSpawn{}, "QzGameMachine.Error.missingSpawn"},
        {Error::ctfSpawnsUnsupported{}, "QzGameMachine.Error.ctfSpawnsUnsupported"},
        {Error::invalidSacrificeLayout{}, "QzGameMachine.Error.invalidSacrificeLayout"},
        {Error::stagingCatalogFull{}, "QzGameMachine.Error.stagingCatalogFull"},
        {Error::unstableStagedCoordinate{}, "QzGameMachine.Error.unstableStagedCoordinate"},
        {Error::ineligibleSpawn{actor(3, 7)}, "QzGameMachine.Error.ineligibleSpawn " + actor37},
        {Error::forcedViewRevisionExhausted{actor(3, 7)},
         "QzGameMachine.Error.forcedViewRevisionExhausted " + actor37},
        {Error::noPendingForcedView{actor(3, 7)},
         "QzGameMachine.Error.noPendingForcedView " + actor37},
        {Error::forcedViewAckMismatch{view(2, 1, actor(3, 7), 4), view(2, 1, actor(3, 7), 5)},
         "QzGameMachine.Error.forcedViewAckMismatch " + view2134 + " " + view2135},
        {Error::noClientForcedView{actor(3, 7)},
         "QzGameMachine.Error.noClientForcedView " + actor37},
        {Error::clientForcedViewMismatch{view(u64Max, u64Max, actor(u64Max, u64Max), u64Max),
                                         view(2, 1, actor(3, 7), 4)},
         "QzGameMachine.Error.clientForcedViewMismatch " + viewMax + " " + view2134},
        {Error::clientForcedViewUnpublished{view(2, 1, actor(3, 7), 4)},
         "QzGameMachine.Error.clientForcedViewUnpublished " + view2134},
        {Error::clientForcedViewNotAcknowledged{view(2, 1, actor(3, 7), 4), -1, 0},
         "QzGameMachine.Error.clientForcedViewNotAcknowledged " + view2134 + " (-1) 0"},
        {Error::transientEffectLimitExceeded{}, "QzGameMachine.Error.transientEffectLimitExceeded"},
        {Error::unsupportedCombatPhase{}, "QzGameMachine.Error.unsupportedCombatPhase"},
        {Error::contactResolutionAlreadyOpen{}, "QzGameMachine.Error.contactResolutionAlreadyOpen"},
        {Error::contactResolutionNotOpen{}, "QzGameMachine.Error.contactResolutionNotOpen"},
        {Error::selfTelefrag{actor(3, 7)}, "QzGameMachine.Error.selfTelefrag " + actor37},
        {Error::combatantNotAlive{actor(3, 7)}, "QzGameMachine.Error.combatantNotAlive " + actor37},
        {Error::unsupportedTelefragResources{actor(3, 7)},
         "QzGameMachine.Error.unsupportedTelefragResources " + actor37},
        // The pattern of -0.0.
        {Error::unsupportedArmorAbsorb{0x80000000u},
         "QzGameMachine.Error.unsupportedArmorAbsorb 2147483648"},
        {Error::combatScoreOverflow{actor(3, 7)},
         "QzGameMachine.Error.combatScoreOverflow " + actor37},
        {Error::transactionIdsExhausted{}, "QzGameMachine.Error.transactionIdsExhausted"},
        {Error::geometryMaskUnresolvable{255}, "QzGameMachine.Error.geometryMaskUnresolvable 255"},
        {Error::unsupportedGeometryQueryInput{},
         "QzGameMachine.Error.unsupportedGeometryQueryInput"},
        {Error::candidateBaseVersionMismatch{MachineVersion{MachineEpoch{0}, Revision{u64Max}},
                                             MachineVersion{MachineEpoch{1}, Revision{2}}},
         "QzGameMachine.Error.candidateBaseVersionMismatch { epoch := { value := 0 }, revision := "
         "{ value := 18446744073709551615 } } { epoch := { value := 1 }, revision := { value := 2 "
         "} }"},
        {Error::railCoolingDown{actor(3, 7), GameTime{u64Max}},
         "QzGameMachine.Error.railCoolingDown " + actor37 + " { value := 18446744073709551615 }"},
        {Error::railReloadOverflow{actor(3, 7)},
         "QzGameMachine.Error.railReloadOverflow " + actor37},
        {Error::invalidRocketGeometryAnswer{}, "QzGameMachine.Error.invalidRocketGeometryAnswer"},
        {Error::alreadySpectating{actor(3, 7)}, "QzGameMachine.Error.alreadySpectating " + actor37},
        {Error::notSpectating{actor(3, 7)}, "QzGameMachine.Error.notSpectating " + actor37},
        {Error::pickupIneligible{actor(3, 7)}, "QzGameMachine.Error.pickupIneligible " + actor37},
        {Error::invalidHitMask{}, "QzGameMachine.Error.invalidHitMask"},
        {Error::matchAlreadyActive{}, "QzGameMachine.Error.matchAlreadyActive"},
        {Error::readyIneligible{actor(0, 1)},
         "QzGameMachine.Error.readyIneligible { slot := 0, occupantEpoch := { value := 1 } }"},
    };
    // The static table lives until the program ends, so the references that the tests take to its
    // rows stay valid.
    return table;
}

// Checks every row at several precedences. Precedence says how tightly the surrounding text binds:
// below 1024 the text stands bare, and from 1024 on it is wrapped. This also holds for
// constructors without arguments, so invalidState at 1024 prints as
// "(QzGameMachine.Error.invalidState)".
TEST(ErrorText, EveryConstructorAtTopAndArgumentPrecedence) {
    // A constructor added without a row stops the test here. The assertion is fatal because the
    // loop below reads the index as a tag, which means little once the counts differ.
    ASSERT_EQ(cases().size(), Error::constructorCount);
    for (size_t tag = 0; tag < cases().size(); ++tag) {
        const Case& c = cases()[tag];
        SCOPED_TRACE(c.text);
        // Catches two swapped rows, or a reordered constructor, even when each text is still right
        // for its own error.
        EXPECT_EQ(c.error.tag(), tag);
        // Leaving the precedence out must give the same result as passing 0.
        EXPECT_EQ(repr(c.error), c.text);
        EXPECT_EQ(repr(c.error, 0), c.text);
        // 1023 is the last value that prints bare and 1024 the first that adds parentheses. The
        // check at 5000 shows that 1024 is a threshold and not a single special value.
        EXPECT_EQ(repr(c.error, 1023), c.text);
        EXPECT_EQ(repr(c.error, 1024), "(" + c.text + ")");
        EXPECT_EQ(repr(c.error, 5000), "(" + c.text + ")");
        // Looks at the expected text, not the output, but the comparisons above tie the two
        // together, so the printed form is also held to a single line.
        EXPECT_EQ(c.text.find('\n'), std::string::npos);
    }
}

// Each signed argument is judged by itself: 10 and -3 print as "10 (-3)". Without the parentheses,
// a minus sign after another argument could be read as a subtraction.
TEST(ErrorText, SignedArgumentsAreParenthesisedOnlyWhenNegative) {
    const ForcedViewId id = view(2, 1, actor(3, 7), 4);
    const std::string head = "QzGameMachine.Error.clientForcedViewNotAcknowledged " + view2134;
    EXPECT_EQ(repr(Error::clientForcedViewNotAcknowledged{id, 10, 10}), head + " 10 10");
    EXPECT_EQ(repr(Error::clientForcedViewNotAcknowledged{id, 10, -3}), head + " 10 (-3)");
    // Both ends of the int64_t range in one value: the minimum takes parentheses, the maximum does
    // not.
    EXPECT_EQ(repr(Error::clientForcedViewNotAcknowledged{id, i64Min, INT64_MAX}),
              head + " (-9223372036854775808) 9223372036854775807");
    // Two separate rules apply at once. The inner pair comes from the negative argument and the
    // outer pair from precedence 1024.
    EXPECT_EQ(repr(Error::clientForcedViewNotAcknowledged{id, -1, 5}, 1024),
              "(" + head + " (-1) 5)");
}

// Covers numeric arguments at or near the limits of their ranges, plus further enum arguments.
// Numbers appear in decimal without separators, shortening or an exponent.
TEST(ErrorText, NumericArgumentsPrintInFull) {
    // The enum argument is parenthesised and the number after it is not, although both are
    // arguments of the same constructor.
    EXPECT_EQ(repr(Error::ruleChangeUnsupported{RuleKey::railTrail, u64Max}),
              "QzGameMachine.Error.ruleChangeUnsupported (QzGameMachine.RuleKey.railTrail) "
              "18446744073709551615");
    // The argument is a raw 32-bit pattern and prints as an unsigned integer. 0x3f800000 is the
    // IEEE 754 pattern of 1.0f, yet the text is 1065353216, so patterns that compare equal as
    // floats, such as 0.0 and -0.0, stay distinct in the output.
    EXPECT_EQ(repr(Error::unsupportedArmorAbsorb{0x3f800000u}),
              "QzGameMachine.Error.unsupportedArmorAbsorb 1065353216");
    // With all bits set the text is 4294967295, so the pattern must not pass through a signed
    // type, which would give -1.
    EXPECT_EQ(repr(Error::unsupportedArmorAbsorb{0xffffffffu}),
              "QzGameMachine.Error.unsupportedArmorAbsorb 4294967295");
    EXPECT_EQ(repr(Error::triggerCooldownOverflow{65535}),
              "QzGameMachine.Error.triggerCooldownOverflow 65535");
    EXPECT_EQ(repr(Error::unsupportedRequestVersion{0}),
              "QzGameMachine.Error.unsupportedRequestVersion 0");
    // An enum value prints under the namespace of its own type, here QzGamelogicModel, and not
    // under that of the error that holds it.
    EXPECT_EQ(
        repr(Error::modeChangeUnsupported{RespawnMode::midairRocket}),
        "QzGameMachine.Error.modeChangeUnsupported (QzGamelogicModel.RespawnMode.midairRocket)");
}

// Handlers refuse with a bare alternative.
static_assert(
    std::is_convertible_v<std::unexpected<Error::invalidState>, std::expected<int, Error>>);
// Lets a function that returns Error name the alternative directly. Making that conversion
// explicit would break the build here before any test runs.
static_assert(std::is_convertible_v<Error::playerNotAlive, Error>);

// Most operands are wrapped in Error(...) so that the comparison runs on Error itself and has to
// look at the constructor as well as the arguments.
TEST(ErrorEquality, ComparesConstructorThenArguments) {
    const Error a = Error::playerNotAlive{actor(3, 7)};
    EXPECT_EQ(a, Error(Error::playerNotAlive{actor(3, 7)}));
    // This line changes only the occupant epoch and the next only the slot, so an equality that
    // skipped either field would fail.
    EXPECT_NE(a, Error(Error::playerNotAlive{actor(3, 8)}));
    EXPECT_NE(a, Error(Error::playerNotAlive{actor(2, 7)}));
    // Same arguments, another constructor.
    EXPECT_NE(a, Error(Error::playerNotDead{actor(3, 7)}));
    // Neither side has arguments, so only the constructor can tell them apart.
    EXPECT_NE(Error(Error::invalidState{}), Error(Error::internalInvariantViolation{}));
    EXPECT_EQ(Error(Error::invalidState{}), Error(Error::invalidState{}));
    const ForcedViewId id = view(2, 1, actor(3, 7), 4);
    // The same two numbers in swapped places must differ: arguments are compared by position.
    EXPECT_NE(Error(Error::clientForcedViewNotAcknowledged{id, 1, 2}),
              Error(Error::clientForcedViewNotAcknowledged{id, 2, 1}));
}

// The FrameError counterpart of Case, with the text again given without outer parentheses.
struct FrameCase {
    FrameError error;
    std::string text;  // at precedence 0
};

// Rows must stay in tag order here too, since the loop compares the index with tag().
TEST(FrameErrorText, EveryConstructorAtTopAndArgumentPrecedence) {
    const std::vector<FrameCase> table = {
        // The wrapped error is parenthesised even without arguments.
        {FrameError::machine{Error::invalidState{}},
         "QzGameMachine.FrameError.machine (QzGameMachine.Error.invalidState)"},
        {FrameError::wrongEpoch{MachineEpoch{3}, MachineEpoch{4}},
         "QzGameMachine.FrameError.wrongEpoch { value := 3 } { value := 4 }"},
        {FrameError::staleTick{0, u64Max},
         "QzGameMachine.FrameError.staleTick 0 18446744073709551615"},
        {FrameError::invalidDelta{65}, "QzGameMachine.FrameError.invalidDelta 65"},
        {FrameError::effectBudgetExhausted{}, "QzGameMachine.FrameError.effectBudgetExhausted"},
    };
    for (size_t tag = 0; tag < table.size(); ++tag) {
        const FrameCase& c = table[tag];
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.error.tag(), tag);
        EXPECT_EQ(repr(c.error), c.text);
        // For the first row this nests two pairs: "(QzGameMachine.FrameError.machine
        // (QzGameMachine.Error.invalidState))".
        EXPECT_EQ(repr(c.error, 1024), "(" + c.text + ")");
    }
}

// Reuses the whole Error table to show that the inner text is wrapped whatever its shape, even
// though the outer error itself prints at precedence 0.
TEST(FrameErrorText, WrappedErrorAlwaysStandsAtArgumentPrecedence) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(repr(FrameError(FrameError::machine{c.error})),
                  "QzGameMachine.FrameError.machine (" + c.text + ")");
    }
    // Passes the alternative without wrapping it in FrameError, and spells the result out so that
    // one case does not depend on the shared table.
    EXPECT_EQ(repr(FrameError::machine{Error::triggerNotDue{GameTime{10}, GameTime{110}}}),
              "QzGameMachine.FrameError.machine (QzGameMachine.Error.triggerNotDue { value := 10 "
              "} { value := 110 })");
}

TEST(FrameErrorEquality, ComparesConstructorThenArguments) {
    EXPECT_EQ(FrameError(FrameError::staleTick{0, 0}), FrameError(FrameError::staleTick{0, 0}));
    // Swapped ticks must differ, so both are compared and in order.
    EXPECT_NE(FrameError(FrameError::staleTick{0, 1}), FrameError(FrameError::staleTick{1, 0}));
    // Both sides have the same outer constructor, so the result rests on comparing the wrapped
    // errors.
    EXPECT_NE(FrameError(FrameError::machine{Error::invalidState{}}),
              FrameError(FrameError::machine{Error::internalInvariantViolation{}}));
    // A zero argument must not make invalidDelta equal to a constructor that has none.
    EXPECT_NE(FrameError(FrameError::invalidDelta{0}),
              FrameError(FrameError::effectBudgetExhausted{}));
}

}  // namespace
}  // namespace ErrorTest
}  // namespace QzGameMachine
