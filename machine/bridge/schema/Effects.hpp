// The four effects a commit reports to the host, and the line each is
// written as.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "machine/bridge/schema/Kinds.hpp"

namespace QzGameMachine::Bridge::Schema {

struct EffectSpec {
    std::string_view camelName;
    std::string_view pascalName;
    std::string_view wireName;
    std::span<const LineField> fields;

    // The wire name and the fields' tokens joined by single spaces; none
    // when the count or a value does not fit.
    static std::optional<std::string> render(const EffectSpec& entry,
                                             std::span<const LineValue> values);
    // The same line appended to a buffer; false, with the buffer as it was,
    // when render would give none.
    static bool appendLine(std::string& out, const EffectSpec& entry,
                           std::span<const LineValue> values);
};

std::span<const EffectSpec> effectSchema();

// The first row whose wire name is byte-for-byte equal; camel and Pascal
// names are not searched.
std::optional<EffectSpec> tryEffectSpec(std::string_view wireName);

}  // namespace QzGameMachine::Bridge::Schema
