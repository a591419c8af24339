// Reader of the tag-based map file: plain records of what the file says, with
// its size, encoding, structure, counts and numbers checked. It knows nothing
// of game modes; the server's map model turns a Map into the played world.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qz_map {

inline constexpr std::size_t maxMapBytes = 33554432;
inline constexpr std::size_t maxSurfaces = 65536;
inline constexpr std::size_t maxVertices = 1000000;
inline constexpr std::size_t maxEntitiesPerKind = 16384;
inline constexpr std::size_t maxTriggerVertices = 1000000;

struct Error {
    enum class Kind : std::uint8_t { Io, TooLarge, Invalid };
    Kind kind;
    // Io: the I/O error's own message (never a path); Invalid: the problem.
    std::string message;

    static Error io(std::string message);
    static Error too_large();
    static Error invalid(std::string message);

    bool operator==(const Error&) const = default;
};

// "cannot read map: …", "map exceeds 33554432 bytes", "invalid map: …".
std::string display(const Error& error);

enum class Team : std::uint8_t { None = 0, Cyan = 1, Gold = 2 };

struct Point {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    float s = 0.0f;
    float t = 0.0f;
    float r = 1.0f;
    float g = 1.0f;
    float b = 1.0f;
    float a = 1.0f;
};

struct Surface {
    std::vector<Point> points;
    std::string texname;
    float texscale = 512.0f;
    float texscales = 1.0f;
    float texscalet = 1.0f;
    float texangle = 0.0f;
    std::array<float, 3> normal{};
    bool normal_valid = false;
    bool forceuv = false;
    Team tint = Team::None;
    // Always set by this reader; the map model does not keep it.
    bool solid = true;
};

struct Spawn {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float yaw = 0.0f;
    Team team = Team::None;
};

struct Item {
    std::string name;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    std::optional<float> rt;
    float val = 0.0f;
};

struct FlagBase {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    Team team = Team::Cyan;
};

struct SoulSpawn {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

struct Trigger {
    std::string name;
    Surface surface;
    float yaw = 0.0f;
    float pitch = 0.0f;
    std::array<float, 3> push{};
    std::array<float, 3> velocity{};
};

struct ChallengeZone {
    std::string name;
    std::vector<Point> points;
};

struct Map {
    std::vector<Surface> surfaces;
    std::vector<Spawn> spawns;
    std::vector<Item> items;
    std::vector<FlagBase> flag_bases;
    std::vector<SoulSpawn> soul_spawns;
    std::vector<Trigger> triggers;
    std::vector<ChallengeZone> challenge_zones;

    // Opens without waiting for a writer and refuses anything but a regular
    // file, so a pipe or device named as a map cannot stall the caller.
    static std::expected<Map, Error> load(const std::string& path);
    static std::expected<Map, Error> decode(std::span<const std::uint8_t> bytes);
    static std::expected<Map, Error> parse(std::string_view text);
};

// The pieces of the grammar, offered for tests and tools.

// Every occurrence of <name>…</name> in file order.
std::expected<std::vector<std::string_view>, Error> tags(std::string_view text,
                                                         std::string_view name);
std::expected<std::string_view, Error> exactly_one(std::string_view text, std::string_view name,
                                                   std::string_view context);
std::expected<void, Error> limit(std::size_t count, std::size_t max, std::string_view what);

// The value of the longest prefix of the trimmed text that reads as a decimal
// floating-point number, rounded once to the target precision.
std::optional<float> read_number_f32(std::string_view text);
std::optional<double> read_number_f64(std::string_view text);

std::expected<float, Error> required_f32(std::string_view text, std::string_view name,
                                         std::string_view context);
std::expected<std::optional<float>, Error> optional_present_f32(std::string_view text,
                                                                std::string_view name,
                                                                std::string_view context);
std::expected<float, Error> legacy_f32(std::string_view text, std::string_view name,
                                       std::string_view context);
std::expected<double, Error> legacy_f64(std::string_view text, std::string_view name,
                                        std::string_view context);
std::expected<Team, Error> required_team(std::string_view text, std::string_view name,
                                         std::string_view context);
std::expected<Team, Error> optional_team(std::string_view text, std::string_view name,
                                         std::string_view context);

std::expected<Surface, Error> parse_surface(std::string_view text,
                                            std::span<const std::string_view> point_texts,
                                            std::string_view context);

// The unit normal of the first three points in single precision, or nothing
// when they give no usable direction. Shared with the map model.
std::optional<std::array<float, 3>> surface_normal(const Point& p0, const Point& p1,
                                                   const Point& p2);

}  // namespace qz_map
