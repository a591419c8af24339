#include "machine/bridge/MachineCell.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "machine/bridge/StepResponse.hpp"

namespace QzGameMachine::Bridge::Native {

namespace {

void* processAllocate(size_t bytes) {
    return std::malloc(bytes);
}

std::atomic<BlockAllocator> blockAllocator{processAllocate};

}  // namespace

void* allocateBlock(size_t bytes) {
    return blockAllocator.load(std::memory_order_relaxed)(bytes);
}

void releaseBlock(void* block) {
    std::free(block);
}

BlockAllocator replaceBlockAllocatorForTest(BlockAllocator allocator) {
    return blockAllocator.exchange(allocator);
}

uint32_t checkReply(std::string_view reply, std::string_view headerLine) {
    if (reply.size() > maxResponseBytes) {
        return statusResponseTooLong;
    }
    if (reply.size() <= headerLine.size() || !reply.starts_with(headerLine) ||
        reply.back() != '\n') {
        return statusResponseMalformed;
    }
    return statusOk;
}

uint32_t copyCheckedReply(std::string_view reply, std::string_view headerLine,
                          ResponseBuffer& out) {
    if (const uint32_t status = checkReply(reply, headerLine); status != statusOk) {
        return status;
    }
    auto* block = static_cast<uint8_t*>(allocateBlock(reply.size()));
    if (block == nullptr) {
        return statusAllocationFailed;
    }
    std::memcpy(block, reply.data(), reply.size());
    out.data = block;
    out.length = reply.size();
    return statusOk;
}

uint32_t commit_machine_response(MachineCell& cell, NativeMachine&& candidate, uint64_t ordinal,
                                 ResponseBuffer& out) {
    return commit_machine_response(
        cell, std::make_shared<const NativeMachine>(std::move(candidate)), ordinal, out);
}

uint32_t commit_machine_response(MachineCell& cell, std::shared_ptr<const NativeMachine> candidate,
                                 uint64_t ordinal, ResponseBuffer& out) {
    // The candidate dies with this frame unless it reaches the cell; running
    // out of the machine's own memory ends the process.
    // Written through the cell's remembered lines: the bytes are those of a
    // fresh render whatever the cell rendered before, so a refusal below
    // leaves nothing to undo there.
    const std::string_view response = renderResponse(*candidate, ordinal, cell.lines);
    ResponseBuffer filled{nullptr, 0};
    if (const uint32_t status = copyCheckedReply(response, stepResponseHeaderLine, filled);
        status != statusOk) {
        return status;
    }
    cell.machine = std::move(candidate);
    out = filled;
    return statusOk;
}

}  // namespace QzGameMachine::Bridge::Native
