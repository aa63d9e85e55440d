// Services on whole images: copy (and the World Transform Suite's copy and copy_hq), fill,
// new_world and dispose_world, and the checks in front of transfer_rect.
#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

#include "host/pixels.h"
#include "host/services.h"

namespace host::detail {

namespace {

// A pixel at the depth of D.
template <class D, class S>
D Convert(const S& p)
{
    if constexpr (std::is_same_v<D, S>) {
        return p;
    } else if constexpr (std::is_same_v<D, PF_Pixel16>) {
        return To16(p);
    } else {
        return To8(p);
    }
}

// ---- copy -------------------------------------------------------------------------------------------

struct CopyPlan {
    // CopyWorld fills the plan only after checking that both rectangles are non-empty and that x0
    // < x1 and y0 < y1, so the span lengths used in the divisions below are never zero.
    PF_Rect s, d;           // source and destination rectangles
    int32_t x0, x1, y0, y1; // destination pixels written: d clipped to the destination
};

// Nearest neighbour: destination pixel k of a span of dn maps to source pixel floor((k + 0.5) sn / dn).
inline int64_t NearestIndex(int64_t k, int64_t sn, int64_t dn) { return (2 * k + 1) * sn / (2 * dn); }

// Bilinear position (16.16) of destination pixel k's centre in the source span: (k + 0.5) sn / dn - 0.5.
inline int64_t SmoothPosition(int64_t k, int64_t sn, int64_t dn) { return (2 * k + 1) * sn * 65536 / (2 * dn) - 32768; }

// Same scale and depth: straight row copies of the part that has a source (bilinear at equal spans
// samples whole-pixel positions, which are those pixels exactly).
template <class S, class D>
void CopyStraight(const CopyPlan& p, const PF_EffectWorld* src, const PF_EffectWorld* dst, ThreadPool* pool)
{
    // Destination pixel (x, y) reads source pixel (x + shiftX, y + shiftY), so the loop bounds are
    // narrowed to keep that source index inside 0..width-1 and 0..height-1; destination pixels
    // outside that range keep their contents.
    const int64_t shiftX = p.s.left - p.d.left, shiftY = p.s.top - p.d.top;
    const int32_t x0 = static_cast<int32_t>(std::max<int64_t>(p.x0, -shiftX));
    const int32_t x1 = static_cast<int32_t>(std::min<int64_t>(p.x1, src->width - shiftX));
    const int32_t y0 = static_cast<int32_t>(std::max<int64_t>(p.y0, -shiftY));
    const int32_t y1 = static_cast<int32_t>(std::min<int64_t>(p.y1, src->height - shiftY));
    if (x1 <= x0) {
        return;
    }
    auto rows = [&](int32_t a, int32_t b) {
        for (int32_t y = a; y < b; ++y) {
            // At equal depth S and D have the same size, so each clipped row is one memcpy; the
            // source offset x0 + shiftX is non-negative because x0 >= -shiftX.
            std::memcpy(Row<D>(dst, y) + x0, Row<const S>(src, y + shiftY) + (x0 + shiftX),
                        static_cast<size_t>(x1 - x0) * sizeof(D));
        }
    };
    // ParallelRows takes the row width as well as the row range.
    ParallelRows(pool, y0, y1, x1 - x0, rows);
}

// Per destination column: the source column (nearest), or the 16.16 position (smooth).
std::vector<int64_t> SourceColumns(const CopyPlan& p, bool smooth)
{
    // Integer mapping, worked: with sw = 4 and dw = 2, NearestIndex gives (1*4)/4 = 1 and (3*4)/4
    // = 3, so destination pixels 0 and 1 sample source pixels 1 and 3. k is never negative because
    // x0 >= d.left, so the integer division acts as floor.
    const int64_t sw = p.s.right - p.s.left, dw = p.d.right - p.d.left;
    // The table holds one entry per written column, indexed from x0, so each row reuses it instead
    // of recomputing the horizontal mapping.
    std::vector<int64_t> cols(static_cast<size_t>(p.x1 - p.x0));
    for (int32_t x = p.x0; x < p.x1; ++x) {
        const int64_t k = x - p.d.left;
        cols[x - p.x0] =
            smooth ? p.s.left * int64_t{65536} + SmoothPosition(k, sw, dw) : p.s.left + NearestIndex(k, sw, dw);
    }
    return cols;
}

// Destination row y by nearest neighbour; pixels whose source lies outside the image are left as they are.
template <class S, class D>
void NearestRow(const CopyPlan& p, const PF_EffectWorld* src, const std::vector<int64_t>& cols, int32_t y, D* out)
{
    // The source row is found once for the whole row; if it falls outside the image, the row is
    // left untouched.
    const int64_t sy = p.s.top + NearestIndex(y - p.d.top, p.s.bottom - p.s.top, p.d.bottom - p.d.top);
    if (sy < 0 || sy >= src->height) {
        return;
    }
    const S* in = Row<const S>(src, sy);
    for (int32_t x = p.x0; x < p.x1; ++x) {
        const int64_t sx = cols[x - p.x0];
        if (sx >= 0 && sx < src->width) {
            out[x] = Convert<D, S>(in[sx]);
        }
    }
}

// Destination row y bilinear; pixels whose nearest source pixel lies outside the image are left as
// they are.
template <class S, class D>
void SmoothRow(const CopyPlan& p, const PF_EffectWorld* src, const std::vector<int64_t>& cols, int32_t y, D* out)
{
    const int32_t srcW = src->width, srcH = src->height;
    // This rounds a 16.16 position to the nearest whole pixel. FloorDiv keeps that rounding
    // correct for negative positions near the left or top edge.
    auto nearestOf = [](int64_t pos) { return FloorDiv(pos + 32768, 65536); };
    // Worked example: sn = 1 and dn = 2 give py = 16384 - 32768 = -16384 for k = 0; its nearest
    // pixel is 0, so it is written, and the clamp below samples row 0 exactly.
    const int64_t py =
        p.s.top * int64_t{65536} + SmoothPosition(y - p.d.top, p.s.bottom - p.s.top, p.d.bottom - p.d.top);
    const int64_t ny = nearestOf(py);
    if (ny < 0 || ny >= srcH) {
        return;
    }
    // Positions clamped into the source image: its edge pixels extend, no dark fringe.
    const int64_t cy = std::clamp<int64_t>(py, 0, (srcH - int64_t{1}) * 65536);
    const int64_t iy = cy >> 16;
    // fy is the low 16 bits, the weight of the next row on a 0..65535 scale.
    const uint64_t fy = static_cast<uint64_t>(cy & 0xFFFF);
    const S* r0 = Row<const S>(src, iy);
    // On the last row the next row is clamped to the same row, so BilinearMix reads no row past
    // the image.
    const S* r1 = Row<const S>(src, std::min<int64_t>(iy + 1, srcH - 1));
    for (int32_t x = p.x0; x < p.x1; ++x) {
        const int64_t px = cols[x - p.x0];
        const int64_t nx = nearestOf(px);
        if (nx < 0 || nx >= srcW) {
            continue;
        }
        const int64_t cx = std::clamp<int64_t>(px, 0, (srcW - int64_t{1}) * 65536);
        const int64_t ix = cx >> 16;
        // The right neighbour is clamped like the lower row, so the last column samples only
        // itself.
        const int64_t ix1 = std::min<int64_t>(ix + 1, srcW - 1);
        const uint64_t fx = static_cast<uint64_t>(cx & 0xFFFF);
        out[x] = Convert<D, S>(BilinearMix(r0[ix], r0[ix1], r1[ix], r1[ix1], fx, fy));
    }
}

// Chooses between straight row copies and per-pixel resampling. Resampling builds the column table
// once and shares it across all threads, which only read it.
template <class S, class D>
void CopyRows(const CopyPlan& p, const PF_EffectWorld* src, const PF_EffectWorld* dst, bool smooth, ThreadPool* pool)
{
    // Equal spans alone are not enough for the straight path; the pixel sizes must match too,
    // because memcpy cannot change depth.
    const bool sameScale = p.s.right - p.s.left == p.d.right - p.d.left && p.s.bottom - p.s.top == p.d.bottom - p.d.top;
    if (sameScale && sizeof(S) == sizeof(D)) {
        CopyStraight<S, D>(p, src, dst, pool);
        return;
    }
    const std::vector<int64_t> cols = SourceColumns(p, smooth);
    auto rows = [&](int32_t a, int32_t b) {
        for (int32_t y = a; y < b; ++y) {
            if (smooth) {
                SmoothRow<S, D>(p, src, cols, y, Row<D>(dst, y));
            } else {
                NearestRow<S, D>(p, src, cols, y, Row<D>(dst, y));
            }
        }
    };
    ParallelRows(pool, p.y0, p.y1, p.x1 - p.x0, rows);
}

// The call is recorded before the fault check and before the worlds are validated, so invalid
// calls are recorded as well. A null rectangle means the whole world. Empty rectangles, or a
// destination rectangle wholly outside the world, return success without writing anything.
PF_Err CopyWorld(const std::string& name, PF_ProgPtr effect_ref, PF_EffectWorld* src, PF_EffectWorld* dst,
                 PF_Rect* src_r, PF_Rect* dst_r, bool smooth)
{
    EffectState* e = FromRef(effect_ref);
    if (e == nullptr) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    HostState* h = e->host;
    if (h->recording.load(std::memory_order_relaxed)) {
        std::vector<int64_t> args = RectArgs(src_r);
        const std::vector<int64_t> d = RectArgs(dst_r);
        args.insert(args.end(), d.begin(), d.end());
        // A null world is recorded as 0 by 0, so the argument list always has 12 entries.
        args.push_back(src != nullptr ? src->width : 0);
        args.push_back(src != nullptr ? src->height : 0);
        args.push_back(dst != nullptr ? dst->width : 0);
        args.push_back(dst != nullptr ? dst->height : 0);
        h->RecordCall(name, std::move(args));
    }
    if (const PF_Err fault = h->TakeFault(Service::kCopy)) {
        return fault;
    }
    if (!ValidWorld(src) || !ValidWorld(dst)) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    CopyPlan p;
    p.s = src_r != nullptr ? *src_r : WholeRect(src);
    p.d = dst_r != nullptr ? *dst_r : WholeRect(dst);
    if (p.s.right <= p.s.left || p.s.bottom <= p.s.top || p.d.right <= p.d.left || p.d.bottom <= p.d.top) {
        return PF_Err_NONE;
    }
    // Only the destination is clipped here; each copier clips source reads itself, because the
    // source pixel depends on the scale.
    p.x0 = std::max<int32_t>(p.d.left, 0);
    p.x1 = std::min<int32_t>(p.d.right, dst->width);
    p.y0 = std::max<int32_t>(p.d.top, 0);
    p.y1 = std::min<int32_t>(p.d.bottom, dst->height);
    if (p.x1 <= p.x0 || p.y1 <= p.y0) {
        return PF_Err_NONE;
    }
    // CopyRows runs with S and D supplied by ForPixelTypes for src and dst.
    ForPixelTypes(src, dst, [&]<class S, class D>(const PF_EffectWorld* from) {
        CopyRows<S, D>(p, from, dst, smooth, h->pool.get());
    });
    return PF_Err_NONE;
}

// Fills [x0, x1) x [y0, y1), already clipped to the world.
template <class Pixel>
void FillRect(const PF_EffectWorld* w, Pixel colour, int32_t x0, int32_t y0, int32_t x1, int32_t y1, ThreadPool* pool)
{
    // x0..x1 and y0..y1 must already lie inside the world; no clipping happens here.
    auto rows = [&](int32_t a, int32_t b) {
        for (int32_t y = a; y < b; ++y) {
            Pixel* row = Row<Pixel>(w, y);
            std::fill(row + x0, row + x1, colour);
        }
    };
    ParallelRows(pool, y0, y1, x1 - x0, rows);
}

} // namespace

// With no colour, whole rows are zeroed, including any padding up to rowbytes. Otherwise every
// pixel gets the colour, converted to 8 bits when the image is not deep.
Image ClearedImage(int32_t width, int32_t height, bool deep, ThreadPool* pool, const PF_Pixel16* colour, size_t spare)
{
    Image image = Image::Unfilled(width, height, deep, spare);
    if (image.empty()) {
        return image;
    }
    const PF_EffectWorld w = image.World();
    if (colour == nullptr) {
        auto rows = [&](int32_t a, int32_t b) {
            // Each thread zeroes the contiguous block of bytes for rows a up to b, which works
            // because rows are rowbytes apart.
            std::memset(image.data() + static_cast<size_t>(a) * image.rowbytes(), 0,
                        static_cast<size_t>(b - a) * image.rowbytes());
        };
        ParallelRows(pool, 0, height, width, rows);
    } else if (deep) {
        FillRect(&w, *colour, 0, 0, width, height, pool);
    } else {
        FillRect(&w, To8(*colour), 0, 0, width, height, pool);
    }
    return image;
}

// Copy and the two World Transform Suite entries differ only in the name recorded and in whether
// sampling is bilinear (copy_hq) or nearest.
PF_Err Copy(PF_ProgPtr ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r, PF_Rect* dst_r)
{
    // The copy runs inside Guarded.
    return Guarded([&] { return CopyWorld(ServiceName(Service::kCopy), ref, src, dst, src_r, dst_r, false); });
}

PF_Err TransformCopy(PF_ProgPtr ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r, PF_Rect* dst_r)
{
    return Guarded([&] { return CopyWorld("transform_copy", ref, src, dst, src_r, dst_r, false); });
}

PF_Err TransformCopyHq(PF_ProgPtr ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r, PF_Rect* dst_r)
{
    return Guarded([&] { return CopyWorld("transform_copy_hq", ref, src, dst, src_r, dst_r, true); });
}

// ---- fill -------------------------------------------------------------------------------------------

PF_Err Fill(PF_ProgPtr effect_ref, const PF_Pixel* color, const PF_Rect* dst_rect, PF_EffectWorld* world)
{
    EffectState* e = FromRef(effect_ref);
    if (e == nullptr) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    HostState* h = e->host;
    if (h->recording.load(std::memory_order_relaxed)) {
        std::vector<int64_t> args = RectArgs(dst_rect);
        if (color != nullptr) {
            // The colour components are recorded only when colour is present. The rectangle
            // arguments come from RectArgs, which also receives null.
            args.insert(args.end(), {color->alpha, color->red, color->green, color->blue});
        }
        h->RecordCall(ServiceName(Service::kFill), std::move(args));
    }
    if (const PF_Err fault = h->TakeFault(Service::kFill)) {
        return fault;
    }
    if (color == nullptr || !ValidWorld(world)) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // The rectangle is clipped to the world; a rectangle wholly outside the world yields an empty
    // range and success.
    const PF_Rect r = dst_rect != nullptr ? *dst_rect : WholeRect(world);
    const int32_t x0 = std::max<int32_t>(r.left, 0), x1 = std::min<int32_t>(r.right, world->width);
    const int32_t y0 = std::max<int32_t>(r.top, 0), y1 = std::min<int32_t>(r.bottom, world->height);
    if (x1 <= x0 || y1 <= y0) {
        return PF_Err_NONE;
    }
    // Fill always receives an 8-bit colour; deep worlds get it through To16.
    if (IsDeepWorld(world)) {
        FillRect(world, To16(*color), x0, y0, x1, y1, h->pool.get());
    } else {
        FillRect(world, *color, x0, y0, x1, y1, h->pool.get());
    }
    return PF_Err_NONE;
}

// ---- worlds -----------------------------------------------------------------------------------------

PF_Err NewWorld(PF_ProgPtr effect_ref, int32_t width, int32_t height, int32_t flags, PF_EffectWorld* world)
{
    EffectState* e = FromRef(effect_ref);
    if (e == nullptr) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    HostState* h = e->host;
    auto result = [&](PF_Err err) {
        // Every outcome after the effect lookup, including faults and errors, is recorded with its
        // error code as the fourth argument.
        h->RecordCall(ServiceName(Service::kNewWorld), {width, height, flags, err});
        return err;
    };
    if (world == nullptr) {
        return result(PF_Err_BAD_CALLBACK_PARAM);
    }
    // The world is zeroed before any later failure, so a caller checking the result never sees
    // stale fields.
    std::memset(world, 0, sizeof *world);
    if (const PF_Err fault = h->TakeFault(Service::kNewWorld)) {
        return result(fault);
    }
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767) {
        return result(PF_Err_BAD_CALLBACK_PARAM);
    }
    const bool deep = (flags & PF_NewWorldFlag_DEEP_PIXELS) != 0;
    // Worked example: the largest allowed deep world is 32767 * 32767 * 8 ≈ 8.6e9 bytes. The
    // product is formed in 64 bits, so it cannot wrap before being compared with MemoryLimit.
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * (deep ? 8 : 4) > MemoryLimit()) {
        return result(PF_Err_OUT_OF_MEMORY);
    }
    std::unique_ptr<Image> image;
    try {
        // An effect's own worlds come on top of the memory budget.
        const UnchargedMemory onTop;
        // If allocation throws bad_alloc, the result is OUT_OF_MEMORY and *world stays zeroed.
        image = std::make_unique<Image>(ClearedImage(width, height, deep, h->pool.get()));
    } catch (const std::bad_alloc&) {
        return result(PF_Err_OUT_OF_MEMORY);
    }
    // The id is handed back through host_ref; DisposeWorld uses it to find the image in this
    // effect's ledger.
    const uint64_t id = h->nextId.fetch_add(1);
    *world = image->World();
    world->host_ref = reinterpret_cast<void*>(static_cast<uintptr_t>(id));
    {
        std::lock_guard<std::mutex> lock(h->accountMutex);
        // The ledger takes ownership of the image, so the world's pixels stay valid until
        // dispose_world removes the entry.
        e->ledger.worlds.emplace(id, std::move(image));
    }
    return result(PF_Err_NONE);
}

PF_Err DisposeWorld(PF_ProgPtr effect_ref, PF_EffectWorld* world)
{
    EffectState* e = FromRef(effect_ref);
    if (e == nullptr) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // Recorded unconditionally, before the argument checks.
    e->host->RecordCall("dispose_world", {});
    if (world == nullptr) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // host_ref is converted back to the id stored by NewWorld. A world this effect's new_world
    // never made finds no entry, and the misuse is noted.
    const uint64_t id = reinterpret_cast<uintptr_t>(world->host_ref);
    std::unique_ptr<Image> gone;
    {
        std::lock_guard<std::mutex> lock(e->host->accountMutex);
        auto it = e->ledger.worlds.find(id);
        if (it == e->ledger.worlds.end()) {
            e->ledger.misuse.push_back("dispose_world of a world new_world did not give");
            return PF_Err_BAD_CALLBACK_PARAM;
        }
        // The image moves into gone, which is declared outside the locked block, so its memory is
        // released after the mutex is unlocked.
        gone = std::move(it->second);
        e->ledger.worlds.erase(it);
    }
    // Clearing the world stops the caller from reading through its now-dangling data pointer.
    std::memset(world, 0, sizeof *world);
    return PF_Err_NONE;
}

PF_Err TransferRectService(PF_ProgPtr effect_ref, PF_Quality quality, PF_ModeFlags m_flags, PF_Field field,
                           const PF_Rect* src_rect, const PF_EffectWorld* src_world, const PF_CompositeMode* comp_mode,
                           const void* mask_world, int32_t dest_x, int32_t dest_y, PF_EffectWorld* dst_world)
{
    EffectState* e = FromRef(effect_ref);
    if (e == nullptr) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    HostState* h = e->host;
    if (h->recording.load(std::memory_order_relaxed)) {
        // Null pointers are recorded as zeros, so the argument list always has 15 entries: 3
        // settings, 4 rectangle, 5 composite, mask present, dest_x and dest_y.
        std::vector<int64_t> args{quality, m_flags, field};
        if (src_rect != nullptr) {
            args.insert(args.end(), {src_rect->top, src_rect->left, src_rect->bottom, src_rect->right});
        } else {
            args.insert(args.end(), {0, 0, 0, 0});
        }
        if (comp_mode != nullptr) {
            args.insert(args.end(), {comp_mode->xfer, comp_mode->rand_seed, comp_mode->opacity, comp_mode->rgb_only,
                                     comp_mode->opacitySu});
        } else {
            args.insert(args.end(), {0, 0, 0, 0, 0});
        }
        args.insert(args.end(), {mask_world != nullptr, dest_x, dest_y});
        h->RecordCall(ServiceName(Service::kTransferRect), std::move(args));
    }
    if (const PF_Err fault = h->TakeFault(Service::kTransferRect)) {
        return fault;
    }
    // Any mask world is refused, as is a missing or unknown transfer mode.
    if (comp_mode == nullptr || mask_world != nullptr || !KnownTransferMode(comp_mode->xfer) ||
        !ValidWorld(src_world) || !ValidWorld(dst_world)) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    return Guarded([&] {
        const PF_Err err = TransferRect(src_rect, src_world, comp_mode, dest_x, dest_y, dst_world, h->pool.get(), h);
        // Finished runs only when TransferRect succeeded; otherwise its error is returned.
        return err != PF_Err_NONE ? err : Finished(*h);
    });
}

} // namespace host::detail
