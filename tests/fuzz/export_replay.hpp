// The machine's exports as the host calls them while a fuzz target builds
// the same start state for every input: each export is a pure function of
// the machine value in the cell and its arguments, so its first answer
// (status, text and the machine value it commits) is kept and given again
// to every later call with the same value and arguments. Only calls made
// while `ExportReplay::Recording` is alive are kept or answered from the
// record; every other call reaches the real export. The machine values are
// held by the record, so no value's address is reused while it lives.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/exports.hpp"
#include "machine/bridge/MachineCell.hpp"

namespace qz_fuzz::export_replay {

using MachineValue = std::shared_ptr<const QzGameMachine::Bridge::Native::NativeMachine>;

struct Answer {
    MachineValue before;  // held so that its address stays its own
    MachineValue after;
    std::string text;
};

struct Record {
    bool recording = false;
    std::map<std::pair<const void*, std::string>, Answer> answers;
    std::map<std::string, MachineValue> created;  // by configuration bytes
};

inline Record& record() {
    static Record kept;
    return kept;
}

inline std::string bytes_key(char kind, const void* data, std::size_t size, uint64_t ordinal) {
    std::string key(1, kind);
    key.append(reinterpret_cast<const char*>(&ordinal), sizeof ordinal);
    if (size > 0) key.append(static_cast<const char*>(data), size);
    return key;
}

inline uint32_t give(const std::string& text, qz_game_machine_response_buffer* out) {
    void* block = QzGameMachine::Bridge::Native::allocateBlock(text.size());
    if (block == nullptr) return QZ_GAME_MACHINE_ALLOCATION_FAILED;
    std::memcpy(block, text.data(), text.size());
    *out = {static_cast<uint8_t*>(block), text.size()};
    return QZ_GAME_MACHINE_OK;
}

// The answer of a committing export on cell: from the record, or from the
// real export and then kept.
template <typename Real>
uint32_t replayed(qz_game_machine_cell* cell, std::string key,
                  qz_game_machine_response_buffer* out, Real real) {
    Record& r = record();
    if (!r.recording || cell == nullptr || out == nullptr) return real();
    const MachineValue before = cell->machine;
    auto at = std::make_pair(static_cast<const void*>(before.get()), std::move(key));
    if (const auto it = r.answers.find(at); it != r.answers.end()) {
        const uint32_t status = give(it->second.text, out);
        if (status == QZ_GAME_MACHINE_OK) cell->machine = it->second.after;
        return status;
    }
    const uint32_t status = real();
    if (status == QZ_GAME_MACHINE_OK) {
        std::string text(reinterpret_cast<const char*>(out->data), out->length);
        r.answers.emplace(std::move(at), Answer{before, cell->machine, std::move(text)});
    }
    return status;
}

inline uint32_t new_machine(const uint8_t* config, uint64_t length, qz_game_machine_cell** handle) {
    Record& r = record();
    const auto real = [&] { return qz_game_machine::real_exports().new_machine(config, length, handle); };
    if (!r.recording || config == nullptr || handle == nullptr) return real();
    const std::string key(reinterpret_cast<const char*>(config), length);
    if (const auto it = r.created.find(key); it != r.created.end()) {
        void* block = QzGameMachine::Bridge::Native::allocateBlock(sizeof(qz_game_machine_cell));
        if (block == nullptr) return QZ_GAME_MACHINE_ALLOCATION_FAILED;
        *handle = new (block) qz_game_machine_cell{it->second};
        return QZ_GAME_MACHINE_OK;
    }
    const uint32_t status = real();
    if (status == QZ_GAME_MACHINE_OK) r.created.emplace(key, (*handle)->machine);
    return status;
}

inline uint32_t step(qz_game_machine_cell* cell, uint8_t tag, uint64_t w1, uint64_t w2,
                     uint64_t w3, uint64_t w4, uint64_t w5, uint64_t w6, uint64_t w7,
                     uint64_t ordinal, qz_game_machine_response_buffer* out) {
    const uint64_t words[8] = {tag, w1, w2, w3, w4, w5, w6, w7};
    return replayed(cell, bytes_key('s', words, sizeof words, ordinal), out, [&] {
        return qz_game_machine::real_exports().step(cell, tag, w1, w2, w3, w4, w5, w6, w7,
                                                    ordinal, out);
    });
}

inline uint32_t run_frame(qz_game_machine_cell* cell, const uint8_t* frame, uint64_t length,
                          uint64_t ordinal, qz_game_machine_response_buffer* out) {
    return replayed(cell, bytes_key('f', frame, length, ordinal), out, [&] {
        return qz_game_machine::real_exports().run_frame(cell, frame, length, ordinal, out);
    });
}

inline uint32_t install_world(qz_game_machine_cell* cell, const uint8_t* world, uint64_t length,
                              uint64_t ordinal, qz_game_machine_response_buffer* out) {
    return replayed(cell, bytes_key('w', world, length, ordinal), out, [&] {
        return qz_game_machine::real_exports().install_world(cell, world, length, ordinal, out);
    });
}

inline uint32_t snapshot_projection(const qz_game_machine_cell* cell,
                                    qz_game_machine_response_buffer* out) {
    Record& r = record();
    const auto real = [&] { return qz_game_machine::real_exports().snapshot_projection(cell, out); };
    if (!r.recording || cell == nullptr || out == nullptr) return real();
    auto at = std::make_pair(static_cast<const void*>(cell->machine.get()), std::string("p"));
    if (const auto it = r.answers.find(at); it != r.answers.end()) return give(it->second.text, out);
    const uint32_t status = real();
    if (status == QZ_GAME_MACHINE_OK) {
        std::string text(reinterpret_cast<const char*>(out->data), out->length);
        r.answers.emplace(std::move(at), Answer{cell->machine, cell->machine, std::move(text)});
    }
    return status;
}

// The replayed exports in the host's table for the life of the value, kept
// or answered while a `Recording` lives.
class Replay {
  public:
    Replay() : saved_(qz_game_machine::exports()) {
        qz_game_machine::ExportTable& table = qz_game_machine::exports();
        table.new_machine = new_machine;
        table.step = step;
        table.run_frame = run_frame;
        table.install_world = install_world;
        table.snapshot_projection = snapshot_projection;
    }
    ~Replay() { qz_game_machine::exports() = saved_; }
    Replay(const Replay&) = delete;
    Replay& operator=(const Replay&) = delete;

  private:
    qz_game_machine::ExportTable saved_;
};

// Calls made while a value lives are kept or answered from the record.
class Recording {
  public:
    Recording() { record().recording = true; }
    ~Recording() { record().recording = false; }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;
};

}  // namespace qz_fuzz::export_replay
