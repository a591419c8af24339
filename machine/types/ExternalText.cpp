/*
 * Builds the announcement texts from display names, teams, scores and rule limits. Each builder
 * joins its pieces into a full string first and passes it to ofBytes last, so the 96-byte limit
 * applies to the finished sentence and a long name costs the end of the sentence rather than being
 * shortened itself. Texts without variable parts are built once and handed out by reference.
 */
#include "machine/types/ExternalText.hpp"

#include "machine/base/Text.hpp"
#include "machine/types/Core.hpp"

namespace QzGameMachine {

using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;

namespace {

// Rule time limits are divided by this, so they are taken to be in milliseconds.
constexpr uint64_t msPerMinute = 60000;

}  // namespace

ExternalText ExternalText::ofBytes(std::string_view bytes) {
    ExternalText text;
    // substr clamps the count to what is there, so a shorter or empty input passes whole. Starting
    // at 0 is within range even for an empty view, so it cannot throw.
    text.bytes_.assign(bytes.substr(0, maxExternalTextBytes));
    return text;
}

std::optional<std::string> tryDisplayNameOf(const Core& core, ActorId actor) {
    const ActiveSlot* occupant = Core::occupantOf(core, actor);
    if (occupant == nullptr) {
        return std::nullopt;
    }
    // The name is copied into the result, so the caller may keep it after the slot or the whole
    // Core has changed.
    return occupant->actor.name;
}

std::string_view objectiveTeamText(ObjectiveTeam team) {
    // Any value other than cyan reads as gold; a third team would need a branch here.
    return team == ObjectiveTeam::cyan ? "cyan" : "gold";
}

std::string_view respawnTeamText(RespawnTeam team) {
    switch (team) {
        case RespawnTeam::cyan:
            return "cyan";
        case RespawnTeam::gold:
            return "gold";
        case RespawnTeam::unassigned:
            break;
    }
    // Reached for unassigned and for a value outside the enumeration. With no default label in the
    // switch, the compiler can warn when a new team is left out.
    return "spectator";
}

std::string quotedExternalName(std::string_view name) {
    std::string quoted;
    quoted.reserve(name.size() + 2);
    quoted += '\'';
    quoted += name;
    quoted += '\'';
    return quoted;
}

const ExternalText& majorInfo() {
    // A function-local static is built on the first call, and its initialisation is thread-safe;
    // later calls return a reference to the same object. The other fixed texts work the same way.
    static const ExternalText text = ExternalText::ofBytes("major");
    return text;
}

const ExternalText& matchCountdownAbortedText() {
    static const ExternalText text = ExternalText::ofBytes("Match aborted.");
    return text;
}

const ExternalText& matchStartedText() {
    static const ExternalText text = ExternalText::ofBytes("Match has begun.");
    return text;
}

const ExternalText& arenaRoundStartedText() {
    static const ExternalText text = ExternalText::ofBytes("Round has begun.");
    return text;
}

const ExternalText& sacrificeRoundStartedText() {
    static const ExternalText text = ExternalText::ofBytes("The Soul is available.");
    return text;
}

ExternalText teamJoinedText(std::string_view name, RespawnTeam team) {
    // The fixed bytes around the name number 24 for gold, so a name of more than 72 bytes starts
    // to lose the end of the sentence.
    return ExternalText::ofBytes(quotedExternalName(name) + " joined the " +
                                 std::string(respawnTeamText(team)) + " team.");
}

ExternalText teamSwitchedText(std::string_view name, RespawnTeam team) {
    // Cyan and Gold are capitalised here, unlike in respawnTeamText, so that helper cannot replace
    // this choice without changing the text.
    std::string_view word = "spectator";
    if (team == RespawnTeam::cyan) {
        word = "Cyan";
    } else if (team == RespawnTeam::gold) {
        word = "Gold";
    }
    return ExternalText::ofBytes(quotedExternalName(name) + " switched to the " +
                                 std::string(word) + " team.");
}

ExternalText readinessText(std::string_view name, bool ready) {
    return ExternalText::ofBytes(quotedExternalName(name) +
                                 (ready ? " is ready." : " is no longer ready."));
}

ExternalText ctfTakenText(std::string_view name, ObjectiveTeam flag) {
    return ExternalText::ofBytes(quotedExternalName(name) + " took the " +
                                 std::string(objectiveTeamText(flag)) + " flag.");
}

ExternalText ctfDroppedText(std::string_view name, ObjectiveTeam flag) {
    return ExternalText::ofBytes(quotedExternalName(name) + " dropped the " +
                                 std::string(objectiveTeamText(flag)) + " flag.");
}

ExternalText ctfReturnedText(std::optional<std::string_view> name, ObjectiveTeam flag) {
    const std::string team(objectiveTeamText(flag));
    // Only a missing name selects this sentence. An empty name is still a name and yields ''
    // returned the cyan flag.
    if (!name) {
        return ExternalText::ofBytes("The " + team + " flag returned home.");
    }
    return ExternalText::ofBytes(quotedExternalName(*name) + " returned the " + team + " flag.");
}

ExternalText ctfCapturedText(std::string_view name, ObjectiveTeam flag) {
    return ExternalText::ofBytes(quotedExternalName(name) + " captured the " +
                                 std::string(objectiveTeamText(flag)) + " flag!");
}

ExternalText duelQueueText(uint8_t position) {
    // Position 0 is tested first because 0 - 1 in unsigned arithmetic would wrap to 2^64 - 1.
    // Position 3 gives 2 players ahead.
    const uint64_t ahead = position == 0 ? 0 : uint64_t{position} - 1;
    return ExternalText::ofBytes("You are now in line to play.  There are " + Text::nat(ahead) +
                                 " players ahead of you.");
}

ExternalText duelQueueBroadcastText(std::string_view name, uint8_t position) {
    // Prints the position as given, so position 3 shows as 3 here while duelQueueText tells the
    // same player that 2 are ahead.
    return ExternalText::ofBytes(quotedExternalName(name) + " waits in the duel queue (position " +
                                 Text::nat(position) + ").");
}

ExternalText duelPromotionText(std::string_view name, bool enters) {
    if (enters) {
        return ExternalText::ofBytes(quotedExternalName(name) + " enters the arena.");
    }
    return ExternalText::ofBytes("Spectator " + quotedExternalName(name) + " has become a player.");
}

ExternalText matchCountdownText(const Rules& rules) {
    // Only clanArena shows the round limits; every other mode falls through to the frag and time
    // limits. Integer division drops the rest of a minute: 150000 ms shows as 2.
    if (rules.mode == RespawnMode::clanArena) {
        return ExternalText::ofBytes("Match begins in 5. RL:" + Text::nat(rules.arenaRoundLimit) +
                                     " RTL:" + Text::nat(rules.arenaRoundTimeLimit / msPerMinute));
    }
    return ExternalText::ofBytes("Match begins in 5. FL:" + Text::nat(rules.fragLimit) +
                                 " TL:" + Text::nat(rules.timeLimit / msPerMinute));
}

ExternalText arenaRoundEndedText(uint64_t winnerCode, int64_t cyanScore, int64_t goldScore) {
    // The headline follows winnerCode alone and is not checked against the scores. Code 1 with
    // scores 3 and 2 gives: Cyan wins the round.  Cyan 3 - 2 Gold.
    std::string_view headline = "Gold wins the round.";
    if (winnerCode == 0) {
        headline = "Round drawn.";
    } else if (winnerCode == 1) {
        headline = "Cyan wins the round.";
    }
    return ExternalText::ofBytes(std::string(headline) + "  Cyan " + Text::integer(cyanScore, 0) +
                                 " - " + Text::integer(goldScore, 0) + " Gold");
}

ExternalText sacrificeRoundEndedText(ObjectiveTeam winner, uint64_t cyanPoints, uint64_t goldPoints,
                                     int64_t cyanScore, int64_t goldScore) {
    // Only the leading word depends on the winner; the points and the scores stay in cyan, gold
    // order. A gold win with points 4 and 7 reads: Gold wins the round, 4-7.
    const std::string_view team = winner == ObjectiveTeam::cyan ? "Cyan" : "Gold";
    return ExternalText::ofBytes(std::string(team) + " wins the round, " + Text::nat(cyanPoints) +
                                 "-" + Text::nat(goldPoints) + ".  Cyan " +
                                 Text::integer(cyanScore, 0) + " - " + Text::integer(goldScore, 0) +
                                 " Gold");
}

}  // namespace QzGameMachine
