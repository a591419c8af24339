// The driver's text forms: durations of the statistics line and the debug
// forms its failure reasons quote.
#pragma once

#include <span>
#include <string>

#include "bridge/wire/sections.hpp"
#include "server-core/monotonic.hpp"
#include "server/vorn_game_machine/records.hpp"

namespace qz_server::vorn_game_machine {

// The largest of s, ms, µs and ns in which the value is at least 1, without
// trailing zeros: "1.5ms", "2s", "999ns", "0ns".
std::string duration_text(qz_server_core::Duration duration);

// "[" and the effects' debug forms joined by ", " and "]".
std::string debug_form(std::span<const qz_game_machine::wire_generated::Effect> effects);

// "ReservationIds { client: 5 }" or "OccupantEpochs { client: 5 }".
std::string debug_form(const AdmissionExhaustion& exhaustion);

// "SendText { audience: All, bytes: \"hi\", info: \"\" }", the audience of one
// actor as "Actor(ActorId { slot: 1, occupant_epoch: 2 })".
std::string debug_form(const ExternalAction& action);
// "[" and the actions' debug forms joined by ", " and "]".
std::string debug_form(std::span<const ExternalAction> actions);

}  // namespace qz_server::vorn_game_machine
