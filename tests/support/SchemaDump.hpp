// Plain text dumps of the boundary's built tables, in the form of the typed
// fixtures under tests/fixtures/schema/, and the reader of those fixtures.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "machine/bridge/schema/Kinds.hpp"

namespace QzGameMachine::TestSupport {

// The words joined by single spaces, then a line feed.
void appendDumpLine(std::string& out, std::initializer_list<std::string_view> words);

// The fixture's lines without its comment lines, each ended by a line feed.
std::string readSchemaFixture(std::string_view fileName);

// "u64", "range 0 2", "namedEnum SoundKind", "boundedBytes 96".
std::string dumpLineKind(const Bridge::Schema::LineKind& kind);
// "u64", "range 0 4", "enum RejectReason", "actor".
std::string dumpWireKind(const Bridge::Schema::WireKind& kind);
// One "enum <type> <count>" line and a line per variant.
std::string dumpEnumeration(const Bridge::Schema::Enumeration& e);

}  // namespace QzGameMachine::TestSupport
