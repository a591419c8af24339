// The working copy every transaction fills and commits, and the effects a
// step hands to the host: texts to send, exhaustion notices, clock notices.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "machine/types/Core.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine {

// Bounds of the effect lists of one commit and of single transactions.
inline constexpr uint64_t maxTransientEffectsPerCommit = 4080;
inline constexpr uint64_t maxProjectileFlightEffects = 4080;
inline constexpr uint64_t transientEffectsPerMatchEnd = 14;
inline constexpr uint64_t maxRocketMatchEndEffects = 14;
inline constexpr uint64_t maxRocketExplosionEffects = 34;
inline constexpr uint64_t maxRocketDamageContributions = 9;
inline constexpr uint64_t maxNpcEffectsPerAdvance = 96;
inline constexpr uint64_t maxNpcDeathEffects = 32;
inline constexpr uint64_t transientEffectsPerTelefrag = 2;
inline constexpr uint64_t transientEffectsPerLethalRocketVictim = 2;
inline constexpr uint64_t maxRocketCtfDropEffects = 2;
inline constexpr uint64_t maxActivationTeamEffects = 1;
inline constexpr uint64_t maxActivationPreludeEffects = 0;
inline constexpr uint64_t transientEffectsPerSpawnPlacement = 0;
inline constexpr uint64_t rocketExplosionPreludeEffects = 0;

// A headline, the team score line, two scoreboard headers, 8 rows, the
// winner line and the closing line.
static_assert(transientEffectsPerMatchEnd == 1 + 1 + 2 + maxPlayerSlots + 1 + 1);

// Who receives a text: everybody, or one actor.
struct MessageAudience {
    struct All {
        friend constexpr bool operator==(const All&, const All&) = default;
    };
    struct ToActor {
        ActorId actor;
        friend constexpr bool operator==(const ToActor&, const ToActor&) = default;
    };

    std::variant<All, ToActor> form;

    static MessageAudience all() { return {All{}}; }
    static MessageAudience actor(ActorId actor) { return {ToActor{actor}}; }

    friend constexpr bool operator==(const MessageAudience&, const MessageAudience&) = default;
};

struct TransientEffect {
    // The client whose admission found the reservation identities exhausted.
    struct ReservationIdsExhausted {
        uint64_t client = 0;
        friend constexpr bool operator==(const ReservationIdsExhausted&,
                                         const ReservationIdsExhausted&) = default;
    };
    // The client whose admission found the slot's occupant epochs exhausted.
    struct OccupantEpochsExhausted {
        uint64_t client = 0;
        friend constexpr bool operator==(const OccupantEpochsExhausted&,
                                         const OccupantEpochsExhausted&) = default;
    };
    // The host reported a time before the machine's current one.
    struct ClockRegressed {
        uint64_t observedNs = 0;
        uint64_t currentNs = 0;
        friend constexpr bool operator==(const ClockRegressed&, const ClockRegressed&) = default;
    };
    // Texts are byte strings of at most 96 bytes (external texts); an info
    // of "major" marks a major announcement.
    struct SendText {
        MessageAudience audience;
        std::string text;
        std::string info;
        friend bool operator==(const SendText&, const SendText&) = default;
    };

    // Tags 0..3 in this order; the response lines name them
    // "reservation-ids-exhausted", "occupant-epochs-exhausted",
    // "clock-regressed" and "send-text".
    std::variant<ReservationIdsExhausted, OccupantEpochsExhausted, ClockRegressed, SendText> value;

    static TransientEffect sendText(MessageAudience audience, std::string text, std::string info) {
        return {SendText{std::move(audience), std::move(text), std::move(info)}};
    }

    uint8_t tag() const { return static_cast<uint8_t>(value.index()); }

    friend bool operator==(const TransientEffect&, const TransientEffect&) = default;
};

// The effects of a step while they are collected, in the order produced.
// Moves more onto the end of effects, in order.
inline void append(std::vector<TransientEffect>& effects, std::vector<TransientEffect> more) {
    effects.insert(effects.end(), std::make_move_iterator(more.begin()),
                   std::make_move_iterator(more.end()));
}

struct TransientEffectBuilder {
    std::vector<TransientEffect> effects;

    static TransientEffectBuilder empty() { return {}; }

    // The builder's effects followed by more, when together they are at
    // most 4080; none otherwise (the caller refuses the step).
    static std::optional<TransientEffectBuilder> tryAppend(TransientEffectBuilder builder,
                                                           std::span<const TransientEffect> more);

    friend bool operator==(const TransientEffectBuilder&, const TransientEffectBuilder&) = default;
};

// The effects of one commit: at most 4080, in the order produced.
class TransientEffects {
  public:
    TransientEffects() = default;  // no effects

    // The list unchanged when it holds at most 4080 effects.
    static std::optional<TransientEffects> tryOfList(std::vector<TransientEffect> list);

    const std::vector<TransientEffect>& list() const { return list_; }
    // The list itself, moved out; the value is spent.
    std::vector<TransientEffect> take() && { return std::move(list_); }
    uint64_t size() const { return list_.size(); }
    bool empty() const { return list_.empty(); }

    friend bool operator==(const TransientEffects&, const TransientEffects&) = default;

  private:
    explicit TransientEffects(std::vector<TransientEffect> list) : list_(std::move(list)) {}
    std::vector<TransientEffect> list_;
};

// A match end decided inside a transaction, carried out when it is finished.
struct MatchEndRequest {
    ActorId winner;
    MatchEndCause cause = MatchEndCause::fragLimit;

    friend constexpr bool operator==(const MatchEndRequest&, const MatchEndRequest&) = default;
};

// An open transaction: the version it was opened from, the working core,
// its effects so far and an optional match end.
struct Candidate {
    MachineVersion baseVersion;
    Core core;
    std::vector<TransientEffect> effects;
    std::optional<MatchEndRequest> matchEnd;

    // Opens a candidate on the state's version and core; the state is only
    // read, and its shared parts are shared with the working core.
    static Candidate start(const VersionedState& state);

    friend bool operator==(const Candidate&, const Candidate&) = default;
};

}  // namespace QzGameMachine
