// Writes the host's wire tables from the machine's schema tables, so that a
// command's or a line's fields are written once: the build runs it and the
// host's headers include what it writes (bridge/wire/command.hpp includes
// bridge/wire/command_structs.inc, bridge/wire/config.hpp and config.cpp the
// two config_*.inc, sections.cpp and snapshot_sections.cpp their sections,
// enums.hpp and enums.cpp the enumerations and their names, sections.hpp the
// response's line and effect records and the message audience, sections.cpp
// the tables over their rows and the audience's names,
// snapshot_sections.hpp the snapshot's line records, snapshot_fields.hpp and
// .cpp the enumerations those carry, bridge/snapshot_head.hpp the records of
// the snapshot's head lines).
// A build tool, not a product: it is the one host-side target that links the
// machine's schema.
//
//     qz_wire_tables OUTPUT_DIR
#include <fstream>
#include <iostream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "machine/bridge/schema/Commands.hpp"
#include "machine/bridge/schema/Config.hpp"
#include "machine/bridge/schema/Effects.hpp"
#include "machine/bridge/schema/Kinds.hpp"
#include "machine/bridge/schema/ResponseLines.hpp"
#include "machine/bridge/schema/Sections.hpp"

namespace {

namespace schema = QzGameMachine::Bridge::Schema;
using Code = schema::WireKind::Code;
using LineCode = schema::LineKind::Code;

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// the schema gains a kind. The return after it serves only a value outside the listed ones.
std::string_view hostKind(Code code) {
    switch (code) {
        case Code::u64:
            return "u64";
        case Code::i64:
            return "i64";
        case Code::u32:
            return "u32";
        case Code::u8:
            return "u8";
        case Code::u16:
            return "u16";
        case Code::bool_:
            return "bool_";
        case Code::range:
            return "range";
        case Code::enum_:
            return "enum_";
        case Code::actor:
            return "actor";
    }
    return "u64";
}

// The field as the host's table describes it.
std::string fieldEntry(const schema::WireField& f) {
    // A range field named "x" from 1 to 16 comes out as range_field("x", 1, 16), and a u8 one as
    // field("x", WireKind::u8). Names go between the quotes unescaped, so the schema must keep
    // quotes and backslashes out of them.
    std::ostringstream out;
    if (f.kind.code == Code::range)
        out << "range_field(\"" << f.name << "\", " << f.kind.lo << ", " << f.kind.hi << ")";
    else if (f.kind.code == Code::enum_)
        out << "enum_field(\"" << f.name << "\", \"" << f.kind.enumeration->typeName << "\")";
    else
        out << "field(\"" << f.name << "\", WireKind::" << hostKind(f.kind.code) << ")";
    return out.str();
}

// The member that holds the field, with the value a new command starts with
// (a range's low end).
bool member(std::ostream& out, const schema::WireField& f, std::string_view indent) {
    // The indent is written before the kind is looked at, so a false return leaves half a line in
    // the stream. Callers pass the failure up and main then ends without writing a file, so the
    // broken text goes nowhere.
    out << indent;
    switch (f.kind.code) {
        case Code::u64:
            out << "uint64_t " << f.name << " = 0;";
            break;
        case Code::i64:
            out << "int64_t " << f.name << " = 0;";
            break;
        case Code::u32:
            out << "uint32_t " << f.name << " = 0;";
            break;
        case Code::u8:
            out << "uint8_t " << f.name << " = 0;";
            break;
        case Code::u16:
            out << "uint16_t " << f.name << " = 0;";
            break;
        case Code::bool_:
            out << "bool " << f.name << " = false;";
            break;
        case Code::range:
            // A range is held in a uint8_t, so a high end of 255 still fits and 256 fails the
            // whole run. A range from 1 to 16 starts at 1, because zero would lie outside it.
            if (f.kind.hi > 255) return false;
            out << "uint8_t " << f.name << " = " << f.kind.lo << ";";
            break;
        case Code::enum_:
            // The empty braces give the enumerator with value 0, which is the first variant, since
            // writeEnumerations refuses an enumeration whose codes are not its positions.
            out << f.kind.enumeration->typeName << " " << f.name << "{};";
            break;
        case Code::actor:
            out << "ActorId " << f.name << ";";
            break;
    }
    out << "\n";
    return true;
}

// The words the field writes, in order.
std::string words(const schema::WireField& f) {
    // The text becomes elements of a braced list of uint64_t, where C++ refuses narrowing. A
    // signed value therefore needs the cast, which turns -1 into 2^64 - 1, and a scoped
    // enumeration needs it because it has no implicit conversion. The kinds under default are
    // unsigned and widen by themselves. An actor gives two words, so words and fields may differ
    // in number.
    const std::string name(f.name);
    switch (f.kind.code) {
        case Code::actor:
            return name + ".slot, " + name + ".occupant_epoch";
        case Code::bool_:
            return name + " ? 1u : 0u";
        case Code::enum_:
        case Code::i64:
            return "static_cast<uint64_t>(" + name + ")";
        default:
            return name;
    }
}

// Each command becomes a struct with its opcode, names, field table, members and words(). The
// variant is written last because its alternatives must be complete types by then. Its
// alternatives follow schema order, so an alternative's index is the command's place in the schema
// and not its opcode.
bool writeCommandStructs(std::ostream& out) {
    out << "// Written by qz_wire_tables (tools/wire_tables.cpp) from the machine's\n"
           "// command schema; included inside StepCommand.\n";
    std::string variants;
    for (const schema::CommandSpec& c : schema::commandSchema()) {
        out << "    struct " << c.pascalName << " {\n";
        out << "        static constexpr uint8_t opcode = " << c.opcode << ";\n";
        out << "        static constexpr std::string_view wire_name = \"" << c.wireName << "\";\n";
        out << "        static constexpr std::string_view variant_name = \"" << c.pascalName
            << "\";\n";
        // A command without fields closes the braces on the same line and gets an empty array;
        // otherwise each entry has its own line with a trailing comma, which C++ allows in an
        // initializer.
        out << "        static constexpr std::array<WireField, " << c.fields.size() << "> fields{";
        for (const schema::WireField& f : c.fields) out << "\n            " << fieldEntry(f) << ",";
        out << (c.fields.empty() ? "};\n" : "\n        };\n");
        for (const schema::WireField& f : c.fields)
            if (!member(out, f, "        ")) return false;
        // The size must agree with what words(f) writes below: an actor and a u8 are two fields
        // but three words. With a size too small the generated code does not compile, while one
        // too large compiles and leaves zeros at the end.
        out << "        std::array<uint64_t, " << schema::CommandSpec::words(c)
            << "> words() const {\n            return {";
        for (const schema::WireField& f : c.fields) out << "\n                " << words(f) << ",";
        out << (c.fields.empty() ? "};\n" : "\n            };\n");
        out << "        }\n";
        out << "        bool operator==(const " << c.pascalName << "&) const = default;\n";
        out << "    };\n";
        // The separator goes before every name but the first, because a template argument list,
        // unlike an initializer, may not end in a comma.
        variants += variants.empty() ? "" : ",\n        ";
        variants += c.pascalName;
    }
    out << "\n    using Value = std::variant<\n        " << variants << ">;\n";
    return true;
}

// The configuration record: its members and word count (inside Config),
// and the field table and words (in config.cpp).
bool writeConfig(std::ostream& members, std::ostream& tables) {
    // One pass over the schema feeds both the members and the two tables, so the members, the
    // field table and the words keep the same order. Changing the order in the schema changes the
    // order of the words on the wire side as well.
    const std::span<const schema::WireField> fields = schema::configSchema();
    members << "// Written by qz_wire_tables (tools/wire_tables.cpp) from the machine's\n"
               "// configuration schema; included inside Config.\n";
    for (const schema::WireField& f : fields) {
        // word_count below is the number of fields, which holds only while each field writes one
        // word. An actor writes two, so it is refused here although member() could hold it.
        if (f.kind.code == Code::actor) return false;
        if (!member(members, f, "    ")) return false;
    }
    members << "\n    static constexpr size_t word_count = " << fields.size() << ";\n";
    tables << "// Written by qz_wire_tables (tools/wire_tables.cpp) from the machine's\n"
              "// configuration schema; included by config.cpp.\n";
    tables << "const std::array<WireField, Config::word_count> Config::fields{{";
    for (const schema::WireField& f : fields) tables << "\n    " << fieldEntry(f) << ",";
    tables << "\n}};\n\n";
    tables << "std::array<uint64_t, Config::word_count> Config::words() const {\n    return {";
    for (const schema::WireField& f : fields) tables << "\n        " << words(f) << ",";
    tables << "\n    };\n}\n";
    return true;
}

// A table of counted sections as the host's readers hold it: head word,
// line keyword, whether an empty one is left out.
void writeSections(std::ostream& out, std::string_view rowType, std::string_view name,
                   std::span<const schema::ResponseSectionSpec> sections) {
    // Rows keep the schema's order. A section named "a" with line keyword "b" that is left out
    // when empty gives {"a", "b", true}. Nothing here can fail, which is why main calls it without
    // a test.
    out << "constexpr std::array<" << rowType << ", " << sections.size() << "> " << name << "{{";
    for (const schema::ResponseSectionSpec& section : sections)
        out << "\n    {\"" << section.name << "\", \"" << section.lineKeyword << "\", "
            << (section.omitWhenEmpty ? "true" : "false") << "},";
    out << "\n}};\n";
}

// The enumerations the command and configuration fields carry, in the order
// they are first met.
std::vector<const schema::Enumeration*> recordEnumerations() {
    // Enumerations are told apart by address, not by type name, so fields that share a type must
    // point to the same Enumeration object. Two objects with one type name would both be kept and
    // the generated header would define the enum twice. Commands are walked before the
    // configuration, which fixes the order of the output.
    std::vector<const schema::Enumeration*> found;
    const auto note = [&found](std::span<const schema::WireField> fields) {
        for (const schema::WireField& f : fields) {
            if (f.kind.code != Code::enum_) continue;
            bool known = false;
            for (const schema::Enumeration* e : found) known = known || e == f.kind.enumeration;
            if (!known) found.push_back(f.kind.enumeration);
        }
    };
    for (const schema::CommandSpec& c : schema::commandSchema()) note(c.fields);
    note(schema::configSchema());
    return found;
}

// "midair-rocket" as an enumerator: "MidairRocket".
std::string pascalOf(std::string_view wire) {
    // The flag starts set, so the first letter is raised as well as each one after a dash. Any
    // other character clears it: "a-2b" gives "A2b", because the digit uses up the raise. Letters
    // outside a to z pass unchanged, and the result does not depend on the locale.
    std::string out;
    bool upper = true;
    for (const char c : wire) {
        if (c == '-') {
            upper = true;
            continue;
        }
        out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
        upper = false;
    }
    return out;
}

// "GameMode" as the name of its table: "gameModeNames".
std::string namesOf(std::string_view typeName, std::string_view suffix) {
    // Only the first letter is lowered, and the suffix is added as given, so one type can have
    // both a "gameModeNames" and a "gameModeDebugNames" table.
    std::string out(typeName);
    if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z')
        out[0] = static_cast<char>(out[0] - 'A' + 'a');
    out += suffix;
    return out;
}

// The enumerations (in enums.hpp) and their wire names by code (in
// enums.cpp); the game mode also by its enumerators, for debug forms. Each
// code must be its position, as the host indexes the names by it.
bool writeEnumerations(std::ostream& types, std::ostream& names) {
    // Both streams are filled in the same loop, so an enumerator's value and the place of its wire
    // name come from the same index and cannot drift apart.
    types << "// Written by qz_wire_tables (tools/wire_tables.cpp) from the machine's\n"
             "// enumerations; included by enums.hpp.\n";
    names << "// Written by qz_wire_tables (tools/wire_tables.cpp) from the machine's\n"
             "// enumerations; included by enums.cpp.\n";
    for (const schema::Enumeration* e : recordEnumerations()) {
        types << "\nenum class " << e->typeName << " : uint8_t {";
        names << "constexpr std::array<std::string_view, " << e->variants.size() << "> "
              << namesOf(e->typeName, "Names") << "{";
        for (size_t code = 0; code < e->variants.size(); ++code) {
            const schema::EnumVariant& v = e->variants[code];
            // Codes 0, 1, 3 fail at position 2, since looking up code 3 in a table of three names
            // would run past its end. The second test keeps the values within the uint8_t the enum
            // is declared with, so 256 variants are the most that pass.
            if (v.code != code || code > 255) return false;
            types << "\n    " << pascalOf(v.name) << " = " << code << ",";
            names << "\n    \"" << v.name << "\",";
        }
        types << "\n};\n";
        names << "\n};\n";
        // The choice hangs on the type name as text: if the schema gives this enumeration another
        // name, the debug table is no longer written and the run still succeeds. It needs its own
        // loop because the wire name table must be closed first.
        if (e->typeName == "GameMode") {
            names << "constexpr std::array<std::string_view, " << e->variants.size() << "> "
                  << namesOf(e->typeName, "DebugNames") << "{";
            for (const schema::EnumVariant& v : e->variants)
                names << "\n    \"" << pascalOf(v.name) << "\",";
            names << "\n};\n";
        }
    }
    return true;
}

// "dead-resource" as the start of a C++ name: "deadResource".
std::string camelOf(std::string_view wire) {
    // Used for the names of the variant tables: the keyword "delivery" leads to deliveryVariants.
    // The definition and the reference in lineRows both go through here, so they always match.
    std::string out = pascalOf(wire);
    if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z')
        out[0] = static_cast<char>(out[0] - 'A' + 'a');
    return out;
}

// The host's name of a line kind (line_fields.hpp), in the same order.
std::string_view hostLineKind(LineCode code) {
    // These strings are pasted after "LineFieldKind::" in the generated code, so each must be
    // spelled exactly as the host's enumerator; a wrong one shows up only when the host is
    // compiled.
    switch (code) {
        case LineCode::u64:
            return "u64";
        case LineCode::int_:
            return "int_";
        case LineCode::range:
            return "range";
        case LineCode::flag:
            return "flag";
        case LineCode::actor:
            return "actor";
        case LineCode::optActor:
            return "opt_actor";
        case LineCode::vec3Bits:
            return "vec3_bits";
        case LineCode::bytes:
            return "bytes";
        case LineCode::boundedBytes:
            return "bounded_bytes";
        case LineCode::namedEnum:
            return "named_enum";
        case LineCode::slot:
            return "slot";
        case LineCode::bool_:
            return "bool_";
        case LineCode::optInt:
            return "opt_int";
        case LineCode::codedEnum:
            return "coded_enum";
        case LineCode::u32:
            return "u32";
    }
    return "u64";
}

// A line field as the host's line tables describe it.
std::string lineFieldEntry(const schema::LineField& f) {
    // Bounded bytes carry only their upper limit, so one named "x" with a high end of 64 gives
    // line_bounded_bytes("x", 64). Both enumeration kinds share one form and pass their kind
    // along, since the type name alone would not say whether the line holds a word or a number.
    std::ostringstream out;
    const std::string_view kind = hostLineKind(f.kind.code);
    if (f.kind.code == LineCode::range)
        out << "line_range(\"" << f.name << "\", " << f.kind.lo << ", " << f.kind.hi << ")";
    else if (f.kind.code == LineCode::boundedBytes)
        out << "line_bounded_bytes(\"" << f.name << "\", " << f.kind.hi << ")";
    else if (f.kind.code == LineCode::namedEnum || f.kind.code == LineCode::codedEnum)
        out << "line_enum(\"" << f.name << "\", LineFieldKind::" << kind << ", \""
            << f.kind.enumeration->typeName << "\")";
    else
        out << "line_field(\"" << f.name << "\", LineFieldKind::" << kind << ")";
    return out.str();
}

// The machine's line row of a section's line keyword, if it has one.
const schema::ResponseLineSpec* lineRowOf(std::string_view keyword) {
    // The first row with the keyword wins. The pointer leads into the schema's own table, and null
    // means that no row has this keyword; the callers treat that as a failure of the run.
    for (const schema::ResponseLineSpec& row : schema::responseLineSchema())
        if (row.keyword == keyword) return &row;
    return nullptr;
}

// The lines of the response's sections after the effects, in section order.
std::vector<const schema::ResponseLineSpec*> responseLineRows() {
    // Counting starts at 1 because section 0 is the effects, whose records come from effectSchema
    // instead. A keyword without a row leaves a null in the list, so a caller must test each entry
    // before it reads one. With one section or none the list is empty, which writeResponseLines
    // refuses.
    std::vector<const schema::ResponseLineSpec*> rows;
    const std::span<const schema::ResponseSectionSpec> sections = schema::responseSectionSchema();
    for (size_t s = 1; s < sections.size(); ++s) rows.push_back(lineRowOf(sections[s].lineKeyword));
    return rows;
}

// The member of a response line record that holds the field, as the line
// readers of sections.cpp take it; false for a kind they cannot hold.
bool responseMember(std::ostream& out, const schema::LineField& f, const std::string& indent) {
    // As in member(), the indent is already out when a kind is refused, so the stream's text is of
    // no use after a false return.
    out << indent;
    switch (f.kind.code) {
        case LineCode::u64:
            out << "uint64_t " << f.name << " = 0;";
            break;
        case LineCode::int_:
            out << "int64_t " << f.name << " = 0;";
            break;
        case LineCode::u32:
            out << "uint32_t " << f.name << " = 0;";
            break;
        case LineCode::flag:
        case LineCode::bool_:
            out << "bool " << f.name << " = false;";
            break;
        case LineCode::slot:
            out << "uint8_t " << f.name << " = 0;";
            break;
        case LineCode::range:
            // The member saturates at 255, so a high end above that could not be told from the cap
            // and is refused. A smaller high end, say 16, is not enforced by the type: the member
            // can still hold 17 to 255.
            if (f.kind.hi > 255) return false;
            out << "uint8_t " << f.name << " = " << f.kind.lo
                << ";  // read as a u64; anything above 255 is kept as 255";
            break;
        case LineCode::actor:
            out << "ActorId " << f.name << ";";
            break;
        case LineCode::optActor:
            out << "std::optional<ActorId> " << f.name << ";";
            break;
        case LineCode::vec3Bits:
            out << "VectorBits " << f.name << "{};";
            break;
        case LineCode::bytes:
        case LineCode::boundedBytes:
            out << "std::vector<uint8_t> " << f.name << ";";
            break;
        // The start value is spelled by name, so the enumeration needs at least one variant. For
        // variants "none" and "full" of a type Kind the member reads Kind x = Kind::None.
        case LineCode::namedEnum:
            if (f.kind.enumeration->variants.empty()) return false;
            out << f.kind.enumeration->typeName << " " << f.name << " = "
                << f.kind.enumeration->typeName
                << "::" << pascalOf(f.kind.enumeration->variants[0].name) << ";";
            break;
        case LineCode::codedEnum:
            // 256 variants pass because their codes run from 0 to 255 and fit a byte. The member
            // stays a plain number, and such a field by itself causes no C++ enumeration to be
            // written; the count goes into the comment here and into the visitor's template
            // argument.
            if (f.kind.enumeration->variants.size() > 256) return false;
            out << "uint8_t " << f.name << " = 0;  // a " << f.kind.enumeration->typeName
                << " code, below " << f.kind.enumeration->variants.size();
            break;
        case LineCode::optInt:
            out << "std::optional<int32_t> " << f.name << ";";
            break;
    }
    out << "\n";
    return true;
}

// One record of a line or effect: its word (`keyword` or `wire_name`), its
// row of fields, a member per field and the `fields` visitor that hands each
// member to a reader with its row, the kind (and a coded enumeration's count
// of codes) fixed at compile time. `nested` is written before the members.
bool writeLineRecord(std::ostream& out, std::string_view typeName, std::string_view wordName,
                     std::string_view word, std::span<const schema::LineField> fields,
                     const std::string& indent, const std::string& nested,
                     const std::string& tail) {
    // The order inside the struct matters: the nested variant structs come before the members and
    // the tail after them, because the std::variant in the tail needs its alternatives complete.
    // For a plain line or an effect both strings are empty.
    out << indent << "struct " << typeName << " {\n";
    out << indent << "    static constexpr std::string_view " << wordName << " = \"" << word
        << "\";\n";
    // The outer braces are always written and the inner pair only when there are fields, so the
    // result is either line_fields{} or line_fields{{ ... }}.
    out << indent << "    static constexpr std::array<LineField, " << fields.size()
        << "> line_fields{";
    if (!fields.empty()) {
        out << "{";
        for (const schema::LineField& f : fields)
            out << "\n" << indent << "        " << lineFieldEntry(f) << ",";
        out << "\n" << indent << "    }";
    }
    out << "};\n";
    out << nested;
    for (const schema::LineField& f : fields)
        if (!responseMember(out, f, indent + "    ")) return false;
    out << tail;
    // Self is a template parameter so that one visitor serves both a const record and one being
    // filled. A record without fields has an empty body, and the maybe_unused marks keep the
    // compiler quiet about its two parameters.
    out << "\n"
        << indent << "    template <typename Self, typename Visit>\n"
        << indent
        << "    static void fields([[maybe_unused]] Self& self, [[maybe_unused]] Visit&& visit) "
           "{\n";
    // The index ties a member to its row in line_fields, as both loops walk the same span. A coded
    // enumeration of 5 variants named "x" in third place gives
    // visit(FieldOf<LineFieldKind::coded_enum, 5>{line_fields[2]}, self.x).
    for (size_t i = 0; i < fields.size(); ++i) {
        const schema::LineField& f = fields[i];
        out << indent << "        visit(FieldOf<LineFieldKind::" << hostLineKind(f.kind.code);
        if (f.kind.code == LineCode::codedEnum) out << ", " << f.kind.enumeration->variants.size();
        out << ">{line_fields[" << i << "]}, self." << f.name << ");\n";
    }
    out << indent << "    }\n";
    out << indent << "    bool operator==(const " << typeName << "&) const = default;\n";
    out << indent << "};\n";
    return true;
}

// The member of a line with variants that holds the one its kind word
// chose: the host's name for it, which the schema does not give.
std::string_view variantMemberOf(std::string_view keyword) {
    // A line that gains variants in the schema needs an entry here. Until it has one the empty
    // result makes writeResponseLines fail, so the build stops instead of producing a member
    // without a name.
    if (keyword == "delivery") return "kind";
    if (keyword == "project") return "life";
    return {};
}

// The response's line records (in sections.hpp), the effects' (inside
// Effect), and the tables over their rows (in sections.cpp): the lines of
// the sections after the effects, in section order (lineRows), and the
// effects with fields (effectRows).
bool writeResponseLines(std::ostream& records, std::ostream& effects, std::ostream& tables) {
    // The first comment line is common to the three outputs; each then adds its own second line,
    // which says where the text is included.
    const char* const header =
        "// Written by qz_wire_tables (tools/wire_tables.cpp) from the machine's\n";
    records << header << "// line schema; included by sections.hpp.\n";
    effects << header << "// effect schema; included inside Effect.\n";
    tables << header << "// line and effect schema; included by sections.cpp.\n";
    const std::vector<const schema::ResponseLineSpec*> rows = responseLineRows();
    if (rows.empty()) return false;
    for (const schema::ResponseLineSpec* row : rows) {
        // A null row means that a section names a line keyword the line schema lacks. It must be
        // caught before the loops below, which read the rows without a further test.
        if (row == nullptr) return false;
        std::string nested;
        std::string tail;
        if (!row->variants.empty()) {
            const std::string_view member = variantMemberOf(row->keyword);
            if (member.empty()) return false;
            std::ostringstream inner;
            std::string alternatives;
            for (const schema::ResponseVariantSpec& v : row->variants) {
                // The variants are written one level deeper, into a stream of their own, because
                // their text has to be handed to writeLineRecord as a whole and placed inside the
                // enclosing struct. Their names are gathered on the way for the std::variant.
                if (!writeLineRecord(inner, v.typeName, "keyword", v.keyword, v.fields, "    ", "",
                                     ""))
                    return false;
                alternatives += alternatives.empty() ? "" : ", ";
                alternatives += v.typeName;
            }
            inner << "\n";
            nested = inner.str();
            // The variant member starts with the first alternative, so a new record holds a valid
            // one. For alternatives A and B on the "delivery" line it reads std::variant<A, B>
            // kind{A{}}. As the member's name differs from line to line, chosen() gives generic
            // readers one name to reach it by.
            tail = "    std::variant<" + alternatives + "> " + std::string(member) + "{" +
                   std::string(row->variants[0].typeName) +
                   "{}};\n\n"
                   "    // The variant the line's kind word chose.\n"
                   "    template <typename Self>\n"
                   "    static auto& chosen(Self& self) {\n"
                   "        return self." +
                   std::string(member) + ";\n    }\n";
        }
        records << "\n";
        // Only the fields before the variant part go into the record itself, so its line_fields
        // and visitor leave out the chosen variant's fields; a reader gets those through chosen().
        if (!writeLineRecord(records, row->typeName, "keyword", row->keyword, row->headFields, "",
                             nested, tail))
            return false;
    }
    std::string alternatives;
    for (const schema::EffectSpec& e : schema::effectSchema()) {
        // Effects are indented and nested because the text is included inside Effect. Their word
        // is called wire_name, where a line's is called keyword.
        if (!writeLineRecord(effects, e.pascalName, "wire_name", e.wireName, e.fields, "    ", "",
                             ""))
            return false;
        // Each name brings its own comma because Other always follows, so the list is well formed
        // even with no effects at all. Other itself is not written here and must be declared in
        // Effect before this include.
        alternatives += std::string(e.pascalName) + ", ";
    }
    effects << "\n    // The effects above, then any other kind.\n"
            << "    using Value = std::variant<" << alternatives << "Other>;\n";

    // The variant tables go out before lineRows, which refers to them by name. Lines without
    // variants get no table and are given {} in their row instead.
    for (const schema::ResponseLineSpec* row : rows) {
        if (row->variants.empty()) continue;
        tables << "constexpr std::array<LineVariant, " << row->variants.size() << "> "
               << camelOf(row->keyword) << "Variants{{";
        for (const schema::ResponseVariantSpec& v : row->variants)
            tables << "\n    {\"" << v.keyword << "\", \"" << v.typeName << "\", " << row->typeName
                   << "::" << v.typeName << "::line_fields},";
        tables << "\n}};\n";
    }
    // The rows follow responseLineRows, which leaves out the effects, so lineRows[0] belongs to
    // section 1 and lineRows[i] to section i + 1. Code that pairs the two tables must allow for
    // that shift.
    tables << "constexpr std::array<LineRow, " << rows.size() << "> lineRows{{";
    for (const schema::ResponseLineSpec* row : rows)
        tables << "\n    {\"" << row->keyword << "\", " << row->typeName << "::line_fields, "
               << (row->variants.empty() ? std::string("{}") : camelOf(row->keyword) + "Variants")
               << "},";
    tables << "\n}};\n";
    // Every effect of the schema gets a row, including one without fields, whose line_fields is an
    // empty array.
    const std::span<const schema::EffectSpec> effectRows = schema::effectSchema();
    tables << "constexpr std::array<EffectRow, " << effectRows.size() << "> effectRows{{";
    for (const schema::EffectSpec& e : effectRows)
        tables << "\n    {\"" << e.wireName << "\", \"" << e.pascalName
               << "\", Effect::" << e.pascalName << "::line_fields},";
    tables << "\n}};\n";
    return true;
}

// The enumerations the response's lines and effects name by word (a coded
// one is its number), each enumerator its wire name in PascalCase (in
// sections.hpp), and their wire and debug names by code (in sections.cpp).
bool writeResponseEnumerations(std::ostream& types, std::ostream& names) {
    // The types and the names leave through separate streams because the enum definitions belong
    // in a header and the tables in a source file.
    types << "// Written by qz_wire_tables (tools/wire_tables.cpp) from the machine's\n"
             "// enumerations; included by sections.hpp.\n";
    names << "// Written by qz_wire_tables (tools/wire_tables.cpp) from the machine's\n"
             "// enumerations; included by sections.cpp.\n";
    std::vector<const schema::Enumeration*> found;
    // Collects the named enumerations by address, each once. The walk goes through a line's head
    // fields, then its variants, then on to the next line, with the effects last, so the output
    // keeps the same order as long as the schema does.
    const auto note = [&found](std::span<const schema::LineField> fields) {
        for (const schema::LineField& f : fields) {
            if (f.kind.code != LineCode::namedEnum) continue;
            bool known = false;
            for (const schema::Enumeration* e : found) known = known || e == f.kind.enumeration;
            if (!known) found.push_back(f.kind.enumeration);
        }
    };
    for (const schema::ResponseLineSpec* row : responseLineRows()) {
        if (row == nullptr) return false;
        note(row->headFields);
        for (const schema::ResponseVariantSpec& v : row->variants) note(v.fields);
    }
    for (const schema::EffectSpec& e : schema::effectSchema()) note(e.fields);
    for (const schema::Enumeration* e : found) {
        types << "\nenum class " << e->typeName << " : uint8_t {";
        names << "constexpr std::array<std::string_view, " << e->variants.size() << "> "
              << namesOf(e->typeName, "Names") << "{";
        // The debug table is built in a stream of its own during the same loop and added once the
        // wire name table is closed; written straight to names, the two would be mixed together.
        std::ostringstream debug;
        debug << "constexpr std::array<std::string_view, " << e->variants.size() << "> "
              << namesOf(e->typeName, "DebugNames") << "{";
        for (size_t code = 0; code < e->variants.size(); ++code) {
            const schema::EnumVariant& v = e->variants[code];
            // The same rule as for the command enumerations: both tables are indexed by code, so a
            // gap or a swapped pair of codes would give a value another variant's name.
            if (v.code != code || code > 255) return false;
            types << "\n    " << pascalOf(v.name) << " = " << code << ",";
            names << "\n    \"" << v.name << "\",";
            debug << "\n    \"" << pascalOf(v.name) << "\",";
        }
        types << "\n};\n";
        names << "\n};\n" << debug.str() << "\n};\n";
    }
    return true;
}

// The enumerations the snapshot's section lines carry, in the order they
// are first met.
std::vector<const schema::Enumeration*> snapshotEnumerations(
    std::span<const schema::ResponseLineSpec* const> rows) {
    // Only head fields are searched. That covers the whole line, because writeSnapshotLines has
    // already refused null rows and rows with variants before it calls this.
    std::vector<const schema::Enumeration*> found;
    for (const schema::ResponseLineSpec* row : rows) {
        for (const schema::LineField& f : row->headFields) {
            if (f.kind.code != LineCode::namedEnum) continue;
            bool known = false;
            for (const schema::Enumeration* e : found) known = known || e == f.kind.enumeration;
            if (!known) found.push_back(f.kind.enumeration);
        }
    }
    return found;
}

// The member of a snapshot line record that holds the field, as
// snapshot_fields.hpp reads it: false for a kind it has no reader for.
bool snapshotMember(std::ostream& out, const schema::LineField& f) {
    // Accepts fewer kinds than responseMember: actors, optional values, byte strings, slots, bool_
    // and coded enumerations all end in the default and fail the run. A snapshot line that starts
    // to use one needs a case here and a reader on the host's side.
    out << "    ";
    switch (f.kind.code) {
        case LineCode::u64:
            out << "uint64_t " << f.name << " = 0;";
            break;
        case LineCode::int_:
            out << "int64_t " << f.name << " = 0;";
            break;
        case LineCode::u32:
            out << "uint32_t " << f.name << " = 0;";
            break;
        case LineCode::flag:
            out << "bool " << f.name << " = false;";
            break;
        case LineCode::range:
            if (f.kind.hi > 255) return false;
            out << "uint8_t " << f.name << " = " << f.kind.lo << ";";
            break;
        // The snapshot's headers call this type Vec3Bits, while the response records use
        // VectorBits, so the two member writers cannot simply be merged.
        case LineCode::vec3Bits:
            out << "Vec3Bits " << f.name << "{};";
            break;
        case LineCode::namedEnum:
            if (f.kind.enumeration->variants.empty()) return false;
            out << f.kind.enumeration->typeName << " " << f.name << " = "
                << f.kind.enumeration->typeName
                << "::" << pascalOf(f.kind.enumeration->variants[0].name) << ";";
            break;
        default:
            return false;
    }
    out << "\n";
    return true;
}

// A snapshot line record: its keyword, one member per field and the
// `fields` visitor that lists them in line order.
bool writeSnapshotRecord(std::ostream& out, const schema::ResponseLineSpec& row) {
    // The visitor passes each field's name and member but no kind, so a reader has to choose by
    // the member's C++ type. The row must have no variants, which both callers test first, because
    // only its head fields are written.
    out << "\nstruct " << row.typeName << " {\n";
    out << "    static constexpr std::string_view keyword = \"" << row.keyword << "\";\n";
    for (const schema::LineField& f : row.headFields)
        if (!snapshotMember(out, f)) return false;
    out << "\n    template <typename Self, typename Visit>\n"
           "    static void fields(Self& self, Visit&& visit) {\n";
    for (const schema::LineField& f : row.headFields)
        out << "        visit(\"" << f.name << "\", self." << f.name << ");\n";
    out << "    }\n";
    out << "    friend bool operator==(const " << row.typeName << "&, const " << row.typeName
        << "&) = default;\n";
    out << "};\n";
    return true;
}

// The line records of the snapshot's sections (in snapshot_sections.hpp),
// and the enumerations they carry (in snapshot_fields.hpp, their names in
// snapshot_fields.cpp).
bool writeSnapshotLines(std::ostream& records, std::ostream& types, std::ostream& names) {
    // The rows are all found and tested before any text is written. Head sections come before tail
    // sections, and that order carries over to the records and to the enumerations collected from
    // them.
    std::vector<const schema::ResponseLineSpec*> rows;
    for (const auto sections :
         {schema::snapshotHeadSectionSchema(), schema::snapshotTailSectionSchema()}) {
        for (const schema::ResponseSectionSpec& section : sections) {
            const schema::ResponseLineSpec* row = lineRowOf(section.lineKeyword);
            if (row == nullptr || !row->variants.empty()) return false;
            rows.push_back(row);
        }
    }
    records << "// Written by qz_wire_tables (tools/wire_tables.cpp) from the machine's\n"
               "// line schema; included by snapshot_sections.hpp.\n";
    for (const schema::ResponseLineSpec* row : rows)
        if (!writeSnapshotRecord(records, *row)) return false;
    types << "// Written by qz_wire_tables (tools/wire_tables.cpp) from the machine's\n"
             "// enumerations; included by snapshot_fields.hpp.\n";
    names << "// Written by qz_wire_tables (tools/wire_tables.cpp) from the machine's\n"
             "// enumerations; included by snapshot_fields.cpp.\n";
    for (const schema::Enumeration* e : snapshotEnumerations(rows)) {
        types << "\nenum class " << e->typeName << " : uint8_t {";
        names << "constexpr std::array<std::string_view, " << e->variants.size() << "> "
              << namesOf(e->typeName, "Names") << "{";
        for (size_t code = 0; code < e->variants.size(); ++code) {
            const schema::EnumVariant& v = e->variants[code];
            // At most 256 variants with codes equal to their positions, as the enum is stored in a
            // uint8_t and the names are looked up by code.
            if (v.code != code || code > 255) return false;
            types << "\n    " << pascalOf(v.name) << " = " << code << ",";
            names << "\n    \"" << v.name << "\",";
        }
        types << "\n};\n";
        names << "\n};\n";
    }
    return true;
}

// The lines the snapshot opens with, one each and in this order, before its
// counted sections; the schema has their rows but no table of the head.
constexpr std::string_view snapshotHeadKeywords[] = {"rules", "match", "training", "challenge",
                                                     "training-goal"};

// The records of the snapshot's head lines (in snapshot_head.hpp), written
// as the section line records are.
bool writeSnapshotHeadLines(std::ostream& out) {
    // Only records are written here. If a head line has a named enumeration that no snapshot
    // section line carries, writeSnapshotLines does not define it, and the host must get the type
    // from somewhere else.
    out << "// Written by qz_wire_tables (tools/wire_tables.cpp) from the machine's\n"
           "// line schema; included by snapshot_head.hpp.\n";
    for (const std::string_view keyword : snapshotHeadKeywords) {
        const schema::ResponseLineSpec* row = lineRowOf(keyword);
        if (row == nullptr || !row->variants.empty()) return false;
        if (!writeSnapshotRecord(out, *row)) return false;
    }
    return true;
}

// Binary mode keeps the line ends as "\n" on every platform, so the same schema gives the same
// bytes. A file that could not be opened needs no test of its own: the stream stays failed through
// the write and the flush, and the result is false. The folder is not created, so it must exist.
bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

}  // namespace

// All texts are built in memory and checked before the first file is opened, so a schema the host
// cannot hold leaves the output folder as it was. The exit code is 2 for wrong usage and 1 for a
// refused schema or a failed write.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: qz_wire_tables OUTPUT_DIR\n";
        return 2;
    }
    const std::string dir = argv[1];
    std::ostringstream commands;
    // The only way this fails is a range whose high end is above 255, as member() accepts all
    // other kinds; hence the narrow message.
    if (!writeCommandStructs(commands)) {
        std::cerr << "qz_wire_tables: a range field wider than a byte has no host type\n";
        return 1;
    }
    std::ostringstream configMembers;
    std::ostringstream configTables;
    // Fails for two reasons, an actor field or a range that does not fit a byte, and the message
    // covers both.
    if (!writeConfig(configMembers, configTables)) {
        std::cerr << "qz_wire_tables: a configuration field has no host type\n";
        return 1;
    }
    std::ostringstream responseSections;
    responseSections << "// Written by qz_wire_tables (tools/wire_tables.cpp) from the machine's\n"
                        "// section schema; included by sections.cpp.\n";
    writeSections(responseSections, "ResponseSectionRow", "sectionRows",
                  schema::responseSectionSchema());
    std::ostringstream snapshotSections;
    snapshotSections << "// Written by qz_wire_tables (tools/wire_tables.cpp) from the machine's\n"
                        "// section schema; included by snapshot_sections.cpp.\n";
    // The head and tail tables share one include and are told apart by their array names.
    writeSections(snapshotSections, "SnapshotSection", "headSections",
                  schema::snapshotHeadSectionSchema());
    writeSections(snapshotSections, "SnapshotSection", "tailSections",
                  schema::snapshotTailSectionSchema());
    std::ostringstream enumTypes;
    std::ostringstream enumNames;
    if (!writeEnumerations(enumTypes, enumNames)) {
        std::cerr << "qz_wire_tables: an enumeration's codes are not its positions\n";
        return 1;
    }
    std::ostringstream responseRecords;
    std::ostringstream effectStructs;
    std::ostringstream responseLines;
    // Covers several causes: no sections after the effects, a section without a line row, variants
    // without a member name, or a field that responseMember refuses.
    if (!writeResponseLines(responseRecords, effectStructs, responseLines)) {
        std::cerr << "qz_wire_tables: a response line or effect has no host record\n";
        return 1;
    }
    std::ostringstream responseEnumTypes;
    std::ostringstream responseEnumNames;
    // Sections without a line row would fail here too, but the step above has already stopped the
    // run for them, so the message need only speak of the codes.
    if (!writeResponseEnumerations(responseEnumTypes, responseEnumNames)) {
        std::cerr << "qz_wire_tables: an enumeration's codes are not its positions\n";
        return 1;
    }
    std::ostringstream snapshotLines;
    std::ostringstream snapshotEnumTypes;
    std::ostringstream snapshotEnumNames;
    if (!writeSnapshotLines(snapshotLines, snapshotEnumTypes, snapshotEnumNames)) {
        std::cerr << "qz_wire_tables: a snapshot section's line has no host record\n";
        return 1;
    }
    std::ostringstream snapshotHeadLines;
    if (!writeSnapshotHeadLines(snapshotHeadLines)) {
        std::cerr << "qz_wire_tables: a snapshot head line has no host record\n";
        return 1;
    }
    // The names are what the host's headers and sources include, so a renamed entry needs the same
    // change there. A new output takes both a stream above and an entry here; without the entry
    // its text is built and then dropped.
    const std::pair<std::string_view, std::string> files[] = {
        {"command_structs.inc", commands.str()},
        {"config_members.inc", configMembers.str()},
        {"config_tables.inc", configTables.str()},
        {"response_sections.inc", responseSections.str()},
        {"snapshot_section_rows.inc", snapshotSections.str()},
        {"enum_types.inc", enumTypes.str()},
        {"enum_names.inc", enumNames.str()},
        {"response_lines.inc", responseLines.str()},
        {"response_records.inc", responseRecords.str()},
        {"effect_structs.inc", effectStructs.str()},
        {"response_enum_types.inc", responseEnumTypes.str()},
        {"response_enum_names.inc", responseEnumNames.str()},
        {"snapshot_lines.inc", snapshotLines.str()},
        {"snapshot_enum_types.inc", snapshotEnumTypes.str()},
        {"snapshot_enum_names.inc", snapshotEnumNames.str()},
        {"snapshot_head_lines.inc", snapshotHeadLines.str()},
    };
    // Files are replaced one after another, so a failed write ends the run with the earlier ones
    // already new and the later ones still old. The nonzero exit code tells the build not to rely
    // on the set.
    for (const auto& [name, text] : files) {
        const std::string path = dir + "/" + std::string(name);
        if (!writeFile(path, text)) {
            std::cerr << "qz_wire_tables: cannot write " << path << "\n";
            return 1;
        }
    }
    return 0;
}
