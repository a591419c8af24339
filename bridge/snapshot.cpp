/*
 * Reads the text of a snapshot projection into a SnapshotWorldProjection, refusing it at the first
 * line that is missing, unparsable or out of range. The steps share one Lines cursor and run in
 * the order of the text: revision, game time, rules, progress, head entities, sacrifice, tail
 * entities. Later steps use what earlier ones stored: the item check needs the mode from the
 * rules, and the sacrifice check needs the mode, the match phase and both scores. A caller may
 * pass a store of kept lines, through which unchanged rules are taken over without being parsed
 * again.
 */
#include "bridge/snapshot.hpp"

#include <string>

#include "bridge/lines.hpp"
#include "bridge/policy_mode.hpp"
#include "bridge/wire/snapshot_sections.hpp"

namespace qz_game_machine::decoder {

namespace {

// The largest match phase accepted, so 3 is refused before the cast to uint8_t.
constexpr uint64_t lastMatchPhase = 2;
constexpr uint64_t lastTrainingGoalStatus = 4;

// Returns the std::unexpected itself, which converts to whichever std::expected the calling step
// returns.
std::unexpected<Error> refused(std::string message) {
    return std::unexpected(Error::invalid(std::move(message)));
}

// "E:R": both halves whole unsigned decimals, split at the first colon.
std::expected<void, Error> readRevision(Lines& lines, SnapshotWorldProjection& out) {
    const auto rest = lines.expect("revision ");
    if (!rest) return std::unexpected(rest.error());
    const size_t colon = rest->find(':');
    std::optional<uint64_t> epoch;
    std::optional<uint64_t> revision;
    if (colon != std::string_view::npos) {
        epoch = unsigned_decimal(rest->substr(0, colon));
        revision = unsigned_decimal(rest->substr(colon + 1));
    }
    if (!epoch || !revision) return refused("unparsable revision `" + std::string(*rest) + "`");
    out.epoch = *epoch;
    out.revision = *revision;
    return {};
}

// A single unsigned number of milliseconds makes up the whole line.
std::expected<void, Error> readGameNow(Lines& lines, SnapshotWorldProjection& out) {
    const auto rest = lines.expect("game-now ");
    if (!rest) return std::unexpected(rest.error());
    const auto now = unsigned_decimal(*rest);
    if (!now) return refused("unparsable snapshot projection game time");
    out.game_now_ms = *now;
    return {};
}

// Used for fresh and kept rules alike, so both paths fill the same fields. The player radius is
// narrowed without a check here: readRules has done that before a value gets this far.
void setRules(SnapshotWorldProjection& out, const wire_generated::RulesRead& read) {
    out.rules = read.rules;
    out.mode = read.mode;
    out.item_radius = read.rules.item_radius;
    out.player_radius = static_cast<int16_t>(read.rules.player_radius);
    out.noitem_mask = read.rules.noitem_mask;
    out.powerups = read.rules.powerups;
    out.legacy_constants = read.constants;
}

// Parses the rules line, checks its ranges and derives the constants from it. With kept null it
// parses on every call and stores nothing.
std::expected<void, Error> readRules(Lines& lines, SnapshotWorldProjection& out,
                                     wire_generated::SnapshotLinesRead* kept) {
    const auto rest = lines.expect("rules ");
    if (!rest) return std::unexpected(rest.error());
    // Equal text gives equal rules, mode and constants, and readRules stores an entry only after
    // all its checks have passed, so none is repeated.
    if (kept != nullptr && kept->rules && kept->rules->text == *rest) {
        setRules(out, *kept->rules);
        return {};
    }
    auto rules = parse_rules_line(*rest);
    if (!rules) return std::unexpected(std::move(rules.error()));
    const auto mode = policy::mode_from_raw(rules->mode);
    if (!mode) return refused("snapshot mode out of range: " + std::to_string(rules->mode));
    // The lower bound is i16Min, so a negative item radius passes, whereas the player radius below
    // has to be at least 1.
    if (rules->item_radius < i16Min || rules->item_radius > i16Max) {
        return refused("snapshot item radius exceeds legacy i16");
    }
    if (rules->player_radius < 1 || rules->player_radius > i16Max) {
        return refused("snapshot player radius is out of range");
    }
    auto constants = build_legacy_constants(*rules);
    if (!constants) return std::unexpected(std::move(constants.error()));
    // Gathers the checked values together with a copy of the line's text, the key for the
    // comparison on the next call. They are copied into out first and moved into kept last, as the
    // move leaves read without its contents.
    wire_generated::RulesRead read{std::string(*rest), *rules, *mode, *constants};
    setRules(out, read);
    if (kept != nullptr) kept->rules = std::move(read);
    return {};
}

// The match, training, challenge and training-goal lines.
std::expected<void, Error> readProgress(Lines& lines, SnapshotWorldProjection& out) {
    const auto matchRest = lines.expect("match ");
    if (!matchRest) return std::unexpected(matchRest.error());
    auto match = parse_match_line(*matchRest);
    if (!match) return std::unexpected(std::move(match.error()));
    // Checked on the wide number, so a phase of 256 is refused instead of becoming 0 in the cast.
    if (match->phase > lastMatchPhase) {
        return refused("snapshot match phase out of range: " + std::to_string(match->phase));
    }
    out.match_phase = static_cast<uint8_t>(match->phase);
    out.match_started_at_ms = match->started_at_ms;
    out.cyan_score = match->cyan;
    out.gold_score = match->gold;

    const auto trainingRest = lines.expect("training ");
    if (!trainingRest) return std::unexpected(trainingRest.error());
    auto training = parse_training_line(*trainingRest);
    if (!training) return std::unexpected(std::move(training.error()));
    out.training = *training;

    const auto challengeRest = lines.expect("challenge ");
    if (!challengeRest) return std::unexpected(challengeRest.error());
    auto challenge = parse_challenge_line(*challengeRest);
    if (!challenge) return std::unexpected(std::move(challenge.error()));
    // Position may equal total: 5 of 5 passes, 6 of 5 is refused.
    if (challenge->position > challenge->total)
        return refused("invalid ordered challenge projection");
    out.challenge = *challenge;

    const auto goalRest = lines.expect("training-goal ");
    if (!goalRest) return std::unexpected(goalRest.error());
    auto goal = parse_training_goal_line(*goalRest);
    if (!goal) return std::unexpected(std::move(goal.error()));
    if (goal->status > lastTrainingGoalStatus) {
        return refused("training goal status out of range: " + std::to_string(goal->status));
    }
    // Status 0 goes only with an elapsed time of 0; the other statuses up to 4 may carry any.
    if (goal->status == 0 && goal->elapsed_ms != 0)
        return refused("invalid training goal projection");
    out.training_goal_status = static_cast<uint8_t>(goal->status);
    out.training_goal_elapsed_ms = goal->elapsed_ms;
    return {};
}

// Must run after readRules, because the entity base for the items depends on out.mode. Items and
// flags are moved into out only after both checks have passed.
std::expected<void, Error> readHeadEntities(Lines& lines, SnapshotWorldProjection& out,
                                            wire_generated::SnapshotLinesRead* kept) {
    auto head = kept != nullptr ? wire_generated::parse_snapshot_head_sections(lines, *kept)
                                : wire_generated::parse_snapshot_head_sections(lines);
    if (!head) return std::unexpected(std::move(head.error()));
    auto items = check_snapshot_items(head->items, snapshot_item_entity_base(out.mode));
    if (!items) return std::unexpected(std::move(items.error()));
    auto flags = check_snapshot_flags(head->flags);
    if (!flags) return std::unexpected(std::move(flags.error()));
    out.items = std::move(*items);
    out.flags = std::move(*flags);
    return {};
}

// Follows the sacrifice lines in the text. NPCs and triggers come back from their checks as new
// values, while rockets, explosions, beams and sounds are checked in place and then moved from
// tail.
std::expected<void, Error> readTailEntities(Lines& lines, SnapshotWorldProjection& out,
                                            wire_generated::SnapshotLinesRead* kept) {
    auto tail = kept != nullptr ? wire_generated::parse_snapshot_tail_sections(lines, *kept)
                                : wire_generated::parse_snapshot_tail_sections(lines);
    if (!tail) return std::unexpected(std::move(tail.error()));
    auto npcs = check_snapshot_npcs(tail->npcs);
    if (!npcs) return std::unexpected(std::move(npcs.error()));
    auto triggers = check_snapshot_triggers(tail->triggers);
    if (!triggers) return std::unexpected(std::move(triggers.error()));
    auto transients =
        check_snapshot_transients(tail->rockets, tail->explosions, tail->beams, tail->sounds);
    if (!transients) return std::unexpected(std::move(transients.error()));
    out.npcs = std::move(*npcs);
    out.triggers = std::move(*triggers);
    out.rockets = std::move(tail->rockets);
    out.explosions = std::move(tail->explosions);
    out.beams = std::move(tail->beams);
    out.sounds = std::move(tail->sounds);
    return {};
}

}  // namespace

// The same read with nothing kept from one call to the next.
std::expected<SnapshotWorldProjection, Error> parse_snapshot_projection(std::string_view text) {
    return parse_snapshot_projection(text, nullptr);
}

std::expected<SnapshotWorldProjection, Error> parse_snapshot_projection(
    std::string_view text, wire_generated::SnapshotLinesRead* kept) {
    // The version and its line feed. The size is tested first so that the index after the version
    // stays inside the text; a carriage return there is refused.
    const size_t headerBytes = snapshot_projection_version.size() + 1;
    if (text.size() < headerBytes || !text.starts_with(snapshot_projection_version) ||
        text[snapshot_projection_version.size()] != '\n') {
        return refused("missing `" + std::string(snapshot_projection_version) + "` header");
    }
    Lines lines(text.substr(headerBytes));
    SnapshotWorldProjection projection;
    // Each step runs only while read holds no error, so the first refusal is carried unchanged to
    // the return below.
    std::expected<void, Error> read = readRevision(lines, projection);
    if (read) read = readGameNow(lines, projection);
    if (read) read = readRules(lines, projection, kept);
    if (read) read = readProgress(lines, projection);
    if (read) read = readHeadEntities(lines, projection, kept);
    if (read) {
        // This parser returns a value instead of filling the projection, so its result or its
        // error is moved over by hand.
        auto sacrifice = parse_snapshot_sacrifice(lines);
        if (sacrifice) {
            projection.sacrifice = std::move(*sacrifice);
        } else {
            read = std::unexpected(std::move(sacrifice.error()));
        }
    }
    if (read) {
        // Checks the sacrifice data against the mode, phase and scores read earlier, and before
        // the tail, so a mismatch here is reported ahead of a bad tail line.
        read = validate_snapshot_sacrifice_phase(projection.rules.mode, projection.match_phase,
                                                 projection.cyan_score, projection.gold_score,
                                                 projection.sacrifice);
    }
    if (read) read = readTailEntities(lines, projection, kept);
    if (!read) return std::unexpected(std::move(read.error()));
    // Looked at only after every step has succeeded; text left over refuses the whole projection.
    if (!lines.at_end()) return refused("unexpected trailing snapshot projection lines");
    return projection;
}

}  // namespace qz_game_machine::decoder
