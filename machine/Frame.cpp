/*
 * Runs one game frame as a chain of commands, each applied by the caller's step function to the
 * state the previous one left. FrameRun computes a result in its spare place, and adopt then makes
 * that place current and gathers its effects, so a refused command leaves the current state
 * untouched. commit turns a refusal into the end of the frame, attempt passes over it, and
 * respawning sorts refusals by kind. runFrameWith validates the input, fixes the order of the
 * commands and has report hand out the final state with the effects.
 */
#include "machine/Frame.hpp"

#include <iterator>
#include <utility>
#include <variant>

#include "machine/step/InputLatch.hpp"

namespace QzGameMachine {

namespace {

constexpr uint8_t railWeapon = Command::fireWeapon::rail;
constexpr uint8_t rocketWeapon = Command::fireWeapon::rocket;
constexpr uint8_t shaftWeapon = Command::fireWeapon::shaft;

// Anti-lag mask bits.
constexpr uint32_t railAntilagBit = 1;
constexpr uint32_t shaftAntilagBit = 2;

// The request carries the version of the state it is built from, so it must be passed to the step
// together with that same state.
Request requestOn(const VersionedState& state, Command command) {
    return Request{VersionedState::version(state), std::move(command), requestSchemaVersion};
}

bool postMatch(const FrameRun& run) {
    return run.state().core.match.phase == MatchPhase::postMatch;
}

// The weapon the latched buttons fire, the disabled ones passed over; none
// when no enabled weapon's button is held.
std::optional<uint8_t> tryHeldWeapon(const PlayerInput& input, uint32_t noWeapon) {
    // Rail goes before rocket and rocket before shaft. A disabled weapon does not block the next:
    // with fire1 and fire2 held and rail disabled, the rocket fires.
    if ((noWeapon & railDisabledBit) == 0 && input.fire1) return railWeapon;
    if ((noWeapon & rocketDisabledBit) == 0 && input.fire2) return rocketWeapon;
    if (input.fire3) {
        if ((noWeapon & shaftDisabledBit) == 0) return shaftWeapon;
        return std::nullopt;
    }
    return std::nullopt;
}

bool antilagOn(uint32_t mask, uint8_t weapon) {
    if (weapon == railWeapon) return (mask & railAntilagBit) != 0;
    if (weapon == shaftWeapon) return (mask & shaftAntilagBit) != 0;
    return false;
}

FireWeaponTiming heldFireTiming(const ActiveSlot& active, uint8_t weapon, const FrameInput& input) {
    if (ActorKind::humanOf(active.actor.kind) == nullptr) return botFireTiming;
    const PlayerInput& latched = active.actor.input;
    const std::optional<RewindClaim> claim = tryRewindClaimFor(active, weapon);
    // Without a usable claim the shot still carries its input sequence, but both times are zero
    // and anti-lag is off whatever the mask says.
    if (!claim) return FireWeaponTiming{latched.sequence, 0, 0, input.antilagMaxMs, false};
    return FireWeaponTiming{latched.sequence, latched.gameTime, claim->viewTimeMs,
                            input.antilagMaxMs, antilagOn(input.antilagMask, weapon)};
}

bool deadAndDue(const ActiveSlot& active, GameTime now) {
    const auto* dead = std::get_if<DeadPlayer>(&active.actor.life.value);
    // The due time itself counts: a respawn set for 5000 is due when the clock reads 5000.
    return dead != nullptr && dead->respawnAt.value <= now.value;
}

}  // namespace

// The step reads the current state while its result is written to the other place, so neither
// overwrites the other. The returned reference lasts until the spare place is filled again.
FrameRun::StepResult& FrameRun::stepInSpare(const FrameStep& step, Command command) {
    const VersionedState& on = state();
    const Request request = requestOn(on, std::move(command));
    return places_[spareIndex()].fill([&] { return step(on, request); });
}

// Makes a result current and appends its effects. The subtraction cannot wrap because the gathered
// effects stay within the budget: with a budget of 10 and 8 held, a commit of 3 is refused since 3
// > 2. A refusal leaves effects_, current_ and last_ unchanged.
FrameRun::Outcome FrameRun::adopt(Commit& commit) {
    // Checked before appending: the same answer, and a refused frame never
    // grows its list past the budget.
    if (commit.effects.size() > maxFrameEffects - effects_.size())
        return std::unexpected(FrameError::effectBudgetExhausted{});
    std::vector<TransientEffect> added = std::move(commit.effects).take();
    if (effects_.empty())
        effects_ = std::move(added);
    else
        effects_.insert(effects_.end(), std::make_move_iterator(added.begin()),
                        std::make_move_iterator(added.end()));
    // `commit` must already lie in the spare place, since that place becomes current here and
    // last_ keeps a pointer into it.
    current_ = spareIndex();
    last_ = &commit;
    return {};
}

FrameRun::Outcome FrameRun::commit(const FrameStep& step, FrameRun& run, Command command) {
    StepResult& result = run.stepInSpare(step, std::move(command));
    if (!result) return std::unexpected(FrameError::machine{std::move(result.error())});
    return run.adopt(*result);
}

// A refused command is dropped and the frame goes on from the same state. An exhausted effect
// budget is still returned as an error.
FrameRun::Outcome FrameRun::attempt(const FrameStep& step, FrameRun& run, Command command) {
    StepResult& result = run.stepInSpare(step, std::move(command));
    if (!result) return {};
    return run.adopt(*result);
}

// A commit made elsewhere is first moved into the spare place, because adopt keeps its address.
FrameRun::Outcome FrameRun::absorb(FrameRun& run, Commit&& commit) {
    StepResult& kept = run.places_[run.spareIndex()].fill(
        [&] { return StepResult(std::in_place, std::move(commit)); });
    return run.adopt(*kept);
}

const ActiveSlot* FrameRun::activeAt(const FrameRun& run, SlotIndex slot) {
    return SlotPhase::activeOf(Core::slotAt(run.state().core, slot).phase);
}

// Moves the state and effects out, so the run is spent afterwards. If nothing was adopted, the
// base state is reported.
std::expected<FrameReport, FrameError> FrameRun::report(FrameRun& run) {
    if (run.last_ == nullptr)
        return std::expected<FrameReport, FrameError>(std::in_place, *run.base_,
                                                      std::move(run.effects_));
    return std::expected<FrameReport, FrameError>(std::in_place, std::move(run.last_->state),
                                                  std::move(run.effects_));
}

FrameRun::Outcome FrameRun::decideBots(const FrameStep& step, FrameRun& run,
                                       uint64_t botInaccuracyBits) {
    for (const SlotIndex slot : slotIndices) {
        const ActiveSlot* active = activeAt(run, slot);
        if (active == nullptr || !ActorKind::isBot(active->actor.kind) ||
            !std::holds_alternative<AlivePlayer>(active->actor.life.value))
            continue;
        // The id is taken before the commit, which replaces the state `active` points into.
        const ActorId actor = ActiveSlot::actorId(slot, *active);
        if (Outcome next = commit(step, run, Command::decideBot{actor, botInaccuracyBits}); !next)
            return next;
    }
    return {};
}

FrameRun::Outcome FrameRun::fireHeldWeapons(const FrameStep& step, FrameRun& run,
                                            const FrameInput& input) {
    for (const SlotIndex slot : slotIndices) {
        // Looked up anew for each slot, so a player is judged by the state that shots from lower
        // slots have left.
        const ActiveSlot* active = activeAt(run, slot);
        if (active == nullptr) continue;
        const std::optional<uint8_t> weapon =
            tryHeldWeapon(active->actor.input, run.state().core.rules.noWeapon);
        if (!weapon) continue;
        Command::fireWeapon fire{ActiveSlot::actorId(slot, *active), active->actor.input.view,
                                 heldFireTiming(*active, *weapon, input), *weapon};
        if (Outcome next = attempt(step, run, std::move(fire)); !next) return next;
    }
    return {};
}

// Gives the lowest slot that is dead, due and not marked refused; after the match nobody is due.
std::optional<ActorId> FrameRun::tryDueRespawn(const FrameRun& run, const RefusedSlots& refused) {
    if (postMatch(run)) return std::nullopt;
    for (const SlotIndex slot : slotIndices) {
        if (refused[slot.value()]) continue;
        const ActiveSlot* active = activeAt(run, slot);
        if (active != nullptr && deadAndDue(*active, run.state().core.gameNow))
            return ActiveSlot::actorId(slot, *active);
    }
    return std::nullopt;
}

// Names the refusals that put off one player's respawn; any other error ends the frame.
bool respawnRefusalIsDeferred(const Error& error) {
    return std::holds_alternative<Error::respawnNotDue>(error.value) ||
           std::holds_alternative<Error::teamAssignmentRequired>(error.value) ||
           std::holds_alternative<Error::mapNotInstalled>(error.value) ||
           std::holds_alternative<Error::missingSpawn>(error.value) ||
           std::holds_alternative<Error::ineligibleSpawn>(error.value) ||
           std::holds_alternative<Error::unsupportedTelefragResources>(error.value);
}

// Each pass searches again from the first slot and settles at most one player. Slots are marked
// refused for this call only, so a deferred player is tried again next frame.
FrameRun::Outcome FrameRun::respawnDuePlayers(const FrameStep& step, uint64_t passes,
                                              FrameRun& run) {
    RefusedSlots refused{};
    for (uint64_t pass = 0; pass < passes; ++pass) {
        const std::optional<ActorId> due = tryDueRespawn(run, refused);
        if (!due) continue;
        StepResult& result = run.stepInSpare(step, Command::respawn{*due});
        if (!result) {
            if (!respawnRefusalIsDeferred(result.error()))
                return std::unexpected(FrameError::machine{std::move(result.error())});
            // Without this mark the same slot would be picked in each remaining pass: a refused
            // slot 2 would keep a due slot 5 from its turn.
            refused[due->slot] = true;
            continue;
        }
        if (Outcome next = run.adopt(*result); !next) return next;
    }
    return {};
}

// A claim counts only for rail or shaft, with the matching weapon code, and only while the player
// is alive in the very pose it names. A claim for pose revision 7 is ignored once the body is at
// 8.
std::optional<RewindClaim> tryRewindClaimFor(const ActiveSlot& active, uint8_t weapon) {
    const std::optional<RewindClaim>& claim = active.actor.input.rewindClaim;
    if (!claim) return std::nullopt;
    if (weapon == railWeapon) {
        if (claim->weaponCode != railClaimCode) return std::nullopt;
    } else if (weapon == shaftWeapon) {
        if (claim->weaponCode != shaftClaimCode) return std::nullopt;
    } else {
        return std::nullopt;
    }
    const auto* body = std::get_if<AlivePlayer>(&active.actor.life.value);
    if (body == nullptr || body->poseRevision.value != claim->poseRevision) return std::nullopt;
    return claim;
}

namespace Machine {

std::expected<FrameReport, FrameError> runFrameWith(const FrameStep& step,
                                                    const VersionedState& state,
                                                    const FrameInput& input) {
    // Both input checks come before any step, so a bad epoch or delta runs no command.
    if (input.epoch != state.machineEpoch)
        return std::unexpected(FrameError::wrongEpoch{state.machineEpoch, input.epoch});
    if (input.deltaMs == 0 || input.deltaMs > maxFrameDeltaMs)
        return std::unexpected(FrameError::invalidDelta{input.deltaMs});

    FrameRun run{state};
    FrameRun::Outcome outcome;
    // Once a step has failed, the later ones are skipped and the first error is kept.
    const auto then = [&](auto&& next) {
        if (outcome) outcome = next();
    };
    const auto commitCommand = [&](Command command) {
        then([&] { return FrameRun::commit(step, run, std::move(command)); });
    };

    commitCommand(Command::sweepTimeouts{MonotonicTimeNs{input.nowNs}});
    commitCommand(Command::advanceGameBy{input.deltaMs});
    // The outcome is checked before the phase is read, so a failed command is reported as an error
    // and not as a finished frame. A match that ends during the clock advance returns just below,
    // without movement, shots or respawns.
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (postMatch(run)) return FrameRun::report(run);

    commitCommand(Command::advanceNpcs{input.deltaMs, npcInaccuracyBits});
    then([&] {
        // Read when this step runs, so it comes from the state after the NPC command.
        const uint64_t bits = run.state().core.rules.botInaccuracy;
        return FrameRun::decideBots(step, run, bits);
    });
    // The narrowing keeps the value only as long as maxFrameDeltaMs is at most 255.
    commitCommand(Command::allMovement{static_cast<uint8_t>(input.deltaMs)});
    // Held weapons fire after movement, so the step sees the moved state, and before projectiles
    // advance, so a projectile launched now is already in the state for that command.
    then([&] { return FrameRun::fireHeldWeapons(step, run, input); });
    commitCommand(Command::advanceProjectilesBy{input.deltaMs});
    commitCommand(Command::resolveFrameContacts{});
    // One pass per player slot is enough to respawn or defer each due player once.
    then([&] { return FrameRun::respawnDuePlayers(step, maxPlayerSlots, run); });
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return FrameRun::report(run);
}

}  // namespace Machine

}  // namespace QzGameMachine
