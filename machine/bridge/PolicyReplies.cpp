/*
 * Answers the map policy, map startup and preset rules questions as text. Each reply function
 * first decodes the raw bytes into modes, presets and an authored policy, and answers the fixed
 * invalid reply if one fails. Otherwise it asks MapPolicy for the decision, renders that as a
 * single line and puts the version header in front. No state is kept between calls apart from the
 * three invalid replies, each built on first use.
 */
#include "machine/bridge/PolicyReplies.hpp"

#include <utility>

#include "machine/bridge/ConfigRecord.hpp"
#include "machine/bridge/ResponseLines.hpp"

namespace QzGameMachine::Bridge::Native {

namespace {

using MapPolicy::PolicyDecision;
using MapPolicy::Preset;
using MapPolicy::StartupDecision;
using QzGamelogicModel::RespawnMode;

void appendMode(std::string& out, RespawnMode mode) {
    appendUnsignedDecimal(out, static_cast<uint8_t>(mode));
}

void appendPreset(std::string& out, Preset preset) {
    appendUnsignedDecimal(out, static_cast<uint8_t>(preset));
}

std::string replyOf(std::string_view header, std::string_view line) {
    std::string reply;
    // The two extra bytes are the line feeds: the 18-byte "map-policy-plan v4" with "invalid"
    // makes 18 + 7 + 2 = 27 bytes.
    reply.reserve(header.size() + line.size() + 2);
    reply.append(header);
    reply.push_back('\n');
    reply.append(line);
    reply.push_back('\n');
    return reply;
}

const std::string& invalidMapPolicyReply() {
    // Built once, on the first refusal; callers return std::string by value, so each gets its own
    // copy and the shared text stays untouched.
    static const std::string reply = replyOf(mapPolicyPlanVersion, "invalid");
    return reply;
}

const std::string& invalidMapStartupReply() {
    static const std::string reply = replyOf(mapStartupPlanVersion, "invalid");
    return reply;
}

const std::string& invalidPresetRulesReply() {
    static const std::string reply = replyOf(presetRulesVersion, "invalid");
    return reply;
}

MapPolicy::Capabilities capabilitiesOf(const MapPolicyMapArguments& map) {
    return MapPolicy::Capabilities{
        MapPolicy::SpawnTagCounts{map.neutralSpawns, map.firstTeamSpawns, map.secondTeamSpawns},
        map.ctf != 0, map.sacrifice != 0};
}

// The authored policy of the map's values, or none when they are invalid.
std::optional<std::optional<MapPolicy::AuthoredPolicy>> tryAuthoredOf(
    const MapPolicyMapArguments& map) {
    // Three answers are folded into two nested optionals: outer empty for invalid values, inner
    // empty for a valid map without a policy, both filled for a policy. Callers must test the
    // outer one before using the inner.
    const AuthoredPolicyOfValues authored =
        authoredPolicyOfValues(map.authoredKind, map.authoredMode, map.authoredPreset);
    if (std::holds_alternative<InvalidAuthoredPolicy>(authored)) return std::nullopt;
    if (const auto* policy = std::get_if<MapPolicy::AuthoredPolicy>(&authored))
        return std::optional<MapPolicy::AuthoredPolicy>(*policy);
    // Only NoAuthoredPolicy is left here, which is a valid answer and must not be confused with
    // the nullopt above.
    return std::optional<MapPolicy::AuthoredPolicy>();
}

// The visitor appends to a string it only refers to, so that string must outlive the visit. Enum
// values go out as numbers, and the words are separated by single spaces with none at the end.
struct PolicyDecisionText {
    std::string& out;

    void operator()(const PolicyDecision::Commit& commit) const {
        out.append("commit ");
        appendMode(out, commit.mode);
        out.push_back(' ');
        appendUnsignedDecimal(out, static_cast<uint8_t>(commit.adjustment));
        // The rules are printed only when the plan applies a preset. A commit with mode value 1
        // and adjustment value 0 that keeps the rules reads "commit 1 0 preserve".
        if (const auto* apply = std::get_if<MapPolicy::RulesPlan::Apply>(&commit.plan.value)) {
            out.append(" apply ");
            appendPreset(out, apply->preset);
            out.push_back(' ');
            out.append(renderRuleWords(apply->rules));
        } else {
            out.append(" preserve");
        }
    }
    void operator()(const PolicyDecision::RefuseUnplayable& refuse) const {
        out.append("refuse unplayable ");
        appendMode(out, refuse.mode);
    }
    void operator()(const PolicyDecision::RefuseIncompatiblePreset& refuse) const {
        out.append("refuse incompatible-preset ");
        appendPreset(out, refuse.preset);
        out.push_back(' ');
        appendMode(out, refuse.mode);
    }
    void operator()(const PolicyDecision::RefuseIncapableClients& refuse) const {
        out.append("refuse incapable-clients ");
        appendMode(out, refuse.mode);
        out.push_back(' ');
        appendUnsignedDecimal(out, refuse.clients);
    }
};

struct StartupDecisionText {
    std::string& out;

    void operator()(const StartupDecision::Preserve&) const { out.append("preserve"); }
    void operator()(const StartupDecision::Seed& seed) const {
        out.append("seed ");
        appendMode(out, seed.mode);
        out.push_back(' ');
        appendPreset(out, seed.preset);
    }
    void operator()(const StartupDecision::RefuseUnplayable& refuse) const {
        out.append("refuse unplayable ");
        appendMode(out, refuse.mode);
    }
    void operator()(const StartupDecision::RefuseSpecializedConflict& refuse) const {
        out.append("refuse specialized-conflict ");
        appendMode(out, refuse.configured);
        out.push_back(' ');
        appendMode(out, refuse.authored);
    }
};

std::vector<uint8_t> bytesOf(std::string_view text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace

std::optional<Preset> tryPresetOfValue(uint64_t value) {
    // The comparison is made on the full 64-bit value before the cast; casting first could let 256
    // wrap round to 0 and pass as a preset.
    if (value > static_cast<uint8_t>(Preset::dmm4)) return std::nullopt;
    return static_cast<Preset>(value);
}

AuthoredPolicyOfValues authoredPolicyOfValues(uint8_t kind, uint8_t mode, uint8_t preset) {
    // Decided before the other two bytes are looked at, so whatever they hold cannot make a map
    // without a policy invalid.
    if (kind == 0) return NoAuthoredPolicy{};
    if (kind > 2) return InvalidAuthoredPolicy{};
    const std::optional<RespawnMode> authoredMode = tryRespawnModeOfRaw(mode);
    const std::optional<Preset> authoredPreset = tryPresetOfValue(preset);
    // The order matters: both optionals are known to be filled before compatibleWith dereferences
    // them.
    if (!authoredMode || !authoredPreset ||
        !MapPolicy::compatibleWith(*authoredPreset, *authoredMode))
        return InvalidAuthoredPolicy{};
    return MapPolicy::AuthoredPolicy{*authoredMode, *authoredPreset, kind == 2};
}

// The order of the words is the format, as nothing in the line names them: seven signed words, the
// item mask, the absorption pattern, the powerups flag, then three signed limits.
std::string renderRuleWords(const MapPolicy::RuleWords& rules) {
    std::string out;
    const auto signedWord = [&out](int64_t value) {
        appendSignedDecimal(out, value);
        out.push_back(' ');
    };
    for (const int64_t value :
         {rules.startHealth, rules.startArmor, rules.startSlugs, rules.startRockets,
          rules.startCells, rules.timeLimit, rules.fragLimit})
        signedWord(value);
    appendUnsignedDecimal(out, rules.noItem);
    out.push_back(' ');
    appendUnsignedDecimal(out, rules.armorAbsorb.bits);
    // Carries its own space on both sides, because the word before it is written without a
    // trailing one and the next word adds none in front.
    out.append(rules.powerups ? " 1 " : " 0 ");
    signedWord(rules.captureLimit);
    signedWord(rules.arenaRoundLimit);
    // Written without signedWord, so the line does not end in a space.
    appendSignedDecimal(out, rules.arenaRoundTimeLimit);
    return out;
}

std::string renderPolicyDecision(const PolicyDecision& decision) {
    std::string out;
    std::visit(PolicyDecisionText{out}, decision.value);
    return out;
}

std::string renderStartupDecision(const StartupDecision& decision) {
    std::string out;
    std::visit(StartupDecisionText{out}, decision.value);
    return out;
}

std::string mapPolicyReply(const MapPolicyArguments& arguments) {
    const std::optional<RespawnMode> mode = tryRespawnModeOfRaw(arguments.mode);
    const std::optional<std::optional<MapPolicy::AuthoredPolicy>> authored =
        tryAuthoredOf(arguments.map);
    std::optional<Preset> requested;
    // 255 is tested before decoding, because tryPresetOfValue would refuse it. An empty requested
    // therefore means that no preset was asked for, while a value such as 3 ends in the invalid
    // reply.
    if (arguments.requestedPreset != noPolicyRequest) {
        requested = tryPresetOfValue(arguments.requestedPreset);
        if (!requested) return invalidMapPolicyReply();
    }
    // Must come before the request is built, which dereferences both. The inner optional of
    // authored may still be empty and is passed on as it is.
    if (!mode || !authored) return invalidMapPolicyReply();
    const MapPolicy::PolicyRequest request{
        capabilitiesOf(arguments.map),       *authored, requested, arguments.ctfIncapableClients,
        arguments.sacrificeIncapableClients, *mode};
    return replyOf(mapPolicyPlanVersion, renderPolicyDecision(MapPolicy::resolve(request)));
}

std::string mapStartupReply(const MapStartupArguments& arguments) {
    std::optional<RespawnMode> requested;
    // As with the preset above, an empty requested can only mean 255 from here on, since a mode
    // that fails to decode returns at once.
    if (arguments.requestedMode != noPolicyRequest) {
        requested = tryRespawnModeOfRaw(arguments.requestedMode);
        if (!requested) return invalidMapStartupReply();
    }
    const std::optional<std::optional<MapPolicy::AuthoredPolicy>> authored =
        tryAuthoredOf(arguments.map);
    if (!authored) return invalidMapStartupReply();
    const MapPolicy::StartupRequest request{capabilitiesOf(arguments.map), *authored, requested};
    return replyOf(mapStartupPlanVersion,
                   renderStartupDecision(MapPolicy::resolveStartup(request)));
}

std::string presetRulesReply(uint8_t mode, uint8_t preset) {
    const std::optional<RespawnMode> rulesMode = tryRespawnModeOfRaw(mode);
    const std::optional<Preset> rulesPreset = tryPresetOfValue(preset);
    if (!rulesMode || !rulesPreset) return invalidPresetRulesReply();
    // A preset that does not suit the mode is not invalid here: its rules are still rendered,
    // behind a 0 instead of a 1. Only a mode or preset that fails to decode gives the invalid
    // reply.
    std::string line =
        MapPolicy::compatibleWith(*rulesPreset, *rulesMode) ? "rules 1 " : "rules 0 ";
    line.append(renderRuleWords(MapPolicy::presetRules(*rulesMode, *rulesPreset)));
    return replyOf(presetRulesVersion, line);
}

std::vector<uint8_t> machineMapPolicyResolveManaged(const MapPolicyArguments& arguments) {
    // The bytes are exactly the reply's characters, final line feed included and no terminating
    // zero, so the vector's size is the reply's length.
    return bytesOf(mapPolicyReply(arguments));
}

std::vector<uint8_t> machineMapStartupResolveManaged(const MapStartupArguments& arguments) {
    return bytesOf(mapStartupReply(arguments));
}

std::vector<uint8_t> machinePresetRulesManaged(uint8_t mode, uint8_t preset) {
    return bytesOf(presetRulesReply(mode, preset));
}

}  // namespace QzGameMachine::Bridge::Native
