/*
 * Renders schema kinds and enumerations as plain text and loads fixtures written in the same line
 * form, so the two can be compared as strings. The dump functions only build strings, so a change
 * to a space or line feed here changes what the fixtures must hold.
 */
#include "tests/support/SchemaDump.hpp"

#include <filesystem>
#include <fstream>

#include "tests/support/SourceTree.hpp"

namespace QzGameMachine::TestSupport {

namespace Schema = Bridge::Schema;

namespace {

void appendNumbers(std::string& out, uint64_t lo, uint64_t hi) {
    out += ' ';
    out += std::to_string(lo);
    out += ' ';
    out += std::to_string(hi);
}

}  // namespace

void appendDumpLine(std::string& out, std::initializer_list<std::string_view> words) {
    bool first = true;
    for (const auto word : words) {
        if (!first) out += ' ';
        out += word;
        first = false;
    }
    out += '\n';
}

std::string readSchemaFixture(std::string_view fileName) {
    const auto path =
        qz_test_support::repository_file("tests/fixtures/schema") / std::filesystem::path(fileName);
    std::ifstream in(path);
    std::string out;
    std::string line;
    while (std::getline(in, line)) {
        // Blank lines are dropped as well as comment lines. A file that can't be opened gives an
        // empty string, not an error.
        if (line.empty() || line.front() == '#') continue;
        out += line;
        out += '\n';
    }
    return out;
}

std::string dumpLineKind(const Schema::LineKind& kind) {
    using Code = Schema::LineKind::Code;
    std::string out(Schema::lineKindName(kind.code));
    // Only kinds with parameters add text after their name: a range gives both bounds, bounded
    // bytes the upper one and an enumeration its type.
    switch (kind.code) {
        case Code::range:
            appendNumbers(out, kind.lo, kind.hi);
            break;
        case Code::boundedBytes:
            out += ' ';
            out += std::to_string(kind.hi);
            break;
        case Code::namedEnum:
        case Code::codedEnum:
            out += " ";
            // A kind without an enumeration prints "?", so a null pointer is not followed.
            out += kind.enumeration ? kind.enumeration->typeName : "?";
            break;
        default:
            break;
    }
    return out;
}

std::string dumpWireKind(const Schema::WireKind& kind) {
    using Code = Schema::WireKind::Code;
    std::string out(Schema::wireKindName(kind.code));
    if (kind.code == Code::range) {
        appendNumbers(out, kind.lo, kind.hi);
    } else if (kind.code == Code::enum_) {
        out += " ";
        out += kind.enumeration ? kind.enumeration->typeName : "?";
    }
    return out;
}

std::string dumpEnumeration(const Schema::Enumeration& e) {
    std::string out = "enum ";
    out += e.typeName;
    out += ' ';
    out += std::to_string(e.variants.size());
    out += '\n';
    // Two spaces set variants apart from the header: a type T with codes 0 and 1 gives "enum T 2"
    // and then two indented lines.
    for (const auto& v : e.variants) {
        out += "  ";
        out += std::to_string(v.code);
        out += ' ';
        out += v.name;
        out += '\n';
    }
    return out;
}

}  // namespace QzGameMachine::TestSupport
