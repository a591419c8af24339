/*
 * Builds the text effects that announce the end of a match, in the order they are to be read. Each
 * of the three endings appends the same scoreboard and finishes with the same closing line; they
 * differ in whether a headline and a winner line surround the board. The board takes its rows from
 * sortedMatchActors, whose entries point into the core, so that core must outlive them. Nothing
 * here changes the core.
 */
#include "machine/types/Scoreboard.hpp"

#include <algorithm>

#include "machine/base/Text.hpp"
#include "machine/model/Respawn.hpp"

namespace QzGameMachine {

using QzGamelogicModel::RespawnMode;

namespace {

// These widths must agree with the header texts and dash counts in matchScoreboardEffects, which
// are written out by hand.
constexpr std::size_t scoreColumnBytes = 5;
constexpr std::size_t nameColumnBytes = 16;
constexpr uint64_t secondsPerHour = 3600;

// The early return also protects the subtraction below, which is unsigned and would wrap for a
// text longer than width.
std::string leftPadBytes(std::size_t width, std::string text) {
    if (text.size() >= width) {
        return text;
    }
    return std::string(width - text.size(), ' ') + text;
}

TransientEffect textToAll(std::string_view bytes, const ExternalText& info) {
    return TransientEffect::sendText(MessageAudience::all(), ExternalText::ofBytes(bytes).bytes(),
                                     info.bytes());
}

TransientEffect lineToAll(std::string_view bytes) {
    static const ExternalText noInfo;
    return textToAll(bytes, noInfo);
}

// The only line sent with majorInfo(); the others go through lineToAll with a default info text.
TransientEffect closingLine() {
    return textToAll("Match has ended.", majorInfo());
}

// The columns are score, captures in capture the flag only, name and time in the match. A score or
// capture count wider than 5 bytes is kept whole and pushes the rest of its row to the right.
std::string playerRow(const Core& core, const Actor& actor, bool ctf) {
    std::string row = scoreBytes(actor.score);
    if (ctf) {
        row += leftPadBytes(scoreColumnBytes, Text::nat(actor.captures));
    }
    row += ' ';
    row += rightPadBytes(nameColumnBytes, actor.name);
    row += ' ';
    row += matchElapsedBytes(core.gameNow, actor.joinTime);
    row += '\n';
    return row;
}

std::string teamWinnerLine(ObjectiveTeam team) {
    return "The " + std::string(objectiveTeamText(team)) + " team wins the match.";
}

void appendHeadline(std::vector<TransientEffect>& effects, MatchEndCause cause) {
    if (const std::optional<ExternalText> headline = matchHeadline(cause)) {
        effects.push_back(lineToAll(headline->bytes()));
    }
}

void appendScoreboard(std::vector<TransientEffect>& effects, const Core& core) {
    const std::vector<TransientEffect> board = matchScoreboardEffects(core);
    effects.insert(effects.end(), board.begin(), board.end());
}

}  // namespace

// Width counts bytes, not characters, so a multi-byte character at the limit can be split. Empty
// input gives width spaces.
std::string rightPadBytes(std::size_t width, std::string_view bytes) {
    std::string padded(bytes.substr(0, width));
    padded.resize(width, ' ');
    return padded;
}

std::string scoreBytes(int64_t score) {
    return leftPadBytes(scoreColumnBytes, Text::integer(score, 0));
}

std::string matchElapsedBytes(GameTime now, GameTime since) {
    // A join time after now wraps: the difference is taken modulo 2^64.
    const uint64_t elapsedMs = now.value - since.value;
    // For example, 3725000 ms is 3725 s, which leaves 125 s once the full hour is dropped and
    // prints as "2:05". The largest result is "59:59", which fits the 5 bytes under "time ".
    const uint64_t seconds = (elapsedMs / 1000) % secondsPerHour;
    const uint64_t secondsOfMinute = seconds % 60;
    return Text::nat(seconds / 60) + ":" + (secondsOfMinute < 10 ? "0" : "") +
           Text::nat(secondsOfMinute);
}

std::optional<ExternalText> matchHeadline(MatchEndCause cause) {
    switch (cause) {
        case MatchEndCause::fragLimit:
            return ExternalText::ofBytes("Fraglimit hit.");
        case MatchEndCause::captureLimit:
            return ExternalText::ofBytes("Capturelimit hit.");
        case MatchEndCause::timeLimit:
            return ExternalText::ofBytes("Timelimit hit.");
        case MatchEndCause::seatVacancy:
            return std::nullopt;
        case MatchEndCause::roundLimit:
            break;
    }
    // The cause byte is carried unchanged; anything above 4 reads as a round limit.
    return ExternalText::ofBytes("Roundlimit hit.");
}

// Dead players stay on the board; only slots that are not active or whose occupant is Absent are
// passed over.
std::vector<MatchActor> sortedMatchActors(const Core& core) {
    std::vector<MatchActor> actors;
    actors.reserve(maxPlayerSlots);
    for (const SlotIndex slot : slotIndices) {
        const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
        if (active == nullptr ||
            std::holds_alternative<PlayerLife::Absent>(active->actor.life.value)) {
            continue;
        }
        actors.push_back(MatchActor{slot, active});
    }
    // The slot settles equal scores, so the order is fully determined: scores 5, 9, 5 in slots 0,
    // 1, 2 come out as slots 1, 0, 2.
    std::stable_sort(actors.begin(), actors.end(), [](const MatchActor& a, const MatchActor& b) {
        if (a.active->actor.score != b.active->actor.score) {
            return a.active->actor.score > b.active->actor.score;
        }
        return a.slot < b.slot;
    });
    return actors;
}

std::vector<TransientEffect> matchScoreboardEffects(const Core& core) {
    std::vector<TransientEffect> effects;
    const RespawnMode mode = core.rules.mode;
    const bool ctf = mode == RespawnMode::ctf;
    // Every team mode gets the line of team scores, but only capture the flag gets the caps
    // column.
    if (QzGamelogicModel::teamMode(mode)) {
        const TeamScores& scores = core.match.teamScores;
        effects.push_back(lineToAll("Cyan " + Text::integer(scores.cyan, 0) + "  Gold " +
                                    Text::integer(scores.gold, 0) + "\n"));
    }
    if (ctf) {
        effects.push_back(lineToAll("score caps name             time \n"));
        // 33 is the full row: 5 for the score, 5 for captures, 1 space, 16 for the name, 1 space
        // and 5 for the time. Without captures it is 28.
        effects.push_back(lineToAll(std::string(33, '-') + "\n"));
    } else {
        effects.push_back(lineToAll("score name             time \n"));
        effects.push_back(lineToAll(std::string(28, '-') + "\n"));
    }
    for (const MatchActor& entry : sortedMatchActors(core)) {
        effects.push_back(lineToAll(playerRow(core, entry.active->actor, ctf)));
    }
    return effects;
}

std::vector<TransientEffect> matchEndEffects(const Core& core, ActorId winner,
                                             MatchEndCause cause) {
    std::vector<TransientEffect> effects;
    appendHeadline(effects, cause);
    appendScoreboard(effects, core);
    // A vacated seat has no headline and names no winner, so the board is followed directly by the
    // closing line.
    if (cause != MatchEndCause::seatVacancy) {
        const TeamScores& scores = core.match.teamScores;
        // In a team mode the higher team score decides the line. Level scores, such as 2 to 2,
        // fall through to naming the winning player instead.
        if (QzGamelogicModel::teamMode(core.rules.mode) && scores.cyan != scores.gold) {
            effects.push_back(lineToAll(teamWinnerLine(
                scores.cyan > scores.gold ? ObjectiveTeam::cyan : ObjectiveTeam::gold)));
        } else {
            // When no display name is found for the winner, the line is still sent, with an empty
            // name passed to quotedExternalName.
            const std::string name = tryDisplayNameOf(core, winner).value_or(std::string());
            effects.push_back(lineToAll(quotedExternalName(name) + " wins the match."));
        }
    }
    effects.push_back(closingLine());
    return effects;
}

// The winning team is taken from the caller and not worked out from the team scores, so it is
// named even when the scores on the board are level or favour the other side.
std::vector<TransientEffect> teamMatchEndEffects(const Core& core, ObjectiveTeam team,
                                                 MatchEndCause cause) {
    std::vector<TransientEffect> effects;
    appendHeadline(effects, cause);
    appendScoreboard(effects, core);
    effects.push_back(lineToAll(teamWinnerLine(team)));
    effects.push_back(closingLine());
    return effects;
}

// Takes neither a cause nor a winner, so the board stands without a headline and no one is
// declared the winner, whatever the scores are.
std::vector<TransientEffect> hostMatchEndEffects(const Core& core) {
    std::vector<TransientEffect> effects;
    appendScoreboard(effects, core);
    effects.push_back(closingLine());
    return effects;
}

}  // namespace QzGameMachine
