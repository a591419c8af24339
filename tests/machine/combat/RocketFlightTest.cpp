#include "machine/combat/RocketFlight.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "tests/machine/combat/RocketFixtures.hpp"

namespace QzGameMachine {
namespace RocketFlightTest {
namespace {

using namespace RocketFixtures;
using TestStates::Seat;
using TestStates::seatId;
using TestStates::SeatLife;
using TestStates::StateBuilder;

TEST(RocketFlight, PointSphereTimeBothBoundsStrict) {
    struct Case {
        const char* name;
        Vec3F32 start;
        Vec3F32 direction;
        float maxTime;
        std::optional<float> time;
    };
    const Case cases[] = {
        {"entry", at(-20, 0, 0), at(10, 0, 0), 2, 1.0f},
        {"a meeting at the bound is none", at(-20, 0, 0), at(10, 0, 0), 1, std::nullopt},
        {"after the bound", at(-20, 0, 0), at(10, 0, 0), 0.5f, std::nullopt},
        {"a start inside meets at the exit", at(0, 0, 0), at(10, 0, 0), 2, 1.0f},
        {"a start on the surface leaving it", at(10, 0, 0), at(10, 0, 0), 2, std::nullopt},
        {"tangent", at(-20, 10, 0), at(10, 0, 0), 3, 2.0f},
        {"miss", at(-20, 20, 0), at(10, 0, 0), 3, std::nullopt},
        {"moving away", at(-20, 0, 0), at(-10, 0, 0), 3, std::nullopt},
        {"no motion", at(0, 0, 0), at(0, 0, 0), 3, std::nullopt},
        // b*b and 4ac both overflow: the NaN discriminant is no meeting,
        // although the two roots would read 2.
        {"a path far off with a NaN discriminant", at(-1e10f, 1e9f, 0), at(5e9f, 0, 0), 3,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<F32Bits> t =
            tryLegacyPointSphereTime(at(0, 0, 0), c.start, c.direction, f32(10), f32(c.maxTime));
        ASSERT_EQ(t.has_value(), c.time.has_value());
        if (t.has_value()) {
            EXPECT_EQ(*t, f32(*c.time));
        }
    }
}

TEST(RocketFlight, PositionsAndFrameTime) {
    ProjectileEntity rocket = TestStates::rocket(0);
    rocket.position = at(1, 2, 3);
    rocket.velocity = at(900, 0, -450);
    EXPECT_EQ(projectileDeltaSeconds(33).bits, 0x3D072B02u);
    EXPECT_EQ(projectileDeltaSeconds(1000), F32Bits::one);
    EXPECT_EQ(rocketPositionAt(rocket, false, projectileDeltaSeconds(33)),
              (Vec3F32{F32Bits{0x41F5999Au}, f32(2), F32Bits{0xC13D999Au}}));
    // 0.99f * 0.5 of the way.
    EXPECT_EQ(rocketPositionAt(rocket, true, f32(0.5f)),
              (Vec3F32{F32Bits{0x43DF4000u}, f32(2), F32Bits{0xC35BC000u}}));
}

// A rocket of slot 0 at the origin flying +x at 1024 units per second; the
// frame lasts 0.125 s, so it reaches x = 128. With playerRadius 16 a body at
// x meets it at x / 1024 - 1 / 64, exactly.
struct ContactFixture {
    Core core;
    ProjectileEntity rocket;

    ContactFixture() {
        core = StateBuilder().seat(0, Seat{}).seat(1, Seat{}).seat(2, Seat{}).core();
        setRocketRules(core);
        place(core, 0, at(0, 0, 0));
        place(core, 1, at(500, 0, 0));
        place(core, 2, at(500, 0, 0));
        rocket = TestStates::rocket(0);
        rocket.owner = ProjectileOwner::byActor(seatId(0));
        rocket.position = at(0, 0, 0);
        rocket.velocity = at(1024, 0, 0);
    }
    std::optional<RocketContact> contact(const World::Geometry& world) const {
        return tryFirstRocketContact(world, core, rocket, f32(0.125f));
    }
};

NpcEntity npcAt(uint64_t index, const Vec3F32& position, bool dead = false) {
    NpcEntity npc = TestStates::npc(index, dead);
    if (dead) {
        npc.life = PlayerLife{DeadPlayer{TestStates::bodyAt(position), GameTime{0}}};
    } else {
        npc.life = PlayerLife{TestStates::bodyAt(position)};
    }
    return npc;
}

TEST(RocketFlight, FirstContactTiesAndExclusions) {
    const World::Geometry open = worldOf({});
    {
        ContactFixture f;
        EXPECT_EQ(f.contact(open), std::nullopt);
        place(f.core, 1, at(80, 0, 0));
        place(f.core, 2, at(80, 0, 0));
        EXPECT_EQ(f.contact(open), (RocketContact{seatId(1), std::nullopt, f32(0.0625f)}));
        // A world face at the same time wins: no direct victim.
        const World::Geometry wall = worldOf({wallAt(64, true)});
        EXPECT_EQ(f.contact(wall), (RocketContact{std::nullopt, std::nullopt, f32(0.0625f)}));
        // A later occupant of the owner's slot is not met either.
        place(f.core, 0, at(48, 0, 0));
        TestStates::activeAt(f.core, 0).occupantEpoch = OccupantEpoch{4};
        EXPECT_EQ(f.contact(open)->playerVictim, seatId(1));
        // Dead bodies are not met.
        PlayerLife& life = TestStates::activeAt(f.core, 1).actor.life;
        life = PlayerLife{DeadPlayer{std::get<AlivePlayer>(life.value), GameTime{0}}};
        EXPECT_EQ(f.contact(open)->playerVictim, seatId(2));
    }
    // NPCs: after the players, only active and alive ones, never for an NPC's rocket.
    {
        ContactFixture f;
        std::vector<NpcEntity> npcs = {npcAt(119, at(80, 0, 0), true), npcAt(118, at(96, 0, 0)),
                                       npcAt(117, at(64, 0, 0)), npcAt(116, at(96, 0, 0))};
        npcs[2].activationThreshold = 2;  // one death so far: inactive
        f.core.entities.npcs = Shared<std::vector<NpcEntity>>(npcs);
        EXPECT_EQ(f.contact(open), (RocketContact{std::nullopt, 1, f32(0.078125f)}));
        place(f.core, 1, at(96, 0, 0));
        EXPECT_EQ(f.contact(open), (RocketContact{seatId(1), std::nullopt, f32(0.078125f)}));
        f.rocket.owner = ProjectileOwner::byNpc(DynamicEntityId{118, 0});
        place(f.core, 1, at(500, 0, 0));
        // The NPC's rocket meets no NPC; slot 0, around its start, where it leaves it.
        EXPECT_EQ(f.contact(open), (RocketContact{seatId(0), std::nullopt, f32(0.015625f)}));
    }
}

}  // namespace
}  // namespace RocketFlightTest
}  // namespace QzGameMachine
