/*
 * Compares two sets of live rules exactly and turns one set into the world record a machine is
 * started with. The comparison is built from small overloads, one per record type, which the list
 * helper applies element by element. Floating-point fields are compared by their bits, so equal
 * rules carry identical numbers. The conversion copies the lists and splits each trigger into two
 * parallel lists.
 */
#include "server/vorn_game_machine/live_rules.hpp"

#include <algorithm>
#include <bit>

namespace qz_server::vorn_game_machine {

namespace {

namespace gm = qz_game_machine;

// Differs from == in two cases: 0.0 and -0.0 are different here, and a NaN equals another NaN with
// the same bits.
bool same(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}
bool same(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

bool same(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return same(a[0], b[0]) && same(a[1], b[1]) && same(a[2], b[2]);
}

bool same(const gm::WorldSpawnInput& a, const gm::WorldSpawnInput& b) {
    return a.yaw == b.yaw && same(a.x, b.x) && same(a.y, b.y) && same(a.z, b.z) &&
           a.index == b.index && a.team == b.team;
}

bool same(const gm::WorldItemInput& a, const gm::WorldItemInput& b) {
    return a.amount == b.amount && a.respawn_ms == b.respawn_ms && same(a.x, b.x) &&
           same(a.y, b.y) && same(a.z, b.z) && a.index == b.index && a.kind == b.kind;
}

bool same(const gm::WorldFlagBaseInput& a, const gm::WorldFlagBaseInput& b) {
    return same(a.x, b.x) && same(a.y, b.y) && same(a.z, b.z) && same(a.radius, b.radius) &&
           a.entity == b.entity && a.team == b.team;
}

bool same(const gm::WorldSacrificePointInput& a, const gm::WorldSacrificePointInput& b) {
    return same(a.x, b.x) && same(a.y, b.y) && same(a.z, b.z) && a.role == b.role;
}

bool same(const gm::WorldSurfaceInput& a, const gm::WorldSurfaceInput& b) {
    return a.flag == b.flag && same(a.normal, b.normal) &&
           std::ranges::equal(a.vertices, b.vertices,
                              [](const auto& u, const auto& v) { return same(u, v); });
}

bool same(const LiveTrigger& a, const LiveTrigger& b) {
    const gm::RuntimeTriggerInput& t = a.trigger;
    const gm::RuntimeTriggerInput& u = b.trigger;
    return same(t.px, u.px) && same(t.py, u.py) && same(t.pz, u.pz) && same(t.vx, u.vx) &&
           same(t.vy, u.vy) && same(t.vz, u.vz) && t.yaw == u.yaw && t.pitch == u.pitch &&
           t.kind == u.kind && t.touching == u.touching && same(a.polygon, b.polygon);
}

// Order and length count: the same items in another order, or one extra item, make the lists
// unequal.
template <typename T>
bool same_list(const std::vector<T>& a, const std::vector<T>& b) {
    return std::ranges::equal(a, b, [](const T& u, const T& v) { return same(u, v); });
}

bool same_layout(const LiveRules& a, const LiveRules& b) {
    if (a.sacrifice.has_value() != b.sacrifice.has_value()) return false;
    // Past the first test both sides agree on having a layout, so a missing one here means both
    // are missing, which counts as equal.
    if (!a.sacrifice) return true;
    return std::ranges::equal(*a.sacrifice, *b.sacrifice,
                              [](const auto& u, const auto& v) { return same(u, v); });
}

}  // namespace

// The casts to the base select its defaulted comparison; without them this operator would call
// itself without end.
bool LiveRules::operator==(const LiveRules& other) const {
    return static_cast<const LiveRuleValues&>(*this) == static_cast<const LiveRuleValues&>(other) &&
           item_radius == other.item_radius && same_list(spawns, other.spawns) &&
           same_list(items, other.items) && same_list(flag_bases, other.flag_bases) &&
           same_layout(*this, other) && same_list(triggers, other.triggers) &&
           same_list(surfaces, other.surfaces);
}

qz_game_machine::WorldInput world_input(const LiveRules& rules) {
    gm::WorldInput world;
    world.item_radius = rules.item_radius;
    world.items = rules.items;
    world.spawns = rules.spawns;
    // Without a layout the list stays empty; with one it holds the three points in their array
    // order.
    if (rules.sacrifice) world.sacrifice.assign(rules.sacrifice->begin(), rules.sacrifice->end());
    world.flag_bases = rules.flag_bases;
    world.runtime_triggers.reserve(rules.triggers.size());
    world.trigger_surfaces.reserve(rules.triggers.size());
    // Both lists grow together, so entry i of trigger_surfaces is the polygon of entry i of
    // runtime_triggers.
    for (const LiveTrigger& live : rules.triggers) {
        world.runtime_triggers.push_back(live.trigger);
        world.trigger_surfaces.push_back(live.polygon);
        // Clears the flag in the copy just added; the caller's rules keep theirs.
        world.trigger_surfaces.back().flag = 0;
    }
    world.surfaces = rules.surfaces;
    return world;
}

}  // namespace qz_server::vorn_game_machine
