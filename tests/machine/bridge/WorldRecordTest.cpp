// The world record: its header and limits, every refusal, the values each
// section becomes, and the round trip through the test-side writer.
#include "machine/bridge/WorldRecord.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/RecordWriters.hpp"

namespace QzGameMachine::Bridge::Native {
namespace {

namespace World = QzGamelogicModel::Geometry::Float64;
using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnTeam;
using QzGamelogicModel::Vec3F32;
using TestRecords::bytesOfWords;
using TestRecords::worldWordsOf;

// These tests build worlds in memory, turn them into 64-bit words with the test-side writer and
// decode the bytes with tryWorldInputOfBytes. Accepted records must give back an equal world.
// Refused ones are made from a valid word list by overwriting, cutting or adding words, so that
// one fault at a time is tested. WorldRecordLayout supplies the word positions and holds only for
// worldRecordFull: its offsets have to change together with that world's entries.
Vec3F32 worldRecordAt(float x, float y, float z) {
    return Vec3F32{F32Bits{std::bit_cast<uint32_t>(x)}, F32Bits{std::bit_cast<uint32_t>(y)},
                   F32Bits{std::bit_cast<uint32_t>(z)}};
}

// A square of n vertices around (x, 0, z) facing up; n from 3.
World::Surface worldRecordPad(bool solid, double x, double z, size_t n = 4) {
    std::vector<World::Vec3> vertices;
    // The points are (x + i, 0, z - i * i). With four vertices at the origin they are (0, 0, 0),
    // (1, 0, -1), (2, 0, -4) and (3, 0, -9), which lie on a parabola, so no three of them are in
    // line however large n is.
    for (size_t i = 0; i < n; ++i)
        vertices.push_back({x + static_cast<double>(i), 0.0, z - static_cast<double>(i * i)});
    return World::tryMakeSurfaceWithNormal(solid, std::move(vertices), {0, 1, 0}).value();
}

SacrificeMarkerKind worldRecordObelisk(SacrificeObelisk which) {
    return SacrificeMarkerKind{SacrificeMarkerKind::Obelisk{which}};
}

// A world with something in every section; trigger 0 links to trigger 1,
// trigger 1 to nothing.
DecodedWorld worldRecordFull() {
    DecodedWorld w;
    StagedWorld& s = w.staged;
    s.itemRadius = 512;
    s.items = {{worldRecordAt(1, 2, 3), 25, 30000, 4, 0}, {worldRecordAt(-4, 5, 6), 100, 0, 9, 5}};
    // One site for each team value, with a yaw of each sign and zero, so that a mixed-up team or a
    // lost sign breaks the round trip.
    s.spawns = {{worldRecordAt(10, 24, 10), 16384, RespawnTeam::cyan},
                {worldRecordAt(-10, 24, -10), -32768, RespawnTeam::gold},
                {worldRecordAt(0, 24, 0), 0, RespawnTeam::unassigned}};
    // The marker section holds either no entry or three, so this is the smallest one that isn't
    // empty.
    s.sacrificeMarkers = {
        {SacrificeMarkerKind{SacrificeMarkerKind::Soul{}}, worldRecordAt(0, 0, 0)},
        {worldRecordObelisk(SacrificeObelisk::first), worldRecordAt(500, 0, 0)},
        {worldRecordObelisk(SacrificeObelisk::second), worldRecordAt(-500, 0, 0)}};
    // The radius is given by its bit pattern, which is 64.0 as a 32-bit float.
    s.ctfBases = {{worldRecordAt(800, 0, 0), F32Bits{0x42800000}, 9, ObjectiveTeam::cyan},
                  {worldRecordAt(-800, 0, 0), F32Bits{0x42800000}, 10, ObjectiveTeam::gold}};
    RuntimeTrigger teleport;
    teleport.position = worldRecordAt(100, 24, 100);
    teleport.view = View{16384, -200};
    teleport.kind = RuntimeTriggerKind::teleport;
    RuntimeTrigger push;
    push.velocity = worldRecordAt(0, 900, 0);
    push.kind = RuntimeTriggerKind::push;
    // The order fixes the indices the link below uses: the teleport is 0 and the jump pad is 1.
    s.triggers = {teleport, push};
    s.triggerLinks = {{0, 1}};
    // The surfaces have four, three, four and five vertices, so a decoder that stepped by a fixed
    // size would lose its place. There must be one trigger surface for each trigger.
    w.collisionSurfaces = {worldRecordPad(true, 0, 0), worldRecordPad(false, 50, 50, 3)};
    w.triggerSurfaces = {worldRecordPad(false, 100, 100), worldRecordPad(false, 200, 200, 5)};
    return w;
}

// Where the sections of worldRecordFull's words begin.
struct WorldRecordLayout {
    // The header's eight words come first. Each offset is computed from the one above it, so the
    // members must stay in this order.
    size_t items = 8;
    // An item takes seven words, a site six, a marker four and a base six. The sections therefore
    // begin at 8, 22, 40, 52 and, for the triggers, 64.
    size_t spawns = items + 2 * 7;
    size_t markers = spawns + 3 * 6;
    size_t bases = markers + 3 * 4;
    size_t triggers = bases + 2 * 6;
    // A trigger has ten fixed words, the last of them the length of its link list, and then one
    // word for each link. Trigger 0 has one link and takes 11 words; trigger 1 has none and takes
    // 10.
    size_t secondTrigger = triggers + 11;
    size_t collision = secondTrigger + 10;
    // A collision surface is a solid flag, three normal words, a vertex count and three words per
    // vertex: 5 + 3 * 4 = 17 for the first.
    size_t secondCollision = collision + 5 + 3 * 4;
    size_t triggerSurfaces = secondCollision + 5 + 3 * 3;
    // A trigger surface has no solid flag, so its fixed part is four words and its vertex count
    // sits at offset 3 instead of 4.
    size_t secondTriggerSurface = triggerSurfaces + 4 + 3 * 4;
    // The total comes to 151 words.
    size_t end = secondTriggerSurface + 4 + 3 * 5;
};

std::optional<DecodedWorld> worldRecordDecode(const std::vector<uint64_t>& words) {
    const std::vector<uint8_t> bytes = bytesOfWords(words);
    return tryWorldInputOfBytes(bytes);
}

// After the codec word come the item radius and six counts: items, sites, markers, bases, triggers
// and collision surfaces. Trigger surfaces have no count of their own.
std::vector<uint64_t> worldRecordEmpty() {
    return {worldInputCodecWord, 0, 0, 0, 0, 0, 0, 0};
}

TEST(WorldRecord, TheFullWorldDecodesToItself) {
    const DecodedWorld world = worldRecordFull();
    const std::vector<uint64_t> words = worldWordsOf(world);
    // This ties the layout to the writer. If they disagreed, the refusal tests would spoil other
    // words than they name.
    ASSERT_EQ(words.size(), WorldRecordLayout{}.end);
    const std::optional<DecodedWorld> decoded = worldRecordDecode(words);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, world);
    // Writing the decoded world again must give the same words, so the decoder may not tidy up any
    // value on the way.
    EXPECT_EQ(worldWordsOf(*decoded), words);
    EXPECT_EQ(decoded->staged.header, (std::array<uint64_t, 2>{0, 0}));
    EXPECT_EQ(decoded->staged.schemaVersion, 1u);
    for (const RuntimeTrigger& trigger : decoded->staged.triggers) {
        // Links stay in the separate triggerLinks list; the decoder does not fill the triggers'
        // own targets.
        EXPECT_TRUE(trigger.targets.empty());
        EXPECT_EQ(trigger.nextActivationAtMs, 0u);
    }
    EXPECT_TRUE(decoded->collisionSurfaces[0].solid);
    EXPECT_FALSE(decoded->collisionSurfaces[1].solid);
    // With no flag in the record, a trigger surface always decodes as not solid.
    for (const World::Surface& surface : decoded->triggerSurfaces) EXPECT_FALSE(surface.solid);
}

TEST(WorldRecord, TheHeader) {
    const std::optional<DecodedWorld> empty = worldRecordDecode(worldRecordEmpty());
    ASSERT_TRUE(empty);
    StagedWorld nothing;
    // The radius word is always present, so zero decodes as a radius of 0 and not as a missing
    // one.
    nothing.itemRadius = 0;
    EXPECT_EQ(empty->staged, nothing);
    EXPECT_TRUE(empty->collisionSurfaces.empty());
    EXPECT_TRUE(empty->triggerSurfaces.empty());

    std::vector<uint64_t> words = worldRecordEmpty();
    // All bits set read back as -1: the word is taken as a signed number, and its sign is not
    // judged here.
    words[1] = UINT64_MAX;
    const std::optional<DecodedWorld> minusOne = worldRecordDecode(words);
    ASSERT_TRUE(minusOne);
    EXPECT_EQ(minusOne->staged.itemRadius, std::optional<int64_t>(-1));

    // The length has to fit exactly: seven words lack the last count, and nine leave a word that
    // no section claims.
    std::vector<uint64_t> seven = worldRecordEmpty();
    seven.pop_back();
    EXPECT_FALSE(worldRecordDecode(seven));
    std::vector<uint64_t> nine = worldRecordEmpty();
    nine.push_back(0);
    EXPECT_FALSE(worldRecordDecode(nine));
    std::vector<uint8_t> ragged = bytesOfWords(worldRecordEmpty());
    ragged.push_back(0);
    EXPECT_FALSE(tryWorldInputOfBytes(ragged));
    for (const uint64_t codec :
         {uint64_t{0x515A574C00000002}, uint64_t{0x515A574D00000001}, uint64_t{0}}) {
        words = worldRecordEmpty();
        // Everything else is the empty record accepted above, so the first word alone causes the
        // refusal.
        words[0] = codec;
        EXPECT_FALSE(worldRecordDecode(words));
    }
}

// n copies of the full world's first entry in one section.
DecodedWorld worldRecordWithCounts(size_t items, size_t spawns, size_t bases, size_t triggers,
                                   size_t surfaces) {
    const DecodedWorld full = worldRecordFull();
    DecodedWorld w;
    w.staged.itemRadius = 0;
    w.staged.items.assign(items, full.staged.items[0]);
    w.staged.spawns.assign(spawns, full.staged.spawns[0]);
    w.staged.ctfBases.assign(bases, full.staged.ctfBases[0]);
    w.staged.triggers.assign(triggers, full.staged.triggers[0]);
    // The trigger count stands for both lists, so they have to grow together or the record would
    // be malformed for another reason.
    w.triggerSurfaces.assign(triggers, full.triggerSurfaces[0]);
    // The second surface has only three vertices, the fewest allowed. At 14 words each, 65536 of
    // them make a record of about 7.3 million bytes.
    w.collisionSurfaces.assign(surfaces, full.collisionSurfaces[1]);
    return w;
}

TEST(WorldRecord, EachCountUpToItsLimit) {
    struct Limit {
        std::string count;
        DecodedWorld atLimit;
        DecodedWorld overLimit;
    };
    const std::vector<Limit> limits = {
        {"items", worldRecordWithCounts(16384, 0, 0, 0, 0),
         worldRecordWithCounts(16385, 0, 0, 0, 0)},
        {"spawn sites", worldRecordWithCounts(0, 64, 0, 0, 0),
         worldRecordWithCounts(0, 65, 0, 0, 0)},
        {"bases", worldRecordWithCounts(0, 0, 64, 0, 0), worldRecordWithCounts(0, 0, 65, 0, 0)},
        {"triggers", worldRecordWithCounts(0, 0, 0, 16384, 0),
         worldRecordWithCounts(0, 0, 0, 16385, 0)},
        {"surfaces", worldRecordWithCounts(0, 0, 0, 0, 65536),
         worldRecordWithCounts(0, 0, 0, 0, 65537)},
    };
    for (const Limit& limit : limits) {
        SCOPED_TRACE(limit.count);
        const std::optional<DecodedWorld> decoded = worldRecordDecode(worldWordsOf(limit.atLimit));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, limit.atLimit);
        // Complete in every word, one entry too many.
        EXPECT_FALSE(worldRecordDecode(worldWordsOf(limit.overLimit)));
    }
    // Markers: none or the three.
    for (const uint64_t markers : {1u, 2u, 4u}) {
        std::vector<uint64_t> words = worldRecordEmpty();
        words[4] = markers;
        // The record gets the full four words for each marker, so its length is right and only the
        // count can be refused.
        words.resize(8 + 4 * markers, 0);
        EXPECT_FALSE(worldRecordDecode(words));
    }
    std::vector<uint64_t> three = worldRecordEmpty();
    three[4] = 3;
    three.resize(8 + 12, 0);  // three souls at the origin: the installer judges them
    const std::optional<DecodedWorld> souls = worldRecordDecode(three);
    ASSERT_TRUE(souls);
    EXPECT_EQ(souls->staged.sacrificeMarkers.size(), 3u);
}

TEST(WorldRecord, EveryRefusal) {
    const WorldRecordLayout at;
    const std::vector<uint64_t> valid = worldWordsOf(worldRecordFull());
    // Without this check, a baseline that was already broken would let every refusal below pass.
    ASSERT_TRUE(worldRecordDecode(valid));
    const uint64_t inf = std::bit_cast<uint64_t>(std::numeric_limits<double>::infinity());
    const uint64_t nan = std::bit_cast<uint64_t>(std::numeric_limits<double>::quiet_NaN());
    // This value and the next are finite, but their squares, 1e400 and 1e-400, lie outside the
    // range of a double. They test normals whose length cannot be computed by plain squaring.
    const uint64_t huge = std::bit_cast<uint64_t>(1e200);
    const uint64_t tiny = std::bit_cast<uint64_t>(1e-200);
    const size_t lastSurface = at.secondTriggerSurface;

    struct Refusal {
        std::string why;
        // Some faults need several words changed at once: the pads' normal is (0, 1, 0), so a zero
        // or overflowing normal also has to clear its y.
        std::vector<std::pair<size_t, uint64_t>> words;
    };
    // Most values lie just past what is allowed, such as 65536 for a 16-bit field or kind 6 after
    // 5. Two pairs separate limit from length: a list of 16385 is over the limit, while 16384 is
    // allowed but runs past the end. Likewise 65 vertices are too many, while 64 would need 192
    // words where the last surface has 15.
    const std::vector<Refusal> table = {
        {"u16 item key", {{at.items, 65536}}},
        {"u16 site code", {{at.spawns, 65536}}},
        {"u16 base entity", {{at.bases, 65536}}},
        {"u16 trigger link", {{at.triggers + 10, 65536}}},
        {"F32 item position, bit 32", {{at.items + 2, uint64_t{1} << 32}}},
        {"F32 site position", {{at.spawns + 3, uint64_t{1} << 32}}},
        {"F32 marker position", {{at.markers + 1, uint64_t{1} << 32}}},
        {"F32 base radius", {{at.bases + 5, uint64_t{1} << 32}}},
        {"F32 trigger velocity", {{at.triggers + 5, uint64_t{1} << 63}}},
        {"item kind 6", {{at.items + 1, 6}}},
        {"spawn team 3", {{at.spawns + 5, 3}}},
        {"marker kind 3", {{at.markers, 3}}},
        {"base team 0", {{at.bases + 1, 0}}},
        {"base team 3", {{at.bases + 1, 3}}},
        {"trigger kind 3", {{at.secondTrigger + 8, 3}}},
        {"solid flag 2", {{at.collision, 2}}},
        {"trigger list over the limit", {{at.secondTrigger + 9, 16385}}},
        {"trigger list past the end", {{at.secondTrigger + 9, 16384}}},
        {"vertex count 65", {{at.collision + 4, 65}}},
        {"vertex count past the end", {{lastSurface + 3, 64}}},
        {"two vertices", {{at.secondCollision + 4, 2}}},
        {"zero normal", {{at.collision + 1, 0}, {at.collision + 2, 0}, {at.collision + 3, 0}}},
        {"infinite normal", {{at.collision + 2, inf}}},
        {"NaN normal", {{lastSurface + 1, nan}}},
        {"overflowing normal", {{at.collision + 1, huge}, {at.collision + 2, 0}}},
        {"underflowing normal", {{lastSurface, 0}, {lastSurface + 1, tiny}}},
        {"infinite vertex", {{at.collision + 5, inf}}},
        {"NaN trigger-surface vertex", {{lastSurface + 4 + 7, nan}}},
    };
    for (const Refusal& refusal : table) {
        SCOPED_TRACE(refusal.why);
        std::vector<uint64_t> words = valid;
        // The checked access throws if an offset lies beyond the record, so a wrong layout cannot
        // write outside it unnoticed.
        for (const auto& [index, value] : refusal.words) words.at(index) = value;
        EXPECT_FALSE(worldRecordDecode(words));
    }

    struct Cut {
        std::string why;
        size_t length;
    };
    // The lengths are 11, 80, 132 and 150 of the 151 words. The cut at 132 falls exactly between
    // two surfaces, so nothing is torn and only the second trigger's surface is missing.
    const std::vector<Cut> cuts = {
        {"short item section", at.items + 3},
        {"short trigger", at.secondTrigger + 5},
        {"one trigger surface too few", lastSurface},
        {"short last surface", at.end - 1},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.why);
        EXPECT_FALSE(worldRecordDecode(std::vector<uint64_t>(
            valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(cut.length))));
    }
    // Repeats the last trigger surface, giving 151 + 19 = 170 words. The extra surface is well
    // formed but has no trigger to belong to.
    std::vector<uint64_t> oneTooMany = valid;
    oneTooMany.insert(oneTooMany.end(), valid.begin() + static_cast<std::ptrdiff_t>(lastSurface),
                      valid.end());
    EXPECT_FALSE(worldRecordDecode(oneTooMany));
    std::vector<uint64_t> trailing = valid;
    trailing.push_back(0);
    EXPECT_FALSE(worldRecordDecode(trailing));
}

TEST(WorldRecord, ValuesAsTheyStand) {
    const WorldRecordLayout at;
    std::vector<uint64_t> words = worldWordsOf(worldRecordFull());
    // Positions in the staged sections are kept as 32-bit patterns, so a NaN passes there,
    // although a NaN in a surface's doubles is refused.
    words[at.items + 2] = 0xFFFFFFFF;                               // a NaN pattern
    words[at.spawns + 4] = static_cast<uint64_t>(int64_t{-32768});  // two's complement
    words[at.markers + 4] = 0;                                      // two souls
    // The decoder checks only the width of a link's target; whether the link makes sense is not
    // its decision.
    words[at.triggers + 10] = 0;                                    // trigger 0 lists itself
    words[at.collision + 4] = 64;
    // Cuts the record right after the first surface's vertex count, at word 90. The loop then adds
    // 64 vertices, the highest number accepted, and the words from the second surface on are put
    // back behind them.
    words.resize(at.collision + 5);
    // The points are (i, 0, i * i). Their z rises where worldRecordPad's falls, so they run the
    // other way round while the normal in the record stays the same.
    for (uint64_t i = 0; i < 64; ++i) {
        words.push_back(std::bit_cast<uint64_t>(static_cast<double>(i)));
        words.push_back(0);
        words.push_back(std::bit_cast<uint64_t>(static_cast<double>(i * i)));
    }
    const std::vector<uint64_t> valid = worldWordsOf(worldRecordFull());
    words.insert(words.end(), valid.begin() + static_cast<std::ptrdiff_t>(at.secondCollision),
                 valid.end());

    const std::optional<DecodedWorld> decoded = worldRecordDecode(words);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->staged.items[0].position.x.bits, 0xFFFFFFFFu);
    EXPECT_EQ(decoded->staged.spawns[0].yaw, -32768);
    EXPECT_EQ(decoded->staged.sacrificeMarkers[1].kind,
              SacrificeMarkerKind{SacrificeMarkerKind::Soul{}});
    EXPECT_EQ(decoded->staged.triggerLinks, (std::vector<StagedTriggerLink>{{0, 0}}));
    EXPECT_EQ(decoded->collisionSurfaces[0].vertices.size(), 64u);
}

TEST(WorldRecord, LinksArePairsInSectionAndListOrder) {
    DecodedWorld world = worldRecordFull();
    RuntimeTrigger third = world.staged.triggers[0];
    world.staged.triggers.push_back(third);
    // The third trigger needs its own surface, or the record would end too early.
    world.triggerSurfaces.push_back(world.triggerSurfaces[0]);
    // In the record, trigger 0 lists 2, 7, 2, trigger 1 lists nothing and trigger 2 lists 65535,
    // 0. Repeated targets and targets without a trigger are kept. The pairs must be grouped by
    // rising source here, since that is the order in which the sections are read back.
    world.staged.triggerLinks = {{0, 2}, {0, 7}, {0, 2}, {2, 65535}, {2, 0}};
    const std::optional<DecodedWorld> decoded = worldRecordDecode(worldWordsOf(world));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->staged.triggerLinks, world.staged.triggerLinks);
}

TEST(WorldRecord, CountsBeyondTheRecordReserveNothing) {
    // 64 bytes claiming the most of every section: refused at once.
    const std::vector<uint64_t> claims = {worldInputCodecWord, 0, 16384, 64, 3, 64, 16384, 65536};
    EXPECT_FALSE(worldRecordDecode(claims));
    std::vector<uint64_t> surfaces = worldRecordEmpty();
    // A single large claim, so that the last section's count is tested without an earlier section
    // failing first.
    surfaces[7] = 65536;
    EXPECT_FALSE(worldRecordDecode(surfaces));
}

}  // namespace
}  // namespace QzGameMachine::Bridge::Native
