/*
 * Writes the world of one versioned state as lines of text in a fixed order: head lines, a first
 * run of sections, the sacrifice lines and a second run of sections. writeSnapshot computes the
 * world projection and the NPC death count once and hands them to the section writers through
 * SnapshotSources. The schema rows decide which sections come and in what order;
 * appendSnapshotSectionLines turns a row's name into lines and their count. The two
 * renderSnapshotWorldProjection overloads share this path, one with a fresh string, the other with
 * the kept buffer and line places of RenderedSnapshotLines.
 */
#include "machine/bridge/SnapshotProjection.hpp"

#include <algorithm>
#include <array>

#include "machine/bridge/ResponseLines.hpp"
#include "machine/bridge/SacrificeLines.hpp"
#include "machine/bridge/SnapshotLines.hpp"
#include "machine/bridge/schema/Sections.hpp"

namespace QzGameMachine::Bridge::Native {

namespace {

// Every line of a list, each with its line feed; answers how many.
template <typename Entry, typename Render>
uint64_t appendEach(std::string& out, const std::vector<Entry>& entries, Render&& render) {
    for (const Entry& entry : entries) {
        render(out, entry);
        out.push_back('\n');
    }
    // The list's size serves as the line count because an entry cannot be skipped here: what
    // render returns is ignored and the line feed is added regardless.
    return entries.size();
}

// The lines of a short-lived kind: entries that write no line are not
// counted.
template <typename Entry, typename Render>
uint64_t appendTransients(std::string& out, std::span<const NpcEntity> npcs,
                          const std::vector<Entry>& entries, Render&& render) {
    uint64_t count = 0;
    for (const Entry& entry : entries) {
        // A false result means the renderer wrote nothing, so neither a line feed nor a count is
        // due; a feed here would leave an empty line. Five entries of which two write no line give
        // three lines and the answer 3.
        if (render(out, npcs, entry)) {
            out.push_back('\n');
            ++count;
        }
    }
    return count;
}

// The rows' sections in order.
void appendSections(std::string& out, std::span<const Schema::ResponseSectionSpec> rows,
                    const SnapshotSources& sources) {
    for (const auto& row : rows) {
        Schema::appendSection(out, row, [&](std::string& o) {
            return appendSnapshotSectionLines(o, row.name, sources);
        });
    }
}

// 0 without a goal; waiting, running, succeeded and failed give 1 to 4.
uint64_t trainingGoalCode(const std::optional<TrainingGoalStatus>& status) {
    if (!status) return 0;
    // The cap comes before the addition, and 0 stays free for a missing goal: enumerator 0 gives
    // 1, 2 gives 3, and 3 or a larger value gives 4.
    return std::min<uint64_t>(static_cast<uint64_t>(*status), 3) + 1;
}

void appendHeadLines(std::string& out, const VersionedState& state,
                     const SnapshotWorldProjection& projection, RenderedSnapshotLines* lines) {
    out.append(snapshotProjectionVersion);
    out.append("\nrevision ");
    // Epoch and revision share one line with a colon between them: epoch 3 and revision 17 give
    // "revision 3:17".
    appendUnsignedDecimal(out, state.machineEpoch.value);
    out.push_back(':');
    appendUnsignedDecimal(out, state.revision.value);
    out.append("\ngame-now ");
    appendUnsignedDecimal(out, projection.gameNow);
    out.push_back('\n');
    // Of the head lines only the rules line has a remembered place; the ones below are written
    // anew on each render.
    renderSnapshotRulesLine(out, state.core.rules, lines == nullptr ? nullptr : &lines->rules);
    out.push_back('\n');

    // The values carry no names, so their position in the array is what ties them to the fields of
    // the line; the same holds for the three arrays below.
    const std::array match = {LineValue::u64(static_cast<uint64_t>(projection.phase)),
                              LineValue::u64(projection.matchStartedAt),
                              LineValue::int_(projection.teamScores.cyan),
                              LineValue::int_(projection.teamScores.gold)};
    responseLine(out, "match", match);
    out.push_back('\n');
    const std::array training = {
        LineValue::u64(projection.rocketShots), LineValue::u64(projection.rocketHits),
        LineValue::u64(projection.railShots),   LineValue::u64(projection.railHits),
        LineValue::u64(projection.shaftShots),  LineValue::u64(projection.shaftHits)};
    responseLine(out, "training", training);
    out.push_back('\n');
    const std::array challenge = {LineValue::u64(projection.challengePosition),
                                  LineValue::u64(projection.challengeTotal),
                                  LineValue::bool_(projection.challengeCompleted),
                                  LineValue::u64(projection.challengeElapsedMs)};
    responseLine(out, "challenge", challenge);
    out.push_back('\n');
    const std::array goal = {LineValue::u64(trainingGoalCode(projection.trainingGoalStatus)),
                             LineValue::u64(projection.trainingGoalElapsedMs)};
    responseLine(out, "training-goal", goal);
    out.push_back('\n');
}

// Without a sacrifice the text still gets one line; with one it gets two, the layout before the
// round.
void appendSacrificeLines(std::string& out, const SnapshotWorldProjection& projection) {
    if (!projection.sacrifice) {
        out.append("sacrifice none\n");
        return;
    }
    renderSnapshotSacrificeLayoutLine(out, *projection.sacrifice);
    out.push_back('\n');
    renderSnapshotSacrificeRoundLine(out, projection.sacrifice->round);
    out.push_back('\n');
}

// A first guess at the text's size, so that the buffer is reserved once.
size_t expectedSize(const Core& core, const SnapshotWorldProjection& projection) {
    const EntityTable& table = core.entities;
    // Each factor is a rough line length, and a wrong guess costs memory or a reallocation, not a
    // wrong text. Ten items and two flags alone give 1024 + 1200 + 400 = 2624 bytes.
    return 1024 + 120 * projection.items.size() + 200 * projection.flags.size() +
           260 * table.npcs->size() + 80 * core.runtimeTriggers->size() +
           200 * table.projectiles->size() + 120 * table.explosions->size() +
           420 * table.beams->size() + 150 * table.sounds->size();
}

}  // namespace

uint64_t appendSnapshotSectionLines(std::string& out, std::string_view name,
                                    const SnapshotSources& sources) {
    const EntityTable& table = sources.core.entities;
    if (name == "items") {
        const auto& items = sources.projection.items;
        auto* places = sources.lines == nullptr ? nullptr : &sources.lines->items;
        for (size_t i = 0; i < items.size(); ++i) {
            // Places go by index. When an item leaves the front of the list, the later ones meet a
            // neighbour's place; since a copy needs equal values, those lines are rendered again
            // instead of going stale.
            renderSnapshotWorldItemLine(out, items[i], placeAt(places, i));
            out.push_back('\n');
        }
        return items.size();
    }
    if (name == "flags") {
        return appendEach(out, sources.projection.flags, renderSnapshotCtfFlagLine);
    }
    if (name == "npcs") {
        const uint64_t deaths = sources.npcDeaths;
        for (const NpcEntity& npc : sources.npcs) {
            renderSnapshotNpcLine(out, deaths, npc);
            out.push_back('\n');
        }
        return sources.npcs.size();
    }
    if (name == "triggers") {
        const auto& triggers = *sources.core.runtimeTriggers;
        for (uint64_t i = 0; i < triggers.size(); ++i) {
            renderSnapshotRuntimeTriggerLine(out, i, triggers[i]);
            out.push_back('\n');
        }
        return triggers.size();
    }
    if (name == "rockets") {
        return appendTransients(out, sources.npcs, *table.projectiles, renderSnapshotRocketLine);
    }
    if (name == "explosions") {
        return appendTransients(out, sources.npcs, *table.explosions, renderSnapshotExplosionLine);
    }
    if (name == "beams") {
        return appendTransients(out, sources.npcs, *table.beams, renderSnapshotBeamLine);
    }
    if (name == "sounds") {
        const auto& sounds = *table.sounds;
        auto* places = sources.lines == nullptr ? nullptr : &sources.lines->sounds;
        uint64_t count = 0;
        for (size_t i = 0; i < sounds.size(); ++i) {
            // The index also counts sounds that write no line, so a sound's place depends on its
            // position in the table and not on how many lines came before it. Only count follows
            // the lines written.
            if (renderSnapshotSoundLine(out, sources.npcs, sounds[i], placeAt(places, i))) {
                out.push_back('\n');
                ++count;
            }
        }
        return count;
    }
    out.append("codec-mismatch ");
    out.append(name);
    out.push_back('\n');
    // The mismatch text is itself one line, so the answer still equals the number of lines
    // appended.
    return 1;
}

namespace {

void writeSnapshot(std::string& out, const VersionedState& state, RenderedSnapshotLines* lines) {
    const Core& core = state.core;
    const SnapshotWorldProjection projection = snapshotWorldProjection(core);
    const std::vector<NpcEntity>& npcs = *projection.npcs;
    // sources refers to core, projection and npcs, and npcs is reached through projection, so
    // these locals must outlive the section calls below.
    const SnapshotSources sources{core, projection, npcs, npcDeathCount(npcs), lines};

    // A kept buffer still holds the previous snapshot here, and what follows only appends.
    out.clear();
    out.reserve(expectedSize(core, projection));
    appendHeadLines(out, state, projection, lines);
    appendSections(out, Schema::snapshotHeadSectionSchema(), sources);
    appendSacrificeLines(out, projection);
    appendSections(out, Schema::snapshotTailSectionSchema(), sources);
}

}  // namespace

std::string renderSnapshotWorldProjection(const VersionedState& state) {
    std::string out;
    writeSnapshot(out, state, nullptr);
    return out;
}

std::string_view renderSnapshotWorldProjection(const VersionedState& state,
                                               RenderedSnapshotLines& lines) {
    writeSnapshot(lines.snapshot, state, &lines);
    return lines.snapshot;
}

std::vector<uint8_t> machineRenderSnapshotProjectionManaged(const NativeMachine& machine) {
    // No line places are passed, so the document is built from scratch and then copied byte for
    // byte, without a terminating zero.
    const std::string text = renderSnapshotWorldProjection(machine.state);
    return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace QzGameMachine::Bridge::Native
