// The whole boundary in one scripted run through the C interface alone: the
// probes and start-up, a machine and its world, humans, bots of every
// profile and NPCs admitted by steps, a match of a few hundred frames with
// rockets, rewound hitscan and pickups, a snapshot after every frame, and a
// map change onto a second machine. Every response and snapshot must pass
// its reader; a digest of all of them is pinned, so that the optimised, the
// sanitizer and the clang build are seen to give the same bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/bridge/include/qz_game_machine.h"
#include "tests/machine/bridge/WorldInstallFixtures.hpp"
#include "tests/support/CommandRecordWriter.hpp"
#include "tests/support/RecordWriters.hpp"
#include "tests/support/ResponseActors.hpp"
#include "tests/support/ResponseReader.hpp"
#include "tests/support/SnapshotReader.hpp"

namespace QzGameMachine {
namespace BoundaryScriptTest {
namespace {

using QzGamelogicModel::RespawnMode;

// FNV-1a over every text of the run, each followed by a zero byte.
struct TextDigest {
    uint64_t value = 0xcbf29ce484222325u;

    // The cast to uint8_t keeps bytes above 127 from being sign-extended where char is signed, so
    // the digest does not depend on the platform. The zero byte marks the end of each text:
    // without it "ab" then "c" would hash like "a" then "bc".
    void add(std::string_view text) {
        for (const char c : text) value = (value ^ static_cast<uint8_t>(c)) * 0x100000001b3u;
        value = (value ^ 0u) * 0x100000001b3u;
    }
};

// The text is copied by its length before the buffer is released; out.data must not be read after
// that.
std::string takeText(qz_game_machine_response_buffer& out) {
    std::string text(reinterpret_cast<const char*>(out.data), out.length);
    qz_game_machine_buffer_free(&out);
    return text;
}

// One machine handle and everything the script learns from its texts.
class ScriptedMachine {
  public:
    // The digest and the fault list are held by reference and must outlive the machine. Both
    // machines of the script share them, so the order of calls across the two is part of the
    // digest.
    ScriptedMachine(TextDigest& digest, std::vector<std::string>& faults, const char* name)
        : digest_(digest), faults_(faults), name_(name) {}
    ~ScriptedMachine() { qz_game_machine_free(handle_); }

    // Gives out the pointer itself, so that qz_game_machine_new can fill it in and the test can
    // clear it after freeing.
    qz_game_machine_cell*& handle() { return handle_; }

    // A command that cannot be written as a record is noted as a fault and uses up no ordinal.
    // Otherwise the ordinal goes up before the call, so the first request carries 1; steps,
    // frames, installs and migrations all count in the one sequence, while snapshots do not.
    std::string step(const Command& command) {
        const auto record = TestSupport::writeCommandRecord(command);
        if (!record) {
            faults_.push_back(name_ + ": no record for a command");
            return {};
        }
        const auto& w = record->words;
        qz_game_machine_response_buffer out{nullptr, 0};
        const uint32_t status = qz_game_machine_step(handle_, record->tag, w[0], w[1], w[2], w[3],
                                                     w[4], w[5], w[6], ++ordinal_, &out);
        return response("step", status, out);
    }

    // The clock moves forward before the input is built, so the frame carries the time at its end:
    // 16 ms adds 16,000,000 ns. The tick is counted separately from the ordinal, as steps between
    // frames must not advance it.
    std::string frame(uint64_t deltaMs, uint32_t antilagMask, uint16_t antilagMaxMs) {
        nowNs_ += deltaMs * 1'000'000;
        const FrameInput input{epoch_, ++tick_, deltaMs, nowNs_, antilagMask, antilagMaxMs};
        const auto bytes = TestRecords::bytesOfWords(TestRecords::frameWordsOf(input));
        qz_game_machine_response_buffer out{nullptr, 0};
        const uint32_t status =
            qz_game_machine_run_frame(handle_, bytes.data(), bytes.size(), ++ordinal_, &out);
        return response("frame", status, out);
    }

    std::string installWorld(const std::vector<uint8_t>& record) {
        qz_game_machine_response_buffer out{nullptr, 0};
        const uint32_t status =
            qz_game_machine_install_world(handle_, record.data(), record.size(), ++ordinal_, &out);
        return response("install", status, out);
    }

    // The request is numbered in the receiving machine's sequence; the source's counters are not
    // touched.
    std::string migrateFrom(ScriptedMachine& source) {
        qz_game_machine_response_buffer out{nullptr, 0};
        const uint32_t status =
            qz_game_machine_migrate_roster(handle_, source.handle_, ++ordinal_, &out);
        return response("migrate", status, out);
    }

    // The snapshot, checked against every rule the host holds it to; its
    // game time is remembered for the next inputs.
    std::string snapshot() {
        qz_game_machine_response_buffer out{nullptr, 0};
        const uint32_t status = qz_game_machine_snapshot_projection(handle_, &out);
        if (status != QZ_GAME_MACHINE_OK) {
            faults_.push_back(name_ + ": snapshot status " + std::to_string(status));
            return {};
        }
        std::string text = takeText(out);
        // The checks only collect faults, and the text still goes into the digest, so the run
        // continues and one failure can report several problems.
        for (const auto& fault : TestSnapshot::snapshotHostFaults(text))
            faults_.push_back(name_ + ": snapshot: " + fault);
        const auto lines = TestResponse::splitResponseLines(text);
        // The game time is on the third line, after nine characters of label. A shorter snapshot
        // leaves the last known time in place.
        if (lines.size() > 2) gameNowMs_ = std::stoull(lines[2].substr(9));
        digest_.add(text);
        return text;
    }

    // Has to follow the creation of a machine, with the epoch its configuration was written with,
    // because every frame input carries this epoch.
    void setEpoch(uint64_t epoch, uint64_t nowNs) {
        epoch_ = MachineEpoch{epoch};
        nowNs_ = nowNs;
    }
    uint64_t gameNowMs() const { return gameNowMs_; }
    uint64_t nowNs() const { return nowNs_; }

  private:
    // The common end of every request that has an ordinal: a failed status is noted and gives an
    // empty text, which does not enter the digest; anything else is copied out, checked and added.
    std::string response(const char* what, uint32_t status, qz_game_machine_response_buffer& out) {
        if (status != QZ_GAME_MACHINE_OK) {
            faults_.push_back(name_ + ": " + what + " status " + std::to_string(status));
            return {};
        }
        std::string text = takeText(out);
        for (const auto& fault : TestResponse::responseFaults(text))
            faults_.push_back(name_ + ": " + what + ": " + fault);
        digest_.add(text);
        return text;
    }

    TextDigest& digest_;
    std::vector<std::string>& faults_;
    std::string name_;
    qz_game_machine_cell* handle_ = nullptr;
    MachineEpoch epoch_{1};
    uint64_t ordinal_ = 0;
    uint64_t tick_ = 0;
    uint64_t nowNs_ = 0;
    // Game time in the latest snapshot, in milliseconds. It is behind by any frame run since then,
    // so the script takes a snapshot after each frame.
    uint64_t gameNowMs_ = 0;
};

using TestResponse::preparedReservation;
using TestResponse::projectedActors;

// The order of the script matters: start-up, machine, world, actors, match, then the move to the
// second machine. Most calls only add to faults and digest, which are judged at the end; the
// assertions on the way stop the run where a later step could not work without the result.
TEST(BoundaryScript, TheWholeBoundaryThroughTheCInterface) {
    TextDigest digest;
    std::vector<std::string> faults;

    // The probes need nothing; then the start-up.
    EXPECT_EQ(qz_game_machine_fp_contract_probe(0x3F800001u, 0x3F7FFFFEu, 0xBF800000u), 0u);
    EXPECT_EQ(qz_game_machine_fp_runtime_environment_issues(), 0u);
    ASSERT_EQ(qz_game_machine_initialize(), QZ_GAME_MACHINE_OK);
    ASSERT_EQ(qz_game_machine_initialize_thread(), QZ_GAME_MACHINE_OK);

    ScriptedMachine first(digest, faults, "first");
    const auto config = WorldInstallFixtures::configRecord(1, RespawnMode::ffa);
    ASSERT_EQ(qz_game_machine_new(config.data(), config.size(), &first.handle()),
              QZ_GAME_MACHINE_OK);
    // Epoch 1 as in the configuration above, with the host clock starting at one second.
    first.setEpoch(1, 1'000'000'000);
    first.snapshot();
    first.installWorld(WorldInstallFixtures::recordOf(WorldInstallFixtures::arenaWorld()));
    first.snapshot();

    // Two humans through their reservations.
    std::vector<ActorId> humans;
    // A human is admitted in two steps: the first reply carries a reservation, and that
    // reservation has to be handed back to activate the player.
    for (const uint64_t client : {100u, 101u}) {
        const std::string begun =
            first.step(Command::beginHuman{client, MonotonicTimeNs{first.nowNs()}});
        const auto reservation = preparedReservation(begun, 1);
        ASSERT_TRUE(reservation.has_value()) << begun;
        first.step(Command::activateHuman{*reservation, MonotonicTimeNs{first.nowNs()}, ""});
        humans.push_back(reservation->actor);
    }
    // Bots of the five profiles.
    const BotProfile profiles[] = {BotProfile::legacyV1, BotProfile::dummyV1, BotProfile::noviceV1,
                                   BotProfile::modernV1, BotProfile::expertV1};
    std::vector<ActorId> bots;
    for (size_t i = 0; i < 5; ++i) {
        const auto actors = projectedActors(first.step(Command::addBot{}));
        // With two humans present the first bot makes three actors, hence 3 + i. The last one
        // listed is taken as the new bot, and it gets its brain in a separate command.
        ASSERT_EQ(actors.size(), 3 + i);
        bots.push_back(actors.back());
        first.step(Command::initializeBotBrain{bots.back(), 500 + i, profiles[i]});
    }
    // Three NPCs of different loadouts.
    const NpcLoadout loadouts[3] = {
        NpcLoadout{WeaponSupply::armed, WeaponSupply::none, WeaponSupply::none},
        NpcLoadout{WeaponSupply::none, WeaponSupply::armed, WeaponSupply::none},
        NpcLoadout{WeaponSupply::decisionOnly, WeaponSupply::none, WeaponSupply::armed},
    };
    const BotProfile npcProfiles[3] = {BotProfile::noviceV1, BotProfile::dummyV1,
                                       BotProfile::expertV1};
    // Places the NPCs at x = -400, 0 and 400 with seeds 77 to 79, so the three do not share a
    // position or a random sequence.
    for (int i = 0; i < 3; ++i)
        first.step(Command::spawnNpc{
            loadouts[i],
            NpcPose{TestStates::at(-400.0f + 400.0f * static_cast<float>(i), 24, 900), 32768},
            static_cast<uint64_t>(77 + i), npcProfiles[i]});
    std::string text = first.snapshot();
    EXPECT_NE(text.find("\nnpcs 3\n"), std::string::npos) << text;

    // Comes after all admissions, so the humans, bots and NPCs are there when the match begins.
    first.step(Command::startMatch{});

    // The match: the first human runs for an item and fires rockets, the
    // second fires its rail with a rewound view; the bots and NPCs decide.
    uint64_t rocketSnapshots = 0;
    // The counters with Snapshots in their name go up at most once per frame. The others go up for
    // each matching line, so a rocket in flight over ten snapshots counts ten times; they show
    // that something happened, not how often.
    uint64_t beamSnapshots = 0;
    uint64_t takenItems = 0;
    uint64_t activeSnapshots = 0;
    uint64_t postMatchSnapshots = 0;
    uint64_t runnerRockets = 0;
    uint64_t gunnerBeams = 0;
    uint64_t npcShots = 0;
    // Each round sends the inputs, runs the frame and then takes the snapshot, whose game time
    // stamps the inputs of the next round.
    for (int f = 0; f < 300; ++f) {
        const uint64_t now = first.gameNowMs();
        PlayerInput runner;
        // Sweeps the view slowly from -8192 to 3768 over the run.
        runner.view = View{static_cast<int64_t>(-8192 + 40 * f), 0};
        runner.gameTime = now;
        runner.forward = true;
        // Holds the button for three frames out of every twenty, so it is released between shots.
        runner.fire2 = f % 20 < 3;
        runner.jump = f % 50 == 25;
        first.step(Command::latchPlayerInput{humans[0], runner, f, std::nullopt});
        PlayerInput gunner;
        gunner.view = View{static_cast<int64_t>(16384 + 300 * (f % 40)), -200};
        gunner.gameTime = now;
        gunner.fire1 = f % 30 == 10;
        gunner.right = f % 60 < 30;
        gunner.left = !gunner.right;
        // Asks for a view 60 ms in the past. The time is unsigned, so before 60 ms the subtraction
        // would wrap to a huge number; no rewind is claimed then.
        first.step(Command::latchPlayerInput{
            humans[1], gunner, f, now >= 60 ? std::optional<uint64_t>(now - 60) : std::nullopt});
        if (f % 25 == 0)
            for (const ActorId human : humans)
                first.step(Command::humanActivity{human, MonotonicTimeNs{first.nowNs()}});
        // Changes the NPC activation rule halfway, so both settings go into the digest.
        if (f == 150) first.step(Command::configureNpcActivation{0, 2});
        // The end of the match: a time limit already passed. The post-match
        // pause is short; the next warmup follows.
        if (f == 280) first.step(Command::changeRules{1000, RuleKey::timeLimit});
        first.frame(16, 3, 200);
        text = first.snapshot();
        // The leading line break and the trailing space tie the match to a whole first word of a
        // line. The comparison adds 0 or 1.
        rocketSnapshots += text.find("\nrockets ") != std::string::npos;
        beamSnapshots += text.find("\nbeams ") != std::string::npos;
        activeSnapshots += text.find("\nmatch 1 ") != std::string::npos;
        postMatchSnapshots += text.find("\nmatch 2 ") != std::string::npos;
        for (const auto& line : TestResponse::splitResponseLines(text)) {
            const auto t = TestResponse::splitTokens(line);
            // An item line whose eighth token is not 0 is counted as a taken item.
            if (t[0] == "item" && t[7] != "0") ++takenItems;
            if (t[0] == "rocket" && t[2] == "0" && t[3] == std::to_string(humans[0].slot))
                ++runnerRockets;
            // A beam line has its owner one column later than a rocket line: the owner's kind, 0
            // for a player and 1 for an NPC, and then the slot.
            if (t[0] == "beam" && t[3] == "0" && t[4] == std::to_string(humans[1].slot))
                ++gunnerBeams;
            if ((t[0] == "rocket" || t[0] == "beam" || t[0] == "explosion") &&
                t[t[0] == "beam" ? 3 : 2] == "1")
                ++npcShots;
        }
    }
    // Without these checks the digest could pin a run in which nobody fired, picked anything up or
    // finished the match.
    EXPECT_GT(rocketSnapshots, 0u);
    EXPECT_GT(beamSnapshots, 0u);
    EXPECT_GT(takenItems, 0u);
    EXPECT_GT(activeSnapshots, 0u);
    EXPECT_GT(postMatchSnapshots, 0u);
    EXPECT_GT(runnerRockets, 0u);
    EXPECT_GT(gunnerBeams, 0u);
    EXPECT_GT(npcShots, 0u);

    // The map change: a fresh machine on the other world takes the roster.
    ScriptedMachine second(digest, faults, "second");
    const auto secondConfig = WorldInstallFixtures::configRecord(2, RespawnMode::ffa);
    ASSERT_EQ(qz_game_machine_new(secondConfig.data(), secondConfig.size(), &second.handle()),
              QZ_GAME_MACHINE_OK);
    // Takes over the first machine's clock, so host time does not jump back when the map changes.
    second.setEpoch(2, first.nowNs());
    second.installWorld(WorldInstallFixtures::recordOf(WorldInstallFixtures::otherWorld()));
    const std::string migrated = second.migrateFrom(first);
    // Two humans and five bots; the three NPCs are not part of the roster that moves.
    EXPECT_EQ(projectedActors(migrated).size(), 7u) << migrated;
    second.snapshot();
    for (int f = 0; f < 20; ++f) {
        second.frame(16, 3, 200);
        second.snapshot();
    }
    // Both handles are cleared once freed, as the destructor frees whatever handle it still holds
    // and would otherwise release the same machine twice.
    qz_game_machine_free(first.handle());
    first.handle() = nullptr;
    qz_game_machine_free(second.handle());
    second.handle() = nullptr;

    // Comparing with an empty list, rather than checking for emptiness, prints the texts of all
    // faults when it fails.
    EXPECT_EQ(faults, std::vector<std::string>{});
    std::printf("boundary script digest: %016llx\n", static_cast<unsigned long long>(digest.value));
    // Any change to a response text, a snapshot, the script's inputs or the order of calls changes
    // this value. Pin a new one only when that change is intended, the fault list is empty and
    // every build prints the same digest.
    EXPECT_EQ(digest.value, 0x8c0b9c2ff35c24c5u);
}

}  // namespace
}  // namespace BoundaryScriptTest
}  // namespace QzGameMachine
