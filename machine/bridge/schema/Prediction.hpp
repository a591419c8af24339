// Reference data of the client-prediction records and the limits of the
// legacy game-state image. Nothing reads them at run time but the start-up,
// which sizes the input record from its row.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace QzGameMachine::Bridge::Schema {

enum class PredictionScalar : uint8_t { u8, bool_, u16, i16, u32, i32, u64, f32, f64 };

// Bytes of one value.
constexpr uint64_t widthOf(PredictionScalar scalar) {
    constexpr std::array<uint64_t, 9> widths = {1, 1, 2, 2, 4, 4, 8, 4, 8};
    return widths[static_cast<size_t>(scalar)];
}

// "u8", "bool", …, "f64".
std::string_view predictionScalarName(PredictionScalar scalar);

// A scalar of count values (1, or 3 for a vector), or an array of records of
// another kind whose length an earlier scalar of the record holds.
struct PredictionItem {
    enum class Form : uint8_t { scalar, array };

    Form form = Form::scalar;
    std::string_view name;
    uint64_t count = 1;                            // scalar
    PredictionScalar type = PredictionScalar::u8;  // scalar
    std::string_view countField;                   // array
    std::string_view element;                      // array

    static constexpr PredictionItem scalar(std::string_view n, uint64_t c, PredictionScalar t) {
        return {Form::scalar, n, c, t, {}, {}};
    }
    static constexpr PredictionItem array(std::string_view n, std::string_view countedBy,
                                          std::string_view of) {
        return {Form::array, n, 0, PredictionScalar::u8, countedBy, of};
    }
};

struct PredictionRecordSpec {
    std::string_view name;
    std::span<const PredictionItem> items;
};

// The prediction interface's binary header; no part of the system gives the
// numbers and bytes a meaning beyond their values and order.
struct PredictionBinarySpec {
    std::array<uint64_t, 9> numbers;
    uint16_t version = 0;
    std::array<char, 4> magic;
    std::array<uint8_t, 4> furtherBytes;
};

inline constexpr PredictionBinarySpec predictionBinarySchema{
    {12, 67108864, 1048576, 65536, 1048576, 65536, 256, 65536, 192},
    3,
    {'Q', 'Z', 'P', 'D'},
    {1, 3, 5, 6},
};

// The legacy game-state image: bytes, player records, entity records, and
// the legacy protocol's sound table (not the 21 sound kinds of the lines).
inline constexpr uint64_t legacyGameStateSize = 16952;
inline constexpr uint64_t legacyMaxPlayers = 8;
inline constexpr uint64_t legacyMaxEntities = 128;
inline constexpr uint64_t legacySoundCount = 27;

std::span<const PredictionRecordSpec> predictionRecordSchema();

// The first record whose name is byte-for-byte equal.
std::optional<PredictionRecordSpec> tryPredictionRecord(std::string_view name);

// count × width for every scalar item; an array item counts 0.
uint64_t predictionFixedPrefixBytes(const PredictionRecordSpec& record);

// The byte size of one "Input" record, from its row; 0 without the row.
uint64_t computePredictionInputBodyBytes();

}  // namespace QzGameMachine::Bridge::Schema
