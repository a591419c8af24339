// Random frames and host commands through the native step on the small
// world, for the property test and its long run outside CI. Header-only so
// that the driver in bench/drivers shares it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "machine/Frame.hpp"
#include "machine/bridge/FrameRequest.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/FrameError.hpp"
#include "tests/machine/FrameFixtures.hpp"
#include "tests/support/SequenceDraws.hpp"

namespace QzGameMachine::FrameFixtures {

struct FrameSequenceOutcome {
    uint64_t steps = 0;
    uint64_t frames = 0;
    uint64_t refusedFrames = 0;
    uint64_t frameCommits = 0;
    uint64_t commands = 0;
    uint64_t refusedCommands = 0;
    uint64_t scenes = 0;
    // The first fault: a state that fails the full invariant, a refusal that
    // changed its state, a frame whose revision is not raised by its commit
    // count, effects other than the commits' own, or a refusal naming a
    // broken invariant. Empty when none.
    std::string fault;
};

using TestStates::SequenceDraws;

inline FrameInput someFrame(SequenceDraws& d, const VersionedState& state, uint64_t& hostNs) {
    FrameInput input;
    input.epoch = d.chance(2) ? MachineEpoch{state.machineEpoch.value + 1} : state.machineEpoch;
    input.tick = 0;
    input.deltaMs = d.chance(3) ? (d.chance(50) ? 0 : 65 + d.below(1000)) : 1 + d.below(64);
    if (d.chance(5))
        hostNs = hostNs > 2'000'000 ? hostNs - d.below(2'000'000) : 0;
    else
        hostNs += input.deltaMs * 1'000'000;
    input.nowNs = hostNs;
    input.antilagMask = static_cast<uint32_t>(d.below(4));
    input.antilagMaxMs = static_cast<uint16_t>(d.below(400));
    return input;
}

inline Command someHostCommand(SequenceDraws& d, const Core& core) {
    const ActorId actor{d.below(9), OccupantEpoch{d.below(2)}};
    const View aim{static_cast<int64_t>(d.below(65536)) - 32768,
                   static_cast<int64_t>(d.below(16384)) - 8192};
    switch (d.below(16)) {
        case 0:
        case 1:
        case 2:
        case 3: {
            PlayerInput input;
            input.view = aim;
            input.gameTime = core.gameNow.value;
            input.forward = d.chance(50);
            input.back = d.chance(10);
            input.left = d.chance(20);
            input.right = d.chance(20);
            input.jump = d.chance(20);
            input.fire1 = d.chance(25);
            input.fire2 = d.chance(25);
            input.fire3 = d.chance(25);
            input.ready = d.chance(30);
            input.kill = d.chance(2);
            const uint64_t back = d.below(300);
            const std::optional<uint64_t> viewTime =
                d.chance(70) && core.gameNow.value >= back
                    ? std::optional<uint64_t>(core.gameNow.value - back)
                    : std::nullopt;
            return Command::latchPlayerInput{actor, input, static_cast<int64_t>(d.below(1000)),
                                             viewTime};
        }
        case 4:
            return Command::startMatch{};
        case 5:
            return Command::addBot{};
        case 6:
            return Command::initializeBotBrain{actor, d.next(),
                                               static_cast<BotProfile>(d.below(5))};
        case 7:
            return Command::removeBot{actor};
        case 8:
            return d.chance(50) ? Command(Command::toSpectator{actor})
                                : Command(Command::toPlayer{actor});
        case 9:
            return Command::playerSuicide{actor};
        case 10:
            return Command::spawnNpc{
                NpcLoadout{static_cast<WeaponSupply>(d.below(3)),
                           static_cast<WeaponSupply>(d.below(3)),
                           static_cast<WeaponSupply>(d.below(3))},
                NpcPose{TestStates::at(static_cast<float>(d.below(2000)) - 1000, 24,
                                       static_cast<float>(d.below(2000)) - 1000),
                        static_cast<int64_t>(d.below(65536))},
                d.next(), static_cast<BotProfile>(d.below(5))};
        case 11: {
            const RuleKey keys[] = {RuleKey::fragLimit,  RuleKey::timeLimit,  RuleKey::noWeapon,
                                    RuleKey::railDamage, RuleKey::selfDamage, RuleKey::noItem};
            const RuleKey key = keys[d.below(6)];
            const uint64_t value = key == RuleKey::timeLimit ? d.below(20000) : d.below(8);
            return Command::changeRules{value, key};
        }
        case 12:
            return Command::forceReadyAll{};
        case 13:
            return Command::respawn{actor};
        case 14:
            return Command::fireWeapon{actor, aim, FireWeaponTiming{},
                                       static_cast<uint8_t>(d.below(3))};
        default:
            return Command::changeMode{static_cast<RespawnMode>(d.below(8))};
    }
}

// The state checked in full, as a freshly built value is.
inline bool fullyWellFormed(const VersionedState& state) {
    return VersionedState::tryChecked(state.core, state.machineEpoch, state.revision).has_value();
}

inline bool namesBrokenInvariant(const Error& error) {
    return std::holds_alternative<Error::internalInvariantViolation>(error.value);
}

// The alive or dead bots whose slots hold the empty brain, in slot order.
inline std::vector<ActorId> brainlessBots(const Core& core) {
    std::vector<ActorId> bots;
    for (const SlotIndex slot : slotIndices) {
        const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
        if (active != nullptr && ActorKind::isBot(active->actor.kind) &&
            std::holds_alternative<BotBrain::None>(core.bots[slot.value()].value))
            bots.push_back(ActiveSlot::actorId(slot, *active));
    }
    return bots;
}

// One host command through the native step with the sequence's checks: the
// state advances on a commit; false after a fault, recorded in out.
inline bool hostCommandChecked(const NativeWorld& world, VersionedState& state,
                               const Command& command, FrameSequenceOutcome& out) {
    ++out.commands;
    const VersionedState before = state;
    std::expected<Commit, Error> result =
        Bridge::Native::executeFrameRequest(world.view(), state, requestOn(state, command));
    if (!result) {
        ++out.refusedCommands;
        if (!(state == before))
            out.fault = "a refused command changed the state";
        else if (namesBrokenInvariant(result.error()))
            out.fault = "command refused: " + repr(result.error());
        return out.fault.empty();
    }
    if (result->state.revision.value != before.revision.value + 1)
        out.fault = "a command's revision is not the next one";
    else if (!fullyWellFormed(result->state))
        out.fault = "a command's state breaks the invariant";
    if (!out.fault.empty())
        return false;
    state = std::move(result->state);
    return true;
}

// Runs steps frames and host commands from seed on the world; a fresh scene
// every 3000 steps. Stops at the first fault.
inline FrameSequenceOutcome runFrameSequences(const NativeWorld& world, uint64_t seed,
                                              uint64_t steps) {
    FrameSequenceOutcome out;
    SequenceDraws d{seed};
    std::optional<VersionedState> state;
    uint64_t hostNs = 0;
    for (; out.steps < steps; ++out.steps) {
        if (out.steps % 3000 == 0) {
            state = scene(world, static_cast<RespawnMode>(d.below(8)));
            hostNs = 0;
            ++out.scenes;
        }
        if (d.chance(60)) {
            ++out.frames;
            const VersionedState before = *state;
            const FrameInput input = someFrame(d, *state, hostNs);
            uint64_t commits = 0;
            uint64_t effects = 0;
            const FrameStep inner = world.step();
            const FrameStep counting = [&](const VersionedState& s, const Request& r) {
                std::expected<Commit, Error> result = inner(s, r);
                if (result) {
                    ++commits;
                    effects += result->effects.size();
                }
                return result;
            };
            std::expected<FrameReport, FrameError> result =
                Machine::runFrameWith(counting, *state, input);
            if (!result) {
                ++out.refusedFrames;
                if (!(*state == before))
                    out.fault = "a refused frame changed the state";
                else if (const auto* m = std::get_if<FrameError::machine>(&result.error().value);
                         m != nullptr && namesBrokenInvariant(m->error))
                    out.fault = "frame refused: " + repr(result.error());
                if (!out.fault.empty())
                    return out;
                continue;
            }
            out.frameCommits += commits;
            if (result->state.revision.value != before.revision.value + commits)
                out.fault = "a frame's revision is not raised by its commits";
            else if (result->effects.size() != effects)
                out.fault = "a frame's effects are not its commits' effects";
            else if (!fullyWellFormed(result->state))
                out.fault = "a frame's state breaks the invariant";
            if (!out.fault.empty())
                return out;
            state = std::move(result->state);
            continue;
        }
        const Command command = someHostCommand(d, state->core);
        if (!hostCommandChecked(world, *state, command, out))
            return out;
        // The host gives every bot it adds a brain at once; a frame refuses
        // an alive bot without one. Left out now and then, so that frames
        // refused midway stay covered.
        if (std::holds_alternative<Command::addBot>(command.value) && !d.chance(5)) {
            for (const ActorId bot : brainlessBots(state->core)) {
                const Command brain = Command::initializeBotBrain{
                    bot, d.next(), static_cast<BotProfile>(d.below(5))};
                if (!hostCommandChecked(world, *state, brain, out))
                    return out;
            }
        }
    }
    return out;
}

}  // namespace QzGameMachine::FrameFixtures
