/*
 * Parses a snapshot projection text and judges it at two levels. readSnapshot moves one cursor
 * through eight head lines, the items and flags sections, one or two sacrifice lines and the
 * remaining sections, and checks form: order, counts and the shape of tokens. snapshotHostFaults
 * goes on only from a read without faults and adds rules on values, passing the mode from the
 * rules line to the checks that depend on it. That order matters, because the value checks index
 * lines and tokens directly.
 */
#include "tests/support/SnapshotReader.hpp"

#include <array>
#include <optional>
#include <set>
#include <utility>

#include "machine/bridge/schema/ResponseLines.hpp"
#include "tests/support/ResponseReader.hpp"

namespace QzGameMachine::TestSnapshot {

namespace {

namespace Schema = QzGameMachine::Bridge::Schema;
using TestResponse::splitResponseLines;
using TestResponse::splitTokens;

// One row describes both parts of a section: name is matched against the header, keyword against
// each body line. An optional section may be absent, and must be when it has no lines.
struct SectionRow {
    std::string_view name;
    std::string_view keyword;
    bool optional;
};

constexpr std::array<SectionRow, 2> kHeadSections = {{
    {"items", "item", false},
    {"flags", "flag", false},
}};

constexpr std::array<SectionRow, 6> kTailSections = {{
    {"npcs", "npc", false},
    {"triggers", "trigger", false},
    {"rockets", "rocket", true},
    {"explosions", "explosion", true},
    {"beams", "beam", true},
    {"sounds", "sound", true},
}};

// The position of a keyword is also its line index, so head[3] is the rules line and head[6] the
// challenge line; the value checks depend on that.
constexpr std::array<std::string_view, 8> kHeadKeywords = {"qz-authority-snapshot-projection-v7",
                                                           "revision",
                                                           "game-now",
                                                           "rules",
                                                           "match",
                                                           "training",
                                                           "challenge",
                                                           "training-goal"};

// The largest 64-bit value has 20 digits. At equal length, comparing the strings gives the same
// order as comparing the numbers, so no conversion that could overflow is needed.
bool isUnsigned(std::string_view s) {
    if (s.empty() || s.size() > 20 || (s.size() > 1 && s[0] == '0')) return false;
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    return s.size() < 20 || s <= "18446744073709551615";
}

bool isSigned(std::string_view s) {
    if (!s.empty() && s[0] == '-') {
        s.remove_prefix(1);
        // Zero has one spelling: "-0" is refused, and a lone "-" fails below as an empty number.
        if (s == "0") return false;
        return isUnsigned(s) && (s.size() < 19 || s <= "9223372036854775808");
    }
    return isUnsigned(s) && (s.size() < 19 || s <= "9223372036854775807");
}

uint64_t number(const std::string& s) {
    return std::stoull(s);
}

int64_t signedNumber(const std::string& s) {
    return std::stoll(s);
}

size_t schemaTokens(std::string_view keyword) {
    const auto entry = Schema::tryResponseLineSpec(keyword);
    // A split line has at least one token, so 0 matches none and an unknown keyword shows up as a
    // wrong token count.
    if (!entry) return 0;
    size_t n = 1;
    for (const auto& f : entry->headFields) n += Schema::LineKind::tokenCount(f.kind);
    return n;
}

// Every token after the keyword is a decimal number, except a sound's kind.
bool numbersOnly(const std::vector<std::string>& tokens) {
    for (size_t i = 1; i < tokens.size(); ++i) {
        if (tokens[0] == "sound" && i == 2) continue;
        if (!isSigned(tokens[i]) && !isUnsigned(tokens[i])) return false;
    }
    return true;
}

void checkLine(const std::string& line, std::string_view keyword,
               std::vector<std::string>& faults) {
    const auto tokens = splitTokens(line);
    // Lines of these two marker forms pass as structure, without a schema lookup;
    // snapshotHostFaults turns them away later.
    if (tokens.size() == 1 && tokens[0] == "npc-invalid" && keyword == "npc") return;
    if (tokens.size() == 2 && tokens[0] == "codec-mismatch" && tokens[1] == keyword) return;
    if (tokens[0] != keyword) {
        faults.push_back("line outside its section: " + line);
        return;
    }
    if (tokens.size() != schemaTokens(keyword))
        faults.push_back("wrong token count: " + line);
    else if (!numbersOnly(tokens))
        faults.push_back("a token that is no number: " + line);
}

// Reads the rows' sections from lines[at]; a left-out optional section is
// skipped, a missing required one is a fault.
template <size_t N>
void readSections(const std::vector<std::string>& lines, size_t& at,
                  const std::array<SectionRow, N>& rows, Snapshot& snapshot,
                  std::vector<std::string>& faults) {
    // The cursor is shared with the caller and moves only past lines that were taken. An absent
    // section leaves it in place, so the next row tries the same line: with no rockets or
    // explosions, a "beams 2" line is skipped by those two rows and taken by the beams row.
    for (const auto& row : rows) {
        const std::vector<std::string> tokens =
            at < lines.size() ? splitTokens(lines[at]) : std::vector<std::string>{};
        if (tokens.empty() || tokens[0] != row.name) {
            if (!row.optional) faults.push_back("missing section " + std::string(row.name));
            continue;
        }
        if (tokens.size() != 2 || !isUnsigned(tokens[1])) {
            faults.push_back("bad section header: " + lines[at]);
            return;
        }
        Section section{std::string(row.name), number(tokens[1]), {}};
        if (section.count == 0 && row.optional)
            faults.push_back("empty section not left out: " + section.name);
        ++at;
        // The header's count alone bounds the body. Too small a count leaves a line that no later
        // row matches, which ends as a missing section or a trailing line.
        for (uint64_t i = 0; i < section.count; ++i, ++at) {
            if (at >= lines.size()) {
                faults.push_back("section runs past the end: " + section.name);
                return;
            }
            checkLine(lines[at], row.keyword, faults);
            section.lines.push_back(lines[at]);
        }
        snapshot.sections.push_back(std::move(section));
    }
}

void checkHeadLines(const Snapshot& s, std::vector<std::string>& faults) {
    const auto revision = splitTokens(s.head[1]);
    const auto colon = revision.size() == 2 ? revision[1].find(':') : std::string::npos;
    // The colon test comes first because it also covers a line without a second token, where
    // revision[1] can't be read. Both halves must be numbers: "4:17" passes, "4:" does not.
    if (colon == std::string::npos || !isUnsigned(revision[1].substr(0, colon)) ||
        !isUnsigned(revision[1].substr(colon + 1)))
        faults.push_back("bad revision line: " + s.head[1]);
    const auto now = splitTokens(s.head[2]);
    if (now.size() != 2 || !isUnsigned(now[1])) faults.push_back("bad game-now line");
    for (size_t i = 3; i < s.head.size(); ++i) {
        const auto tokens = splitTokens(s.head[i]);
        if (tokens.size() != schemaTokens(kHeadKeywords[i]) || !numbersOnly(tokens))
            faults.push_back("wrong token count: " + s.head[i]);
    }
}

// Gives the full length of the line for each state, keyword and state words included.
// "sacrifice-round opening available" is complete at 3 tokens; an assigned round names its state
// in token 6, so "secured" with one value after it makes 8.
std::optional<size_t> roundTokens(const std::vector<std::string>& t) {
    if (t.size() < 2) return std::nullopt;
    if (t[1] == "none") return 2;
    if (t[1] == "opening" && t.size() >= 3) {
        if (t[2] == "waiting") return 4;
        if (t[2] == "available") return 3;
        if (t[2] == "carried") return 5;
        if (t[2] == "dropped") return 13;
        return std::nullopt;
    }
    if (t[1] == "assigned" && t.size() >= 7) {
        if (t[6] == "carried") return 9;
        if (t[6] == "dropped") return 17;
        if (t[6] == "secured") return 8;
        if (t[6] == "extracting") return 11;
    }
    return std::nullopt;
}

}  // namespace

// The result 0 marks an unknown form. It never equals the size of a split line, so the caller
// needs just one comparison.
size_t sacrificeLineTokens(const std::vector<std::string>& tokens) {
    if (tokens.size() >= 2 && tokens[0] == "sacrifice") {
        if (tokens[1] == "none") return 2;
        if (tokens[1] == "present") return 13;
        return 0;
    }
    if (!tokens.empty() && tokens[0] == "sacrifice-round") return roundTokens(tokens).value_or(0);
    return 0;
}

const Section* findSnapshotSection(const Snapshot& snapshot, std::string_view name) {
    for (const auto& s : snapshot.sections)
        if (s.name == name) return &s;
    return nullptr;
}

Snapshot readSnapshot(std::string_view text, std::vector<std::string>& faults) {
    Snapshot snapshot;
    if (text.empty() || text.back() != '\n') faults.push_back("no final line feed");
    if (text.find("\n\n") != text.npos) faults.push_back("an empty line");
    const auto lines = splitResponseLines(text);
    // 13 is the shortest valid text: eight head lines, the headers of the four required sections
    // with a count of 0, and one sacrifice line.
    if (lines.size() < 13) {
        faults.push_back("too few lines");
        return snapshot;
    }
    for (size_t i = 0; i < kHeadKeywords.size(); ++i) {
        snapshot.head.push_back(lines[i]);
        const auto tokens = splitTokens(lines[i]);
        if (tokens[0] != kHeadKeywords[i] || (i == 0 && tokens.size() != 1))
            faults.push_back("expected a " + std::string(kHeadKeywords[i]) + " line: " + lines[i]);
    }
    // The checks below split head lines by position, so a wrong keyword ends the read here.
    if (!faults.empty()) return snapshot;
    checkHeadLines(snapshot, faults);
    size_t at = kHeadKeywords.size();
    readSections(lines, at, kHeadSections, snapshot, faults);

    // Looks at the line without taking it: only "sacrifice present" calls for a round line after
    // it, so the loop knows beforehand whether to read one line or two.
    const auto first = at < lines.size() ? splitTokens(lines[at]) : std::vector<std::string>{};
    const size_t sacrificeLines =
        !first.empty() && first.size() >= 2 && first[0] == "sacrifice" && first[1] == "present" ? 2
                                                                                                : 1;
    for (size_t i = 0; i < sacrificeLines && at < lines.size(); ++i, ++at) {
        const auto tokens = splitTokens(lines[at]);
        const bool round = i == 1;
        if (tokens[0] != (round ? "sacrifice-round" : "sacrifice") ||
            sacrificeLineTokens(tokens) != tokens.size())
            faults.push_back("bad sacrifice line: " + lines[at]);
        snapshot.sacrifice.push_back(lines[at]);
    }
    if (snapshot.sacrifice.size() != sacrificeLines) faults.push_back("missing sacrifice line");

    readSections(lines, at, kTailSections, snapshot, faults);
    // All rows have had their turn, so a leftover line is a section out of order, an unknown one,
    // or a line beyond a header's count.
    if (at < lines.size()) faults.push_back("trailing line: " + lines[at]);
    return snapshot;
}

std::vector<std::string> snapshotStructureFaults(std::string_view text) {
    std::vector<std::string> faults;
    readSnapshot(text, faults);
    return faults;
}

namespace {

using Tokens = std::vector<std::string>;

// An absent section gives an empty list, so the checks treat left-out and empty sections alike.
std::vector<Tokens> tokensOf(const Snapshot& s, std::string_view name) {
    std::vector<Tokens> lines;
    if (const Section* section = findSnapshotSection(s, name))
        for (const auto& line : section->lines) lines.push_back(splitTokens(line));
    return lines;
}

void checkRules(const Snapshot& s, uint64_t& mode, std::vector<std::string>& faults) {
    const Tokens rules = splitTokens(s.head[3]);
    // Handed back to the caller because item numbering and the sacrifice rule depend on it, so
    // this check must run before those. It is set even when out of range.
    mode = number(rules[1]);
    if (mode > 7) faults.push_back("mode out of range");
    const int64_t itemRadius = signedNumber(rules[4]);
    if (itemRadius < -32768 || itemRadius > 32767) faults.push_back("item radius exceeds i16");
    const int64_t playerRadius = signedNumber(rules[5]);
    if (playerRadius < 1 || playerRadius > 32767) faults.push_back("player radius out of range");
    if (number(splitTokens(s.head[4])[1]) > 2) faults.push_back("match phase out of range");
    const Tokens challenge = splitTokens(s.head[6]);
    if (number(challenge[1]) > number(challenge[2])) faults.push_back("challenge past its total");
    const Tokens goal = splitTokens(s.head[7]);
    // A first value of 0 requires 0 in the second too; 1 to 4 leave the second free.
    if (number(goal[1]) > 4 || (goal[1] == "0" && goal[2] != "0"))
        faults.push_back("invalid training goal");
}

void checkItems(const Snapshot& s, uint64_t mode, std::vector<std::string>& faults) {
    // The first entity number for items depends on the mode, and the last usable one is 127. In
    // mode 7 the base is 11, so at most 117 items fit, and they must be numbered 11, 12, 13 and so
    // on without a gap.
    const uint64_t base = mode == 3 ? 12 : mode == 7 ? 11 : 8;
    const auto items = tokensOf(s, "items");
    if (items.size() > 128 - base) faults.push_back("items overrun the entity records");
    for (size_t i = 0; i < items.size(); ++i) {
        const Tokens& t = items[i];
        if (number(t[1]) > 65535 || number(t[2]) > 5 || number(t[3]) > 5)
            faults.push_back("item value out of range");
        if (number(t[6]) != base + i) faults.push_back("item entity numbers not contiguous");
        if (i > 0 && number(t[1]) <= number(items[i - 1][1]))
            faults.push_back("item authored indices not increasing");
    }
}

void checkFlags(const Snapshot& s, std::vector<std::string>& faults) {
    const auto flags = tokensOf(s, "flags");
    if (flags.size() > 2) faults.push_back("more than two flags");
    std::set<std::string> teams;
    for (const Tokens& t : flags) {
        // A team other than 1 or 2 is refused before the insert, so the set holds valid teams only
        // and detects a second flag of the same team.
        if ((t[1] != "1" && t[1] != "2") || !teams.insert(t[1]).second)
            faults.push_back("flag teams invalid or repeated");
        // The state in t[2] decides what the other fields must hold: t[3] is 255 unless the flag
        // is carried, when it is at most 7, and t[14] is non-zero just for a dropped flag. A
        // carried flag with 255 in t[3] fits none of the three.
        const bool atBase = t[2] == "0" && t[3] == "255" && t[4] == "0" && t[14] == "0";
        const bool carried = t[2] == "1" && number(t[3]) <= 7 && t[14] == "0";
        const bool dropped = t[2] == "2" && t[3] == "255" && t[4] == "0" && t[14] != "0";
        if (!atBase && !carried && !dropped) faults.push_back("flag sentinels disagree");
    }
}

void checkSacrifice(const Snapshot& s, uint64_t mode, std::vector<std::string>& faults) {
    const Tokens layout = splitTokens(s.sacrifice[0]);
    if (layout[1] == "present" && mode != 7) faults.push_back("sacrifice lines outside sacrifice");
    // After a read without faults, a single line is the "none" form, which has no round to check.
    if (s.sacrifice.size() < 2) return;
    const Tokens round = splitTokens(s.sacrifice[1]);
    if (round[1] == "opening" && round[2] == "carried" && number(round[3]) > 7)
        faults.push_back("soul carrier slot out of range");
    if (round[1] != "assigned") return;
    // Either of the last two values may reach 100, but not both: 100 and 99 pass, 100 and 100 do
    // not.
    if (number(round[2]) > 1 || (round[3] != "1" && round[3] != "2") || number(round[4]) > 100 ||
        number(round[5]) > 100 || (round[4] == "100" && round[5] == "100"))
        faults.push_back("assigned round out of range");
    if (round[6] == "secured" && number(round[7]) >= 1000)
        faults.push_back("scoring remainder reaches one second");
    if (round[6] == "extracting" &&
        (number(round[7]) > 7 || number(round[9]) >= 3000 || number(round[10]) >= 1000))
        faults.push_back("extraction out of range");
    if (round[6] == "carried" && number(round[7]) > 7)
        faults.push_back("soul carrier slot out of range");
}

void checkTail(const Snapshot& s, std::vector<std::string>& faults) {
    const auto npcs = tokensOf(s, "npcs");
    if (npcs.size() > 32) faults.push_back("more than 32 NPCs");
    std::set<uint64_t> npcIndices;
    for (const Tokens& t : npcs) {
        if (t.size() < 2) {
            faults.push_back("an NPC the host cannot read");
            continue;
        }
        const uint64_t index = number(t[1]);
        // Numbers 0 to 7 are refused, so NPCs start at 8. The insert comes last and fails on a
        // repeat, so an index out of range is not stored.
        if (index < 8 || index > 127 || !npcIndices.insert(index).second)
            faults.push_back("NPC entity index invalid or repeated");
    }
    const auto triggers = tokensOf(s, "triggers");
    if (triggers.size() > 120) faults.push_back("more than 120 triggers");
    for (size_t i = 0; i < triggers.size(); ++i)
        if (triggers[i].size() < 2 || number(triggers[i][1]) != i)
            faults.push_back("trigger world indices not contiguous");
    // One set serves all four sections, so a rocket and a sound may not share a slot, and together
    // the four can hold at most 128 lines without a fault.
    std::set<uint64_t> wireSlots;
    for (const std::string_view name : {"rockets", "explosions", "beams", "sounds"}) {
        for (const Tokens& t : tokensOf(s, name)) {
            if (t.size() < 2 || !isUnsigned(t[1])) {
                faults.push_back("a short-lived line the host cannot read");
                continue;
            }
            const uint64_t slot = number(t[1]);
            if (slot >= 128 || !wireSlots.insert(slot).second)
                faults.push_back(std::string(name) + " wire slot out of range or repeated");
        }
    }
}

}  // namespace

std::vector<std::string> snapshotHostFaults(std::string_view text) {
    std::vector<std::string> faults;
    const Snapshot s = readSnapshot(text, faults);
    if (!faults.empty()) return faults;
    // readSnapshot lets these marker lines through, but they lack the tokens that the value checks
    // index, so they must be caught before those run.
    for (const auto& section : s.sections)
        for (const auto& line : section.lines)
            if (line.starts_with("codec-mismatch") || line == "npc-invalid")
                faults.push_back("a line the host cannot read: " + line);
    if (!faults.empty()) return faults;
    uint64_t mode = 0;
    checkRules(s, mode, faults);
    checkItems(s, mode, faults);
    checkFlags(s, faults);
    checkSacrifice(s, mode, faults);
    checkTail(s, faults);
    return faults;
}

}  // namespace QzGameMachine::TestSnapshot
