/*
 * Turns the words of a world record into a staged world and its surfaces, or into nothing if a
 * value is refused. tryWorldInputOfBytes checks the header, then passes one WordCursor through the
 * sections in record order, so a reader starts where the one before it stopped and must take
 * exactly its own words. trySection turns a count into a list by calling an entry reader, and the
 * readers hand optionals along so that one late test covers a chain of reads. Trigger links take
 * another path: they go straight into the staged world while their trigger is being read.
 */
#include "machine/bridge/WorldRecord.hpp"

#include <bit>
#include <utility>

#include "machine/bridge/RecordWords.hpp"
#include "machine/model/Float64Vec3.hpp"
#include "machine/model/Model.hpp"
#include "machine/types/Objective.hpp"
#include "machine/types/WorldCatalog.hpp"

namespace QzGameMachine::Bridge::Native {

namespace {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnTeam;
using QzGamelogicModel::Vec3F32;
using QzGamelogicModel::Geometry::Float64::Surface;
using QzGamelogicModel::Geometry::Float64::Vec3;

// Entry sizes in words; a surface's and a trigger's are the fixed part
// before its list.
constexpr uint64_t itemWords = 7;
// The site code, three position words, the yaw and the team: 1 + 3 + 1 + 1 = 6. These sizes must
// follow the readers below, since one larger than what an entry takes would refuse records that
// are long enough.
constexpr uint64_t spawnSiteWords = 6;
constexpr uint64_t markerWords = 4;
constexpr uint64_t baseWords = 6;
// Three words each for position and velocity, then yaw, pitch, kind and link count: 3 + 3 + 4 =
// 10. The links come on top, one word each.
constexpr uint64_t triggerWords = 10;
// The solid flag, three normal words and the vertex count; a trigger surface has no flag and so is
// one word shorter.
constexpr uint64_t collisionSurfaceWords = 5;
constexpr uint64_t triggerSurfaceWords = 4;
constexpr uint64_t vertexWords = 3;

constexpr uint8_t maxItemKind = 5;
constexpr uint64_t maxTriggerKind = 2;

// The section counts of words 2 to 7.
struct WorldCounts {
    uint64_t items = 0;
    uint64_t spawnSites = 0;
    uint64_t markers = 0;
    uint64_t bases = 0;
    uint64_t triggers = 0;
    uint64_t surfaces = 0;
};

// Reads the record front to back; a read past the end fails and leaves the
// cursor failed for good, so that a section can be read to its end and
// judged once.
class WordCursor {
  public:
    // The span is only a view, so the words must outlive the cursor.
    explicit WordCursor(std::span<const uint64_t> words) : words_(words) {}

    // at_ moves only on a successful read, so it never passes the end and the subtraction in
    // canHold cannot wrap.
    std::optional<uint64_t> tryNext() {
        if (at_ >= words_.size()) return std::nullopt;
        return words_[at_++];
    }
    // Whether the words left could hold count entries of at least
    // wordsEach words; checked before room for them is reserved.
    bool canHold(uint64_t count, uint64_t wordsEach) const {
        // Divides instead of multiplying, because count * wordsEach could wrap for a huge count.
        // With 20 words left and 7 to an entry, 20 / 7 is 2, so a count of 3 is refused. wordsEach
        // must not be zero.
        return count <= (words_.size() - at_) / wordsEach;
    }
    bool atEnd() const { return at_ == words_.size(); }

  private:
    std::span<const uint64_t> words_;
    std::size_t at_ = 0;
};

// Takes an optional so that a failed read can be passed straight in; a missing word and one that
// is too wide give the same empty result. 65535 passes, 65536 does not.
std::optional<uint16_t> tryU16(std::optional<uint64_t> word) {
    if (!word || *word > UINT16_MAX) return std::nullopt;
    return static_cast<uint16_t>(*word);
}

// Only the width is judged, not the value, so the patterns of infinity and NaN pass here, unlike
// in tryFiniteVec3.
std::optional<F32Bits> tryF32(std::optional<uint64_t> word) {
    if (!word || *word > UINT32_MAX) return std::nullopt;
    return F32Bits{static_cast<uint32_t>(*word)};
}

// Any 64-bit pattern is a valid signed value, so only a missing word fails; a word of all ones
// gives -1.
std::optional<int64_t> trySigned(std::optional<uint64_t> word) {
    if (!word) return std::nullopt;
    return static_cast<int64_t>(*word);  // two's complement
}

// A word of at most max.
std::optional<uint64_t> tryAtMost(std::optional<uint64_t> word, uint64_t max) {
    if (!word || *word > max) return std::nullopt;
    return word;
}

// Stops at the first bad component, which can leave the cursor inside the vector. The callers then
// give up the record instead of reading on.
std::optional<Vec3F32> tryVec3F32(WordCursor& cursor) {
    const std::optional<F32Bits> x = tryF32(cursor.tryNext());
    const std::optional<F32Bits> y = x ? tryF32(cursor.tryNext()) : std::nullopt;
    const std::optional<F32Bits> z = y ? tryF32(cursor.tryNext()) : std::nullopt;
    if (!z) return std::nullopt;
    return Vec3F32{*x, *y, *z};
}

// Three double patterns, each finite.
std::optional<Vec3> tryFiniteVec3(WordCursor& cursor) {
    double v[3];
    for (double& component : v) {
        const std::optional<uint64_t> word = cursor.tryNext();
        if (!word) return std::nullopt;
        // The pattern is reinterpreted, not converted: the word 0x3FF0000000000000 gives 1.0.
        component = std::bit_cast<double>(*word);
        if (!QzGamelogicModel::Geometry::Float64::finite(component)) return std::nullopt;
    }
    return Vec3{v[0], v[1], v[2]};
}

// Reads its six words in a row and judges them afterwards; the caller's test of the header length
// ensures that they exist.
std::optional<WorldCounts> tryCounts(WordCursor& cursor) {
    const std::optional<uint64_t> items = tryAtMost(cursor.tryNext(), maxWorldItems);
    const std::optional<uint64_t> sites = tryAtMost(cursor.tryNext(), maxSpawnSites);
    // Read without an upper limit, because this count is not a range: the last test accepts only 0
    // or worldSacrificeMarkerCount.
    const std::optional<uint64_t> markers = cursor.tryNext();
    const std::optional<uint64_t> bases = tryAtMost(cursor.tryNext(), maxWorldCtfBases);
    const std::optional<uint64_t> triggers = tryAtMost(cursor.tryNext(), maxRuntimeTriggers);
    const std::optional<uint64_t> surfaces = tryAtMost(cursor.tryNext(), maxWorldSurfaces);
    if (!items || !sites || !markers || !bases || !triggers || !surfaces) return std::nullopt;
    if (*markers != 0 && *markers != worldSacrificeMarkerCount) return std::nullopt;
    return WorldCounts{*items, *sites, *markers, *bases, *triggers, *surfaces};
}

// Each step reads only if the one before it succeeded, so a set respawnMs proves that the earlier
// values are set and may be dereferenced. The record has key and kind first while
// InstalledWorldItem takes them last, so the initialisers are not in reading order.
std::optional<InstalledWorldItem> tryItem(WordCursor& cursor) {
    const std::optional<uint16_t> key = tryU16(cursor.tryNext());
    const std::optional<uint64_t> kind =
        key ? tryAtMost(cursor.tryNext(), maxItemKind) : std::nullopt;
    const std::optional<Vec3F32> position = kind ? tryVec3F32(cursor) : std::nullopt;
    const std::optional<uint64_t> amount = position ? cursor.tryNext() : std::nullopt;
    const std::optional<uint64_t> respawnMs = amount ? cursor.tryNext() : std::nullopt;
    if (!respawnMs) return std::nullopt;
    return InstalledWorldItem{*position, *amount, *respawnMs, *key, static_cast<uint8_t>(*kind)};
}

// The site code is checked for its width and dropped: the machine's spawn
// site has no use for it.
std::optional<SpawnSiteF32> trySpawnSite(WordCursor& cursor) {
    const std::optional<uint16_t> siteCode = tryU16(cursor.tryNext());
    const std::optional<Vec3F32> position = siteCode ? tryVec3F32(cursor) : std::nullopt;
    const std::optional<int64_t> yaw = position ? trySigned(cursor.tryNext()) : std::nullopt;
    // The cast below takes 0, 1 and 2 over as RespawnTeam values, so this limit and that
    // enumeration must change together.
    const std::optional<uint64_t> team = yaw ? tryAtMost(cursor.tryNext(), 2) : std::nullopt;
    if (!team) return std::nullopt;
    return SpawnSiteF32{*position, *yaw, static_cast<RespawnTeam>(*team)};
}

std::optional<StagedSacrificeMarker> tryMarker(WordCursor& cursor) {
    const std::optional<uint64_t> kind = tryAtMost(cursor.tryNext(), 2);
    const std::optional<Vec3F32> position = kind ? tryVec3F32(cursor) : std::nullopt;
    if (!position) return std::nullopt;
    // Kind 0 keeps this starting form; 1 and 2 replace it with the first or the second obelisk.
    SacrificeMarkerKind markerKind{SacrificeMarkerKind::Soul{}};
    if (*kind == 1)
        markerKind.form = SacrificeMarkerKind::Obelisk{SacrificeObelisk::first};
    else if (*kind == 2)
        markerKind.form = SacrificeMarkerKind::Obelisk{SacrificeObelisk::second};
    return StagedSacrificeMarker{markerKind, *position};
}

std::optional<InstalledCtfBase> tryBase(WordCursor& cursor) {
    const std::optional<uint16_t> entityNumber = tryU16(cursor.tryNext());
    const std::optional<uint64_t> team = entityNumber ? cursor.tryNext() : std::nullopt;
    // Unlike a spawn site's team, 0 is refused here: a base is 1 for cyan or 2 for gold.
    if (!team || (*team != 1 && *team != 2)) return std::nullopt;
    const std::optional<Vec3F32> position = tryVec3F32(cursor);
    const std::optional<F32Bits> radius = position ? tryF32(cursor.tryNext()) : std::nullopt;
    if (!radius) return std::nullopt;
    return InstalledCtfBase{*position, *radius, *entityNumber,
                            *team == 1 ? ObjectiveTeam::cyan : ObjectiveTeam::gold};
}

// One trigger, its listed links appended to links as (index, listed value).
std::optional<RuntimeTrigger> tryTrigger(WordCursor& cursor, uint16_t index,
                                         std::vector<StagedTriggerLink>& links) {
    const std::optional<Vec3F32> position = tryVec3F32(cursor);
    const std::optional<Vec3F32> velocity = position ? tryVec3F32(cursor) : std::nullopt;
    const std::optional<int64_t> yaw = velocity ? trySigned(cursor.tryNext()) : std::nullopt;
    const std::optional<int64_t> pitch = yaw ? trySigned(cursor.tryNext()) : std::nullopt;
    const std::optional<uint64_t> kind =
        pitch ? tryAtMost(cursor.tryNext(), maxTriggerKind) : std::nullopt;
    const std::optional<uint64_t> listed =
        kind ? tryAtMost(cursor.tryNext(), maxWorldTriggerLinks) : std::nullopt;
    // Compared with the words left before the loop, so a count of 16384 in a short record fails
    // without a single link being appended.
    if (!listed || !cursor.canHold(*listed, 1)) return std::nullopt;
    for (uint64_t i = 0; i < *listed; ++i) {
        const std::optional<uint16_t> target = tryU16(cursor.tryNext());
        // Links already appended stay in the list, which does no harm because the caller drops the
        // whole world on a failure.
        if (!target) return std::nullopt;
        links.push_back(StagedTriggerLink{index, *target});
    }
    RuntimeTrigger trigger;
    trigger.position = *position;
    trigger.velocity = *velocity;
    trigger.view = View{*yaw, *pitch};
    trigger.kind = static_cast<RuntimeTriggerKind>(*kind);
    return trigger;
}

// The normal, the vertex count and the vertices of a surface, after its
// solid flag where it has one.
std::optional<Surface> trySurfaceBody(WordCursor& cursor, bool solid) {
    const std::optional<Vec3> normal = tryFiniteVec3(cursor);
    const std::optional<uint64_t> count =
        normal ? tryAtMost(cursor.tryNext(), maxWorldSurfaceVertices) : std::nullopt;
    // 64 vertices need 64 * 3 = 192 further words. No minimum is tested here; a short list goes on
    // to tryMakeSurfaceWithNormal.
    if (!count || !cursor.canHold(*count, vertexWords)) return std::nullopt;
    // A normal whose squared length overflows normalises to zero, and a
    // non-finite one to NaN; either would give a surface no sweep can hit.
    const std::optional<Vec3> unit = Vec3::tryNormalized(*normal);
    // unit serves only for this test. A normal of (1e200, 0, 0) has finite components, but its
    // squared length of 1e400 is beyond the range of a double.
    if (!unit || !QzGamelogicModel::Geometry::Float64::finite(*unit) ||
        (unit->x == 0.0 && unit->y == 0.0 && unit->z == 0.0))
        return std::nullopt;
    std::vector<Vec3> vertices;
    vertices.reserve(*count);
    for (uint64_t i = 0; i < *count; ++i) {
        const std::optional<Vec3> vertex = tryFiniteVec3(cursor);
        if (!vertex) return std::nullopt;
        vertices.push_back(*vertex);
    }
    // Gets the normal as it was read, not unit, and can still refuse the surface by returning
    // nothing.
    return QzGamelogicModel::Geometry::Float64::tryMakeSurfaceWithNormal(solid, std::move(vertices),
                                                                         *normal);
}

std::optional<Surface> tryCollisionSurface(WordCursor& cursor) {
    // A word other than 0 or 1 is refused rather than taken as true.
    const std::optional<uint64_t> solid = tryAtMost(cursor.tryNext(), 1);
    if (!solid) return std::nullopt;
    return trySurfaceBody(cursor, *solid == 1);
}

// count entries read by readOne into a list reserved only once the record
// is known to be long enough for them.
template <typename T, typename ReadOne>
std::optional<std::vector<T>> trySection(WordCursor& cursor, uint64_t count, uint64_t wordsEach,
                                         ReadOne&& readOne) {
    // wordsEach is the least an entry can take, so passing this test bounds the reservation but
    // does not prove the section complete; the entry readers still check each read.
    if (!cursor.canHold(count, wordsEach)) return std::nullopt;
    std::vector<T> entries;
    entries.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        std::optional<T> entry = readOne(i);
        if (!entry) return std::nullopt;
        entries.push_back(std::move(*entry));
    }
    return entries;
}

}  // namespace

std::optional<DecodedWorld> tryWorldInputOfBytes(std::span<const uint8_t> bytes) {
    const std::optional<std::vector<uint64_t>> words = tryWordsOfBytes(bytes);
    // The length is tested before the first word is looked at, so an empty record ends here and
    // the two header reads below need no test of their own.
    if (!words || words->size() < worldHeaderWords || (*words)[0] != worldInputCodecWord)
        return std::nullopt;
    WordCursor cursor(*words);
    cursor.tryNext();
    const int64_t headerValue = static_cast<int64_t>(*cursor.tryNext());  // two's complement
    const std::optional<WorldCounts> counts = tryCounts(cursor);
    if (!counts) return std::nullopt;

    // Filled section by section; an early return drops it, so a caller never sees half a world.
    DecodedWorld world;
    world.staged.itemRadius = headerValue;
    auto items = trySection<InstalledWorldItem>(cursor, counts->items, itemWords,
                                                [&](uint64_t) { return tryItem(cursor); });
    if (!items) return std::nullopt;
    world.staged.items = std::move(*items);
    auto sites = trySection<SpawnSiteF32>(cursor, counts->spawnSites, spawnSiteWords,
                                          [&](uint64_t) { return trySpawnSite(cursor); });
    if (!sites) return std::nullopt;
    world.staged.spawns = std::move(*sites);
    auto markers = trySection<StagedSacrificeMarker>(cursor, counts->markers, markerWords,
                                                     [&](uint64_t) { return tryMarker(cursor); });
    if (!markers) return std::nullopt;
    world.staged.sacrificeMarkers = std::move(*markers);
    auto bases = trySection<InstalledCtfBase>(cursor, counts->bases, baseWords,
                                              [&](uint64_t) { return tryBase(cursor); });
    if (!bases) return std::nullopt;
    world.staged.ctfBases = std::move(*bases);
    auto triggers =
        trySection<RuntimeTrigger>(cursor, counts->triggers, triggerWords, [&](uint64_t i) {
            // The index is the trigger's place in its section, and its links are stored under it.
            // The cast keeps it intact as long as maxRuntimeTriggers is at most 65536.
            return tryTrigger(cursor, static_cast<uint16_t>(i), world.staged.triggerLinks);
        });
    if (!triggers) return std::nullopt;
    world.staged.triggers = std::move(*triggers);
    auto collision = trySection<Surface>(cursor, counts->surfaces, collisionSurfaceWords,
                                         [&](uint64_t) { return tryCollisionSurface(cursor); });
    if (!collision) return std::nullopt;
    world.collisionSurfaces = std::move(*collision);
    // The header has no count for this section. It reuses the trigger count, which pairs surface i
    // with trigger i.
    auto triggerSurfaces =
        trySection<Surface>(cursor, counts->triggers, triggerSurfaceWords,
                            [&](uint64_t) { return trySurfaceBody(cursor, false); });
    // Words left over refuse the record. A header with six zero counts and nothing after it passes
    // and gives a world of empty lists.
    if (!triggerSurfaces || !cursor.atEnd()) return std::nullopt;
    world.triggerSurfaces = std::move(*triggerSurfaces);
    return world;
}

}  // namespace QzGameMachine::Bridge::Native
