// The machine's whole state as one value: the core record with its slot
// table, and the versioned state that wraps it with the machine epoch and the
// revision every request names.
//
// Commands never change a core in place; they build a new one. Parts that are
// large and change rarely (the installed world, the runtime triggers, the
// entity arrays, the rewind history, the decision journal, the challenge
// tracks) sit behind shared holders, so copying a core costs a few reference
// counts plus the slot table and the small records.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "machine/model/Model.hpp"
#include "machine/model/Respawn.hpp"
#include "machine/types/Body.hpp"
#include "machine/types/Bot.hpp"
#include "machine/types/Challenge.hpp"
#include "machine/types/Deliveries.hpp"
#include "machine/types/EntityTable.hpp"
#include "machine/types/ForcedView.hpp"
#include "machine/types/GameplayRng.hpp"
#include "machine/types/Identity.hpp"
#include "machine/types/Match.hpp"
#include "machine/types/Objective.hpp"
#include "machine/types/Rewind.hpp"
#include "machine/types/Rules.hpp"
#include "machine/types/Shared.hpp"
#include "machine/types/SharedCells.hpp"
#include "machine/types/SlotIndex.hpp"
#include "machine/types/Training.hpp"
#include "machine/types/WorldCatalog.hpp"

namespace QzGameMachine {

// Why a match ended; picks the headline of the match-end texts. The byte is
// carried unchanged, so values above 4 read as a round limit.
enum class MatchEndCause : uint8_t {
    fragLimit = 0,
    captureLimit = 1,
    timeLimit = 2,
    seatVacancy = 3,  // a duel seat was vacated; no headline
    roundLimit = 4,
};

struct HumanClient {
    uint64_t client = 0;  // the host's client number
    MonotonicTimeNs activityDeadline;
    bool idle = false;  // the idle timeout applies

    friend constexpr bool operator==(const HumanClient&, const HumanClient&) = default;
};

struct ActorKind {
    struct Bot {
        friend constexpr bool operator==(const Bot&, const Bot&) = default;
    };

    // Tags 0 human, 1 bot; a bot's brain is its slot's entry of Core::bots.
    std::variant<HumanClient, Bot> value;

    static ActorKind human(HumanClient client) { return {client}; }
    static ActorKind bot() { return {Bot{}}; }

    // The human's client record; null for a bot.
    static const HumanClient* humanOf(const ActorKind& kind) {
        return std::get_if<HumanClient>(&kind.value);
    }
    static bool isBot(const ActorKind& kind) { return std::holds_alternative<Bot>(kind.value); }

    friend constexpr bool operator==(const ActorKind&, const ActorKind&) = default;
};

inline constexpr uint8_t maxActorCaptures = 255;

struct Actor {
    ActorKind kind;
    std::string name;  // display name, bytes (an external text)
    QzGamelogicModel::RespawnTeam team = QzGamelogicModel::RespawnTeam::unassigned;
    GameTime joinTime;
    int64_t score = 0;  // frags in this match, may be negative
    int64_t damagePulse = 0;
    uint8_t captures = 0;  // held at 255
    PlayerInput input;
    PlayerLife life;
    ForcedViewState forcedView;

    // One more capture, held at 255.
    static uint8_t capturesAfterOneMore(uint8_t captures) {
        return captures == maxActorCaptures ? captures : static_cast<uint8_t>(captures + 1);
    }

    friend bool operator==(const Actor&, const Actor&) = default;
};

struct ActiveSlot {
    Actor actor;
    OccupantEpoch occupantEpoch;

    static ActorId actorId(SlotIndex slot, const ActiveSlot& active) {
        return ActorId{slot.value(), active.occupantEpoch};
    }

    friend bool operator==(const ActiveSlot&, const ActiveSlot&) = default;
};

struct SlotReservation {
    ReservationToken token;
    uint64_t client = 0;       // the host's client number
    MonotonicTimeNs deadline;  // swept after it

    friend constexpr bool operator==(const SlotReservation&, const SlotReservation&) = default;
};

struct SlotPhase {
    struct Free {
        friend constexpr bool operator==(const Free&, const Free&) = default;
    };

    // Tags 0 free, 1 reserved, 2 active.
    std::variant<Free, SlotReservation, ActiveSlot> value;

    static SlotPhase free() { return {Free{}}; }
    static SlotPhase reserved(SlotReservation reservation) { return {std::move(reservation)}; }
    static SlotPhase active(ActiveSlot active) { return {std::move(active)}; }

    static bool isFree(const SlotPhase& phase) { return std::holds_alternative<Free>(phase.value); }
    // The payloads; null when the phase is another one.
    static const SlotReservation* reservationOf(const SlotPhase& phase) {
        return std::get_if<SlotReservation>(&phase.value);
    }
    static const ActiveSlot* activeOf(const SlotPhase& phase) {
        return std::get_if<ActiveSlot>(&phase.value);
    }

    // The reservation's client, or the client of a human occupant; none for
    // a bot or a free slot.
    static std::optional<uint64_t> tryClient(const SlotPhase& phase);
    // The serial of the reservation's token; none for any other phase.
    static std::optional<ReservationSerial> tryReservationSerial(const SlotPhase& phase);

    friend bool operator==(const SlotPhase&, const SlotPhase&) = default;
};

// A default cell is an empty one.
struct SlotCell {
    CounterState occupantEpochs = CounterState::next(0);  // each new occupancy takes the next
    SlotPhase phase;

    friend bool operator==(const SlotCell&, const SlotCell&) = default;
};

// Occupant epochs at next 0, free.
inline const SlotCell emptySlotCell{};

using SlotTable = SharedCells<SlotCell, maxPlayerSlots>;

// The configured ordered challenge with its progress. The tracks never
// change after configuration, so they are shared between states.
struct ChallengeRun {
    Shared<std::vector<ChallengeTrack>> tracks;
    Challenge progress;
    std::optional<GameTime> finishedAt;  // the touch that completed it
    GameTime startedAt;                  // when it was configured

    friend bool operator==(const ChallengeRun&, const ChallengeRun&) = default;
};

// The end of a match decided during the open contact resolution.
struct PostMatchActor {
    ActorId actor;  // the winner
    MatchEndCause cause = MatchEndCause::fragLimit;

    friend constexpr bool operator==(const PostMatchActor&, const PostMatchActor&) = default;
};

struct Core {
    CounterState reservationSerials = CounterState::next(0);
    CounterState mapRevisions = CounterState::next(0);
    Rules rules;
    std::optional<Shared<InstalledWorld>> installedWorld;
    Shared<std::vector<RuntimeTrigger>> runtimeTriggers;  // at most 16384
    SlotTable slots;                                      // every cell an emptySlotCell
    EntityTable entities = EntityTable::empty();
    uint64_t rocketShots = 0;
    uint64_t rocketHits = 0;
    uint64_t railShots = 0;
    uint64_t railHits = 0;
    uint64_t shaftShots = 0;
    uint64_t shaftHits = 0;
    std::optional<ChallengeRun> challenge;
    std::optional<TrainingGoalState> trainingGoal;
    MatchState match;
    std::optional<SacrificeRoundState> sacrificeRound;
    std::optional<PostMatchActor> postMatchActor;
    GameplayRng rng;
    // The brain of the managed bot in each slot; the none brain is absent.
    SharedCells<BotBrain, maxPlayerSlots> bots;
    RewindHistory rewind;
    DeliveryState deliveries;
    MonotonicTimeNs monotonicNow;
    GameTime gameNow;
    MonotonicDurationNs clientTimeout;
    bool contactResolutionOpen = false;

    // Out of line: a Core is large, and its copies and moves are better
    // counted calls than inlined bodies at every site.
    Core() = default;
    Core(const Core&);
    Core(Core&&) noexcept;
    Core& operator=(const Core&);
    Core& operator=(Core&&) noexcept;
    ~Core();

    // A new machine's core: eight free slots, empty tables, no world, the
    // generator seeded with seed.
    static Core initial(const Rules& rules, MonotonicDurationNs clientTimeout, uint64_t seed);

    static const SlotCell& slotAt(const Core& core, SlotIndex slot) {
        return core.slots[slot.value()];
    }
    // The core with that slot replaced; take the core by move to avoid a copy.
    static Core setSlot(Core core, SlotIndex slot, SlotCell cell);
    static bool allSlotsFree(const Core& core);

    // The installed world; null before a map is installed.
    static const InstalledWorld* worldOf(const Core& core) {
        return core.installedWorld ? &core.installedWorld->get() : nullptr;
    }

    // The active slot whose occupant is exactly this identity; null otherwise.
    static const ActiveSlot* occupantOf(const Core& core, ActorId actor);
    // The body of the current occupant, alive or kept at death.
    static std::optional<AlivePlayer> tryActorBody(const Core& core, ActorId actor);
    static std::optional<QzGamelogicModel::Vec3F32> tryAlivePosition(const Core& core,
                                                                     ActorId actor);
    static std::optional<QzGamelogicModel::Vec3F32> tryDeadPosition(const Core& core,
                                                                    ActorId actor);

    // The whole-state invariant for a core of the machine with this epoch.
    static bool wellFormed(MachineEpoch epoch, const Core& core);

    friend bool operator==(const Core&, const Core&) = default;
};

// The core with the machine epoch and the revision every request names.
//
// The fields read as members (state.core, state.machineEpoch,
// state.revision) but cannot be written: a state that passed the whole-state
// invariant at its creation or its commit remembers that, so the check
// before the next command on it costs nothing, and a value that cannot
// change keeps that memory true. A changed state is a new value, built with
// the constructor, and is checked in full. The memory is no part of the
// state's equality or text form.
class VersionedState {
    Core core_;
    MachineEpoch machineEpoch_;
    Revision revision_;
    bool checked_ = false;  // passed the whole invariant under machineEpoch_

  public:
    const Core& core{core_};
    const MachineEpoch& machineEpoch{machineEpoch_};
    const Revision& revision{revision_};

    // A state that remembers no check; a core given by move is taken as it
    // is, any other copied.
    VersionedState(Core&& state, MachineEpoch epoch, Revision at)
        : core_(std::move(state)), machineEpoch_(epoch), revision_(at) {}
    VersionedState(const Core& state, MachineEpoch epoch, Revision at)
        : core_(state), machineEpoch_(epoch), revision_(at) {}

    // Copies carry the memory with the value; the references always name
    // this state's own fields. A moved-from state remembers nothing.
    VersionedState(const VersionedState& other)
        : core_(other.core_),
          machineEpoch_(other.machineEpoch_),
          revision_(other.revision_),
          checked_(other.checked_) {}
    VersionedState(VersionedState&& other) noexcept
        : core_(std::move(other.core_)),
          machineEpoch_(other.machineEpoch_),
          revision_(other.revision_),
          checked_(std::exchange(other.checked_, false)) {}
    VersionedState& operator=(const VersionedState& other) {
        core_ = other.core_;
        machineEpoch_ = other.machineEpoch_;
        revision_ = other.revision_;
        checked_ = other.checked_;
        return *this;
    }
    VersionedState& operator=(VersionedState&& other) noexcept {
        core_ = std::move(other.core_);
        machineEpoch_ = other.machineEpoch_;
        revision_ = other.revision_;
        checked_ = std::exchange(other.checked_, false);
        return *this;
    }
    ~VersionedState() = default;

    // Creation: the state when its core holds the whole invariant under the
    // epoch (checked in full), remembering that; none otherwise.
    static std::optional<VersionedState> tryChecked(Core state, MachineEpoch epoch, Revision at);
    // A commit on base: the state of base's epoch with this core and
    // revision when the core holds the whole invariant, remembering that;
    // none otherwise. When base remembers its check, the parts the core
    // shares with base's are not examined again; the answer is the same.
    static std::optional<VersionedState> tryCommitted(const VersionedState& base, Core state,
                                                      Revision at);
    // The same check on a state just built as a commit on base, in place:
    // true, remembering the pass, when its core holds the whole invariant;
    // false, remembering nothing, otherwise.
    static bool checkCommitted(VersionedState& next, const VersionedState& base);

    static MachineVersion version(const VersionedState& state) {
        return MachineVersion{state.machineEpoch_, state.revision_};
    }
    MachineVersion version() const { return version(*this); }

    // The core's invariant under the state's epoch; the revision takes no
    // part. Immediate for a state that remembers its check.
    static bool wellFormed(const VersionedState& state);
    // Whether the state remembers passing the check.
    static bool remembersCheck(const VersionedState& state) { return state.checked_; }

    friend bool operator==(const VersionedState& a, const VersionedState& b) {
        return a.core_ == b.core_ && a.machineEpoch_ == b.machineEpoch_ &&
               a.revision_ == b.revision_;
    }
};

// The core with one more rewind frame: the alive occupants' poses by slot,
// the alive NPCs, and the core's game time. Taken before the time moves;
// take the core by move to avoid a copy.
Core retainRewindFrame(Core core);
void retainRewindFrameInPlace(Core& core);

// What the host is owed for one slot: a reservation's "prepare-human", or a
// human occupant's pending forced view; nothing for a free slot or a bot.
std::optional<Delivery> pendingDeliveryAt(const Core& core, SlotIndex slot);

// The host's pending deliveries of the 8 slots, by slot index.
PendingDeliveries pendingDeliveries(const Core& core);

}  // namespace QzGameMachine
