// What one bot decision sees of the world: the deciding body, every living
// occupant of the player slots, the pickups available now, a few rule values
// and two queries against the installed geometry. The boundary builds it for
// a managed bot and the NPC step for an NPC; it lives for one decision and
// nothing of it is stored in the state.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "machine/model/Float64Vec3.hpp"
#include "machine/model/Respawn.hpp"
#include "machine/types/Body.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine {

struct Core;

// One living occupant of a player slot. The deciding bot and its teammates
// are listed too: telling enemies from friends is the brain's business.
struct ActorCandidate {
    ActorId actor;
    QzGamelogicModel::Geometry::Float64::Vec3 position;
    QzGamelogicModel::Geometry::Float64::Vec3 velocity;  // units per second
    QzGamelogicModel::RespawnTeam team = QzGamelogicModel::RespawnTeam::unassigned;

    friend bool operator==(const ActorCandidate&, const ActorCandidate&) = default;
};

// One pickup that can be taken now.
struct ItemCandidate {
    QzGamelogicModel::Geometry::Float64::Vec3 position;
    uint64_t amount = 0;
    uint8_t pickupKind = 0;  // 0 health, 1 armour, 2 slugs, 3 rockets, 4 and above cells

    friend bool operator==(const ItemCandidate&, const ItemCandidate&) = default;
};

// The two world queries of a decision, bound to the deciding body's
// position. Both are pure: a decision may ask any number of times and gets
// the same answer. Implementations hold a reference to the world and a copy
// of the position, so asking allocates nothing.
class DecisionQueries {
  public:
    // Line of sight from the body's position to the target: no surface met
    // on the segment.
    virtual bool canSee(const QzGamelogicModel::Geometry::Float64::Vec3& target) const = 0;
    // The ray time of the first surface met along the horizontal compass
    // direction (0 ahead, turning right, 7 ahead left; 8 and above like 7)
    // relative to the view's yaw, within time 100000.0. The diagonal
    // directions are not normalised: their time is the distance over sqrt 2.
    virtual std::optional<double> wallDistance(const View& view, uint64_t direction) const = 0;

  protected:
    DecisionQueries() = default;
    DecisionQueries(const DecisionQueries&) = default;
    DecisionQueries& operator=(const DecisionQueries&) = default;
    ~DecisionQueries() = default;
};

struct DecisionContext {
    // The deciding body's slot; an NPC counts from 8 (its array index + 8).
    uint64_t slot = 0;
    QzGamelogicModel::Geometry::Float64::Vec3 position;
    Resources resources;
    std::vector<ActorCandidate> actors;  // slot order
    std::vector<ItemCandidate> items;    // projection order
    // canSee and wallDistance. Not owned: the queries outlive the decision.
    const DecisionQueries* queries = nullptr;
    GameTime now;
    double inaccuracy = 0.0;   // aim error amplitude in angle units
    double rocketSpeed = 0.0;  // units per second
    double shaftRange = 0.0;
    QzGamelogicModel::RespawnMode mode = QzGamelogicModel::RespawnMode::ffa;
    QzGamelogicModel::RespawnTeam team = QzGamelogicModel::RespawnTeam::unassigned;

    bool canSee(const QzGamelogicModel::Geometry::Float64::Vec3& target) const;
    std::optional<double> wallDistance(const View& view, uint64_t direction) const;
};

// Every living occupant of the player slots in slot order, whatever its
// kind and team: the actors list of a bot's and of an NPC's decision.
std::vector<ActorCandidate> livingSlotActors(const Core& core);

}  // namespace QzGameMachine
