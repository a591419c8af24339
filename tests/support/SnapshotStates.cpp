/*
 * Builds two filled Core values to take snapshots from. Each function starts from a base state
 * made by another helper, overwrites match, counter and entity fields, and returns the core by
 * value. Entity lists are filled as local vectors and then moved into Shared holders that replace
 * the ones in the base. In both functions a single slot counter runs across the kinds of
 * short-lived entity set here, so that no two of them get the same wire slot; a kind added later
 * has to draw from that counter too.
 */
#include "tests/support/SnapshotStates.hpp"

#include <vector>

#include "machine/types/Projection.hpp"
#include "tests/support/LargeState.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine::SnapshotStates {

namespace {

using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using QzGamelogicModel::Vec3F32;
using TestStates::at;

// The widest values each rule field holds.
void widestRules(Rules& rules) {
    rules.noItem = rules.noWeapon = 0xFFFFFFFFu;
    // The minimum is used for signed fields because its sign adds a character: -32768 takes six,
    // 32767 only five.
    rules.itemRadius = rules.playerRadius = INT16_MIN;
    // Written in decimal, INT64_MIN takes 20 characters with its sign, as many as UINT64_MAX has
    // digits.
    rules.friction = rules.groundAccel = rules.airAccel = rules.jumpSpeed = rules.maxSpeed =
        rules.gravity = rules.physicsMode = INT64_MIN;
    // These are the bits of the most negative finite float. Read as an unsigned number they have
    // ten decimal digits, the most 32 bits can give, without being a NaN.
    rules.weakFactor = rules.selfFactor = rules.armorAbsorb = rules.rocketSpeed =
        rules.rocketRadius = rules.shaftRange = QzGamelogicModel::F32Bits{0xff7fffffu};
    rules.railDamage = rules.knockback = rules.rocketDamage = rules.shaftDamage =
        rules.shaftReload = rules.rocketReload = rules.railReload = rules.healthRegen =
            rules.armorRegen = rules.fragLimit = rules.timeLimit = rules.captureLimit =
                rules.arenaRoundLimit = rules.arenaRoundTimeLimit = rules.railTrail = UINT64_MAX;
    rules.start = StartingResources{UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX};
    rules.powerups = rules.selfDamage = true;
}

}  // namespace

Core typicalSnapshotCore() {
    Core core = LargeState::coreOf(LargeState::typicalShape(false));
    core.match.phase = MatchPhase::active;
    core.match.startedAt = GameTime{LargeState::kNowMs - 60000};
    core.match.teamScores = TeamScores{12, 9};
    core.rocketShots = 140;
    core.rocketHits = 51;
    // The counter goes on through the rockets, then the beams, then the sounds. Resetting it
    // between the loops would give two entities the same slot.
    uint64_t slot = transientSlotBase(core);
    // The list is copied out, edited and put back in a new holder, so the slots are not written
    // through the shared one.
    std::vector<ProjectileEntity> rockets = *core.entities.projectiles;
    for (ProjectileEntity& rocket : rockets) rocket.wireSlot = static_cast<uint8_t>(slot++);
    core.entities.projectiles = Shared<std::vector<ProjectileEntity>>(std::move(rockets));
    std::vector<BeamEntity> beams;
    for (uint64_t i = 0; i < 3; ++i) {
        BeamEntity b;
        b.owner = ProjectileOwner::byActor(ActorId{i, OccupantEpoch{0}});
        b.wireSlot = static_cast<uint8_t>(slot++);
        b.shaft = i != 0;
        b.origin = at(100.5f * static_cast<float>(i), 24, 36);
        b.view = View{12000, -800};
        b.endpoint = at(900.25f, 24, 36);
        b.lengthBits = 0x444E4000u;
        b.activationSequence = static_cast<int64_t>(LargeState::kNowMs - 20);
        // The beam spans kNowMs, from 20 ms before it to 80 ms after, so it has started and not
        // yet expired at that time.
        b.startMs = LargeState::kNowMs - 20;
        b.expiresAtMs = LargeState::kNowMs + 80;
        b.previousOrigin = b.origin;
        b.previousView = b.view;
        b.previousEndpoint = b.endpoint;
        // Beam 0 has no previous start; the others started 50 ms before their current start, at
        // kNowMs - 70 against kNowMs - 20.
        b.previousStartMs = i != 0 ? LargeState::kNowMs - 70 : 0;
        beams.push_back(b);
    }
    core.entities.beams = Shared<std::vector<BeamEntity>>(std::move(beams));
    std::vector<SoundEntity> sounds;
    for (uint64_t i = 0; i < 4; ++i) {
        SoundEntity s;
        // Sound 0 keeps its default source, so the list holds sounds with and without an actor
        // set.
        if (i != 0) s.source = ProjectileOwner::byActor(ActorId{i, OccupantEpoch{0}});
        s.kind = static_cast<SoundKind>(4 + i);
        s.wireSlot = static_cast<uint8_t>(slot++);
        s.position = at(12.5f, -300, 64);
        s.velocity = at(0, 320, 0);
        s.startMs = LargeState::kNowMs - 5 * i;
        sounds.push_back(s);
    }
    core.entities.sounds = Shared<std::vector<SoundEntity>>(std::move(sounds));
    return core;
}

Core largestSnapshotCore() {
    TestStates::StateBuilder builder(RespawnMode::ctf);
    for (uint64_t s = 0; s < 8; ++s)
        builder.seat(s, TestStates::Seat{.team = s % 2 ? RespawnTeam::gold : RespawnTeam::cyan,
                                         .occupantEpoch = UINT64_MAX - 1});
    Core core = builder.withoutWorld().core();
    core.gameNow = GameTime{UINT64_MAX};
    core.match.phase = MatchPhase::postMatch;
    core.match.startedAt = GameTime{UINT64_MAX};
    core.match.teamScores = TeamScores{INT64_MIN, INT64_MIN};
    core.rocketShots = core.rocketHits = core.railShots = core.railHits = core.shaftShots =
        core.shaftHits = UINT64_MAX;
    ChallengeRun run;
    run.tracks = Shared<std::vector<ChallengeTrack>>({ChallengeTrack(3)});
    run.progress.progress = {UINT64_MAX};
    run.progress.completed = true;
    core.challenge = run;
    TrainingGoalState goal;
    goal.status = TrainingGoalStatus::running;
    // Zero is as far as possible from the gameNow set above: the difference is the full
    // UINT64_MAX.
    goal.startedAt = GameTime{0};
    core.trainingGoal = goal;
    widestRules(core.rules);

    const Vec3F32 wide{{0xff7fffffu}, {0xff7fffffu}, {0xff7fffffu}};
    CtfObjectiveState ctf{TestStates::flag(6, ObjectiveTeam::cyan),
                          TestStates::flag(7, ObjectiveTeam::gold)};
    ctf.first.state.value = CtfDroppedFlag{wide, wide, wide, GameTime{UINT64_MAX}};
    // Names the occupant of seat 7, so the epoch has to equal the one the seats were built with.
    ctf.second.state.value = CtfFlagState::Carried{ActorId{7, OccupantEpoch{UINT64_MAX - 1}}};
    core.entities.ctf = ctf;

    AlivePlayer body;
    body.position = body.previousPosition = body.velocity = wide;
    body.view = View{INT64_MIN, INT64_MIN};
    body.resources = Resources{INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN};
    std::vector<NpcEntity> npcs;
    for (uint64_t i = 0; i < maxNpcs; ++i) {
        NpcEntity npc;
        // Ids count down from 119, so they stay distinct; with 32 NPCs the last one is 88.
        npc.id = DynamicEntityId{119 - i, UINT64_MAX};
        npc.brain = BotBrain{BotBrain::Dummy{}};
        npc.life = PlayerLife{DeadPlayer{body, GameTime{UINT64_MAX}}};
        npc.bodyRgb = npc.eyeRgb = 0xFFFFFFFFu;
        npc.deathAtMs = UINT64_MAX;
        npcs.push_back(npc);
    }
    // Owners named by the last NPC, the widest owner index.
    const ProjectileOwner owner = ProjectileOwner::byNpc(npcs.back().id);
    // With 8 player slots and 32 NPCs this gives 44. If the limit is 128, slot 44 goes to the
    // rocket and slots 45 to 127 to 83 beams.
    const uint64_t firstSlot = maxPlayerSlots + 4 + maxNpcs;
    std::vector<BeamEntity> beams;
    std::vector<ProjectileEntity> rockets;
    for (uint64_t slot = firstSlot; slot < maxTransientWireSlot; ++slot) {
        // Only the first slot becomes a rocket; the continue keeps a beam from taking the same
        // slot.
        if (slot == firstSlot) {
            ProjectileEntity r;
            r.owner = owner;
            r.wireSlot = static_cast<uint8_t>(slot);
            r.position = r.velocity = wide;
            r.launchedAtMs = r.expiresAtMs = UINT64_MAX;
            r.strong = true;
            rockets.push_back(r);
            continue;
        }
        BeamEntity b;
        b.owner = owner;
        b.wireSlot = static_cast<uint8_t>(slot);
        b.origin = b.endpoint = b.previousOrigin = b.previousEndpoint = wide;
        b.view = b.previousView = View{INT64_MIN, INT64_MIN};
        b.lengthBits = 0xff7fffffu;
        b.activationSequence = INT64_MIN;
        b.startMs = b.expiresAtMs = b.previousStartMs = UINT64_MAX;
        b.shaft = b.strong = true;
        beams.push_back(b);
    }
    // The NPC list can be moved only now, since the owner above was read from its last element.
    core.entities.npcs = Shared<std::vector<NpcEntity>>(std::move(npcs));
    core.entities.beams = Shared<std::vector<BeamEntity>>(std::move(beams));
    core.entities.projectiles = Shared<std::vector<ProjectileEntity>>(std::move(rockets));
    return core;
}

}  // namespace QzGameMachine::SnapshotStates
