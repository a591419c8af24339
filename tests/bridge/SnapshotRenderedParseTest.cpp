// Snapshot projections the machine renders from states, read back by the
// host: a typical match parses, and the item radius comes back as the
// signed reading of its 16 stored bits. (The widest-text state holds rule
// values no valid state has, which the host refuses.)
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "bridge/snapshot.hpp"
#include "machine/bridge/SnapshotProjection.hpp"
#include "tests/support/SnapshotStates.hpp"

namespace snapshot_rendered_parse_test {

using namespace QzGameMachine;

std::string renderedOf(Core core) {
    return Bridge::Native::renderSnapshotWorldProjection(
        VersionedState{std::move(core), MachineEpoch{3}, Revision{12}});
}

// The typical match with the player radius of the host's defaults.
Core typicalCore() {
    Core core = SnapshotStates::typicalSnapshotCore();
    core.rules.playerRadius = 200;
    return core;
}

TEST(SnapshotRenderedParse, ATypicalMatchParses) {
    {
        const std::string text = renderedOf(typicalCore());
        const auto parsed = qz_game_machine::decoder::parse_snapshot_projection(text);
        ASSERT_TRUE(parsed) << display(parsed.error()) << "\n" << text;
        EXPECT_EQ(parsed->epoch, 3u);
        EXPECT_EQ(parsed->revision, 12u);
    }
}

TEST(SnapshotRenderedParse, TheItemRadiusIsItsSignedSixteenBits) {
    struct Row {
        uint16_t stored;
        int64_t read;
    };
    for (const Row row : {Row{512, 512}, Row{40000, -25536}, Row{32768, -32768}, Row{65535, -1}}) {
        SCOPED_TRACE(row.stored);
        Core core = typicalCore();
        core.rules.itemRadius = static_cast<int16_t>(row.stored);
        const auto parsed = qz_game_machine::decoder::parse_snapshot_projection(renderedOf(core));
        ASSERT_TRUE(parsed) << display(parsed.error());
        EXPECT_EQ(parsed->item_radius, row.read);
        EXPECT_EQ(parsed->rules.item_radius, row.read);
    }
}

}  // namespace snapshot_rendered_parse_test
