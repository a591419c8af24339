/*
 * Keeps the warmup's ready list and countdown current, and builds the core of a match at its first
 * moment. Each warmup advance recomputes who is ready from the seats, then sets or clears the
 * countdown's end to match. It does not compare that end with the clock; starting the match is a
 * separate call that the caller makes. The start checks the map and computes clan arena's round
 * time before it replaces the match state, then resets the bodies and adds the sacrifice round
 * last.
 */
#include "machine/match/Warmup.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "machine/match/DuelSeats.hpp"
#include "machine/match/MatchBoundary.hpp"
#include "machine/model/Respawn.hpp"
#include "machine/objectives/SacrificeRuntime.hpp"
#include "machine/types/ExternalText.hpp"

namespace QzGameMachine {

namespace {

TransientEffect warmupAnnouncement(const ExternalText& text) {
    return TransientEffect::sendText(MessageAudience::all(), text.bytes(), majorInfo().bytes());
}

bool isBot(const Core& core, SlotIndex slot) {
    const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
    return active != nullptr && ActorKind::isBot(active->actor.kind);
}

bool seatedListed(const std::vector<SlotIndex>& seated, uint64_t slot) {
    return std::any_of(seated.begin(), seated.end(),
                       [slot](SlotIndex s) { return s.value() == slot; });
}

// The ready slots still seated, in ready-list order, then the seated bots
// not among them: bots are always ready.
std::vector<uint64_t> readyAfterSeating(const Core& core, const std::vector<SlotIndex>& seated) {
    // With a ready list of 5, 2, 7, seats 1, 2, 5 and a bot in slot 1, the result is 5, 2, 1: slot
    // 7 lost its seat, and the bot is appended. The slotListed test keeps a bot that is already
    // listed from appearing twice.
    std::vector<uint64_t> ready;
    for (const uint64_t slot : core.match.readyActors) {
        if (seatedListed(seated, slot)) ready.push_back(slot);
    }
    for (const SlotIndex slot : seated) {
        if (isBot(core, slot) && !slotListed(ready, slot.value())) ready.push_back(slot.value());
    }
    return ready;
}

}  // namespace

WarmupAdvance advanceWarmup(Core core) {
    std::vector<TransientEffect> effects = advanceWarmupInPlace(core);
    return WarmupAdvance{std::move(core), std::move(effects)};
}

std::vector<TransientEffect> advanceWarmupInPlace(Core& core) {
    if (core.match.phase != MatchPhase::warmup) return {};
    const std::vector<SlotIndex> seated = seatedSlots(core);
    std::vector<uint64_t> ready = readyAfterSeating(core, seated);
    // The head count also covers empty seats, for which all_of alone would answer true. The lambda
    // reads ready by reference, so this has to be evaluated before the list is moved into the core
    // below.
    const bool allReady = seated.size() >= minimumSeatedForCountdown &&
                          std::all_of(seated.begin(), seated.end(), [&ready](SlotIndex slot) {
                              return slotListed(ready, slot.value());
                          });
    core.match.readyActors = std::move(ready);
    std::vector<TransientEffect> effects;
    // A countdown that is running while all are ready matches neither branch, so its end stays
    // put: started at 10000 it ends at 15000, even if this runs again at 12000.
    if (!core.match.countdownEndsAt && allReady) {
        // On overflow the end stays unset and no text is sent, so the next advance tries again.
        if (const std::optional<GameTime> deadline =
                GameTime::tryAdd(core.gameNow, matchCountdownMs)) {
            core.match.countdownEndsAt = *deadline;
            effects.push_back(warmupAnnouncement(matchCountdownText(core.rules)));
        }
    } else if (core.match.countdownEndsAt && !allReady) {
        // Clearing the end means that a later countdown gets the full time again instead of
        // resuming this one.
        core.match.countdownEndsAt.reset();
        effects.push_back(warmupAnnouncement(matchCountdownAbortedText()));
    }
    return effects;
}

std::expected<Core, Error> startMatchCore(Core core, GameTime now) {
    const bool sacrifice = core.rules.mode == QzGamelogicModel::RespawnMode::sacrifice;
    if (sacrifice) {
        // Both map checks come before any change, so a start without a usable sacrifice layout
        // fails at once.
        const InstalledWorld* world = Core::worldOf(core);
        if (world == nullptr) return std::unexpected(Error::mapNotInstalled{});
        if (!world->sacrificeLayout) return std::unexpected(Error::invalidSacrificeLayout{});
    }
    const bool arenaRounds = QzGamelogicModel::policy(core.rules.mode).arenaRounds;
    std::optional<GameTime> firstRoundAt;
    std::vector<SlotIndex> roster;
    if (arenaRounds) {
        firstRoundAt = GameTime::tryAdd(now, clanArenaFirstRoundDelay);
        if (!firstRoundAt) return std::unexpected(Error::gameClockOverflow{});
        // The roster is taken while core.match still holds the warmup state, before the new match
        // replaces it.
        roster = seatedSlots(core);
    }
    // Starting from a fresh MatchState resets every field not set below to its default. A field
    // that should survive the start has to be carried over by hand, as the duel queue is.
    MatchState match;
    match.teamScores = zeroTeamScores;
    match.duelQueue = std::move(core.match.duelQueue);
    match.roundStartsAt = firstRoundAt;
    match.roundSlots = std::move(roster);
    match.startedAt = now;
    match.phase = MatchPhase::active;
    core.match = std::move(match);

    // The reset runs on a core that already holds the active match, so it sees the new state and
    // not the warmup.
    std::expected<Core, Error> reset = resetMatchBodies(std::move(core), true);
    if (!reset) return std::unexpected(reset.error());
    if (sacrifice) {
        const std::optional<GameTime> releaseAt = GameTime::tryAdd(now, sacrificeOpeningDelay);
        if (!releaseAt) return std::unexpected(Error::gameClockOverflow{});
        // Written to the core that the reset returned, since the parameter has been moved from.
        // With now at 20000 the soul is released at 23000.
        reset->sacrificeRound = SacrificeRoundState{
            SacrificeOpeningSoul{SacrificeOpeningSoul::Waiting{releaseAt->value}}};
    }
    return reset;
}

TransientEffect matchStartedEffect() {
    return warmupAnnouncement(matchStartedText());
}

}  // namespace QzGameMachine
