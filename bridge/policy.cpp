/*
 * Turns typed policy questions into integer arguments for three machine exports and parses their
 * short text replies back into typed plans. Each public resolver takes the same path: flatten the
 * request, make the export call through policy_call, then hand the owned text to the matching
 * parse function. A parser first has machine_free_body check the version header and isolate the
 * single body line, then reads that line word by word from left to right. Errors travel back as
 * values at every stage, so the first one ends the call. No state is kept here between calls
 * beyond the process's runtime, which is made ready before each export.
 */
#include "bridge/policy.hpp"

#include <limits>
#include <string>
#include <utility>

#include "bridge/exports.hpp"
#include "bridge/machine.hpp"

namespace qz_game_machine::policy {

namespace {

// Unwraps an expected into `name`, or returns its error from the caller.
#define QZ_POLICY_TRY(name, expr)                                      \
    auto name##_result = (expr);                                       \
    if (!name##_result) return std::unexpected(name##_result.error()); \
    auto name = std::move(*name##_result)

// Used only in error messages, so that a quoted word stands out from the sentence around it.
std::string backquoted(std::string_view text) {
    std::string quoted = "`";
    quoted += text;
    quoted += '`';
    return quoted;
}

// Reads the word as 64 bits and narrows it only after the range check. A word of 2147483648 is
// therefore an error instead of wrapping to a negative rule value.
std::expected<int32_t, Error> rule_word(decoder::Words& words) {
    QZ_POLICY_TRY(value, words.i64());
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        return std::unexpected(Error::invalid("rule word out of range: " + std::to_string(value)));
    return static_cast<int32_t>(value);
}

// Accepts 0 and 1 only. The name serves the error message alone: a powerups word of 2 gives
// "powerups out of range: 2".
std::expected<bool, Error> flag_word(decoder::Words& words, std::string_view name) {
    QZ_POLICY_TRY(value, words.u64());
    if (value > 1)
        return std::unexpected(
            Error::invalid(std::string(name) + " out of range: " + std::to_string(value)));
    return value == 1;
}

std::expected<GameMode, Error> mode_word(decoder::Words& words) {
    QZ_POLICY_TRY(value, words.u64());
    // The full 64-bit value is passed on, so nothing is cut off before it is judged.
    return mode_from_raw(value);
}

std::expected<Preset, Error> preset_word(decoder::Words& words) {
    QZ_POLICY_TRY(value, words.u64());
    return Preset::from_raw(value);
}

// Takes a word from the reader when one is left, so it may be asked only after the last expected
// field has been read.
bool has_more(decoder::Words& words) {
    return words.next().has_value();
}

// The reply text of one policy export, its buffer freed on every way out.
template <typename Call>
std::expected<std::string, Error> policy_call(Call&& call) {
    // Runs before the guard exists, so a runtime that failed to start leads to neither the export
    // nor buffer_free.
    if (auto ready = ensure_runtime(); !ready) return std::unexpected(ready.error());
    // The buffer starts as null and zero because the destructor hands it to buffer_free even when
    // the call reports a failure and may have filled nothing.
    struct Guard {
        qz_game_machine_response_buffer buffer{nullptr, 0};
        ~Guard() { exports().buffer_free(&buffer); }
    } guard;
    const uint32_t status = call(&guard.buffer);
    if (status != 0) return std::unexpected(status_error(status));
    // The text is copied into an owned string before the guard's destructor frees the buffer.
    // Returning response_view here would leave the caller with a dangling view.
    return response_text(guard.buffer);
}

uint32_t raw(GameMode mode) {
    return static_cast<uint32_t>(mode);
}

// The five capability values, the authored kind, mode and preset.
std::array<uint32_t, 8> map_arguments(const MapCapabilities& caps,
                                      const std::optional<AuthoredPolicy>& authored) {
    // The order is fixed by position, since the resolvers pass a[0] to a[7] straight to the
    // exports. The sixth value tells the kind: 0 for no authored policy, 1 for an ordinary one, 2
    // for a specialized one. Without a policy the mode and preset are sent as 0, and as 0 is also
    // the standard preset, only the kind shows that they mean nothing.
    return {caps.neutral_spawns,
            caps.cyan_spawns,
            caps.gold_spawns,
            caps.ctf_ready ? 1u : 0u,
            caps.sacrifice_ready ? 1u : 0u,
            !authored               ? 0u
            : authored->specialized ? 2u
                                    : 1u,
            authored ? raw(authored->preferred_mode) : 0u,
            authored ? authored->preferred_preset.raw() : 0u};
}

// Stands for an optional preset or mode that was not given. Preset numbers end at 2, so it cannot
// be mistaken for one.
constexpr uint32_t absent = 255;

}  // namespace

std::expected<Preset, Error> Preset::from_raw(uint64_t raw) {
    // Compared at full width before the cast to the one-byte Kind; 256 would otherwise be cut to 0
    // and pass as standard.
    if (raw > Dmm4)
        return std::unexpected(Error::invalid("preset out of range: " + std::to_string(raw)));
    return Preset{static_cast<Kind>(raw)};
}

// The result is a view into text, so text must outlive it and any words read from it.
std::expected<std::string_view, Error> machine_free_body(std::string_view text,
                                                         std::string_view header) {
    // The size test comes before the index, which would otherwise read past the end of a bare
    // header. Requiring a newline right after the header also keeps "preset-rules v30" from
    // matching "preset-rules v3".
    if (!text.starts_with(header) || text.size() == header.size() || text[header.size()] != '\n')
        return std::unexpected(Error::invalid("missing " + backquoted(header) + " header"));
    std::string_view rest = text.substr(header.size() + 1);
    if (rest.empty()) return std::unexpected(Error::invalid("empty machine-free response"));
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // One final newline is allowed, but nothing may follow it. For "abc\n" end is 3 and the size
    // 4, so it passes; "abc\n\n" has size 5 and is refused.
    if (end != std::string_view::npos && end + 1 != rest.size())
        return std::unexpected(Error::invalid("machine-free response has extra lines"));
    // A carriage return is dropped only as part of a line ending; without a newline after it, it
    // stays in the line.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

std::expected<PresetRuleValues, Error> parse_rule_words(decoder::Words& words) {
    PresetRuleValues v;
    // The order of these pointers is the order of the words in the reply. All the fields share one
    // type, so a swap would compile and quietly mix up the values.
    for (int32_t* field : {&v.start_health, &v.start_armor, &v.start_slugs, &v.start_rockets,
                           &v.start_cells, &v.time_limit, &v.frag_limit}) {
        QZ_POLICY_TRY(value, rule_word(words));
        *field = value;
    }
    QZ_POLICY_TRY(noitem, words.u32());
    v.noitem_mask = noitem;
    QZ_POLICY_TRY(absorb, words.u32());
    v.armor_absorb = absorb;
    QZ_POLICY_TRY(powerups, flag_word(words, "powerups"));
    v.powerups = powerups;
    for (int32_t* field : {&v.capture_limit, &v.round_limit, &v.round_time_limit}) {
        QZ_POLICY_TRY(value, rule_word(words));
        *field = value;
    }
    return v;
}

std::expected<std::optional<PresetRuleValues>, Error> parse_preset_rules_reply(
    std::string_view text) {
    QZ_POLICY_TRY(line, machine_free_body(text, preset_rules_version));
    decoder::Words words(line);
    QZ_POLICY_TRY(first, words.next());
    if (first != "rules")
        return std::unexpected(Error::invalid("unexpected preset rules line " + backquoted(line)));
    QZ_POLICY_TRY(compatible, flag_word(words, "compatibility"));
    // The rule words are read and checked even when the compatibility flag is 0, so an
    // incompatible reply must be complete too.
    QZ_POLICY_TRY(values, parse_rule_words(words));
    if (has_more(words)) return std::unexpected(Error::invalid("trailing preset rule fields"));
    // An incompatible preset is a successful answer holding an empty optional, distinct from the
    // error of a malformed reply.
    if (!compatible) return std::optional<PresetRuleValues>{};
    return std::optional<PresetRuleValues>{values};
}

std::expected<MapPolicyPlan, Error> parse_map_policy_reply(std::string_view text) {
    QZ_POLICY_TRY(line, machine_free_body(text, map_policy_version));
    decoder::Words words(line);
    QZ_POLICY_TRY(first, words.next());
    // Every accepted plan leaves through this lambda, which refuses leftover words. It must be
    // called after the plan's own fields have been read, as it shares the reader with them.
    const auto finish = [&](MapPolicyPlan plan) -> std::expected<MapPolicyPlan, Error> {
        if (has_more(words))
            return std::unexpected(Error::invalid("trailing map policy plan fields"));
        return plan;
    };
    if (first == "commit") {
        QZ_POLICY_TRY(mode, mode_word(words));
        QZ_POLICY_TRY(adjustment, words.u64());
        // Checked before the cast to uint8_t, under which 258 would turn into a valid-looking 2.
        if (adjustment > 2)
            return std::unexpected(
                Error::invalid("adjustment out of range: " + std::to_string(adjustment)));
        // The rules start out as Preserve, so the word "preserve" needs no branch of its own
        // below.
        MapPolicyPlan::Commit commit{mode, static_cast<uint8_t>(adjustment),
                                     MapPolicyPlan::Preserve{}};
        QZ_POLICY_TRY(change, words.next());
        if (change == "apply") {
            // The macro expands to several statements, so a branch that uses it needs its braces.
            QZ_POLICY_TRY(preset, preset_word(words));
            QZ_POLICY_TRY(rules, parse_rule_words(words));
            commit.rules = MapPolicyPlan::Apply{preset, rules};
        } else if (change != "preserve") {
            return std::unexpected(Error::invalid("unknown rule change " + backquoted(change)));
        }
        return finish(MapPolicyPlan{commit});
    } else if (first == "refuse") {
        QZ_POLICY_TRY(reason, words.next());
        if (reason == "unplayable") {
            QZ_POLICY_TRY(mode, mode_word(words));
            return finish(MapPolicyPlan{MapPolicyPlan::Refuse{MapPolicyPlan::Unplayable{mode}}});
        } else if (reason == "incompatible-preset") {
            // The preset comes before the mode here, the reverse of a startup seed, where the mode
            // is first.
            QZ_POLICY_TRY(preset, preset_word(words));
            QZ_POLICY_TRY(mode, mode_word(words));
            return finish(MapPolicyPlan{
                MapPolicyPlan::Refuse{MapPolicyPlan::IncompatiblePreset{preset, mode}}});
        } else if (reason == "incapable-clients") {
            QZ_POLICY_TRY(mode, mode_word(words));
            QZ_POLICY_TRY(count, words.u32());
            return finish(
                MapPolicyPlan{MapPolicyPlan::Refuse{MapPolicyPlan::IncapableClients{mode, count}}});
        } else {
            return std::unexpected(Error::invalid("unknown refusal " + backquoted(reason)));
        }
    } else {
        return std::unexpected(Error::invalid("unknown map policy decision " + backquoted(first)));
    }
}

std::expected<MapStartupPlan, Error> parse_map_startup_reply(std::string_view text) {
    QZ_POLICY_TRY(line, machine_free_body(text, map_startup_version));
    decoder::Words words(line);
    QZ_POLICY_TRY(first, words.next());
    // Does the same job as the lambda in parse_map_policy_reply: a bare "preserve" passes, while
    // "preserve 1" is an error.
    const auto finish = [&](MapStartupPlan plan) -> std::expected<MapStartupPlan, Error> {
        if (has_more(words))
            return std::unexpected(Error::invalid("trailing map startup plan fields"));
        return plan;
    };
    if (first == "seed") {
        QZ_POLICY_TRY(mode, mode_word(words));
        QZ_POLICY_TRY(preset, preset_word(words));
        return finish(MapStartupPlan{MapStartupPlan::Seed{mode, preset}});
    } else if (first == "preserve") {
        return finish(MapStartupPlan{MapStartupPlan::Preserve{}});
    } else if (first == "refuse") {
        QZ_POLICY_TRY(reason, words.next());
        if (reason == "unplayable") {
            QZ_POLICY_TRY(mode, mode_word(words));
            return finish(MapStartupPlan{MapStartupPlan::Refuse{MapStartupPlan::Unplayable{mode}}});
        } else if (reason == "specialized-conflict") {
            // The configured mode is read first, then the required one. Both are a GameMode, so
            // the compiler would not notice an exchange.
            QZ_POLICY_TRY(configured, mode_word(words));
            QZ_POLICY_TRY(required, mode_word(words));
            return finish(MapStartupPlan{
                MapStartupPlan::Refuse{MapStartupPlan::SpecializedConflict{configured, required}}});
        } else {
            return std::unexpected(Error::invalid("unknown startup refusal " + backquoted(reason)));
        }
    } else {
        return std::unexpected(Error::invalid("unknown map startup decision " + backquoted(first)));
    }
}

std::expected<std::optional<PresetRuleValues>, Error> preset_rules(Preset preset, GameMode mode) {
    // The export takes the mode first.
    QZ_POLICY_TRY(text, policy_call([&](qz_game_machine_response_buffer* out) {
                      return exports().preset_rules(raw(mode), preset.raw(), out);
                  }));
    return parse_preset_rules_reply(text);
}

std::expected<MapPolicyPlan, Error> resolve_map_policy(const MapPolicyRequest& request) {
    const auto a = map_arguments(request.capabilities, request.authored);
    // A missing preset is sent as 255, which keeps it apart from a request for the standard
    // preset, sent as 0.
    const uint32_t requested = request.requested_preset ? request.requested_preset->raw() : absent;
    QZ_POLICY_TRY(text, policy_call([&](qz_game_machine_response_buffer* out) {
                      return exports().map_policy_resolve(a[0], a[1], a[2], a[3], a[4], a[5], a[6],
                                                          a[7], raw(request.current_mode),
                                                          requested, request.ctf_incapable_clients,
                                                          request.sacrifice_incapable_clients, out);
                  }));
    // The export's buffer is already freed here; the parser reads the owned text, and the plan it
    // returns holds plain values with no view into it.
    return parse_map_policy_reply(text);
}

std::expected<MapStartupPlan, Error> resolve_map_startup(const MapStartupRequest& request) {
    const auto a = map_arguments(request.capabilities, request.authored);
    // An unset mode goes out as 255 in the same way as a missing preset in resolve_map_policy.
    const uint32_t configured = request.configured_mode ? raw(*request.configured_mode) : absent;
    QZ_POLICY_TRY(text, policy_call([&](qz_game_machine_response_buffer* out) {
                      return exports().map_startup_resolve(a[0], a[1], a[2], a[3], a[4], a[5], a[6],
                                                           a[7], configured, out);
                  }));
    return parse_map_startup_reply(text);
}

#undef QZ_POLICY_TRY

}  // namespace qz_game_machine::policy
