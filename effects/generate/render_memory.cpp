/*
 * Takes host memory handles for one render and gives them back. Every handle is taken before any
 * is locked. Any failure runs GiveBackBlocks over all the blocks, which skips those with no handle
 * and unlocks only those with data.
 */
#include "effects/generate/render_memory.h"

#include <cstddef>

bool TakeBlocks(PF_InData* in_data, RenderBlock* blocks, int count)
{
    PF_UtilCallbacks* utils = in_data->utils;
    for (int k = 0; k < count; ++k) {
        if (blocks[k].size > SIZE_MAX) {
            GiveBackBlocks(in_data, blocks, count);
            return false;
        }
        blocks[k].handle = utils->host_new_handle(blocks[k].size);
        if (blocks[k].handle == nullptr) {
            GiveBackBlocks(in_data, blocks, count);
            return false;
        }
    }
    for (int k = 0; k < count; ++k) {
        blocks[k].data = utils->host_lock_handle(blocks[k].handle);
        if (blocks[k].data == nullptr) {
            GiveBackBlocks(in_data, blocks, count);
            return false;
        }
    }
    return true;
}

void GiveBackBlocks(PF_InData* in_data, RenderBlock* blocks, int count)
{
    PF_UtilCallbacks* utils = in_data->utils;
    for (int k = 0; k < count; ++k) {
        if (blocks[k].handle == nullptr) {
            continue;
        }
        // A failure while taking handles comes before any lock, so only blocks with data are
        // unlocked.
        if (blocks[k].data != nullptr) {
            utils->host_unlock_handle(blocks[k].handle);
        }
        utils->host_dispose_handle(blocks[k].handle);
        // Clearing both fields makes a second give-back skip this block.
        blocks[k].handle = nullptr;
        blocks[k].data = nullptr;
    }
}
