// Fuzz target map_file: arbitrary bytes as a map file, then, for every map
// that parses, the server's map model, every mode's check and the Sacrifice
// layout. Nothing may crash, hang or break the records' limits.
#include "map/map.hpp"
#include "server/game/game_map.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = qz_map::Map::decode(std::span(data, size));
    if (!parsed) {
        require(parsed.error().kind != qz_map::Error::Kind::Io);
        return 0;
    }
    const qz_map::Map& map = *parsed;
    require(!map.spawns.empty() && map.spawns.size() <= qz_map::maxEntitiesPerKind);
    require(map.surfaces.size() <= qz_map::maxSurfaces);
    for (const qz_map::ChallengeZone& zone : map.challenge_zones) require(zone.points.size() >= 3);
    const std::size_t surfaces = map.surfaces.size();
    auto converted = qz_server::game_map::GameMap::from_map(std::move(*parsed));
    if (!converted) {
        require(converted.error().kind == qz_server::game_map_error::GameMapError::Kind::Invalid);
        return 0;
    }
    const auto& game = *converted;
    require(game.surfaces.size() <= surfaces);
    require(game.flag_bases.size() <= qz_server::game_map::maxFlagBases);
    require(game.soul_spawns.size() <= qz_server::game_map::maxSoulSpawns);
    require(game.challenge_zones.size() <= qz_server::game_map::maxChallengeZones);
    for (const auto mode : qz_server::game_mode::allModes) {
        (void)qz_server::game_map::validate_mode_world(mode, game);
    }
    (void)qz_server::game_map::SacrificeLayout::try_from(game);
    for (std::size_t i = 0; i < game.triggers.size() && i < 64; ++i) {
        (void)qz_server::game_map::touching(game.triggers, i, 200.0);
    }
    return 0;
}
