#include "machine/bridge/schema/Kinds.hpp"

#include <array>
#include <charconv>

namespace QzGameMachine::Bridge::Schema {

namespace {

template <typename Integer>
void appendDecimal(std::string& line, Integer v) {
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), v).ptr;
    line.append(digits.data(), end);
}

void appendSpaced(std::string& line, uint64_t v) {
    line.push_back(' ');
    appendDecimal(line, v);
}

void appendSpacedSigned(std::string& line, int64_t v) {
    line.push_back(' ');
    appendDecimal(line, v);
}

void appendAbsent(std::string& line) {
    line.append(" -");
}

void appendByteList(std::string& line, LineValue::Bytes bytes) {
    if (bytes.empty()) {
        appendAbsent(line);
        return;
    }
    char separator = ' ';
    for (const uint8_t b : bytes) {
        line.push_back(separator);
        appendDecimal(line, b);
        separator = ',';
    }
}

bool hasVariantNamed(const Enumeration* e, std::string_view name) {
    if (e == nullptr) return false;
    for (const auto& v : e->variants) {
        if (v.name == name) return true;
    }
    return false;
}

bool hasVariantCoded(const Enumeration* e, uint64_t code) {
    if (e == nullptr) return false;
    for (const auto& v : e->variants) {
        if (v.code == code) return true;
    }
    return false;
}

// The kinds that take LineValue.u64, each with its own bound.
bool appendUnsigned(std::string& line, const LineKind& kind, uint64_t v) {
    using Code = LineKind::Code;
    switch (kind.code) {
        case Code::u64:
            break;
        case Code::range:
            if (v < kind.lo || v > kind.hi) return false;
            break;
        case Code::slot:
            if (v > 7) return false;
            break;
        case Code::u32:
            if (v > 0xFFFF'FFFFu) return false;
            break;
        case Code::codedEnum:
            if (!hasVariantCoded(kind.enumeration, v)) return false;
            break;
        default:
            return false;
    }
    appendSpaced(line, v);
    return true;
}

}  // namespace

bool LineKind::appendTokens(std::string& line, const LineKind& kind, const LineValue& value) {
    using Code = LineKind::Code;
    const auto& v = value.value;
    switch (v.index()) {
        case 0:
            return appendUnsigned(line, kind, std::get<0>(v));
        case 1:
            if (kind.code != Code::int_) return false;
            appendSpacedSigned(line, std::get<1>(v));
            return true;
        case 2:
            if (kind.code == Code::flag) {
                line.append(std::get<2>(v) ? " 1" : " 0");
                return true;
            }
            if (kind.code == Code::bool_) {
                line.append(std::get<2>(v) ? " true" : " false");
                return true;
            }
            return false;
        case 3:
            if (kind.code != Code::actor) return false;
            renderActorTokens(line, std::get<3>(v));
            return true;
        case 4: {
            if (kind.code != Code::optActor) return false;
            const auto& actor = std::get<4>(v);
            if (actor) {
                renderActorTokens(line, *actor);
            } else {
                line.append(" - -");
            }
            return true;
        }
        case 5: {
            if (kind.code != Code::vec3Bits) return false;
            const auto& vec = std::get<5>(v);
            appendSpaced(line, vec.x.bits);
            appendSpaced(line, vec.y.bits);
            appendSpaced(line, vec.z.bits);
            return true;
        }
        case 6: {
            const auto bytes = std::get<6>(v);
            if (kind.code == Code::boundedBytes && bytes.size() > kind.hi) return false;
            if (kind.code != Code::bytes && kind.code != Code::boundedBytes) return false;
            appendByteList(line, bytes);
            return true;
        }
        case 7: {
            const auto text = std::get<7>(v);
            // Only a variant's own name can stand as a token: no space, no line break.
            if (kind.code != Code::namedEnum || !hasVariantNamed(kind.enumeration, text))
                return false;
            line.push_back(' ');
            line.append(text);
            return true;
        }
        case 8: {
            if (kind.code != Code::optInt) return false;
            const auto& n = std::get<8>(v);
            if (n) {
                appendSpacedSigned(line, *n);
            } else {
                appendAbsent(line);
            }
            return true;
        }
        default:
            return false;
    }
}

std::optional<std::vector<std::string>> LineKind::render(const LineKind& kind,
                                                         const LineValue& value) {
    std::string line;
    if (!appendTokens(line, kind, value)) return std::nullopt;
    // Every token was appended after one space and holds none itself.
    std::vector<std::string> tokens;
    size_t start = 1;
    while (start <= line.size()) {
        const size_t space = line.find(' ', start);
        const size_t end = space == std::string::npos ? line.size() : space;
        tokens.emplace_back(line.substr(start, end - start));
        start = end + 1;
    }
    return tokens;
}

void renderActorTokens(std::string& line, ActorId actor) {
    appendSpaced(line, actor.slot);
    appendSpaced(line, actor.occupantEpoch.value);
}

bool appendFieldTokens(std::string& line, std::span<const LineField> fields,
                       std::span<const LineValue> values) {
    if (fields.size() != values.size()) return false;
    const size_t start = line.size();
    for (size_t i = 0; i < fields.size(); ++i) {
        if (!LineKind::appendTokens(line, fields[i].kind, values[i])) {
            line.resize(start);
            return false;
        }
    }
    return true;
}

std::string_view wireKindName(WireKind::Code code) {
    static constexpr std::array<std::string_view, 9> names = {
        "u64", "i64", "u32", "u8", "u16", "bool", "range", "enum", "actor"};
    const auto i = static_cast<size_t>(code);
    return i < names.size() ? names[i] : std::string_view();
}

std::string_view lineKindName(LineKind::Code code) {
    static constexpr std::array<std::string_view, 15> names = {
        "u64",          "int",       "range", "flag", "actor",  "optActor",  "vec3Bits", "bytes",
        "boundedBytes", "namedEnum", "slot",  "bool", "optInt", "codedEnum", "u32"};
    const auto i = static_cast<size_t>(code);
    return i < names.size() ? names[i] : std::string_view();
}

}  // namespace QzGameMachine::Bridge::Schema
