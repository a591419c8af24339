// The counted sections of the step response and of the snapshot projection:
// a header with the section's name and line count, then its lines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machine/base/Text.hpp"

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

// The section appended to a document as renderSection gives it, each line
// with its line feed: appendLines writes the lines after the header and
// answers how many. The header is written first with room for a one-digit
// count and widened only for ten lines or more, the one case in which the
// lines are moved.
template <typename AppendLines>
void appendSection(std::string& out, const ResponseSectionSpec& entry, AppendLines&& appendLines) {
    const size_t start = out.size();
    out.append(entry.name);
    out.append(std::string_view(" 0\n"));
    const size_t digit = out.size() - 2;
    const uint64_t count = appendLines(out);
    if (count == 0 && entry.omitWhenEmpty) {
        out.erase(start, digit + 2 - start);
    } else if (count < 10) {
        out[digit] = static_cast<char>('0' + count);
    } else {
        std::array<char, 20> digits{};
        const char* end = Text::writeNat(digits.data(), count);
        out.replace(digit, 1, digits.data(), static_cast<size_t>(end - digits.data()));
    }
}

// The step response's twelve sections in document order.
std::span<const ResponseSectionSpec> responseSectionSchema();
// The snapshot's sections before and after its fixed lines.
std::span<const ResponseSectionSpec> snapshotHeadSectionSchema();
std::span<const ResponseSectionSpec> snapshotTailSectionSchema();

}  // namespace QzGameMachine::Bridge::Schema
