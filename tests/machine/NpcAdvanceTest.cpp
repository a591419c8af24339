/*
 * Runs one NPC frame through advanceNpcsWithGeometry for a list of frame lengths, first on a state
 * without NPCs and then on one with NPCs. The world has no surfaces, and the same const state at
 * revision 4 starts each call, so no length builds on the result of another. A call ends either in
 * a commit at revision 5 or in an error.
 */
#include "machine/NpcAdvance.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "machine/model/GeometryFloat.hpp"
#include "machine/types/EntityTable.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine::Machine {
namespace {

using namespace TestStates;
using QzGamelogicModel::RespawnMode;
namespace World = QzGamelogicModel::Geometry::Float64;

// 1500.0, the frame run's aim error.
constexpr uint64_t inaccuracyBits = 0x4097700000000000ull;

const World::Geometry& openWorld() {
    static const World::Geometry world = World::geometryOfSurfaces({});
    return world;
}

TEST(NpcAdvance, WithoutNpcsAnyLengthCommitsOneRevision) {
    const VersionedState state = StateBuilder().gameTime(500).human(0).state(4);
    // The NPC test below refuses 0, 65 and 1000, so the length check must depend on NPCs being
    // present.
    for (const uint64_t deltaMs : std::initializer_list<uint64_t>{0, 1, 64, 65, 1000}) {
        SCOPED_TRACE(deltaMs);
        const std::expected<Commit, Error> commit =
            advanceNpcsWithGeometry(openWorld(), state, deltaMs, inaccuracyBits);
        ASSERT_TRUE(commit.has_value()) << repr(commit.error());
        EXPECT_EQ(commit->state.revision, Revision{5});
        // The whole core stays equal, even after a frame of 1000 ms.
        EXPECT_EQ(commit->state.core, state.core);
        EXPECT_TRUE(commit->effects.empty());
    }
}

TEST(NpcAdvance, WithNpcsTheFrameLengthIsChecked) {
    const VersionedState state = StateBuilder().gameTime(500).human(0).npcs(2, 1).state(4);
    // 0 and 65 lie just outside the accepted range, whose ends 1 and 64 are tried below.
    for (const uint64_t deltaMs : std::initializer_list<uint64_t>{0, 65, 1000}) {
        SCOPED_TRACE(deltaMs);
        const std::expected<Commit, Error> commit =
            advanceNpcsWithGeometry(openWorld(), state, deltaMs, inaccuracyBits);
        ASSERT_FALSE(commit.has_value());
        EXPECT_EQ(commit.error(), Error{Error::unsupportedGeometryQueryInput{}});
    }
    for (const uint64_t deltaMs : std::initializer_list<uint64_t>{1, 64}) {
        SCOPED_TRACE(deltaMs);
        const std::expected<Commit, Error> commit =
            advanceNpcsWithGeometry(openWorld(), state, deltaMs, inaccuracyBits);
        ASSERT_TRUE(commit.has_value()) << repr(commit.error());
        EXPECT_EQ(commit->state.revision, Revision{5});
    }
}

}  // namespace
}  // namespace QzGameMachine::Machine
