// The decision context of one managed bot over the installed collision
// world, which the router has at hand only on the native machine's step.
#pragma once

#include <cstdint>
#include <optional>

#include "machine/bot/DecisionContext.hpp"
#include "machine/bot/WorldQueries.hpp"
#include "machine/model/GeometryFloat.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine {

// A context together with the world queries it points at. Neither copied nor
// moved, so the pointer stays good for as long as the value lives.
class BoundDecisionContext {
  public:
    BoundDecisionContext(const QzGamelogicModel::Geometry::Float64::Geometry& world,
                         DecisionContext context)
        : queries_(world, context.position), context_(std::move(context)) {
        context_.queries = &queries_;
    }
    BoundDecisionContext(const BoundDecisionContext&) = delete;
    BoundDecisionContext& operator=(const BoundDecisionContext&) = delete;

    const DecisionContext& context() const { return context_; }

  private:
    GeometryDecisionQueries queries_;
    DecisionContext context_;
};

// What the bot in the actor's slot sees: every living occupant, the pickups
// available now, and queries bound to the world and the bot's position.
// None, with nothing built, for a slot of 8 or more, a slot that is not
// active, an occupant that is not a bot or not alive, and a machine without
// a world (null). Only the actor's slot is read, not its occupant epoch.
// inaccuracyBits is taken as a double's pattern, whatever it holds.
std::optional<BoundDecisionContext> tryBotDecisionContext(
    const QzGamelogicModel::Geometry::Float64::Geometry* world, const Core& core, ActorId actor,
    uint64_t inaccuracyBits);

}  // namespace QzGameMachine
