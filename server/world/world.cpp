/*
 * Folds a bot's identity and an operator's number into one 64-bit seed, reads two settings out of
 * the extra parameters, and turns a map name given by a player into a verdict. The functions keep
 * no state between calls, and the map check alone touches the file system. That check judges the
 * name by its text first and compares canonical paths afterwards, so its later steps can rely on a
 * single path component.
 */
#include "server/world/world.hpp"

#include <filesystem>
#include <system_error>

#include "map/text.hpp"
#include "server/config/config.hpp"

namespace qz_server::server::world {

namespace {

namespace fs = std::filesystem;

bool one_component(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name) {
        if (c == '/' || c == '\\' || c == '\0') return false;
    }
    return true;
}

// Whether `path` is `root` or lies below it; both canonical.
bool lies_within(const fs::path& path, const fs::path& root) {
    // Elements are compared whole, not as text, so /maps2/a.map is outside /maps although the
    // strings share a prefix.
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // the trailing empty element of "dir/"
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

}  // namespace

std::uint64_t bot_seed(std::string_view map_name, std::uint8_t slot, std::uint64_t occupant_epoch,
                       std::uint64_t operator_seed) {
    std::uint64_t h = 0x717AB0755EED0001ull;
    for (const char c : map_name) h = absorb(h, static_cast<unsigned char>(c));
    h = absorb(h, slot);
    // With map, slot and operator seed unchanged, a new epoch still gives a different seed.
    h = absorb(h, occupant_epoch);
    return absorb(h, operator_seed);
}

std::uint64_t operator_bot_seed(const ExtraParams& extra) {
    const auto found = extra.find(std::string_view("g_bot_seed"));
    if (found == extra.end()) return 0;
    std::string_view text = qz_map::text::trim_white_space(found->second);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return 0;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        // 18446744073709551615 is the largest value read. For 18446744073709551616 the product
        // 18446744073709551610 still fits, adding 6 overflows, and the result is 0.
        if (__builtin_mul_overflow(value, 10u, &value) ||
            __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value)) {
            return 0;
        }
    }
    return value;
}

bool debug_map(const ExtraParams& extra) {
    const auto found = extra.find(std::string_view("debugmap"));
    return found != extra.end() && config::parse_legacy_bool(found->second);
}

MapVoteCheck check_voted_map(std::string_view running_map_path, std::string_view name) {
    if (!one_component(name)) return {MapVoteCheck::Kind::NotBeside, {}};
    const fs::path running{std::string(running_map_path)};
    fs::path directory = running.parent_path();
    // "maps/a.map" gives "maps", while a bare "a.map" has an empty parent, which could not be made
    // canonical.
    if (running.empty() || running == running.root_path() || directory.empty()) directory = ".";
    std::error_code error;
    fs::path named = directory / std::string(name);
    // Any dotted ending counts as an extension, so "v1.2" is looked up as written and does not get
    // ".map".
    if (!fs::path(std::string(name)).has_extension() && !fs::exists(named, error)) {
        named += ".map";
    }
    const std::string file = named.filename().string();
    // The canonical forms resolve every link, so a link out of the directory
    // is seen for what it names.
    const fs::path root = fs::canonical(directory, error);
    if (error) return {MapVoteCheck::Kind::NotBeside, file};
    const fs::path target = fs::canonical(named, error);
    if (error || !lies_within(target, root)) return {MapVoteCheck::Kind::NotBeside, file};
    if (!fs::is_regular_file(fs::status(target, error)) || error) {
        return {MapVoteCheck::Kind::NotRegularFile, file};
    }
    return {MapVoteCheck::Kind::Playable, file};
}

}  // namespace qz_server::server::world
