/*
 * Holds the fixed tables that describe the counted text sections and renders one section as a list
 * of strings. Row order is the order a caller meets when it walks a table's span, and a row goes
 * to renderSection together with its lines. The tables are constants with static storage, so the
 * spans stay valid for the whole run and no call changes any state.
 */
#include "machine/bridge/schema/Sections.hpp"

#include <array>

namespace QzGameMachine::Bridge::Schema {

namespace {

// The size is written by hand: a row too many does not compile, but a row too few leaves an empty
// spec at the end.
constexpr std::array<ResponseSectionSpec, 12> responseSections = {{
    {"effects", "effects", "effect", false},
    {"deliveries", "deliveries", "delivery", false},
    {"projection", "projection", "project", false},
    {"bots", "bots", "bot", false},
    {"inputs", "inputs", "input", false},
    {"dead-resources", "dead_resources", "dead-resource", true},
    {"protections", "protections", "protection", true},
    {"captures", "captures", "capture", false},
    {"duel-queue", "duel_queue", "queued", true},
    {"identities", "identities", "identity", false},
    {"poses", "poses", "pose", false},
    {"view-locks", "view_locks", "view-lock", false},
}};

constexpr std::array<ResponseSectionSpec, 2> snapshotHeadSections = {{
    {"items", "items", "item", false},
    {"flags", "flags", "flag", false},
}};

constexpr std::array<ResponseSectionSpec, 6> snapshotTailSections = {{
    {"npcs", "npcs", "npc", false},
    {"triggers", "triggers", "trigger", false},
    {"rockets", "rockets", "rocket", true},
    {"explosions", "explosions", "explosion", true},
    {"beams", "beams", "beam", true},
    {"sounds", "sounds", "sound", true},
}};

}  // namespace

std::vector<std::string> ResponseSectionSpec::renderSection(const ResponseSectionSpec& entry,
                                                            std::span<const std::string> lines) {
    std::vector<std::string> out;
    // With no lines, bots still gives the one string "bots 0", while protections gives an empty
    // vector.
    if (entry.omitWhenEmpty && lines.empty()) return out;
    out.reserve(lines.size() + 1);
    std::string header(entry.name);
    header.push_back(' ');
    // The largest 64-bit count has 20 digits, so the buffer holds any of them.
    std::array<char, 24> digits{};
    const auto end = Text::writeNat(digits.data(), lines.size());
    header.append(digits.data(), end);
    out.push_back(std::move(header));
    out.insert(out.end(), lines.begin(), lines.end());
    return out;
}

std::span<const ResponseSectionSpec> responseSectionSchema() {
    return responseSections;
}

std::span<const ResponseSectionSpec> snapshotHeadSectionSchema() {
    return snapshotHeadSections;
}

std::span<const ResponseSectionSpec> snapshotTailSectionSchema() {
    return snapshotTailSections;
}

}  // namespace QzGameMachine::Bridge::Schema
