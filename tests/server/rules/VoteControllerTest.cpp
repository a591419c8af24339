#include "server/rules/votes.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vote_controller_test {

namespace vote = qz_server::server::vote;
using qz_server_core::Duration;
using qz_server_core::Instant;
using vote::LiveVoter;
using vote::VoteController;
using vote::VoteOutcome;

Instant at_ms(std::uint64_t ms) {
    return Instant::from_nanos(ms * 1000000);
}

std::vector<LiveVoter> live_voters(std::size_t count) {
    std::vector<LiveVoter> live;
    for (std::uint8_t slot = 0; slot < count; ++slot) live.push_back({100u + slot, slot});
    return live;
}

TEST(VoteController, ReconcileKeepsLiveVotersAndAppendsNewOnes) {
    VoteController votes;
    const LiveVoter first[] = {{7, 0}, {8, 1}, {9, 2}};
    votes.reconcile(first);
    ASSERT_EQ(votes.cast(8, 1, "map", "dm6", at_ms(0)), VoteOutcome::recorded());

    // Slot 0 has a new occupant, slot 2 left, slot 5 joined; a pair given
    // twice makes one voter.
    const LiveVoter second[] = {{11, 5}, {8, 1}, {12, 0}, {11, 5}};
    votes.reconcile(second);
    ASSERT_EQ(votes.voters.size(), 3u);
    EXPECT_EQ(votes.voters[0].identity, 8u);
    EXPECT_EQ(votes.voters[0].slot, 1);
    EXPECT_EQ(votes.voters[0].ballots, (std::vector<vote::Ballot>{{"map", "dm6"}}));
    EXPECT_EQ(votes.voters[0].next_vote_at, at_ms(250));
    EXPECT_EQ(votes.voters[1].identity, 11u);
    EXPECT_EQ(votes.voters[1].slot, 5);
    EXPECT_TRUE(votes.voters[1].ballots.empty());
    EXPECT_EQ(votes.voters[1].next_vote_at, std::nullopt);
    EXPECT_EQ(votes.voters[2].identity, 12u);
    EXPECT_EQ(votes.voters[2].slot, 0);

    votes.reconcile({});
    EXPECT_TRUE(votes.voters.empty());
}

TEST(VoteController, InvalidAndTooSoon) {
    VoteController votes;
    const auto live = live_voters(2);
    votes.reconcile(live);
    // No voter of that identity in that slot.
    EXPECT_EQ(votes.cast(101, 0, "map", "x", at_ms(0)), VoteOutcome::invalid());
    EXPECT_EQ(votes.cast(999, 5, "map", "x", at_ms(0)), VoteOutcome::invalid());
    EXPECT_EQ(votes.voters[0].next_vote_at, std::nullopt);

    // An unknown subject is refused but still starts the wait.
    EXPECT_EQ(votes.cast(100, 0, "gravity", "1", at_ms(1000)), VoteOutcome::invalid());
    EXPECT_EQ(votes.cast(100, 0, "map", "x", at_ms(1100)),
              VoteOutcome::too_soon(Duration::from_millis(150)));
    EXPECT_EQ(votes.cast(100, 0, "map", "x", at_ms(1249)),
              VoteOutcome::too_soon(Duration::from_millis(1)));
    EXPECT_TRUE(votes.voters[0].ballots.empty());
    // At the instant the wait ends the vote counts.
    EXPECT_EQ(votes.cast(100, 0, "map", "x", at_ms(1250)), VoteOutcome::recorded());
    // A refused early vote does not move the wait.
    EXPECT_EQ(votes.cast(100, 0, "map", "y", at_ms(1300)),
              VoteOutcome::too_soon(Duration::from_millis(200)));
    EXPECT_EQ(votes.voters[0].next_vote_at, at_ms(1500));
}

TEST(VoteController, MoreThanHalfOfTheVotersPass) {
    // voters, ballots needed
    const std::pair<std::size_t, std::size_t> cases[] = {{1, 1}, {2, 2}, {3, 2}, {4, 3}, {8, 5}};
    for (const auto& [count, needed] : cases) {
        SCOPED_TRACE(count);
        VoteController votes;
        const auto live = live_voters(count);
        votes.reconcile(live);
        for (std::size_t i = 0; i + 1 < needed; ++i) {
            EXPECT_EQ(votes.cast(live[i].identity, live[i].slot, "fraglimit", "20", at_ms(0)),
                      VoteOutcome::recorded());
        }
        const LiveVoter& last = live[needed - 1];
        EXPECT_EQ(votes.cast(last.identity, last.slot, "fraglimit", "20", at_ms(0)),
                  VoteOutcome::passed("fraglimit", "20"));
        // Every ballot is gone; the waits stay.
        for (const auto& voter : votes.voters) EXPECT_TRUE(voter.ballots.empty());
        EXPECT_EQ(votes.voters[0].next_vote_at, at_ms(250));
    }
}

TEST(VoteController, BallotsMatchOnKeyAndValue) {
    VoteController votes;
    const auto live = live_voters(3);
    votes.reconcile(live);
    EXPECT_EQ(votes.cast(100, 0, "map", "dm6", at_ms(0)), VoteOutcome::recorded());
    // The same key with another value does not help.
    EXPECT_EQ(votes.cast(101, 1, "map", "dm7", at_ms(0)), VoteOutcome::recorded());
    // A voter's new ballot for a key replaces the old one, so voter 0 now
    // holds dm7 and dm6 lost its only holder.
    EXPECT_EQ(votes.cast(100, 0, "kick", "3", at_ms(300)), VoteOutcome::recorded());
    EXPECT_EQ(votes.cast(100, 0, "map", "dm7", at_ms(600)), VoteOutcome::passed("map", "dm7"));

    EXPECT_EQ(votes.cast(100, 0, "map", "dm6", at_ms(900)), VoteOutcome::recorded());
    EXPECT_EQ(votes.cast(100, 0, "map", "dm8", at_ms(1200)), VoteOutcome::recorded());
    EXPECT_EQ(votes.voters[0].ballots, (std::vector<vote::Ballot>{{"map", "dm8"}}));
    EXPECT_EQ(votes.cast(102, 2, "map", "dm6", at_ms(1200)), VoteOutcome::recorded());
    // Values compare as whole texts.
    EXPECT_EQ(votes.cast(101, 1, "map", "dm8 ", at_ms(1200)), VoteOutcome::recorded());
}

TEST(VoteController, SubjectsAreTriedInTableOrder) {
    VoteController votes;
    const auto four = live_voters(4);
    votes.reconcile(four);
    // Two of four hold each of two ballots: neither passes yet.
    EXPECT_EQ(votes.cast(100, 0, "kick", "1", at_ms(0)), VoteOutcome::recorded());
    EXPECT_EQ(votes.cast(101, 1, "kick", "1", at_ms(0)), VoteOutcome::recorded());
    EXPECT_EQ(votes.cast(100, 0, "timelimit", "5", at_ms(300)), VoteOutcome::recorded());
    EXPECT_EQ(votes.cast(101, 1, "timelimit", "5", at_ms(300)), VoteOutcome::recorded());
    // With one voter gone both would pass; "timelimit" comes before "kick".
    votes.reconcile(std::span(four).first(3));
    EXPECT_EQ(votes.cast(102, 2, "addbot", "", at_ms(300)), VoteOutcome::passed("timelimit", "5"));
    for (const auto& voter : votes.voters) EXPECT_TRUE(voter.ballots.empty());
}

TEST(VoteController, ClearKeepsVotersAndWaits) {
    VoteController votes;
    const auto live = live_voters(3);
    votes.reconcile(live);
    EXPECT_EQ(votes.cast(100, 0, "start_armor", "50", at_ms(0)), VoteOutcome::recorded());
    EXPECT_EQ(votes.cast(101, 1, "rembot", "", at_ms(10)), VoteOutcome::recorded());
    votes.clear();
    ASSERT_EQ(votes.voters.size(), 3u);
    for (const auto& voter : votes.voters) EXPECT_TRUE(voter.ballots.empty());
    EXPECT_EQ(votes.voters[0].next_vote_at, at_ms(250));
    EXPECT_EQ(votes.voters[1].next_vote_at, at_ms(260));
    EXPECT_EQ(votes.cast(100, 0, "start_armor", "50", at_ms(100)),
              VoteOutcome::too_soon(Duration::from_millis(150)));
    // The cleared ballot no longer counts towards a pass.
    EXPECT_EQ(votes.cast(102, 2, "start_armor", "50", at_ms(100)), VoteOutcome::recorded());
}

TEST(VoteController, EverySubjectIsKnown) {
    for (const char* key :
         {"mode", "map", "timelimit", "fraglimit", "kick", "addbot", "rembot", "start_health",
          "start_armor", "start_slugs", "start_rockets", "start_cells"}) {
        EXPECT_TRUE(vote::is_vote_subject(key)) << key;
    }
    for (const char* key : {"", "Map", "g_timelimit", "start_", "capturelimit"}) {
        EXPECT_FALSE(vote::is_vote_subject(key)) << key;
    }
}

}  // namespace vote_controller_test
