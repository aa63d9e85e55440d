// Memory taken from the host's handles for one render: every handle taken first, then every one
// locked; any empty handle or lock gives back all that was taken, so a render either holds all of its
// blocks or none.
#pragma once

#include <cstdint>

#include "sdk/pf_interface.h"

struct RenderBlock {
    uint64_t size = 0;         // bytes asked for
    PF_Handle handle = nullptr;
    void* data = nullptr;      // while locked
};

// Takes and locks each block's size. False (nothing held) when a size does not fit this machine's
// address space or the host hands back an empty handle or lock: the render then returns
// PF_Err_OUT_OF_MEMORY.
bool TakeBlocks(PF_InData* in_data, RenderBlock* blocks, int count);

// Unlocks and disposes of every block held; empty ones are skipped.
void GiveBackBlocks(PF_InData* in_data, RenderBlock* blocks, int count);
