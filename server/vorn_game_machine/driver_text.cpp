/*
 * Turns machine effects, admission exhaustion, host actions and durations into one-line text of
 * the form `Name { field: value }`. The span overloads pass a per-element formatter to
 * `list_form`, numbers go through `append_decimal`, and byte fields through `quoted_bytes`. The
 * functions share no state and can be called in any order.
 */
#include "server/vorn_game_machine/driver_text.hpp"

#include <charconv>
#include <string>
#include <string_view>

#include "server/base/debug_text.hpp"

namespace qz_server::vorn_game_machine {

namespace {

namespace wg = qz_game_machine::wire_generated;

// 24 characters hold the 20 digits of the largest 64-bit value, so the conversion cannot run out
// of room. `to_chars` writes no terminator; the returned pointer marks the end.
void append_decimal(std::string& out, std::uint64_t value) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

std::string quoted_bytes(const std::vector<std::uint8_t>& bytes) {
    return debug_text::quoted(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Each branch leaves its brace open for the shared close at the end. The final branch takes
// `Other` with `std::get`, which throws for an alternative that has no branch above.
std::string effect_form(const wg::Effect& effect) {
    std::string out;
    if (const auto* ids = std::get_if<wg::Effect::ReservationIdsExhausted>(&effect.value)) {
        out = "ReservationIdsExhausted { client: ";
        append_decimal(out, ids->client);
    } else if (const auto* epochs =
                   std::get_if<wg::Effect::OccupantEpochsExhausted>(&effect.value)) {
        out = "OccupantEpochsExhausted { client: ";
        append_decimal(out, epochs->client);
    } else if (const auto* clock = std::get_if<wg::Effect::ClockRegressed>(&effect.value)) {
        out = "ClockRegressed { observed_ns: ";
        append_decimal(out, clock->observed_ns);
        out += ", current_ns: ";
        append_decimal(out, clock->current_ns);
    } else if (const auto* send = std::get_if<wg::Effect::SendText>(&effect.value)) {
        out = "SendText { audience: ";
        out += wg::debug_name(send->audience);
        out += ", actor: ";
        out += send->actor ? qz_game_machine::debug_form(*send->actor) : std::string("none");
        out += ", text: " + quoted_bytes(send->text);
        out += ", info: " + quoted_bytes(send->info);
    } else {
        out = "Other { text: " + debug_text::quoted(std::get<wg::Effect::Other>(effect.value).text);
    }
    out += " }";
    return out;
}

template <typename T, typename Form>
std::string list_form(std::span<const T> values, Form form) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i != 0) out += ", ";
        out += form(values[i]);
    }
    out += "]";
    return out;
}

}  // namespace

// Uses the largest unit that fits and drops trailing zeros: 1'050'000'000 ns leaves a fraction of
// 50'000'000, cut to 5 with places going from 9 to 2, so one zero is padded back and the result is
// "1.05s".
std::string duration_text(qz_server_core::Duration duration) {
    struct Unit {
        std::uint64_t ns;
        int digits;  // decimal places below the unit
        std::string_view name;
    };
    // Must stay ordered from largest to smallest, with `digits` the power of ten in `ns`.
    static constexpr Unit units[] = {
        {1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "\xc2\xb5s"}, {1, 0, "ns"}};
    for (const Unit& unit : units) {
        // Nanoseconds are exempt so that zero still prints, as "0ns".
        if (duration.ns < unit.ns && unit.ns != 1) continue;
        std::string out;
        append_decimal(out, duration.ns / unit.ns);
        std::uint64_t fraction = duration.ns % unit.ns;
        if (fraction != 0) {
            int places = unit.digits;
            // Ends only because the fraction is nonzero.
            while (fraction % 10 == 0) {
                fraction /= 10;
                --places;
            }
            std::string digits;
            append_decimal(digits, fraction);
            out += '.';
            out.append(static_cast<size_t>(places) - digits.size(), '0');
            out += digits;
        }
        out += unit.name;
        return out;
    }
    return "0ns";
}

std::string debug_form(std::span<const wg::Effect> effects) {
    return list_form(effects, effect_form);
}

std::string debug_form(const AdmissionExhaustion& exhaustion) {
    std::string out = exhaustion.kind == AdmissionExhaustion::Kind::ReservationIds
                          ? "ReservationIds { client: "
                          : "OccupantEpochs { client: ";
    append_decimal(out, exhaustion.client);
    out += " }";
    return out;
}

// Throws if the action holds anything but `SendText`.
std::string debug_form(const ExternalAction& action) {
    const auto& send = std::get<ExternalAction::SendText>(action.value);
    std::string out = "SendText { audience: ";
    // An `Actor` audience without an actor falls back to the bare name.
    if (send.audience == MessageAudience::Actor && send.actor) {
        out += "Actor(" + qz_game_machine::debug_form(*send.actor) + ")";
    } else {
        out += wg::debug_name(send.audience);
    }
    out += ", bytes: " + quoted_bytes(send.bytes);
    out += ", info: " + quoted_bytes(send.info);
    out += " }";
    return out;
}

std::string debug_form(std::span<const ExternalAction> actions) {
    // The lambda picks the overload; the bare name `debug_form` would be ambiguous as a template
    // argument.
    return list_form(actions, [](const ExternalAction& action) { return debug_form(action); });
}

}  // namespace qz_server::vorn_game_machine
