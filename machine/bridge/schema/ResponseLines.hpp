// The 24 rows of schema-driven lines in the step response and the snapshot,
// and the one function that writes such a line.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "machine/bridge/schema/Kinds.hpp"

namespace QzGameMachine::Bridge::Schema {

struct ResponseVariantSpec {
    std::string_view keyword;
    std::string_view typeName;
    std::span<const LineField> fields;
};

struct ResponseLineSpec {
    std::string_view typeName;
    std::string_view keyword;
    std::span<const LineField> headFields;
    std::span<const ResponseVariantSpec> variants;

    // The variant a line is written with, by keyword, and its values.
    struct ChosenVariant {
        std::string_view keyword;
        std::span<const LineValue> values;
    };

    // keyword, head tokens, then the variant's keyword and tokens, joined by
    // single spaces; none when a count, a value or the variant does not fit.
    // A row with variants needs one, a row without takes none.
    static std::optional<std::string> render(const ResponseLineSpec& entry,
                                             std::span<const LineValue> head,
                                             const std::optional<ChosenVariant>& variant);
    // The same line appended to a document's buffer (no line break); false,
    // with the buffer cut back to where it was, when render would give none.
    static bool appendLine(std::string& out, const ResponseLineSpec& entry,
                           std::span<const LineValue> head,
                           const std::optional<ChosenVariant>& variant);
};

// The rows in their order.
std::span<const ResponseLineSpec> responseLineSchema();

// The first row whose keyword is byte-for-byte equal; type names are not searched.
std::optional<ResponseLineSpec> tryResponseLineSpec(std::string_view keyword);

// The line of the keyword's row appended as appendLine does, the room for
// it known from the row's plan; false when there is no such row.
bool appendResponseLine(std::string& out, std::string_view keyword, std::span<const LineValue> head,
                        const std::optional<ResponseLineSpec::ChosenVariant>& variant);

}  // namespace QzGameMachine::Bridge::Schema
