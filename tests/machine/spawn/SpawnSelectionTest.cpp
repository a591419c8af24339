/*
 * Pins down how a spawn site is picked and who is hit by standing on it. Sites are filtered by
 * mode and team; without a death position one uniform draw picks among them, otherwise they are
 * ordered farthest first and walked by the lowest bit of successive draws, with a rejected pick
 * struck out and the walk repeated. The generator is a value handed in and returned, so the tests
 * compare the returned one with a copy advanced by the expected number of draws. The last part
 * asks which living actors a touch mask names.
 */
#include "machine/spawn/SpawnSelection.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace SpawnSelectionTest {
namespace {

using namespace TestStates;
using namespace SpawnSelection;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using QzGamelogicModel::Vec3F32;

// The generator comes by value, so the caller's copy stays where it was. Equality with
// advanced(rng, n) therefore checks the number of draws taken, not just that the pick was right.
GameplayRng advanced(GameplayRng rng, uint64_t draws) {
    for (uint64_t i = 0; i < draws; ++i) rng = GameplayRng::next(rng).rng;
    return rng;
}

uint64_t firstOutput(const GameplayRng& rng) {
    return GameplayRng::next(rng).output;
}

// The first seed from 1 up whose first drawn value has the given lowest bit.
GameplayRng seedWithFirstBit(uint64_t bit) {
    for (uint64_t seed = 1;; ++seed) {
        const GameplayRng rng = GameplayRng::seed(seed);
        if ((firstOutput(rng) & 1u) == bit) return rng;
    }
}

SpawnSiteF32 site(float x, float y, float z, RespawnTeam team = RespawnTeam::unassigned) {
    return SpawnSiteF32{at(x, y, z), 0, team};
}

// A rejection test that records the sites it was asked about.
struct RecordingTest {
    std::set<uint64_t> rejected;
    std::vector<uint64_t> asked;

    RejectionTest test() {
        // The callable holds a pointer to this object, so the object must outlive it and stay in
        // place. asked grows across calls, which is why the cases build a fresh one.
        return [this](uint64_t index) {
            asked.push_back(index);
            return rejected.contains(index);
        };
    }
};

const Vec3F32 kOrigin = at(0, 0, 0);

TEST(SpawnSelectionTest, NoEligibleSiteDrawsNothing) {
    const std::vector<SpawnSiteF32> sites = {site(0, 0, 0, RespawnTeam::cyan),
                                             site(9, 0, 0, RespawnTeam::gold)};
    const GameplayRng rng = GameplayRng::seed(5);
    for (const bool dead : {false, true}) {
        SCOPED_TRACE(dead);
        RecordingTest rec;
        // In capture the flag an unassigned player may not use team sites, so nothing is eligible,
        // with or without a death position.
        const SiteChoice choice = selectSite(rng, sites, RespawnMode::ctf, RespawnTeam::unassigned,
                                             dead, kOrigin, rec.test());
        EXPECT_EQ(choice, (SiteChoice{std::nullopt, rng}));
        EXPECT_TRUE(rec.asked.empty());
    }
}

TEST(SpawnSelectionTest, WithoutDeathPositionOneUniformDrawAndNoTest) {
    // Site 1 is ineligible for a cyan player, so the draw indexes {0, 2, 3}.
    const std::vector<SpawnSiteF32> sites = {site(0, 0, 0), site(9, 0, 0, RespawnTeam::gold),
                                             site(0, 9, 0, RespawnTeam::cyan), site(9, 9, 0)};
    const std::vector<uint64_t> eligible = {0, 2, 3};
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        const GameplayRng rng = GameplayRng::seed(seed);
        RecordingTest rec;
        rec.rejected = {0, 1, 2, 3};
        const SiteChoice choice =
            selectSite(rng, sites, RespawnMode::ctf, RespawnTeam::cyan, false, kOrigin, rec.test());
        // The draw indexes the eligible list, not the sites: a remainder of 1 gives eligible[1],
        // which is site 2.
        EXPECT_EQ(choice.site, eligible[firstOutput(rng) % 3]);
        EXPECT_EQ(choice.rng, advanced(rng, 1));
        EXPECT_TRUE(rec.asked.empty());
    }
}

TEST(SpawnSelectionTest, LastRemainingCandidateIsTakenUntestedWithoutDraw) {
    const std::vector<SpawnSiteF32> sites = {site(40, 0, 0)};
    const GameplayRng rng = GameplayRng::seed(3);
    RecordingTest rec;
    // The sole candidate is marked as rejected and still returned: a site that would telefrag is
    // preferred to having none.
    rec.rejected = {0};
    const SiteChoice choice = selectSite(rng, sites, RespawnMode::ffa, RespawnTeam::unassigned,
                                         true, kOrigin, rec.test());
    EXPECT_EQ(choice, (SiteChoice{0, rng}));
    EXPECT_TRUE(rec.asked.empty());
}

TEST(SpawnSelectionTest, TwoCandidatesTakeOneDrawAndARejectedPickYieldsTheOther) {
    // Site 1 is the farther one from the origin.
    const std::vector<SpawnSiteF32> sites = {site(10, 0, 0), site(0, 0, -300)};
    struct Case {
        uint64_t firstBit;
        bool rejectPick;
        uint64_t expected;
    };
    // With two candidates the walk makes a single draw. An odd value stops it at position 0, the
    // farther site 1; an even one runs on to the last position, site 0.
    const Case cases[] = {
        {1, false, 1},  // odd: the farther
        {0, false, 0},  // even: the nearer
        {1, true, 0},   // the farther would telefrag: struck out
        {0, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.firstBit << " " << c.rejectPick);
        const GameplayRng rng = seedWithFirstBit(c.firstBit);
        RecordingTest rec;
        const uint64_t picked = c.firstBit == 1 ? 1 : 0;
        if (c.rejectPick) rec.rejected = {picked};
        const SiteChoice choice = selectSite(rng, sites, RespawnMode::ffa, RespawnTeam::unassigned,
                                             true, kOrigin, rec.test());
        // One draw in total even after a rejection, since the candidate left over needs neither a
        // walk nor a test.
        EXPECT_EQ(choice, (SiteChoice{c.expected, advanced(rng, 1)}));
        EXPECT_EQ(rec.asked, std::vector<uint64_t>{picked});
    }
}

TEST(SpawnSelectionTest, AllSitesTelefragStrikesThemOutOneWalkEach) {
    const std::vector<SpawnSiteF32> sites = {site(100, 0, 0), site(300, 0, 0), site(200, 0, 0)};
    for (const uint64_t bit : {0u, 1u}) {
        SCOPED_TRACE(bit);
        const GameplayRng rng = seedWithFirstBit(bit);
        RecordingTest rec;
        rec.rejected = {0, 1, 2};
        const SiteChoice choice = selectSite(rng, sites, RespawnMode::ffa, RespawnTeam::unassigned,
                                             true, kOrigin, rec.test());
        // Two walks: over three candidates (one draw when the first stops,
        // else two), then over the two left (one draw).
        EXPECT_EQ(choice.rng, advanced(rng, bit == 1 ? 2 : 3));
        ASSERT_EQ(rec.asked.size(), 2u);
        EXPECT_NE(rec.asked[0], rec.asked[1]);
        ASSERT_TRUE(choice.site.has_value());
        // Three distinct members mean that a struck-out site does not come back and that the
        // untested last one is what is returned.
        EXPECT_EQ(std::set<uint64_t>({rec.asked[0], rec.asked[1], *choice.site}),
                  std::set<uint64_t>({0, 1, 2}));
        // The first walk stops at once on an odd value: the farthest, site 1.
        if (bit == 1) {
            EXPECT_EQ(rec.asked[0], 1u);
        }
    }
}

TEST(SpawnSelectionTest, WalkStopsAtTheFirstOddValueAndEndsAtTheLast) {
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        const GameplayRng rng = GameplayRng::seed(seed);
        for (const uint64_t n : {2u, 3u, 5u}) {
            GameplayRng probe = rng;
            // These defaults cover the run with no odd value: the last position is reached after n
            // - 1 draws. For n = 3, even then odd gives position 1 after two draws, and even then
            // even gives position 2, also after two.
            uint64_t expected = n - 1;
            uint64_t draws = n - 1;
            for (uint64_t i = 0; i + 1 < n; ++i) {
                const GameplayRng::Draw draw = GameplayRng::next(probe);
                probe = draw.rng;
                if ((draw.output & 1u) == 1u) {
                    expected = i;
                    draws = i + 1;
                    break;
                }
            }
            const WalkDraw walk = walkToCandidate(n, rng);
            EXPECT_EQ(walk.position, expected);
            EXPECT_EQ(walk.rng, advanced(rng, draws));
        }
    }
}

TEST(SpawnSelectionTest, UniformDrawIsTakenEvenForZeroCandidates) {
    const GameplayRng rng = GameplayRng::seed(11);
    // A count of zero cannot be used as a divisor, so the value is fixed at 0, yet the draw is
    // still used up and the stream moves on by one.
    const UniformDraw none = drawUniform(rng, 0);
    EXPECT_EQ(none.value, 0u);
    EXPECT_EQ(none.rng, advanced(rng, 1));
    EXPECT_EQ(drawUniform(rng, 7).value, firstOutput(rng) % 7);
    // Read as an unsigned number: a value with the top bit set.
    const UniformDraw big = drawUniform(rng, 0x8000000000000001u);
    // The divisor is 2^63 + 1, negative if read as signed. Outputs below it come back unchanged
    // and those from it upward are reduced by it once.
    EXPECT_EQ(big.value, firstOutput(rng) % 0x8000000000000001u);
}

TEST(SpawnSelectionTest, DistanceOrderIsSinglePrecisionFarthestFirstTiesByIndex) {
    const std::vector<SpawnSiteF32> sites = {
        site(4096, 0, 0),   // 2^24
        site(4096, 1, 1),   // (2^24 + 1) + 1 rounds twice to 2^24; grouped otherwise, 2^24 + 2
        site(-4096, 0, 0),  // 2^24 as well
        site(5000, 0, 0),  site(1, 0, 0),
    };
    const std::vector<uint64_t> all = {0, 1, 2, 3, 4};
    // 5000 squared is 25,000,000, above 2^24 = 16,777,216, so site 3 leads. Sites 0, 1 and 2 tie
    // at 2^24 and keep index order.
    EXPECT_EQ(orderedByDistance(sites, all, kOrigin), (std::vector<uint64_t>{3, 0, 1, 2, 4}));
    // Only the given indices, and dx is taken from the death position.
    const std::vector<uint64_t> some = {4, 1};
    // From this point site 1 is at distance 0 and site 4 about 4095 away. Measured from the origin
    // the two would come out the other way round.
    EXPECT_EQ(orderedByDistance(sites, some, at(4096, 1, 1)), (std::vector<uint64_t>{4, 1}));
}

TEST(SpawnSelectionTest, CtfEligibilityByTeam) {
    const std::vector<SpawnSiteF32> mixed = {site(0, 0, 0, RespawnTeam::cyan), site(1, 0, 0),
                                             site(2, 0, 0, RespawnTeam::gold), site(3, 0, 0)};
    const std::vector<SpawnSiteF32> teamsOnly = {site(0, 0, 0, RespawnTeam::cyan),
                                                 site(1, 0, 0, RespawnTeam::gold)};
    struct Case {
        RespawnMode mode;
        RespawnTeam team;
        const std::vector<SpawnSiteF32>* sites;
        std::vector<uint64_t> expected;
    };
    // Of the modes here only capture the flag filters: a site passes if it is unassigned or of the
    // player's own team. In the tdm row a cyan player also gets the gold site 2.
    const Case cases[] = {
        {RespawnMode::ctf, RespawnTeam::cyan, &mixed, {0, 1, 3}},
        {RespawnMode::ctf, RespawnTeam::gold, &mixed, {1, 2, 3}},
        {RespawnMode::ctf, RespawnTeam::unassigned, &mixed, {1, 3}},
        {RespawnMode::ctf, RespawnTeam::unassigned, &teamsOnly, {}},
        {RespawnMode::tdm, RespawnTeam::cyan, &mixed, {0, 1, 2, 3}},
        {RespawnMode::ffa, RespawnTeam::unassigned, &teamsOnly, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << static_cast<int>(c.mode) << " " << static_cast<int>(c.team));
        EXPECT_EQ(eligibleIndices(*c.sites, c.mode, c.team), c.expected);
    }
}

// Slots: 0 the asking actor (dead), 1 alive, 2 dead, 3 spectating, 4
// reserved, 5 alive, 6 free, 7 alive with epoch 3.
Core maskCore() {
    StateBuilder builder;
    builder.human(0, SeatLife::dead).bot(1).human(2, SeatLife::dead);
    builder.human(3, SeatLife::spectating).reserve(4, 44).bot(5);
    builder.seat(7, Seat{.occupantEpoch = 3});
    return builder.core();
}

// Slots run from 0 to 7; a higher one is cut off by the cast to eight bits. bits({5, 1}) is 32 + 2
// = 34.
uint8_t bits(std::initializer_list<unsigned> slots) {
    unsigned mask = 0;
    for (const unsigned s : slots) mask |= 1u << s;
    return static_cast<uint8_t>(mask);
}

TEST(SpawnSelectionTest, MaskQuestions) {
    const Core core = maskCore();
    const ActorId self = seatId(0);
    using Victims = std::optional<std::vector<ActorId>>;
    struct Case {
        const char* what;
        uint8_t mask;
        std::optional<bool> telefrags;
        Victims victims;
    };
    // An answer is either no living victim, the victims in ascending slot order, or nullopt. One
    // other slot without a body voids the whole answer, as in the spectator row, where slot 1 is
    // alive.
    const Case cases[] = {
        {"empty mask", 0, false, std::vector<ActorId>{}},
        {"own corpse ignored", bits({0}), false, std::vector<ActorId>{}},
        {"only a corpse", bits({2}), false, std::vector<ActorId>{}},
        {"living in slots 5 and 1", bits({5, 1}), true, std::vector<ActorId>{seatId(1), seatId(5)}},
        {"corpse beside the living", bits({0, 2, 7}), true, std::vector<ActorId>{seatId(7, 3)}},
        {"a spectator", bits({1, 3}), std::nullopt, std::nullopt},
        {"a reserved slot", bits({4}), std::nullopt, std::nullopt},
        {"a free slot", bits({5, 6}), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(maskTelefrags(core, self, c.mask), c.telefrags);
        EXPECT_EQ(maskTelefragVictims(core, self, c.mask), c.victims);
    }
    // The own bit is the slot's, whatever epoch the asking id carries.
    EXPECT_EQ(resolveTouchMask(bits({0, 1}), seatId(0, 9), core), Victims(std::vector{seatId(1)}));
    // Slot 3 is a spectator and would make the mask unresolvable, but the asking slot's bit is
    // dropped before the rest is looked up.
    EXPECT_EQ(resolveTouchMask(bits({3}), seatId(3), core), Victims(std::vector<ActorId>{}));
}

}  // namespace
}  // namespace SpawnSelectionTest
}  // namespace QzGameMachine
