// The 53 host commands: names, opcodes and the fields of their body words.
// Reference data for both sides of the boundary; the decoder agrees with it
// row by row but never reads it.
#pragma once

#include <span>

#include "machine/bridge/schema/Kinds.hpp"

namespace QzGameMachine::Bridge::Schema {

// The rows in the table's own order (not sorted by opcode).
std::span<const CommandSpec> commandSchema();

}  // namespace QzGameMachine::Bridge::Schema
