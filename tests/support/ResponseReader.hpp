// A test-side reader of the step response: splits the text into its head
// lines, counted sections and tail lines, and checks the structure and the
// cross-line rules a host relies on. Independent of the renderer, except
// that token counts are read from the line and effect schemas.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace QzGameMachine::TestResponse {

struct Section {
    std::string name;
    uint64_t count = 0;  // as the header says
    std::vector<std::string> lines;
};

struct Response {
    std::vector<std::string> head;  // version, ordinal, revision, outcome
    std::vector<Section> sections;
    std::vector<std::string> tail;  // match-state, team-scores, mode, digest
};

// The lines without their line feeds; the text must end with one.
std::vector<std::string> splitResponseLines(std::string_view text);
std::vector<std::string> splitTokens(std::string_view line);

// The response read back, with every fault found on the way in faults.
Response readResponse(std::string_view text, std::vector<std::string>& faults);

// Every structural and cross-line fault of the text; empty when it is sound.
std::vector<std::string> responseFaults(std::string_view text);

// The section of that name, or null.
const Section* findSection(const Response& response, std::string_view name);

// The digest's slot tokens and bot entries (bot entries split on commas
// outside braces, since a modern state's text holds commas).
struct DigestParts {
    std::vector<std::string> slots;
    std::vector<std::string> bots;
};
DigestParts splitDigest(std::string_view digestLine);

}  // namespace QzGameMachine::TestResponse
