#include "machine/types/Body.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/support/Bits.hpp"

namespace QzGameMachine {
namespace BodyTest {
namespace {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::Vec3F32;
using QzGamelogicModel::Geometry::Float64::Vec3;

using TestSupport::bits;

Vec3F32 vec(uint32_t x, uint32_t y, uint32_t z) {
    return Vec3F32{{x}, {y}, {z}};
}

constexpr uint32_t f1_5 = 0x3FC00000u;
constexpr uint32_t f3_0 = 0x40400000u;
constexpr uint32_t fNeg0 = 0x80000000u;

AlivePlayer bodyAt(const Vec3F32& position, const Vec3F32& velocity) {
    AlivePlayer body;
    body.position = position;
    body.previousPosition = position;
    body.velocity = velocity;
    return body;
}

TEST(CanonicalMovement, PlacedAtRestKeepsSignedZerosOfThePosition) {
    const Vec3F32 position = vec(f1_5, fNeg0, f3_0);
    const CanonicalMovementState m = canonicalMovementAt(position);
    EXPECT_EQ(bits(m.position.x), bits(1.5));
    EXPECT_EQ(bits(m.position.y), bits(-0.0));
    EXPECT_EQ(bits(m.position.z), bits(3.0));
    EXPECT_EQ(bits(m.velocity.x), 0u);
    EXPECT_EQ(bits(m.velocity.y), 0u);
    EXPECT_EQ(bits(m.velocity.z), 0u);
    EXPECT_TRUE(CanonicalMovementState::wellFormed(m));
    EXPECT_TRUE(CanonicalMovementState::projectsTo(m, position, vec(0, 0, 0)));
    // A -0.0 velocity in the stored body does not match the +0.0 of the state.
    EXPECT_FALSE(CanonicalMovementState::projectsTo(m, position, vec(fNeg0, 0, 0)));
}

TEST(CanonicalMovement, WellFormedRefusesAnyNonFiniteComponent) {
    const std::vector<double> bad = {
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(), std::bit_cast<double>(0xFFF0000000000001ull)};
    for (int component = 0; component < 6; ++component) {
        for (double value : bad) {
            SCOPED_TRACE(testing::Message()
                         << "component " << component << " bits " << std::hex << bits(value));
            CanonicalMovementState m{Vec3{1.0, 2.0, 3.0}, Vec3{4.0, 5.0, 6.0}};
            double* slots[6] = {&m.position.x, &m.position.y, &m.position.z,
                                &m.velocity.x, &m.velocity.y, &m.velocity.z};
            *slots[component] = value;
            EXPECT_FALSE(CanonicalMovementState::wellFormed(m));
        }
    }
    const double smallestSubnormal = std::bit_cast<double>(uint64_t{1});
    EXPECT_TRUE(CanonicalMovementState::wellFormed(
        {Vec3{smallestSubnormal, -0.0, std::numeric_limits<double>::max()},
         Vec3{-smallestSubnormal, 0.0, -std::numeric_limits<double>::max()}}));
}

TEST(CanonicalMovement, ProjectsToComparesRoundedPatterns) {
    const Vec3F32 position = vec(0x46C35000u, 0, 0);  // 25000.0
    const Vec3F32 velocity = vec(f1_5, 0, 0);
    // Extra double precision that rounds back to the stored single.
    const CanonicalMovementState fine{Vec3{25000.00001, 0.0, 0.0}, Vec3{1.5, 0.0, 0.0}};
    EXPECT_TRUE(CanonicalMovementState::projectsTo(fine, position, velocity));
    // A subnormal-sized double projects to a signed zero.
    const CanonicalMovementState tiny{Vec3{25000.0, -1e-40, 0.0}, Vec3{1.5, 0.0, 0.0}};
    EXPECT_TRUE(CanonicalMovementState::projectsTo(tiny, vec(0x46C35000u, fNeg0, 0), velocity));
    const CanonicalMovementState farAway{Vec3{25004.0, 0.0, 0.0}, Vec3{1.5, 0.0, 0.0}};
    EXPECT_FALSE(CanonicalMovementState::projectsTo(farAway, position, velocity));
    const CanonicalMovementState faster{Vec3{25000.0, 0.0, 0.0}, Vec3{1.75, 0.0, 0.0}};
    EXPECT_FALSE(CanonicalMovementState::projectsTo(faster, position, velocity));
}

TEST(PlayerLife, NumericalSupport) {
    const Vec3F32 position = vec(f1_5, fNeg0, f3_0);
    const Vec3F32 rest = vec(0, 0, 0);
    const Vec3F32 subnormal = vec(0x00000001u, 0, 0);
    const Vec3F32 infinite = vec(0, 0x7F800000u, 0);

    AlivePlayer plain = bodyAt(position, rest);
    AlivePlayer exact = plain;
    exact.movement = canonicalMovementAt(position);
    AlivePlayer subnormalVelocity = bodyAt(position, subnormal);
    AlivePlayer infinitePosition = bodyAt(infinite, rest);
    AlivePlayer stalePrevious = plain;
    stalePrevious.previousPosition = infinite;  // not part of the check
    AlivePlayer drifted = exact;
    drifted.movement->position.x = 2.5;
    AlivePlayer nonFinite = exact;
    nonFinite.movement->velocity.z = std::numeric_limits<double>::quiet_NaN();

    struct Case {
        std::string name;
        PlayerLife life;
        bool supported;
    };
    const std::vector<Case> cases = {
        {"absent", PlayerLife{PlayerLife::Absent{}}, true},
        {"alive without movement", PlayerLife{plain}, true},
        {"alive with exact movement", PlayerLife{exact}, true},
        {"subnormal velocity", PlayerLife{subnormalVelocity}, false},
        {"infinite position", PlayerLife{infinitePosition}, false},
        {"unstable previous position", PlayerLife{stalePrevious}, true},
        {"movement does not project", PlayerLife{drifted}, false},
        {"movement not finite", PlayerLife{nonFinite}, false},
        {"dead with a sound body", PlayerLife{DeadPlayer{exact, GameTime{10}}}, true},
        {"dead with a subnormal body", PlayerLife{DeadPlayer{subnormalVelocity, GameTime{10}}},
         false},
        {"dead with a drifted body", PlayerLife{DeadPlayer{drifted, GameTime{10}}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlayerLife::numericallySupported(c.life), c.supported);
    }
}

// The check as it reads when spelled out from its parts; the folded form in
// numericallySupported must agree with it on any bits.
bool bodyTestReferenceSupport(const AlivePlayer& body) {
    if (!Vec3F32::stable(body.position) || !Vec3F32::stable(body.velocity)) {
        return false;
    }
    return !body.movement ||
           (CanonicalMovementState::wellFormed(*body.movement) &&
            CanonicalMovementState::projectsTo(*body.movement, body.position, body.velocity));
}

TEST(PlayerLife, NumericalSupportAgreesWithItsPartsOnRandomBits) {
    // Components drawn from values near every boundary the check has:
    // zeros, subnormals, the smallest normals, the largest finite values,
    // infinities and NaNs, and doubles whose float rounding is subnormal.
    const uint32_t floats[] = {0u,          0x80000000u, 0x00000001u, 0x807FFFFFu, 0x00800000u,
                               0x80800000u, 0x3FC00000u, 0x7F7FFFFFu, 0xFF7FFFFFu, 0x7F800000u,
                               0xFF800000u, 0x7FC00000u, 0x7F800001u, 0x40400000u};
    std::mt19937_64 random(20261216);
    const auto pickFloat = [&] { return F32Bits{floats[random() % std::size(floats)]}; };
    const auto pickDouble = [&](F32Bits near) {
        const double promoted = static_cast<double>(std::bit_cast<float>(near.bits));
        switch (random() % 6) {
            case 0:
                return std::bit_cast<double>(random());  // any pattern
            case 1:
                return std::nextafter(promoted, 0.0);
            case 2:
                return std::numeric_limits<double>::infinity();
            case 3:
                return 1e-40;  // a float subnormal once rounded
            default:
                return promoted;  // projects back exactly when finite
        }
    };
    int supported = 0;
    for (int i = 0; i < 20000; ++i) {
        AlivePlayer body = bodyAt(Vec3F32{pickFloat(), pickFloat(), pickFloat()},
                                  Vec3F32{pickFloat(), pickFloat(), pickFloat()});
        if (random() % 4 != 0) {
            body.movement = CanonicalMovementState{
                Vec3{pickDouble(body.position.x), pickDouble(body.position.y),
                     pickDouble(body.position.z)},
                Vec3{pickDouble(body.velocity.x), pickDouble(body.velocity.y),
                     pickDouble(body.velocity.z)}};
        }
        const bool expected = bodyTestReferenceSupport(body);
        supported += expected ? 1 : 0;
        ASSERT_EQ(PlayerLife::numericallySupported(PlayerLife{body}), expected) << "draw " << i;
        ASSERT_EQ(PlayerLife::numericallySupported(PlayerLife{DeadPlayer{body, GameTime{1}}}),
                  expected)
            << "draw " << i;
    }
    // Both answers occur often enough for the comparison to mean something.
    EXPECT_GT(supported, 100);
    EXPECT_LT(supported, 19900);
}

TEST(PlayerLife, PhysicallyPresentWhileAliveOrDead) {
    const AlivePlayer body = bodyAt(vec(0, 0, 0), vec(0, 0, 0));
    EXPECT_FALSE(PlayerLife::physicallyPresent(PlayerLife{}));
    EXPECT_TRUE(PlayerLife::physicallyPresent(PlayerLife{body}));
    EXPECT_TRUE(PlayerLife::physicallyPresent(PlayerLife{DeadPlayer{body, GameTime{0}}}));
}

TEST(BodyEquality, SignedZerosDiffer) {
    const AlivePlayer a = bodyAt(vec(0, 0, 0), vec(0, 0, 0));
    AlivePlayer b = a;
    b.velocity.z = F32Bits::negZero;
    EXPECT_NE(a, b);

    AlivePlayer c = a;
    c.movement = canonicalMovementAt(a.position);
    AlivePlayer d = c;
    d.movement->velocity.x = -0.0;
    EXPECT_NE(c, d);
    EXPECT_NE(a, c);  // presence of the movement state counts

    const PlayerLife alive{a};
    const PlayerLife dead{DeadPlayer{a, GameTime{0}}};
    EXPECT_NE(alive, dead);
}

TEST(SpawnSite, StableChecksThePositionOnly) {
    EXPECT_TRUE(SpawnSiteF32::stable({vec(fNeg0, 0, f1_5), std::numeric_limits<int64_t>::min(),
                                      QzGamelogicModel::RespawnTeam::gold}));
    EXPECT_FALSE(SpawnSiteF32::stable({vec(0, 0, 0x807FFFFFu), 0, {}}));
    EXPECT_FALSE(SpawnSiteF32::stable({vec(0x7FC00000u, 0, 0), 0, {}}));
}

TEST(ViewText, SignedDecimalsWithoutParentheses) {
    EXPECT_EQ(repr(View{-512, 0}), "{ yaw := -512, pitch := 0 }");
    EXPECT_EQ(repr(View{65535, -16384}, 1024), "{ yaw := 65535, pitch := -16384 }");
    EXPECT_EQ(repr(View{std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}),
              "{ yaw := -9223372036854775808, pitch := 9223372036854775807 }");
}

}  // namespace
}  // namespace BodyTest
}  // namespace QzGameMachine
