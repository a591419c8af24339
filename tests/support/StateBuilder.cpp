/*
 * Builds machine states for tests directly in code, in two ways. Small helpers each make one part,
 * and the base cores stack them: teamCore starts from worldOnlyCore, and ctfCore and sacrificeCore
 * both start from teamCore. The StateBuilder setters only record choices; core() turns them into a
 * fresh Core on each call, and state() adds an epoch and a revision. Both ways write ids and
 * counters by hand, so a counter has to stand one above the highest number already used, whether
 * for occupant epochs, reservation serials, entity generations or projectile ids.
 */
#include "tests/support/StateBuilder.hpp"

#include <array>
#include <bit>
#include <functional>

#include "machine/actor/StepInternal.hpp"
#include "machine/types/Objective.hpp"

namespace QzGameMachine::TestStates {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using QzGamelogicModel::Vec3F32;

// Coordinates are held as the float's bit pattern, so 1.0f is stored as 0x3F800000, and 0.0f and
// -0.0f are different values.
Vec3F32 at(float x, float y, float z) {
    return Vec3F32{
        {std::bit_cast<uint32_t>(x)}, {std::bit_cast<uint32_t>(y)}, {std::bit_cast<uint32_t>(z)}};
}

// Position, previous position and movement state all come from the one argument. A test that
// changes position alone leaves the other two at the old place.
AlivePlayer bodyAt(const Vec3F32& position) {
    AlivePlayer body;
    body.position = position;
    body.previousPosition = position;
    body.movement = canonicalMovementAt(position);
    return body;
}

PlayerLife aliveAt(const Vec3F32& position) {
    return PlayerLife{bodyAt(position)};
}

// The token names occupant epoch 0, so the cell's epoch counter already stands at 1. The caller
// picks the serial and must leave core.reservationSerials above it.
SlotCell reservedCell(uint64_t slot, uint64_t serial, uint64_t client) {
    SlotReservation r;
    r.token = ReservationToken{kEpoch, ActorId{slot, OccupantEpoch{0}}, ReservationSerial{serial}};
    r.client = client;
    r.deadline = MonotonicTimeNs{5000};
    return SlotCell{CounterState::next(1), SlotPhase::reserved(r)};
}

ForcedViewDelivery forcedViewFor(ActorId id, uint64_t revision) {
    return ForcedViewDelivery{ForcedViewId{kEpoch, kMap, id, ViewRevision{revision}}, View{256, 0}};
}

SlotCell humanCell() {
    ActiveSlot active;
    active.occupantEpoch = kHumanId.occupantEpoch;
    active.actor.kind = ActorKind::human(HumanClient{101, MonotonicTimeNs{9000}, false});
    active.actor.team = RespawnTeam::cyan;
    active.actor.life = aliveAt(at(10, 20, 30));
    // View revision 3 appears three times: as the current revision, in the pending delivery and in
    // the delivery held by the client lock. Change them together, or the lock no longer matches
    // the pending view.
    active.actor.forcedView.viewRevision = ViewRevision{3};
    active.actor.forcedView.pending = forcedViewFor(kHumanId, 3);
    active.actor.forcedView.clientLock = ClientForcedViewLock{forcedViewFor(kHumanId, 3), 12};
    return SlotCell{CounterState::next(3), SlotPhase::active(active)};
}

SlotCell botCell() {
    ActiveSlot active;
    active.occupantEpoch = kBotId.occupantEpoch;
    active.actor.kind = ActorKind::bot();
    active.actor.team = RespawnTeam::gold;
    active.actor.life = aliveAt(at(-40, 0, 8));
    active.actor.input.ready = true;
    return SlotCell{CounterState::next(1), SlotPhase::active(active)};
}

// Returns a reference into the core, so the caller changes the occupant in place. The slot must be
// active: std::get throws std::bad_variant_access for any other phase, such as a reservation.
ActiveSlot& activeAt(Core& core, uint64_t slot) {
    return std::get<ActiveSlot>(core.slots[slot].phase.value);
}

Rules validRules(RespawnMode mode) {
    Rules rules;
    rules.mode = mode;
    rules.playerRadius = 16;
    rules.armorAbsorb = F32Bits{0x3F000000u};  // 0.5
    rules.rocketSpeed = F32Bits{0x44610000u};  // 900.0
    return rules;
}

InstalledWorld baseWorld() {
    InstalledWorld w;
    w.mapId = kMap;
    w.spawns.sites = {SpawnSiteF32{at(0, 0, 0), 0, RespawnTeam::cyan},
                      SpawnSiteF32{at(100, 0, 0), 32768, RespawnTeam::gold}};
    w.items.items = {InstalledWorldItem{at(1, 1, 1), 25, 1000, 1, 0},
                     InstalledWorldItem{at(2, 2, 2), 50, 1000, 2, 1},
                     InstalledWorldItem{at(3, 3, 3), 10, 2000, 5, 2}};
    return w;
}

std::vector<RuntimeTrigger> baseTriggers() {
    RuntimeTrigger teleport;
    // Targets are positions in the list returned below, where 1 is the destination. Putting a
    // trigger in front of it means changing this number.
    teleport.targets = {1};
    RuntimeTrigger destination;
    RuntimeTrigger push;
    push.kind = RuntimeTriggerKind::push;
    return {teleport, destination, push};
}

// The id uses generation 0, so issueGeneration has to be called for the same index. The index is
// also the x coordinate, which keeps NPCs apart: number 119 stands at (119, 5, 0).
NpcEntity npc(uint64_t index, bool dead) {
    NpcEntity n;
    n.id = DynamicEntityId{index, 0};
    n.brain = BotBrain{BotBrain::Dummy{}};
    const AlivePlayer body = bodyAt(at(static_cast<float>(index), 5, 0));
    if (dead) {
        n.life = PlayerLife{DeadPlayer{body, GameTime{2000}}};
    } else {
        n.life = PlayerLife{body};
    }
    return n;
}

ProjectileEntity rocket(uint64_t id) {
    ProjectileEntity p;
    p.owner = ProjectileOwner::byActor(kHumanId);
    p.position = at(5, 5, 5);
    p.velocity = at(0, 900, 0);
    p.id = id;
    p.launchedAtMs = 900;
    p.expiresAtMs = 1900;
    return p;
}

WeaponDecision decision(uint64_t number, uint64_t sequence) {
    WeaponDecision d;
    d.key = WeaponDecisionKey{kMap, number};
    d.request.actor = kHumanId;
    d.request.map = kMap;
    d.request.sequence = sequence;
    d.outcome.form = WeaponDecisionOutcome::Declined{};
    d.decidedAtMs = 500;
    return d;
}

// Repeats what decision(1, 1) says: sequence 1, key number 1 and time 500 must match that journal
// entry, and decidedThrough and journalHigh follow from it.
WeaponRecipientState recipient() {
    WeaponRecipientState r;
    r.actor = kHumanId;
    r.decidedThrough = 1;
    r.decisionCache = {WeaponCachedDecision{1, WeaponDecisionKey{kMap, 1}, 500}};
    r.lastDecision = WeaponDecisionKey{kMap, 1};
    r.journalHigh = 1;
    return r;
}

// The table is replaced by a changed copy, so a core that shares the old one is not affected. The
// entry is set, not advanced: a second call for the same index leaves it at 1.
void issueGeneration(Core& core, uint64_t index) {
    edit(core.entities.entityGenerations,
         [index](auto& gens) { gens[index] = CounterState::next(1); });
}

// A fresh machine's core: nothing installed, nothing held.
Core freshCore() {
    return Core::initial(validRules(RespawnMode::tdm), MonotonicDurationNs{1000}, 42);
}

// A world with nothing in it that refers back to the world's identity.
Core worldOnlyCore() {
    Core core = freshCore();
    // kMap has revision 0, so the counter has moved on to 1.
    core.mapRevisions = CounterState::next(1);
    core.installedWorld = Shared<InstalledWorld>(baseWorld());
    return core;
}

// Team deathmatch just after the match ended inside the contact resolution:
// a reservation, a human with a forced view and a weapon recipient state, a
// bot with a brain, two NPCs (one dead), rockets, a cooldown, a rewind frame,
// a journal decision and a running training goal.
Core teamCore() {
    Core core = worldOnlyCore();
    core.reservationSerials = CounterState::next(1);
    core.runtimeTriggers = Shared<std::vector<RuntimeTrigger>>(baseTriggers());
    core.slots[0] = reservedCell(0, 0, 100);
    core.slots[1] = humanCell();
    core.slots[2] = botCell();
    core.bots[2] = BotBrain::initialize(BotProfile::legacyV1, 77);
    core.gameNow = GameTime{1000};

    issueGeneration(core, 119);
    issueGeneration(core, 118);
    core.entities.npcs = Shared<std::vector<NpcEntity>>({npc(119, false), npc(118, true)});
    // The two rockets below take ids 0 and 1, which makes 2 the next one free.
    core.entities.projectileIds = CounterState::next(2);
    core.entities.projectiles = Shared<std::vector<ProjectileEntity>>({rocket(0), rocket(1)});
    core.entities.itemCooldowns = Shared<std::vector<ItemCooldown>>({ItemCooldown{1500, 2}});

    std::array<std::optional<RewindPoseSample>, maxPlayerSlots> poses;
    poses[1] = rewindPoseSampleOf(kHumanId, bodyAt(at(10, 20, 30)));
    // Reads the NPC list, so it must come after core.entities.npcs is set. The frame is timed at
    // 990, 10 ms before the game time, and slot 1 holds the only player pose.
    core.rewind = retainRewindFrameOf(core.rewind, poses, *core.entities.npcs, 990);

    core.deliveries.journalNumbers = CounterState::next(2);
    core.deliveries.journal = Shared<std::vector<WeaponDecision>>({decision(1, 1)});
    // Recipients are indexed by slot, and 1 is the slot of kHumanId, the actor inside the record.
    edit(core.deliveries.recipients, [](auto& r) { r[1] = recipient(); });

    TrainingGoalState goal;
    goal.actor = kHumanId;
    goal.startedAt = GameTime{400};
    goal.kind = TrainingGoalKind::eliminateNpcs;
    goal.startAfterNpcDeaths = 1;
    goal.status = TrainingGoalStatus::running;
    core.trainingGoal = goal;

    core.match.teamScores = TeamScores{3, 1};
    core.match.phase = MatchPhase::postMatch;
    core.match.result = SlotIndex::at<1>();
    core.match.endedAt = GameTime{1000};
    // The open contact resolution and postMatchActor are set together here, and sacrificeCore
    // clears them together.
    core.contactResolutionOpen = true;
    core.postMatchActor = PostMatchActor{kHumanId, MatchEndCause::fragLimit};
    return core;
}

CtfFlagEntity flag(uint64_t index, ObjectiveTeam team) {
    return CtfFlagEntity{DynamicEntityId{index, 0}, CtfFlagState{CtfFlagState::AtBase{}},
                         F32Bits{0x42000000u}, team};
}

InstalledCtfBaseCatalog bases() {
    return InstalledCtfBaseCatalog{
        InstalledCtfBase{at(0, 0, 0), F32Bits{0x42800000u}, 8, ObjectiveTeam::cyan},
        InstalledCtfBase{at(900, 0, 0), F32Bits{0x42800000u}, 9, ObjectiveTeam::gold}};
}

// Capture the flag in play: the bot carries the gold flag.
Core ctfCore() {
    Core core = teamCore();
    core.rules.mode = RespawnMode::ctf;
    editWorld(core, [](InstalledWorld& w) { w.ctfBases = bases(); });
    // The flags' entity numbers, 6 and 7, need an issued generation just as the NPCs do.
    issueGeneration(core, 6);
    issueGeneration(core, 7);
    CtfObjectiveState objective{flag(6, ObjectiveTeam::cyan), flag(7, ObjectiveTeam::gold)};
    objective.second.state.value = CtfFlagState::Carried{kBotId};
    core.entities.ctf = objective;
    return core;
}

SacrificeOpeningSoul openingSoul() {
    return SacrificeOpeningSoul{SacrificeOpeningSoul::Available{}};
}

// Sacrifice in play: the bot, on cyan, carries the assigned soul.
Core sacrificeCore() {
    Core core = teamCore();
    core.rules.mode = RespawnMode::sacrifice;
    editWorld(core, [](InstalledWorld& w) {
        w.sacrificeLayout = InstalledSacrificeLayout{at(0, 0, 64), at(-500, 0, 0), at(500, 0, 0)};
    });
    // botCell seats the bot on gold, but the round below lists it as a cyan participant; the two
    // must agree.
    activeAt(core, 2).actor.team = RespawnTeam::cyan;
    core.match.teamScores = TeamScores{1, 0};
    // teamCore leaves the match ended. Besides the phase, the result, end time, open contact
    // resolution and post-match actor all belong to that ending and are cleared with it.
    core.match.phase = MatchPhase::active;
    core.match.result.reset();
    core.match.endedAt.reset();
    core.contactResolutionOpen = false;
    core.postMatchActor.reset();
    const SacrificeAssignedRound round{
        SacrificeRoundPoints{SacrificeRoundPoints::Running{10, 20}},
        SacrificeAssignedSoul{SacrificeParticipant{kBotId, ObjectiveTeam::cyan}},
        SacrificeObelisk::first, ObjectiveTeam::cyan};
    core.sacrificeRound = SacrificeRoundState{round};
    return core;
}

// ---- The builder ----

InstalledWorld builderWorld() {
    InstalledWorld w;
    w.mapId = kMap;
    // The order matters, because actorOf picks a place by slot number modulo 4: slot 5 stands on
    // site 1 at (512, 0, 0). Even slots get cyan sites and odd slots gold ones, whatever team the
    // seat has.
    w.spawns.sites = {SpawnSiteF32{at(0, 0, 0), 0, RespawnTeam::cyan},
                      SpawnSiteF32{at(512, 0, 0), 32768, RespawnTeam::gold},
                      SpawnSiteF32{at(0, 512, 0), 16384, RespawnTeam::cyan},
                      SpawnSiteF32{at(512, 512, 0), 49152, RespawnTeam::gold}};
    w.items.items = {InstalledWorldItem{at(64, 64, 0), 25, 1000, 0, 0},
                     InstalledWorldItem{at(128, 64, 0), 50, 1000, 1, 1},
                     InstalledWorldItem{at(192, 64, 0), 10, 2000, 2, 2},
                     InstalledWorldItem{at(256, 64, 0), 10, 2000, 3, 3}};
    w.ctfBases = bases();
    w.sacrificeLayout = InstalledSacrificeLayout{at(0, 0, 64), at(-500, 0, 0), at(500, 0, 0)};
    return w;
}

StateBuilder::StateBuilder(RespawnMode mode) : mode_(mode) {}

StateBuilder& StateBuilder::mode(RespawnMode mode) {
    mode_ = mode;
    return *this;
}

StateBuilder& StateBuilder::gameTime(uint64_t ms) {
    gameTimeMs_ = ms;
    return *this;
}

StateBuilder& StateBuilder::phase(MatchPhase phase) {
    phase_ = phase;
    return *this;
}

StateBuilder& StateBuilder::withoutWorld() {
    world_ = false;
    return *this;
}

// Nothing is checked here. If a slot is seated twice, core() goes through the list in order and
// the later seat takes the cell.
StateBuilder& StateBuilder::seat(uint64_t slot, Seat seat) {
    seats_.emplace_back(slot, std::move(seat));
    return *this;
}

StateBuilder& StateBuilder::human(uint64_t slot, SeatLife life, RespawnTeam team) {
    return seat(slot, Seat{.kind = SeatKind::human, .life = life, .team = team});
}

StateBuilder& StateBuilder::bot(uint64_t slot, SeatLife life, RespawnTeam team) {
    return seat(slot, Seat{.kind = SeatKind::bot, .life = life, .team = team, .name = "bot"});
}

// The order of calls decides the serials, starting at 0. core() applies reservations after seats,
// so one for a seated slot replaces its cell.
StateBuilder& StateBuilder::reserve(uint64_t slot, uint64_t client) {
    reservations_.emplace_back(slot, client);
    return *this;
}

// Sets both counts, so a second call replaces the first instead of adding to it.
StateBuilder& StateBuilder::npcs(uint64_t aliveCount, uint64_t deadCount) {
    aliveNpcs_ = aliveCount;
    deadNpcs_ = deadCount;
    return *this;
}

namespace {

PlayerLife lifeOf(const Seat& seat, const Vec3F32& position) {
    AlivePlayer body = bodyAt(position);
    body.resources.health = 100;
    switch (seat.life) {
        case SeatLife::alive:
            return PlayerLife{body};
        case SeatLife::dead:
            return PlayerLife{DeadPlayer{body, GameTime{seat.respawnAtMs}}};
        case SeatLife::spectating:
            break;
    }
    return PlayerLife{PlayerLife::Absent{}};
}

Actor actorOf(uint64_t slot, const Seat& seat) {
    Actor actor;
    if (seat.kind == SeatKind::human) {
        actor.kind =
            ActorKind::human(HumanClient{100 + slot, MonotonicTimeNs{1'000'000'000}, false});
    } else {
        actor.kind = ActorKind::bot();
        actor.input.ready = true;  // set whenever a brain is installed
    }
    actor.name = seat.name;
    actor.team = seat.team;
    actor.score = seat.score;
    // Binding the reference to a member of the temporary keeps the whole temporary world alive
    // until the function ends. The sites are used even after withoutWorld(), so a body has a place
    // either way.
    const std::vector<SpawnSiteF32>& sites = builderWorld().spawns.sites;
    actor.life = lifeOf(seat, sites[slot % sites.size()].position);
    return actor;
}

}  // namespace

Core StateBuilder::core() const {
    Core core = Core::initial(validRules(mode_), MonotonicDurationNs{1000}, 42);
    core.gameNow = GameTime{gameTimeMs_};
    core.match.phase = phase_;
    if (phase_ == MatchPhase::postMatch) core.match.endedAt = core.gameNow;
    if (world_) {
        core.mapRevisions = CounterState::next(1);
        core.installedWorld = Shared<InstalledWorld>(builderWorld());
        if (mode_ == RespawnMode::ctf) {
            issueGeneration(core, 6);
            issueGeneration(core, 7);
            CtfObjectiveState objective{flag(6, ObjectiveTeam::cyan), flag(7, ObjectiveTeam::gold)};
            // flag() gives a fixed radius of 32.0, which ctfCore keeps; here the step code's own
            // constant takes its place.
            objective.first.radius = Step::Internal::ctfFlagRadius;
            objective.second.radius = Step::Internal::ctfFlagRadius;
            core.entities.ctf = objective;
        }
    }
    for (const auto& [slot, seat] : seats_) {
        // A seat with epoch 2 gets a counter at 3, the same relation as between kHumanId and
        // humanCell.
        core.slots[slot] = SlotCell{
            CounterState::next(seat.occupantEpoch + 1),
            SlotPhase::active(ActiveSlot{actorOf(slot, seat), OccupantEpoch{seat.occupantEpoch}})};
        if (seat.kind == SeatKind::bot)
            core.bots[slot] = BotBrain::initialize(BotProfile::dummyV1, slot);
    }
    uint64_t serial = 0;
    for (const auto& [slot, client] : reservations_)
        core.slots[slot] = reservedCell(slot, serial++, client);
    // serial now equals the number of reservations: after three, serials 0 to 2 are used and 3 is
    // next. With none it is 0.
    core.reservationSerials = CounterState::next(serial);
    std::vector<NpcEntity> npcs;
    for (uint64_t i = 0; i < aliveNpcs_ + deadNpcs_; ++i) {
        // Numbers run down from the top: npcs(2, 1) gives 119 and 118 alive and 117 dead. The
        // total must not exceed maxDynamicEntitySlots, or the unsigned subtraction wraps. In
        // capture the flag, 112 NPCs reach down to number 8, just above the flags.
        const uint64_t index = maxDynamicEntitySlots - 1 - i;
        issueGeneration(core, index);
        npcs.push_back(npc(index, i >= aliveNpcs_));
    }
    core.entities.npcs = Shared<std::vector<NpcEntity>>(std::move(npcs));
    return core;
}

VersionedState StateBuilder::state(uint64_t revision) const {
    return VersionedState{core(), kEpoch, Revision{revision}};
}

}  // namespace QzGameMachine::TestStates
