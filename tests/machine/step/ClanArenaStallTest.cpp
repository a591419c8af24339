// Clan arena through whole frames with more players than spawn sites: the
// between-round respawns telefrag somebody, and the match must still go on
// from round to round.
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <utility>
#include <variant>

#include "machine/Frame.hpp"
#include "machine/Machine.hpp"
#include "tests/machine/FrameFixtures.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace ClanArenaStallTest {
namespace {

using namespace FrameFixtures;
using TestStates::SeatLife;
using TestStates::StateBuilder;

constexpr uint64_t kUntilNextRound = 2147483647;

// Five humans (cyan 0, 2, 4; gold 1, 3) on the builder world's four spawn
// sites, nobody armed, rounds of 300 ms without a round limit.
VersionedState fivePlayersFourSites() {
    StateBuilder builder(RespawnMode::clanArena);
    builder.gameTime(1000);
    for (uint64_t slot = 0; slot < 5; ++slot)
        builder.human(slot, SeatLife::alive, slot % 2 == 0 ? RespawnTeam::cyan : RespawnTeam::gold);
    Core core = builder.core();
    core.rules = playingRules(RespawnMode::clanArena);
    core.rules.noWeapon = 7;
    core.rules.arenaRoundTimeLimit = 300;
    core.rules.arenaRoundLimit = 0;
    keepClients(core);
    return VersionedState{std::move(core), TestStates::kEpoch, Revision{0}};
}

bool deadUntilNextRound(const Core& core) {
    for (const SlotIndex slot : slotIndices) {
        const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
        if (active == nullptr) continue;
        const auto* dead = std::get_if<DeadPlayer>(&active->actor.life.value);
        if (dead != nullptr && dead->respawnAt.value == kUntilNextRound) return true;
    }
    return false;
}

TEST(ClanArenaRounds, AnIntermissionTelefragDoesNotStallTheMatch) {
    const NativeWorld world{World::geometryOfSurfaces(smallWorldSurfaces()), {}};
    VersionedState state = fivePlayersFourSites();
    ASSERT_TRUE(hostCommand(world, state, Command::startMatch{}));

    uint64_t nowNs = 1'000'000'000;
    int roundsOpened = 0;
    int intermissionTelefrags = 0;
    int intermissionFrames = 0;
    int longestIntermission = 0;
    for (int frame = 0; frame < 1500; ++frame) {
        nowNs += 16'000'000;
        std::expected<FrameReport, FrameError> result = Machine::runFrameWith(
            world.step(), state, FrameInput{state.machineEpoch, 1, 16, nowNs, 3, 200});
        ASSERT_TRUE(result.has_value()) << frame << ": " << repr(result.error());
        const bool wasBetweenRounds = state.core.match.roundStartsAt.has_value();
        state = std::move(result->state);
        const MatchState& match = state.core.match;
        ASSERT_EQ(match.phase, MatchPhase::active) << frame;
        if (wasBetweenRounds && match.roundStartedAt) ++roundsOpened;
        if (match.roundStartsAt) {
            ++intermissionFrames;
            if (intermissionFrames > longestIntermission) longestIntermission = intermissionFrames;
            // A death between rounds waits for the next round; the spawns
            // are the only way to die here.
            if (deadUntilNextRound(state.core)) ++intermissionTelefrags;
        } else {
            intermissionFrames = 0;
        }
    }
    // The scene does reach the fault: some intermission ends with a player
    // telefragged by a spawn.
    EXPECT_GT(intermissionTelefrags, 0);
    // 1000 ms between rounds, 300 ms per round: about 18 rounds in 24 s.
    EXPECT_GE(roundsOpened, 15);
    // An intermission lasts its 1000 ms plus a few frames of respawns.
    EXPECT_LE(longestIntermission, 1000 / 16 + 20);
}

}  // namespace
}  // namespace ClanArenaStallTest
}  // namespace QzGameMachine
