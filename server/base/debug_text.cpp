/*
 * Turns arbitrary text into a form that stays on one line and shows its odd characters as escapes.
 * Both functions walk the text one decoded character at a time and step by the decoded length, so
 * a multi-byte character is never split. log_name cuts first and then decides whether the
 * remainder needs quoted.
 */
#include "server/base/debug_text.hpp"

#include "map/text.hpp"

#include <charconv>

namespace qz_server::debug_text {

namespace {

// Pads on the left with zeros: 7 with two digits wanted gives "07". A 32-bit value has at most
// eight hex digits, so the buffer always suffices.
void append_hex(std::string& out, std::uint32_t value, int minDigits) {
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
    for (int pad = minDigits - static_cast<int>(result.ptr - buffer); pad > 0; --pad) {
        out.push_back('0');
    }
    out.append(buffer, result.ptr);
}

// Control characters, the direction marks, embeddings, overrides and
// isolates that would turn the rest of a line around on a terminal, and the
// line and paragraph separators that would break it.
bool is_hidden(char32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x061C || code == 0x200E ||
           code == 0x200F || (code >= 0x2028 && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    std::size_t at = 0;
    while (at < text.size()) {
        const auto next = qz_map::text::decode_next(text, at);
        if (!next.valid) {
            for (std::size_t i = 0; i < next.length; ++i) {
                out.append("\\x");
                // The cast keeps a byte such as 0xFF at ff; a negative char would widen to
                // ffffffff.
                append_hex(out, static_cast<unsigned char>(text[at + i]), 2);
            }
            at += next.length;
            continue;
        }
        switch (next.code) {
            case '\\':
                out.append("\\\\");
                break;
            case '"':
                out.append("\\\"");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            case 0:
                out.append("\\0");
                break;
            default:
                if (is_hidden(next.code)) {
                    out.append("\\u{");
                    append_hex(out, next.code, 1);
                    out.push_back('}');
                } else {
                    out.append(text.substr(at, next.length));
                }
        }
        at += next.length;
    }
    out.push_back('"');
    return out;
}

std::string log_name(std::string_view text, std::size_t max_bytes) {
    std::string_view kept = text;
    if (kept.size() > max_bytes) {
        std::size_t cut = 0;
        while (cut < text.size()) {
            const auto next = qz_map::text::decode_next(text, cut);
            // With a limit of 64, a three-byte character starting at byte 63 would end at 66, so
            // the cut stays at 63.
            if (cut + next.length > max_bytes) break;
            cut += next.length;
        }
        kept = text.substr(0, cut);
    }
    // An empty name is not plain and appears as "" instead of vanishing from the line.
    bool plain = !kept.empty();
    for (const char c : kept) {
        plain = plain && c > ' ' && c < 0x7F && c != '"' && c != '\\';
    }
    std::string name = plain ? std::string(kept) : quoted(kept);
    // The dots stand outside the quotes, so they cannot be taken for part of the name. They and
    // any escapes come on top of max_bytes.
    if (kept.size() < text.size()) name.append("...");
    return name;
}

}  // namespace qz_server::debug_text
