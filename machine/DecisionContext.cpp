/*
 * Forwards sight and wall-distance questions to the `queries` object, which must be set before
 * either method is called; both assert this first.
 */
#include "machine/DecisionContext.hpp"

#include "machine/Assert.hpp"

namespace QzGameMachine {

bool DecisionContext::canSee(const QzGamelogicModel::Geometry::Float64::Vec3& target) const {
    QZ_ASSERT(queries != nullptr);
    return queries->canSee(target);
}

std::optional<double> DecisionContext::wallDistance(const View& view, uint64_t direction) const {
    QZ_ASSERT(queries != nullptr);
    return queries->wallDistance(view, direction);
}

}  // namespace QzGameMachine
