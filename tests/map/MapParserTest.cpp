/*
 * Feeds whole map texts to Map::parse and Map::decode and checks the records or the error that
 * comes back. String helpers build the texts: in_world wraps a body, with_spawn adds the spawn
 * without which a map is refused, and point and triangle supply vertices. message_of turns either
 * outcome into one string for the tables of refusals and limits. Further tests read the parsed
 * fields, compare surface normals bit for bit, and give decode raw bytes that are oversized or not
 * UTF-8.
 */
#include "map/map.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <string>

// GCC names AddressSanitizer with a macro, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define MAP_PARSER_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MAP_PARSER_TEST_SANITIZED 1
#endif
#endif
#ifndef MAP_PARSER_TEST_SANITIZED
// The macro ends up as 0 or 1 in each case, so it can be tested by value with #if. The
// __has_feature call has an #if of its own because a compiler without it could not parse the call
// inside the same condition.
#define MAP_PARSER_TEST_SANITIZED 0
#endif

namespace map_parser_test {

using qz_map::Map;

// The body goes in unchanged, which lets the cases pass unclosed or repeated tags.
std::string in_world(const std::string& body) {
    return "<map><world>" + body + "</world></map>";
}

// A world with one spawn ahead of the body, so the body's own problems show.
std::string with_spawn(const std::string& body) {
    // An empty spawn is enough, since its fields have defaults. Tests that count or inspect spawns
    // use in_world instead, as this one would shift their numbers.
    return in_world("<spawn></spawn>" + body);
}

// Success becomes the plain word "parsed", which cannot be mistaken for an error because those
// begin with "invalid map:" or another prefix. One string comparison then covers both outcomes.
std::string message_of(const std::string& text) {
    const auto parsed = Map::parse(text);
    if (parsed) return "parsed";
    return qz_map::display(parsed.error());
}

// Fields may be empty: inside a poly, a point without coordinates is accepted.
std::string point(const std::string& fields) {
    return "<point>" + fields + "</point>";
}

// Three corners in the plane z = 0, not on one line, so the surface gets a valid normal. Three is
// also the fewest points a challenge zone accepts.
std::string triangle() {
    return point("<x>0</x><y>0</y><z>0</z>") + point("<x>1</x><y>0</y><z>0</z>") +
           point("<x>0</x><y>1</y><z>0</z>");
}

// The text is an owned string because the helpers build it at run time; the label only marks the
// failing row in the trace.
struct MessageCase {
    const char* label;
    std::string text;
    const char* message;
};

TEST(MapParse, RefusesWithTheMessageNamingTheElement) {
    const std::string threePoints = triangle();
    // Elements are numbered from 0 within their own kind, so the fourth spawn is "spawn 3", and a
    // point is named by its surface or trigger and then by its own index. In the row with the
    // unmatched later x, the first <x> is complete and the item is still refused, because the
    // search for a tag needs a close for each open tag it meets. Most rows break one rule only, so
    // that no other message can come first.
    const MessageCase cases[] = {
        {"no map", "<world><spawn></spawn></world>", "invalid map: map missing <map>"},
        {"no world", "<map><spawn></spawn></map>", "invalid map: map missing <world>"},
        {"two worlds", "<map><world></world><world></world></map>",
         "invalid map: map must contain exactly one <world>"},
        {"two maps", "<map><world></world></map><map></map>",
         "invalid map: map must contain exactly one <map>"},
        {"unmatched spawn", in_world("<spawn><x>1</x>"), "invalid map: unmatched <spawn> tag"},
        {"unmatched later x", with_spawn("<item><name>a</name><rt>1</rt><x>1</x><x>2</item>"),
         "invalid map: unmatched <x> tag"},
        {"no spawns", in_world("<item><name>a</name></item>"), "invalid map: no spawns found"},
        {"bad yaw",
         in_world("<spawn></spawn><spawn></spawn><spawn></spawn><spawn><yaw>up</yaw></spawn>"),
         "invalid map: spawn 3 has invalid <yaw>"},
        {"two yaws", in_world("<spawn><yaw>1</yaw><yaw>2</yaw></spawn>"),
         "invalid map: spawn 0 must contain at most one <yaw>"},
        {"spawn overflow", in_world("<spawn><x>1e39</x></spawn>"),
         "invalid map: spawn 0 has non-finite <x>"},
        {"spawn team", in_world("<spawn><team>blue</team></spawn>"),
         "invalid map: spawn 0 expects cyan or gold"},
        {"soulspawn x", with_spawn("<soulspawn><y>0</y><z>0</z></soulspawn>"),
         "invalid map: soulspawn 0 missing <x>"},
        {"soulspawn two x", with_spawn("<soulspawn><x>0</x><x>0</x><y>0</y><z>0</z></soulspawn>"),
         "invalid map: soulspawn 0 must contain exactly one <x>"},
        {"soulspawn nan", with_spawn("<soulspawn><x>nan</x><y>0</y><z>0</z></soulspawn>"),
         "invalid map: soulspawn 0 has non-finite <x>"},
        {"flagbase capital",
         with_spawn("<flagbase><x>0</x><y>0</y><z>0</z><team>Cyan</team></flagbase>"),
         "invalid map: flagbase 0 expects cyan or gold"},
        {"flagbase no team", with_spawn("<flagbase><x>0</x><y>0</y><z>0</z></flagbase>"),
         "invalid map: flagbase 0 missing <team>"},
        {"item name", with_spawn("<item><x>1</x></item>"), "invalid map: item 0 missing <name>"},
        {"item two val", with_spawn("<item><name>a</name><val>1</val><val>2</val></item>"),
         "invalid map: item 0 must contain at most one <val>"},
        {"zone two points",
         with_spawn("<challengezone><name>a</name>" + point("") + point("") + "</challengezone>"),
         "invalid map: challenge zone 0 has fewer than three points"},
        {"zone bad tint",
         with_spawn("<challengezone><name>a</name><tint>red</tint>" + threePoints +
                    "</challengezone>"),
         "invalid map: challenge zone 0 expects cyan or gold"},
        {"zone no name", with_spawn("<challengezone>" + threePoints + "</challengezone>"),
         "invalid map: challenge zone 0 missing <name>"},
        {"point s", with_spawn("<poly>" + point("") + point("") + point("<s>inf</s>") + "</poly>"),
         "invalid map: surface 0 point 2 has non-finite <s>"},
        {"second poly point",
         with_spawn("<poly></poly><poly></poly><poly>" + point("") + point("<s>x</s>") + "</poly>"),
         "invalid map: surface 2 point 1 has invalid <s>"},
        {"point x infinite", with_spawn("<poly>" + point("<x>-inf</x>") + "</poly>"),
         "invalid map: surface 0 point 0 has non-finite <x>"},
        {"two texnames", with_spawn("<poly><texname>a</texname><texname>b</texname></poly>"),
         "invalid map: surface 0 must contain at most one <texname>"},
        {"trigger name", with_spawn("<trigger>" + threePoints + "</trigger>"),
         "invalid map: trigger 0 missing <name>"},
        {"trigger pitch", with_spawn("<trigger><name>t</name><pitch>-</pitch></trigger>"),
         "invalid map: trigger 0 has invalid <pitch>"},
        {"trigger point",
         with_spawn("<trigger><name>t</name>" + point("<a>nan</a>") + "</trigger>"),
         "invalid map: trigger 0 point 0 has non-finite <a>"},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The whole message is compared, so the element's name, its index and the tag are all
        // checked together.
        EXPECT_EQ(message_of(c.text), c.message);
    }
}

// Reserving the full length first avoids repeated copying as the text grows: a million empty
// points make fifteen million characters. A count of 0 gives an empty string.
std::string repeated(const std::string& element, std::size_t count) {
    std::string out;
    out.reserve(element.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += element;
    return out;
}

TEST(MapParse, CountsAboveTheirLimitsNameThePluralAndTheCount) {
    // Each row holds a pair of texts that differ by one element, which fixes the limit from both
    // sides: the first must parse and the second must be refused.
    struct CountCase {
        const char* label;
        std::string atLimit;
        std::string overLimit;
        const char* message;
    };
    const std::string item = "<item><name>i</name></item>";
    const std::string base = "<flagbase><x>0</x><y>0</y><z>0</z><team>gold</team></flagbase>";
    const std::string soul = "<soulspawn><x>0</x><y>0</y><z>0</z></soulspawn>";
    const std::string trigger = "<trigger><name>t</name></trigger>";
    // The zone carries a full triangle because one with fewer than three points is refused for
    // that reason, and the text at the limit would then not parse. The items, bases and triggers
    // above likewise carry the fields they cannot do without.
    const std::string zone = "<challengezone><name>z</name>" + triangle() + "</challengezone>";
    // The spawn row uses in_world, since the extra spawn of with_spawn would turn 16384 into 16385
    // and fail the text at the limit. A poly is called a surface in the message.
    const CountCase cases[] = {
        {"surfaces", with_spawn(repeated("<poly></poly>", 65536)),
         with_spawn(repeated("<poly></poly>", 65537)), "invalid map: too many surfaces (65537)"},
        {"spawns", in_world(repeated("<spawn></spawn>", 16384)),
         in_world(repeated("<spawn></spawn>", 16385)), "invalid map: too many spawns (16385)"},
        {"items", with_spawn(repeated(item, 16384)), with_spawn(repeated(item, 16385)),
         "invalid map: too many items (16385)"},
        {"flag bases", with_spawn(repeated(base, 16384)), with_spawn(repeated(base, 16385)),
         "invalid map: too many flag bases (16385)"},
        {"soul spawns", with_spawn(repeated(soul, 16384)), with_spawn(repeated(soul, 16385)),
         "invalid map: too many soul spawns (16385)"},
        {"triggers", with_spawn(repeated(trigger, 16384)), with_spawn(repeated(trigger, 16385)),
         "invalid map: too many triggers (16385)"},
        {"challenge zones", with_spawn(repeated(zone, 16384)), with_spawn(repeated(zone, 16385)),
         "invalid map: too many challenge zones (16385)"},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(message_of(c.atLimit), "parsed");
        // The number in the message is the count found in the text, not the limit.
        EXPECT_EQ(message_of(c.overLimit), c.message);
    }
}

TEST(MapParse, VertexTotalsRunOverEveryPolyAndEveryTrigger) {
    const std::string onePoint = "<point></point>";
    const std::string polyOfOne = "<poly>" + onePoint + "</poly>";
    // The total counts across polys: 1 + 999999 is the limit, 1 + 1000000 over.
    // Reading a million points takes long under the sanitizers; the optimised
    // builds read them.
#if !MAP_PARSER_TEST_SANITIZED
    EXPECT_EQ(message_of(with_spawn(polyOfOne + "<poly>" + repeated(onePoint, 999999) + "</poly>")),
              "parsed");
#endif
    // The refusal is tested in each build; only the accepted million above is left out under the
    // sanitizer. Neither poly exceeds the limit alone, so the message appears only if the two are
    // added up.
    EXPECT_EQ(
        message_of(with_spawn(polyOfOne + "<poly>" + repeated(onePoint, 1000000) + "</poly>")),
        "invalid map: too many vertices (1000001)");
    // Trigger points have their own total, apart from the polys'.
    const std::string triggerOfOne = "<trigger><name>t</name>" + onePoint + "</trigger>";
    // The poly's single vertex must not enter this total: 1 + 1000000 trigger points give 1000001,
    // and a shared count would report 1000002.
    EXPECT_EQ(message_of(with_spawn(polyOfOne + triggerOfOne + "<trigger><name>t</name>" +
                                    repeated(onePoint, 1000000) + "</trigger>")),
              "invalid map: too many trigger vertices (1000001)");
    EXPECT_EQ(message_of(with_spawn(repeated(polyOfOne, 3) + repeated(triggerOfOne, 3))), "parsed");
}

TEST(MapParse, CommentsAreCutAndLinesJoinedWithNothing) {
    const auto parsed = Map::parse(
        "<map><world> # the world\r\n"
        "<spawn><x>1\n"
        "2</x><y>3</y> # <y>9</y>\n"
        "<z>4</z></spawn>\n"
        "</world></map>");
    // The line break between 1 and 2 must vanish for x to be 12. If it became a space, the reader
    // would stop at it and give 1.
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->spawns.size(), 1u);
    EXPECT_EQ(parsed->spawns[0].x, 12.0f);
    EXPECT_EQ(parsed->spawns[0].y, 3.0f);
    EXPECT_EQ(parsed->spawns[0].z, 4.0f);
    // A lone carriage return is not a line end and stays in the value.
    const auto carriage = Map::parse(in_world("<spawn><team>\rcyan</team></spawn>"));
    ASSERT_TRUE(carriage);
    // The carriage return is trimmed as white space before the team name is compared, so the value
    // still matches.
    EXPECT_EQ(carriage->spawns[0].team, qz_map::Team::Cyan);
}

TEST(MapParse, TheFirstClosingTagEndsAnElement) {
    // The inner <spawn> belongs to the outer one's text; the first </spawn>
    // closes it, the second is stray text.
    const auto parsed = Map::parse(in_world("<spawn><spawn><x>5</x></spawn></spawn>"));
    // The outer element's text is "<spawn><x>5</x>", which still holds a complete <x>, so one
    // spawn results and not two.
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->spawns.size(), 1u);
    EXPECT_EQ(parsed->spawns[0].x, 5.0f);
    // Tag names are case-sensitive.
    EXPECT_EQ(message_of(in_world("<Spawn></Spawn>")), "invalid map: no spawns found");
}

TEST(MapParse, ReadsEveryRecordWithItsDefaults) {
    // Most kinds appear with some fields left out, and the items, spawns and polys appear twice,
    // so that a filled record and a sparse one can be compared.
    const std::string text = in_world(
        "<spawn><x>1</x><y>2</y><z>3</z><yaw>90</yaw><team> gold </team></spawn>"
        "<spawn></spawn>"
        "<item><name> item_health </name><x>1</x><x>7</x><rt>30</rt></item>"
        "<item><name>item_quad</name></item>"
        "<flagbase><x>1</x><y>2</y><z>3</z><team>cyan</team></flagbase>"
        "<soulspawn><x>4</x><y>5</y><z>6</z></soulspawn>"
        "<poly><texname>  wall.png </texname><forceuv>no</forceuv><tint>gold</tint>"
        "<texscale>64</texscale>" +
        triangle() +
        "</poly>"
        "<poly><point><x>1e39</x><r>0.5</r><g>0.5</g><b>0.5</b></point>"
        "<point><s>2</s><t>3</t><r>0.1</r><g>0.2</g><b>0.3</b><a>0.4</a></point></poly>"
        "<trigger><name>trigger_push</name><yaw>45</yaw><px>1</px><vz>800</vz></trigger>"
        "<challengezone><name>zone-a</name><texname>x</texname>" +
        triangle() + "</challengezone>");
    const auto parsed = Map::parse(text);
    ASSERT_TRUE(parsed) << qz_map::display(parsed.error());
    const Map& map = *parsed;
    ASSERT_EQ(map.spawns.size(), 2u);
    EXPECT_EQ(map.spawns[0].yaw, 90.0f);
    EXPECT_EQ(map.spawns[0].team, qz_map::Team::Gold);
    // The second spawn has no fields: coordinates become 0 and the team None, not an error.
    EXPECT_EQ(map.spawns[1].x, 0.0f);
    EXPECT_EQ(map.spawns[1].team, qz_map::Team::None);

    ASSERT_EQ(map.items.size(), 2u);
    EXPECT_EQ(map.items[0].name, " item_health ");  // kept as written
    EXPECT_EQ(map.items[0].x, 1.0f);                // the first of two x
    EXPECT_EQ(map.items[0].rt, 30.0f);
    // A missing val reads as 0, whereas a missing rt stays empty, so a caller can tell "no rt"
    // from an rt of 0.
    EXPECT_EQ(map.items[0].val, 0.0f);
    EXPECT_FALSE(map.items[1].rt.has_value());

    ASSERT_EQ(map.flag_bases.size(), 1u);
    EXPECT_EQ(map.flag_bases[0].team, qz_map::Team::Cyan);
    ASSERT_EQ(map.soul_spawns.size(), 1u);
    EXPECT_EQ(map.soul_spawns[0].z, 6.0f);

    ASSERT_EQ(map.surfaces.size(), 2u);
    const qz_map::Surface& wall = map.surfaces[0];
    // Unlike the item name above, the texture name is trimmed.
    EXPECT_EQ(wall.texname, "wall.png");
    // The element's presence sets the flag and its text is ignored, so even "no" gives true. The
    // second poly has no such element and gets false.
    EXPECT_TRUE(wall.forceuv);
    EXPECT_EQ(wall.tint, qz_map::Team::Gold);
    EXPECT_EQ(wall.texscale, 64.0f);
    // Neither texscales nor texangle is in the text, so these are defaults; <texscale> is a
    // separate field and does not set texscales.
    EXPECT_EQ(wall.texscales, 1.0f);
    EXPECT_EQ(wall.texangle, 0.0f);
    EXPECT_TRUE(wall.normal_valid);
    EXPECT_TRUE(wall.solid);
    const qz_map::Surface& two = map.surfaces[1];
    // A poly without <texname> gets this name instead of being refused.
    EXPECT_EQ(two.texname, "debug.bmp");
    EXPECT_FALSE(two.forceuv);
    EXPECT_FALSE(two.normal_valid);    // two points are accepted
    EXPECT_EQ(two.points[0].x, 1e39);  // 64-bit coordinates take it
    // Without a it keeps the white default.
    EXPECT_EQ(two.points[0].r, 1.0f);
    // The first point gives 0.5 for r, g and b but no a, so its colours are ignored and stay at 1.
    // The second point has an a, and its own colours are taken.
    EXPECT_EQ(two.points[0].b, 1.0f);
    EXPECT_EQ(two.points[1].r, 0.1f);
    EXPECT_EQ(two.points[1].a, 0.4f);
    EXPECT_EQ(two.points[1].s, 2.0f);

    ASSERT_EQ(map.triggers.size(), 1u);
    EXPECT_EQ(map.triggers[0].name, "trigger_push");
    EXPECT_EQ(map.triggers[0].yaw, 45.0f);
    // Index 0 is x and index 2 is z: <px> lands in push[0] and <vz> in velocity[2].
    EXPECT_EQ(map.triggers[0].push[0], 1.0f);
    EXPECT_EQ(map.triggers[0].velocity[2], 800.0f);
    // A trigger needs no points. Its surface is then empty and its normal is marked invalid, so
    // code must check normal_valid before it uses the normal.
    EXPECT_TRUE(map.triggers[0].surface.points.empty());
    EXPECT_FALSE(map.triggers[0].surface.normal_valid);

    ASSERT_EQ(map.challenge_zones.size(), 1u);
    EXPECT_EQ(map.challenge_zones[0].name, "zone-a");
    EXPECT_EQ(map.challenge_zones[0].points.size(), 3u);
}

// Bits make the comparison exact, including the sign of a zero component, which a tolerance or ==
// would hide.
std::uint32_t f32_bits(float value) {
    return std::bit_cast<std::uint32_t>(value);
}

// Coordinates are passed as text so that the parser sees these very decimals and not a number
// formatted again.
std::string point_at(const char* x, const char* y, const char* z) {
    return point(std::string("<x>") + x + "</x><y>" + y + "</y><z>" + z + "</z>");
}

TEST(MapParse, SurfaceNormalsAreSinglePrecisionAsWritten) {
    struct NormalCase {
        std::string points;
        bool valid;
        std::uint32_t x, y, z;
    };
    // The normal is the cross product of the edges from the first point to the second and third,
    // scaled to length 1. In the second case the edges (1,1,0) and (0,1,1) give (1,-1,1), and each
    // component becomes 1/√3 in size, about 0.577. In the fourth, (0.5,0,0.25) and (0,1,0) give
    // (-0.25,0,0.5), which scales to about (-0.447,0,0.894); the point (7,7,7) lies off that plane
    // and has no effect.
    const NormalCase cases[] = {
        {point_at("0", "0", "0") + point_at("1", "0", "0") + point_at("0", "1", "0"), true,
         0x00000000, 0x00000000, 0x3f800000},
        {point_at("0", "0", "0") + point_at("1", "1", "0") + point_at("0", "1", "1"), true,
         0x3f13cd3a, 0xbf13cd3a, 0x3f13cd3a},
        {point_at("0.1", "0.2", "0.3") + point_at("3.7", "-1.25", "2.0") +
             point_at("-2.5", "4.0", "0.75"),
         true, 0xbf05c484, 0xbee33183, 0x3f3a619f},
        {point_at("100", "200", "300") + point_at("100.5", "200", "300.25") +
             point_at("100", "201", "300") + point_at("7", "7", "7"),
         true, 0xbee4f92e, 0x00000000, 0x3f64f92e},
        // Collinear first points: invalid, although the fourth is off the line.
        {point_at("0", "0", "0") + point_at("1", "1", "1") + point_at("2", "2", "2") +
             point_at("0", "5", "0"),
         false, 0, 0, 0},
        // A square of n·n overflowing single precision.
        {point_at("0", "0", "0") + point_at("1e30", "0", "0") + point_at("0", "1e30", "0"), false,
         0, 0, 0},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const auto parsed = Map::parse(with_spawn("<poly>" + cases[i].points + "</poly>"));
        // A surface without a usable normal is still accepted; only its flag records the problem.
        ASSERT_TRUE(parsed);
        const qz_map::Surface& surface = parsed->surfaces.at(0);
        EXPECT_EQ(surface.normal_valid, cases[i].valid);
        // The zeros in the invalid rows are fillers and are not compared, so nothing is fixed here
        // about the normal's contents when the flag is false.
        if (!cases[i].valid) continue;
        EXPECT_EQ(f32_bits(surface.normal[0]), cases[i].x);
        EXPECT_EQ(f32_bits(surface.normal[1]), cases[i].y);
        EXPECT_EQ(f32_bits(surface.normal[2]), cases[i].z);
    }
}

TEST(MapDecode, RefusesOversizeAndInvalidUtf8) {
    // A text of spaces is valid UTF-8 but has no <map>, so the TooLarge result shows that the size
    // is judged before the content.
    std::vector<std::uint8_t> bytes(qz_map::maxMapBytes + 1, ' ');
    const auto tooLarge = Map::decode(bytes);
    ASSERT_FALSE(tooLarge);
    EXPECT_EQ(tooLarge.error().kind, qz_map::Error::Kind::TooLarge);
    EXPECT_EQ(qz_map::display(tooLarge.error()), "map exceeds 33554432 bytes");

    const std::string valid = with_spawn("");
    // The four cases are a byte that UTF-8 does not use, a lead byte without its continuation, an
    // encoded surrogate (U+D800), and an overlong form of '/'.
    for (const std::string& bad : {std::string("\xff"), std::string("\xc3"),
                                   std::string("\xed\xa0\x80"), std::string("\xc0\xaf")}) {
        // At the start and the end the bad bytes lie outside <map>, so the check must cover the
        // whole text and not just the elements. The position also changes what follows 0xc3: an
        // ASCII character, or nothing at all.
        for (const std::size_t at : {std::size_t{0}, valid.size() / 2, valid.size()}) {
            std::string text = valid;
            text.insert(at, bad);
            const auto parsed = Map::decode(
                std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), qz_map::Error::invalid("map is not UTF-8"));
            EXPECT_EQ(qz_map::display(parsed.error()), "invalid map: map is not UTF-8");
        }
    }
    // A proper two-byte character must pass, so the check cannot simply refuse whatever is not
    // ASCII.
    const std::string accented = with_spawn("<item><name>é</name></item>");
    EXPECT_TRUE(Map::decode(
        std::span(reinterpret_cast<const std::uint8_t*>(accented.data()), accented.size())));
}

}  // namespace map_parser_test
