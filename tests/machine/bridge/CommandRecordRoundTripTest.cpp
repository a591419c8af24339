// The decoder against the test-side writer, from both sides: every command
// written comes back, every record accepted is written back to its read bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "machine/bridge/CommandRecord.hpp"
#include "machine/bridge/schema/Commands.hpp"
#include "tests/support/CommandRecordRoundTrip.hpp"
#include "tests/support/CommandRecordWriter.hpp"
#include "tests/support/SourceTree.hpp"

namespace QzGameMachine::Bridge::Native {
namespace command_round_trip_test {

using TestSupport::CommandRecord;

// Words that hit the rows' edges often: small values, range ends, halves and
// all ones, as well as anything at all.
uint64_t drawWord(std::mt19937_64& rng) {
    // The list pairs limits with the first value past them. Slot 7 is accepted and 8 refused,
    // input flags end at 2047, and trigger numbers end at 65535. The single high bits are marks
    // inside packed words: bit 48 in the rewind word of fire-weapon, bit 63 in w7 of a latch.
    static constexpr uint64_t edges[] = {0,
                                         1,
                                         2,
                                         3,
                                         4,
                                         5,
                                         7,
                                         8,
                                         16,
                                         17,
                                         31,
                                         32,
                                         42,
                                         63,
                                         64,
                                         65,
                                         255,
                                         256,
                                         2047,
                                         2048,
                                         65535,
                                         65536,
                                         0xFFFF'FFFF,
                                         uint64_t{1} << 32,
                                         uint64_t{1} << 48,
                                         uint64_t{1} << 63,
                                         ~uint64_t{0}};
    // A quarter of the draws goes to each shape, so plain random words, which nearly all fail a
    // range check, don't crowd out the small ones.
    switch (rng() % 4) {
        case 0:
            return edges[rng() % std::size(edges)];
        case 1:
            return rng() & 0xFF;
        // The shift of 0 to 63 varies the bit length, so values of middling size turn up too. The
        // left operand of >> is evaluated before the right since C++17, which keeps the sequence
        // of draws the same for a given seed.
        case 2:
            return rng() >> (rng() % 64);
        default:
            return rng();
    }
}

TEST(CommandRecordRoundTrip, EveryAcceptedRecordComesBackToItsReadBits) {
    // The seed is fixed, so a failing record turns up again at the same step of the next run.
    std::mt19937_64 rng(20261215);
    std::vector<uint8_t> tags;
    // The tags come from the schema table, so a row added there is drawn here without a change to
    // this test.
    for (const auto& row : Schema::commandSchema())
        tags.push_back(static_cast<uint8_t>(row.opcode));
    unsigned accepted = 0;
    for (unsigned i = 0; i < 200000; ++i) {
        CommandRecord record;
        // One record in eight takes any byte as its tag, which also sends tags without a row
        // through the check. The rest pick a tag from the schema, because most random bytes would
        // be refused at once.
        record.tag = (i % 8 == 0) ? static_cast<uint8_t>(rng()) : tags[rng() % tags.size()];
        // A third of the words is forced to zero. Some rows refuse a record over a single non-zero
        // word, and drawWord alone would seldom satisfy them.
        for (auto& w : record.words) w = (rng() % 3 == 0) ? 0 : drawWord(rng);
        const uint64_t epoch = drawWord(rng);
        // An empty result means no fault; otherwise it holds the text printed below. Refused
        // records go through this check as well, and acceptance is counted separately.
        const auto fault = TestSupport::commandRecordRoundTripFault(epoch, record);
        ASSERT_FALSE(fault) << *fault << " (tag " << int{record.tag} << ")";
        if (tryCommandOfRaw(epoch, record.tag, record.words)) ++accepted;
    }
    // One record in ten has to be accepted. Without this floor a decoder that refused nearly
    // everything would still pass the loop.
    EXPECT_GT(accepted, 20000u);
}

TEST(CommandRecordRoundTrip, UnreadBitsComeBackZero) {
    // A latch without a view time drops bits 32 to 62 of w7.
    const CommandRecord latch{62, {1, 2, 3, 4, 5, 6, (uint64_t{0x1234} << 32) | 9}};
    // The record must be accepted despite its stray bits: unread bits are dropped, not refused.
    const auto command = tryCommandOfRaw(0, latch.tag, latch.words);
    ASSERT_TRUE(command);
    const auto written = TestSupport::writeCommandRecord(*command);
    ASSERT_TRUE(written);
    // Bit 63 of w7 is clear, so there is no view time and 0x1234 is not kept. The low half, 9, is
    // the sequence number and comes back.
    EXPECT_EQ(written->words[6], 9u);
    // Name bytes beyond the length, and unread words.
    const CommandRecord name{57, {0, 0, 2, 0xFFFF'FFFF'FFFF'3150, 0xFF, 0, 0}};
    const auto renamed = TestSupport::writeCommandRecord(*tryCommandOfRaw(0, name.tag, name.words));
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->words, (std::array<uint64_t, 7>{0, 0, 2, 0x3150, 0, 0, 0}));
    // Here the length is in w5 and the name in w6 and w7, so the same stray bytes sit two words
    // further on. The 8 and 9 before them are read and must survive.
    const CommandRecord joined{4, {0, 0, 8, 9, 2, 0xFFFF'FFFF'FFFF'3150, 0xFF}};
    const auto activated =
        TestSupport::writeCommandRecord(*tryCommandOfRaw(0, joined.tag, joined.words));
    ASSERT_TRUE(activated);
    EXPECT_EQ(activated->words, (std::array<uint64_t, 7>{0, 0, 8, 9, 2, 0x3150, 0}));
    // A rocket reads four words, the actor and the view. The 7, 8 and 9 after them are accepted
    // but not kept, so they are written as zeros.
    const CommandRecord rocket{18, {1, 1, 5, 6, 7, 8, 9}};
    const auto fired =
        TestSupport::writeCommandRecord(*tryCommandOfRaw(0, rocket.tag, rocket.words));
    ASSERT_TRUE(fired);
    EXPECT_EQ(fired->words, (std::array<uint64_t, 7>{1, 1, 5, 6, 0, 0, 0}));
}

TEST(CommandRecordRoundTrip, CommandsWithoutARecordAreNotWritten) {
    // Both commands are built directly here, and the writer answers with an empty result for them.
    EXPECT_FALSE(TestSupport::writeCommandRecord(Command::allMovement{16}));
    EXPECT_FALSE(TestSupport::writeCommandRecord(Command::installMap{}));
}

// The fuzz seeds are named for what the decoder does with them; a record that
// once found a fault stays there and is checked here on every run.
TEST(CommandRecordRoundTrip, FuzzSeedsDecodeAsTheirNamesSay) {
    const auto folder = qz_test_support::repository_file("tests/fuzz/corpus/command_record");
    unsigned seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        // A seed is 8 bytes of machine epoch, 1 byte of tag and 7 words of 8 bytes, which makes
        // 65. The size is asserted before any indexing, since the reads below rely on it.
        ASSERT_EQ(bytes.size(), 65u);
        const auto wordAt = [&](size_t at) {
            uint64_t w = 0;
            // Bytes are joined lowest first. The cast to uint8_t matters where char is signed:
            // 0xFF would otherwise widen to all ones and spoil the higher bytes.
            for (unsigned i = 0; i < 8; ++i)
                w |= uint64_t{static_cast<uint8_t>(bytes[at + i])} << (8 * i);
            return w;
        };
        CommandRecord record;
        record.tag = static_cast<uint8_t>(bytes[8]);
        // Word i starts at byte 9 + 8i, so the last one covers bytes 57 to 64.
        for (unsigned i = 0; i < 7; ++i) record.words[i] = wordAt(9 + 8 * i);
        const bool accepted = tryCommandOfRaw(wordAt(0), record.tag, record.words).has_value();
        // The comparison works both ways: a seed without the accept- prefix has to be refused.
        EXPECT_EQ(accepted, name.starts_with("accept-"));
        EXPECT_FALSE(TestSupport::commandRecordRoundTripFault(wordAt(0), record));
        ++seeds;
    }
    // An empty or shrunken folder would otherwise pass with little or nothing checked.
    EXPECT_GE(seeds, 53u);
}

}  // namespace command_round_trip_test
}  // namespace QzGameMachine::Bridge::Native
