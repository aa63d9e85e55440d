/*
 * Takes up to kRenderMemoryBlocks host handles for one render, locks them, and gives them back.
 */
#include "framework/render_memory.h"

PF_Err TakeRenderMemory(PF_InData* in_data, std::span<const uint64_t> sizes, RenderMemory& memory)
{
    // Resetting the record first means a failure path, or a later GiveBack, only sees handles
    // taken by this call. utils is set before any return so that GiveBack can reach the host.
    memory = RenderMemory{};
    memory.utils = in_data->utils;
    // The count check runs before any handle is taken, so too many sizes take nothing.
    if (sizes.size() > static_cast<size_t>(kRenderMemoryBlocks)) {
        return PF_Err_OUT_OF_MEMORY;
    }
    for (const uint64_t size : sizes) {
        PF_Handle handle = memory.utils->host_new_handle(size);
        if (handle == nullptr) {
            GiveBackRenderMemory(memory);
            return PF_Err_OUT_OF_MEMORY;
        }
        // count only grows for non-null handles, so GiveBack never disposes of an empty one.
        memory.handles[memory.count++] = handle;
    }
    // All handles are taken before any lock. When a lock fails, the handles not yet locked are
    // disposed of without an unlock.
    for (int32_t k = 0; k < memory.count; ++k) {
        memory.blocks[k] = memory.utils->host_lock_handle(memory.handles[k]);
        if (memory.blocks[k] == nullptr) {
            GiveBackRenderMemory(memory);
            return PF_Err_OUT_OF_MEMORY;
        }
        memory.locked[k] = true;
    }
    return PF_Err_NONE;
}

void GiveBackRenderMemory(RenderMemory& memory)
{
    for (int32_t k = 0; k < memory.count; ++k) {
        if (memory.locked[k]) {
            memory.utils->host_unlock_handle(memory.handles[k]);
        }
        memory.utils->host_dispose_handle(memory.handles[k]);
    }
    PF_UtilCallbacks* utils = memory.utils;
    // Keeping utils after the reset leaves count at 0. A second call, such as from a destructor
    // after a failed take, then does nothing.
    memory = RenderMemory{};
    memory.utils = utils;
}
