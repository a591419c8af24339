// The server's map model: a parsed map turned into the world the server plays
// (double-precision positions, 16-bit angle units, classified items and
// triggers, degenerate surfaces dropped, checked challenge zones), with the
// checks of whether a map can host a mode, the Sacrifice layout, the sphere
// test that links teleports, and the resolution of map names.
#pragma once

#include "map/map.hpp"
#include "server/base/game_map_error.hpp"
#include "server/base/server_error.hpp"
#include "server/game/game_mode.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qz_server::game_map {

// A map that cannot be played says why in the map error's own words.
using game_map_error::display;
using game_map_error::GameMapError;

using Vec3 = std::array<double, 3>;

inline constexpr std::size_t maxFlagBases = 64;
inline constexpr std::size_t maxSoulSpawns = 64;
inline constexpr std::size_t maxChallengeZones = 256;
inline constexpr std::size_t maxChallengeZoneName = 32;
// Every trigger takes one of the machine's 120 wire entity numbers after the
// players, whatever the mode and the items, so no machine installs a world
// with more.
inline constexpr std::size_t maxMachineTriggers = 120;
// What the machine's world install answers for such a world.
inline constexpr std::string_view machineCatalogFullRefusal =
    "map install failed: world install was rejected: rejected "
    "QzGameMachine.Error.stagingCatalogFull";

struct MapSurface {
    std::vector<Vec3> points;
    Vec3 normal{};
};

struct MapSpawn {
    Vec3 position{};
    std::int16_t yaw = 0;
    std::uint16_t team = 0;
};

enum class ItemKind : std::uint8_t {
    Health = 0,
    AmmoRockets = 1,
    AmmoSlugs = 2,
    AmmoCells = 3,
    Armor = 4,
    Quad = 5
};

struct MapItem {
    Vec3 position{};
    std::uint64_t val = 0;
    std::int32_t rt = 0;
    std::optional<ItemKind> kind;
};

struct MapFlagBase {
    Vec3 position{};
    std::uint16_t team = 0;
};

enum class TriggerKind : std::uint8_t { Teleport = 0, Kill = 1, Push = 2 };

struct MapTrigger {
    std::vector<Vec3> polygon;
    Vec3 push{};
    Vec3 velocity{};
    Vec3 normal{};
    std::int16_t yaw = 0;
    std::int16_t pitch = 0;
    std::uint8_t kind = 0;
};

struct ChallengeZone {
    std::string name;
    std::vector<Vec3> polygon;
    Vec3 normal{};
};

struct GameMap {
    std::vector<MapSurface> surfaces;
    std::vector<MapSpawn> spawns;
    std::vector<MapItem> items;
    std::vector<MapFlagBase> flag_bases;
    std::vector<Vec3> soul_spawns;
    std::vector<MapTrigger> triggers;
    std::vector<ChallengeZone> challenge_zones;

    static std::expected<GameMap, GameMapError> from_map(qz_map::Map&& map);
};

// Degrees to angle units through the single-precision 182.04167, or nothing
// when out of range.
std::optional<std::int16_t> angle_units(float degrees);
// The second half: the scaled value v to angle units.
std::optional<std::int16_t> angle_units_of_scaled(float scaled);

struct SacrificeLayoutError {
    enum class Kind : std::uint8_t { SoulSpawnCount, ObeliskCounts, UnstablePosition, NotDistinct };
    Kind kind;
    std::size_t count = 0;   // SoulSpawnCount; cyan for ObeliskCounts
    std::size_t gold = 0;    // ObeliskCounts
    std::string_view which;  // UnstablePosition: "Soul", "Cyan obelisk", "Gold obelisk"
    bool operator==(const SacrificeLayoutError&) const = default;
};

std::string display(const SacrificeLayoutError& error);

struct SacrificeLayout {
    Vec3 soul{};
    Vec3 cyan_obelisk{};
    Vec3 gold_obelisk{};

    static std::expected<SacrificeLayout, SacrificeLayoutError> try_from(const GameMap& map);
};

std::expected<void, ServerError> validate_mode_world(game_mode::GameModeKind mode,
                                                     const GameMap& map);
std::expected<void, ServerError> validate_ctf_spawn_readiness(const GameMap& map);

// Whether a sphere touches a convex polygon (counter-clockwise against its
// normal).
bool polygon_touches(std::span<const Vec3> polygon, const Vec3& normal, const Vec3& centre,
                     double radius);

// The machine's refusal of a world it can never install, checked before any
// teleport is linked; nothing when the world's catalogs fit.
std::optional<std::string_view> machine_world_refusal(const GameMap& map);

// For a teleport at index, the other teleports that a sphere at its push
// point touches, in index order; empty for any other trigger.
std::vector<std::uint16_t> touching(std::span<const MapTrigger> triggers, std::size_t index,
                                    double radius);

// What a map file that does not exist answers; the text names no path.
GameMapError missing_map_file();
// The parsed map file; a name holding a NUL byte, which the file system
// would cut short, is answered as a missing file.
std::expected<qz_map::Map, GameMapError> load_map_file(const std::string& path);

// The folder of the bundled files a lookup falls back to: PREFIX/share/qz-server
// of an installed server, else the source tree; and its maps folder.
std::string fallback_root();
std::string fallback_map_directory();

// The paths a map name is looked up as, in order: NAME, NAME.map, map/NAME and
// map/NAME.map in the working directory (the forms the name allows), then the
// fallback's maps folder (the fallback root for a name with folders); an
// absolute path is only NAME and NAME.map.
std::vector<std::string> map_lookup_paths(std::string_view name);
// The first of them that exists, else the last.
std::string default_map_path(std::string_view name);
// Whether none of them exists.
bool map_lookup_found_nothing(std::string_view name);
// A map change's path: the name beside the running map (NAME, then NAME.map,
// for a name of one component), else as map_lookup_paths looks it up.
std::string map_path_for_change(std::string_view current_path, std::string_view name);
// Every path a map change tries, in order.
std::vector<std::string> map_change_lookup_paths(std::string_view current_path,
                                                 std::string_view name);
// A map error for a name that none of those paths holds, with all of them
// in order, since the last alone reads as the only place looked in.
GameMapError naming_paths_tried(GameMapError error, std::string_view name,
                                std::span<const std::string> tried);
std::string advertised_map_name(std::string_view name);

}  // namespace qz_server::game_map
