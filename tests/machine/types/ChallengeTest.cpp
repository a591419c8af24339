#include "machine/types/Challenge.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace QzGameMachine {
namespace ChallengeTest {
namespace {

using Tracks = std::vector<ChallengeTrack>;

TEST(ChallengeValidate, ReportsTheFirstFailingTrack) {
    struct Case {
        std::string name;
        Tracks tracks;
        ChallengeError expected;
    };
    const std::vector<Case> cases = {
        {"no tracks", {}, {ChallengeError::NoTracks{}}},
        {"second track empty", {{3}, {}}, {ChallengeError::EmptyTrack{1}}},
        {"first track empty before a duplicate", {{}, {4, 4}}, {ChallengeError::EmptyTrack{0}}},
        {"duplicate decides before a later empty track",
         {{1, 2, 1}, {}},
         {ChallengeError::DuplicateZone{0, 1}}},
        {"earliest first occurrence wins", {{5, 7, 7, 5}}, {ChallengeError::DuplicateZone{0, 5}}},
        {"later pair found by first occurrence",
         {{9, 3, 8, 8, 3}},
         {ChallengeError::DuplicateZone{0, 3}}},
        {"duplicate in a later track",
         {{0, 1}, {2, 65535, 65535}},
         {ChallengeError::DuplicateZone{1, 65535}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = Challenge::validate(c.tracks);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.expected);
        const auto started = Challenge::start(c.tracks);
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error(), c.expected);
    }
}

TEST(ChallengeStart, BeginsEveryTrackAtZero) {
    const Tracks tracks = {{0, 1, 2}, {7}};
    const auto started = Challenge::start(tracks);
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(started->progress, (std::vector<uint64_t>{0, 0}));
    EXPECT_FALSE(started->completed);
}

TEST(ChallengeTouch, CountsOnlyTheExpectedZoneAndCompletes) {
    const Tracks tracks = {{0, 1, 2}};
    Challenge c = *Challenge::start(tracks);
    c = Challenge::touch(tracks, c, 1);
    EXPECT_EQ(c.progress, std::vector<uint64_t>{0});
    c = Challenge::touch(tracks, c, 0);
    EXPECT_EQ(c.progress, std::vector<uint64_t>{1});
    c = Challenge::touch(tracks, c, 0);  // a repeat is not counted again
    EXPECT_EQ(c.progress, std::vector<uint64_t>{1});
    c = Challenge::touch(tracks, c, 1);
    EXPECT_EQ(c.progress, std::vector<uint64_t>{2});
    EXPECT_FALSE(c.completed);
    c = Challenge::touch(tracks, c, 2);
    EXPECT_EQ(c.progress, std::vector<uint64_t>{3});
    EXPECT_TRUE(c.completed);

    for (const uint16_t zone : std::initializer_list<uint16_t>{0, 1, 2, 9}) {
        EXPECT_EQ(Challenge::touch(tracks, c, zone), c);
    }
}

TEST(ChallengeTouch, SharedZoneAdvancesAllTracksAndAnyTrackCompletes) {
    const Tracks tracks = {{5, 6}, {5, 7}};
    Challenge c = *Challenge::start(tracks);
    c = Challenge::touch(tracks, c, 5);
    EXPECT_EQ(c.progress, (std::vector<uint64_t>{1, 1}));
    c = Challenge::touch(tracks, c, 7);
    EXPECT_EQ(c.progress, (std::vector<uint64_t>{1, 2}));
    EXPECT_TRUE(c.completed);
}

TEST(ChallengeTouch, ShortProgressCountsAsZero) {
    const Tracks tracks = {{4}, {3, 4}};
    const Challenge c = Challenge::touch(tracks, Challenge{{}, false}, 4);
    EXPECT_EQ(c.progress, (std::vector<uint64_t>{1, 0}));
    EXPECT_TRUE(c.completed);
}

}  // namespace
}  // namespace ChallengeTest
}  // namespace QzGameMachine
