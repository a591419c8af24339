/*
 * Pulls single facts out of a step response text for test scripts: sectionLines parses the whole
 * text through readResponse, and the two other functions pick tokens from one named section. The
 * faults found while reading are dropped here, so a script that needs a sound response must ask
 * responseFaults itself.
 */
#include "tests/support/ResponseActors.hpp"

#include "tests/support/ResponseReader.hpp"

namespace QzGameMachine::TestResponse {

std::vector<std::string> sectionLines(std::string_view text, std::string_view name) {
    std::vector<std::string> faults;
    const Response response = readResponse(text, faults);
    const Section* section = findSection(response, name);
    return section != nullptr ? section->lines : std::vector<std::string>{};
}

std::optional<ReservationToken> preparedReservation(std::string_view text, uint64_t epoch) {
    for (const std::string& line : sectionLines(text, "deliveries")) {
        const std::vector<std::string> t = splitTokens(line);
        // Requiring six tokens first keeps indexes 1 to 5 in bounds. Other deliveries are passed
        // over, and the first match wins.
        if (t.size() == 6 && t[2] == "prepare-human")
            return ReservationToken{MachineEpoch{epoch},
                                    ActorId{std::stoull(t[1]), OccupantEpoch{std::stoull(t[4])}},
                                    ReservationSerial{std::stoull(t[5])}};
    }
    return std::nullopt;
}

std::vector<ActorId> projectedActors(std::string_view text) {
    std::vector<ActorId> actors;
    for (const std::string& line : sectionLines(text, "projection")) {
        const std::vector<std::string> t = splitTokens(line);
        actors.push_back(ActorId{std::stoull(t[1]), OccupantEpoch{std::stoull(t[2])}});
    }
    return actors;
}

}  // namespace QzGameMachine::TestResponse
