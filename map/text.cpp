/*
 * Scans byte strings as UTF-8 and keeps no state between calls. Validation, trimming and lossy
 * copying all lean on decode_next and advance by the length it reports, so they agree on what
 * counts as one character. Trimming also works from the back, where it first guesses a character's
 * start and then has decode_next confirm it. The trimmed result is a view into the caller's bytes,
 * while the lossy copy owns its storage.
 */
#include "map/text.hpp"

#include <cstdint>

namespace qz_map::text {

namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0u) == 0x80u;
}

}  // namespace

// The caller must pass at below bytes.size(), since the lead byte is read unchecked. A real U+FFFD
// in the input also yields replacementCharacter, so only valid tells it from an error.
Decoded decode_next(std::string_view bytes, std::size_t at) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80u) {
        return {lead, 1, true};
    }
    std::size_t length = 0;
    char32_t code = 0;
    // The second byte's range excludes overlong forms, surrogates and values
    // above U+10FFFF (the Unicode standard's table of well-formed sequences).
    unsigned char low = 0x80u;
    unsigned char high = 0xBFu;
    if (lead >= 0xC2u && lead <= 0xDFu) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0u && lead <= 0xEFu) {
        length = 3;
        code = lead & 0x0Fu;
        if (lead == 0xE0u) low = 0xA0u;
        if (lead == 0xEDu) high = 0x9Fu;
    } else if (lead >= 0xF0u && lead <= 0xF4u) {
        length = 4;
        code = lead & 0x07u;
        if (lead == 0xF0u) low = 0x90u;
        if (lead == 0xF4u) high = 0x8Fu;
    } else {
        return {replacementCharacter, 1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= bytes.size()) {
            return {replacementCharacter, i, false};
        }
        const auto byte = static_cast<unsigned char>(bytes[at + i]);
        const bool inRange = i == 1 ? (byte >= low && byte <= high) : is_continuation(byte);
        if (!inRange) {
            // The offending byte is left out of the length. For E2 41 the result covers one byte,
            // and the next call still sees the letter A.
            return {replacementCharacter, i, false};
        }
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        code = (code << 6) | (byte & 0x3Fu);
    }
    return {code, length, true};
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (static_cast<unsigned char>(bytes[at]) < 0x80u) {
            ++at;
            continue;
        }
        const Decoded next = decode_next(bytes, at);
        if (!next.valid) {
            return false;
        }
        at += next.length;
    }
    return true;
}

bool is_white_space(char32_t code) {
    if (code >= 0x09 && code <= 0x0D) return true;
    switch (code) {
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return code >= 0x2000 && code <= 0x200A;
    }
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Decoded next = decode_next(text, begin);
        if (!next.valid || !is_white_space(next.code)) break;
        begin += next.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last character.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 &&
               is_continuation(static_cast<unsigned char>(text[start]))) {
            --start;
        }
        const Decoded last = decode_next(text, start);
        // The length test catches stray continuation bytes. For a space followed by 80, the step
        // back lands on the space, which decodes to one byte and not two, so nothing is trimmed.
        if (!last.valid || start + last.length != end || !is_white_space(last.code)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    // Only a first estimate: one bad byte grows to three.
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const Decoded next = decode_next(bytes, at);
        if (next.valid) {
            out.append(bytes.substr(at, next.length));
        } else {
            out.append("\xEF\xBF\xBD");
        }
        at += next.length;
    }
    return out;
}

}  // namespace qz_map::text
