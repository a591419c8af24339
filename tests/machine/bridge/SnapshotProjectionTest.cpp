/*
 * Tests the complete snapshot document of a machine state: the fixed lines at its head, the
 * sections after them and the size of the largest one. Cores are built by hand or at random, given
 * an epoch and a revision, rendered, and then compared with literals or fixtures or read back by
 * the test reader. The reader gives two verdicts, one on structure, such as counts and line
 * lengths, and one on the host's rules, such as a wire slot used twice. Several tests pick head
 * lines by fixed index, so a line added there shifts them.
 */
#include "machine/bridge/SnapshotProjection.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "machine/bridge/schema/Sections.hpp"
#include "tests/support/ResponseReader.hpp"
#include "tests/support/SnapshotReader.hpp"
#include "tests/support/SnapshotStates.hpp"
#include "tests/support/SourceTree.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace SnapshotProjectionTest {
namespace {

using Bridge::Native::NativeMachine;
using Bridge::Native::renderSnapshotWorldProjection;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using QzGamelogicModel::Vec3F32;
using TestStates::at;

// A file that can't be opened gives an empty string and no error, so the golden test asserts that
// the text is not empty before it compares.
std::string snapshotFixture(const std::string& name) {
    std::ifstream in(qz_test_support::repository_file("tests/fixtures/snapshot-projection/" + name),
                     std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The default epoch and revision are for tests that look at other lines. They reach the text
// through the revision line.
std::string snapshotOf(const Core& core, uint64_t epoch = 7, uint64_t revision = 1) {
    return renderSnapshotWorldProjection(
        VersionedState{core, MachineEpoch{epoch}, Revision{revision}});
}

std::vector<std::string> linesOf(const std::string& text) {
    return TestResponse::splitResponseLines(text);
}

// The lines of the section with that name, header included; empty when the
// section is left out.
std::vector<std::string> sectionLines(const std::string& text, std::string_view name) {
    // The faults found while reading are dropped here. Tests that care about them run the fault
    // checks on the same text themselves.
    std::vector<std::string> faults;
    const auto snapshot = TestSnapshot::readSnapshot(text, faults);
    const auto* section = TestSnapshot::findSnapshotSection(snapshot, name);
    if (section == nullptr) return {};
    // The header is rebuilt as the first element, so entity lines begin at index 1 and a section
    // with four items has five elements.
    std::vector<std::string> lines = {section->name + " " + std::to_string(section->count)};
    lines.insert(lines.end(), section->lines.begin(), section->lines.end());
    return lines;
}

// The smallest state used here. Tests change one part of it, so the rest of the document stays at
// 13 known lines.
Core emptySnapshotCore() {
    Core core =
        Core::initial(TestStates::validRules(RespawnMode::ffa), MonotonicDurationNs{1000}, 42);
    // Set apart from the monotonic start of 1000, so that the game-now line shows which of the two
    // clocks it was taken from.
    core.gameNow = GameTime{50};
    return core;
}

AlivePlayer npcBody(Vec3F32 position, Vec3F32 previous, Vec3F32 velocity, View view,
                    Resources resources) {
    AlivePlayer body;
    body.position = position;
    body.previousPosition = previous;
    body.velocity = velocity;
    body.view = view;
    body.resources = resources;
    return body;
}

// Gives the NPC a dummy brain. Colours, death time and threshold keep their defaults until the
// caller sets them.
NpcEntity npcOf(uint64_t index, uint64_t generation, PlayerLife life) {
    NpcEntity npc;
    npc.id = DynamicEntityId{index, generation};
    npc.brain = BotBrain{BotBrain::Dummy{}};
    npc.life = std::move(life);
    return npc;
}

// ---- The golden states ----

Core ctfGoldenCore() {
    TestStates::Seat carrier;
    carrier.team = RespawnTeam::gold;
    // The same epoch has to be used for the flag's carrier below, because slot and epoch together
    // name the occupant.
    carrier.occupantEpoch = 4;
    Core core = TestStates::StateBuilder(RespawnMode::ctf)
                    .phase(MatchPhase::active)
                    .gameTime(5000)
                    .seat(1, carrier)
                    .bot(2, TestStates::SeatLife::alive, RespawnTeam::cyan)
                    .core();
    core.match.startedAt = GameTime{1000};
    core.match.teamScores = TeamScores{2, 1};
    core.rocketShots = 10;
    core.rocketHits = 4;
    core.railShots = 7;
    core.railHits = 2;
    core.shaftShots = 100;
    core.shaftHits = 30;
    // The cooldown belongs to the item at index 1, which in this mode has entity number 13, since
    // items start at 12. The time 7000 is still ahead of the game time of 5000.
    core.entities.itemCooldowns = Shared<std::vector<ItemCooldown>>({ItemCooldown{7000, 1}});
    auto& ctf = *core.entities.ctf;
    // One flag is carried and the other dropped, so the text holds a line with a carrier and one
    // with the sentinel slot 255.
    ctf.first.state.value = CtfFlagState::Carried{ActorId{1, OccupantEpoch{4}}};
    // Position and previous position differ by 4 in the first coordinate, so the fixture tells
    // them apart.
    ctf.second.state.value =
        CtfDroppedFlag{at(100, 200, 8), at(96, 200, 8), at(0, 0, -1), GameTime{35000}};
    SoundEntity taken;
    taken.kind = SoundKind::flagTaken;
    taken.position = at(512, 0, 0);
    // The four items of this map take the numbers 12 to 15, and this is the next one.
    taken.wireSlot = 16;
    taken.startMs = 4900;
    core.entities.sounds = Shared<std::vector<SoundEntity>>({taken});
    return core;
}

Core npcGoldenCore() {
    Core core = TestStates::StateBuilder(RespawnMode::ffa)
                    .withoutWorld()
                    .phase(MatchPhase::active)
                    .gameTime(6000)
                    .core();
    // The three NPCs have indices 119, 118 and 117 and so appear as entities 127, 126 and 125.
    // Among them are a living one, a dead one and a living one with a threshold.
    NpcEntity a = npcOf(119, 0,
                        PlayerLife{npcBody(at(100, 200, 8), at(96, 200, 8), at(64, 0, -1),
                                           View{16384, -100}, Resources{100, 50, 0, 10, 0})});
    // Colours are written as decimal numbers, so this one reads 16711680 in the fixture.
    a.bodyRgb = 0xFF0000;
    a.eyeRgb = 0x00FF00;
    NpcEntity b = npcOf(118, 2,
                        PlayerLife{DeadPlayer{npcBody(at(500, 0, 64), at(500, 0, 64), at(0, 0, 0),
                                                      View{0, 0}, Resources{-20, 0, 0, 0, 0}),
                                              GameTime{8000}}});
    // This NPC's eye colour is left at its default, and the first NPC's death time likewise, so
    // the text also shows fields that were never set.
    b.bodyRgb = 255;
    b.deathAtMs = 5500;
    NpcEntity c = npcOf(117, 1,
                        PlayerLife{npcBody(at(-500, 0, 0), at(-500, 0, 0), at(0, 0, 0),
                                           View{-32768, 0}, Resources{200, 100, 5, 5, 5})});
    c.bodyRgb = 0x123456;
    c.eyeRgb = 0xABCDEF;
    c.deathAtMs = 3000;
    // Together with the death count of the whole list this decides the active flag, so the line of
    // this NPC depends on the others.
    c.activationThreshold = 2;
    core.entities.npcs = Shared<std::vector<NpcEntity>>({a, b, c});

    // Keeps the default kind and activation time. The three triggers are written with their array
    // positions as places.
    RuntimeTrigger teleport;
    teleport.position = at(16, 0, 0);
    RuntimeTrigger kill;
    kill.kind = RuntimeTriggerKind::kill;
    kill.position = at(32, 0, 0);
    kill.nextActivationAtMs = 6500;
    RuntimeTrigger push;
    push.kind = RuntimeTriggerKind::push;
    push.position = at(64, 0, -64);
    // The trigger line has no velocity, so this value must leave no trace in the text.
    push.velocity = at(0, 0, 900);
    core.runtimeTriggers = Shared<std::vector<RuntimeTrigger>>({teleport, kill, push});
    return core;
}

Core transientGoldenCore() {
    Core core = TestStates::StateBuilder(RespawnMode::ffa)
                    .withoutWorld()
                    .phase(MatchPhase::active)
                    .gameTime(9000)
                    .core();
    const Resources full{100, 0, 0, 0, 0};
    // These are the NPCs that owners can resolve to. 119 stands at position 0 and 118, in
    // generation 5, at position 1.
    core.entities.npcs = Shared<std::vector<NpcEntity>>(
        {npcOf(119, 0, PlayerLife{npcBody(at(0, 0, 0), at(0, 0, 0), at(0, 0, 0), View{}, full)}),
         npcOf(118, 5, PlayerLife{npcBody(at(8, 0, 0), at(8, 0, 0), at(0, 0, 0), View{}, full)})});
    const auto byActor = [](uint64_t slot, uint64_t epoch) {
        return ProjectileOwner::byActor(ActorId{slot, OccupantEpoch{epoch}});
    };
    const auto byNpc = [](uint64_t index, uint64_t generation) {
        return ProjectileOwner::byNpc(DynamicEntityId{index, generation});
    };
    auto rocketOf = [](ProjectileOwner owner, std::optional<uint8_t> slot, bool strong,
                       Vec3F32 position, Vec3F32 velocity, uint64_t launched, uint64_t expires) {
        ProjectileEntity r;
        r.owner = owner;
        r.wireSlot = slot;
        r.strong = strong;
        r.position = position;
        r.velocity = velocity;
        r.launchedAtMs = launched;
        r.expiresAtMs = expires;
        return r;
    };
    // Two of the four rockets reach the text. The third names generation 4 of NPC 118, which is
    // now in generation 5, and the fourth has no wire slot; the header therefore says 2.
    core.entities.projectiles = Shared<std::vector<ProjectileEntity>>({
        rocketOf(byActor(5, 2), 10, true, at(1, 2, 3), at(0, 0, 900), 8500, 9500),
        rocketOf(byNpc(118, 5), 11, false, at(4, 4, 4), at(-900, 0, 0), 8800, 9800),
        rocketOf(byNpc(118, 4), 12, false, at(4, 4, 4), at(-900, 0, 0), 8800, 9800),
        rocketOf(byActor(0, 0), std::nullopt, false, at(4, 4, 4), at(-900, 0, 0), 8800, 9800),
    });
    // One explosion belongs to an NPC and one to an actor, and both have a slot, so neither is
    // left out.
    core.entities.explosions = Shared<std::vector<ExplosionEntity>>({
        ExplosionEntity{byNpc(119, 0), at(16, 16, 16), 13, 8900, true},
        ExplosionEntity{byActor(3, 1), at(5, 5, 5), 14, 8950, false},
    });
    BeamEntity rail;
    rail.owner = byActor(2, 0);
    rail.wireSlot = 15;
    rail.origin = at(0, 0, 16);
    rail.view = View{1000, -200};
    rail.endpoint = at(512, 0, 16);
    // The bits of 512.0, the distance from the origin to the endpoint above. The line takes the
    // length from here, so a change to either point needs a change here too.
    rail.lengthBits = 0x44000000u;
    rail.activationSequence = 8999;
    rail.startMs = 9000;
    rail.expiresAtMs = 9300;
    BeamEntity shaft;
    shaft.shaft = true;
    shaft.strong = true;
    shaft.owner = byNpc(119, 0);
    shaft.wireSlot = 16;
    shaft.origin = at(8, 0, 0);
    shaft.view = View{-16384, 50};
    shaft.endpoint = at(8, 0, 700);
    shaft.lengthBits = 0x442F0000u;  // 700.0
    // A negative sequence next to the rail's positive one, to show that the value is written as
    // signed.
    shaft.activationSequence = -5;
    shaft.startMs = 8950;
    shaft.expiresAtMs = 9050;
    // The previous pulse ends 100 short of the current endpoint and has its own view and start, so
    // mixing up the pulses would change the text.
    shaft.previousOrigin = at(8, 0, 0);
    shaft.previousView = View{-16000, 40};
    shaft.previousEndpoint = at(8, 0, 600);
    shaft.previousStartMs = 8900;
    core.entities.beams = Shared<std::vector<BeamEntity>>({rail, shaft});
    auto soundOf = [](std::optional<ProjectileOwner> source, SoundKind kind,
                      std::optional<uint8_t> slot, Vec3F32 position, Vec3F32 velocity,
                      uint64_t start) {
        SoundEntity s;
        s.source = source;
        s.kind = kind;
        s.wireSlot = slot;
        s.position = position;
        s.velocity = velocity;
        s.startMs = start;
        return s;
    };
    // Three of the four are written. The first has no source and still counts, while the last
    // names an NPC that is not in the list and is dropped. Slots run on from 17 without repeats,
    // because the host refuses a slot that appears twice.
    core.entities.sounds = Shared<std::vector<SoundEntity>>({
        soundOf(std::nullopt, SoundKind::flagReturned, 17, at(0, 0, 0), at(0, 0, 0), 8000),
        soundOf(byActor(6, 0), SoundKind::jump, 18, at(1, 1, 1), at(0, 0, 10), 8990),
        soundOf(byNpc(118, 5), SoundKind::pain50, 19, at(8, 0, 0), at(0, 0, 0), 8995),
        soundOf(byNpc(117, 0), SoundKind::death1, 20, at(8, 0, 0), at(0, 0, 0), 8995),
    });
    return core;
}

Core sacrificeGoldenCore() {
    Core core = TestStates::StateBuilder(RespawnMode::sacrifice)
                    .phase(MatchPhase::active)
                    .gameTime(12000)
                    .seat(0, TestStates::Seat{.team = RespawnTeam::cyan, .occupantEpoch = 1})
                    .bot(3, TestStates::SeatLife::alive, RespawnTeam::gold)
                    .core();
    core.match.startedAt = GameTime{2000};
    core.match.teamScores = TeamScores{1, 0};
    // A soul in extraction is the longest of the assigned forms that carry an actor. Slot 3 is the
    // seat of the gold bot above, and the running points of 40 and 25 differ so that their order
    // shows.
    core.sacrificeRound = SacrificeRoundState{SacrificeAssignedRound{
        SacrificeRoundPoints{SacrificeRoundPoints::Running{40, 25}},
        SacrificeAssignedSoul{SacrificeExtraction{
            SacrificeParticipant{ActorId{3, OccupantEpoch{0}}, ObjectiveTeam::gold}, 1200,
            SacrificeScoringClock{400}}},
        SacrificeObelisk::second, ObjectiveTeam::cyan}};
    return core;
}

TEST(SnapshotProjectionGolden, MatchesTheTypedTexts) {
    struct Golden {
        std::string file;
        Core core;
        uint64_t epoch;
        uint64_t revision;
    };
    // The epoch and revision are part of the fixture's text, so they have to change together with
    // the file.
    const std::vector<Golden> goldens = {
        {"empty.txt", emptySnapshotCore(), 3, 12},
        {"ctf.txt", ctfGoldenCore(), 7, 40},
        {"npcs-and-triggers.txt", npcGoldenCore(), 7, 2},
        {"transients.txt", transientGoldenCore(), 7, 3},
        {"sacrifice.txt", sacrificeGoldenCore(), 7, 9},
    };
    for (const auto& golden : goldens) {
        SCOPED_TRACE(golden.file);
        const std::string expected = snapshotFixture(golden.file);
        // Without this a missing fixture would show up as a long text difference instead of a
        // plain failure.
        ASSERT_FALSE(expected.empty());
        const VersionedState state{golden.core, MachineEpoch{golden.epoch},
                                   Revision{golden.revision}};
        const std::string text = renderSnapshotWorldProjection(state);
        EXPECT_EQ(text, expected);
        EXPECT_EQ(TestSnapshot::snapshotHostFaults(text), std::vector<std::string>{});
        // Rendering the same state again must give the same bytes.
        EXPECT_EQ(renderSnapshotWorldProjection(state), text);
        // The managed entry answers the machine's document, as it is, and
        // leaves the machine as it was.
        const NativeMachine machine = NativeMachine::fresh(state);
        // A copy taken before the call, to compare with afterwards: rendering may not change the
        // machine.
        const NativeMachine before = machine;
        const auto bytes = Bridge::Native::machineRenderSnapshotProjectionManaged(machine);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
        EXPECT_TRUE(machine == before);
    }
}

TEST(SnapshotProjectionGolden, SectionsAreWhatTheSectionRowsGive) {
    const Core core = transientGoldenCore();
    const SnapshotWorldProjection projection = snapshotWorldProjection(core);
    const Bridge::Native::SnapshotSources sources{core, projection, *projection.npcs,
                                                  npcDeathCount(*projection.npcs)};
    std::string expected;
    // Builds the tail of the document a second time from the schema rows, in their order. If the
    // document used another order, or left out sections by another rule than renderSection, the
    // texts would differ.
    for (const auto& row : Bridge::Schema::snapshotTailSectionSchema()) {
        std::string lines;
        Bridge::Native::appendSnapshotSectionLines(lines, row.name, sources);
        const auto list = linesOf(lines);
        for (const auto& line : Bridge::Schema::ResponseSectionSpec::renderSection(row, list))
            expected += line + "\n";
    }
    // The head lines come before these sections and are not rebuilt here, so the comparison is
    // made against the end of the text.
    EXPECT_TRUE(snapshotOf(core).ends_with(expected));
    std::string out;
    // A name the function does not know still adds one line, ended by a newline, and the returned
    // count includes it.
    EXPECT_EQ(Bridge::Native::appendSnapshotSectionLines(out, "no-such-section", sources), 1u);
    EXPECT_EQ(out, "codec-mismatch no-such-section\n");
}

// ---- The document's own lines ----

TEST(SnapshotProjectionDocument, HeaderRevisionAndClock) {
    const Core core = emptySnapshotCore();
    // Epoch and revision are unsigned 64-bit numbers, tried at both ends, since a signed
    // conversion would turn the largest value into -1.
    const std::vector<std::pair<std::pair<uint64_t, uint64_t>, std::string>> table = {
        {{3, 12}, "revision 3:12"},
        {{0, 0}, "revision 0:0"},
        {{UINT64_MAX, 1}, "revision 18446744073709551615:1"},
        {{1, UINT64_MAX}, "revision 1:18446744073709551615"},
    };
    for (const auto& [ids, line] : table) {
        const auto lines = linesOf(snapshotOf(core, ids.first, ids.second));
        // Protects the three index accesses that follow.
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], "qz-authority-snapshot-projection-v7");
        EXPECT_EQ(lines[1], line);
        EXPECT_EQ(lines[2], "game-now 50");
    }
}

TEST(SnapshotProjectionDocument, MatchLineByPhaseAndScores) {
    // Phases are written as 0, 1 and 2. A negative score is included because team scores are
    // signed.
    const std::vector<std::pair<MatchPhase, std::string>> table = {
        {MatchPhase::warmup, "match 0 300 -3 12"},
        {MatchPhase::active, "match 1 300 -3 12"},
        {MatchPhase::postMatch, "match 2 300 -3 12"},
    };
    for (const auto& [phase, line] : table) {
        Core core = emptySnapshotCore();
        core.match.phase = phase;
        core.match.startedAt = GameTime{300};
        core.match.teamScores = TeamScores{-3, 12};
        EXPECT_EQ(linesOf(snapshotOf(core))[4], line);
    }
}

// The finish time is separate from the completed flag, so a caller has to pass both for a finished
// run. The sizes and the progress are lists with one entry per track.
ChallengeRun challengeRun(uint64_t startedMs, std::optional<uint64_t> finishedMs,
                          std::vector<uint64_t> progress, bool completed,
                          std::vector<size_t> trackSizes) {
    std::vector<ChallengeTrack> tracks;
    for (const size_t size : trackSizes) tracks.push_back(ChallengeTrack(size));
    ChallengeRun run;
    run.tracks = Shared<std::vector<ChallengeTrack>>(std::move(tracks));
    run.progress.progress = std::move(progress);
    run.progress.completed = completed;
    run.startedAt = GameTime{startedMs};
    if (finishedMs) run.finishedAt = GameTime{*finishedMs};
    return run;
}

TEST(SnapshotProjectionDocument, ChallengeLine) {
    struct Case {
        std::optional<ChallengeRun> run;
        uint64_t nowMs;
        std::string line;
    };
    // The line holds progress, track size, the completed flag and the elapsed time. With sizes 3
    // and 2 the size shown is 3, not the sum 5. A running challenge counts up to now, 7000 - 4000
    // = 3000, while a finished one stays at 9000 - 4000 = 5000 however late it is. A start at 8000
    // with the clock at 7000 gives 0 and does not wrap around.
    const std::vector<Case> table = {
        {std::nullopt, 7000, "challenge 0 0 0 0"},
        {challengeRun(4000, std::nullopt, {1, 0}, false, {3, 2}), 7000, "challenge 1 3 0 3000"},
        {challengeRun(4000, 9000, {3, 2}, true, {3, 2}), 20000, "challenge 3 3 1 5000"},
        {challengeRun(4000, 9000, {3, 2}, true, {3, 2}), 30000, "challenge 3 3 1 5000"},
        {challengeRun(8000, std::nullopt, {}, false, {}), 7000, "challenge 0 0 0 0"},
    };
    for (const auto& c : table) {
        Core core = emptySnapshotCore();
        core.challenge = c.run;
        core.gameNow = GameTime{c.nowMs};
        EXPECT_EQ(linesOf(snapshotOf(core))[6], c.line);
    }
}

TEST(SnapshotProjectionDocument, TrainingLinesAndGoalStatus) {
    Core core = emptySnapshotCore();
    // Six different counters in the order of the line. Hits may exceed shots here, because the
    // renderer writes them as they stand.
    core.rocketShots = 1;
    core.rocketHits = 2;
    core.railShots = 3;
    core.railHits = 4;
    core.shaftShots = 5;
    core.shaftHits = UINT64_MAX;
    EXPECT_EQ(linesOf(snapshotOf(core))[5], "training 1 2 3 4 5 18446744073709551615");
    // No goal at all is status 0, which is why the statuses in the table start at 1.
    EXPECT_EQ(linesOf(snapshotOf(core))[7], "training-goal 0 0");

    // Running time is counted from the start at 500 to the clock at 2000, giving 1500. A goal that
    // has ended stops at 1200, giving 700 for success and failure alike.
    const std::vector<std::pair<TrainingGoalStatus, std::string>> table = {
        {TrainingGoalStatus::waiting, "training-goal 1 0"},
        {TrainingGoalStatus::running, "training-goal 2 1500"},
        {TrainingGoalStatus::succeeded, "training-goal 3 700"},
        {TrainingGoalStatus::failed, "training-goal 4 700"},
    };
    for (const auto& [status, line] : table) {
        TrainingGoalState goal;
        goal.status = status;
        // A waiting goal has no start, so its elapsed time has nothing to be counted from and is
        // written as 0.
        if (status != TrainingGoalStatus::waiting) goal.startedAt = GameTime{500};
        if (status == TrainingGoalStatus::succeeded || status == TrainingGoalStatus::failed)
            goal.finishedAt = GameTime{1200};
        core.trainingGoal = goal;
        core.gameNow = GameTime{2000};
        EXPECT_EQ(linesOf(snapshotOf(core))[7], line);
    }
}

TEST(SnapshotProjectionDocument, EmptyStateEndsWithTheFiveFixedLines) {
    const auto lines = linesOf(snapshotOf(emptySnapshotCore()));
    // Eight head lines and five fixed ones. The assertion has to come first, since the tail is cut
    // from index 8.
    ASSERT_EQ(lines.size(), 13u);
    const std::vector<std::string> tail(lines.begin() + 8, lines.end());
    // Items, flags, npcs and triggers are written even when empty, with a count of 0. Rockets,
    // explosions, beams and sounds are missing altogether.
    EXPECT_EQ(tail, (std::vector<std::string>{"items 0", "flags 0", "sacrifice none", "npcs 0",
                                              "triggers 0"}));
    const std::string text = snapshotOf(emptySnapshotCore());
    EXPECT_TRUE(text.ends_with("triggers 0\n"));
    // The text ends with a single newline and has no blank line inside.
    EXPECT_EQ(text.find("\n\n"), std::string::npos);
}

TEST(SnapshotProjectionDocument, ItemEntityNumbersStartAfterTheModesObjectives) {
    // The first item number depends on the mode alone, and later items count up from it: in ctf
    // the four items are 12, 13, 14 and 15.
    const std::vector<std::pair<RespawnMode, uint64_t>> table = {{RespawnMode::ffa, 8},
                                                                 {RespawnMode::tdm, 8},
                                                                 {RespawnMode::ctf, 12},
                                                                 {RespawnMode::sacrifice, 11}};
    for (const auto& [mode, first] : table) {
        SCOPED_TRACE(static_cast<int>(mode));
        Core core = TestStates::StateBuilder(mode).core();
        // Given in reverse order of their item indices. The lookup has to go by index: item 0 gets
        // 900, item 2 gets 4400, and the items without an entry get 0.
        core.entities.itemCooldowns =
            Shared<std::vector<ItemCooldown>>({ItemCooldown{4400, 2}, ItemCooldown{900, 0}});
        const std::string text = snapshotOf(core);
        const auto items = sectionLines(text, "items");
        // The header and four items. The loop below reads up to index 4.
        ASSERT_EQ(items.size(), 5u);
        const std::vector<std::string> nextAvailable = {"900", "0", "4400", "0"};
        for (uint64_t i = 0; i < 4; ++i) {
            const auto tokens = TestResponse::splitTokens(items[i + 1]);
            // Token 6 is the entity number and token 7 the time at which the item is next
            // available.
            EXPECT_EQ(tokens[6], std::to_string(first + i));
            EXPECT_EQ(tokens[7], nextAvailable[i]);
        }
        EXPECT_EQ(TestSnapshot::snapshotHostFaults(text), std::vector<std::string>{});
    }
    // Clan arena has no pickups: the section is there, empty.
    EXPECT_EQ(
        sectionLines(snapshotOf(TestStates::StateBuilder(RespawnMode::clanArena).core()), "items"),
        std::vector<std::string>{"items 0"});
}

TEST(SnapshotProjectionDocument, SacrificeLinesOnlyInSacrificeWithALayout) {
    const auto sacrificeLinesOf = [](const Core& core) {
        std::vector<std::string> faults;
        return TestSnapshot::readSnapshot(snapshotOf(core), faults).sacrifice;
    };
    for (const auto mode : {RespawnMode::ffa, RespawnMode::ctf, RespawnMode::dmm4}) {
        Core core = TestStates::StateBuilder(mode).core();
        // A round is set although the mode has none, to show that the mode decides and not the
        // presence of the data.
        core.sacrificeRound = SacrificeRoundState{TestStates::openingSoul()};
        EXPECT_EQ(sacrificeLinesOf(core), std::vector<std::string>{"sacrifice none"});
    }
    Core noLayout = TestStates::StateBuilder(RespawnMode::sacrifice).core();
    // The mode is right and a world is installed, but without its layout there is nothing to
    // place, so the form is the same as for other modes.
    TestStates::editWorld(noLayout, [](InstalledWorld& w) { w.sacrificeLayout.reset(); });
    EXPECT_EQ(sacrificeLinesOf(noLayout), std::vector<std::string>{"sacrifice none"});
    EXPECT_EQ(
        sacrificeLinesOf(TestStates::StateBuilder(RespawnMode::sacrifice).withoutWorld().core()),
        std::vector<std::string>{"sacrifice none"});

    // With a layout and no round: the two lines between flags and npcs.
    const std::string text = snapshotOf(TestStates::StateBuilder(RespawnMode::sacrifice).core());
    // The numbers are float bits: 1115684864 is 64.0, 3287941120 is -500.0 and 1140457472 is
    // 500.0. The last two tokens are 200.0 and 250.0. Neighbouring lines are included in the
    // search to fix the place of the two lines in the document.
    EXPECT_NE(text.find("\nflags 0\nsacrifice present 0 0 1115684864 3287941120 0 0 1140457472 0 0 "
                        "1128792064 1132068864\nsacrifice-round none\nnpcs 0\n"),
              std::string::npos);
}

TEST(SnapshotProjectionDocument, ShortLivedSectionsLeftOutWithoutLines) {
    // One rocket without a wire slot: no rockets section at all.
    Core core = emptySnapshotCore();
    ProjectileEntity rocket = TestStates::rocket(0);
    rocket.wireSlot.reset();
    core.entities.projectiles = Shared<std::vector<ProjectileEntity>>({rocket});
    const std::string text = snapshotOf(core);
    EXPECT_TRUE(text.ends_with("\nnpcs 0\ntriggers 0\n")) << text;

    // A rocket of the NPC at array position 4: counted while it is there,
    // gone with its line once the NPC has left the array.
    Core npcs = TestStates::StateBuilder(RespawnMode::ffa).withoutWorld().npcs(5, 0).core();
    // The identity is read from the array, so the test does not depend on how the builder numbers
    // its NPCs.
    const DynamicEntityId fifth = npcs.entities.npcs->at(4).id;
    ProjectileEntity byNpc = TestStates::rocket(0);
    byNpc.owner = ProjectileOwner::byNpc(fifth);
    byNpc.wireSlot = 40;
    ProjectileEntity byActor = TestStates::rocket(1);
    byActor.owner = ProjectileOwner::byActor(ActorId{5, OccupantEpoch{0}});
    byActor.wireSlot = 41;
    npcs.entities.projectiles = Shared<std::vector<ProjectileEntity>>({byNpc, byActor});
    auto rockets = sectionLines(snapshotOf(npcs), "rockets");
    ASSERT_EQ(rockets.size(), 3u);
    EXPECT_EQ(rockets[0], "rockets 2");
    // The tokens after the slot are 1 for an NPC and its position 4, or 0 for an actor and its
    // slot. The actor's slot 5 has no entry in the NPC list and needs none.
    EXPECT_TRUE(rockets[1].starts_with("rocket 40 1 4 ")) << rockets[1];
    EXPECT_TRUE(rockets[2].starts_with("rocket 41 0 5 ")) << rockets[2];
    // Removes the NPC at position 4. Its rocket stays in the core, but the owner no longer
    // resolves, so the header count must fall to 1 along with the line.
    TestStates::edit(npcs.entities.npcs, [](std::vector<NpcEntity>& list) { list.pop_back(); });
    rockets = sectionLines(snapshotOf(npcs), "rockets");
    ASSERT_EQ(rockets.size(), 2u);
    EXPECT_EQ(rockets[0], "rockets 1");
    EXPECT_TRUE(rockets[1].starts_with("rocket 41 0 5 "));
}

// ---- Random states: structure only (the invariant keeps neither NPC
// entity numbers nor wire slots distinct, so the host's cross-line rules
// are checked on command-made states) ----

Core randomSnapshotCore(std::mt19937_64& rng) {
    // Takes the remainder, so n must not be zero. The owner lambda therefore asks whether the NPC
    // list is empty before it draws a position.
    auto draw = [&rng](uint64_t n) { return rng() % n; };
    const auto mode = static_cast<RespawnMode>(draw(8));
    TestStates::StateBuilder builder(mode);
    // About one state in four has no world, and so no items and no layout.
    if (draw(4) == 0) builder.withoutWorld();
    builder.gameTime(draw(100000)).npcs(draw(4), draw(3));
    for (uint64_t s = 0; s < 8; ++s)
        if (draw(2))
            builder.seat(s, TestStates::Seat{.life = static_cast<TestStates::SeatLife>(draw(3)),
                                             .occupantEpoch = draw(3)});
    Core core = builder.core();
    core.match.phase = static_cast<MatchPhase>(draw(3));
    // The first score stays between -2 and 2, while the second can be any signed 64-bit number.
    core.match.teamScores =
        TeamScores{static_cast<int64_t>(draw(5)) - 2, static_cast<int64_t>(rng())};
    // The reference stays good for the lambda because the NPC list is not replaced further down.
    const auto& npcList = *core.entities.npcs;
    // NPC owners come from the list itself, so they resolve. An entity is then left out for its
    // missing slot and not for its owner.
    auto owner = [&]() {
        if (!npcList.empty() && draw(2))
            return ProjectileOwner::byNpc(npcList[draw(npcList.size())].id);
        return ProjectileOwner::byActor(ActorId{draw(8), OccupantEpoch{draw(3)}});
    };
    auto slot = [&]() {
        // Four out of five get a slot, from 0 to 127. Staying below 128 matters, as a larger slot
        // would write the mismatch marker that the test forbids.
        return draw(5) ? std::optional<uint8_t>(static_cast<uint8_t>(draw(128))) : std::nullopt;
    };
    std::vector<ProjectileEntity> rockets;
    for (uint64_t i = draw(4); i > 0; --i) {
        ProjectileEntity r = TestStates::rocket(i);
        r.owner = owner();
        r.wireSlot = slot();
        rockets.push_back(r);
    }
    core.entities.projectiles = Shared<std::vector<ProjectileEntity>>(std::move(rockets));
    std::vector<ExplosionEntity> explosions;
    for (uint64_t i = draw(3); i > 0; --i)
        explosions.push_back(ExplosionEntity{owner(), at(1, 2, 3), slot(), rng(), draw(2) == 1});
    core.entities.explosions = Shared<std::vector<ExplosionEntity>>(std::move(explosions));
    std::vector<BeamEntity> beams;
    for (uint64_t i = draw(3); i > 0; --i) {
        BeamEntity b;
        b.owner = owner();
        b.wireSlot = slot();
        // Views and sequences take any 64-bit value here, so the lines are also tried with numbers
        // far outside those of normal play.
        b.view = View{static_cast<int64_t>(rng()), -1};
        b.activationSequence = static_cast<int64_t>(rng());
        beams.push_back(b);
    }
    core.entities.beams = Shared<std::vector<BeamEntity>>(std::move(beams));
    std::vector<SoundEntity> sounds;
    for (uint64_t i = draw(4); i > 0; --i) {
        SoundEntity s;
        // One sound in three keeps no source, which is a valid form for sounds.
        if (draw(3)) s.source = owner();
        s.kind = static_cast<SoundKind>(draw(soundKindCount));
        s.wireSlot = slot();
        sounds.push_back(s);
    }
    core.entities.sounds = Shared<std::vector<SoundEntity>>(std::move(sounds));
    std::vector<RuntimeTrigger> triggers(draw(4));
    for (auto& t : triggers) t.kind = static_cast<RuntimeTriggerKind>(draw(3));
    core.runtimeTriggers = Shared<std::vector<RuntimeTrigger>>(std::move(triggers));
    // Set in the sacrifice mode alone. Without a world the round is still there, and the document
    // has to ignore it.
    if (mode == RespawnMode::sacrifice && draw(2))
        core.sacrificeRound = SacrificeRoundState{
            SacrificeOpeningSoul{SacrificeOpeningSoul::Waiting{GameTime{rng()}}}};
    // The run has a single track of size 3, and the progress of 0 to 2 stays below it, which fits
    // a run that is not completed.
    if (draw(3) == 0)
        core.challenge = challengeRun(draw(5000), std::nullopt, {draw(3)}, false, {3});
    return core;
}

TEST(SnapshotProjectionStructure, RandomStatesReadBackWithoutFaults) {
    // A fixed seed, so a failing round comes back on the next run. The full text is attached to
    // the failure.
    std::mt19937_64 rng(5050);
    for (int round = 0; round < 200; ++round) {
        const Core core = randomSnapshotCore(rng);
        const std::string text = snapshotOf(core, rng(), rng());
        // Structure faults alone are asked for. Slots are drawn independently and may repeat,
        // which the host's rules would refuse.
        ASSERT_EQ(TestSnapshot::snapshotStructureFaults(text), std::vector<std::string>{}) << text;
        ASSERT_EQ(snapshotOf(core).find("codec-mismatch"), std::string::npos) << text;
    }
}

TEST(SnapshotProjectionStructure, ReaderFindsBrokenSnapshots) {
    const std::string text = snapshotFixture("transients.txt");
    // The untouched fixture has to pass first, so that a bad verdict below can be put down to the
    // edit.
    ASSERT_TRUE(TestSnapshot::snapshotHostFaults(text).empty());
    // Changes the first occurrence and returns both verdicts on the copy. The searched text must
    // occur in the fixture, since replace throws when the position is past the end.
    auto broken = [&text](std::string_view from, std::string_view to) {
        std::string copy = text;
        const auto at = copy.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        copy.replace(at, from.size(), to);
        return std::pair{TestSnapshot::snapshotStructureFaults(copy).empty(),
                         TestSnapshot::snapshotHostFaults(copy).empty()};
    };
    using Verdict = std::pair<bool, bool>;  // structure sound, host accepts
    // The first group breaks the structure: a count that differs from its lines, a line with a
    // token too few, a fixed line left out, and a short-lived section whose header says 0.
    EXPECT_EQ(broken("rockets 2\n", "rockets 3\n"), Verdict(false, false));
    EXPECT_EQ(broken("npcs 2\n", "npcs 1\n"), Verdict(false, false));
    EXPECT_EQ(broken(" 8500 9500\n", " 8500\n"), Verdict(false, false));
    EXPECT_EQ(broken("sacrifice none\n", ""), Verdict(false, false));
    EXPECT_EQ(broken("triggers 0\n", ""), Verdict(false, false));
    EXPECT_EQ(broken("\nsounds 3\n", "\nsounds 0\n"), Verdict(false, false));
    // From here on each edit leaves the structure sound and breaks a host rule. Slot 13 is already
    // taken by an explosion.
    EXPECT_EQ(broken("sound 19 ", "sound 13 "), Verdict(true, false));
    EXPECT_EQ(broken("beam 16 ", "beam 128 "), Verdict(true, false));
    // 127 is the entity number of the other NPC, whose index is 119. The edit after it uses 7, and
    // NPC numbers start at 8.
    EXPECT_EQ(broken("npc 126 ", "npc 127 "), Verdict(true, false));
    EXPECT_EQ(broken("npc 126 ", "npc 7 "), Verdict(true, false));
    // The count and the seven tokens are right, but a lone trigger has to be at place 0.
    EXPECT_EQ(broken("\ntriggers 0\n", "\ntriggers 1\ntrigger 1 0 0 0 0 0\n"),
              Verdict(true, false));
    // Both lines are well formed, yet the document is one of an ffa match, where sacrifice lines
    // have no place.
    EXPECT_EQ(broken("sacrifice none",
                     "sacrifice present 0 0 0 1 1 1 2 2 2 3 4\n"
                     "sacrifice-round opening available"),
              Verdict(true, false));

    const std::string ctf = snapshotFixture("ctf.txt");
    ASSERT_TRUE(TestSnapshot::snapshotHostFaults(ctf).empty());
    auto brokenCtf = [&ctf](std::string_view from, std::string_view to) {
        std::string copy = ctf;
        copy.replace(copy.find(from), from.size(), to);
        return TestSnapshot::snapshotHostFaults(copy).empty();
    };
    // In ctf the item at place 1 has number 13, so 14 would belong to its neighbour. The next edit
    // keeps the number and repeats place 0 instead.
    EXPECT_FALSE(brokenCtf("item 1 1 3 50 1000 13 ", "item 1 1 3 50 1000 14 "));
    EXPECT_FALSE(brokenCtf("item 1 1 3 50 1000 13 ", "item 0 1 3 50 1000 13 "));
    // Leaves two flags for team 1 and none for team 2.
    EXPECT_FALSE(brokenCtf("flag 2 2 255 0 ", "flag 1 2 255 0 "));
    // A dropped flag must have a time, so 0 is refused for it. At base or carried, 0 is the normal
    // value.
    EXPECT_FALSE(brokenCtf(" 3212836864 35000 ", " 3212836864 0 "));
    // Players have slots 0 to 7, so a carrier in slot 8 can't exist.
    EXPECT_FALSE(brokenCtf("flag 1 1 1 4 ", "flag 1 1 8 4 "));
}

// ---- Size ----

TEST(SnapshotProjectionSize, LargestValidStateFitsTheReply) {
    const Core core = SnapshotStates::largestSnapshotCore();
    // Eight player slots, four items and the highest number of NPCs come before the first
    // short-lived slot. This checks that the state really is as full as the size test needs.
    EXPECT_EQ(transientSlotBase(core), 8u + 4u + maxNpcs);
    // Beams and rockets together use up the range that is left, so adding more of them would not
    // lengthen a valid document.
    EXPECT_EQ(core.entities.beams->size() + core.entities.projectiles->size(),
              maxTransientWireSlot - transientSlotBase(core));
    // The largest epoch and revision have 20 digits each and make the revision line as long as it
    // can be.
    const std::string text = snapshotOf(core, UINT64_MAX, UINT64_MAX);
    ASSERT_EQ(TestSnapshot::snapshotStructureFaults(text), std::vector<std::string>{});
    // Mismatch markers are short, so a refused line would make the measured size too small.
    EXPECT_EQ(text.find("codec-mismatch"), std::string::npos);
    // Printed on a passing run as well, which shows how much room is left before the limit.
    std::cout << "largest snapshot projection: " << text.size() << " bytes\n";
    // The size has to stay strictly below 65536 bytes. A longer line format or a higher entity
    // limit shows up here first.
    EXPECT_LT(text.size(), 65536u);
}

}  // namespace
}  // namespace SnapshotProjectionTest
}  // namespace QzGameMachine
