// Memory taken from the host for one render: a Context too large for a render thread's stack (64 KB
// and more; a host's render thread may have no more than 256 KB) and per-render tables. Each block is a
// handle of the host's, taken with host_new_handle and locked with host_lock_handle; every block is given
// back, unlocked first, by GiveBackRenderMemory. A Context alone:
//
//     PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
//     {
//         return RenderInHostMemory<Context>(in_data, [&](Context& ctx) {
//             ...
//             return IterateOutput(in_data, params, output, &ctx, Pixel8, Pixel16);
//         });
//     }
//
// Several blocks: a Render takes its memory first and gives it back on its one way out:
//
//     RenderMemory memory;
//     if (const PF_Err err = TakeRenderMemory(in_data, {sizeof(Context)}, memory)) {
//         return err; // nothing is left taken
//     }
//     Context& ctx = ContextIn<Context>(memory);
//     ...
//     const PF_Err err = IterateOutput(in_data, params, output, &ctx, Pixel8, Pixel16);
//     GiveBackRenderMemory(memory);
//     return err;
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <span>

#include "sdk/pf_interface.h"

inline constexpr int32_t kRenderMemoryBlocks = 4;

struct RenderMemory {
    PF_UtilCallbacks* utils = nullptr;
    int32_t count = 0; // handles taken
    PF_Handle handles[kRenderMemoryBlocks] = {};
    bool locked[kRenderMemoryBlocks] = {};
    void* blocks[kRenderMemoryBlocks] = {}; // the memory of each handle while it is locked
};

// Takes one handle per size (in bytes, passed to the host as they are), all of them in order, then locks
// each in order. Returns 0, or PF_Err_OUT_OF_MEMORY when a handle or a lock comes back empty, after
// giving back everything it took; more sizes than kRenderMemoryBlocks take nothing and return the same.
PF_Err TakeRenderMemory(PF_InData* in_data, std::span<const uint64_t> sizes, RenderMemory& memory);

inline PF_Err TakeRenderMemory(PF_InData* in_data, std::initializer_list<uint64_t> sizes, RenderMemory& memory)
{
    return TakeRenderMemory(in_data, std::span<const uint64_t>(sizes.begin(), sizes.size()), memory);
}

// Unlocks (where locked) and disposes of every handle in the order taken; the record then holds nothing.
// Never hands the host an empty handle.
void GiveBackRenderMemory(RenderMemory& memory);

// The Context of a render in block `block` of `memory` (taken with at least sizeof(Context) bytes), every
// byte cleared as a Render clears its Context.
template <typename Context>
Context& ContextIn(RenderMemory& memory, int32_t block = 0)
{
    Context* ctx = ::new (memory.blocks[block]) Context;
    std::memset(static_cast<void*>(ctx), 0, sizeof(Context));
    return *ctx;
}

// A render whose Context lives in memory from the host: takes sizeof(Context) bytes, clears them, calls
// render(ctx) and gives the memory back. Returns render's result, or out of memory (render not called)
// when the memory cannot be had.
template <typename Context, typename RenderWith>
PF_Err RenderInHostMemory(PF_InData* in_data, RenderWith&& render)
{
    RenderMemory memory;
    if (const PF_Err err = TakeRenderMemory(in_data, {sizeof(Context)}, memory)) {
        return err;
    }
    const PF_Err err = render(ContextIn<Context>(memory));
    GiveBackRenderMemory(memory);
    return err;
}
