// Scripted decision contexts and generators with chosen outputs for the bot
// brain tests.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "machine/bot/DecisionContext.hpp"
#include "machine/types/Bot.hpp"
#include "machine/types/GameplayRng.hpp"

namespace QzGameMachine::BotFixtures {

using Vec3 = QzGamelogicModel::Geometry::Float64::Vec3;

// Queries with scripted answers that remember what they were asked.
class ScriptedQueries final : public DecisionQueries {
  public:
    std::function<bool(const Vec3&)> see = [](const Vec3&) { return true; };
    std::function<std::optional<double>(const View&, uint64_t)> wall = [](const View&, uint64_t) {
        return std::optional<double>{};
    };

    mutable std::vector<Vec3> seeCalls;
    mutable std::vector<std::pair<View, uint64_t>> wallCalls;

    bool canSee(const Vec3& target) const override {
        seeCalls.push_back(target);
        return see(target);
    }
    std::optional<double> wallDistance(const View& view, uint64_t direction) const override {
        wallCalls.emplace_back(view, direction);
        return wall(view, direction);
    }
};

// Slot 2 at the origin with health 100, armour 0, slugs 20, rockets 40 and
// cells 40, at game time 17, inaccuracy 350.0, rocket speed 15000.0, shaft
// range 5000.0, free for all, no team; nobody and nothing around.
inline DecisionContext quietContext(const DecisionQueries& queries) {
    DecisionContext context;
    context.slot = 2;
    context.resources = Resources{100, 0, 20, 40, 40};
    context.queries = &queries;
    context.now = GameTime{17};
    context.inaccuracy = 350.0;
    context.rocketSpeed = 15000.0;
    context.shaftRange = 5000.0;
    return context;
}

inline ActorCandidate actorAt(
    uint64_t slot, Vec3 position, uint64_t epoch = 1,
    QzGamelogicModel::RespawnTeam team = QzGamelogicModel::RespawnTeam::unassigned,
    Vec3 velocity = {}) {
    return ActorCandidate{ActorId{slot, OccupantEpoch{epoch}}, position, velocity, team};
}

// ---- Generators whose output at a chosen draw is chosen ----

inline uint64_t undoXorShift(uint64_t y, unsigned shift) {
    uint64_t x = y;
    for (unsigned i = 0; i <= 64 / shift; ++i) {
        x = y ^ (x >> shift);
    }
    return x;
}

inline uint64_t inverseOdd(uint64_t c) {
    uint64_t inverse = c;  // right in the low 3 bits; each step doubles them
    for (int i = 0; i < 5; ++i) {
        inverse *= 2 - c * inverse;
    }
    return inverse;
}

inline constexpr uint64_t golden = 0x9E3779B97F4A7C15u;

// A generator whose draw number `index` (0 = the next one) gives `output`.
inline GameplayRng rngWithOutputAt(uint64_t index, uint64_t output) {
    uint64_t z = undoXorShift(output, 31);
    z *= inverseOdd(0x94D049BB133111EBu);
    z = undoXorShift(z, 27);
    z *= inverseOdd(0xBF58476D1CE4E5B9u);
    z = undoXorShift(z, 30);
    // The state before draw `index` is the state of that draw less one step.
    return GameplayRng{1, z - (index + 1) * golden};
}

inline GameplayRng advanced(GameplayRng rng, uint64_t draws) {
    for (uint64_t i = 0; i < draws; ++i) {
        rng = GameplayRng::next(rng).rng;
    }
    return rng;
}

// The full 64-bit outputs of the next n draws.
inline std::vector<uint64_t> outputs(GameplayRng rng, uint64_t n) {
    std::vector<uint64_t> out;
    for (uint64_t i = 0; i < n; ++i) {
        const GameplayRng::Draw d = GameplayRng::next(rng);
        out.push_back(d.output);
        rng = d.rng;
    }
    return out;
}

// The motor's values: the low 31 bits of the outputs.
inline std::vector<uint64_t> motorValues(GameplayRng rng, uint64_t n) {
    std::vector<uint64_t> out = outputs(rng, n);
    for (uint64_t& v : out) {
        v &= 0x7FFFFFFFu;
    }
    return out;
}

// A modern brain as a fresh one of the skill would hold it.
inline ModernBotStateV1 freshModern(BotSkill skill, uint64_t seed) {
    const BotProfile profile = skill == BotSkill::novice   ? BotProfile::noviceV1
                               : skill == BotSkill::expert ? BotProfile::expertV1
                                                           : BotProfile::modernV1;
    return std::get<ModernBotStateV1>(BotBrain::initialize(profile, seed).value);
}

}  // namespace QzGameMachine::BotFixtures
