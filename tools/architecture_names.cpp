// Every word ARCHITECTURE.md writes in backticks exists in the tree: a path
// (it holds a "/" or ends in a file suffix) as a file or folder, from the
// root or, shortened, as the end of a path of the tree; any other name as an
// identifier of the sources, each of its identifier parts found whole. A
// trailing "*" or "…" stands for any identifier ending. A span holding
// spaces (a command line) has each of its words checked the same way.
// A test tool, not a product: it reads the tree once and looks each name up
// in an index of its identifiers, so that the check costs a fraction of a
// second on a loaded machine.
//
//     qz_architecture_names ROOT [PAGE]     (PAGE defaults to ROOT/ARCHITECTURE.md)
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The folders whose files and folders a backticked path may name, and whose
// sources hold the identifiers.
constexpr std::array<std::string_view, 13> treeFolders = {
    "machine", "bridge", "server", "server-core", "protocol", "map", "qzsv",
    "tests",   "bench",  "tools",  "cmake",       "maps",     ".ci"};

// Recorded sessions and fuzz corpora are data, not tree; the planted tree of
// this tool's own fixture must not stand in for the real one.
constexpr std::array<std::string_view, 3> notTree = {
    "tests/fixtures/session/", "tests/fixtures/fuzz/", "tests/fixtures/architecture/tree/"};

bool endsWithAny(std::string_view text, std::initializer_list<std::string_view> suffixes) {
    return std::ranges::any_of(suffixes, [text](std::string_view s) { return text.ends_with(s); });
}

bool sourceFile(std::string_view rel) {
    return endsWithAny(rel, {".cpp", ".hpp", ".h", ".c", ".cmake", ".in", ".map", ".txt"}) &&
           !rel.starts_with("tests/fixtures/");
}

bool pathLike(std::string_view token) {
    return token.find('/') != std::string_view::npos ||
           endsWithAny(token, {".cpp", ".hpp", ".h", ".c", ".cmake", ".md", ".txt", ".map", ".in"});
}

bool identifierByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool identifierStart(char c) {
    return identifierByte(c) && !(c >= '0' && c <= '9');
}

bool readFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    out.resize(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    return static_cast<bool>(in.read(out.data(), static_cast<std::streamsize>(out.size())));
}

struct Tree {
    Tree() = default;
    Tree(Tree&&) = default;  // the sources' bytes stay where the views see them
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    std::string paths = "\n";  // every path of the tree between newlines
    std::vector<std::string> sources;
    // Views into `sources`, each identifier once, sorted.
    std::vector<std::string_view> identifiers;

    bool holds(std::string_view name) const {
        return std::ranges::binary_search(identifiers, name);
    }
    bool holdsOneStartingWith(std::string_view stem) const {
        const auto next = std::ranges::lower_bound(identifiers, stem);
        return next != identifiers.end() && next->starts_with(stem);
    }
};

void addEntry(const std::string& root, const std::string& rel, Tree& tree) {
    if (std::ranges::any_of(notTree, [&rel](std::string_view p) { return rel.starts_with(p); }))
        return;
    tree.paths.append(rel).push_back('\n');
    std::error_code error;
    std::string body;
    if (sourceFile(rel) && !fs::is_directory(root + "/" + rel, error) &&
        readFile(root + "/" + rel, body)) {
        tree.sources.push_back(std::move(body));
    }
}

void indexIdentifiers(Tree& tree) {
    std::unordered_set<std::string_view> seen;
    for (const std::string& text : tree.sources) {
        std::size_t at = 0;
        while (at < text.size()) {
            if (!identifierByte(text[at])) {
                ++at;
                continue;
            }
            const std::size_t begin = at;
            while (at < text.size() && identifierByte(text[at])) ++at;
            seen.insert(std::string_view(text).substr(begin, at - begin));
        }
    }
    tree.identifiers.assign(seen.begin(), seen.end());
    std::ranges::sort(tree.identifiers);
}

Tree readTree(const std::string& root) {
    Tree tree;
    std::error_code error;
    for (const std::string_view folder : treeFolders) {
        const fs::path top = fs::path(root) / folder;
        if (!fs::is_directory(top, error)) continue;
        for (auto it = fs::recursive_directory_iterator(top, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            addEntry(root, it->path().lexically_relative(root).generic_string(), tree);
        }
    }
    for (auto it = fs::directory_iterator(root, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        addEntry(root, it->path().filename().generic_string(), tree);
    }
    indexIdentifiers(tree);
    return tree;
}

// The backticked spans of the page, each once, in the order they first come.
std::vector<std::string> spansOf(std::string_view page) {
    std::vector<std::string> spans;
    std::set<std::string, std::less<>> seen;
    std::size_t at = page.find('`');
    while (at != std::string_view::npos) {
        std::size_t end = at + 1;
        while (end < page.size() && page[end] != '`' && page[end] != '\n') ++end;
        if (end < page.size() && page[end] == '`' && end > at + 1) {
            std::string span(page.substr(at, end + 1 - at));
            if (seen.insert(span).second) spans.push_back(std::move(span));
            at = page.find('`', end + 1);
        } else {
            at = page.find('`', at + 1);
        }
    }
    return spans;
}

std::vector<std::string_view> wordsOf(std::string_view inner) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < inner.size()) {
        if (inner[at] == ' ' || inner[at] == '\t') {
            ++at;
            continue;
        }
        const std::size_t begin = at;
        while (at < inner.size() && inner[at] != ' ' && inner[at] != '\t') ++at;
        words.push_back(inner.substr(begin, at - begin));
    }
    return words;
}

bool pathFound(const std::string& root, const Tree& tree, std::string_view token) {
    std::string path(token);
    if (path.ends_with('/')) path.pop_back();
    // An option's value ("-DROOT=."), as a command line writes it.
    if (path.starts_with('-')) {
        std::size_t name = 1;
        while (name < path.size() && identifierStart(path[name])) ++name;
        if (name > 1 && name < path.size() && path[name] == '=') path.erase(0, name + 1);
    }
    if (path.empty() || path == ".") return true;
    std::error_code error;
    if (fs::exists(root + "/" + path, error)) return true;
    return tree.paths.find("/" + path + "\n") != std::string::npos;
}

// The names of a word that are not identifiers of the tree.
void checkNames(const Tree& tree, std::string_view token, const std::string& span,
                std::vector<std::string>& missing) {
    constexpr std::string_view ellipsis = "\xe2\x80\xa6";
    std::size_t at = 0;
    while (at < token.size()) {
        if (!identifierStart(token[at])) {
            ++at;
            continue;
        }
        const std::size_t begin = at;
        while (at < token.size() && identifierByte(token[at])) ++at;
        const std::string_view stem = token.substr(begin, at - begin);
        std::size_t suffix = 0;
        if (at < token.size() && token[at] == '*') {
            suffix = 1;
        } else if (token.substr(at).starts_with(ellipsis)) {
            suffix = ellipsis.size();
        }
        if (suffix == 0 ? !tree.holds(stem) : !tree.holdsOneStartingWith(stem)) {
            missing.push_back(std::string(token.substr(begin, at + suffix - begin)) + " (in " +
                              span + ")");
        }
        at += suffix;
    }
}

void writeLine(const std::string& line) {
    const std::string whole = line + "\n";
    std::fwrite(whole.data(), 1, whole.size(), stderr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        writeLine("usage: qz_architecture_names ROOT [PAGE]");
        return 2;
    }
    const std::string root = argv[1];
    const std::string pagePath = argc == 3 ? argv[2] : root + "/ARCHITECTURE.md";
    std::string page;
    if (!readFile(pagePath, page)) {
        writeLine("cannot read " + pagePath);
        return 2;
    }
    const Tree tree = readTree(root);

    std::vector<std::string> missing;
    for (const std::string& span : spansOf(page)) {
        const std::string_view inner = std::string_view(span).substr(1, span.size() - 2);
        for (const std::string_view token : wordsOf(inner)) {
            if (pathLike(token)) {
                if (!pathFound(root, tree, token)) {
                    missing.push_back(std::string(token) + " (in " + span + ")");
                }
                continue;
            }
            checkNames(tree, token, span, missing);
        }
    }
    if (missing.empty()) return 0;
    const std::string name = fs::path(pagePath).filename().string();
    for (const std::string& line : missing) {
        writeLine(name + " names what the tree does not hold: " + line);
    }
    writeLine(std::to_string(missing.size()) + " backticked name(s) of " + pagePath + " not found");
    return 1;
}
