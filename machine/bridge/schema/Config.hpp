// The words of the configuration record a machine is created from, in record
// order. Only its length is read: the decoder takes 8 bytes per row.
#pragma once

#include <span>

#include "machine/bridge/schema/Kinds.hpp"

namespace QzGameMachine::Bridge::Schema {

std::span<const WireField> configSchema();

}  // namespace QzGameMachine::Bridge::Schema
