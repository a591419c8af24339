/*
 * Checks that applySetDisplayName gives the occupant of a slot a new name as one commit, or
 * refuses it with an error. Accepted names are arbitrary bytes, up to 16 of them, for living, dead
 * and spectating humans and for bots alike. Refusals cover names of 17 bytes and actor ids that
 * match no current occupant. Both tests run a table of cases against one shared starting state.
 */
#include "machine/spawn/DisplayNames.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace DisplayNamesTest {
namespace {

using namespace TestStates;

// The slot must be occupied, because the result of activeOf is dereferenced directly.
const std::string& nameAt(const Core& core, uint64_t slot) {
    return SlotPhase::activeOf(core.slots[slot].phase)->actor.name;
}

TEST(DisplayNames, AnyOccupantTakesAnyNameOfUpTo16Bytes) {
    const VersionedState state = StateBuilder()
                                     .human(0)
                                     .human(1, SeatLife::dead)
                                     .human(2, SeatLife::spectating)
                                     .bot(3)
                                     .bot(4, SeatLife::dead)
                                     .state(9);
    // The explicit length 4 keeps the zero bytes, at which a plain literal would end. The literal
    // is split because the escape \xFF followed by a would be read as one longer hex number.
    const std::string odd(
        "\x00\xFF"
        "a\x00",
        4);
    struct Case {
        const char* name;
        uint64_t slot;
        std::string newName;
    };
    const std::vector<Case> cases = {
        {"alive human", 0, "Neo"},
        {"dead human, empty name", 1, ""},
        {"spectator, 16 bytes", 2, "0123456789abcdef"},
        {"bot, 0x00 and 0xFF kept", 3, odd},
        {"dead bot, the same name", 4, "player"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::expected<Commit, Error> result =
            applySetDisplayName(state, seatId(c.slot), c.newName);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->baseVersion, state.version());
        EXPECT_EQ(result->state.revision, Revision{10});
        EXPECT_TRUE(result->effects.empty());
        EXPECT_EQ(nameAt(result->state.core, c.slot), c.newName);
        // Comparing whole cores shows that nothing but the name has changed.
        Core expected = state.core;
        std::get<ActiveSlot>(expected.slots[c.slot].phase.value).actor.name = c.newName;
        EXPECT_EQ(result->state.core, expected);
    }
}

TEST(DisplayNames, RefusesLongNamesBeforeLookingAtTheActor) {
    const VersionedState state = StateBuilder().human(0).reserve(1, 55).state(9);
    const VersionedState before = state;
    struct Case {
        const char* name;
        ActorId actor;
        std::string newName;
        Error refusal;
    };
    // The second row breaks both rules, and invalidState shows that the length is judged first.
    const std::vector<Case> cases = {
        {"17 bytes", seatId(0), std::string(17, 'x'), Error::invalidState{}},
        {"17 bytes for nobody", seatId(5), std::string(17, 'x'), Error::invalidState{}},
        {"stale occupant", seatId(0, 1), "x", Error::actorUnavailable{seatId(0, 1)}},
        {"reserved slot", seatId(1), "x", Error::actorUnavailable{seatId(1)}},
        {"free slot", seatId(5), "x", Error::actorUnavailable{seatId(5)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::expected<Commit, Error> result = applySetDisplayName(state, c.actor, c.newName);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.refusal);
        EXPECT_EQ(state, before);
    }
}

}  // namespace
}  // namespace DisplayNamesTest
}  // namespace QzGameMachine
