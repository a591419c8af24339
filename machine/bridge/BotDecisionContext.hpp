// The bot decision context under the names the boundary's callers use; it is
// built in machine/bot/ and asked for by the router (machine/Router.hpp).
#pragma once

#include "machine/bot/BoundDecisionContext.hpp"

namespace QzGameMachine::Bridge::Native {

using QzGameMachine::BoundDecisionContext;
using QzGameMachine::tryBotDecisionContext;

}  // namespace QzGameMachine::Bridge::Native
