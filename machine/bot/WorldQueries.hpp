// The two queries of a bot decision answered by the installed collision
// world: the managed bot's context and the NPC step bind the same ones.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "machine/bot/DecisionContext.hpp"
#include "machine/model/Float64Vec3.hpp"
#include "machine/model/GeometryFloat.hpp"
#include "machine/types/Body.hpp"

namespace QzGameMachine {

// The ray traces asked against one world while one state is read (the NPC
// advance: every brain sees the state the command began with), each answered
// once. Only the same origin, direction and limit, bit for bit, share an
// answer. It holds one entry per distinct query: a few dozen per NPC.
class TraceMemo {
  public:
    explicit TraceMemo(const QzGamelogicModel::Geometry::Float64::Geometry& world)
        : world_(&world) {}
    std::optional<QzGamelogicModel::Geometry::Float64::Hit> trace(
        const QzGamelogicModel::Geometry::Float64::Vec3& o,
        const QzGamelogicModel::Geometry::Float64::Vec3& d, double maxT);
    // Whether trace would find a hit; a query of its own kind.
    bool meets(const QzGamelogicModel::Geometry::Float64::Vec3& o,
               const QzGamelogicModel::Geometry::Float64::Vec3& d, double maxT);
    const QzGamelogicModel::Geometry::Float64::Geometry& world() const { return *world_; }
    // Distinct queries traced so far.
    std::size_t size() const { return answers_.size(); }

  private:
    using Key = std::array<uint64_t, 8>;  // kind, origin, direction, limit
    static Key keyOf(uint64_t kind, const QzGamelogicModel::Geometry::Float64::Vec3& o,
                     const QzGamelogicModel::Geometry::Float64::Vec3& d, double maxT);
    // A hit for a trace; for a meets query, any value when met, none if not.
    struct Answer {
        Key key;
        std::optional<QzGamelogicModel::Geometry::Float64::Hit> hit;
    };
    // The answer of the key, or null; `hash` is the key's, worked out once
    // for the look-up and the entry that may follow.
    const Answer* find(const Key& key, std::size_t hash) const;
    void remember(const Key& key, std::size_t hash,
                  const std::optional<QzGamelogicModel::Geometry::Float64::Hit>& hit);

    const QzGamelogicModel::Geometry::Float64::Geometry* world_;
    std::vector<Answer> answers_;
    // Open addressing over answers_: entry i + 1, or 0 for a free slot; a
    // power of two in size, at most half full.
    std::vector<uint32_t> slots_;
};

// The queries against the installed collision world, from the deciding
// body's position exactly (no eye height). The world is shared, read only,
// and must outlive the queries.
class GeometryDecisionQueries final : public DecisionQueries {
  public:
    GeometryDecisionQueries(const QzGamelogicModel::Geometry::Float64::Geometry& world,
                            const QzGamelogicModel::Geometry::Float64::Vec3& position)
        : world_(&world), position_(position) {}
    // Through the memo, whose world is the one asked; the memo must outlive
    // the queries.
    GeometryDecisionQueries(TraceMemo& memo,
                            const QzGamelogicModel::Geometry::Float64::Vec3& position)
        : world_(&memo.world()), memo_(&memo), position_(position) {}

    // No surface met on the segment to the target (ray times 0 to 1).
    bool canSee(const QzGamelogicModel::Geometry::Float64::Vec3& target) const override;
    // The ray along the movement wish direction of the compass index's
    // buttons at the view's yaw (pitch unused), within time 100000.0.
    std::optional<double> wallDistance(const View& view, uint64_t direction) const override;

  private:
    std::optional<QzGamelogicModel::Geometry::Float64::Hit> trace(
        const QzGamelogicModel::Geometry::Float64::Vec3& d, double maxT) const;
    bool meets(const QzGamelogicModel::Geometry::Float64::Vec3& d, double maxT) const;

    // The answers of this decision's own distinct queries, the first
    // recentCapacity of them: a brain asks some rays twice (a target's
    // sight, a probe with an unchanged view).
    struct Recent {
        std::array<uint64_t, 5> key;  // kind, direction and limit, bit for bit
        std::optional<QzGamelogicModel::Geometry::Float64::Hit> hit;  // as TraceMemo holds it
    };
    static constexpr std::size_t recentCapacity = 24;

    const QzGamelogicModel::Geometry::Float64::Geometry* world_;
    TraceMemo* memo_ = nullptr;
    QzGamelogicModel::Geometry::Float64::Vec3 position_;
    mutable std::array<Recent, recentCapacity> recent_{};
    mutable std::size_t recentCount_ = 0;
};

}  // namespace QzGameMachine
