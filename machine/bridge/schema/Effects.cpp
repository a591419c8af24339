/*
 * Pairs each effect's wire name with a typed field list and turns a set of values into one line of
 * text. Both line functions share one path: appendLine bounds the size, writes the name and passes
 * the fields to the schema renderer, and render runs it on an empty string. Values are matched to
 * fields by position, so they must come in row order.
 */
#include "machine/bridge/schema/Effects.hpp"

#include <algorithm>
#include <array>

#include "machine/base/Text.hpp"
#include "machine/bridge/schema/Enumerations.hpp"

namespace QzGameMachine::Bridge::Schema {

namespace {

// Inclusive, and counted in raw bytes: 96 pass, 97 make the whole line fail.
constexpr uint64_t maxEffectTextBytes = 96;

constexpr std::array<LineField, 1> clientFields = {{
    {"client", LineKind::u64()},
}};

constexpr std::array<LineField, 2> clockRegressedFields = {{
    {"observed_ns", LineKind::u64()},
    {"current_ns", LineKind::u64()},
}};

// Audience "all" with no actor and two empty texts gives "send-text all - - - -".
constexpr std::array<LineField, 4> sendTextFields = {{
    {"audience", LineKind::namedEnum(messageAudienceEnum)},
    {"actor", LineKind::optActor()},
    {"text", LineKind::boundedBytes(maxEffectTextBytes)},
    {"info", LineKind::boundedBytes(maxEffectTextBytes)},
}};

constexpr std::array<EffectSpec, 4> effectRows = {{
    {"reservationIdsExhausted", "ReservationIdsExhausted", "reservation-ids-exhausted",
     clientFields},
    {"occupantEpochsExhausted", "OccupantEpochsExhausted", "occupant-epochs-exhausted",
     clientFields},
    {"clockRegressed", "ClockRegressed", "clock-regressed", clockRegressedFields},
    {"sendText", "SendText", "send-text", sendTextFields},
}};

}  // namespace

bool EffectSpec::appendLine(std::string& out, const EffectSpec& entry,
                            std::span<const LineValue> values) {
    // For reservation-ids-exhausted the bound is 25 + 21 = 46 bytes; client 3 then writes 27.
    return Text::appendWritten(
        out, entry.wireName.size() + maxFieldTokenBytes(entry.fields, values), [&](char* at) {
            at = std::copy(entry.wireName.begin(), entry.wireName.end(), at);
            return writeFieldTokens(at, entry.fields, values);
        });
}

std::optional<std::string> EffectSpec::render(const EffectSpec& entry,
                                              std::span<const LineValue> values) {
    std::string line;
    if (!appendLine(line, entry, values)) return std::nullopt;
    return line;
}

std::span<const EffectSpec> effectSchema() {
    return effectRows;
}

// The row is copied out, but its views still point at static data.
std::optional<EffectSpec> tryEffectSpec(std::string_view wireName) {
    for (const auto& row : effectRows) {
        if (row.wireName == wireName) return row;
    }
    return std::nullopt;
}

}  // namespace QzGameMachine::Bridge::Schema
