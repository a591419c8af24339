/*
 * Checks the encoding and decoding of a Parameters block and how its entries are stored and read.
 * Expected bytes are mostly built with append_u32 and append_entry, or spelled out, rather than
 * taken from encode, so an error shared by encode and decode can't hide. The failure cases compare
 * exact error fields and require well_formed to agree with decode. In address-sanitizer builds a
 * malloc hook feeds two shared counters, which limit what a refused decode may allocate; in other
 * builds that one check is skipped.
 */
#include "protocol/parameters.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace qz_protocol {
namespace parameters_test {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Writes the low byte first whatever the host's byte order, since it shifts the value instead of
// copying its memory: 258 becomes 02 01 00 00.
void append_u32(Bytes& out, std::uint32_t value) {
    for (unsigned i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// One encoded entry, written from the wire table.
void append_entry(Bytes& out, std::string_view key, std::string_view value) {
    // Both lengths come before both byte strings, so an entry has a fixed 8-byte head. "a" with
    // "1" takes 8 + 1 + 1 = 10 bytes.
    append_u32(out, static_cast<std::uint32_t>(key.size()));
    append_u32(out, static_cast<std::uint32_t>(value.size()));
    out.insert(out.end(), key.begin(), key.end());
    out.insert(out.end(), value.begin(), value.end());
}

// Reports the keys as iteration over the entries yields them, so a test can compare order as well
// as content.
std::vector<std::string> keys_in_order(const Parameters& block) {
    std::vector<std::string> keys;
    for (const auto& entry : block.entries) keys.push_back(entry.first);
    return keys;
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator reports every allocation: the decode tests below
// add up what a decode asks for.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));

// The hook sees every allocation in the process, so this flag limits the sum to the time of one
// decode. Both variables are atomic because any thread may allocate and so run the hook.
std::atomic<bool> counting_allocations{false};
std::atomic<std::size_t> counted_allocation_bytes{0};

void count_allocation(const volatile void*, std::size_t size) {
    if (counting_allocations.load(std::memory_order_relaxed)) {
        counted_allocation_bytes.fetch_add(size, std::memory_order_relaxed);
    }
}
void ignore_free(const volatile void*) {}

// The bytes allocated while decoding `buffer`; nullopt without the sanitizer.
std::optional<std::size_t> bytes_allocated_by_decode(const Bytes& buffer) {
    // A function-local static runs the installation once, however many buffers are measured. The
    // hooks then stay in place, and only the flag decides what is counted.
    static const bool installed =
        __sanitizer_install_malloc_and_free_hooks(count_allocation, ignore_free) != 0;
    if (!installed) return std::nullopt;
    // The sum is cleared before counting starts and the flag is dropped before the expectation
    // runs. Otherwise bytes from an earlier call, or from GoogleTest itself, would be charged to
    // this decode.
    counted_allocation_bytes = 0;
    counting_allocations = true;
    const auto decoded = Parameters::decode(buffer);
    counting_allocations = false;
    EXPECT_FALSE(decoded.has_value());
    return counted_allocation_bytes.load();
}
#else
// Without the hooks the decode must still be refused, but nullopt tells the caller that there is
// no sum to compare.
std::optional<std::size_t> bytes_allocated_by_decode(const Bytes& buffer) {
    EXPECT_FALSE(Parameters::decode(buffer).has_value());
    return std::nullopt;
}
#endif

TEST(ParametersTest, KeysOrderBytewiseAsUnsignedWithPrefixesFirst) {
    // The third row needs bytes compared as unsigned: as signed chars, 0x80 and 0xFF are -128 and
    // -1 and would sort before "a". The fourth has the empty key, a prefix of every key, which
    // must come first.
    const std::vector<std::vector<std::string>> inserted_orders = {
        {"b", "a"},
        {"ab", "a"},
        {"\xFF", "\x80", "a"},
        {"abc", "ab", "", "b", "a"},
    };
    const std::vector<std::vector<std::string>> expected_orders = {
        {"a", "b"},
        {"a", "ab"},
        {"a", "\x80", "\xFF"},
        {"", "a", "ab", "abc", "b"},
    };
    for (std::size_t i = 0; i < inserted_orders.size(); ++i) {
        SCOPED_TRACE(i);
        Parameters block;
        for (const auto& key : inserted_orders[i]) block.insert(key, "v");
        EXPECT_EQ(keys_in_order(block), expected_orders[i]);
    }
}

TEST(ParametersTest, InsertReplacesAndEachFormStoresTheBytes) {
    Parameters block;
    const std::uint8_t raw[] = {0xFF, 0xFE};
    block.insert("k", std::span<const std::uint8_t>(raw));
    EXPECT_EQ(block.get_bytes("k"), (Bytes{0xFF, 0xFE}));
    std::string owned = "owned";
    block.insert("k", std::move(owned));
    EXPECT_EQ(block.get("k"), "owned");
    block.insert("k", std::string_view("borrowed"));
    EXPECT_EQ(block.get("k"), "borrowed");
    // Three inserts under one key leave one entry, so each form replaced the value and none added
    // a twin.
    EXPECT_EQ(block.entries.size(), 1u);
}

TEST(ParametersTest, GetAnswersTextOnlyForUtf8AndGetBytesAnswersTheBytes) {
    Parameters block;
    const std::uint8_t not_utf8[] = {0xFF, 0xFE};
    block.insert("raw", std::span<const std::uint8_t>(not_utf8));
    // A valid two-byte sequence, to show that get accepts more than ASCII.
    block.insert("text", "h\xC3\xA9llo");
    block.insert("empty", "");
    // C0 AF spells "/" in two bytes where one is enough, which UTF-8 forbids.
    block.insert("overlong", "\xC0\xAF");
    // ED A0 80 would be U+D800, a surrogate, which is not a character UTF-8 may carry.
    block.insert("surrogate", "\xED\xA0\x80");
    // E2 opens a three-byte sequence, but only two bytes are there.
    block.insert("cut", "\xE2\x82");

    EXPECT_EQ(block.get("raw"), std::nullopt);
    EXPECT_EQ(block.get_bytes("raw"), (Bytes{0xFF, 0xFE}));
    EXPECT_EQ(block.get("text"), "h\xC3\xA9llo");
    // An empty value is valid text and must stay distinct from a missing key, which answers
    // nullopt.
    EXPECT_EQ(block.get("empty"), "");
    EXPECT_EQ(block.get("overlong"), std::nullopt);
    EXPECT_EQ(block.get("surrogate"), std::nullopt);
    EXPECT_EQ(block.get("cut"), std::nullopt);
    EXPECT_EQ(block.get("missing"), std::nullopt);
    EXPECT_EQ(block.get_bytes("missing"), std::nullopt);
}

TEST(ParametersTest, EncodesTheWireExamplesByteForByte) {
    Parameters message;
    message.insert("msg", "hi");
    // Read as four-byte words: 1 entry, key length 3, value length 2, then "msg" and "hi" with no
    // terminator or padding.
    EXPECT_EQ(message.encode(),
              (Bytes{0x01, 0, 0, 0, 0x03, 0, 0, 0, 0x02, 0, 0, 0, 0x6D, 0x73, 0x67, 0x68, 0x69}));

    EXPECT_EQ(Parameters{}.encode(), (Bytes{0, 0, 0, 0}));

    // Inserted after "msg" but expected before it below, because encoding follows key order and
    // not insertion order.
    message.insert("info", "");
    const Bytes tagged = encode_tagged(15, message);
    // The tag 15 takes one byte ahead of the ordinary block. The size is 1 + 4 for tag and count,
    // 12 for "info" with its empty value and 13 for "msg", 30 in all.
    EXPECT_EQ(tagged,
              (Bytes{0x0F, 0x02, 0,    0, 0, 0x04, 0,    0, 0, 0, 0,    0,    0,    0x69, 0x6E,
                     0x66, 0x6F, 0x03, 0, 0, 0,    0x02, 0, 0, 0, 0x6D, 0x73, 0x67, 0x68, 0x69}));
    // Equal capacity and size show that the buffer holds no spare room from growing step by step.
    EXPECT_EQ(tagged.capacity(), tagged.size());
    EXPECT_EQ((TaggedParameters{S2CType::Message, message}.encode_s2c()), tagged);

    // 15050 is 0x3ACA, sent low byte first in two bytes after the type byte 0x11.
    EXPECT_EQ(encode_heartbeat_packet(15050), (Bytes{0x11, 0xCA, 0x3A}));
}

struct DecodeFailureCase {
    const char* name;
    Bytes buffer;
    ParametersDecodeError expected;
};

TEST(ParametersTest, DecodeRefusesEachCutWithItsExactFields) {
    // The one entry ends at byte 14, the end of the buffer, so reading the second entry's key
    // length needs 4 bytes and finds 0.
    Bytes two_announced_one_present;
    append_u32(two_announced_one_present, 2);
    append_entry(two_announced_one_present, "a", "1");

    Bytes value_length_cut;  // L = 10, p = 4: 2 bytes of the value length
    append_u32(value_length_cut, 1);
    append_u32(value_length_cut, 1);
    value_length_cut.insert(value_length_cut.end(), {0, 0});

    Bytes key_cut;
    append_u32(key_cut, 1);
    append_u32(key_cut, 5);
    append_u32(key_cut, 0);
    key_cut.insert(key_cut.end(), {'a', 'b'});

    // The key takes "k", so 3 of the 7 announced value bytes remain. The available count is
    // measured from the field being read, not from the start of the buffer.
    Bytes value_cut;
    append_u32(value_cut, 1);
    append_u32(value_cut, 1);
    append_u32(value_cut, 7);
    value_cut.insert(value_cut.end(), {'k', 'v', 'v', 'v'});

    // Of the five bytes after the first entry, four are a key length of 0 and one is left for the
    // value length.
    Bytes second_entry_lengths_cut;  // p = 14 after one entry, L = 19
    append_u32(second_entry_lengths_cut, 2);
    append_entry(second_entry_lengths_cut, "a", "1");
    second_entry_lengths_cut.insert(second_entry_lengths_cut.end(), {0, 0, 0, 0, 9});

    const std::vector<DecodeFailureCase> cases = {
        {"empty", {}, ParametersDecodeError::truncated(4, 0)},
        {"three bytes", {0, 0, 0}, ParametersDecodeError::truncated(4, 3)},
        {"trailing byte", {0, 0, 0, 0, 0xFF}, ParametersDecodeError::trailing_bytes(1)},
        {"two announced, one present", two_announced_one_present,
         ParametersDecodeError::truncated(4, 0)},
        {"value length cut", value_length_cut, ParametersDecodeError::truncated(4, 2)},
        {"second entry's value length cut", second_entry_lengths_cut,
         ParametersDecodeError::truncated(4, 1)},
        {"key cut", key_cut, ParametersDecodeError::truncated(5, 2)},
        {"value cut", value_cut, ParametersDecodeError::truncated(7, 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = Parameters::decode(c.buffer);
        // A fatal assertion, so that error() is not read from a result that holds a value.
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error(), c.expected) << debug_form(decoded.error());
        EXPECT_FALSE(Parameters::well_formed(c.buffer));
    }
}

TEST(ParametersTest, DecodeOrdersEntriesAndKeepsTheLaterOfTwinKeys) {
    EXPECT_EQ(Parameters::decode(Bytes{0, 0, 0, 0}), Parameters{});

    // Unsorted input is accepted, but encoding the result gives the sorted form, so a decode and
    // encode need not return the same bytes.
    Bytes unordered;
    append_u32(unordered, 2);
    append_entry(unordered, "b", "2");
    append_entry(unordered, "a", "1");
    const auto decoded = Parameters::decode(unordered);
    ASSERT_TRUE(decoded.has_value());
    Bytes ordered;
    append_u32(ordered, 2);
    append_entry(ordered, "a", "1");
    append_entry(ordered, "b", "2");
    EXPECT_EQ(decoded->encode(), ordered);

    // The announced count is the number of entries on the wire, twins included, so 2 here becomes
    // a block of 1.
    Bytes twice;
    append_u32(twice, 2);
    append_entry(twice, "x", "first");
    append_entry(twice, "x", "second");
    const auto kept = Parameters::decode(twice);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->entries.size(), 1u);
    EXPECT_EQ(kept->get("x"), "second");

    // Keys and values are bytes: zeros and non-text survive the round trip.
    Bytes binary;
    append_u32(binary, 1);
    // The explicit lengths matter: built from the bare literal, a string_view stops at the first
    // zero byte and the key would be empty.
    append_entry(binary, std::string_view("\0k", 2), std::string_view("\xFF\0\x01", 3));
    const auto binary_block = Parameters::decode(binary);
    ASSERT_TRUE(binary_block.has_value());
    EXPECT_EQ(binary_block->encode(), binary);

    for (const Bytes* block : {&unordered, &twice, &binary}) {
        EXPECT_TRUE(Parameters::well_formed(*block));
    }
    EXPECT_TRUE(Parameters::well_formed(Bytes{0, 0, 0, 0}));
}

TEST(ParametersTest, HugeAnnouncedCountsAndLengthsAllocateNothing) {
    Bytes huge_count;
    append_u32(huge_count, 0xFFFFFFFFu);
    Bytes huge_key;
    append_u32(huge_key, 1);
    append_u32(huge_key, 0xFFFFFFFFu);
    append_u32(huge_key, 0);
    // The one key byte is present and is consumed first, so the value finds 0 bytes available, not
    // 1.
    Bytes huge_value;
    append_u32(huge_value, 1);
    append_u32(huge_value, 1);
    append_u32(huge_value, 0xFFFFFFFFu);
    huge_value.push_back('k');

    EXPECT_EQ(Parameters::decode(huge_count).error(), ParametersDecodeError::truncated(4, 0));
    EXPECT_EQ(Parameters::decode(huge_key).error(),
              ParametersDecodeError::truncated(0xFFFFFFFFu, 0));
    EXPECT_EQ(Parameters::decode(huge_value).error(),
              ParametersDecodeError::truncated(0xFFFFFFFFu, 0));
    // The buffers hold 4, 12 and 13 bytes. Reserving room for an announced count or length of
    // 0xFFFFFFFF before checking it against the input would go far past these limits.
    for (const Bytes* buffer : {&huge_count, &huge_key, &huge_value}) {
        EXPECT_FALSE(Parameters::well_formed(*buffer));
        const auto allocated = bytes_allocated_by_decode(*buffer);
        if (allocated) {
            EXPECT_LE(*allocated, buffer->size());
        }
    }
}

TEST(ParametersTest, ErrorsHaveTheirDebugForms) {
    EXPECT_EQ(debug_form(ParametersDecodeError::truncated(4, 3)),
              "Truncated { needed: 4, available: 3 }");
    EXPECT_EQ(debug_form(ParametersDecodeError::trailing_bytes(1)), "TrailingBytes { count: 1 }");
    EXPECT_EQ(debug_form(ParametersDecodeError::length_overflow()), "LengthOverflow");
}

}  // namespace parameters_test
}  // namespace qz_protocol
