// A test-side reader of the snapshot projection: splits the text into its
// head lines, counted sections and sacrifice lines and checks the structure
// (line order, section counts, each line's token count) and, on request, the
// cross-line rules by which the host refuses a snapshot. Independent of the
// renderer, except that token counts are read from the line schema.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace QzGameMachine::TestSnapshot {

struct Section {
    std::string name;
    uint64_t count = 0;  // as the header says
    std::vector<std::string> lines;
};

struct Snapshot {
    // version, revision, game-now, rules, match, training, challenge, training-goal
    std::vector<std::string> head;
    std::vector<Section> sections;       // in document order, left-out ones absent
    std::vector<std::string> sacrifice;  // "sacrifice none", or the layout and round lines
};

// The snapshot read back, with every structural fault found on the way.
Snapshot readSnapshot(std::string_view text, std::vector<std::string>& faults);

// Every structural fault; empty when the text is sound.
std::vector<std::string> snapshotStructureFaults(std::string_view text);

// The structural faults and every fault of the host's cross-line rules:
// item entity numbers contiguous from the mode's base with authored indices
// increasing, at most two flags of distinct teams with their state's
// sentinels, NPC entity numbers distinct in 8..127, trigger indices 0, 1,
// 2, …, short-lived wire slots below 128 and distinct across the four
// kinds, the sacrifice lines only in sacrifice mode, and no line the host
// cannot read.
std::vector<std::string> snapshotHostFaults(std::string_view text);

// The section of that name, or null.
const Section* findSnapshotSection(const Snapshot& snapshot, std::string_view name);

// The token count of a sacrifice layout or round line by its form; 0 for a
// line of no known form.
size_t sacrificeLineTokens(const std::vector<std::string>& tokens);

}  // namespace QzGameMachine::TestSnapshot
