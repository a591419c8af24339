// A scripted stand-in for the machine's exports, swapped into the bridge's
// export table for the life of one `ExportStandIn`. Each export answers the
// replies queued for it in order; with none queued it either forwards to the
// real exports (`forward_unscripted`) or answers status 4. Every call and
// every buffer release is counted, the policy calls' arguments recorded, and
// a forwarded response can be replaced for one chosen call.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bridge/exports.hpp"

namespace qz_test_support {

enum class Export : uint8_t {
    FpContractProbe,
    FpRuntimeIssues,
    Initialize,
    InitializeThread,
    New,
    Step,
    RunFrame,
    InstallWorld,
    MigrateRoster,
    SnapshotProjection,
    MapPolicyResolve,
    MapStartupResolve,
    PresetRules,
    BufferFree,
    Free,
};

struct ScriptedReply {
    ScriptedReply(uint32_t status_ = 0, std::optional<std::string> text_ = std::nullopt,
                  bool null_data_ = false, bool null_handle_ = false)
        : status(status_),
          text(std::move(text_)),
          null_data(null_data_),
          null_handle(null_handle_) {}
    static ScriptedReply throwing() {
        ScriptedReply reply;
        reply.throws = true;
        return reply;
    }

    uint32_t status = 0;
    std::optional<std::string> text;  // bytes of the response buffer, if any
    bool null_data = false;           // a null pointer with the text's length (at least 1)
    bool null_handle = false;         // `new` only
    bool throws = false;              // the export throws instead of answering
};

class ExportStandIn {
  public:
    explicit ExportStandIn(bool forward_unscripted = false);
    ~ExportStandIn();
    ExportStandIn(const ExportStandIn&) = delete;
    ExportStandIn& operator=(const ExportStandIn&) = delete;

    void push(Export which, ScriptedReply reply);
    // The response of the `nth` call (from 1) of `which` is replaced by
    // `text` after the real export has answered.
    void corrupt(Export which, uint64_t nth, std::string text);

    uint64_t calls(Export which) const;
    // Buffers handed out and not released yet.
    size_t live_buffers() const { return owned_.size(); }
    // The arguments of the last policy call, as passed.
    const std::vector<uint32_t>& last_policy_arguments() const { return policy_args_; }
    // The last step's tag and seven words.
    uint8_t last_tag() const { return last_tag_; }
    const std::array<uint64_t, 7>& last_words() const { return last_words_; }
    std::vector<std::array<uint64_t, 8>> steps;  // every step: tag, then w1..w7
    // The record bytes of the last `new` and the last frame, as passed.
    std::vector<uint8_t> last_config;
    std::vector<uint8_t> last_frame;
    // The handle of the last step or frame, and the last forwarded response.
    qz_game_machine_cell* last_handle = nullptr;
    std::string last_response;

    // The stand-in in use, reached by the export functions.
    static ExportStandIn& current();

    // Answers one call: the scripted reply or forwarding. Internal to the
    // stand-in's export functions.
    struct Answer {
        bool forward = false;
        ScriptedReply reply;
    };
    Answer take(Export which);
    void fill(qz_game_machine_response_buffer* out, const ScriptedReply& reply);
    void after_forward(Export which, qz_game_machine_response_buffer* out);
    bool release(qz_game_machine_response_buffer* out);
    void record_policy(std::vector<uint32_t> args) { policy_args_ = std::move(args); }
    void record_step(uint8_t tag, const std::array<uint64_t, 7>& words);

  private:
    // Threads of the runtime tests call in at once.
    mutable std::mutex mutex_;
    qz_game_machine::ExportTable saved_;
    bool forward_;
    std::map<Export, std::deque<ScriptedReply>> script_;
    std::map<Export, uint64_t> counts_;
    std::map<Export, std::pair<uint64_t, std::string>> corruptions_;
    std::set<const uint8_t*> owned_;
    std::vector<uint32_t> policy_args_;
    uint8_t last_tag_ = 0;
    std::array<uint64_t, 7> last_words_{};
};

}  // namespace qz_test_support
