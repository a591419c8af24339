// What a machine handle keeps between calls so that the lines of the step
// response that did not change are copied instead of written again: for
// every place of a line, the line as it was rendered last and a copy of the
// values it was rendered from. A line is reused only when every one of those
// values is equal (vectors by their bits), so the copy is always the bytes a
// fresh render gives, whatever was rendered before: a candidate that was
// refused or discarded, a world installed, a mode changed or a roster
// migrated leaves nothing that could be reused wrongly, and nothing has to
// be forgotten. None of it belongs to the machine's value.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/model/Model.hpp"
#include "machine/types/Body.hpp"
#include "machine/types/Bot.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Identity.hpp"
#include "machine/types/Projection.hpp"
#include "machine/types/Rules.hpp"
#include "machine/types/SlotIndex.hpp"
#include "machine/types/SoundKind.hpp"

namespace QzGameMachine::Bridge::Native {

// Every value a line reads, in the renderer's own terms; each key is
// compared whole, so a key holds nothing the line does not show.
struct ProjectLineKey {
    ActorId actor;
    uint64_t team = 0;
    uint64_t joinTime = 0;
    bool ready = false;
    uint8_t life = 0;  // 0 spectator, 1 alive, 2 dead; what a life does not show is 0
    Resources resources;
    View view;
    int64_t score = 0;
    uint64_t nextFireAt = 0;
    uint64_t respawnAt = 0;
    uint64_t poseRevision = 0;
    friend bool operator==(const ProjectLineKey&, const ProjectLineKey&) = default;
};

// The input and bot lines: the flags as one bit each, in the line's order.
struct InputLineKey {
    ActorId actor;
    uint64_t profile = 0;  // bot lines only
    View view;
    uint64_t gameTime = 0;
    int64_t sequence = 0;  // input lines only
    uint16_t flags = 0;
    friend bool operator==(const InputLineKey&, const InputLineKey&) = default;
};

struct DeadResourceLineKey {
    ActorId actor;
    Resources resources;  // health and armor 0: the line shows the ammunition
    uint64_t nextFireAt = 0;
    friend bool operator==(const DeadResourceLineKey&, const DeadResourceLineKey&) = default;
};

struct CaptureLineKey {
    ActorId actor;
    int64_t captures = 0;
    friend bool operator==(const CaptureLineKey&, const CaptureLineKey&) = default;
};

struct IdentityLineKey {
    ActorId actor;
    std::string name;
    friend bool operator==(const IdentityLineKey&, const IdentityLineKey&) = default;
};

struct PoseLineKey {
    ActorId actor;
    QzGamelogicModel::Vec3F32 position;
    QzGamelogicModel::Vec3F32 previousPosition;
    QzGamelogicModel::Vec3F32 velocity;
    uint64_t nextJumpAt = 0;
    uint64_t poseRevision = 0;
    int64_t damagePulse = 0;
    friend bool operator==(const PoseLineKey&, const PoseLineKey&) = default;
};

// A digest's bot entry: the brain and, for a bot occupant, its latched input.
struct BotEntryKey {
    BotBrain brain;
    std::optional<PlayerInput> input;
    friend bool operator==(const BotEntryKey&, const BotEntryKey&) = default;
};

// A snapshot's sound line, its owner as the line names it.
struct SoundLineKey {
    uint64_t wireSlot = 0;
    SoundKind kind = SoundKind::boom;
    uint64_t ownerKind = 0;
    uint64_t ownerIndex = 0;
    QzGamelogicModel::Vec3F32 position;
    QzGamelogicModel::Vec3F32 velocity;
    uint64_t startMs = 0;
    friend bool operator==(const SoundLineKey&, const SoundLineKey&) = default;
};

// A per-slot section as it was written last: its lines with their line
// feeds, where each slot's line ends in it, which slots had a line, and the
// count. While a section is written through it, the lines are only compared
// (written nothing) as long as each one equals the line of the same slot in
// the block; the first that differs first appends the block's part before
// it, so a section whose lines all equal is one copy of the block.
struct SectionBlock {
    std::string text;
    std::array<uint32_t, maxPlayerSlots> ends{};
    std::array<bool, maxPlayerSlots> present{};
    uint64_t count = 0;
    bool held = false;

    // The state of the pass over the section being written.
    std::string* out = nullptr;
    size_t slot = 0;
    bool deferring = false;

    // Whether the slot's line, with its key equal to the place's, is the
    // one in the block and needs no writing.
    bool covers(bool sameKey) const { return deferring && sameKey && present[slot]; }

    // Ends the comparing: the block's lines before the current slot go out.
    void flush() {
        if (!deferring) return;
        deferring = false;
        out->append(text, 0, slot == 0 ? 0 : ends[slot - 1]);
    }
};

// One place of a line: the line without its line feed and its key; empty
// until a line has been written through it.
template <typename Key>
struct RenderedLine {
    std::optional<Key> key;
    std::string text;
    // The block of the section being written through this place, if any.
    SectionBlock* section = nullptr;

    // The line of key: copied when it is the one held, otherwise written by
    // render (which appends it to out) and then held.
    template <typename Render>
    static void append(std::string& out, RenderedLine* place, const Key& key, Render&& render) {
        const bool same = place != nullptr && place->key && *place->key == key;
        appendKnown(out, place, same, [&key] { return key; }, render);
    }

    // The line the place holds, known to be the one wanted.
    static void appendHeld(std::string& out, RenderedLine& place) {
        if (place.section != nullptr) {
            if (place.section->covers(true)) return;
            place.section->flush();
        }
        out.append(place.text);
    }

    // As append, with the comparison already made and the key made only when
    // it is to be held.
    template <typename MakeKey, typename Render>
    static void appendKnown(std::string& out, RenderedLine* place, bool same, MakeKey&& makeKey,
                            Render&& render) {
        if (place != nullptr && place->section != nullptr) {
            if (place->section->covers(same)) return;
            place->section->flush();
        }
        if (same) {
            out.append(place->text);
            return;
        }
        const size_t start = out.size();
        render(out);
        if (place == nullptr) return;
        place->key = makeKey();
        place->text.assign(out, start, std::string::npos);
    }
};

// What a slot's line of a section was last written from: the slot's cell
// block, the slot's brain block for a section that reads it, and the ready
// mark for one that reads that, with whether there was a line. A held block
// never changes, so the same blocks and mark give the same line: the one the
// place holds, or none.
struct SlotSource {
    std::shared_ptr<const SlotCell> cell;
    std::shared_ptr<const BotBrain> brain;
    bool ready = false;
    bool present = false;

    // Compared by address, so that a line written again costs no counts.
    bool holds(const SlotCell* nowCell, const BotBrain* nowBrain, bool nowReady) const {
        return cell != nullptr && cell.get() == nowCell && brain.get() == nowBrain &&
               ready == nowReady;
    }
};
template <typename Key>
struct SlotLinePlaces : std::array<RenderedLine<Key>, maxPlayerSlots> {
    SectionBlock block;
    std::array<SlotSource, maxPlayerSlots> sources;
};

// The response after its outcome line as it was written last (it stays in
// the response buffer, behind the head), with what it
// was written from besides the slots' blocks (those are the ones the
// sections' sources hold after a pass): the ready marks, the mode, the
// match figures, the clocks and the reservation counter, with no effects
// and no duel queue. The same blocks and values give the same bytes.
struct HeldBody {
    size_t start = 0;  // where the body begins in the response buffer
    std::vector<uint64_t> readyActors;
    QzGamelogicModel::RespawnMode mode = QzGamelogicModel::RespawnMode::ffa;
    MatchPhase phase = MatchPhase::warmup;
    uint64_t startedAt = 0;
    int64_t cyan = 0;
    int64_t gold = 0;
    uint64_t monotonicNow = 0;
    uint64_t gameNow = 0;
    CounterState reservationSerials;
    bool held = false;

    bool valuesHold(const Core& core) const {
        return held && core.match.duelQueue.empty() && core.rules.mode == mode &&
               core.match.phase == phase && core.match.startedAt.value == startedAt &&
               core.match.teamScores.cyan == cyan && core.match.teamScores.gold == gold &&
               core.monotonicNow.value == monotonicNow && core.gameNow.value == gameNow &&
               core.reservationSerials == reservationSerials &&
               core.match.readyActors == readyActors;
    }

    void hold(const Core& core, size_t bodyStart) {
        held = core.match.duelQueue.empty();
        if (!held) return;
        start = bodyStart;
        readyActors.assign(core.match.readyActors.begin(), core.match.readyActors.end());
        mode = core.rules.mode;
        phase = core.match.phase;
        startedAt = core.match.startedAt.value;
        cyan = core.match.teamScores.cyan;
        gold = core.match.teamScores.gold;
        monotonicNow = core.monotonicNow.value;
        gameNow = core.gameNow.value;
        reservationSerials = core.reservationSerials;
    }
};

struct RenderedLines {
    SlotLinePlaces<ProjectLineKey> projections;
    SlotLinePlaces<InputLineKey> bots;
    SlotLinePlaces<InputLineKey> inputs;
    SlotLinePlaces<DeadResourceLineKey> deadResources;
    SlotLinePlaces<CaptureLineKey> captures;
    SlotLinePlaces<IdentityLineKey> identities;
    SlotLinePlaces<PoseLineKey> poses;
    SlotLinePlaces<BotEntryKey> botEntries;
    HeldBody body;
    // The response is written here, so that its buffer is allocated once;
    // the head of a response whose body is held is written first apart.
    std::string response;
    std::string head;

    // Whether core, with no effects to write, gives the body held: a pass
    // over the sections leaves every slot's cell block in the projection
    // sources and its brain block in the bot sources.
    bool holdBody(const Core& core) const {
        if (!body.valuesHold(core)) return false;
        for (size_t i = 0; i < maxPlayerSlots; ++i) {
            if (core.slots.block(i).get() != projections.sources[i].cell.get() ||
                core.bots.block(i).get() != bots.sources[i].brain.get()) {
                return false;
            }
        }
        return true;
    }
};

// The snapshot's lines that stay the same from tick to tick: the rules
// line, the item lines by their place in the item list and the sound lines
// by theirs (places for at most maxListPlaces entries of each).
struct RenderedSnapshotLines {
    static constexpr size_t maxListPlaces = 256;
    RenderedLine<Rules> rules;
    std::vector<RenderedLine<WorldItemProjection>> items;
    std::vector<RenderedLine<SoundLineKey>> sounds;
    // The snapshot is written here, so that its buffer is allocated once.
    std::string snapshot;
};

// The place of entry index of a list of places, grown to hold it; none
// without places or past the bound.
template <typename Key>
RenderedLine<Key>* placeAt(std::vector<RenderedLine<Key>>* places, size_t index) {
    if (places == nullptr || index >= RenderedSnapshotLines::maxListPlaces) return nullptr;
    if (places->size() <= index) places->resize(index + 1);
    return &(*places)[index];
}

// The place of the slot's line among places, none without places.
template <typename Key>
RenderedLine<Key>* placeOf(SlotLinePlaces<Key>* places, SlotIndex slot) {
    return places == nullptr ? nullptr : &(*places)[slot.value()];
}

}  // namespace QzGameMachine::Bridge::Native
