// What a script through the exports reads back from a step response: the
// lines of a section, the reservation a begin-human step prepared and the
// actors of the projection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/types/Identity.hpp"

namespace QzGameMachine::TestResponse {

// The lines of the section of that name; none when the text has no such
// section.
std::vector<std::string> sectionLines(std::string_view text, std::string_view name);

// The reservation of the "prepare-human" delivery, at the machine's epoch.
std::optional<ReservationToken> preparedReservation(std::string_view text, uint64_t epoch);

// The actors of the projection section, by slot.
std::vector<ActorId> projectedActors(std::string_view text);

}  // namespace QzGameMachine::TestResponse
