/*
 * Breaks console text into commands and arguments in separate passes over string views, meters
 * that work against fixed limits, and loads exec files from within one directory. Quoting means
 * the same in the comment, command and argument passes: each '"' flips a flag, with no escape
 * character, and an unclosed quote lasts to the end of the text. Expansion pays no attention to
 * quotes, so a $name inside them is replaced too. The first two passes return slices of the
 * caller's text, which must outlive them; expansion and argument splitting return owned strings.
 */
#include "server/config/console.hpp"

#include "map/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace qz_server::config::console {

// Quote state starts afresh at each call, so the caller passes one line at a time. The line `say
// "a//b" // c` comes back as `say "a//b" ` with its trailing space.
std::string_view strip_console_comment(std::string_view line) {
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (c == '/' && !quoted && i + 1 < line.size() && line[i + 1] == '/') {
            return line.substr(0, i);
        }
    }
    return line;
}

// Separators beside each other give empty commands: "a;;b" yields "a", "" and "b", and a CR LF
// pair leaves an empty one between its two bytes.
std::vector<std::string_view> split_console_commands(std::string_view text) {
    std::vector<std::string_view> commands;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && (c == ';' || c == '\n' || c == '\r')) {
            commands.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    // Text that ends in a separator adds no final empty command: "a;" yields just "a".
    if (start < text.size()) commands.push_back(text.substr(start));
    return commands;
}

namespace {

bool is_name_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string expand_console_tokens_with(std::string_view text, const VariableLookup& lookup) {
    // With npos as the limit no piece can fail to fit, so the optional holds a value and can be
    // dereferenced unchecked.
    return *expand_console_tokens_within(text, lookup, std::string::npos);
}

std::optional<std::string> expand_console_tokens_within(std::string_view text,
                                                        const VariableLookup& lookup,
                                                        std::size_t max_bytes) {
    std::string out;
    out.reserve(text.size() < max_bytes ? text.size() : max_bytes);
    // Subtracting from the limit, not adding to the size, keeps the test from wrapping when
    // max_bytes is npos. Each append is checked first, so out.size() stays at or below max_bytes.
    const auto fits = [&](std::size_t more) { return more <= max_bytes - out.size(); };
    std::size_t i = 0;
    while (i < text.size()) {
        // Copies one plain byte, or turns "$$" into a single '$' by writing one and skipping two:
        // "a$$b" becomes "a$b".
        if (text[i] != '$' || (i + 1 < text.size() && text[i + 1] == '$')) {
            if (!fits(1)) return std::nullopt;
            out.push_back(text[i]);
            i += text[i] == '$' ? 2 : 1;
            continue;
        }
        if (i + 1 >= text.size()) break;  // a lone '$' at the end is dropped
        std::size_t end = i + 1;
        while (end < text.size() && is_name_character(text[end])) ++end;
        if (end == i + 1) {  // '$' before anything else is dropped
            ++i;
            continue;
        }
        const std::string_view name = text.substr(i + 1, end - i - 1);
        const auto value = lookup(name);
        // An unknown name is replaced by itself without the '$', so "$foo" becomes "foo". The
        // piece points into value, which therefore has to live until the append.
        const std::string_view piece = value ? std::string_view(*value) : name;
        if (!fits(piece.size())) return std::nullopt;
        out.append(piece);
        i = end;
    }
    return out;
}

// Refused text is not added, so bytes stays at or below maxBytes and the subtraction cannot wrap.
// With 4194300 bytes used, 4 more are accepted and 5 more set spent.
bool WorkBudget::take_text(std::size_t text_bytes) {
    if (spent) return false;
    if (text_bytes > maxBytes - bytes) {
        spent = Limit::Bytes;
        return false;
    }
    bytes += text_bytes;
    return true;
}

bool WorkBudget::take_command(std::size_t expanded_bytes) {
    if (spent) return false;
    if (commands == maxCommands) {
        spent = Limit::Commands;
        return false;
    }
    // The bytes are charged before the command is counted, so a command refused for its size
    // leaves commands unchanged. The command limit was tested earlier and is the one recorded when
    // both would be met.
    if (!take_text(expanded_bytes)) return false;
    ++commands;
    return true;
}

bool WorkBudget::take_file() {
    if (spent) return false;
    if (files == maxFiles) {
        spent = Limit::Files;
        return false;
    }
    ++files;
    return true;
}

void WorkBudget::add_output(std::size_t output_bytes) {
    // Clamps at maxBytes and leaves spent unset; the next take_text of at least one byte then
    // records the Bytes limit.
    bytes = output_bytes > maxBytes - bytes ? maxBytes : bytes + output_bytes;
}

std::string skipped_notice(WorkBudget::Limit limit) {
    switch (limit) {
        case WorkBudget::Limit::Commands:
            return "stopped after " + std::to_string(WorkBudget::maxCommands) +
                   " commands; the rest was skipped";
        case WorkBudget::Limit::Files:
            return "stopped after reading " + std::to_string(WorkBudget::maxFiles) +
                   " files; the rest was skipped";
        case WorkBudget::Limit::Bytes:
            break;
    }
    return "stopped after " + std::to_string(WorkBudget::maxBytes) +
           " bytes of commands and replies; the rest was skipped";
}

// A quoted section becomes one argument as it stands, even an empty one, which is how "" passes an
// empty argument. An unquoted section is cut at white space, and runs of it add nothing.
void push_console_arg_section(std::vector<std::string>& arguments, std::string_view section,
                              bool quoted) {
    if (quoted) {
        arguments.emplace_back(section);
        return;
    }
    std::size_t at = 0;
    std::size_t pieceStart = 0;
    while (at < section.size()) {
        const auto next = qz_map::text::decode_next(section, at);
        // Bytes that do not decode count as part of the argument. The loop moves on by
        // next.length, so it depends on decode_next giving at least 1 for them as well.
        if (next.valid && qz_map::text::is_white_space(next.code)) {
            if (at > pieceStart)
                arguments.emplace_back(section.substr(pieceStart, at - pieceStart));
            pieceStart = at + next.length;
        }
        at += next.length;
    }
    if (section.size() > pieceStart) arguments.emplace_back(section.substr(pieceStart));
}

// A quote ends the current argument even without a space: `say ab"c d"` gives say, ab and c d.
std::vector<std::string> parse_console_args(std::string_view text) {
    std::vector<std::string> arguments;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') {
            push_console_arg_section(arguments, text.substr(start, i - start), quoted);
            quoted = !quoted;
            start = i + 1;
        }
    }
    // After an unbalanced quote the rest is one argument, even when empty.
    push_console_arg_section(arguments, text.substr(start), quoted);
    return arguments;
}

namespace {

std::unexpected<std::error_code> refused(std::errc code) {
    return std::unexpected(std::make_error_code(code));
}

// Compares ASCII letters without case, so "a.CFG" passes, while "a.cfg.txt" and a bare ".cfg" do
// not.
bool has_cfg_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string_view extension = std::string_view(name).substr(dot + 1);
    if (extension.size() != 3) return false;
    static constexpr char cfg[] = "cfg";
    for (std::size_t i = 0; i < 3; ++i) {
        char c = extension[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != cfg[i]) return false;
    }
    return true;
}

// Component by component, so "/srv/cfg-old" is not inside "/srv/cfg".
bool lies_within(const std::filesystem::path& file, const std::filesystem::path& directory) {
    // The comparison is purely by name, so both paths must already be canonical; a ".." or a link
    // would not be seen through.
    auto fileIt = file.begin();
    for (auto dirIt = directory.begin(); dirIt != directory.end(); ++dirIt, ++fileIt) {
        if (dirIt->empty()) continue;  // the trailing separator of "/a/b/"
        if (fileIt == file.end() || *fileIt != *dirIt) return false;
    }
    return true;
}

// Closes the descriptor on each return path of the reader. A copy would close it a second time, so
// keep it a single local object.
struct ExecFile {
    int fd;
    ~ExecFile() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::expected<std::string, std::error_code> read_runtime_exec_file(
    const std::filesystem::path& exec_directory, std::string_view relative_path) {
    // The system would read the name only up to a NUL byte: another file.
    if (relative_path.find('\0') != std::string_view::npos) {
        return refused(std::errc::no_such_file_or_directory);
    }
    const std::filesystem::path path{std::string(relative_path)};
    // Joining an absolute path to the directory with '/' would discard the directory.
    if (path.is_absolute()) return refused(std::errc::permission_denied);
    if (!has_cfg_extension(path)) return refused(std::errc::permission_denied);
    std::error_code error;
    const std::filesystem::path directory = std::filesystem::canonical(exec_directory, error);
    if (error) return std::unexpected(error);
    // Resolves links before the containment test, so a link that leads out of the directory is
    // judged by its target. A missing file ends here with the system's error.
    const std::filesystem::path file = std::filesystem::canonical(directory / path, error);
    if (error) return std::unexpected(error);
    if (!lies_within(file, directory)) return refused(std::errc::permission_denied);
    // Non-blocking: a pipe named x.cfg must not wait for a writer.
    const ExecFile opened{::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (opened.fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    struct stat status{};
    // Asks the open descriptor, not the path, so type and size belong to the very file that is
    // read.
    if (::fstat(opened.fd, &status) != 0) {
        return std::unexpected(std::error_code(errno, std::system_category()));
    }
    if (!S_ISREG(status.st_mode)) return refused(std::errc::invalid_argument);
    if (status.st_size > static_cast<off_t>(maxExecFileBytes)) {
        return refused(std::errc::file_too_large);
    }
    // One byte more than allowed: a file that grows after fstat fills all 65537 bytes and is then
    // refused, not cut short.
    std::string bytes(maxExecFileBytes + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(opened.fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::error_code(errno, std::system_category()));
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > maxExecFileBytes) return refused(std::errc::file_too_large);
    bytes.resize(filled);
    if (!qz_map::text::is_valid_utf8(bytes)) return refused(std::errc::invalid_argument);
    return bytes;
}

}  // namespace qz_server::config::console
