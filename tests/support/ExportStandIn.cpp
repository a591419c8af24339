/*
 * Answers the bridge's export calls from a script or from the real exports, by overwriting the
 * process-wide table while one object lives. Each table entry notes the arguments it keeps, asks
 * take() for an answer, then forwards or replies from the script. Scripted buffers are made by
 * fill() and remembered, so that the free entry can tell them from the real machine's. The entries
 * hold no state of their own and find the object through one global pointer, which must therefore
 * be set before the table is swapped in and cleared after it is restored.
 */
#include "tests/support/ExportStandIn.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <stdexcept>
#include "bridge/machine.hpp"

namespace qz_test_support {

namespace {

ExportStandIn* active = nullptr;
// An address used only for comparison: non-null and suitably aligned, but with no object behind
// it. Forwarded calls pass their handle on unchanged, so calls made on this one need scripted
// answers.
qz_game_machine_cell* const fake_handle =
    reinterpret_cast<qz_game_machine_cell*>(alignof(max_align_t) * 4096);

const qz_game_machine::ExportTable& real() {
    return qz_game_machine::real_exports();
}

// Shared path of the exports that answer with a response buffer. take() has released the mutex by
// the time forward() runs, so a real export may run for long, or on several threads, without
// blocking the script.
uint32_t answer_buffer(Export which, qz_game_machine_response_buffer* out, auto&& forward) {
    ExportStandIn& s = ExportStandIn::current();
    auto answer = s.take(which);
    if (answer.forward) {
        const uint32_t status = forward();
        s.after_forward(which, out);
        return status;
    }
    // Thrown before fill(), so a throwing reply leaves the caller's buffer untouched, even if it
    // also carries text.
    if (answer.reply.throws) throw std::runtime_error("scripted export failure");
    // The buffer is filled whatever the status is, which lets a test pair a failing status with a
    // body.
    s.fill(out, answer.reply);
    return answer.reply.status;
}

// Path of the exports without a buffer. It skips after_forward(), so corrupt() has no effect on
// them and last_response keeps its earlier value.
uint32_t plain(Export which, auto&& forward) {
    ExportStandIn& s = ExportStandIn::current();
    auto answer = s.take(which);
    if (answer.forward) return forward();
    if (answer.reply.throws) throw std::runtime_error("scripted export failure");
    return answer.reply.status;
}

const qz_game_machine::ExportTable stand_in_table{
    .fp_contract_probe = [](uint32_t a, uint32_t b, uint32_t c) -> uint32_t {
        return plain(Export::FpContractProbe, [&] { return real().fp_contract_probe(a, b, c); });
    },
    .fp_runtime_environment_issues = []() -> uint32_t {
        return plain(Export::FpRuntimeIssues,
                     [&] { return real().fp_runtime_environment_issues(); });
    },
    .initialize = []() -> uint32_t {
        return plain(Export::Initialize, [&] { return real().initialize(); });
    },
    .initialize_thread = []() -> uint32_t {
        return plain(Export::InitializeThread, [&] { return real().initialize_thread(); });
    },
    .new_machine = [](const uint8_t* config, uint64_t length,
                      qz_game_machine_cell** handle) -> uint32_t {
        ExportStandIn& s = ExportStandIn::current();
        // Copied before the answer is chosen, so the bytes are there to inspect even when the call
        // fails or throws. A null config keeps the previous bytes.
        if (config != nullptr) s.last_config.assign(config, config + length);
        auto answer = s.take(Export::New);
        if (answer.forward) return real().new_machine(config, length, handle);
        // A throw leaves *handle unwritten. Otherwise ScriptedReply{0} gives the fake handle,
        // while status 4, or status 0 with null_handle, gives null.
        if (answer.reply.throws) throw std::runtime_error("scripted export failure");
        *handle = answer.reply.status == 0 && !answer.reply.null_handle ? fake_handle : nullptr;
        return answer.reply.status;
    },
    .step = [](qz_game_machine_cell* h, uint8_t tag, uint64_t w1, uint64_t w2, uint64_t w3,
               uint64_t w4, uint64_t w5, uint64_t w6, uint64_t w7, uint64_t ordinal,
               qz_game_machine_response_buffer* out) -> uint32_t {
        ExportStandIn::current().record_step(tag, {w1, w2, w3, w4, w5, w6, w7});
        ExportStandIn::current().last_handle = h;
        return answer_buffer(Export::Step, out, [&] {
            return real().step(h, tag, w1, w2, w3, w4, w5, w6, w7, ordinal, out);
        });
    },
    .run_frame = [](qz_game_machine_cell* h, const uint8_t* frame, uint64_t length,
                    uint64_t ordinal, qz_game_machine_response_buffer* out) -> uint32_t {
        if (frame != nullptr) ExportStandIn::current().last_frame.assign(frame, frame + length);
        ExportStandIn::current().last_handle = h;
        return answer_buffer(Export::RunFrame, out,
                             [&] { return real().run_frame(h, frame, length, ordinal, out); });
    },
    .install_world = [](qz_game_machine_cell* h, const uint8_t* world, uint64_t length,
                        uint64_t ordinal, qz_game_machine_response_buffer* out) -> uint32_t {
        return answer_buffer(Export::InstallWorld, out,
                             [&] { return real().install_world(h, world, length, ordinal, out); });
    },
    .migrate_roster = [](qz_game_machine_cell* target, const qz_game_machine_cell* source,
                         uint64_t ordinal, qz_game_machine_response_buffer* out) -> uint32_t {
        return answer_buffer(Export::MigrateRoster, out,
                             [&] { return real().migrate_roster(target, source, ordinal, out); });
    },
    .snapshot_projection = [](const qz_game_machine_cell* h,
                              qz_game_machine_response_buffer* out) -> uint32_t {
        return answer_buffer(Export::SnapshotProjection, out,
                             [&] { return real().snapshot_projection(h, out); });
    },
    .map_policy_resolve = [](uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5,
                             uint32_t a6, uint32_t a7, uint32_t a8, uint32_t a9, uint32_t a10,
                             uint32_t a11, uint32_t a12,
                             qz_game_machine_response_buffer* out) -> uint32_t {
        // The three policy exports share one record, so a later call of another one overwrites it;
        // its length (12, 9 or 2) follows the export called.
        ExportStandIn::current().record_policy({a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12});
        return answer_buffer(Export::MapPolicyResolve, out, [&] {
            return real().map_policy_resolve(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12,
                                             out);
        });
    },
    .map_startup_resolve = [](uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5,
                              uint32_t a6, uint32_t a7, uint32_t a8, uint32_t a9,
                              qz_game_machine_response_buffer* out) -> uint32_t {
        ExportStandIn::current().record_policy({a1, a2, a3, a4, a5, a6, a7, a8, a9});
        return answer_buffer(Export::MapStartupResolve, out, [&] {
            return real().map_startup_resolve(a1, a2, a3, a4, a5, a6, a7, a8, a9, out);
        });
    },
    .preset_rules = [](uint32_t mode, uint32_t preset,
                       qz_game_machine_response_buffer* out) -> uint32_t {
        ExportStandIn::current().record_policy({mode, preset});
        return answer_buffer(Export::PresetRules, out,
                             [&] { return real().preset_rules(mode, preset, out); });
    },
    .buffer_free =
        [](qz_game_machine_response_buffer* out) {
            ExportStandIn& s = ExportStandIn::current();
            // Taken only for the count: a reply queued for this export is used up without effect.
            s.take(Export::BufferFree);
            // Memory must go back to the allocator it came from, so whatever release() does not
            // recognise is freed by the real export.
            if (!s.release(out)) real().buffer_free(out);
        },
    .free_machine =
        [](qz_game_machine_cell* handle) {
            ExportStandIn& s = ExportStandIn::current();
            s.take(Export::Free);
            // The fake handle owns nothing, so its release is only counted.
            if (handle != fake_handle) real().free_machine(handle);
        },
};

}  // namespace

// The current table is copied into saved_ before the body overwrites it, which is what the
// destructor puts back.
ExportStandIn::ExportStandIn(bool forward_unscripted)
    : saved_(qz_game_machine::exports()), forward_(forward_unscripted) {
    // Two at once would leave the outer one's handles to a table that is gone.
    if (active != nullptr) {
        std::fputs("ExportStandIn: only one stand-in may be in use at a time\n", stderr);
        std::abort();
    }
    // The process's runtime is initialised by the real exports first, so a
    // scripted initialiser never becomes the remembered one.
    (void)qz_game_machine::ensure_runtime();
    // Set before the swap, because an installed entry dereferences this pointer at once.
    active = this;
    qz_game_machine::exports() = stand_in_table;
}

ExportStandIn::~ExportStandIn() {
    qz_game_machine::exports() = saved_;
    active = nullptr;
    // Frees the scripted buffers still held by callers; their data pointers must not be used after
    // this.
    for (const uint8_t* data : owned_) delete[] data;
}

ExportStandIn& ExportStandIn::current() {
    return *active;
}

// Each export has its own queue, so replies keep their order within one export but not across
// several.
void ExportStandIn::push(Export which, ScriptedReply reply) {
    const std::lock_guard lock(mutex_);
    script_[which].push_back(std::move(reply));
}

// Keeps one replacement per export; a second call overwrites the first. `nth` counts scripted
// calls too, but only a forwarded call can be replaced: with one reply queued, nth = 2 hits the
// first forwarded call.
void ExportStandIn::corrupt(Export which, uint64_t nth, std::string text) {
    const std::lock_guard lock(mutex_);
    corruptions_[which] = {nth, std::move(text)};
}

uint64_t ExportStandIn::calls(Export which) const {
    const std::lock_guard lock(mutex_);
    const auto it = counts_.find(which);
    return it == counts_.end() ? 0 : it->second;
}

// Counts first, so calls that go on to throw are included, then prefers a queued reply over the
// default.
ExportStandIn::Answer ExportStandIn::take(Export which) {
    const std::lock_guard lock(mutex_);
    ++counts_[which];
    auto& queue = script_[which];
    if (!queue.empty()) {
        Answer answer{false, std::move(queue.front())};
        queue.pop_front();
        return answer;
    }
    // The frees return no status, so they are never given the status 4 default.
    if (forward_ || which == Export::BufferFree || which == Export::Free) return Answer{true, {}};
    return Answer{false, ScriptedReply{4}};
}

void ExportStandIn::fill(qz_game_machine_response_buffer* out, const ScriptedReply& reply) {
    const std::lock_guard lock(mutex_);
    if (!reply.text) return;
    // Builds a deliberately inconsistent pair: "abc" gives null with length 3, and empty text
    // gives null with length 1.
    if (reply.null_data) {
        out->data = nullptr;
        out->length = reply.text->empty() ? 1 : reply.text->size();
        return;
    }
    if (reply.text->empty()) return;
    // Allocated with new[] to match the delete[] in release() and the destructor, and entered in
    // owned_ so that it is recognised there.
    auto* data = new uint8_t[reply.text->size()];
    std::memcpy(data, reply.text->data(), reply.text->size());
    owned_.insert(data);
    out->data = data;
    out->length = reply.text->size();
}

void ExportStandIn::after_forward(Export which, qz_game_machine_response_buffer* out) {
    // Saves the real answer before any replacement; a null response leaves the previous one in
    // place.
    if (out->data != nullptr)
        last_response.assign(reinterpret_cast<const char*>(out->data), out->length);
    const auto it = corruptions_.find(which);
    if (it == corruptions_.end() || it->second.first != counts_[which]) return;
    const std::string replacement = it->second.second;
    // Freed through the real table directly, before fill() overwrites the pointer, so this release
    // does not show up in calls(Export::BufferFree). The caller still gets the real status.
    real().buffer_free(out);
    fill(out, ScriptedReply{0, replacement});
}

bool ExportStandIn::release(qz_game_machine_response_buffer* out) {
    const std::lock_guard lock(mutex_);
    if (out->data == nullptr) {
        out->length = 0;
        return true;
    }
    const auto it = owned_.find(out->data);
    if (it == owned_.end()) return false;
    delete[] *it;
    owned_.erase(it);
    out->data = nullptr;
    out->length = 0;
    return true;
}

// The last_ fields are overwritten by each step, while `steps` grows for the object's whole life,
// with the tag at index 0 and w1 at index 1.
void ExportStandIn::record_step(uint8_t tag, const std::array<uint64_t, 7>& words) {
    const std::lock_guard lock(mutex_);
    last_tag_ = tag;
    last_words_ = words;
    steps.push_back({tag, words[0], words[1], words[2], words[3], words[4], words[5], words[6]});
}

}  // namespace qz_test_support
