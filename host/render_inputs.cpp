// What a render is handed: layers at a frame, depth and scale, and parameter records in layer pixels.
#include "host/render_inputs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "sdk/pf_fixed.h"

namespace host {

// The default-constructed source. ResolveLayer treats any kind other than a still or a sequence as
// showing nothing: it returns true and leaves the LayerFrame untouched.
LayerSource LayerSource::None() { return LayerSource{}; }

// LayerPicture resolves this kind to the render's own input. At the render's frame it is the
// picture already prepared; at any other frame it is the request's input source.
LayerSource LayerSource::Self()
{
    LayerSource s;
    s.kind = Kind::kSelf;
    return s;
}

LayerSource LayerSource::Still(Image image)
{
    LayerSource s;
    s.kind = Kind::kStill;
    s.still = std::move(image);
    return s;
}

// Adapts a reader that fills a caller-supplied Image to the shared form. Each call makes a fresh
// Image, and only a successful read assigns it, so after a failed read ResolveLayer's `read` is
// still null.
LayerSource LayerSource::Sequence(int firstFrame, int lastFrame, std::function<bool(int, Image*, std::string*)> frameAt)
{
    return SharedSequence(
        firstFrame, lastFrame,
        [frameAt = std::move(frameAt)](int frame, std::shared_ptr<const Image>* image, std::string* error) {
            auto made = std::make_shared<Image>();
            if (!frameAt(frame, made.get(), error)) {
                return false;
            }
            *image = std::move(made);
            return true;
        });
}

LayerSource LayerSource::SharedSequence(int firstFrame, int lastFrame,
                                        std::function<bool(int, std::shared_ptr<const Image>*, std::string*)> frameAt)
{
    LayerSource s;
    s.kind = Kind::kSequence;
    s.firstFrame = firstFrame;
    s.lastFrame = lastFrame;
    s.frameAt = std::move(frameAt);
    return s;
}

namespace detail {

namespace {

// Requires both factors to be at least 1. The output size is the ceiling of input over factor, so
// a width of 10 at dsx 4 gives 3 columns, and the last of them averages the 2 leftover pixels.
// Each channel is the mean of its box, rounded by adding n / 2 before the division.
template <class P>
Image Downsample(const Image& in, uint32_t dsx, uint32_t dsy)
{
    const int64_t w = (in.width() + int64_t{dsx} - 1) / dsx;
    const int64_t h = (in.height() + int64_t{dsy} - 1) / dsy;
    Image out = Image::Unfilled(static_cast<int32_t>(w), static_cast<int32_t>(h), in.deep());
    for (int64_t oy = 0; oy < h; ++oy) {
        const int64_t y0 = oy * dsy, y1 = std::min<int64_t>(in.height(), y0 + dsy);
        for (int64_t ox = 0; ox < w; ++ox) {
            const int64_t x0 = ox * dsx, x1 = std::min<int64_t>(in.width(), x0 + dsx);
            uint64_t sum[4] = {0, 0, 0, 0};
            for (int64_t y = y0; y < y1; ++y) {
                const P* row = reinterpret_cast<const P*>(in.data() + y * in.rowbytes());
                for (int64_t x = x0; x < x1; ++x) {
                    sum[0] += row[x].alpha;
                    sum[1] += row[x].red;
                    sum[2] += row[x].green;
                    sum[3] += row[x].blue;
                }
            }
            // Every box starts inside the image, so n is at least 1.
            const uint64_t n = static_cast<uint64_t>((x1 - x0) * (y1 - y0));
            using C = decltype(P{}.alpha);
            P& o = reinterpret_cast<P*>(out.data() + oy * out.rowbytes())[ox];
            o.alpha = static_cast<C>((sum[0] + n / 2) / n);
            o.red = static_cast<C>((sum[1] + n / 2) / n);
            o.green = static_cast<C>((sum[2] + n / 2) / n);
            o.blue = static_cast<C>((sum[3] + n / 2) / n);
        }
    }
    return out;
}

} // namespace

bool ResolveLayer(const LayerSource& source, int frame, bool deep, uint32_t dsx, uint32_t dsy, LayerFrame* out,
                  std::string* error)
{
    // `image` starts at the still and is moved to whichever picture the next step produces.
    const Image* image = &source.still;
    std::shared_ptr<const Image> read; // a sequence's frame, shared with the sequence when it keeps it
    Image made;                        // each change the host makes
    if (source.kind == LayerSource::Kind::kSequence) {
        // A frame outside the range, or a missing reader, shows nothing rather than failing.
        if (frame < source.firstFrame || frame > source.lastFrame || !source.frameAt) {
            return true;
        }
        // The reader fills `error`; its failure is the only false result.
        if (!source.frameAt(frame, &read, error)) {
            return false;
        }
        // A reader that succeeds without producing an image also shows nothing.
        if (read == nullptr) {
            return true;
        }
        image = read.get();
    } else if (source.kind != LayerSource::Kind::kStill) {
        return true;
    }
    if (image->empty()) {
        return true;
    }
    // The full size is taken before any change, so RenderValue scales point defaults from the
    // undownsampled layer.
    out->fullWidth = image->width();
    out->fullHeight = image->height();
    // Depth is converted before downsampling, so the Downsample instance chosen by `deep` matches
    // the pixels it reads. When both steps run, Downsample reads all of `made` before its result
    // is move-assigned back into it.
    if (image->deep() != deep) {
        made = image->ToDepth(deep);
        image = &made;
    }
    if (dsx > 1 || dsy > 1) {
        made = deep ? Downsample<PF_Pixel16>(*image, dsx, dsy) : Downsample<PF_Pixel>(*image, dsx, dsy);
        image = &made;
    }
    // A picture made here moves into a shared_ptr that outlives this call. An unchanged sequence
    // frame keeps the reader's pointer. An unchanged still is pointed to directly, so its
    // LayerSource must outlive out->picture.
    if (image == &made) {
        out->owned = std::make_shared<const Image>(std::move(made));
        image = out->owned.get();
    } else if (read != nullptr) {
        out->owned = std::move(read);
    }
    out->picture = image;
    return true;
}

PF_ParamDef RenderValue(EffectState* e, int index)
{
    const Param& p = e->params[static_cast<size_t>(index)];
    PF_ParamDef d = p.def;
    // Only points are rewritten. The defaults are 16.16 percentages of the layer: x_dephault 50 <<
    // 16 on a 1920-wide layer gives 960, which becomes 480 at dsx 2.
    if (d.param_type == PF_Param_POINT) {
        // Outside a render (command 13), the layer of the last render.
        const RenderState* rs = e->render;
        const double w = rs != nullptr ? rs->input.fullWidth : e->lastWidth;
        const double h = rs != nullptr ? rs->input.fullHeight : e->lastHeight;
        double x = p.pointSet ? p.pointX : d.u.td.x_dephault / 65536.0 * w / 100.0;
        double y = p.pointSet ? p.pointY : d.u.td.y_dephault / 65536.0 * h / 100.0;
        // Clamping applies only to points that have been set, and only once a width is known.
        // Defaults are not clamped.
        if (p.pointSet && d.u.td.restrict_bounds && w > 0) {
            x = std::clamp(x, 0.0, w);
            y = std::clamp(y, 0.0, h);
        }
        d.u.td.x_value = FixedRoundedNearest(x / (rs != nullptr ? rs->dsx : 1));
        d.u.td.y_value = FixedRoundedNearest(y / (rs != nullptr ? rs->dsy : 1));
    }
    return d;
}

bool LayerPicture(EffectState* e, int index, int frame, LayerFrame* out, std::string* error)
{
    const RenderState* rs = e->render;
    const LayerSource* src = &e->params[static_cast<size_t>(index)].layer;
    // At the render's own frame, Self reuses the render's prepared input without touching
    // out->owned. Outside a render it shows nothing.
    if (src->kind == LayerSource::Kind::kSelf) {
        if (rs == nullptr) {
            return true;
        }
        if (frame == rs->frame) {
            out->picture = rs->input.picture;
            return true;
        }
        src = &rs->request->input;
    }
    // Outside a render, the layer is resolved at 8 bits and at full scale.
    const bool deep = rs != nullptr && rs->deep;
    return ResolveLayer(*src, frame, deep, rs != nullptr ? rs->dsx : 1, rs != nullptr ? rs->dsy : 1, out, error);
}

// The record points into the picture's pixels, so the picture must stay alive while the record is
// used; CheckoutLayer keeps `owned` in the ledger for this. The const_cast is there because
// World() is non-const.
PF_LayerDef LayerRecord(const Image* picture, bool deep, int32_t dephault)
{
    PF_LayerDef ld;
    if (picture != nullptr) {
        ld = const_cast<Image*>(picture)->World();
    } else {
        // A zeroed record with no data; only the deep flag is set.
        std::memset(&ld, 0, sizeof ld);
        ld.world_flags = deep ? PF_WorldFlag_DEEP : 0;
    }
    ld.dephault = dephault;
    return ld;
}

} // namespace detail

} // namespace host
