/*
 * Checks Shared, a holder of one content that several copies can refer to, and the derived facts
 * it keeps beside an InstalledWorld. The release test follows one buffer address to tell a move
 * from a copy. The facts tests compare what the holder answers with installedWorldFactsOf, then
 * compare the entity allocation computed from those facts with the one computed by walking the
 * items.
 */
#include "machine/types/Shared.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "machine/types/WorldCatalog.hpp"

namespace QzGameMachine {
namespace SharedTest {
namespace {

TEST(SharedRelease, MovesOutOnlyWhenNothingElseSharesTheContent) {
    Shared<std::vector<int>> alone(std::vector<int>{1, 2, 3});
    // The address is taken before the release, because equal values alone would not tell a moved
    // buffer from a copied one.
    const int* storage = alone->data();
    const std::vector<int> taken = Shared<std::vector<int>>::release(std::move(alone));
    EXPECT_EQ(taken, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(taken.data(), storage);  // moved, not copied
    EXPECT_TRUE(alone->empty());       // the holder is left with the default

    Shared<std::vector<int>> first(std::vector<int>{4, 5});
    // Now two holders refer to one content, so the release below has to copy: moving would empty
    // what second still reads.
    Shared<std::vector<int>> second = first;
    const std::vector<int> copied = Shared<std::vector<int>>::release(std::move(first));
    EXPECT_EQ(copied, (std::vector<int>{4, 5}));
    EXPECT_EQ(*second, (std::vector<int>{4, 5}));  // the other holder keeps its content
    EXPECT_NE(copied.data(), second->data());

    // The default content is shared by every default holder and never moved out.
    Shared<std::vector<int>> empty;
    static_cast<void>(Shared<std::vector<int>>::release(std::move(empty)));
    EXPECT_TRUE(Shared<std::vector<int>>()->empty());
}

TEST(SharedFacts, TheWorldsHolderCarriesItsFacts) {
    InstalledWorld world;
    // The last four fields differ only in key and kind. Keys 1 to 4 ascend, and the kinds 0, 4, 7
    // and 5 land in buckets 0, 4, 5 and 5, since kinds from 5 up share the last bucket; hence the
    // counts {1, 0, 0, 0, 1, 2}.
    world.items.items = {InstalledWorldItem{{}, 1, 1, 1, 0}, InstalledWorldItem{{}, 1, 1, 2, 4},
                         InstalledWorldItem{{}, 1, 1, 3, 7}, InstalledWorldItem{{}, 1, 1, 4, 5}};
    const Shared<InstalledWorld> holder(world);
    EXPECT_EQ(holder.facts(), installedWorldFactsOf(world));
    EXPECT_TRUE(holder.facts().catalogsWellFormed);
    EXPECT_EQ(holder.facts().itemsByKind, (std::array<uint64_t, 6>{1, 0, 0, 0, 1, 2}));
    EXPECT_FALSE(holder.facts().spawnsSupportCtf);

    // The edit makes the keys 1, 1, 3, 4. Only a holder built afterwards sees it; the earlier one
    // keeps the facts of the content it was given.
    world.items.items[1].key = 1;  // keys no longer ascending
    EXPECT_FALSE(Shared<InstalledWorld>(world).facts().catalogsWellFormed);
    EXPECT_TRUE(holder.facts().catalogsWellFormed);
}

// The allocation on the holder's item counts answers as the walk over the items.
TEST(SharedFacts, ItemCountsGiveTheAllocationOfTheWalk) {
    InstalledWorldItemCatalog items;
    // 118 items over kinds 0 to 6 give 17 of each kind up to 5 and 16 of kind 6, so the last
    // bucket holds 33.
    for (uint16_t key = 0; key < 118; ++key) {
        items.items.push_back(InstalledWorldItem{{}, 1, 1, key, static_cast<uint8_t>(key % 7)});
    }
    InstalledWorld world;
    world.items = items;
    const InstalledWorldFacts facts = installedWorldFactsOf(world);
    for (const QzGamelogicModel::RespawnMode mode :
         {QzGamelogicModel::RespawnMode::ffa, QzGamelogicModel::RespawnMode::ctf,
          QzGamelogicModel::RespawnMode::sacrifice, QzGamelogicModel::RespawnMode::clanArena}) {
        for (const uint32_t noItem : {0u, 1u, 16u, 31u}) {
            for (const bool powerups : {false, true}) {
                // The values lie around the limit of 120 slots. With mask 31 and powerups off no
                // item counts, so in ffa 120 further entities fit and 121 do not; ctf keeps 4
                // slots back, which moves the edge to 116 and 117.
                for (const uint64_t further : {0u, 10u, 40u, 116u, 117u, 120u, 121u}) {
                    Rules rules;
                    rules.mode = mode;
                    rules.noItem = noItem;
                    rules.powerups = powerups;
                    SCOPED_TRACE(testing::Message() << static_cast<int>(mode) << " " << noItem
                                                    << " " << powerups << " " << further);
                    EXPECT_EQ(worldEntityAllocationFits(rules, facts, further),
                              worldEntityAllocationFits(rules, items, further));
                }
            }
        }
    }
}

}  // namespace
}  // namespace SharedTest
}  // namespace QzGameMachine
