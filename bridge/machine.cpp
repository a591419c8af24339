/*
 * Carries calls from the host to one machine cell and turns what comes back into values or errors.
 * Stepping, running a frame, installing a world, migrating a roster and projecting a snapshot
 * share one order: make the runtime ready for this thread, refuse if poisoned, call through the
 * export table, then judge the status before looking at the response. A guard frees the response
 * buffer, and parsing happens while that guard still lives. Once the status says success, an
 * unreadable report poisons the handle, and later calls of these kinds stop before reaching the
 * cell.
 */
#include "bridge/machine.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bridge/exports.hpp"

namespace qz_game_machine {

namespace {

// Numbers from a counter are not reused when a thread ends, as a `std::thread::id` may be, so a
// new thread cannot pass for the owner in `ensure`.
uint64_t this_thread_identity() {
    static std::atomic<uint64_t> next{1};
    thread_local const uint64_t identity = next.fetch_add(1);
    return identity;
}

// The cells this thread has initialised itself for.
thread_local std::vector<uint64_t> registered_cells;

// Frees the buffer on every way out of a call, unwinding included.
class BufferGuard {
  public:
    BufferGuard() = default;
    BufferGuard(const BufferGuard&) = delete;
    BufferGuard& operator=(const BufferGuard&) = delete;
    // Runs even when the call left the buffer null and empty, so an entry swapped in for
    // `buffer_free` has to accept that state.
    ~BufferGuard() { exports().buffer_free(&buffer); }
    qz_game_machine_response_buffer buffer{nullptr, 0};
};

// Whether the eight bytes at `at` are all ASCII.
bool asciiWord(std::string_view text, size_t at) {
    // `memcpy` reads from an unaligned position without breaking the aliasing rules. An ASCII byte
    // has its top bit clear, so one mask tests all eight whatever the byte order; the caller makes
    // sure that eight bytes are left.
    uint64_t word = 0;
    std::memcpy(&word, text.data() + at, sizeof word);
    return (word & 0x8080808080808080u) == 0;
}

bool asciiWords(std::string_view text, size_t at) {
    uint64_t words[4];
    std::memcpy(words, text.data() + at, sizeof words);
    return ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080u) == 0;
}

// Whether the 64 bytes at `at` are all ASCII.
bool asciiBlock(std::string_view text, size_t at) {
#if defined(__SSE2__)
    const auto* p = reinterpret_cast<const __m128i*>(text.data() + at);
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                     _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
    return _mm_movemask_epi8(any) == 0;
#else
    return asciiWords(text, at) && asciiWords(text, at + 32);
#endif
}

// Skips ASCII in ever smaller strides and decodes one multi-byte character at a time where the
// strides stop. `i` stands at the start of a character on each turn, since strides pass whole
// ASCII bytes and the decoder advances by the full length. Empty text is valid.
bool valid_utf8(std::string_view text) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        // Responses are almost all ASCII: 64 bytes at a time while so.
        while (i + 64 <= n && asciiBlock(text, i)) {
            i += 64;
        }
        while (i + 32 <= n && asciiWords(text, i)) {
            i += 32;
        }
        while (i + 8 <= n && asciiWord(text, i)) {
            i += 8;
        }
        if (i == n) {
            break;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len = 0;
        uint32_t min = 0;
        uint32_t cp = 0;
        // The lead byte fixes the length, the smallest code point that needs that length, and the
        // first payload bits. A stray continuation byte such as 0x80 matches none of the three
        // patterns and is refused.
        if ((c & 0xE0) == 0xC0) {
            len = 2, min = 0x80, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, min = 0x800, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, min = 0x10000, cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // C3 A9 gives 3 << 6 | 0x29 = 0xE9 and passes. C0 80 gives 0, below the two-byte minimum
        // of 0x80; ED A0 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000, past the last
        // code point.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

constexpr std::string_view null_buffer_text = "nonzero length accompanied a null buffer";

}  // namespace

// An id rather than the address marks the cell in a thread's list: a later cell could be built at
// the same address and would wrongly look initialised.
RuntimeCell::RuntimeCell() {
    static std::atomic<uint64_t> next{1};
    id_ = next.fetch_add(1);
}

// The list is thread-local, so no lock is needed. The owner thread is not entered in it, which is
// why `ensure` checks for the owner separately.
bool RuntimeCell::thread_registered() const {
    return std::ranges::find(registered_cells, id_) != registered_cells.end();
}

std::expected<void, Error> RuntimeCell::ensure() {
    const uint64_t self = this_thread_identity();
    // The first thread to arrive becomes the owner, and the full initialisation covers it.
    // `call_once` makes the others wait and see both writes, so the fields are read below without
    // a lock.
    std::call_once(once_, [&] {
        owner_thread_ = self;
        status_ = exports().initialize();
    });
    // The block above does not run again, so a failed initialisation is returned to each later
    // caller too.
    if (status_ != 0) return std::unexpected(status_error(status_));
    if (owner_thread_ == self || thread_registered()) return {};
    const uint32_t status = exports().initialize_thread();
    if (status != 0) return std::unexpected(status_error(status));
    // Recorded only after success, so a thread whose initialisation failed tries again on its next
    // call.
    registered_cells.push_back(id_);
    return {};
}

RuntimeCell& runtime() {
    static RuntimeCell cell;
    return cell;
}

std::expected<void, Error> ensure_runtime() {
    return runtime().ensure();
}

// Maps failure statuses only. Callers test for 0 first, and `create` takes 1 as a refused
// configuration; from any other call, 1 comes out as `UnknownStatus`.
Error status_error(uint32_t status) {
    switch (status) {
        case 2:
            return Error::CommandTagRejected{};
        case 3:
            return Error::RuntimeInitialization{};
        case 4:
            return Error::FfiArgumentRejected{};
        case 5:
            return Error::AllocationFailed{};
        case 6:
            return Error::ResponseLimit{};
        case 7:
            return Error::invalid("the C shim rejected its shape before commit");
        default:
            return Error::UnknownStatus{status};
    }
}

std::expected<std::string_view, Error> response_view(
    const qz_game_machine_response_buffer& buffer) {
    // A null pointer with zero length is an ordinary empty response; with a length it would be
    // read through, so it is refused first.
    if (buffer.length != 0 && buffer.data == nullptr)
        return std::unexpected(Error::invalid(std::string(null_buffer_text)));
    if (buffer.length == 0) return std::string_view{};
    const std::string_view text(reinterpret_cast<const char*>(buffer.data), buffer.length);
    if (!valid_utf8(text)) return std::unexpected(Error::NonUtf8Response{});
    return text;
}

std::expected<std::string, Error> response_text(const qz_game_machine_response_buffer& buffer) {
    const auto text = response_view(buffer);
    if (!text) return std::unexpected(text.error());
    return std::string(*text);
}

std::string display(const FloatingPointEnvironmentError& error) {
    static constexpr std::string_view names[] = {
        "rounding mode is not nearest", "flush-to-zero is enabled", "denormals-are-zero is enabled",
        "floating-point environment query failed"};
    char probe[16];
    std::snprintf(probe, sizeof probe, "%08x", error.contraction_result);
    std::string text = "unsupported floating-point environment (contraction probe=0x";
    text += probe;
    text += ", runtime issues=";
    const uint32_t mask = error.runtime_issues;
    if (mask == 0) {
        text += "none";
    } else {
        // Runtime issues 0x12 give "flush-to-zero is enabled, unknown bits 0x00000010": bit 1 has
        // a name and bit 4 has none.
        bool first = true;
        for (uint32_t bit = 0; bit < 4; ++bit) {
            if ((mask & (1u << bit)) == 0) continue;
            if (!first) text += ", ";
            text += names[bit];
            first = false;
        }
        if (const uint32_t high = mask & ~0xFu; high != 0) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%08x", high);
            if (!first) text += ", ";
            text += "unknown bits 0x";
            text += hex;
        }
    }
    text += ")";
    return text;
}

std::string debug_form(const FloatingPointEnvironmentError& error) {
    return "FloatingPointEnvironmentError { contraction_result: " +
           std::to_string(error.contraction_result) +
           ", runtime_issues: " + std::to_string(error.runtime_issues) + " }";
}

std::expected<void, FloatingPointEnvironmentError> validate_floating_point_environment() {
    // Both checks run before either is judged, so the error carries both results even when one of
    // them is zero.
    const uint32_t probe = exports().fp_contract_probe(0x3F800001, 0x3F7FFFFE, 0xBF800000);
    const uint32_t issues = exports().fp_runtime_environment_issues();
    if (probe == 0 && issues == 0) return {};
    return std::unexpected(FloatingPointEnvironmentError{probe, issues});
}

std::expected<Machine, Error> Machine::create(const wire_generated::Config& config) {
    if (auto ready = ensure_runtime(); !ready) return std::unexpected(ready.error());
    const auto bytes = config.encoded();
    qz_game_machine_cell* handle = nullptr;
    const uint32_t status = exports().new_machine(bytes.data(), bytes.size(), &handle);
    if (status == 0) {
        // Success without a cell is refused here, so a `Machine` returned from `create` starts
        // with a handle that is not null.
        if (handle == nullptr) return std::unexpected(Error::FfiArgumentRejected{});
        return Machine(handle);
    }
    if (status == 1)
        return std::unexpected(Error::ConfigRejected{wire_generated::debug_form(config)});
    return std::unexpected(status_error(status));
}

// Emptying the source's handle leaves one owner, so the cell is freed once. The poison mark goes
// along with the cell it describes.
Machine::Machine(Machine&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      poisoned_(other.poisoned_),
      reader_(std::move(other.reader_)),
      snapshot_lines_(std::move(other.snapshot_lines_)) {}

Machine& Machine::operator=(Machine&& other) noexcept {
    if (this != &other) {
        // The cell held so far has to go before its handle is overwritten, or nothing could free
        // it; the self-check keeps an assignment to itself from freeing the cell it keeps.
        if (handle_ != nullptr) exports().free_machine(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
        poisoned_ = other.poisoned_;
        reader_ = std::move(other.reader_);
        snapshot_lines_ = std::move(other.snapshot_lines_);
    }
    return *this;
}

Machine::~Machine() {
    if (handle_ != nullptr) exports().free_machine(handle_);
}

std::expected<StepReport, Error> Machine::step(const wire_generated::StepCommand& command,
                                               uint64_t ordinal) {
    const wire_generated::RawCommand raw = command.raw();
    return step_raw(raw.tag, raw.words, ordinal);
}

std::expected<StepReport, Error> Machine::step_raw(uint8_t tag,
                                                   const std::array<uint64_t, 7>& words,
                                                   uint64_t ordinal) {
    StepReport report;
    if (auto stepped = step_raw(tag, words, ordinal, report); !stepped)
        return std::unexpected(std::move(stepped.error()));
    return report;
}

std::expected<void, Error> Machine::step(const wire_generated::StepCommand& command,
                                         uint64_t ordinal, StepReport& report) {
    const wire_generated::RawCommand raw = command.raw();
    return step_raw(raw.tag, raw.words, ordinal, report);
}

std::expected<void, Error> Machine::step_raw(uint8_t tag, const std::array<uint64_t, 7>& words,
                                             uint64_t ordinal, StepReport& report) {
    // Comes before the foreign call because a thread has to be initialised before it enters the
    // machine; being first, its error also wins over `Poisoned`.
    if (auto ready = ensure_runtime(); !ready) return std::unexpected(ready.error());
    if (poisoned_) return std::unexpected(Error::Poisoned{});
    BufferGuard guard;
    const uint32_t status = exports().step(handle_, tag, words[0], words[1], words[2], words[3],
                                           words[4], words[5], words[6], ordinal, &guard.buffer);
    return finish_report_call(status, guard.buffer, report);
}

std::expected<StepReport, Error> Machine::run_frame(const FrameInput& frame, uint64_t ordinal) {
    StepReport report;
    if (auto ran = run_frame(frame, ordinal, report); !ran)
        return std::unexpected(std::move(ran.error()));
    return report;
}

std::expected<void, Error> Machine::run_frame(const FrameInput& frame, uint64_t ordinal,
                                              StepReport& report) {
    const auto bytes = frame.encoded();
    if (auto ready = ensure_runtime(); !ready) return std::unexpected(ready.error());
    if (poisoned_) return std::unexpected(Error::Poisoned{});
    BufferGuard guard;
    const uint32_t status =
        exports().run_frame(handle_, bytes.data(), bytes.size(), ordinal, &guard.buffer);
    return finish_report_call(status, guard.buffer, report);
}

std::expected<StepReport, Error> Machine::install_world(const WorldInput& world, uint64_t ordinal) {
    const std::vector<uint8_t> bytes = world.encoded();
    if (auto ready = ensure_runtime(); !ready) return std::unexpected(ready.error());
    if (poisoned_) return std::unexpected(Error::Poisoned{});
    BufferGuard guard;
    const uint32_t status =
        exports().install_world(handle_, bytes.data(), bytes.size(), ordinal, &guard.buffer);
    return finish_report_call(status, guard.buffer);
}

std::expected<StepReport, Error> Machine::migrate_roster_from(const Machine& source,
                                                              uint64_t ordinal) {
    if (auto ready = ensure_runtime(); !ready) return std::unexpected(ready.error());
    // The host cannot know a poisoned source's state either, so its roster is not taken over.
    if (poisoned_ || source.poisoned_) return std::unexpected(Error::Poisoned{});
    BufferGuard guard;
    const uint32_t status =
        exports().migrate_roster(handle_, source.handle_, ordinal, &guard.buffer);
    return finish_report_call(status, guard.buffer);
}

std::expected<SnapshotWorldProjection, Error> Machine::snapshot_projection() const {
    if (auto ready = ensure_runtime(); !ready) return std::unexpected(ready.error());
    if (poisoned_) return std::unexpected(Error::Poisoned{});
    BufferGuard guard;
    const uint32_t status = exports().snapshot_projection(handle_, &guard.buffer);
    // A failure here or in the parsing is returned without poisoning: the projection only reads
    // the cell, so no committed change goes unreported.
    if (status != 0) return std::unexpected(status_error(status));
    // Read in place: nothing parsed keeps a view of the buffer.
    const auto text = response_view(guard.buffer);
    if (!text) return std::unexpected(text.error());
    // The kept lines change, the machine does not: a const call.
    return decoder::parse_snapshot_projection(*text, snapshot_lines_.get());
}

std::expected<StepReport, Error> Machine::finish_report_call(
    uint32_t status, qz_game_machine_response_buffer& buffer) {
    StepReport report;
    if (auto finished = finish_report_call(status, buffer, report); !finished)
        return std::unexpected(std::move(finished.error()));
    return report;
}

std::expected<void, Error> Machine::finish_report_call(uint32_t status,
                                                       qz_game_machine_response_buffer& buffer,
                                                       StepReport& report) {
    if (status != 0) return std::unexpected(status_error(status));
    // The machine has committed: a response it cannot be read back from
    // leaves the host not knowing the state, so nothing more is sent.
    const auto text = response_view(buffer);
    if (!text) {
        // Nothing here clears the mark again; only move assignment replaces it, along with the
        // cell.
        poisoned_ = true;
        return std::unexpected(text.error());
    }
    // A handle moved from has no reader, and no cell to answer either.
    if (!reader_) reader_ = std::make_unique<decoder::ReportReader>();
    auto read = reader_->read(*text, report);
    if (!read) poisoned_ = true;
    return read;
}

}  // namespace qz_game_machine
