/*
 * Appends the text of effects, deliveries and the digest to a string the caller owns. Effects and
 * deliveries are first turned into arrays of typed values, which effectLine and responseLine hand
 * to the schema; a refusal there becomes a mismatch text in place of the line. The digest does not
 * pass through the schema: its head is written through a raw pointer into room reserved
 * beforehand, then one bot entry per slot follows, separated by commas. Both renderDigest
 * overloads build on the same head and entry writers, so that a kept entry and a fresh one read
 * the same.
 */
#include "machine/bridge/ResponseLines.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <variant>

#include "machine/base/Text.hpp"
#include "machine/bridge/schema/Effects.hpp"

namespace QzGameMachine::Bridge::Native {

using namespace std::string_view_literals;

namespace {

constexpr std::string_view mismatch = "codec-mismatch ";

// The latched input of a bot occupant in the digest: view, time, then the
// eleven flags in the digest's own order (throw-soul before kill and ready).
void appendDigestInput(std::string& out, const PlayerInput& input) {
    const std::array<bool, 11> flags = {input.forward,   input.back,  input.left,  input.right,
                                        input.jump,      input.fire1, input.fire2, input.fire3,
                                        input.throwSoul, input.kill,  input.ready};
    constexpr std::string_view head = ":input:";
    // The size is an upper bound that the writes below must stay within, since they go through a
    // bare pointer: 7 for the head, 21 for each of three numbers (a 64-bit value takes at most 20
    // characters, sign included, plus a colon) and 6 for each flag, the length of ":false". That
    // makes 7 + 63 + 66 = 136.
    Text::appendWritten(out, head.size() + 3 * 21 + flags.size() * 6, [&](char* at) {
        at = std::copy(head.begin(), head.end(), at);
        at = Text::writeInteger(at, input.view.yaw);
        *at++ = ':';
        at = Text::writeInteger(at, input.view.pitch);
        *at++ = ':';
        at = Text::writeNat(at, input.gameTime);
        // Each flag brings its own leading colon, so none is written after the time: yaw 10, pitch
        // -5 and time 900 with only forward set begin ":input:10:-5:900:true:false".
        for (const bool flag : flags) {
            const std::string_view word = flag ? ":true" : ":false";
            at = std::copy(word.begin(), word.end(), at);
        }
        return at;
    });
}

// Visitor over the brain's alternatives. There is no catch-all overload, so an alternative added
// to the variant needs its own text here. The leading word of each form keeps the kinds apart in
// the digest.
struct BrainText {
    std::string& out;

    void operator()(const BotBrain::None&) const { out.append("empty"sv); }
    void operator()(const LegacyBotStateV1& legacy) const {
        out.append("legacy-v1:"sv);
        appendUnsignedDecimal(out, legacy.rng.schemaVersion);
        out.push_back(':');
        appendUnsignedDecimal(out, legacy.rng.state);
        out.push_back(':');
        appendSignedDecimal(out, legacy.legacyCounter);
        out.push_back(':');
        appendSignedDecimal(out, legacy.movesLeft);
    }
    void operator()(const BotBrain::Dummy&) const { out.append("dummy-v1"sv); }
    void operator()(const ModernBotStateV1& modern) const {
        out.append("modern-v1:"sv);
        // Marks where this brain's text begins, so that flattening works on it alone and not on
        // the digest already in the buffer.
        const size_t start = out.size();
        appendRepr(out, modern);
        Text::flattenFrom(out, start);
    }
};

}  // namespace

void appendUnsignedDecimal(std::string& out, uint64_t value) {
    Text::appendNat(out, value);
}

void appendSignedDecimal(std::string& out, int64_t value) {
    Text::appendInteger(out, value, 0);
}

void appendCounter(std::string& out, const CounterState& counter) {
    // Exhaustion is asked first, because the value is written only for a counter that can still
    // give one.
    if (counter.isExhausted()) {
        out.append("exhausted"sv);
    } else {
        appendUnsignedDecimal(out, counter.value);
    }
}

std::string_view matchPhaseWord(MatchPhase phase) {
    switch (phase) {
        case MatchPhase::warmup:
            return "warmup";
        case MatchPhase::active:
            return "active";
        case MatchPhase::postMatch:
            return "post-match";
    }
    // Reached only by a value that none of the cases names; it keeps the function returning a word
    // for such a value.
    return "post-match";
}

void responseLine(std::string& out, std::string_view keyword, std::span<const LineValue> head,
                  const std::optional<ChosenVariant>& variant) {
    // The mismatch text is appended directly behind whatever out holds, so this relies on the
    // schema call leaving out as it was when it returns false.
    if (Schema::appendResponseLine(out, keyword, head, variant)) return;
    out.append(mismatch);
    out.append(keyword);
}

void effectLine(std::string& out, std::string_view wireName, std::span<const LineValue> values) {
    const auto entry = Schema::tryEffectSpec(wireName);
    // An unknown wire name and values the row refuses end in the same text, for example
    // "codec-mismatch send-text".
    if (entry && Schema::EffectSpec::appendLine(out, *entry, values)) return;
    out.append(mismatch);
    out.append(wireName);
}

void renderEffectLine(std::string& out, const TransientEffect& effect) {
    std::visit(
        [&out](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            // The alternative is chosen at compile time. The last branch takes every type not
            // named before it, so a new effect without an audience, text and info fails to compile
            // there instead of being written wrongly.
            if constexpr (std::is_same_v<E, TransientEffect::ReservationIdsExhausted>) {
                const std::array values = {LineValue::u64(e.client)};
                effectLine(out, "reservation-ids-exhausted", values);
            } else if constexpr (std::is_same_v<E, TransientEffect::OccupantEpochsExhausted>) {
                const std::array values = {LineValue::u64(e.client)};
                effectLine(out, "occupant-epochs-exhausted", values);
            } else if constexpr (std::is_same_v<E, TransientEffect::ClockRegressed>) {
                const std::array values = {LineValue::u64(e.observedNs),
                                           LineValue::u64(e.currentNs)};
                effectLine(out, "clock-regressed", values);
            } else {
                // Null for any audience other than a single actor. The word and the optional actor
                // are both derived from this pointer, so "actor" always comes with an id and "all"
                // always without one.
                const auto* to = std::get_if<MessageAudience::ToActor>(&e.audience.form);
                const std::array values = {
                    LineValue::text(to ? "actor" : "all"),
                    LineValue::optActor(to ? std::optional<ActorId>(to->actor) : std::nullopt),
                    LineValue::bytes(std::string_view(e.text)),
                    LineValue::bytes(std::string_view(e.info))};
                effectLine(out, "send-text", values);
            }
        },
        effect.value);
}

void renderDeliveryLine(std::string& out, SlotIndex slot, const Delivery& delivery) {
    const std::array head = {LineValue::u64(slot.value())};
    // Two forms are handled: after the early return, std::get expects a forced view and throws
    // bad_variant_access for anything else.
    if (const auto* prepare = std::get_if<Delivery::PrepareHuman>(&delivery.form)) {
        const std::array values = {LineValue::u64(prepare->client),
                                   LineValue::u64(prepare->token.actor.occupantEpoch.value),
                                   LineValue::u64(prepare->token.serial.value)};
        responseLine(out, "delivery", head, ChosenVariant{"prepare-human", values});
        return;
    }
    const auto& forced = std::get<Delivery::ForcedView>(delivery.form).delivery;
    const std::array values = {LineValue::u64(forced.id.map.revision.value),
                               LineValue::u64(forced.id.actor.occupantEpoch.value),
                               LineValue::u64(forced.id.revision.value),
                               LineValue::int_(forced.view.yaw),
                               LineValue::int_(forced.view.pitch)};
    responseLine(out, "delivery", head, ChosenVariant{"forced-view", values});
}

// Builds a string of its own; the digest does the same flattening in place in its buffer.
std::string flatRepr(const ModernBotStateV1& state) {
    return Text::flat(repr(state, 0));
}

namespace {

char slotCellLetter(const SlotCell& cell) {
    if (SlotPhase::reservationOf(cell.phase) != nullptr) return 'r';
    if (const auto* active = SlotPhase::activeOf(cell.phase)) {
        // The letter follows the position of the alternative in the life variant, so reordering
        // that variant changes the digest without a compile error. Position 0 gives 's', 1 gives
        // 'a' and any later one 'd'; a cell neither reserved nor active falls through to 'f'.
        switch (active->actor.life.value.index()) {
            case 0:
                return 's';
            case 1:
                return 'a';
            default:
                return 'd';
        }
    }
    return 'f';
}

// The slot's bot entry: its brain text, and the latched input of a bot
// occupant.
void appendBotEntry(std::string& out, const BotBrain& brain, const PlayerInput* input) {
    std::visit(BrainText{out}, brain.value);
    if (input != nullptr) appendDigestInput(out, *input);
}

// Points into the cell, so the result is valid only while the cell stays in place and unchanged.
// It is null for an active occupant that is not a bot as well as for a cell with no active
// occupant.
const PlayerInput* botInputOf(const SlotCell& cell) {
    const auto* active = SlotPhase::activeOf(cell.phase);
    if (active != nullptr && ActorKind::isBot(active->actor.kind)) return &active->actor.input;
    return nullptr;
}

// Written in one pass into room reserved once: the head is a few hundred
// bytes of words and numbers, written on every call.
void appendDigestHead(std::string& out, const Core& core) {
    constexpr size_t counterBytes = 20;
    // Nothing below checks the remaining room, so any text added to the head must still fit this
    // bound. The fixed words with the longest phase, "post-match", take 54 of the 96 bytes. Three
    // numbers take up to 20 digits each, and every slot needs a comma, a letter, a colon and a
    // counter; "exhausted", at 9 characters, fits in a counter's 20.
    constexpr size_t bound = 96 + 3 * counterBytes + maxPlayerSlots * (3 + counterBytes);
    Text::appendWritten(out, bound, [&core](char* at) {
        const auto put = [&at](std::string_view text) {
            std::memcpy(at, text.data(), text.size());
            at += text.size();
        };
        const auto counter = [&at, &put](const CounterState& state) {
            if (state.isExhausted()) {
                put("exhausted"sv);
            } else {
                at = Text::writeNat(at, state.value);
            }
        };
        put("mono "sv);
        at = Text::writeNat(at, core.monotonicNow.value);
        put(" game "sv);
        at = Text::writeNat(at, core.gameNow.value);
        put(" reservation "sv);
        counter(core.reservationSerials);
        put(" phase "sv);
        put(matchPhaseWord(core.match.phase));
        put(" slots "sv);
        for (const SlotIndex slot : slotIndices) {
            // The separator goes before each slot except the first, so the list has no trailing
            // comma: it reads like "a:4,f:1".
            if (slot.value() != 0) *at++ = ',';
            const SlotCell& cell = Core::slotAt(core, slot);
            *at++ = slotCellLetter(cell);
            *at++ = ':';
            counter(cell.occupantEpochs);
        }
        put(" bots "sv);
        return at;
    });
}

}  // namespace

// Writes every entry afresh and keeps nothing between calls.
void renderDigest(std::string& out, const VersionedState& state) {
    const Core& core = state.core;
    appendDigestHead(out, core);
    for (const SlotIndex slot : slotIndices) {
        if (slot.value() != 0) out.push_back(',');
        appendBotEntry(out, core.bots[slot.value()], botInputOf(Core::slotAt(core, slot)));
    }
}

// Same text as the overload above, but each slot's entry is looked up by slot number in entries,
// which is updated whenever an entry is rendered. The head is not kept and is written on each
// call.
void renderDigest(std::string& out, const VersionedState& state,
                  SlotLinePlaces<BotEntryKey>& entries) {
    const Core& core = state.core;
    appendDigestHead(out, core);
    for (const SlotIndex slot : slotIndices) {
        if (slot.value() != 0) out.push_back(',');
        const BotBrain& brain = core.bots[slot.value()];
        const PlayerInput* input = botInputOf(Core::slotAt(core, slot));
        RenderedLine<BotEntryKey>& entry = entries[slot.value()];
        // Compared in place: the brain is copied only when the entry is written.
        if (entry.key && entry.key->brain == brain &&
            (input == nullptr ? !entry.key->input : entry.key->input == *input)) {
            out.append(entry.text);
            continue;
        }
        const BotEntryKey key{brain,
                              input == nullptr ? std::nullopt : std::optional<PlayerInput>(*input)};
        // The key is known to differ here, so append renders the entry and stores the text and key
        // for the next call.
        RenderedLine<BotEntryKey>::append(out, &entry, key,
                                          [&](std::string& o) { appendBotEntry(o, brain, input); });
    }
}

void renderVec3F32(std::string& out, const QzGamelogicModel::Vec3F32& v) {
    // The stored bits are written as integers, so no decimal rounding can make two different
    // vectors read alike.
    appendUnsignedDecimal(out, v.x.bits);
    out.push_back(' ');
    appendUnsignedDecimal(out, v.y.bits);
    out.push_back(' ');
    appendUnsignedDecimal(out, v.z.bits);
}

}  // namespace QzGameMachine::Bridge::Native
