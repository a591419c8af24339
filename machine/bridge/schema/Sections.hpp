// The counted sections of the step response and of the snapshot projection:
// a header with the section's name and line count, then its lines.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace QzGameMachine::Bridge::Schema {

struct ResponseSectionSpec {
    std::string_view name;
    std::string_view key;
    std::string_view lineKeyword;
    bool omitWhenEmpty = false;

    // The header "name count" and the lines in their order; nothing at all
    // for an empty section that may be left out. Reads only the name and the
    // omit flag.
    static std::vector<std::string> renderSection(const ResponseSectionSpec& entry,
                                                  std::span<const std::string> lines);
};

// The step response's twelve sections in document order.
std::span<const ResponseSectionSpec> responseSectionSchema();
// The snapshot's sections before and after its fixed lines.
std::span<const ResponseSectionSpec> snapshotHeadSectionSchema();
std::span<const ResponseSectionSpec> snapshotTailSectionSchema();

}  // namespace QzGameMachine::Bridge::Schema
