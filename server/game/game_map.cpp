/*
 * Converts a parsed qz_map::Map into a checked GameMap, tests whether a GameMap suits a game mode,
 * answers touch queries on its polygons and turns map names into file paths. GameMap::from_map
 * consumes the parser's map and stops at the first error, so a caller gets a whole GameMap or
 * none. The mode checks and the touch queries then only read that result. The path functions share
 * one ordered candidate list, so the paths reported as tried are those probed, in the same order.
 */
#include "server/game/game_map.hpp"

#include "map/text.hpp"
#include "server/base/debug_text.hpp"
#include "server/game/install_layout.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace qz_server::game_map {

namespace {

namespace fs = std::filesystem;

// 65535 / 360 in single precision, so a full turn gives 65535 units.
constexpr float unitsPerDegree = 182.04167f;

std::unexpected<GameMapError> fail(std::string message) {
    return std::unexpected(GameMapError::invalid(std::move(message)));
}

std::string indexed(std::string_view label, std::size_t index) {
    return std::string(label) + " " + std::to_string(index);
}

double widened(float value) {
    return static_cast<double>(value);
}

// A coordinate kept as its nearest single-precision value.
double rounded(double value) {
    return static_cast<double>(static_cast<float>(value));
}

Vec3 widened(const std::array<float, 3>& v) {
    return {widened(v[0]), widened(v[1]), widened(v[2])};
}

// Trigger and surface polygons pass through here and lose precision beyond binary32; challenge
// zone polygons don't, and keep the parser's coordinates unrounded.
std::vector<Vec3> rounded_points(const std::vector<qz_map::Point>& points) {
    std::vector<Vec3> out;
    out.reserve(points.size());
    for (const qz_map::Point& p : points) out.push_back({rounded(p.x), rounded(p.y), rounded(p.z)});
    return out;
}

// Matches the whole name, case included. An unknown name isn't an error: from_map stores the empty
// kind and keeps the item, in contrast to an unknown trigger name.
std::optional<ItemKind> item_kind(std::string_view name) {
    static constexpr std::pair<std::string_view, ItemKind> kinds[] = {
        {"item_health", ItemKind::Health},        {"item_ammo_rockets", ItemKind::AmmoRockets},
        {"item_ammo_slugs", ItemKind::AmmoSlugs}, {"item_ammo_cells", ItemKind::AmmoCells},
        {"item_armor", ItemKind::Armor},          {"item_quad", ItemKind::Quad}};
    for (const auto& [text, kind] : kinds) {
        if (name == text) return kind;
    }
    return std::nullopt;
}

// The numbers are stored in MapTrigger::kind, and touching() relies on 0 being the teleport, so
// renumbering here must be matched there.
std::optional<std::uint8_t> trigger_kind(std::string_view name) {
    if (name == "trigger_teleport") return 0;
    if (name == "trigger_kill") return 1;
    if (name == "trigger_push") return 2;
    return std::nullopt;
}

// Truncates toward zero and saturates, since casting an out-of-range float to an integer is
// undefined. 1500.9 gives 1500 and 3e9 gives INT32_MAX.
std::int32_t respawn_ms(float rt) {
    float clamped = rt;
    if (clamped < -2147483648.0f) clamped = -2147483648.0f;
    if (clamped > 2147483648.0f) clamped = 2147483648.0f;
    const float whole = std::trunc(clamped);
    // INT32_MAX has no exact float; the nearest is 2147483648, one past the range. The clamp above
    // can therefore still yield a value that doesn't fit, and it is caught here. The lower bound
    // is exact and needs no such step.
    if (whole >= 2147483648.0f) return INT32_MAX;
    return static_cast<std::int32_t>(whole);
}

// Negative values become 0, and values from 2^64 up become UINT64_MAX, so the cast stays in range:
// -5 gives 0 and 25.7 gives 25.
std::uint64_t amount(float val) {
    const float whole = std::trunc(val < 0.0f ? 0.0f : val);
    if (whole >= 18446744073709551616.0f) return UINT64_MAX;
    return static_cast<std::uint64_t>(whole);
}

bool is_zone_name_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// The permitted characters are all single-byte ASCII, so the limit on size() is also a limit on
// characters. Expects a trimmed name: an inner or outer space is refused.
bool valid_zone_name(std::string_view name) {
    if (name.empty() || name.size() > maxChallengeZoneName) return false;
    for (const char c : name) {
        if (!is_zone_name_character(c)) return false;
    }
    return true;
}

// Checks each trigger before converting it and stops at the first bad one, leaving the earlier
// ones in out; from_map then drops out altogether. The parser's points are emptied along the way,
// so the triggers can't be converted twice.
std::expected<void, GameMapError> convert_triggers(std::vector<qz_map::Trigger>& triggers,
                                                   GameMap& out) {
    out.triggers.reserve(triggers.size());
    for (std::size_t i = 0; i < triggers.size(); ++i) {
        qz_map::Trigger& trigger = triggers[i];
        const std::string label = indexed("trigger", i);
        const auto kind = trigger_kind(trigger.name);
        if (!kind) return fail(label + " has unknown name " + debug_text::quoted(trigger.name));
        // polygon_touches measures along the normal, so a trigger can't go without one. Plain
        // surfaces in the same state are skipped by from_map instead of failing the map.
        if (!trigger.surface.normal_valid) return fail(label + " has a degenerate surface");
        const auto yaw = angle_units(trigger.yaw);
        if (!yaw) return fail(label + " yaw is out of range");
        const auto pitch = angle_units(trigger.pitch);
        if (!pitch) return fail(label + " pitch is out of range");
        MapTrigger converted;
        converted.polygon = rounded_points(trigger.surface.points);
        converted.push = widened(trigger.push);
        converted.velocity = widened(trigger.velocity);
        converted.normal = widened(trigger.surface.normal);
        converted.yaw = *yaw;
        converted.pitch = *pitch;
        converted.kind = *kind;
        out.triggers.push_back(std::move(converted));
        trigger.surface.points = {};
    }
    return {};
}

// Names are compared and stored in trimmed form, so two names differing only in outer white space
// count as duplicates. The comparison is exact otherwise: names that differ in case are distinct.
std::expected<void, GameMapError> convert_challenge_zones(std::vector<qz_map::ChallengeZone>& zones,
                                                          GameMap& out) {
    out.challenge_zones.reserve(zones.size());
    for (std::size_t i = 0; i < zones.size(); ++i) {
        qz_map::ChallengeZone& zone = zones[i];
        const std::string label = indexed("challenge zone", i);
        // A view into the parser's zone, not a copy; zone.name must stay untouched until the name
        // is copied into the converted zone below.
        const std::string_view name = qz_map::text::trim_white_space(zone.name);
        if (!valid_zone_name(name)) {
            return fail(label + " has invalid name " + debug_text::quoted(name));
        }
        // At most 256 zones: a scan of the earlier ones is cheap.
        for (const ChallengeZone& earlier : out.challenge_zones) {
            if (earlier.name == name) {
                return fail("duplicate challenge zone name " + debug_text::quoted(name));
            }
        }
        // Stays empty both when there are fewer than three points and when surface_normal finds
        // none, so one check covers both. Only the first three points decide the normal, even for
        // a larger polygon.
        std::optional<std::array<float, 3>> normal;
        if (zone.points.size() >= 3) {
            normal = qz_map::surface_normal(zone.points[0], zone.points[1], zone.points[2]);
        }
        if (!normal) return fail(label + " has a degenerate surface");
        ChallengeZone converted;
        converted.name = std::string(name);
        converted.polygon.reserve(zone.points.size());
        for (const qz_map::Point& p : zone.points) converted.polygon.push_back({p.x, p.y, p.z});
        converted.normal = widened(*normal);
        out.challenge_zones.push_back(std::move(converted));
    }
    return {};
}

}  // namespace

// Truncates toward zero, then wraps to 16 bits, so angles beyond half a turn come out negative.
// For 270 degrees the scaled value is about 49151.25, which becomes 49151 and, as a signed 16-bit
// number, -16385. NaN, infinities and magnitudes above 2^31 give no value.
std::optional<std::int16_t> angle_units_of_scaled(float scaled) {
    if (!std::isfinite(scaled) || std::fabs(scaled) > 2147483648.0f) return std::nullopt;
    const float whole = std::trunc(scaled);
    // Exactly 2^31 passes the range check but doesn't fit an int32, so it is pulled down to
    // INT32_MAX before the cast.
    const std::int32_t value =
        whole >= 2147483648.0f ? INT32_MAX : static_cast<std::int32_t>(whole);
    // The low 16 bits, as a signed angle.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(value)));
}

// The product must stay within 2^31, which allows roughly 11.8 million degrees either way; several
// full turns are fine and simply wrap.
std::optional<std::int16_t> angle_units(float degrees) {
    return angle_units_of_scaled(degrees * unitsPerDegree);
}

// Takes the map as an rvalue because the conversion empties the point lists of its surfaces and
// triggers; the caller shouldn't use the map afterwards, even on failure.
std::expected<GameMap, GameMapError> GameMap::from_map(qz_map::Map&& map) {
    // The three count limits come before any conversion, so a map over a limit is refused before
    // its lists are reserved or copied. The limits themselves are allowed values.
    if (map.flag_bases.size() > maxFlagBases) {
        return fail("too many flag bases (" + std::to_string(map.flag_bases.size()) + ")");
    }
    if (map.soul_spawns.size() > maxSoulSpawns) {
        return fail("too many soul spawns (" + std::to_string(map.soul_spawns.size()) + ")");
    }
    if (map.challenge_zones.size() > maxChallengeZones) {
        return fail("too many challenge zones (" + std::to_string(map.challenge_zones.size()) +
                    ")");
    }
    GameMap out;
    out.surfaces.reserve(map.surfaces.size());
    for (qz_map::Surface& surface : map.surfaces) {
        // A surface without a valid normal is left out silently, so an index into out.surfaces
        // need not match the parser's index.
        if (surface.normal_valid) {
            out.surfaces.push_back(
                MapSurface{rounded_points(surface.points), widened(surface.normal)});
        }
        // The parser's points go as soon as they are converted.
        surface.points = {};
    }
    out.spawns.reserve(map.spawns.size());
    for (std::size_t i = 0; i < map.spawns.size(); ++i) {
        const qz_map::Spawn& spawn = map.spawns[i];
        const auto yaw = angle_units(spawn.yaw);
        if (!yaw) return fail(indexed("spawn", i) + " yaw is out of range");
        out.spawns.push_back(MapSpawn{{widened(spawn.x), widened(spawn.y), widened(spawn.z)},
                                      *yaw,
                                      static_cast<std::uint16_t>(spawn.team)});
    }
    out.items.reserve(map.items.size());
    for (std::size_t i = 0; i < map.items.size(); ++i) {
        const qz_map::Item& item = map.items[i];
        // The respawn time is the one item field whose absence fails the map; respawn_ms needs a
        // value to convert.
        if (!item.rt) return fail(indexed("item", i) + " missing <rt>");
        out.items.push_back(MapItem{{widened(item.x), widened(item.y), widened(item.z)},
                                    amount(item.val),
                                    respawn_ms(*item.rt),
                                    item_kind(item.name)});
    }
    out.flag_bases.reserve(map.flag_bases.size());
    // Teams are copied without a check here. Whether they make sense depends on the mode, and
    // count_flag_bases sorts them out later.
    for (const qz_map::FlagBase& base : map.flag_bases) {
        out.flag_bases.push_back(MapFlagBase{{widened(base.x), widened(base.y), widened(base.z)},
                                             static_cast<std::uint16_t>(base.team)});
    }
    out.soul_spawns.reserve(map.soul_spawns.size());
    for (const qz_map::SoulSpawn& soul : map.soul_spawns) {
        out.soul_spawns.push_back({widened(soul.x), widened(soul.y), widened(soul.z)});
    }
    // Triggers go before zones, so a map with faults in both reports the trigger.
    if (auto done = convert_triggers(map.triggers, out); !done)
        return std::unexpected(done.error());
    if (auto done = convert_challenge_zones(map.challenge_zones, out); !done) {
        return std::unexpected(done.error());
    }
    return out;
}

// The meaning of count depends on the kind: soul spawns for SoulSpawnCount, Cyan bases for
// ObeliskCounts, where gold holds the other number. The which text is read for UnstablePosition
// alone.
std::string display(const SacrificeLayoutError& error) {
    switch (error.kind) {
        case SacrificeLayoutError::Kind::SoulSpawnCount:
            return "Sacrifice requires exactly one <soulspawn>; found " +
                   std::to_string(error.count);
        case SacrificeLayoutError::Kind::ObeliskCounts:
            return "Sacrifice requires exactly one Cyan and one Gold flag base; found " +
                   std::to_string(error.count) + " Cyan and " + std::to_string(error.gold) +
                   " Gold";
        case SacrificeLayoutError::Kind::UnstablePosition:
            return "Sacrifice " + std::string(error.which) +
                   " position contains an unstable or non-canonical binary32 coordinate";
        // Breaks to the return after the switch, so the function returns a text on every path.
        case SacrificeLayoutError::Kind::NotDistinct:
            break;
    }
    return "Sacrifice Soul and obelisk positions must be pairwise distinct";
}

namespace {

// Positive zero or a normal finite number once in single precision.
bool stable(const Vec3& position) {
    for (const double coordinate : position) {
        const float single = static_cast<float>(coordinate);
        // Compares bits because -0.0 == 0.0 is true for floats. Negative zero has its sign bit
        // set, fails this test and is then refused as not normal, along with subnormals,
        // infinities and NaN. A double such as 1e-40 is refused too, since it narrows to a
        // subnormal.
        const bool positiveZero = std::bit_cast<std::uint32_t>(single) == 0;
        if (!positiveZero && std::fpclassify(single) != FP_NORMAL) return false;
    }
    return true;
}

// Positions are equal if they coincide after narrowing: 1.0 and 1.00000001 are the same here.
// Comparing bits matches comparing values only because stable() has already ruled out negative
// zero and NaN.
bool same_single(const Vec3& a, const Vec3& b) {
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::bit_cast<std::uint32_t>(static_cast<float>(a[i])) !=
            std::bit_cast<std::uint32_t>(static_cast<float>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Tallies of bases by team number: 1 is Cyan, 2 is Gold, and anything else, 0 included, is
// invalid.
struct FlagBaseCounts {
    std::size_t cyan = 0;
    std::size_t gold = 0;
    std::size_t invalid = 0;
};

FlagBaseCounts count_flag_bases(const GameMap& map) {
    FlagBaseCounts counts;
    for (const MapFlagBase& base : map.flag_bases) {
        if (base.team == 1) {
            ++counts.cyan;
        } else if (base.team == 2) {
            ++counts.gold;
        } else {
            ++counts.invalid;
        }
    }
    return counts;
}

}  // namespace

// The order of checks matters: the counts make it valid to read soul_spawns[0] and to expect one
// base per team, and the stability check makes the bitwise comparison at the end meaningful.
std::expected<SacrificeLayout, SacrificeLayoutError> SacrificeLayout::try_from(const GameMap& map) {
    using Kind = SacrificeLayoutError::Kind;
    if (map.soul_spawns.size() != 1) {
        return std::unexpected(
            SacrificeLayoutError{Kind::SoulSpawnCount, map.soul_spawns.size(), 0, {}});
    }
    const FlagBaseCounts counts = count_flag_bases(map);
    // Bases of other teams don't count against this layout, whereas the CTF check in
    // validate_mode_world refuses them.
    if (counts.cyan != 1 || counts.gold != 1) {
        return std::unexpected(
            SacrificeLayoutError{Kind::ObeliskCounts, counts.cyan, counts.gold, {}});
    }
    SacrificeLayout layout;
    layout.soul = map.soul_spawns[0];
    // With one base of each team established, each obelisk is assigned exactly once, whatever the
    // order of the bases.
    for (const MapFlagBase& base : map.flag_bases) {
        if (base.team == 1) layout.cyan_obelisk = base.position;
        if (base.team == 2) layout.gold_obelisk = base.position;
    }
    const std::pair<const Vec3*, std::string_view> positions[] = {
        {&layout.soul, "Soul"},
        {&layout.cyan_obelisk, "Cyan obelisk"},
        {&layout.gold_obelisk, "Gold obelisk"}};
    // Soul, Cyan, Gold: the first unstable position in this order is the one named in the error.
    for (const auto& [position, which] : positions) {
        if (!stable(*position)) {
            return std::unexpected(SacrificeLayoutError{Kind::UnstablePosition, 0, 0, which});
        }
    }
    if (same_single(layout.soul, layout.cyan_obelisk) ||
        same_single(layout.soul, layout.gold_obelisk) ||
        same_single(layout.cyan_obelisk, layout.gold_obelisk)) {
        return std::unexpected(SacrificeLayoutError{Kind::NotDistinct, 0, 0, {}});
    }
    return layout;
}

// A spawn of team 0 serves both sides, so a single one satisfies the check. With no spawns at all
// the error names Cyan, which is tested first.
std::expected<void, ServerError> validate_ctf_spawn_readiness(const GameMap& map) {
    bool cyan = false;
    bool gold = false;
    for (const MapSpawn& spawn : map.spawns) {
        cyan = cyan || spawn.team == 0 || spawn.team == 1;
        gold = gold || spawn.team == 0 || spawn.team == 2;
    }
    if (!cyan) return std::unexpected(ServerError(server_error::CtfNoEligibleSpawn{"Cyan"}));
    if (!gold) return std::unexpected(ServerError(server_error::CtfNoEligibleSpawn{"Gold"}));
    return {};
}

// Modes other than CTF and Sacrifice put no demands on the map here and succeed at once.
std::expected<void, ServerError> validate_mode_world(game_mode::GameModeKind mode,
                                                     const GameMap& map) {
    if (mode == game_mode::GameModeKind::Ctf) {
        const FlagBaseCounts counts = count_flag_bases(map);
        if (counts.cyan != 1 || counts.gold != 1 || counts.invalid != 0) {
            return std::unexpected(
                ServerError(server_error::InvalidCtfMap{counts.cyan, counts.gold, counts.invalid}));
        }
        return validate_ctf_spawn_readiness(map);
    }
    if (mode == game_mode::GameModeKind::Sacrifice) {
        // Handled ahead of try_from so that a map with no soul spawn gets its own error type. A
        // count error inside the layout text therefore means two or more.
        if (map.soul_spawns.empty()) {
            return std::unexpected(ServerError(server_error::SacrificeLayoutRequired{}));
        }
        const auto layout = SacrificeLayout::try_from(map);
        if (!layout) {
            return std::unexpected(ServerError(server_error::GameMap{
                GameMapError::invalid("invalid Sacrifice layout: " + display(layout.error()))}));
        }
    }
    return {};
}

namespace {

Vec3 minus(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

}  // namespace

// Tests a sphere against a flat polygon: first its interior, then its edges. It needs a normal of
// unit length, a convex outline, and points running counterclockwise when seen from the side the
// normal points to. Exact contact counts as touching, and an empty polygon touches nothing.
bool polygon_touches(std::span<const Vec3> polygon, const Vec3& normal, const Vec3& centre,
                     double radius) {
    if (polygon.empty()) return false;
    // The signed distance of the centre from the polygon's plane; m is the centre moved back by
    // that distance, onto the plane.
    const double d = dot(normal, minus(centre, polygon[0]));
    const Vec3 m{centre[0] - d * normal[0], centre[1] - d * normal[1], centre[2] - d * normal[2]};
    const std::size_t count = polygon.size();
    bool inside = true;
    for (std::size_t k = 0; k < count; ++k) {
        const Vec3& p = polygon[k];
        const Vec3& next = polygon[(k + 1) % count];
        // Negative means m lies to the outer side of this edge. With normal (0,0,1), an edge from
        // (0,0,0) to (1,0,0) and m at (0.5,-1,0), the result is -1, so outside. The small
        // tolerance keeps points on an edge inside despite rounding.
        if (dot(normal, cross(minus(next, p), minus(m, p))) < -0.000001) {
            inside = false;
            break;
        }
    }
    if (inside && radius >= std::fabs(d)) return true;
    // Reached when m is outside, where the nearest point is on the outline, or when the plane is
    // already too far away, in which case no edge can be nearer.
    for (std::size_t k = 0; k < count; ++k) {
        const Vec3& p = polygon[k];
        const Vec3 e = minus(polygon[(k + 1) % count], p);
        const double ee = dot(e, e);
        // t is the position along the edge nearest the centre, 0 at p and 1 at the next point. Two
        // equal neighbouring points give an edge of length zero; t = 0 then avoids dividing by
        // zero and measures to the point itself.
        double t = ee == 0.0 ? 0.0 : dot(minus(centre, p), e) / ee;
        t = (t < 0.0) ? 0.0 : ((t > 1.0) ? 1.0 : t);
        const Vec3 closest{p[0] + t * e[0], p[1] + t * e[1], p[2] + t * e[2]};
        const Vec3 gap = minus(centre, closest);
        if (radius >= std::sqrt(dot(gap, gap))) return true;
    }
    return false;
}

// An empty result means the map is accepted; exactly maxMachineTriggers triggers still pass.
std::optional<std::string_view> machine_world_refusal(const GameMap& map) {
    if (map.triggers.size() > maxMachineTriggers) return machineCatalogFullRefusal;
    return std::nullopt;
}

// Lists, in ascending order, the other teleport triggers whose polygon lies within radius of this
// one's push point. An index out of range or a trigger of another kind gives an empty list.
// Results are 16-bit, so the span must hold no more than 65536 triggers.
std::vector<std::uint16_t> touching(std::span<const MapTrigger> triggers, std::size_t index,
                                    double radius) {
    std::vector<std::uint16_t> linked;
    if (index >= triggers.size() || triggers[index].kind != 0) return linked;
    const Vec3& push = triggers[index].push;
    for (std::size_t j = 0; j < triggers.size(); ++j) {
        if (j == index || triggers[j].kind != 0) continue;
        if (polygon_touches(triggers[j].polygon, triggers[j].normal, push, radius)) {
            linked.push_back(static_cast<std::uint16_t>(j));
        }
    }
    return linked;
}

namespace {

// The overload with an error code doesn't throw; a path that can't be examined counts as absent. A
// directory counts as existing.
bool entry_exists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

std::string as_text(const fs::path& path) {
    return qz_map::text::utf8_lossy(path.native());
}

// True for "dm1" and also for "dm1/", since a trailing slash shows up as an empty last element.
// False for "a/dm1", "/dm1", "." and "..", so a name that passes can't step out of the folder it
// is joined to.
bool single_component(const fs::path& path) {
    if (path.empty() || path.has_root_path()) return false;
    auto it = path.begin();
    const fs::path first = *it;
    ++it;
    if (it != path.end() && !it->empty()) return false;
    return first != "." && first != "..";
}

// Appends to the text instead of replacing an extension, so an empty name yields ".map".
fs::path with_map_extension(std::string_view name) {
    return fs::path(std::string(name) + ".map");
}

}  // namespace

// Uses the system's own text for ENOENT, so a path refused before loading reads like a file that
// isn't there.
GameMapError missing_map_file() {
    return GameMapError::of_map(
        qz_map::Error::io(std::error_code(ENOENT, std::system_category()).message()));
}

std::expected<qz_map::Map, GameMapError> load_map_file(const std::string& path) {
    // C file calls end a path at the first NUL, so such a path could open a different file from
    // the one named.
    if (path.find('\0') != std::string::npos) return std::unexpected(missing_map_file());
    auto loaded = qz_map::Map::load(path);
    if (!loaded) return std::unexpected(GameMapError::of_map(std::move(loaded.error())));
    return std::move(*loaded);
}

std::string fallback_root() {
    if (const auto installed = install_layout::installed_data_root()) return as_text(*installed);
    return install_layout::build_source_root();
}

// The bundled folder is "maps", while the folder tried relative to the working directory is "map".
std::string fallback_map_directory() {
    return as_text(fs::path(fallback_root()) / "maps");
}

namespace {

// Builds the paths in order of preference. "dm1" gives dm1, dm1.map, map/dm1, map/dm1.map and then
// maps/dm1.map under the fallback root. The list is never empty, because an empty name still adds
// ".map"; default_map_path depends on that.
std::vector<fs::path> lookup_candidates(std::string_view name) {
    const fs::path path{std::string(name)};
    // An empty name is no file; the forms with an extension still are.
    std::vector<fs::path> tried;
    if (!path.empty()) tried.push_back(path);
    const bool hasExtension = path.has_extension();
    if (!hasExtension) tried.push_back(with_map_extension(name));
    // Anywhere else it would be the same path again.
    if (path.is_absolute()) return tried;
    const bool single = single_component(path);
    if (single) {
        tried.push_back(fs::path("map") / path);
        if (!hasExtension) tried.push_back(fs::path("map") / with_map_extension(name));
    }
    const fs::path file = hasExtension ? path : with_map_extension(name);
    // A bare name is looked for in the bundled map folder, but a name with folders starts from the
    // root above it, so "maps/dm1" doesn't become maps/maps/dm1.map.
    const fs::path base = single ? fs::path(fallback_map_directory()) : fs::path(fallback_root());
    tried.push_back(base / file);
    return tried;
}

}  // namespace

std::vector<std::string> map_lookup_paths(std::string_view name) {
    std::vector<std::string> tried;
    for (const fs::path& path : lookup_candidates(name)) tried.push_back(as_text(path));
    return tried;
}

// Returns the first candidate that exists. If none does, it returns the last one, the fallback
// location for a relative name, so the caller still has a path to load and report.
std::string default_map_path(std::string_view name) {
    const std::vector<fs::path> tried = lookup_candidates(name);
    const auto found = std::ranges::find_if(tried, entry_exists);
    return as_text(found != tried.end() ? *found : tried.back());
}

bool map_lookup_found_nothing(std::string_view name) {
    return std::ranges::none_of(lookup_candidates(name), entry_exists);
}

namespace {

// Beside the running map first (a name of one component), then the lookup.
std::vector<fs::path> change_candidates(std::string_view current_path, std::string_view name) {
    const fs::path path{std::string(name)};
    const fs::path current{std::string(current_path)};
    std::vector<fs::path> tried;
    // An empty or root-only current path has no map file to look beside, and a name with several
    // components is left to the ordinary lookup.
    if (single_component(path) && !current.empty() && current != current.root_path()) {
        const fs::path parent = current.parent_path();
        // A current path such as "a.map" has no parent; the name then stands alone and the loop
        // below drops its repeat.
        const fs::path joined = parent.empty() ? path : parent / path;
        tried.push_back(joined);
        if (!path.has_extension()) {
            fs::path joinedMap = joined;
            joinedMap += ".map";
            tried.push_back(joinedMap);
        }
    }
    // The running map's folder may be the bundled one: each path once.
    for (fs::path& candidate : lookup_candidates(name)) {
        // Compares paths by their components, not by the file they reach, so "./b" and "b" both
        // stay in the list.
        if (std::ranges::find(tried, candidate) == tried.end())
            tried.push_back(std::move(candidate));
    }
    return tried;
}

}  // namespace

// With "maps/a.map" running, "b" tries maps/b and maps/b.map before the usual places. If nothing
// exists, default_map_path supplies its last candidate.
std::string map_path_for_change(std::string_view current_path, std::string_view name) {
    const std::vector<fs::path> tried = change_candidates(current_path, name);
    const auto found = std::ranges::find_if(tried, entry_exists);
    return found != tried.end() ? as_text(*found) : default_map_path(name);
}

std::vector<std::string> map_change_lookup_paths(std::string_view current_path,
                                                 std::string_view name) {
    std::vector<std::string> tried;
    for (const fs::path& path : change_candidates(current_path, name)) {
        tried.push_back(as_text(path));
    }
    return tried;
}

// Rewrites only the message of its own copy of the error; the original message stays at the end,
// after the list of paths.
GameMapError naming_paths_tried(GameMapError error, std::string_view name,
                                std::span<const std::string> tried) {
    std::string text = "couldn't find the map " + debug_text::log_name(name) + "; tried ";
    for (std::size_t i = 0; i < tried.size(); ++i) text += (i == 0 ? "" : ", ") + tried[i];
    error.map.message = text + ": " + error.map.message;
    return error;
}

namespace {

bool is_advertised_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == '/';
}

// Relative, and every component an ordinary name: no root, no "..", and no
// "." except where the path reader drops it (inside, not at the start).
bool ordinary_relative(std::string_view text) {
    if (text.empty() || text.front() == '/') return false;
    std::size_t at = 0;
    bool first = true;
    // The bound includes the end of the text, so the empty piece after a trailing slash is visited
    // too; the next step moves past the end and stops the loop.
    while (at <= text.size()) {
        std::size_t end = text.find('/', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view piece = text.substr(at, end - at);
        if (piece == "..") return false;
        // "./a" is refused, while "a/./b" passes because an ordinary piece has come first.
        if (piece == "." && first) return false;
        if (!piece.empty()) first = false;
        at = end + 1;
    }
    return true;
}

}  // namespace

// Keeps the path below "map/" when it is plain, and otherwise falls back to its last component.
// "map\dm1.map" becomes "dm1.map", "ctf/a.map" stays whole, and "/srv/maps/x.map" becomes "x.map"
// because of its leading slash.
std::string advertised_map_name(std::string_view name) {
    std::string cleaned(qz_map::text::trim_white_space(name));
    for (char& c : cleaned) {
        if (c == '\\') c = '/';
    }
    // A view into cleaned, which must not change from here on.
    std::string_view rest = cleaned;
    if (rest.starts_with("map/")) rest.remove_prefix(4);
    bool ordinary = !rest.empty() && rest.size() <= 128 && ordinary_relative(rest);
    for (const char c : rest) ordinary = ordinary && is_advertised_character(c);
    if (ordinary) return std::string(rest);
    // Searches cleaned after the backslashes were turned, so either separator ends a folder name.
    const std::size_t slash = std::string_view(cleaned).rfind('/');
    const std::string_view last = slash == std::string_view::npos
                                      ? std::string_view(cleaned)
                                      : std::string_view(cleaned).substr(slash + 1);
    const std::string_view trimmed = qz_map::text::trim_white_space(last);
    // A name that ends in a slash has no last component; the caller's text is returned as it came,
    // untrimmed.
    if (trimmed.empty()) return std::string(name);
    return std::string(trimmed);
}

}  // namespace qz_server::game_map
