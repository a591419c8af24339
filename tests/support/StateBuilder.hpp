// States for tests and benchmarks, built directly rather than through
// commands: five fixed base states that pass the whole-state invariant, and a
// builder of small states with chosen slots, mode, phase, game time and NPCs
// on a small installed world.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "machine/model/Model.hpp"
#include "machine/model/Respawn.hpp"
#include "machine/types/Core.hpp"

namespace QzGameMachine::TestStates {

// ---- The base states and their parts ----

inline constexpr MachineEpoch kEpoch{7};
inline constexpr MapId kMap{kEpoch, MapRevision{0}};

inline constexpr ActorId kReservedId{0, OccupantEpoch{0}};
inline constexpr ActorId kHumanId{1, OccupantEpoch{2}};
inline constexpr ActorId kBotId{2, OccupantEpoch{0}};

QzGamelogicModel::Vec3F32 at(float x, float y, float z);
// At rest at the position, with its exact movement state.
AlivePlayer bodyAt(const QzGamelogicModel::Vec3F32& position);
PlayerLife aliveAt(const QzGamelogicModel::Vec3F32& position);

// A reservation of slot under kEpoch for occupant epoch 0.
SlotCell reservedCell(uint64_t slot, uint64_t serial, uint64_t client);
ForcedViewDelivery forcedViewFor(ActorId id, uint64_t revision);
// kHumanId on cyan with a pending forced view and a client lock.
SlotCell humanCell();
// kBotId on gold, its ready flag set.
SlotCell botCell();
ActiveSlot& activeAt(Core& core, uint64_t slot);

Rules validRules(QzGamelogicModel::RespawnMode mode);
// kMap with a cyan and a gold spawn and three items.
InstalledWorld baseWorld();
// A teleport to a destination, and a push trigger.
std::vector<RuntimeTrigger> baseTriggers();
NpcEntity npc(uint64_t index, bool dead);
ProjectileEntity rocket(uint64_t id);
WeaponDecision decision(uint64_t number, uint64_t sequence);
WeaponRecipientState recipient();
CtfFlagEntity flag(uint64_t index, ObjectiveTeam team);
InstalledCtfBaseCatalog bases();
SacrificeOpeningSoul openingSoul();

// Replaces a shared part by a changed copy.
template <typename T, typename F>
void edit(Shared<T>& holder, F&& change) {
    T value = *holder;
    change(value);
    holder = Shared<T>(std::move(value));
}
template <typename F>
void editWorld(Core& core, F&& change) {
    InstalledWorld world = **core.installedWorld;
    change(world);
    core.installedWorld = Shared<InstalledWorld>(std::move(world));
}
// Replaces the state by one whose core is changed; like any newly built
// state it remembers no check.
template <typename F>
void editCore(VersionedState& state, F&& change) {
    Core core = state.core;
    change(core);
    state = VersionedState{std::move(core), state.machineEpoch, state.revision};
}
// Issues generation 0 of the entity number.
void issueGeneration(Core& core, uint64_t index);

// A fresh machine's core: nothing installed, nothing held.
Core freshCore();
// A world with nothing in it that refers back to the world's identity.
Core worldOnlyCore();
// Team deathmatch just after the match ended inside the contact resolution:
// a reservation, a human with a forced view and a weapon recipient state, a
// bot with a brain, two NPCs (one dead), rockets, a cooldown, a rewind frame,
// a journal decision and a running training goal.
Core teamCore();
// Capture the flag in play: the bot carries the gold flag.
Core ctfCore();
// Sacrifice in play: the bot, on cyan, carries the assigned soul.
Core sacrificeCore();

// ---- The builder ----

enum class SeatKind : uint8_t { human, bot };
enum class SeatLife : uint8_t { alive, dead, spectating };

// One occupant. A human's client is 100 + its slot; a bot gets the dummy
// brain. An alive or dead body stands at the slot's spawn site with 100
// health.
struct Seat {
    SeatKind kind = SeatKind::human;
    SeatLife life = SeatLife::alive;
    QzGamelogicModel::RespawnTeam team = QzGamelogicModel::RespawnTeam::unassigned;
    int64_t score = 0;
    std::string name = "player";
    uint64_t occupantEpoch = 0;  // the slot's counter stands one above it
    uint64_t respawnAtMs = 0;    // for a dead body
};

// The world every built state holds: kMap under kEpoch, four spawn sites
// (cyan, gold, cyan, gold), four items, capture-the-flag bases and a
// sacrifice layout, so that it serves every mode.
InstalledWorld builderWorld();

// Builds a state of machine epoch kEpoch. Unless withoutWorld is asked for,
// the builder world is installed; in capture the flag both flags stand at
// their bases. Whether the state passes the invariant is up to the choices
// made (a sacrifice match past warmup needs its round, for example).
class StateBuilder {
  public:
    explicit StateBuilder(QzGamelogicModel::RespawnMode mode = QzGamelogicModel::RespawnMode::ffa);

    StateBuilder& mode(QzGamelogicModel::RespawnMode mode);
    StateBuilder& gameTime(uint64_t ms);
    // Post-match also sets the end time to the game time.
    StateBuilder& phase(MatchPhase phase);
    StateBuilder& withoutWorld();
    StateBuilder& seat(uint64_t slot, Seat seat);
    StateBuilder& human(
        uint64_t slot, SeatLife life = SeatLife::alive,
        QzGamelogicModel::RespawnTeam team = QzGamelogicModel::RespawnTeam::unassigned);
    StateBuilder& bot(
        uint64_t slot, SeatLife life = SeatLife::alive,
        QzGamelogicModel::RespawnTeam team = QzGamelogicModel::RespawnTeam::unassigned);
    // A client reservation of the slot for occupant epoch 0.
    StateBuilder& reserve(uint64_t slot, uint64_t client);
    // NPCs on entity numbers 119, 118, ...: the alive ones first.
    StateBuilder& npcs(uint64_t aliveCount, uint64_t deadCount);

    Core core() const;
    VersionedState state(uint64_t revision = 0) const;

  private:
    QzGamelogicModel::RespawnMode mode_;
    uint64_t gameTimeMs_ = 0;
    MatchPhase phase_ = MatchPhase::warmup;
    bool world_ = true;
    std::vector<std::pair<uint64_t, Seat>> seats_;
    std::vector<std::pair<uint64_t, uint64_t>> reservations_;
    uint64_t aliveNpcs_ = 0;
    uint64_t deadNpcs_ = 0;
};

// The ids of seated occupants: slot and epoch as given to the builder.
inline ActorId seatId(uint64_t slot, uint64_t occupantEpoch = 0) {
    return ActorId{slot, OccupantEpoch{occupantEpoch}};
}

}  // namespace QzGameMachine::TestStates
