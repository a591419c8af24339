/*
 * Reads the text of a step response into a StepReport and refuses it at the first deviation.
 * ReportReader::read checks the version line, reads the head, splits the sections, folds the
 * per-actor ones into the projection and ends with the tail lines. After the version line all of
 * it draws on one Lines cursor, so the order of the calls is the order of the text. The mode check
 * in the tail looks at the folded projection and has to follow the fold. Between calls the reader
 * keeps the last body and the last fold, each behind a flag, to skip work on unchanged bytes.
 */
#include "bridge/report.hpp"

#include <limits>
#include <span>
#include <utility>

#include "bridge/lines.hpp"
#include "bridge/signed_decimal.hpp"

namespace qz_game_machine::decoder {

namespace {

namespace wg = wire_generated;

// Input and bot times may reach 2147483647 at most, so their later cast to uint32_t loses nothing.
constexpr uint64_t largestTimeMs = std::numeric_limits<int32_t>::max();
// The one mode number under which readMode accepts a spawn-protection deadline.
constexpr uint64_t dmm4Mode = 6;

std::string quoted(std::string_view text) {
    std::string result = "`";
    result += text;
    result += '`';
    return result;
}

Error invalid(std::string message) {
    return Error::invalid(std::move(message));
}

// Joins message, a space and the actor's debug form, so a refusal says which actor the line named.
Error aboutActor(std::string_view message, const ActorId& actor) {
    std::string text(message);
    text += ' ';
    text += debug_form(actor);
    return invalid(std::move(text));
}

// Tested on the 64-bit value before it is narrowed: 2147483648 fails here, where a cast to int32_t
// would give -2147483648.
bool fitsI32(int64_t value) {
    return value >= std::numeric_limits<int32_t>::min() &&
           value <= std::numeric_limits<int32_t>::max();
}

// The per-projection markers of the sections that must cover every
// projection (or every player body).
enum Seen : uint8_t { deadResourceSeen = 1, captureSeen = 2, identitySeen = 4 };

// Folds the per-actor sections into the projection. The first projection
// with the same slot and occupant epoch is the one a line names.
class Folding {
  public:
    // `seen` is the reader's buffer, reused from one response to the next.
    Folding(std::vector<SlotProjection>& projection, std::vector<uint8_t>& seen)
        : projection_(projection), seen_(seen) {
        // One zeroed byte per projection: bits left over from the last response would pass for
        // duplicates. The projection must have its final size by now, because an index from find
        // is used on both vectors.
        seen_.assign(projection.size(), 0);
    }

    // These steps return nullopt on success. On an error the lines before the bad one are already
    // folded in, so the projection is then only partly filled.
    std::optional<Error> inputs(std::span<const wg::InputLine> lines);
    std::optional<Error> bots(std::span<const wg::BotLine> lines);
    std::optional<Error> deadResources(std::span<const wg::DeadResourceLine> lines);
    std::optional<Error> protections(std::span<const wg::ProtectionLine> lines);
    std::optional<Error> captures(std::span<const wg::CaptureLine> lines);
    std::optional<Error> duelQueue(std::span<const wg::QueuedLine> lines);
    std::optional<Error> identities(std::span<const wg::IdentityLine> lines);
    std::optional<Error> poses(std::span<const wg::PoseLine> lines);
    std::optional<Error> viewLocks(std::span<const wg::ViewLockLine> lines);

  private:
    // The largest size_t, which no index into the vector can reach.
    static constexpr size_t absent = static_cast<size_t>(-1);

    // A linear scan that stops at the first match. A second entry with an equal actor is never
    // reached, so it stays unmarked and the coverage check in identities fails.
    size_t find(const ActorId& actor) const {
        for (size_t i = 0; i < projection_.size(); ++i) {
            if (projection_[i].actor == actor) {
                return i;
            }
        }
        return absent;
    }

    std::vector<SlotProjection>& projection_;
    std::vector<uint8_t>& seen_;
};

bool isSpectator(const ProjectionLife& life) {
    return std::holds_alternative<ProjectionLife::Spectator>(life.value);
}

// The caller must have ruled out a spectator: std::get throws std::bad_variant_access when the
// life is not Dead. The poses step does so just before it calls this.
uint64_t poseRevisionOf(const ProjectionLife& life) {
    if (const auto* alive = std::get_if<ProjectionLife::Alive>(&life.value)) {
        return alive->pose_revision;
    }
    return std::get<ProjectionLife::Dead>(life.value).pose_revision;
}

// Ranges are checked before the actor is looked up, so a line with both faults is refused for its
// range. An actor without an input line keeps an empty input.
std::optional<Error> Folding::inputs(std::span<const wg::InputLine> lines) {
    for (const auto& line : lines) {
        if (!fitsI16(line.yaw)) return invalid("input yaw out of range");
        if (!fitsI16(line.pitch)) return invalid("input pitch out of range");
        if (line.game_time_ms > largestTimeMs) return invalid("input time out of range");
        if (!fitsI32(line.sequence)) return invalid("input sequence out of range");
        const size_t at = find(line.actor);
        if (at == absent) return aboutActor("input projection names absent actor", line.actor);
        // A later line for the same actor wins.
        projection_[at].input = ProjectedInput{
            static_cast<uint32_t>(line.game_time_ms),
            static_cast<int32_t>(line.sequence),
            static_cast<int16_t>(line.yaw),
            static_cast<int16_t>(line.pitch),
            line.forward,
            line.back,
            line.left,
            line.right,
            line.jump,
            line.fire1,
            line.fire2,
            line.fire3,
            line.kill,
            line.ready,
            line.throw_soul,
        };
    }
    return std::nullopt;
}

// Unlike inputs, a second line for one actor is refused. The optional itself serves as the marker,
// which is why resetEntry has to empty it first.
std::optional<Error> Folding::bots(std::span<const wg::BotLine> lines) {
    for (const auto& line : lines) {
        if (!fitsI16(line.yaw)) return invalid("bot yaw out of range");
        if (!fitsI16(line.pitch)) return invalid("bot pitch out of range");
        if (line.game_time_ms > largestTimeMs) return invalid("bot time out of range");
        const size_t at = find(line.actor);
        if (at == absent) return aboutActor("bot projection names absent actor", line.actor);
        if (projection_[at].bot)
            return aboutActor("duplicate bot projection for actor", line.actor);
        projection_[at].bot = ProjectedBot{
            line.profile,
            static_cast<uint32_t>(line.game_time_ms),
            static_cast<int16_t>(line.yaw),
            static_cast<int16_t>(line.pitch),
            line.forward,
            line.back,
            line.left,
            line.right,
            line.jump,
            line.fire1,
            line.fire2,
            line.fire3,
            line.ready,
        };
    }
    return std::nullopt;
}

// Completes the Dead lives: lifeOf leaves slugs, rockets, cells and next_fire_at_ms at 0, and this
// step fills them. Each dead projection needs exactly one such line, and no other life may have
// one.
std::optional<Error> Folding::deadResources(std::span<const wg::DeadResourceLine> lines) {
    for (const auto& line : lines) {
        const size_t at = find(line.actor);
        if (at == absent) return aboutActor("dead-resource tag names absent actor", line.actor);
        // A marker bit is needed here because the filled fields are plain numbers: a line of zeros
        // looks the same as no line at all.
        if (seen_[at] & deadResourceSeen) {
            return aboutActor("duplicate dead-resource tag for actor", line.actor);
        }
        auto* dead = std::get_if<ProjectionLife::Dead>(&projection_[at].life.value);
        if (dead == nullptr)
            return aboutActor("dead-resource tag names non-dead actor", line.actor);
        seen_[at] |= deadResourceSeen;
        dead->slugs = line.slugs;
        dead->rockets = line.rockets;
        dead->cells = line.cells;
        dead->next_fire_at_ms = line.next_fire_at_ms;
    }
    // The loop above only sees lines that exist; this pass finds a dead projection that got none.
    // With two dead actors and one line, the second is caught here.
    for (size_t i = 0; i < projection_.size(); ++i) {
        if (std::holds_alternative<ProjectionLife::Dead>(projection_[i].life.value) &&
            !(seen_[i] & deadResourceSeen)) {
            return invalid("dead projection missing additive dead-resource tag");
        }
    }
    return std::nullopt;
}

// Only a living actor may carry a deadline, and having none is fine, so there is no coverage pass.
// Whether the mode allows deadlines is settled later by readMode.
std::optional<Error> Folding::protections(std::span<const wg::ProtectionLine> lines) {
    for (const auto& line : lines) {
        const size_t at = find(line.actor);
        if (at == absent) return aboutActor("spawn-protection tag names absent actor", line.actor);
        SlotProjection& target = projection_[at];
        if (!std::holds_alternative<ProjectionLife::Alive>(target.life.value)) {
            return aboutActor("spawn-protection tag names non-living actor", line.actor);
        }
        if (target.protection_deadline_ms) {
            return aboutActor("duplicate spawn-protection tag for actor", line.actor);
        }
        target.protection_deadline_ms = line.deadline_ms;
    }
    return std::nullopt;
}

// Writes the count into whichever life the actor has, Alive or Dead, as both have the field. A
// spectator has no place for it and is refused.
std::optional<Error> Folding::captures(std::span<const wg::CaptureLine> lines) {
    for (const auto& line : lines) {
        const size_t at = find(line.actor);
        if (at == absent) return aboutActor("capture projection names absent actor", line.actor);
        if (seen_[at] & captureSeen) {
            return aboutActor("duplicate capture projection for actor", line.actor);
        }
        ProjectionLife& life = projection_[at].life;
        if (auto* alive = std::get_if<ProjectionLife::Alive>(&life.value)) {
            alive->captures = line.captures;
        } else if (auto* dead = std::get_if<ProjectionLife::Dead>(&life.value)) {
            dead->captures = line.captures;
        } else {
            return aboutActor("capture projection names spectator actor", line.actor);
        }
        seen_[at] |= captureSeen;
    }
    // Every alive or dead projection must have had its line, otherwise the default 0 would pass
    // for a reported count.
    for (size_t i = 0; i < projection_.size(); ++i) {
        if (!isSpectator(projection_[i].life) && !(seen_[i] & captureSeen)) {
            return invalid("capture projection does not cover every player body");
        }
    }
    return std::nullopt;
}

// Only spectators may wait in the queue, and each at most once. A spectator without a line keeps
// an empty position.
std::optional<Error> Folding::duelQueue(std::span<const wg::QueuedLine> lines) {
    for (const auto& line : lines) {
        // Keeps the cast to uint8_t below exact: 256 would otherwise become 0, which is not a
        // valid position.
        if (line.position < 1 || line.position > 255) {
            return invalid("duel-queue position out of range");
        }
        const size_t at = find(line.actor);
        if (at == absent) return aboutActor("duel-queue projection names absent actor", line.actor);
        SlotProjection& target = projection_[at];
        if (!isSpectator(target.life)) {
            return aboutActor("duel-queue projection names seated actor", line.actor);
        }
        if (target.queue_position) {
            return aboutActor("duplicate duel-queue projection for actor", line.actor);
        }
        target.queue_position = static_cast<uint8_t>(line.position);
    }
    return std::nullopt;
}

// Covers every projection, spectators included, unlike the capture and pose steps. The limit
// counts bytes, not characters, so a name of 17 bytes is refused.
std::optional<Error> Folding::identities(std::span<const wg::IdentityLine> lines) {
    for (const auto& line : lines) {
        if (line.name.size() > max_name_bytes) {
            return invalid("identity name exceeds legacy byte limit");
        }
        const size_t at = find(line.actor);
        if (at == absent) return aboutActor("identity tag names absent actor", line.actor);
        if (seen_[at] & identitySeen)
            return aboutActor("duplicate identity tag for actor", line.actor);
        seen_[at] |= identitySeen;
        // Assigned, not moved: the line stays with the reader.
        projection_[at].name.assign(line.name.begin(), line.name.end());
    }
    // An equal count settles most cases cheaply, and the markers then confirm each entry. With
    // three projections and two lines the loop does not run at all.
    bool covered = lines.size() == projection_.size();
    for (size_t i = 0; covered && i < projection_.size(); ++i) {
        covered = (seen_[i] & identitySeen) != 0;
    }
    if (!covered) {
        return invalid("identity projection does not cover every occupied actor");
    }
    return std::nullopt;
}

// A pose belongs to a player body, so each alive or dead projection needs exactly one and a
// spectator none. The optional doubles as the duplicate marker.
std::optional<Error> Folding::poses(std::span<const wg::PoseLine> lines) {
    for (const auto& line : lines) {
        const size_t at = find(line.actor);
        if (at == absent) return aboutActor("pose tag names absent actor", line.actor);
        SlotProjection& target = projection_[at];
        if (target.pose) return aboutActor("duplicate pose tag for actor", line.actor);
        target.pose = ProjectedPose{line.next_jump_at_ms,        line.revision,
                                    line.damage_pulse,           line.position_bits,
                                    line.previous_position_bits, line.velocity_bits};
        if (isSpectator(target.life))
            return aboutActor("pose tag names spectator actor", line.actor);
        // The revision is sent twice, in the projection line and in the pose line. If the life
        // says 7 and the pose says 8, the two describe different states and the text is refused.
        if (line.revision != poseRevisionOf(target.life)) {
            return aboutActor("pose revision disagrees with life projection for actor", line.actor);
        }
    }
    // Finds the alive or dead projections that no pose line named.
    for (const SlotProjection& entry : projection_) {
        if (!isSpectator(entry.life) && !entry.pose) {
            return invalid("player projection missing pose tag");
        }
    }
    return std::nullopt;
}

// The life is not looked at, so a spectator may have a view lock too. Having none is allowed, a
// second one is not.
std::optional<Error> Folding::viewLocks(std::span<const wg::ViewLockLine> lines) {
    for (const auto& line : lines) {
        const size_t at = find(line.actor);
        if (at == absent) return aboutActor("view-lock tag names absent actor", line.actor);
        SlotProjection& target = projection_[at];
        if (target.view_lock) return aboutActor("duplicate view-lock tag for actor", line.actor);
        target.view_lock = ProjectedViewLock{line.map_revision, line.view_revision, line.yaw,
                                             line.pitch, line.published_at};
    }
    return std::nullopt;
}

// Builds the life from the projection line alone. Captures stay 0 here, as do a dead actor's
// resources and fire time, until Folding fills them from their own sections.
ProjectionLife lifeOf(const wg::ProjectLine& line) {
    if (const auto* alive = std::get_if<wg::ProjectLine::Alive>(&line.life)) {
        ProjectionLife::Alive life;
        life.health = alive->health;
        life.armor = alive->armor;
        life.slugs = alive->slugs;
        life.rockets = alive->rockets;
        life.cells = alive->cells;
        life.yaw = alive->yaw;
        life.pitch = alive->pitch;
        life.score = alive->score;
        life.next_fire_at_ms = alive->next_fire_at_ms;
        life.pose_revision = alive->pose_revision;
        return ProjectionLife{life};
    }
    if (const auto* dead = std::get_if<wg::ProjectLine::Dead>(&line.life)) {
        ProjectionLife::Dead life;
        life.respawn_at_ms = dead->respawn_at_ms;
        life.health = dead->health;
        life.armor = dead->armor;
        life.yaw = dead->yaw;
        life.pitch = dead->pitch;
        life.score = dead->score;
        life.pose_revision = dead->pose_revision;
        return ProjectionLife{life};
    }
    return ProjectionLife{ProjectionLife::Spectator{}};
}

// Every field of the entry as a fresh one from the line would have it; the
// name keeps its storage.
void resetEntry(SlotProjection& entry, const wg::ProjectLine& line) {
    entry.actor = line.actor;
    entry.team = line.team;
    entry.join_time_ms = line.join_time_ms;
    entry.ready = line.ready;
    entry.life = lifeOf(line);
    // These have to be emptied because entries are reused between responses: bots, protections,
    // duelQueue, poses and viewLocks read a value already present as a duplicate, and an old input
    // would stay where no new line replaces it.
    entry.protection_deadline_ms.reset();
    entry.pose.reset();
    entry.name.clear();
    entry.input.reset();
    entry.bot.reset();
    entry.queue_position.reset();
    entry.view_lock.reset();
}

// Sets up one entry per projection line and then folds the other sections in. On an error the
// report is left partly changed, and ReportReader::read passes the refusal on without keeping the
// result.
std::optional<Error> readProjection(const wg::SectionsRead& sections, std::vector<uint8_t>& seen,
                                    StepReport& report) {
    const auto lines = sections.projection.lines();
    // Entries already there keep their storage.
    report.projection.resize(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        // Teams 0, 1 and 2 are accepted; 3 refuses the whole text.
        if (lines[i].team > 2) {
            return invalid("projection team out of range");
        }
        resetEntry(report.projection[i], lines[i]);
    }
    // Built only after the resize, since the constructor sizes the markers from the projection.
    Folding folding(report.projection, seen);
    // Each assignment yields the optional, which counts as true once it holds an error, so the ||
    // chain stops there. When several sections are bad, the order decides which refusal is
    // reported.
    std::optional<Error> failure;
    // In section order; each step runs only while none has failed.
    (failure = folding.inputs(sections.inputs.lines())) ||
        (failure = folding.bots(sections.bots.lines())) ||
        (failure = folding.deadResources(sections.dead_resources.lines())) ||
        (failure = folding.protections(sections.protections.lines())) ||
        (failure = folding.captures(sections.captures.lines())) ||
        (failure = folding.duelQueue(sections.duel_queue.lines())) ||
        (failure = folding.identities(sections.identities.lines())) ||
        (failure = folding.poses(sections.poses.lines())) ||
        (failure = folding.viewLocks(sections.view_locks.lines()));
    return failure;
}

// Words split at ASCII white space only: space, tab, line feed, form feed
// and carriage return.
class AsciiWords {
  public:
    explicit AsciiWords(std::string_view text) : text_(text) {}

    // Skips leading white space and returns the next run of other characters as a view into the
    // text. Runs of spaces give no empty words, and once the text is used up the result is
    // nullopt.
    std::optional<std::string_view> next() {
        while (at_ < text_.size() && isSpace(text_[at_])) {
            ++at_;
        }
        if (at_ == text_.size()) {
            return std::nullopt;
        }
        const size_t start = at_;
        while (at_ < text_.size() && !isSpace(text_[at_])) {
            ++at_;
        }
        return text_.substr(start, at_ - start);
    }

  private:
    static bool isSpace(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
    }

    std::string_view text_;
    size_t at_ = 0;
};

// Takes the ordinal, revision and outcome lines in that order and writes each into the report as
// soon as it parses. It runs on every call, even when the body after it is unchanged.
std::optional<Error> readHead(Lines& lines, StepReport& report) {
    const auto ordinal = lines.expect("ordinal ");
    if (!ordinal) return ordinal.error();
    const auto ordinalValue = unsigned_decimal(*ordinal);
    if (!ordinalValue) return invalid("unparsable ordinal");
    report.ordinal = *ordinalValue;

    const auto revision = lines.expect("revision ");
    if (!revision) return revision.error();
    // Split at the first colon: "3:17" gives epoch 3 and revision 17. With no colon both values
    // stay empty and the line is refused below.
    const size_t colon = revision->find(':');
    std::optional<uint64_t> epoch;
    std::optional<uint64_t> revisionValue;
    if (colon != std::string_view::npos) {
        epoch = unsigned_decimal(revision->substr(0, colon));
        revisionValue = unsigned_decimal(revision->substr(colon + 1));
    }
    if (!epoch || !revisionValue) return invalid("unparsable revision " + quoted(*revision));
    report.epoch = *epoch;
    report.revision = *revisionValue;

    const auto outcome = lines.expect("outcome ");
    if (!outcome) return outcome.error();
    // Only the start of the line is matched, so further text may follow the keyword. That text is
    // not lost, as outcome_text keeps the whole line.
    if (outcome->starts_with("committed")) {
        report.outcome = ReportOutcome::Committed;
    } else if (outcome->starts_with("rejected")) {
        report.outcome = ReportOutcome::Rejected;
    } else if (outcome->starts_with("invalid-command")) {
        report.outcome = ReportOutcome::InvalidCommand;
    } else if (outcome->starts_with("frame-rejected")) {
        report.outcome = ReportOutcome::FrameRejected;
    } else {
        return invalid("unknown outcome " + quoted(*outcome));
    }
    report.outcome_text.assign(*outcome);
    return std::nullopt;
}

// Exactly two words, the phase and the start time: "active 1200" gives phase 1 and 1200 ms, while
// a third word is refused.
std::optional<Error> readMatchState(Lines& lines, StepReport& report) {
    const auto rest = lines.expect("match-state ");
    if (!rest) return rest.error();
    AsciiWords words(*rest);
    const auto phase = words.next();
    if (!phase) return invalid("missing match phase");
    if (*phase == "warmup") {
        report.phase = 0;
    } else if (*phase == "active") {
        report.phase = 1;
    } else if (*phase == "post-match") {
        report.phase = 2;
    } else {
        return invalid("unknown match phase " + quoted(*phase));
    }
    const auto started = words.next();
    // A missing word and an unparsable one both end up as nullopt and share one refusal.
    const auto startedMs = started ? unsigned_decimal(*started) : std::nullopt;
    if (!startedMs) return invalid("unparsable match start time");
    report.started_at_ms = *startedMs;
    if (words.next()) return invalid("trailing match-state fields");
    return std::nullopt;
}

// Cyan comes first, then gold, each with an optional sign. Both are stored only after both have
// parsed.
std::optional<Error> readTeamScores(Lines& lines, StepReport& report) {
    const auto rest = lines.expect("team-scores ");
    if (!rest) return rest.error();
    AsciiWords words(*rest);
    const auto cyanWord = words.next();
    const auto cyan = cyanWord ? signed_decimal(*cyanWord) : std::nullopt;
    if (!cyan) return invalid("unparsable cyan team score");
    const auto goldWord = words.next();
    const auto gold = goldWord ? signed_decimal(*goldWord) : std::nullopt;
    if (!gold) return invalid("unparsable gold team score");
    // Words after the gold score are left for later versions.
    report.cyan = *cyan;
    report.gold = *gold;
    return std::nullopt;
}

// Needs the projection already folded, because it also checks the deadlines stored there by the
// protections step.
std::optional<Error> readMode(Lines& lines, StepReport& report) {
    const auto rest = lines.expect("mode ");
    if (!rest) return rest.error();
    // One digit from 0 to 7 and nothing else, so "06" is refused for its length. Subtracting '0'
    // then turns '6' into 6.
    if (rest->size() != 1 || (*rest)[0] < '0' || (*rest)[0] > '7') {
        return invalid("unknown projected game mode " + quoted(*rest));
    }
    report.mode = static_cast<uint8_t>((*rest)[0] - '0');
    // A deadline on any entry contradicts every other mode. This cannot be checked during the
    // fold, since the mode line comes after the sections.
    if (report.mode != dmm4Mode) {
        for (const SlotProjection& entry : report.projection) {
            if (entry.protection_deadline_ms) {
                return invalid("spawn protection projected outside DMM4");
            }
        }
    }
    return std::nullopt;
}

// The lines after the sections: match state, team scores, mode and digest, then the end of the
// text. Anything left over is refused.
std::optional<Error> readTail(Lines& lines, StepReport& report) {
    std::optional<Error> failure;
    if ((failure = readMatchState(lines, report)) || (failure = readTeamScores(lines, report)) ||
        (failure = readMode(lines, report))) {
        return failure;
    }
    const auto digest = lines.expect("digest ");
    if (!digest) return digest.error();
    report.digest.assign(*digest);
    if (!lines.at_end()) return invalid("unexpected trailing response lines");
    return std::nullopt;
}

// The version line; a carriage return before its line feed is dropped as
// on every other line.
std::optional<std::string_view> afterVersion(std::string_view text) {
    // Matching the start is not enough: the version text followed by a further digit also starts
    // with it. The line break demanded below rules that out.
    if (!text.starts_with(step_response_version)) {
        return std::nullopt;
    }
    std::string_view rest = text.substr(step_response_version.size());
    if (rest.starts_with("\r\n")) {
        return rest.substr(2);
    }
    if (rest.starts_with('\n')) {
        return rest.substr(1);
    }
    return std::nullopt;
}

// What a report holds of the text after its outcome line, but for the
// projection, which the reader keeps folded.
void copyBody(const StepReport& from, StepReport& to) {
    to.effects = from.effects;
    to.deliveries = from.deliveries;
    to.phase = from.phase;
    to.started_at_ms = from.started_at_ms;
    to.cyan = from.cyan;
    to.gold = from.gold;
    to.mode = from.mode;
    to.digest = from.digest;
}

}  // namespace

// Reads one response, taking shortcuts at two levels: an unchanged body skips everything after the
// head, and unchanged per-actor sections skip the fold. The report may be partly overwritten when
// an error comes back.
std::expected<void, Error> ReportReader::read(std::string_view text, StepReport& report) {
    const auto body = afterVersion(text);
    if (!body) {
        return std::unexpected(invalid("missing " + quoted(step_response_version) + " header"));
    }
    Lines lines(*body);
    if (auto failure = readHead(lines, report)) {
        return std::unexpected(std::move(*failure));
    }
    const std::string_view rest = lines.rest();
    // The flag matters before the first full read, when body_ is empty and would equal an empty
    // rest. The head was read from the new text, so ordinal, revision and outcome are current even
    // on this path.
    if (body_valid_ && rest == body_) {
        // Read whole last time, so the projection folded then is this one.
        copyBody(body_report_, report);
        report.projection = folded_;
        return {};
    }
    // Cleared before the sections are read and set again only at the end, so a refusal on the way
    // never leaves an old body in use.
    body_valid_ = false;
    if (auto failure = wg::read_response_sections(lines, sections_)) {
        return std::unexpected(std::move(*failure));
    }
    const auto effects = sections_.effects.lines();
    report.effects.assign(effects.begin(), effects.end());
    report.deliveries.clear();
    for (const auto& line : sections_.deliveries.lines()) {
        report.deliveries.push_back(wg::to_delivery(line));
    }
    const auto& s = sections_;
    // The list has to name every section readProjection takes. One left out could change while the
    // old fold was still handed on.
    const bool foldInputsReused = s.projection.reused && s.bots.reused && s.inputs.reused &&
                                  s.dead_resources.reused && s.protections.reused &&
                                  s.captures.reused && s.duel_queue.reused && s.identities.reused &&
                                  s.poses.reused && s.view_locks.reused;
    if (folded_valid_ && foldInputsReused) {
        // The fold reads nothing but these sections.
        report.projection = folded_;
    } else {
        // If the fold is refused, folded_ still holds an earlier projection that does not belong
        // to the sections now kept. With the flag down, the next call folds again even if all of
        // them are reused.
        folded_valid_ = false;
        if (auto failure = readProjection(sections_, seen_, report)) {
            return std::unexpected(std::move(*failure));
        }
        folded_ = report.projection;
        folded_valid_ = true;
    }
    // Runs after a reused fold too, as the mode may have changed while the per-actor sections did
    // not.
    if (auto failure = readTail(lines, report)) {
        return std::unexpected(std::move(*failure));
    }
    // A copy is needed because rest only views the caller's text, which need not outlive this
    // call. The flag goes up last, once body_ and body_report_ agree.
    body_.assign(rest);
    copyBody(report, body_report_);
    body_valid_ = true;
    return {};
}

// A new reader has nothing kept, so the text is read in full with no shortcut.
std::expected<StepReport, Error> parse_report(std::string_view text) {
    ReportReader reader;
    StepReport report;
    if (auto read = reader.read(text, report); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return report;
}

}  // namespace qz_game_machine::decoder
