// The row of cells the core keeps its slots and brains in: a copy shares
// every block, and a write reaches only the row that made it.
#include "machine/types/SharedCells.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace QzGameMachine {
namespace {

using Row = SharedCells<std::string, 4>;

Row numbered() {
    Row row;
    for (std::size_t i = 0; i < Row::size(); ++i) row[i] = "cell " + std::to_string(i);
    return row;
}

TEST(SharedCells, AWriteReachesOnlyTheRowThatMadeIt) {
    const Row original = numbered();
    Row copy = original;
    for (std::size_t i = 0; i < Row::size(); ++i) EXPECT_EQ(copy.block(i), original.block(i));

    copy[2] += " changed";
    EXPECT_EQ(original[2], "cell 2");
    EXPECT_EQ(copy[2], "cell 2 changed");
    EXPECT_NE(copy.block(2), original.block(2));
    // The other cells are still the very blocks they were.
    for (const std::size_t i : {0u, 1u, 3u}) EXPECT_EQ(copy.block(i), original.block(i));

    // A cell the row already owns is written where it is.
    const std::string* owned = copy.block(2).get();
    copy[2] += "!";
    EXPECT_EQ(copy.block(2).get(), owned);
    EXPECT_EQ(copy[2], "cell 2 changed!");
    EXPECT_NE(copy, original);
}

TEST(SharedCells, ReadsShareAndWritesThroughTheRowCopy) {
    const Row original = numbered();
    Row copy = original;
    const Row& view = copy;
    std::string read;
    for (const std::string& cell : view) read += cell;
    EXPECT_EQ(read, "cell 0cell 1cell 2cell 3");
    for (std::size_t i = 0; i < Row::size(); ++i) EXPECT_EQ(copy.block(i), original.block(i));

    // Visiting through a row that may write makes each cell its own.
    for (std::string& cell : copy) cell.push_back('.');
    for (std::size_t i = 0; i < Row::size(); ++i) {
        EXPECT_NE(copy.block(i), original.block(i));
        EXPECT_EQ(copy[i], original[i] + ".");
    }

    // Equal values in different blocks are equal rows.
    Row rebuilt = numbered();
    EXPECT_NE(rebuilt.block(0), original.block(0));
    EXPECT_EQ(rebuilt, original);
}

TEST(SharedCells, DefaultRowsShareOneBlockThatNoWriteReaches) {
    Row a;
    Row b;
    EXPECT_EQ(a.block(0), b.block(3));
    a[0] = "written";
    EXPECT_EQ(b[0], "");
    EXPECT_EQ(Row{}[0], "");
}

TEST(SharedCells, AMoveAssignmentLeavesTheSourceAWholeRow) {
    Row target = numbered();
    Row source;
    source[1] = "from source";
    target = std::move(source);
    EXPECT_EQ(target[1], "from source");
    EXPECT_EQ(source[1], "cell 1");  // what the target held
    source[1] = "again";
    EXPECT_EQ(target[1], "from source");
}

// Copies written on threads of their own: each sees its own writes and
// the shared original none of them.
TEST(SharedCells, CopiesWrittenOnOtherThreadsStayApart) {
    const Row original = numbered();
    std::vector<Row> copies(4, original);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < copies.size(); ++t) {
        threads.emplace_back([&copies, t] {
            for (int round = 0; round < 200; ++round) {
                Row next = copies[t];
                next[t % Row::size()] += static_cast<char>('a' + t);
                copies[t] = std::move(next);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(original, numbered());
    for (std::size_t t = 0; t < copies.size(); ++t) {
        EXPECT_EQ(copies[t][t],
                  "cell " + std::to_string(t) + std::string(200, static_cast<char>('a' + t)));
    }
}

}  // namespace
}  // namespace QzGameMachine
