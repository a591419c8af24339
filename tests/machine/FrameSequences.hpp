// Random frames and host commands through the native step on the small
// world, for the property test and its long run outside CI. Beside players'
// commands it draws rule changes over every key's whole accepted range and
// its edges, and mode changes on worlds with and without capture-the-flag
// bases and sacrifice markers. A frame may be refused only for a cause drawn
// on purpose, marked when drawn; any other refusal, and a second refusal
// without a new cause in between, is a fault. Header-only so that the driver
// in bench/drivers shares it.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <expected>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "machine/Frame.hpp"
#include "machine/bridge/FrameRequest.hpp"
#include "machine/types/Command.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/FrameError.hpp"
#include "machine/types/Rules.hpp"
#include "tests/machine/FrameFixtures.hpp"
#include "tests/support/SequenceDraws.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine::FrameFixtures {

using TestStates::SequenceDraws;

// The causes a frame may be refused for, each drawn on purpose.
enum class FrameRefusalCause : uint8_t { wrongEpoch, invalidDelta, botWithoutBrain };
inline constexpr size_t frameRefusalCauseCount = 3;
inline constexpr const char* frameRefusalCauseNames[frameRefusalCauseCount] = {
    "wrong epoch", "invalid delta", "bot without brain"};

// The installed worlds of the scenes: the builder's world with both
// capture-the-flag bases and the sacrifice markers, without either or both,
// or with a base numbered like a flag.
enum class SceneWorld : uint8_t { full, noCtfBases, noSacrifice, bare, flagNumberedBase };
inline constexpr size_t sceneWorldCount = 5;

struct FrameSequenceOutcome {
    uint64_t steps = 0;
    uint64_t frames = 0;
    uint64_t refusedFrames = 0;
    uint64_t frameCommits = 0;
    uint64_t commands = 0;
    uint64_t refusedCommands = 0;
    uint64_t scenes = 0;
    std::array<uint64_t, frameRefusalCauseCount> refusedByCause{};
    uint64_t ruleDraws = 0;
    uint64_t ruleCommits = 0;
    uint64_t modeDraws = 0;
    uint64_t modeCommits = 0;
    // The first fault, with its step: a state that fails the full invariant,
    // a refusal that changed its state, a frame whose revision is not raised
    // by its commit count, effects other than the commits' own, a command
    // refusal naming a broken invariant, or a frame refused for no cause
    // drawn. Empty when none.
    std::string fault;
};

// What a run shows a watcher of every step: the state the step was made on
// and its result (a refused step leaves that state as it was).
struct FrameSequenceWatch {
    std::function<void(const VersionedState&, const std::expected<Commit, Error>&)> command;
    std::function<void(const VersionedState&, const std::expected<FrameReport, FrameError>&)> frame;
};

// ---- Scenes ----

// Whether a scene in the mode stands on the world: capture the flag needs
// bases without a flag's number, sacrifice its markers.
inline bool sceneWorldServes(SceneWorld world, RespawnMode mode) {
    if (mode == RespawnMode::ctf)
        return world == SceneWorld::full || world == SceneWorld::noSacrifice;
    if (mode == RespawnMode::sacrifice)
        return world != SceneWorld::noSacrifice && world != SceneWorld::bare;
    return true;
}

// The scene on the chosen world. The bases stand under the two humans, so
// that flags are taken and carried from the first frames on.
inline VersionedState sceneOn(const NativeWorld& native, RespawnMode mode, SceneWorld world) {
    VersionedState state = scene(native, mode);
    Core core = state.core;
    TestStates::editWorld(core, [&](InstalledWorld& w) {
        if (w.ctfBases) {
            // Slot 0 (cyan) stands at (-900, 24, -300), slot 1 (gold) at
            // (-600, 24, 300): each on the other team's base.
            w.ctfBases->first.position = TestStates::at(-600, 0, 300);
            w.ctfBases->second.position = TestStates::at(-900, 0, -300);
        }
        if (world == SceneWorld::noCtfBases || world == SceneWorld::bare) w.ctfBases.reset();
        if (world == SceneWorld::noSacrifice || world == SceneWorld::bare)
            w.sacrificeLayout.reset();
        if (world == SceneWorld::flagNumberedBase && w.ctfBases)
            w.ctfBases->second.entityNumber = 15;
    });
    return VersionedState{std::move(core), state.machineEpoch, state.revision};
}

// ---- Rule values ----

inline uint64_t rulePatternOf(uint64_t v) {
    return v;
}
inline uint64_t rulePatternOf(int64_t v) {
    return static_cast<uint64_t>(v);
}
inline uint64_t rulePatternOf(uint32_t v) {
    return v;
}
inline uint64_t rulePatternOf(int16_t v) {
    return static_cast<uint16_t>(v);
}
inline uint64_t rulePatternOf(bool v) {
    return v ? 1 : 0;
}
inline uint64_t rulePatternOf(QzGamelogicModel::F32Bits v) {
    return v.bits;
}

// The value the key carries for the rules as they stand.
inline uint64_t ruleValueOf(const Rules& rules, RuleKey key) {
    switch (key) {
#define QZ_FRAME_SEQUENCE_RULE_VALUE(name, wire, accepts, field) \
    case RuleKey::name:                                          \
        return rulePatternOf(rules.field);
        QZ_RULE_KEYS(QZ_FRAME_SEQUENCE_RULE_VALUE)
#undef QZ_FRAME_SEQUENCE_RULE_VALUE
    }
    return 0;
}

enum class RuleValueKind : uint8_t { range, armorFactor, nonZeroFloat, finiteDouble };

struct RuleKeyRange {
    RuleValueKind kind = RuleValueKind::range;
    uint64_t lo = 0;
    uint64_t hi = 0;
};

// What the key accepts, read from the machine's own check: the float keys by
// their patterns, a range by its bounds (each range is one interval).
inline RuleKeyRange ruleKeyRangeOf(RuleKey key) {
    constexpr uint64_t one = 0x3F800000u;
    if (supports(key, 0x7FEFFFFFFFFFFFFFull)) return {RuleValueKind::finiteDouble, 0, 0};
    if (supports(key, one) && supports(key, 0x3F000000u) && !supports(key, 0x3F800001u) &&
        supports(key, 0))
        return {RuleValueKind::armorFactor, 0, 0};
    if (supports(key, 0x80000000u) && supports(key, 0x7F7FFFFFu) && supports(key, one))
        return {RuleValueKind::nonZeroFloat, 0, 0};
    RuleKeyRange range;
    range.lo = supports(key, 0) ? 0 : 1;
    uint64_t lo = range.lo;
    uint64_t hi = uint64_t{1} << 33;  // no range reaches it
    while (hi - lo > 1) {
        const uint64_t mid = lo + (hi - lo) / 2;
        (supports(key, mid) ? lo : hi) = mid;
    }
    range.hi = lo;
    return range;
}

// A stable single-precision pattern of any sign and exponent.
inline uint64_t someStableF32(SequenceDraws& d) {
    const uint64_t sign = d.chance(50) ? 0x80000000u : 0;
    const uint64_t exponent = 1 + d.below(254);
    return sign | exponent << 23 | d.below(uint64_t{1} << 23);
}

inline uint64_t someF32Value(SequenceDraws& d, bool armorFactor) {
    constexpr uint64_t edges[] = {
        0x00000000u,     // +0.0, refused where not accepted
        0x80000000u,     // -0.0
        0x00800000u,     // the smallest normal
        0x80800000u,     // its negative
        0x7F7FFFFFu,     // the largest finite
        0xFF7FFFFFu,     // its negative
        0x3F800000u,     // 1.0
        0x3F7FFFFFu,     // just below 1.0
        0x3F800001u,     // just above 1.0
        0x33D6BF95u,     // 1e-7
        0x7E61F7C4u,     // 3e37
        0x00000001u,     // a subnormal: refused
        0x7F800000u,     // infinity: refused
        0x7FC00000u,     // NaN: refused
        0x100000000ull,  // past the pattern: refused
        0xFFFFFFFFull,   // 2^32 - 1
    };
    if (d.chance(40)) return edges[d.below(std::size(edges))];
    if (armorFactor && d.chance(60)) return (1 + d.below(126)) << 23 | d.below(uint64_t{1} << 23);
    return someStableF32(d);
}

inline uint64_t someF64Value(SequenceDraws& d) {
    constexpr uint64_t edges[] = {
        0,                      // +0.0
        0x8000000000000000ull,  // -0.0: refused
        0x0000000000000001ull,  // the smallest subnormal
        0x0010000000000000ull,  // the smallest normal
        0x7FEFFFFFFFFFFFFFull,  // the largest finite
        0x7FF0000000000000ull,  // infinity: refused
        0x7FF8000000000000ull,  // NaN: refused
        0xBFF0000000000000ull,  // -1.0: refused
        0x3FF0000000000000ull,  // 1.0
        0xFFFFFFFFull,          // 2^32 - 1 as a pattern
    };
    if (d.chance(40)) return edges[d.below(std::size(edges))];
    return (1 + d.below(2046)) << 52 | d.below(uint64_t{1} << 52);
}

inline uint64_t someRangeValue(SequenceDraws& d, const RuleKeyRange& range) {
    switch (d.below(10)) {
        case 0:
            return range.lo;
        case 1:
            return range.hi;
        case 2:
            return range.hi + 1;  // refused
        case 3:
            return range.lo == 0 ? UINT32_MAX : range.lo - 1;  // 2^32 - 1, or below: refused
        case 4:
            return UINT64_MAX;  // refused
        case 5:
        case 6:
            return range.lo + d.below(range.hi - range.lo + 1);
        default: {
            const uint64_t near = range.hi - range.lo < 200 ? range.hi - range.lo : 200;
            return range.lo + d.below(near + 1);
        }
    }
}

// A value for the key: its edges, random values over its whole range, the
// values just outside it, and the scene's default.
inline uint64_t someRuleValue(SequenceDraws& d, RuleKey key, RespawnMode mode) {
    if (d.chance(15)) return ruleValueOf(playingRules(mode), key);
    const RuleKeyRange range = ruleKeyRangeOf(key);
    switch (range.kind) {
        case RuleValueKind::range:
            return someRangeValue(d, range);
        case RuleValueKind::armorFactor:
            return someF32Value(d, true);
        case RuleValueKind::nonZeroFloat:
            return someF32Value(d, false);
        case RuleValueKind::finiteDouble:
            return someF64Value(d);
    }
    return 0;
}

// ---- Draws ----

struct DrawnFrame {
    FrameInput input;
    bool wrongEpoch = false;
    bool invalidDelta = false;
};

inline DrawnFrame someFrame(SequenceDraws& d, const VersionedState& state, uint64_t& hostNs) {
    DrawnFrame drawn;
    FrameInput& input = drawn.input;
    drawn.wrongEpoch = d.chance(2);
    input.epoch =
        drawn.wrongEpoch ? MachineEpoch{state.machineEpoch.value + 1} : state.machineEpoch;
    input.tick = 0;
    input.deltaMs = d.chance(3) ? (d.chance(50) ? 0 : 65 + d.below(1000)) : 1 + d.below(64);
    drawn.invalidDelta = input.deltaMs == 0 || input.deltaMs > 64;
    if (d.chance(5))
        hostNs = hostNs > 2'000'000 ? hostNs - d.below(2'000'000) : 0;
    else
        hostNs += input.deltaMs * 1'000'000;
    input.nowNs = hostNs;
    input.antilagMask = static_cast<uint32_t>(d.below(4));
    input.antilagMaxMs = static_cast<uint16_t>(d.below(400));
    return drawn;
}

inline Command someHostCommand(SequenceDraws& d, const Core& core) {
    const ActorId actor{d.below(9), OccupantEpoch{d.below(2)}};
    const View aim{static_cast<int64_t>(d.below(65536)) - 32768,
                   static_cast<int64_t>(d.below(16384)) - 8192};
    switch (d.below(20)) {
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
        case 11:
        case 12: {
            const RuleKey key = static_cast<RuleKey>(d.below(ruleKeyCount));
            return Command::changeRules{someRuleValue(d, key, core.rules.mode), key};
        }
        case 13:
            return Command::forceReadyAll{};
        case 14:
            return Command::respawn{actor};
        case 15:
            return Command::fireWeapon{actor, aim, FireWeaponTiming{},
                                       static_cast<uint8_t>(d.below(3))};
        case 16:
            return Command::toTeam{actor, static_cast<uint8_t>(d.below(3))};
        case 17:
            return d.chance(50) ? Command(Command::setReady{actor, d.chance(70)})
                                : Command(Command::throwSacrificeSoul{actor, aim});
        default:
            return Command::changeMode{static_cast<RespawnMode>(d.below(8))};
    }
}

// ---- Checks ----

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

// The drawn cause a refusal is explained by, if any: the frame's own wrong
// epoch or length, or a bot left without its brain, whose decision the
// frame cannot make (refusedConstructor is the refused command's).
inline std::optional<FrameRefusalCause> explainedCause(const FrameError& error,
                                                       const DrawnFrame& drawn,
                                                       bool brainlessMarked,
                                                       uint64_t refusedConstructor) {
    if (std::holds_alternative<FrameError::wrongEpoch>(error.value))
        return drawn.wrongEpoch ? std::optional(FrameRefusalCause::wrongEpoch) : std::nullopt;
    if (std::holds_alternative<FrameError::invalidDelta>(error.value))
        return drawn.invalidDelta ? std::optional(FrameRefusalCause::invalidDelta) : std::nullopt;
    const auto* machine = std::get_if<FrameError::machine>(&error.value);
    if (machine != nullptr && brainlessMarked &&
        refusedConstructor == Command(Command::decideBot{}).constructor() &&
        std::holds_alternative<Error::invalidState>(machine->error.value))
        return FrameRefusalCause::botWithoutBrain;
    return std::nullopt;
}

// One host command through the native step with the sequence's checks: the
// state advances on a commit; false after a fault, recorded in out.
inline bool hostCommandChecked(const NativeWorld& world, VersionedState& state,
                               const Command& command, FrameSequenceOutcome& out,
                               const FrameSequenceWatch* watch = nullptr) {
    ++out.commands;
    const bool rule = std::holds_alternative<Command::changeRules>(command.value);
    const bool mode = std::holds_alternative<Command::changeMode>(command.value);
    out.ruleDraws += rule ? 1 : 0;
    out.modeDraws += mode ? 1 : 0;
    const VersionedState before = state;
    std::expected<Commit, Error> result =
        Bridge::Native::executeFrameRequest(world.view(), state, requestOn(state, command));
    if (watch != nullptr && watch->command) watch->command(before, result);
    if (!result) {
        ++out.refusedCommands;
        if (!(state == before))
            out.fault = "a refused command changed the state";
        else if (namesBrokenInvariant(result.error()))
            out.fault = std::string(commandConstructorName(command.constructor())) +
                        " refused: " + repr(result.error());
        return out.fault.empty();
    }
    if (result->state.revision.value != before.revision.value + 1)
        out.fault = "a command's revision is not the next one";
    else if (!fullyWellFormed(result->state))
        out.fault = "a command's state breaks the invariant";
    if (!out.fault.empty()) return false;
    out.ruleCommits += rule ? 1 : 0;
    out.modeCommits += mode ? 1 : 0;
    state = std::move(result->state);
    return true;
}

// Gives every bot without a brain one, as the host does at once.
inline bool giveBrains(const NativeWorld& world, VersionedState& state, SequenceDraws& d,
                       FrameSequenceOutcome& out, const FrameSequenceWatch* watch = nullptr) {
    for (const ActorId bot : brainlessBots(state.core)) {
        const Command brain =
            Command::initializeBotBrain{bot, d.next(), static_cast<BotProfile>(d.below(5))};
        if (!hostCommandChecked(world, state, brain, out, watch)) return false;
    }
    return true;
}

// A fresh scene: a mode, and a world that serves it.
inline VersionedState someScene(const NativeWorld& world, SequenceDraws& d) {
    const RespawnMode mode = static_cast<RespawnMode>(d.below(8));
    SceneWorld scenery = static_cast<SceneWorld>(d.below(sceneWorldCount));
    while (!sceneWorldServes(scenery, mode))
        scenery = static_cast<SceneWorld>(d.below(sceneWorldCount));
    return sceneOn(world, mode, scenery);
}

// One frame with its checks; false after a fault. Each drawn cause explains
// one refused frame at most: the frame's own epoch and length are drawn anew
// with every frame, a bot left without its brain is repaired after the frame
// it stopped, so a frame refused again with no new cause is a fault.
inline bool frameChecked(const NativeWorld& world, VersionedState& state, const DrawnFrame& drawn,
                         bool& brainlessMarked, FrameSequenceOutcome& out,
                         const FrameSequenceWatch* watch = nullptr) {
    ++out.frames;
    const VersionedState before = state;
    uint64_t commits = 0;
    uint64_t effects = 0;
    const FrameStep inner = world.step();
    uint64_t refusedConstructor = 0;
    const FrameStep counting = [&](const VersionedState& s, const Request& r) {
        std::expected<Commit, Error> result = inner(s, r);
        if (result) {
            ++commits;
            effects += result->effects.size();
        } else {
            refusedConstructor = r.command.constructor();
        }
        return result;
    };
    std::expected<FrameReport, FrameError> result =
        Machine::runFrameWith(counting, state, drawn.input);
    if (watch != nullptr && watch->frame) watch->frame(before, result);
    if (!result) {
        ++out.refusedFrames;
        const std::optional<FrameRefusalCause> cause = explainedCause(
            result.error(), drawn, brainlessMarked && !brainlessBots(state.core).empty(),
            refusedConstructor);
        if (!(state == before))
            out.fault = "a refused frame changed the state";
        else if (!cause)
            out.fault =
                "frame refused for no cause drawn, at " +
                std::string(commandConstructorName(static_cast<uint8_t>(refusedConstructor))) +
                ": " + repr(result.error());
        if (!out.fault.empty()) return false;
        ++out.refusedByCause[static_cast<size_t>(*cause)];
        if (*cause == FrameRefusalCause::botWithoutBrain) brainlessMarked = false;
        return true;
    }
    out.frameCommits += commits;
    if (result->state.revision.value != before.revision.value + commits)
        out.fault = "a frame's revision is not raised by its commits";
    else if (result->effects.size() != effects)
        out.fault = "a frame's effects are not its commits' effects";
    else if (!fullyWellFormed(result->state))
        out.fault = "a frame's state breaks the invariant";
    if (!out.fault.empty()) return false;
    state = std::move(result->state);
    return true;
}

// Runs steps frames and host commands from seed on the world; a fresh scene
// every sceneSteps steps. Stops at the first fault, its step in the text.
inline FrameSequenceOutcome runFrameSequences(const NativeWorld& world, uint64_t seed,
                                              uint64_t steps, uint64_t sceneSteps = 3000,
                                              const FrameSequenceWatch* watch = nullptr) {
    FrameSequenceOutcome out;
    SequenceDraws d{seed};
    std::optional<VersionedState> state;
    uint64_t hostNs = 0;
    bool brainlessMarked = false;
    const auto stop = [&](FrameSequenceOutcome& o) {
        o.fault = "step " + std::to_string(o.steps) + ": " + o.fault;
        return o;
    };
    for (; out.steps < steps; ++out.steps) {
        if (out.steps % sceneSteps == 0) {
            state = someScene(world, d);
            hostNs = 0;
            ++out.scenes;
            brainlessMarked = false;
        }
        if (d.chance(60)) {
            const DrawnFrame drawn = someFrame(d, *state, hostNs);
            const bool wasMarked = brainlessMarked;
            if (!frameChecked(world, *state, drawn, brainlessMarked, out, watch)) return stop(out);
            // A frame refused for the brainless bot: the host repairs it
            // before the next frame.
            if (wasMarked && !brainlessMarked && !giveBrains(world, *state, d, out, watch))
                return stop(out);
            continue;
        }
        const Command command = someHostCommand(d, state->core);
        if (!hostCommandChecked(world, *state, command, out, watch)) return stop(out);
        // The host gives every bot it adds a brain at once; a frame refuses
        // an alive bot without one. Left out now and then, so that frames
        // refused midway stay covered: that draw is a cause.
        if (std::holds_alternative<Command::addBot>(command.value)) {
            if (d.chance(5)) {
                if (!brainlessBots(state->core).empty()) brainlessMarked = true;
            } else if (!giveBrains(world, *state, d, out, watch)) {
                return stop(out);
            }
        }
    }
    return out;
}

}  // namespace QzGameMachine::FrameFixtures
