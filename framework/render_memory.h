// Memory taken from the host for one render: a Context too large for a render thread's stack (64 KB
// and more; a host's render thread may have no more than 256 KB) and per-render tables. Each block is a
// handle of the host's, taken with host_new_handle and locked with host_lock_handle, and given back,
// unlocked first, on every path out of the render. A Context alone:
//
//     PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
//     {
//         return RenderInHostMemory<Context>(in_data, [&](Context& ctx) {
//             ...
//             return IterateOutput(in_data, InputLayer(params), output, &ctx, Pixel8, Pixel16);
//         });
//     }
//
// Several blocks: a ScopedRenderMemory takes them when it is made and gives them back when it goes:
//
//     ScopedRenderMemory memory(in_data, {sizeof(Context), columns * sizeof(float)});
//     if (memory.err) {
//         return memory.err; // nothing is left taken
//     }
//     Context& ctx = memory.ContextIn<Context>(0);
//     float* table = memory.Block<float>(1);
//     ...
//     return IterateOutput(in_data, InputLayer(params), output, &ctx, Pixel8, Pixel16);
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <span>
#include <type_traits>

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
    // memset clears a Context as Context{} does only when it is a plain record.
    static_assert(std::is_trivially_copyable_v<Context>, "a Context is cleared byte by byte");
    Context* ctx = ::new (memory.blocks[block]) Context;
    std::memset(static_cast<void*>(ctx), 0, sizeof(Context));
    return *ctx;
}

// Render memory that gives itself back: TakeRenderMemory when it is made (err holds the result), and
// GiveBackRenderMemory when it goes, on every path.
struct ScopedRenderMemory {
    ScopedRenderMemory(PF_InData* in_data, std::span<const uint64_t> sizes)
        : err(TakeRenderMemory(in_data, sizes, memory))
    { }
    ScopedRenderMemory(PF_InData* in_data, std::initializer_list<uint64_t> sizes)
        : err(TakeRenderMemory(in_data, sizes, memory))
    { }
    ~ScopedRenderMemory() { GiveBackRenderMemory(memory); }
    ScopedRenderMemory(const ScopedRenderMemory&) = delete;
    ScopedRenderMemory& operator=(const ScopedRenderMemory&) = delete;

    // Block k, while err is PF_Err_NONE.
    template <typename T>
    T* Block(int32_t k) const
    {
        return static_cast<T*>(memory.blocks[k]);
    }

    // The Context of a render in block k, cleared (ContextIn).
    template <typename Context>
    Context& ContextIn(int32_t k = 0)
    {
        return ::ContextIn<Context>(memory, k);
    }

    RenderMemory memory; // made before err, which is taken into it
    const PF_Err err;
};

// The per-render tables of a render that works column by column and row by row: `perEntry` T's for
// each of `columnCount` columns in block 0 and for each of `rowCount` rows in block 1 (a negative count
// takes an empty block), given back when it goes:
//
//     AxisTables<PF_Fixed> sources(in_data, output->width, output->height);
//     if (sources.err) {
//         return sources.err;
//     }
//     for (int32_t x = 0; x < output->width; ++x) {
//         sources.columns[x] = ...;
//     }
template <typename T>
struct AxisTables : ScopedRenderMemory {
    AxisTables(PF_InData* in_data, int32_t columnCount, int32_t rowCount, int32_t perEntry = 1)
        : ScopedRenderMemory(in_data, {Bytes(columnCount, perEntry), Bytes(rowCount, perEntry)}), columns(Block<T>(0)),
          rows(Block<T>(1))
    { }

    T* const columns; // null while err is not PF_Err_NONE
    T* const rows;

private:
    static uint64_t Bytes(int32_t count, int32_t perEntry)
    {
        return static_cast<uint64_t>(count > 0 ? count : 0) * static_cast<uint64_t>(perEntry) * sizeof(T);
    }
};

// A render whose Context lives in memory from the host: takes sizeof(Context) bytes, clears them, calls
// render(ctx) and gives the memory back. Returns render's result, or out of memory (render not called)
// when the memory cannot be had.
template <typename Context, typename RenderWith>
PF_Err RenderInHostMemory(PF_InData* in_data, RenderWith&& render)
{
    ScopedRenderMemory memory(in_data, {sizeof(Context)});
    if (memory.err) {
        return memory.err;
    }
    return render(memory.ContextIn<Context>());
}
