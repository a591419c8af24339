/*
 * Reads the Sacrifice objective from one or two snapshot lines and can check it against the
 * match's mode, phase and scores. Each line gets one word reader, which the layout, round, Soul
 * and vector parsers share and advance, so the order of calls is the order of fields on the line.
 * The first error ends the parse and is returned unchanged. validate_snapshot_sacrifice_phase is a
 * separate step on the parsed projection, because it needs values that are not on these lines.
 */
#include "bridge/snapshot_sacrifice.hpp"

#include <string>

namespace qz_game_machine::decoder {

namespace {

using wire_generated::Vec3Bits;

constexpr uint64_t sacrificeMode = 7;
// A team with this many points has won the round: it is the upper bound when parsing and the test
// in decided().
constexpr uint64_t terminalPoints = 100;
constexpr uint64_t secondMs = 1000;
constexpr uint64_t extractionDurationMs = 3000;
constexpr uint32_t signBit = 0x80000000u;
constexpr uint32_t exponentBits = 0x7F800000u;

std::unexpected<Error> refused(std::string message) {
    return std::unexpected(Error::invalid(std::move(message)));
}

// Finite, and zero of either sign or normal: no subnormal coordinate.
constexpr bool stable(uint32_t bits) {
    const uint32_t exponent = bits & exponentBits;
    // An exponent of all ones is infinity or NaN. With an exponent of zero only the two zeros
    // pass: 0x80000000 leaves 0 once its sign is masked, while 0x00000001 leaves 1 and is refused.
    // 0x3F800000, which is 1.0, passes by its exponent alone.
    return exponent != exponentBits && (exponent != 0 || (bits & ~signBit) == 0);
}

// Works on the bit pattern, without a conversion to float. Both zeros fail, +0 by the comparison
// with 0 and -0 by its sign bit. Unlike stable(), it accepts a positive subnormal.
constexpr bool positiveFinite(uint32_t bits) {
    return (bits & exponentBits) != exponentBits && bits != 0 && (bits & signBit) == 0;
}

// Negative zero is exactly the sign bit, so comparing the whole pattern is enough. stable() lets
// it through, which body vectors rely on; the layout refuses it with this extra test.
bool hasNegativeZero(const Vec3Bits& vector) {
    for (const uint32_t coordinate : vector) {
        if (coordinate == signBit) return true;
    }
    return false;
}

// A carrier or extractor: a seat slot 0..7, then its occupant epoch.
std::expected<ActorId, Error> seatActor(Words& words, std::string_view line) {
    const auto slot = words.u64();
    if (!slot) return std::unexpected(slot.error());
    // The slot is judged before the epoch is read, so a bad slot is the error reported even if the
    // epoch is missing too. The bound also keeps the cast to uint8_t below from losing bits.
    if (*slot > 7) return refused("slot out of range in `" + std::string(line) + "`");
    const auto epoch = words.u64();
    if (!epoch) return std::unexpected(epoch.error());
    return ActorId{static_cast<uint8_t>(*slot), *epoch};
}

// The first word picks the alternative and so how many words follow: none for available, one for
// waiting, two for carried and ten for dropped. Surplus words are not noticed here but by the
// round parser's end check.
std::expected<SacrificeOpeningSoul, Error> openingSoul(Words& words, std::string_view line) {
    const auto word = words.next();
    if (!word) return std::unexpected(word.error());
    if (*word == "available") return SacrificeOpeningSoul{SacrificeOpeningSoul::Available{}};
    if (*word == "waiting") {
        const auto opens = words.u64();
        if (!opens) return std::unexpected(opens.error());
        return SacrificeOpeningSoul{SacrificeOpeningSoul::Waiting{*opens}};
    }
    if (*word == "carried") {
        const auto carrier = seatActor(words, line);
        if (!carrier) return std::unexpected(carrier.error());
        return SacrificeOpeningSoul{SacrificeOpeningSoul::Carried{*carrier}};
    }
    if (*word == "dropped") {
        const auto body = parse_snapshot_sacrifice_body(words);
        if (!body) return std::unexpected(body.error());
        return SacrificeOpeningSoul{SacrificeOpeningSoul::Dropped{*body}};
    }
    return refused("unknown opening Sacrifice Soul state `" + std::string(*word) + "`");
}

// One of the four numbers after "assigned", checked as soon as it is read.
std::expected<uint8_t, Error> assignedNumber(Words& words, uint64_t low, uint64_t high,
                                             const char* message) {
    const auto value = words.u64();
    if (!value) return std::unexpected(value.error());
    // Both bounds are inclusive. The high bound must stay within 255, or the cast below would cut
    // an accepted value.
    if (*value < low || *value > high) return refused(message);
    return static_cast<uint8_t>(*value);
}

std::expected<SacrificeRoundProjection::Assigned, Error> assignedRound(Words& words,
                                                                       std::string_view line) {
    SacrificeRoundProjection::Assigned round;
    const auto home = assignedNumber(words, 0, 1, "Sacrifice Cyan home is out of range");
    if (!home) return std::unexpected(home.error());
    const auto controller = assignedNumber(words, 1, 2, "Sacrifice controller is out of range");
    if (!controller) return std::unexpected(controller.error());
    const auto cyan = assignedNumber(words, 0, terminalPoints, "Sacrifice round points exceed 100");
    if (!cyan) return std::unexpected(cyan.error());
    const auto gold = assignedNumber(words, 0, terminalPoints, "Sacrifice round points exceed 100");
    if (!gold) return std::unexpected(gold.error());
    // Each score may reach 100 alone, so 100 to 99 is a finished round, but 100 to 100 would name
    // two winners. This needs both scores and therefore can't be part of assignedNumber.
    if (*cyan == terminalPoints && *gold == terminalPoints) {
        return refused("both Sacrifice teams have terminal round points");
    }
    const auto soul = parse_snapshot_sacrifice_assigned_soul(words, line);
    if (!soul) return std::unexpected(soul.error());
    round.cyan_home = *home;
    round.controller = *controller;
    round.cyan_points = *cyan;
    round.gold_points = *gold;
    round.soul = *soul;
    return round;
}

// True once either team has 100 points. An absent projection, no round and an opening round all
// give false, so callers may pass the optional without testing it first. Points of 100 and 40 give
// true, 99 and 99 give false.
bool decided(const std::optional<SacrificeProjection>& sacrifice) {
    if (!sacrifice) return false;
    const auto* assigned = std::get_if<SacrificeRoundProjection::Assigned>(&sacrifice->round.state);
    return assigned &&
           (assigned->cyan_points == terminalPoints || assigned->gold_points == terminalPoints);
}

// Needs a projection that is present; callers test the optional before they dereference it.
bool noRound(const SacrificeProjection& sacrifice) {
    return std::holds_alternative<SacrificeRoundProjection::NoRound>(sacrifice.round.state);
}

}  // namespace

// The result has two levels: an error means malformed text, while a value holding an empty
// optional means the line validly said none. One line is consumed for none and two for present,
// which leaves the reader at whatever follows the objective.
std::expected<std::optional<SacrificeProjection>, Error> parse_snapshot_sacrifice(Lines& lines) {
    // The blank at the end is part of the match: without it a sacrifice-round line would also
    // begin with this keyword.
    constexpr std::string_view keyword = "sacrifice ";
    constexpr std::string_view roundKeyword = "sacrifice-round ";
    const auto line = lines.next();
    if (!line) return refused("missing `sacrifice` line");
    if (!line->starts_with(keyword)) {
        return refused("expected a `sacrifice` line, got `" + std::string(*line) + "`");
    }
    Words words(line->substr(keyword.size()));
    const auto word = words.next();
    if (!word) return std::unexpected(word.error());
    if (*word == "none") {
        if (!words.at_end()) return refused("trailing absent Sacrifice projection fields");
        return std::optional<SacrificeProjection>{};
    }
    if (*word != "present") {
        return refused("unknown Sacrifice projection `" + std::string(*word) + "`");
    }
    // The layout parser takes over the same reader after the word present and insists on reaching
    // the end of the line, so nothing may be added to the line behind the radii without changing
    // it.
    const auto layout = parse_snapshot_sacrifice_layout(words);
    if (!layout) return std::unexpected(layout.error());

    const auto roundLine = lines.next();
    if (!roundLine) return refused("missing `sacrifice-round` line");
    if (!roundLine->starts_with(roundKeyword)) {
        return refused("expected a `sacrifice-round` line, got `" + std::string(*roundLine) + "`");
    }
    const auto round = parse_snapshot_sacrifice_round(roundLine->substr(roundKeyword.size()));
    if (!round) return std::unexpected(round.error());
    return std::optional<SacrificeProjection>{SacrificeProjection{*layout, *round}};
}

std::expected<SacrificeLayoutProjection, Error> parse_snapshot_sacrifice_layout(Words& words) {
    SacrificeLayoutProjection layout;
    // The list is the wire order of the three positions; reordering it would swap spawn and
    // obelisks without any error.
    for (Vec3Bits* position :
         {&layout.soul_spawn_bits, &layout.first_obelisk_bits, &layout.second_obelisk_bits}) {
        const auto read = parse_snapshot_sacrifice_vec3(words);
        if (!read) return std::unexpected(read.error());
        *position = *read;
    }
    // Positions are compared as bit patterns, in which 0 and -0 differ. Two equal places could
    // therefore pass as distinct, for instance (0, 0, 0) and (-0, 0, 0); the negative zero check
    // that follows closes this gap, so the two belong together.
    if (layout.soul_spawn_bits == layout.first_obelisk_bits ||
        layout.soul_spawn_bits == layout.second_obelisk_bits ||
        layout.first_obelisk_bits == layout.second_obelisk_bits) {
        return refused("Sacrifice layout positions are not distinct");
    }
    if (hasNegativeZero(layout.soul_spawn_bits) || hasNegativeZero(layout.first_obelisk_bits) ||
        hasNegativeZero(layout.second_obelisk_bits)) {
        return refused("Sacrifice layout contains negative zero");
    }
    for (uint32_t* radius : {&layout.soul_radius_bits, &layout.obelisk_radius_bits}) {
        const auto read = words.u32();
        if (!read) return std::unexpected(read.error());
        // Stored only after the check, so a returned layout never holds a zero, negative, infinite
        // or NaN radius.
        if (!positiveFinite(*read)) {
            return refused("Sacrifice objective radius is not finite and positive");
        }
        *radius = *read;
    }
    if (!words.at_end()) return refused("trailing Sacrifice layout fields");
    return layout;
}

std::expected<SacrificeRoundProjection, Error> parse_snapshot_sacrifice_round(
    std::string_view rest) {
    Words words(rest);
    const auto word = words.next();
    if (!word) return std::unexpected(word.error());
    SacrificeRoundProjection round;
    // The word decides which alternative is stored, and each branch reads just the words of its
    // own state. NoRound is valid on its own here; whether it fits the match is judged later by
    // the phase validation.
    if (*word == "none") {
        round.state = SacrificeRoundProjection::NoRound{};
    } else if (*word == "opening") {
        const auto soul = openingSoul(words, rest);
        if (!soul) return std::unexpected(soul.error());
        round.state = SacrificeRoundProjection::Opening{*soul};
    } else if (*word == "assigned") {
        const auto assigned = assignedRound(words, rest);
        if (!assigned) return std::unexpected(assigned.error());
        round.state = *assigned;
    } else {
        return refused("unknown Sacrifice round projection `" + std::string(*word) + "`");
    }
    // One check serves all three states, because their parsers stop after their last word. A word
    // after none is refused here just as one after a complete assigned round is.
    if (!words.at_end()) return refused("trailing Sacrifice round fields");
    return round;
}

std::expected<SacrificeAssignedSoul, Error> parse_snapshot_sacrifice_assigned_soul(
    Words& words, std::string_view line) {
    const auto word = words.next();
    if (!word) return std::unexpected(word.error());
    if (*word == "carried") {
        const auto carrier = seatActor(words, line);
        if (!carrier) return std::unexpected(carrier.error());
        return SacrificeAssignedSoul{SacrificeAssignedSoul::Carried{*carrier}};
    }
    if (*word == "dropped") {
        const auto body = parse_snapshot_sacrifice_body(words);
        if (!body) return std::unexpected(body.error());
        return SacrificeAssignedSoul{SacrificeAssignedSoul::Dropped{*body}};
    }
    // A secured Soul has no actor: the word is followed by the scoring remainder alone.
    if (*word == "secured") {
        const auto remainder = parse_snapshot_sacrifice_remainder(words);
        if (!remainder) return std::unexpected(remainder.error());
        return SacrificeAssignedSoul{SacrificeAssignedSoul::Secured{*remainder}};
    }
    // Four words follow, in the order slot, epoch, progress, remainder: 3, 12, 1500 and 250 mean
    // slot 3 in epoch 12, halfway through the 3000 ms, with 250 ms of scoring time left over.
    if (*word == "extracting") {
        const auto extractor = seatActor(words, line);
        if (!extractor) return std::unexpected(extractor.error());
        const auto extraction = words.u64();
        if (!extraction) return std::unexpected(extraction.error());
        // Progress is strictly below the duration, so 2999 is the largest accepted value and 3000
        // is refused.
        if (*extraction >= extractionDurationMs) {
            return refused("Sacrifice extraction progress reaches its duration");
        }
        const auto remainder = parse_snapshot_sacrifice_remainder(words);
        if (!remainder) return std::unexpected(remainder.error());
        return SacrificeAssignedSoul{
            SacrificeAssignedSoul::Extracting{*extractor, *extraction, *remainder}};
    }
    return refused("unknown assigned Sacrifice Soul state `" + std::string(*word) + "`");
}

std::expected<SacrificeSoulBody, Error> parse_snapshot_sacrifice_body(Words& words) {
    SacrificeSoulBody body;
    // Position, previous position and velocity come in this order, nine words in all, before the
    // deadline. Each vector is stored only when all of its coordinates are acceptable.
    for (Vec3Bits* vector :
         {&body.position_bits, &body.previous_position_bits, &body.velocity_bits}) {
        const auto read = parse_snapshot_sacrifice_vec3(words);
        if (!read) return std::unexpected(read.error());
        *vector = *read;
    }
    const auto returnAt = words.u64();
    if (!returnAt) return std::unexpected(returnAt.error());
    // Zero is also the field's default, so refusing it keeps a parsed body distinct from one that
    // was never given a deadline.
    if (*returnAt == 0) return refused("dropped Sacrifice Soul has no return deadline");
    body.return_at_ms = *returnAt;
    return body;
}

std::expected<Vec3Bits, Error> parse_snapshot_sacrifice_vec3(Words& words) {
    Vec3Bits vector{};
    for (uint32_t& coordinate : vector) {
        const auto read = words.u32();
        if (!read) return std::unexpected(read.error());
        coordinate = *read;
    }
    // A second loop, so that all three words are read before one is judged: a missing or malformed
    // word is reported ahead of an unstable coordinate.
    for (const uint32_t coordinate : vector) {
        if (!stable(coordinate)) return refused("Sacrifice projection contains an unstable vector");
    }
    return vector;
}

std::expected<uint64_t, Error> parse_snapshot_sacrifice_remainder(Words& words) {
    const auto remainder = words.u64();
    if (!remainder) return std::unexpected(remainder.error());
    // The remainder is what is left below a whole second, so 999 passes and 1000 does not. Secured
    // and extracting Souls share this rule.
    if (*remainder >= secondMs) return refused("Sacrifice scoring remainder reaches one second");
    return *remainder;
}

std::expected<void, Error> validate_snapshot_sacrifice_phase(
    uint64_t mode, uint64_t phase, int64_t cyan, int64_t gold,
    const std::optional<SacrificeProjection>& sacrifice) {
    // In other modes an absent projection is the only valid one, and phase and scores are not
    // looked at.
    if (mode != sacrificeMode) {
        if (sacrifice) return refused("non-Sacrifice mode contains Sacrifice projection");
        return {};
    }
    // A negative score, read as unsigned, counts as too large.
    const auto cyanWins = static_cast<uint64_t>(cyan);
    const auto goldWins = static_cast<uint64_t>(gold);
    if (phase == 0) {
        // Both an absent projection and one without a round fit warmup, as long as neither team
        // has a win.
        if (cyanWins != 0 || goldWins != 0 || (sacrifice && !noRound(*sacrifice))) {
            return refused("Sacrifice warmup contains live round state");
        }
        return {};
    }
    if (phase == 1) {
        // The scores count won rounds and a second win ends the match, so each is at most 1 here.
        // The absence test must come first, since noRound dereferences the optional. One win each
        // with a round at 99 to 99 passes; a round at 100 does not.
        if (!sacrifice || cyanWins > 1 || goldWins > 1 || noRound(*sacrifice) ||
            decided(sacrifice)) {
            return refused("active Sacrifice projection is not a live series");
        }
        return {};
    }
    // Every phase other than 0 and 1 is held to the post-match rules. Scores of 2 to 0 and 2 to 1
    // pass, 2 to 2 and 3 to 0 fail, and the last round must still be present with a team at 100.
    const bool oneWinner = (cyanWins == 2 && goldWins <= 1) || (goldWins == 2 && cyanWins <= 1);
    if (!oneWinner || !decided(sacrifice)) {
        return refused("post-match Sacrifice projection has no winner");
    }
    return {};
}

}  // namespace qz_game_machine::decoder
