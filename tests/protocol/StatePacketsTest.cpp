/*
 * Checks the run-length code of game state images and the full and delta packets that carry it.
 * Fixed examples pin the code's bytes, random images go through the encoder and back through the
 * test decoder, and a reused StatePacketEncoder is compared with a plainly written reference. A
 * delta packet carries the code of the XOR of two images of equal length, so applying it needs the
 * same base. The random tests use fixed seeds, which makes a failing round repeatable.
 */
#include "protocol/state_packets.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "protocol/legacy_wire.hpp"
#include "tests/support/StatePacketDecoder.hpp"

namespace qz_protocol::legacy_wire {
namespace state_packets_test {

using Bytes = std::vector<std::uint8_t>;

// The parentheses pick the count-and-value constructor; braces would ask for a list of two bytes.
Bytes repeated(std::size_t count, std::uint8_t byte) {
    return Bytes(count, byte);
}

// Data in which every value but `absent` occurs, twice, away from runs.
Bytes every_value_but(int absent) {
    // Values go up within a round, so neighbours always differ and no run forms, even where 255
    // meets the start of the second round. Leaving out one value gives 2 * 255 = 510 bytes.
    Bytes data;
    for (int round = 0; round < 2; ++round) {
        for (int value = 0; value < 256; ++value) {
            if (value != absent) data.push_back(static_cast<std::uint8_t>(value));
        }
    }
    return data;
}

// Builds the expected 20-byte header: five 32-bit words, low byte first, beginning with 13. The
// length counts only the code after the header, and a full packet has 0 for both delta and base.
Bytes header(std::uint32_t length, std::uint32_t sequence, std::uint32_t delta,
             std::uint32_t base) {
    Bytes out;
    for (const std::uint32_t word : {13u, length, sequence, delta, base}) {
        for (unsigned i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    }
    return out;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(StatePacketsTest, RunLengthCodeOfThePartsExamples) {
    // The code starts with its escape, the lowest absent value here, then stores a run as escape,
    // count - 1 and byte. From 129 on the count takes two bytes, high byte first with its top bit
    // set: 200 gives 199 = 0x00C7, written 80 C7, and 16952 gives 0x4237, written C2 37. A run
    // stops at 32768, so 32772 sevens become a full run and a run of 4, while 32769 leave a single
    // literal.
    struct CodeCase {
        const char* name;
        Bytes data;
        Bytes code;
    };
    // 0x07 four times with the escape 0 (0x07 occurs, 0 does not).
    const std::vector<CodeCase> cases = {
        {"empty", {}, {}},
        {"one zero", {0x00}, {0x01, 0x00}},
        {"one five", {0x05}, {0x00, 0x05}},
        {"three sevens", repeated(3, 0x07), {0x00, 0x07, 0x07, 0x07}},
        {"four sevens", repeated(4, 0x07), {0x00, 0x00, 0x03, 0x07}},
        {"two sevens", repeated(2, 0x07), {0x00, 0x07, 0x07}},
        {"128 sevens", repeated(128, 0x07), {0x00, 0x00, 0x7F, 0x07}},
        {"129 sevens", repeated(129, 0x07), {0x00, 0x00, 0x80, 0x80, 0x07}},
        {"200 sevens", repeated(200, 0x07), {0x00, 0x00, 0x80, 0xC7, 0x07}},
        {"32768 sevens", repeated(32768, 0x07), {0x00, 0x00, 0xFF, 0xFF, 0x07}},
        {"32769 sevens", repeated(32769, 0x07), {0x00, 0x00, 0xFF, 0xFF, 0x07, 0x07}},
        {"32772 sevens", repeated(32772, 0x07), {0x00, 0x00, 0xFF, 0xFF, 0x07, 0x00, 0x03, 0x07}},
        {"zero image", repeated(16952, 0x00), {0x01, 0x01, 0xC2, 0x37, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rle_compress(c.data), c.code);
    }
}

TEST(StatePacketsTest, TheEscapeIsTheLeastFrequentValueAndCostsOneByteAlone) {
    // Every value present; 0x42 occurs once less than the rest.
    Bytes base = every_value_but(0x42);
    // The data is now 510 + 1 bytes long. With all 256 values present there is no free escape, so
    // the rarest one must serve.
    base.push_back(0x42);
    // Lowest on a tie: with 0x42 and 0x43 equally rare, 0x42 wins.
    Bytes tie = every_value_but(0x42);
    // Removes both copies of 0x43 so that one can be put back. It goes in ahead of 0x42, which
    // shows that the lower value wins the tie and not the one seen first.
    std::erase(tie, std::uint8_t{0x43});
    tie.push_back(0x43);
    tie.push_back(0x42);

    const auto lone = rle_compress(base);
    // Guards the lone[0] below, which has no meaning on an empty code.
    ASSERT_FALSE(lone.empty());
    EXPECT_EQ(lone[0], 0x42);
    EXPECT_EQ(lone.size(), base.size() + 2);  // the escape, and E 00 for the lone E
    EXPECT_EQ(Bytes(lone.end() - 2, lone.end()), (Bytes{0x42, 0x00}));
    EXPECT_EQ(rle_compress(tie)[0], 0x42);

    // One or two escape bytes are written as the escape and count - 1 with no byte after them.
    // From three on the byte follows, as in any other run.
    const Bytes tails[] = {{0x42}, {0x42, 0x42}, {0x42, 0x42, 0x42}, {0x42, 0x42, 0x42, 0x42}};
    const Bytes codes[] = {{0x42, 0x00}, {0x42, 0x01}, {0x42, 0x02, 0x42}, {0x42, 0x03, 0x42}};
    // Each call of every_value_but adds two copies, so the others occur six times and the longest
    // tail, four, stays rarer. The bytes before the tail end in 0xFF, so the tail is a run of its
    // own and its token ends the code.
    for (std::size_t i = 0; i < std::size(tails); ++i) {
        SCOPED_TRACE(i);
        // Six copies of every other value keep 0x42 the rarest.
        Bytes data = concat(concat(every_value_but(0x42), every_value_but(0x42)),
                            concat(every_value_but(0x42), tails[i]));
        const auto code = rle_compress(data);
        ASSERT_EQ(code[0], 0x42);
        EXPECT_EQ(Bytes(code.end() - static_cast<std::ptrdiff_t>(codes[i].size()), code.end()),
                  codes[i]);
    }
}

TEST(StatePacketsTest, WriteRepAppendsEachTokenForm) {
    // For a byte other than the escape a short run token costs three bytes, so three copies stay
    // literal and the token starts to pay at four. The escape itself can't be literal and needs a
    // token from one copy on.
    struct RepCase {
        std::uint8_t byte;
        std::size_t count;
        Bytes token;
    };
    const std::uint8_t e = 0xEE;
    const std::vector<RepCase> cases = {
        {e, 1, {e, 0x00}},
        {e, 2, {e, 0x01}},
        {e, 3, {e, 0x02, e}},
        {e, 4, {e, 0x03, e}},
        {0x07, 1, {0x07}},
        {0x07, 3, {0x07, 0x07, 0x07}},
        {0x07, 4, {e, 0x03, 0x07}},
        {0x07, 200, {e, 0x80, 0xC7, 0x07}},
        {0x07, 32768, {e, 0xFF, 0xFF, 0x07}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        // The leading 0x99 must survive, which shows that the function appends and doesn't clear
        // or overwrite its output.
        Bytes out = {0x99};
        rle_write_rep(out, e, c.byte, c.count);
        EXPECT_EQ(out, concat({0x99}, c.token));
    }
}

TEST(StatePacketsTest, FullAndDeltaPacketsOfAZeroImage) {
    // All 16952 zeros fit in one run, so the packet is the 20-byte header and 5 bytes of code.
    const Bytes image(16952, 0);
    const Bytes code = {0x01, 0x01, 0xC2, 0x37, 0x00};
    const auto full = encode_full_state_packet(77, image);
    EXPECT_EQ(full, concat(header(5, 77, 0, 0), code));
    EXPECT_EQ(full.size(), 25u);
    EXPECT_EQ(full.capacity(), full.size());

    // Equal images differ by zero everywhere, whatever they contain, so the delta has the same
    // code as the zero image above. Filling them with 0x5A shows that the difference is coded and
    // not the image.
    const Bytes same(16952, 0x5A);
    const auto delta = encode_delta_state_packet(78, 70, same, same);
    ASSERT_TRUE(delta.has_value());
    EXPECT_EQ(*delta, concat(header(5, 78, 1, 70), code));
    EXPECT_EQ(delta->capacity(), delta->size());
}

TEST(StatePacketsTest, DeltaOfImagesOfTwoLengthsIsRefused) {
    // Lengths that differ by one byte must already be refused. The base is reported as previous
    // and the new image as current, so swapped arguments would show in the error.
    const Bytes base(16952, 0);
    const Bytes image(16951, 0);
    const auto delta = encode_delta_state_packet(2, 1, base, image);
    ASSERT_FALSE(delta.has_value());
    EXPECT_EQ(delta.error(), StateDeltaError::length_mismatch(16952, 16951));
    EXPECT_EQ(display(delta.error()),
              "state delta length mismatch: previous 16952 bytes, current 16951 bytes");
    EXPECT_EQ(debug_form(delta.error()), "LengthMismatch { previous: 16952, current: 16951 }");
}

// One byte is for the leading escape. The rarest of 256 values occurs at most n / 256 times, and
// each occurrence adds at most one byte, since a lone escape takes two. For n = 16952 the bound is
// 16952 + 66 + 1 = 17019.
std::size_t code_bound(std::size_t n) {
    return n + n / 256 + 1;
}

// Images that strain the code: random bytes, long runs of random length, and
// few distinct values so that the escape byte must occur in the data.
Bytes random_image(std::mt19937_64& random, std::size_t length) {
    Bytes image;
    image.reserve(length);
    // Drawn once, so a whole image keeps one style.
    const int style = static_cast<int>(random() % 3);
    while (image.size() < length) {
        const std::size_t room = length - image.size();
        if (style == 0) {
            image.push_back(static_cast<std::uint8_t>(random()));
        } else if (style == 1) {
            // Runs can reach 40000, past the 32768 limit, so that splitting is exercised. The room
            // left caps them, and it is at least 1 inside the loop, so the modulo never divides by
            // zero.
            const std::size_t run = 1 + random() % std::min<std::size_t>(room, 40000);
            image.insert(image.end(), run, static_cast<std::uint8_t>(random() % 4));
        } else {
            // Every value present, a few of them in short runs.
            image.push_back(static_cast<std::uint8_t>(image.size() % 256));
            // One byte was just pushed, so with room above 3 up to three zeros still fit within
            // the length.
            if (random() % 8 == 0 && room > 3) image.insert(image.end(), 1 + random() % 3, 0);
        }
    }
    image.resize(length);
    return image;
}

TEST(StatePacketsTest, RandomImagesAndSparseDeltasDecodeBackWithinTheBound) {
    std::mt19937_64 random(0x51'5157'0051ull);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        // The first 40 rounds use the real state size and the last 20 any length from 1 to 70000.
        // It is never 0, which the random index below relies on.
        const std::size_t length = round < 40 ? legacy_game_state_size : 1 + random() % 70000;
        const Bytes base = random_image(random, length);
        Bytes image = base;
        // Up to 399 writes keep the delta sparse. Some may hit the same place or write the value
        // already there, so this is an upper limit on the changed bytes.
        const std::size_t changes = random() % 400;
        for (std::size_t i = 0; i < changes; ++i) {
            image[random() % length] = static_cast<std::uint8_t>(random());
        }
        const auto sequence = static_cast<std::uint32_t>(random());
        const auto base_sequence = static_cast<std::uint32_t>(random());

        const auto code = rle_compress(image);
        EXPECT_LE(code.size(), code_bound(length));
        EXPECT_EQ(qz_test_support::rle_decompress(code, length), image);

        const auto full = encode_full_state_packet(sequence, image);
        const auto decoded_full = qz_test_support::decode_state_packet(full, length);
        ASSERT_TRUE(decoded_full.has_value());
        EXPECT_EQ(decoded_full->type_word, 13u);
        // The header's length word leaves out the 20 bytes of the header itself.
        EXPECT_EQ(decoded_full->code_length, full.size() - 20);
        EXPECT_LE(decoded_full->code_length, code_bound(length));
        EXPECT_EQ(decoded_full->sequence, sequence);
        EXPECT_EQ(decoded_full->delta_flag, 0u);
        EXPECT_EQ(decoded_full->base_sequence, 0u);
        // A full packet is applied to an empty base, while the delta below rebuilds the image only
        // from the base it was made with.
        EXPECT_EQ(qz_test_support::apply_state_packet(*decoded_full, {}), image);

        const auto delta = encode_delta_state_packet(sequence, base_sequence, base, image).value();
        const auto decoded_delta = qz_test_support::decode_state_packet(delta, length);
        ASSERT_TRUE(decoded_delta.has_value());
        EXPECT_EQ(decoded_delta->code_length, delta.size() - 20);
        EXPECT_LE(decoded_delta->code_length, code_bound(length));
        EXPECT_EQ(decoded_delta->sequence, sequence);
        EXPECT_EQ(decoded_delta->delta_flag, 1u);
        EXPECT_EQ(decoded_delta->base_sequence, base_sequence);
        EXPECT_EQ(qz_test_support::apply_state_packet(*decoded_delta, base), image);
    }
}

// The code written the plain way: a histogram for the escape, then each run
// of at most 32,768 equal bytes found one byte at a time.
Bytes reference_code(const Bytes& data) {
    // Empty data has an empty code, without even the escape byte.
    if (data.empty()) return {};
    std::array<std::size_t, 256> counts{};
    for (const std::uint8_t byte : data) ++counts[byte];
    // Starting at 0 and replacing only on a strictly smaller count keeps the lowest value on a
    // tie. Absent values count 0 and so win over any that occur.
    std::size_t escape = 0;
    for (std::size_t value = 1; value < 256; ++value)
        if (counts[value] < counts[escape]) escape = value;
    Bytes out{static_cast<std::uint8_t>(escape)};
    for (std::size_t i = 0; i < data.size();) {
        std::size_t end = i;
        while (end < data.size() && end - i < rle_max_run && data[end] == data[i]) ++end;
        // A single byte that is not the escape is its own literal. The rest goes through
        // rle_write_rep, the function under test, so this reference checks the choice of escape
        // and the splitting into runs; WriteRepAppendsEachTokenForm pins the token bytes.
        if (end - i == 1 && data[i] != escape) {
            out.push_back(data[i]);
        } else {
            rle_write_rep(out, static_cast<std::uint8_t>(escape), data[i], end - i);
        }
        i = end;
    }
    return out;
}

// One encoder through images of every kind and of shrinking and growing
// lengths: what it kept from a packet never shows in the next, and every
// packet is the plain code's.
TEST(StatePacketsTest, AReusedEncoderWritesThePlainCodeOfEveryPacket) {
    std::mt19937_64 random(0x0E4C'0DE5ull);
    // Lives outside the loop on purpose: a new encoder per round could not show leftovers from a
    // longer packet.
    StatePacketEncoder encoder;
    for (int round = 0; round < 80; ++round) {
        SCOPED_TRACE(round);
        // Cycles through the state size, a length below 300 and one up to 70000, so short packets
        // follow long ones. The short kind may be 0, hence the length check before the random
        // index below.
        const std::size_t length = round % 3 == 0   ? legacy_game_state_size
                                   : round % 3 == 1 ? random() % 300
                                                    : 1 + random() % 70000;
        const Bytes base = random_image(random, length);
        Bytes image = base;
        for (std::size_t i = 0, changes = random() % 300; i < changes && length > 0; ++i)
            image[random() % length] = static_cast<std::uint8_t>(random());
        Bytes difference(length);
        for (std::size_t i = 0; i < length; ++i)
            difference[i] = static_cast<std::uint8_t>(image[i] ^ base[i]);
        const auto sequence = static_cast<std::uint32_t>(random());

        const auto full = encoder.full(sequence, image);
        const Bytes full_code = reference_code(image);
        // Compared before delta runs on the same encoder, so the check doesn't depend on the
        // packet outliving that call.
        EXPECT_EQ(Bytes(full.begin(), full.end()),
                  concat(header(static_cast<std::uint32_t>(full_code.size()), sequence, 0, 0),
                         full_code));
        EXPECT_EQ(rle_compress(image), full_code);

        // For a sequence below 3 the subtraction wraps, as unsigned arithmetic does: 1 - 3 is
        // 0xFFFFFFFE. The expected header wraps the same way.
        const auto delta = encoder.delta(sequence, sequence - 3, base, image);
        ASSERT_TRUE(delta.has_value());
        const Bytes delta_code = reference_code(difference);
        EXPECT_EQ(
            Bytes(delta->begin(), delta->end()),
            concat(header(static_cast<std::uint32_t>(delta_code.size()), sequence, 1, sequence - 3),
                   delta_code));
    }
    const Bytes shorter(10, 0);
    const Bytes longer(11, 0);
    const auto refused = encoder.delta(1, 0, longer, shorter);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), StateDeltaError::length_mismatch(11, 10));
}

TEST(StatePacketsTest, TheTestDecoderRefusesBrokenCodesAndHeaders) {
    const Bytes cut_codes[] = {
        {0x00, 0x00},              // escape without its count
        {0x00, 0x00, 0x05},        // run without its byte
        {0x00, 0x00, 0x80},        // long count without its low byte
        {0x00, 0x00, 0x80, 0x10},  // long count that fits the short form
    };
    for (const auto& code : cut_codes) {
        EXPECT_EQ(qz_test_support::rle_decompress(code, 100000), std::nullopt);
    }
    // The count byte 9 means ten sevens, one more than the length of 9 that the caller allows.
    EXPECT_EQ(qz_test_support::rle_decompress(Bytes{0x00, 0x00, 0x09, 0x07}, 9), std::nullopt);

    const Bytes image(100, 3);
    auto packet = encode_full_state_packet(1, image);
    ASSERT_TRUE(qz_test_support::decode_state_packet(packet, 100).has_value());
    EXPECT_FALSE(qz_test_support::decode_state_packet(packet, 99).has_value());
    // Byte 4 is the low byte of the length word. The code is 4 bytes long (00 00 63 03), so the
    // header now claims 5 and no longer matches the packet.
    packet[4] = static_cast<std::uint8_t>(packet[4] + 1);
    EXPECT_FALSE(qz_test_support::decode_state_packet(packet, 100).has_value());
}

}  // namespace state_packets_test
}  // namespace qz_protocol::legacy_wire
