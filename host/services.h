// The services: the functions the callback tables point at (iterate.cpp, sampling.cpp, worlds.cpp,
// transfer.cpp, services.cpp), how a table is filled, and what a command left behind.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "host/state.h"

namespace host::detail {

// Fills the callback tables of an effect.
void InstallServices(EffectState* e);

// Gives back what a command left in the ledger and describes it ("1 world", "2 checkouts").
std::vector<std::string> SweepLedger(EffectState* e);

// Runs a service body; an allocation that fails inside the host becomes the host's error code
// instead of an exception unwinding through the plug-in.
template <class F>
PF_Err Guarded(F&& body)
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return PF_Err_OUT_OF_MEMORY;
    } catch (...) {
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
}

// What the host allocates at most in one piece: the machine's memory. Larger asks fail as a real
// host's would, instead of aborting a sanitizer build.
uint64_t MemoryLimit();

// A new image of the given size, every pixel transparent black, or `colour` (full scale 32768, taken
// to 8 bits by To8 for an 8-bit image), painted on the pool's threads: a big frame clears in a
// fraction of one thread's time. `spare`: as Image::Unfilled's. Throws std::bad_alloc.
Image ClearedImage(int32_t width, int32_t height, bool deep, ThreadPool* pool, const PF_Pixel16* colour = nullptr,
                   size_t spare = 0);

// The result of a pass on whole images that skips its bands once the host is cancelled: the cancel code
// when it was, the pass having stopped short.
inline PF_Err Finished(const HostState& h) { return h.Cancelled() ? PF_Interrupt_CANCEL : PF_Err_NONE; }

PF_Err Iterate8(PF_InData* in_data, int32_t progress_base, int32_t progress_final, PF_EffectWorld* src,
                const PF_Rect* area, void* refcon, PF_IteratePixel8Func fn, PF_EffectWorld* dst);
PF_Err Iterate16(PF_InData* in_data, int32_t progress_base, int32_t progress_final, PF_EffectWorld* src,
                 const PF_Rect* area, void* refcon, PF_IteratePixel16Func fn, PF_EffectWorld* dst);
PF_Err SubpixelSample8(PF_ProgPtr ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params, PF_Pixel* out);
PF_Err SubpixelSample16(PF_ProgPtr ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params, PF_Pixel16* out);
PF_Err AreaSample8(PF_ProgPtr ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params, PF_Pixel* out);
PF_Err AreaSample16(PF_ProgPtr ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params, PF_Pixel16* out);
PF_Err Copy(PF_ProgPtr ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r, PF_Rect* dst_r);
PF_Err TransformCopy(PF_ProgPtr ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r, PF_Rect* dst_r);
PF_Err TransformCopyHq(PF_ProgPtr ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r, PF_Rect* dst_r);
PF_Err Fill(PF_ProgPtr effect_ref, const PF_Pixel* color, const PF_Rect* dst_rect, PF_EffectWorld* world);
PF_Err NewWorld(PF_ProgPtr effect_ref, int32_t width, int32_t height, int32_t flags, PF_EffectWorld* world);
PF_Err DisposeWorld(PF_ProgPtr effect_ref, PF_EffectWorld* world);
PF_Err TransferRectService(PF_ProgPtr effect_ref, PF_Quality quality, PF_ModeFlags m_flags, PF_Field field,
                           const PF_Rect* src_rect, const PF_EffectWorld* src_world, const PF_CompositeMode* comp_mode,
                           const void* mask_world, int32_t dest_x, int32_t dest_y, PF_EffectWorld* dst_world);

// transfer_rect itself (transfer.cpp); its bands not yet begun are skipped once `host` (when given)
// is cancelled.
PF_Err TransferRect(const PF_Rect* src_rect, const PF_EffectWorld* src, const PF_CompositeMode* mode, int32_t dest_x,
                    int32_t dest_y, PF_EffectWorld* dst, ThreadPool* pool, const HostState* host = nullptr);
bool KnownTransferMode(PF_XferMode mode);

} // namespace host::detail
