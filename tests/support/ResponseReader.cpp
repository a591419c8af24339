/*
 * Reads a step response back in two layers. readResponse moves a cursor through four head lines,
 * counted sections in a fixed order and four tail lines, and notes faults as it goes.
 * responseFaults builds on that in stages: structure first, then the shape of each line, then the
 * rules that tie lines to the projection of their actor. An early stage with faults ends the
 * check, because the next one indexes into lines and tokens that the earlier one has shown to be
 * present. Token counts come from the schemas, while section order and keywords are held in tables
 * here.
 */
#include "tests/support/ResponseReader.hpp"

#include <map>
#include <optional>
#include <set>
#include <utility>

#include "machine/bridge/schema/Effects.hpp"
#include "machine/bridge/schema/ResponseLines.hpp"

namespace QzGameMachine::TestResponse {

namespace {

namespace Schema = QzGameMachine::Bridge::Schema;

// The order of the rows is the order the sections must have in the text. The flag marks a section
// that is left out when empty; the others must appear even with a count of 0.
const std::vector<std::pair<std::string, bool>> kSections = {
    {"effects", false},   {"deliveries", false},    {"projection", false}, {"bots", false},
    {"inputs", false},    {"dead-resources", true}, {"protections", true}, {"captures", false},
    {"duel-queue", true}, {"identities", false},    {"poses", false},      {"view-locks", false}};

// Looked up with at(), which throws on an unknown name, so each section in kSections needs a row
// here too.
const std::map<std::string, std::string> kLineKeywords = {{"effects", "effect"},
                                                          {"deliveries", "delivery"},
                                                          {"projection", "project"},
                                                          {"bots", "bot"},
                                                          {"inputs", "input"},
                                                          {"dead-resources", "dead-resource"},
                                                          {"protections", "protection"},
                                                          {"captures", "capture"},
                                                          {"duel-queue", "queued"},
                                                          {"identities", "identity"},
                                                          {"poses", "pose"},
                                                          {"view-locks", "view-lock"}};

// Accepts one spelling for each number: "0" passes, while "", "007" and "+7" do not. The size of
// the number is not bounded here.
bool isUnsigned(std::string_view s) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

unsigned fieldTokens(std::span<const Schema::LineField> fields) {
    unsigned n = 0;
    for (const auto& f : fields) n += Schema::LineKind::tokenCount(f.kind);
    return n;
}

// The token count the line's row gives, or none when the line fits no row.
std::optional<size_t> expectedTokens(const std::vector<std::string>& tokens) {
    if (tokens.empty()) return std::nullopt;
    // This form is accepted by its length before the schema lookup. In responseFaults it still
    // fails, since its first token is not the keyword of a section.
    if (tokens.size() == 2 && tokens[0] == "codec-mismatch") return 2;
    if (tokens[0] == "effect") {
        if (tokens.size() == 3 && tokens[1] == "codec-mismatch") return 3;
        if (tokens.size() < 2) return std::nullopt;
        const auto entry = Schema::tryEffectSpec(tokens[1]);
        if (!entry) return std::nullopt;
        return 2 + fieldTokens(entry->fields);
    }
    const auto entry = Schema::tryResponseLineSpec(tokens[0]);
    if (!entry) return std::nullopt;
    const size_t head = 1 + fieldTokens(entry->headFields);
    if (entry->variants.empty()) return head;
    // The variant's keyword comes right after the head fields, so a line that ends with them has
    // nothing to choose a variant by. With two one-token head fields, head is 3, tokens[3] is the
    // keyword, and a variant with one more token gives 5 in all.
    if (tokens.size() <= head) return std::nullopt;
    for (const auto& v : entry->variants) {
        if (v.keyword == tokens[head]) return head + 1 + fieldTokens(v.fields);
    }
    return std::nullopt;
}

// Joins slot and occupant epoch, so "bot 3 7 ..." gives "3:7" and a later occupant of slot 3 gets
// another key.
std::string actorKey(const std::vector<std::string>& tokens) {
    return tokens.size() >= 3 ? tokens[1] + ":" + tokens[2] : std::string();
}

}  // namespace

// A closing line feed adds no empty last line, so two lines that each end in one give two entries.
// Text after the last line feed is still kept as a line.
std::vector<std::string> splitResponseLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Gives at least one token even for an empty line, so callers may read tokens[0] unchecked. Two
// spaces in a row give an empty token, which then upsets the token count.
std::vector<std::string> splitTokens(std::string_view line) {
    std::vector<std::string> tokens;
    size_t start = 0;
    while (true) {
        const size_t end = line.find(' ', start);
        tokens.emplace_back(
            line.substr(start, end == std::string_view::npos ? line.npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return tokens;
}

const Section* findSection(const Response& response, std::string_view name) {
    for (const auto& s : response.sections)
        if (s.name == name) return &s;
    return nullptr;
}

DigestParts splitDigest(std::string_view digestLine) {
    DigestParts parts;
    const auto slotsAt = digestLine.find(" slots ");
    const auto botsAt = digestLine.find(" bots ");
    // Without both marks in this order the parts stay empty, and responseFaults reports them
    // through its check for eight entries.
    if (slotsAt == digestLine.npos || botsAt == digestLine.npos || botsAt < slotsAt) return parts;
    const auto slots = digestLine.substr(slotsAt + 7, botsAt - slotsAt - 7);
    size_t start = 0;
    while (true) {
        const size_t comma = slots.find(',', start);
        parts.slots.emplace_back(
            slots.substr(start, comma == slots.npos ? slots.npos : comma - start));
        if (comma == slots.npos) break;
        start = comma + 1;
    }
    const auto bots = digestLine.substr(botsAt + 6);
    int depth = 0;
    std::string entry;
    for (const char c : bots) {
        if (c == '{') ++depth;
        if (c == '}') --depth;
        // Only a comma at depth 0 ends an entry: "a{x,y},b" gives "a{x,y}" and "b". The last entry
        // has no comma after it and is pushed after the loop.
        if (c == ',' && depth == 0) {
            parts.bots.push_back(entry);
            entry.clear();
        } else {
            entry.push_back(c);
        }
    }
    parts.bots.push_back(entry);
    return parts;
}

Response readResponse(std::string_view text, std::vector<std::string>& faults) {
    Response response;
    if (text.empty() || text.back() != '\n') faults.push_back("no final line feed");
    if (text.find("\n\n") != text.npos) faults.push_back("an empty line");
    const auto lines = splitResponseLines(text);
    // Four head and four tail lines are the least a response can have, and the code below reads
    // lines[0] to lines[3] unchecked.
    if (lines.size() < 8) {
        faults.push_back("too few lines");
        return response;
    }
    size_t at = 0;
    for (; at < 4; ++at) response.head.push_back(lines[at]);
    if (lines[0] != "qz-authority-runtime-step-v19") faults.push_back("bad header");
    size_t nextRow = 0;
    while (at < lines.size() && lines[at].rfind("match-state ", 0) != 0) {
        const auto tokens = splitTokens(lines[at]);
        if (tokens.size() != 2 || !isUnsigned(tokens[1])) {
            faults.push_back("bad section header: " + lines[at]);
            return response;
        }
        // Skips forward to the row of this name and reports each required section passed over. The
        // row cursor never goes back, so a repeated or late section runs off the end of the table:
        // after "bots", a second "effects" finds no row.
        while (nextRow < kSections.size() && kSections[nextRow].first != tokens[0]) {
            if (!kSections[nextRow].second)
                faults.push_back("missing section " + kSections[nextRow].first);
            ++nextRow;
        }
        if (nextRow == kSections.size()) {
            faults.push_back("section out of order: " + tokens[0]);
            return response;
        }
        ++nextRow;
        Section section{tokens[0], std::stoull(tokens[1]), {}};
        if (section.count == 0 && kSections[nextRow - 1].second)
            faults.push_back("empty section not left out: " + section.name);
        ++at;
        // The count in the header decides where the section ends, not the look of the lines. Too
        // small a count leaves a body line to be read as the next header.
        for (uint64_t i = 0; i < section.count; ++i, ++at) {
            if (at >= lines.size()) {
                faults.push_back("section runs past the end: " + section.name);
                return response;
            }
            section.lines.push_back(lines[at]);
        }
        response.sections.push_back(std::move(section));
    }
    // The loop above sees only gaps before a section it has found, so required sections missing at
    // the end are reported here.
    for (; nextRow < kSections.size(); ++nextRow)
        if (!kSections[nextRow].second)
            faults.push_back("missing section " + kSections[nextRow].first);
    for (; at < lines.size(); ++at) response.tail.push_back(lines[at]);
    if (response.tail.size() != 4)
        faults.push_back("tail of " + std::to_string(response.tail.size()) + " lines");
    return response;
}

std::vector<std::string> responseFaults(std::string_view text) {
    std::vector<std::string> faults;
    const Response r = readResponse(text, faults);
    // No faults so far means four head lines, four tail lines and every required section, which
    // the indexes below rely on.
    if (!faults.empty()) return faults;

    // Head and tail.
    const auto ordinal = splitTokens(r.head[1]);
    if (ordinal.size() != 2 || ordinal[0] != "ordinal" || !isUnsigned(ordinal[1]))
        faults.push_back("bad ordinal line");
    const auto revision = splitTokens(r.head[2]);
    if (revision.size() != 2 || revision[0] != "revision" ||
        revision[1].find(':') == std::string::npos)
        faults.push_back("bad revision line");
    if (r.head[3].rfind("outcome ", 0) != 0) faults.push_back("bad outcome line");
    const auto matchState = splitTokens(r.tail[0]);
    if (matchState.size() != 3) faults.push_back("bad match-state line");
    const auto scores = splitTokens(r.tail[1]);
    if (scores.size() != 3 || scores[0] != "team-scores") faults.push_back("bad team-scores line");
    const auto mode = splitTokens(r.tail[2]);
    if (mode.size() != 2 || mode[0] != "mode" || mode[1].size() != 1 || mode[1][0] < '0' ||
        mode[1][0] > '9')
        faults.push_back("bad mode line");
    if (r.tail[3].rfind("digest mono ", 0) != 0) faults.push_back("bad digest line");
    const auto digest = splitDigest(r.tail[3]);
    if (digest.slots.size() != 8) faults.push_back("digest without eight slot tokens");
    if (digest.bots.size() != 8) faults.push_back("digest without eight bot entries");

    // Every line: its section's keyword and its row's token count.
    for (const auto& s : r.sections) {
        const auto& keyword = kLineKeywords.at(s.name);
        for (const auto& line : s.lines) {
            const auto tokens = splitTokens(line);
            if (tokens[0] != keyword) faults.push_back("line outside its section: " + line);
            const auto expected = expectedTokens(tokens);
            if (!expected || *expected != tokens.size())
                faults.push_back("wrong token count: " + line);
        }
    }
    if (!faults.empty()) return faults;

    // Cross-line rules.
    std::map<std::string, std::vector<std::string>> projections;  // actor → tokens
    std::set<std::string> projectedSlots;
    // findSection cannot return null here: a response without its projection has already been
    // turned away.
    for (const auto& line : findSection(r, "projection")->lines) {
        const auto tokens = splitTokens(line);
        // The set holds the slot alone while the map key adds the epoch, so two occupants of one
        // slot are caught even though their keys differ.
        if (!projectedSlots.insert(tokens[1]).second) faults.push_back("slot projected twice");
        projections[actorKey(tokens)] = tokens;
    }
    std::map<std::string, std::map<std::string, int>> perActor;  // keyword → actor → lines
    for (const auto& s : r.sections) {
        if (s.name == "effects" || s.name == "deliveries" || s.name == "projection") continue;
        for (const auto& line : s.lines) {
            const auto tokens = splitTokens(line);
            const auto key = actorKey(tokens);
            ++perActor[tokens[0]][key];
            const auto p = projections.find(key);
            if (p == projections.end()) {
                faults.push_back("line names an actor without projection: " + line);
                continue;
            }
            const std::string& life = p->second[6];
            if (tokens[0] == "protection" && (mode[1] != "6" || life != "alive"))
                faults.push_back("protection outside dmm4 or for a body not alive: " + line);
            if (tokens[0] == "pose" && tokens[13] != p->second.back())
                faults.push_back("pose revision differs from the projection: " + line);
            if (tokens[0] == "bot" && std::stoull(tokens[3]) >= 5)
                faults.push_back("bot profile out of range: " + line);
        }
    }
    for (const auto& [key, tokens] : projections) {
        const std::string& life = tokens[6];
        const bool body = life == "alive" || life == "dead";
        // Indexing perActor with a keyword that had no lines creates an empty map, so the count
        // comes out as 0.
        auto countOf = [&](const char* keyword) {
            const auto k = perActor[keyword].find(key);
            return k == perActor[keyword].end() ? 0 : k->second;
        };
        // Life decides the count: one dead-resource line for "dead", none otherwise. Capture and
        // pose go with a body, alive or dead, while identity and input go with each projected
        // actor. Comparing exact counts catches a doubled line as well as a missing one.
        if (countOf("dead-resource") != (life == "dead" ? 1 : 0))
            faults.push_back("dead-resource lines do not match the life of " + key);
        if (countOf("capture") != (body ? 1 : 0)) faults.push_back("capture lines of " + key);
        if (countOf("pose") != (body ? 1 : 0)) faults.push_back("pose lines of " + key);
        if (countOf("identity") != 1) faults.push_back("identity lines of " + key);
        if (countOf("input") != 1) faults.push_back("input lines of " + key);
    }
    return faults;
}

}  // namespace QzGameMachine::TestResponse
