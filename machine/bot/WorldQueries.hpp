// The two queries of a bot decision answered by the installed collision
// world: the managed bot's context and the NPC step bind the same ones.
#pragma once

#include <cstdint>
#include <optional>

#include "machine/DecisionContext.hpp"
#include "machine/model/Float64Vec3.hpp"
#include "machine/model/GeometryFloat.hpp"
#include "machine/types/Body.hpp"

namespace QzGameMachine {

// The queries against the installed collision world, from the deciding
// body's position exactly (no eye height). The world is shared, read only,
// and must outlive the queries.
class GeometryDecisionQueries final : public DecisionQueries {
  public:
    GeometryDecisionQueries(const QzGamelogicModel::Geometry::Float64::Geometry& world,
                            const QzGamelogicModel::Geometry::Float64::Vec3& position)
        : world_(&world), position_(position) {}

    // No surface met on the segment to the target (ray times 0 to 1).
    bool canSee(const QzGamelogicModel::Geometry::Float64::Vec3& target) const override;
    // The ray along the movement wish direction of the compass index's
    // buttons at the view's yaw (pitch unused), within time 100000.0.
    std::optional<double> wallDistance(const View& view, uint64_t direction) const override;

  private:
    const QzGamelogicModel::Geometry::Float64::Geometry* world_;
    QzGamelogicModel::Geometry::Float64::Vec3 position_;
};

}  // namespace QzGameMachine
