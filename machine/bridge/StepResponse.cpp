/*
 * Builds the text that answers one machine value: a head with ordinal, revision and outcome, then
 * a body of schema-ordered sections, the match lines and the digest. writeResponse drives this,
 * and a RenderedLines lets it reuse earlier work at three levels: the whole body when holdBody
 * accepts the core, a slot section's text when its lines are unchanged, and a single line when its
 * slot's source is unchanged. The two renderResponse overloads differ only in whether that memory
 * is passed. Whoever changes what a line reads must also change what its reuse is checked against.
 */
#include "machine/bridge/StepResponse.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <variant>
#include <vector>

#include "machine/bridge/ResponseLines.hpp"
#include "machine/bridge/SlotLines.hpp"
#include "machine/bridge/schema/Sections.hpp"

namespace QzGameMachine::Bridge::Native {

using namespace std::string_view_literals;

namespace {

// What a per-slot line reads besides its cell.
enum class SlotReads { cell, ready, brain };

// A per-slot section: the renderer for one slot, given the core, and the
// places of the section's lines when they are remembered.
template <typename Places, typename RenderSlot>
uint64_t appendSlotSection(std::string& out, const Core& core, Places* places, SlotReads reads,
                           RenderSlot&& render) {
    uint64_t count = 0;
    if (places == nullptr) {
        for (const SlotIndex slot : slotIndices) {
            if (render(out, slot, Core::slotAt(core, slot), placeOf(places, slot))) {
                out.push_back('\n');
                ++count;
            }
        }
        return count;
    }
    // Through the section's block: nothing is written while every line so
    // far is the block's.
    SectionBlock& block = places->block;
    // The ends count from here and not from the start of the buffer, so they stay right when the
    // head or an earlier section changes length.
    const size_t start = out.size();
    std::array<uint32_t, maxPlayerSlots> ends{};
    std::array<bool, maxPlayerSlots> present{};
    block.out = &out;
    // Holding lines back needs a block text from an earlier render. On the first pass held is
    // false and the lines go straight to out.
    block.deferring = block.held;
    for (const SlotIndex slot : slotIndices) {
        const size_t i = slot.value();
        auto& place = (*places)[i];
        SlotSource& source = places->sources[i];
        const auto& cell = core.slots.block(i);
        const auto* brain = reads == SlotReads::brain ? &core.bots.block(i) : nullptr;
        // Readiness lives in the match and not in the cell, so a section that reads it has to
        // track it separately. For the other sections it is false here.
        const bool ready =
            reads == SlotReads::ready &&
            std::ranges::find(core.match.readyActors, i) != core.match.readyActors.end();
        block.slot = i;
        place.section = &block;
        // The check compares the cell and brain blocks by pointer, plus readiness, and does not
        // look at their content. A renderer may therefore read only what its section's SlotReads
        // value names; if it read more, an old line would stay in the text after that other value
        // changed.
        if (source.holds(cell.get(), brain ? brain->get() : nullptr, ready)) {
            // The line the place holds, unread: its cell has not changed.
            present[i] = source.present;
            if (present[i]) place.appendHeld(out, place);
        } else {
            present[i] = render(out, slot, Core::slotAt(core, slot), &place);
            // The source is recorded even when no line was written, so an unchanged slot without a
            // line is also passed over next time without calling render.
            source.cell = cell;
            source.brain = brain ? *brain : nullptr;
            source.ready = ready;
            source.present = present[i];
        }
        place.section = nullptr;
        // A line gained or lost since the block was made means the block's text no longer fits as
        // a whole, so the held-back part cannot wait any longer. This comes before the line feed
        // below, which is written only once deferring has ended.
        if (block.deferring && present[i] != block.present[i]) block.flush();
        if (present[i]) {
            if (!block.deferring) out.push_back('\n');
            ++count;
        }
        // An end lies after the slot's line feed, and a slot without a line repeats the end before
        // it: 10-byte lines in slots 0 and 2 alone give 11, 11 and 22. While deferring, out has
        // not grown, so the block's own offset is taken.
        ends[i] = block.deferring ? block.ends[i] : static_cast<uint32_t>(out.size() - start);
    }
    // The block outlives this call but out belongs to the caller, so the pointer must not stay
    // behind.
    block.out = nullptr;
    // Still deferring after the last slot means the section equals the block's text, which is
    // appended in one piece. The block's ends and present flags still describe it and are left as
    // they are.
    if (block.deferring) {
        block.deferring = false;
        out.append(block.text);
        return count;
    }
    // The section just written becomes the block for the next render. Its text, ends, present
    // flags and count describe one another and have to be replaced together; start keeps what
    // precedes the section out of the copy.
    block.text.assign(out, start, std::string::npos);
    block.ends = ends;
    block.present = present;
    block.count = count;
    block.held = true;
    return count;
}

// A section whose lines are not remembered: they are rare.
template <typename RenderSlot>
uint64_t appendPlainSlotSection(std::string& out, const Core& core, RenderSlot&& render) {
    uint64_t count = 0;
    for (const SlotIndex slot : slotIndices) {
        if (render(out, slot, Core::slotAt(core, slot))) {
            out.push_back('\n');
            ++count;
        }
    }
    return count;
}

uint64_t appendEffects(std::string& out, const NativeOutcome& outcome) {
    const auto* committed = std::get_if<NativeOutcome::committed>(&outcome.value);
    // Only a committed outcome carries effects; with another one the section has no lines.
    if (committed == nullptr) return 0;
    uint64_t count = 0;
    for (const auto& effect : committed->effects) {
        out.append("effect "sv);
        renderEffectLine(out, effect);
        out.push_back('\n');
        ++count;
        // Past the limit the commit refuses the text whatever follows.
        if (out.size() > maxResponseBytes) break;
    }
    return count;
}

uint64_t appendDeliveries(std::string& out, const Core& core) {
    const PendingDeliveries deliveries = pendingDeliveries(core);
    uint64_t count = 0;
    for (const SlotIndex slot : slotIndices) {
        const auto& delivery = deliveries[slot.value()];
        // The array is indexed by slot, so lines come in slot order and a slot with nothing
        // pending is left out of the count.
        if (!delivery) continue;
        renderDeliveryLine(out, slot, *delivery);
        out.push_back('\n');
        ++count;
    }
    return count;
}

uint64_t appendDuelQueue(std::string& out, const Core& core) {
    uint64_t count = 0;
    const auto& queue = core.match.duelQueue;
    for (uint64_t i = 0; i < queue.size(); ++i) {
        // The index passed on is the place in the queue, with skipped entries included. In a queue
        // of two whose entry 0 writes no line, entry 1 is still passed 1 while the answer is 1.
        if (renderDuelQueueLine(out, core, queue[i], i)) {
            out.push_back('\n');
            ++count;
        }
    }
    return count;
}

// A first guess at the text's size, so that the buffer is reserved once in
// ordinary play.
size_t expectedSize(const NativeMachine& machine) {
    // The fixed lines, then an occupant's lines of every section and its
    // digest entry (a modern bot's brain is the longest).
    size_t size = 1024;
    for (const SlotCell& cell : machine.state.core.slots) {
        size += SlotPhase::activeOf(cell.phase) != nullptr ? 1024 : 16;
    }
    if (const auto* committed = std::get_if<NativeOutcome::committed>(&machine.outcome.value)) {
        for (const auto& effect : committed->effects) {
            size += 64;
            if (const auto* text = std::get_if<TransientEffect::SendText>(&effect.value)) {
                // Text is counted at four bytes for each of its own: a text of 100 and an info of
                // 20 bring the effect to 64 + 480 = 544 bytes.
                size += 4 * (text->text.size() + text->info.size());
            }
            // Rendering stops soon after the limit, so a larger reservation would be wasted; the
            // guess ends at 65536 + 1024 = 66560 bytes.
            if (size > maxResponseBytes) return maxResponseBytes + 1024;
        }
    }
    return size;
}

// The sections a response writes, so that its rows are told apart once.
enum class SectionKind {
    effects,
    deliveries,
    projection,
    bots,
    inputs,
    deadResources,
    protections,
    captures,
    duelQueue,
    identities,
    poses,
    viewLocks,
    unknown,
};

// Names must match exactly, and one outside the table becomes unknown, which later yields the
// codec-mismatch line. A new section needs an entry here, the array's size raised and a case in
// appendSectionLinesAt.
SectionKind sectionKindOf(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, SectionKind>, 12> kinds = {{
        {"effects", SectionKind::effects},
        {"deliveries", SectionKind::deliveries},
        {"projection", SectionKind::projection},
        {"bots", SectionKind::bots},
        {"inputs", SectionKind::inputs},
        {"dead-resources", SectionKind::deadResources},
        {"protections", SectionKind::protections},
        {"captures", SectionKind::captures},
        {"duel-queue", SectionKind::duelQueue},
        {"identities", SectionKind::identities},
        {"poses", SectionKind::poses},
        {"view-locks", SectionKind::viewLocks},
    }};
    for (const auto& [known, kind] : kinds) {
        if (known == name) return kind;
    }
    return SectionKind::unknown;
}

// The section's lines, through the places of the lines rendered last when
// there are some.
uint64_t appendSectionLinesAt(std::string& out, SectionKind kind, std::string_view name,
                              const NativeMachine& machine, RenderedLines* lines) {
    const Core& core = machine.state.core;
    // Picks a section's memory by member pointer. Null, when no lines are kept, sends
    // appendSlotSection down its plain loop.
    const auto places = [lines](auto member) {
        return lines == nullptr ? nullptr : &(lines->*member);
    };
    switch (kind) {
        case SectionKind::effects:
            return appendEffects(out, machine.outcome);
        case SectionKind::deliveries:
            return appendDeliveries(out, core);
        case SectionKind::projection: {
            const auto& ready = core.match.readyActors;
            // The line is also given the ready list, hence SlotReads::ready: an actor turning
            // ready must redraw a line whose cell is untouched.
            return appendSlotSection(
                out, core, places(&RenderedLines::projections), SlotReads::ready,
                [&ready](std::string& o, SlotIndex s, const SlotCell& c, auto* p) {
                    return renderProjectionLine(o, ready, s, c, p);
                });
        }
        case SectionKind::bots:
            // A bot's brain lies in core.bots, outside the slot cell, so SlotReads::brain makes a
            // replaced brain redraw the line.
            return appendSlotSection(
                out, core, places(&RenderedLines::bots), SlotReads::brain,
                [&core](std::string& o, SlotIndex s, const SlotCell& c, auto* p) {
                    return renderBotProjectionLine(o, s, core.bots[s.value()], c, p);
                });
        case SectionKind::inputs:
            return appendSlotSection(out, core, places(&RenderedLines::inputs), SlotReads::cell,
                                     renderInputProjectionLine);
        case SectionKind::deadResources:
            return appendSlotSection(out, core, places(&RenderedLines::deadResources),
                                     SlotReads::cell, renderDeadResourcesLine);
        case SectionKind::protections: {
            // The mode is an input besides the cell, and no SlotReads value covers it, so a
            // remembered line could outlive a change of mode.
            const auto mode = core.rules.mode;
            return appendPlainSlotSection(out, core,
                                          [mode](std::string& o, SlotIndex s, const SlotCell& c) {
                                              return renderSpawnProtectionLine(o, mode, s, c);
                                          });
        }
        case SectionKind::captures:
            return appendSlotSection(out, core, places(&RenderedLines::captures), SlotReads::cell,
                                     renderCaptureLine);
        case SectionKind::duelQueue:
            return appendDuelQueue(out, core);
        case SectionKind::identities:
            return appendSlotSection(out, core, places(&RenderedLines::identities), SlotReads::cell,
                                     renderDisplayIdentityLine);
        case SectionKind::poses:
            return appendSlotSection(out, core, places(&RenderedLines::poses), SlotReads::cell,
                                     renderPoseProjectionLine);
        case SectionKind::viewLocks:
            return appendPlainSlotSection(out, core, renderClientForcedViewLine);
        case SectionKind::unknown:
            break;
    }
    out.append("codec-mismatch "sv);
    out.append(name);
    out.push_back('\n');
    return 1;
}

// The ordinal and outcome can change while the core does not, so the head is a piece of its own
// that can be rewritten in front of a kept body.
void appendHead(std::string& out, const NativeMachine& machine, uint64_t ordinal) {
    const VersionedState& state = machine.state;
    out.append(responseVersion);
    out.append("\nordinal "sv);
    appendUnsignedDecimal(out, ordinal);
    out.append("\nrevision "sv);
    appendUnsignedDecimal(out, state.machineEpoch.value);
    out.push_back(':');
    appendUnsignedDecimal(out, state.revision.value);
    out.append("\noutcome "sv);
    out.append(renderOutcome(machine.outcome));
    out.push_back('\n');
}

// When lines are given, out is their response buffer: the body written last
// is still in it after its head.
void writeResponse(std::string& out, const NativeMachine& machine, uint64_t ordinal,
                   RenderedLines* lines) {
    const VersionedState& state = machine.state;
    const Core& core = state.core;
    const auto* committed = std::get_if<NativeOutcome::committed>(&machine.outcome.value);
    // Effects come from the outcome and not from the core, so a body containing them cannot be
    // recognised again by its core. Such a response neither reuses a held body nor leaves one.
    const bool noEffects = committed == nullptr || committed->effects.empty();
    HeldBody* held = lines != nullptr && noEffects ? &lines->body : nullptr;
    if (held != nullptr && lines->holdBody(core)) {
        // Only the head is written; the body moves behind it.
        std::string& head = lines->head;
        head.clear();
        appendHead(head, machine, ordinal);
        // Only the bytes before the held start are swapped, so the head may change length: an
        // ordinal going from 9 to 10 adds one byte, and a start of 120 becomes 121. Without moving
        // start, the next replacement would cut at the wrong byte.
        out.replace(0, held->start, head);
        held->start = head.size();
        return;
    }
    out.clear();
    out.reserve(expectedSize(machine));
    appendHead(out, machine, ordinal);
    const size_t bodyStart = out.size();

    const auto rows = Schema::responseSectionSchema();
    // Built on the first call and kept from then on, so kinds[i] fits rows[i] only while the
    // schema gives the same rows in the same order.
    static const std::vector<SectionKind> kinds = [rows] {
        std::vector<SectionKind> of;
        for (const auto& row : rows) of.push_back(sectionKindOf(row.name));
        return of;
    }();
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        Schema::appendSection(out, row, [&](std::string& o) {
            return appendSectionLinesAt(o, kinds[i], row.name, machine, lines);
        });
        // Exactly 65536 bytes still pass; one more ends the text here, without the match lines and
        // the digest. The held flag is cleared because a cut-off body must not be put behind a
        // later head.
        if (out.size() > maxResponseBytes) {
            if (lines != nullptr) lines->body.held = false;
            return;
        }
    }

    out.append("match-state "sv);
    out.append(matchPhaseWord(core.match.phase));
    out.push_back(' ');
    appendUnsignedDecimal(out, core.match.startedAt.value);
    out.append("\nteam-scores "sv);
    appendSignedDecimal(out, core.match.teamScores.cyan);
    out.push_back(' ');
    appendSignedDecimal(out, core.match.teamScores.gold);
    out.append("\nmode "sv);
    // Unlike the phase above, which goes out as a word, the mode is written as its number.
    appendUnsignedDecimal(out, static_cast<uint64_t>(core.rules.mode));
    out.append("\ndigest "sv);
    if (lines != nullptr) {
        renderDigest(out, state, lines->botEntries);
    } else {
        renderDigest(out, state);
    }
    out.push_back('\n');
    // The body is recorded only now that it is complete, with the offset at which its head ends. A
    // body with effects has overwritten the one held before, so in that case the flag must be
    // cleared.
    if (held != nullptr) {
        held->hold(core, bodyStart);
    } else if (lines != nullptr) {
        lines->body.held = false;
    }
}

}  // namespace

uint64_t appendSectionLines(std::string& out, std::string_view name, const NativeMachine& machine) {
    // Null lines make the result independent of earlier renders, and the kind is looked up by name
    // on each call instead of coming from the static list.
    return appendSectionLinesAt(out, sectionKindOf(name), name, machine, nullptr);
}

std::string renderResponse(const NativeMachine& machine, uint64_t ordinal) {
    std::string out;
    writeResponse(out, machine, ordinal, nullptr);
    return out;
}

std::string_view renderResponse(const NativeMachine& machine, uint64_t ordinal,
                                RenderedLines& lines) {
    writeResponse(lines.response, machine, ordinal, &lines);
    return lines.response;
}

std::vector<uint8_t> machineRenderManaged(const NativeMachine& machine, uint64_t ordinal) {
    // The text is rendered without line memory and copied; the vector has no terminating zero, so
    // its size is the text's length.
    const std::string text = renderResponse(machine, ordinal);
    return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace QzGameMachine::Bridge::Native
