// One server tick as one machine frame: a fixed sequence of ordinary
// commands (timeouts, time advance, NPCs, bot decisions, movement, held
// fire, projectile flight, contacts, due respawns), each issued through the
// caller's per-request step and committed as its own revision. The frame
// succeeds whole, with every effect in commit order, or is refused whole
// with a FrameError; the caller's state is never touched.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <new>
#include <optional>
#include <vector>

#include "machine/commit/Commit.hpp"
#include "machine/types/Body.hpp"
#include "machine/types/Candidate.hpp"
#include "machine/types/Command.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/FrameError.hpp"
#include "machine/types/Identity.hpp"
#include "machine/types/SlotIndex.hpp"

namespace QzGameMachine {

// The longest frame the machine accepts, in milliseconds.
inline constexpr uint64_t maxFrameDeltaMs = 64;
// The number of commits the effect budget is sized for; nothing counts the
// frame's commands.
inline constexpr uint64_t maxFrameCommands = 29;
inline constexpr uint64_t maxFrameEffects = maxFrameCommands * 4080;
static_assert(maxFrameEffects == 118320);
// The aim inaccuracy every NPC advance gets: the double 1500.0.
inline constexpr uint64_t npcInaccuracyBits = 0x4097700000000000;
// A bot's held fire: no sequence, no times, no rewind.
inline constexpr FireWeaponTiming botFireTiming{};

// The host's frame record as the frame reads it. The tick is checked by the
// interface before the frame runs; the frame never reads it.
struct FrameInput {
    MachineEpoch epoch;
    uint64_t tick = 0;
    uint64_t deltaMs = 0;
    uint64_t nowNs = 0;
    uint32_t antilagMask = 0;  // bit 0 rail, bit 1 shaft
    uint16_t antilagMaxMs = 0;

    friend constexpr bool operator==(const FrameInput&, const FrameInput&) = default;
};

// What a successful frame hands back: the final state and every effect of
// every commit, in commit order.
struct FrameReport {
    VersionedState state;
    std::vector<TransientEffect> effects;

    friend bool operator==(const FrameReport&, const FrameReport&) = default;
};

// The per-request step the frame issues its commands through: a commit of
// the request on the state, or the error refusing it.
using FrameStep =
    std::function<std::expected<Commit, Error>(const VersionedState&, const Request&)>;

// The slots a frame's respawn passes have met refused, by slot index.
using RefusedSlots = std::array<bool, maxPlayerSlots>;

// The frame's working value: the state so far and the effects so far. The
// run starts on the caller's state without copying it; each commit is built
// by the step straight into one of the run's two places and its state stays
// there, the other place holding the state before it until the next commit
// is built over that one. The helpers change the run in place, and a refused
// command leaves it as it was, so nothing of the caller's is ever written.
// A run is not copied or moved while it works: its cores are large.
class FrameRun {
  public:
    using Outcome = std::expected<void, FrameError>;

  private:
    using StepResult = std::expected<Commit, Error>;

    // A step's result, built where it is kept: the step's return value is
    // the place's own, with no move of its core on the way.
    class Place {
        union {
            StepResult result_;
        };
        bool full_ = false;

      public:
        Place() {}
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        ~Place() { clear(); }

        void clear() {
            if (full_) {
                full_ = false;
                result_.~StepResult();
            }
        }
        template <typename Make>
        StepResult& fill(Make&& make) {
            clear();
            ::new (static_cast<void*>(&result_)) StepResult(make());
            full_ = true;
            return result_;
        }
    };

    const VersionedState* base_;
    std::array<Place, 2> places_;
    Commit* last_ = nullptr;  // the last commit taken, in places_[current_]
    size_t current_ = 0;
    std::vector<TransientEffect> effects_;

    // The place the next commit is built in: never the last commit's.
    size_t spareIndex() const { return last_ == nullptr ? 0 : 1 - current_; }
    // The step's answer to the command on the run's state, built in the
    // spare place.
    StepResult& stepInSpare(const FrameStep& step, Command command);
    // Takes the commit built in the spare place into the run.
    Outcome adopt(Commit& commit);

  public:
    // A run on base, which must outlive it, with the effects before it.
    explicit FrameRun(const VersionedState& base, std::vector<TransientEffect> effects = {})
        : base_(&base), effects_(std::move(effects)) {}
    FrameRun(const FrameRun&) = delete;
    FrameRun& operator=(const FrameRun&) = delete;

    // The state so far: the caller's until the first commit.
    const VersionedState& state() const { return last_ != nullptr ? last_->state : *base_; }
    const std::vector<TransientEffect>& effects() const { return effects_; }

    // The command as a request on the run's state; a refusal fails the frame
    // with machine.
    static Outcome commit(const FrameStep& step, FrameRun& run, Command command);
    // The same, except that a refusal leaves the run as it was.
    static Outcome attempt(const FrameStep& step, FrameRun& run, Command command);
    // The commit's effects after the run's; effectBudgetExhausted when the
    // frame would then hold more than maxFrameEffects, the run unchanged.
    static Outcome absorb(FrameRun& run, Commit&& commit);

    // The slot's occupant in the run's current core; null when the slot is
    // not active. Good until the run next changes.
    static const ActiveSlot* activeAt(const FrameRun& run, SlotIndex slot);

    // The final state and effects, taken from the run, which is spent.
    static std::expected<FrameReport, FrameError> report(FrameRun& run);

    // One decide-bot for each slot, in slot order, whose occupant is an
    // alive bot.
    static Outcome decideBots(const FrameStep& step, FrameRun& run, uint64_t botInaccuracyBits);
    // One attempted fire-weapon for each active slot holding the button of
    // an enabled weapon, in slot order, aimed along the latched view.
    static Outcome fireHeldWeapons(const FrameStep& step, FrameRun& run, const FrameInput& input);
    // The first active slot, in slot order and not among refused, whose
    // occupant is dead with its respawn time reached; none after the match.
    static std::optional<ActorId> tryDueRespawn(const FrameRun& run, const RefusedSlots& refused);
    // Up to passes respawns, each of the first due slot. A respawn the state
    // refuses for a reason the player can outlive (not yet allowed, no team,
    // no site) leaves the player dead for the next frame and its slot passed
    // over in this one; any other refusal fails the frame.
    static Outcome respawnDuePlayers(const FrameStep& step, uint64_t passes, FrameRun& run);
};

// The occupant's latched rewind claim for a rail or shaft shot: none for the
// rocket, without a claim, for a claim of another weapon (1 rail, 2 shaft),
// and unless the occupant is alive with the claim's pose revision.
std::optional<RewindClaim> tryRewindClaimFor(const ActiveSlot& active, uint8_t weapon);

// Whether a respawn refused with this error leaves the frame going on.
bool respawnRefusalIsDeferred(const Error& error);

namespace Machine {

// One frame on state: wrongEpoch before invalidDelta (1 to 64 ms), then the
// frame's commands through step. state is only read.
std::expected<FrameReport, FrameError> runFrameWith(const FrameStep& step,
                                                    const VersionedState& state,
                                                    const FrameInput& input);

}  // namespace Machine

}  // namespace QzGameMachine
