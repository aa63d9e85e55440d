// Another layer that drives a distortion (a vector or distance map): checked out at the frame's own
// time by a LayerCheckout the render owns, read only when it holds pixels, and checked in on every path
// after the checkout, a failed one included (the record is then empty, which the host accepts).
//
// A distortion that samples its map keeps what its pixel functions read of it in MapSampling, from which
// its Context derives next to SourceSampling:
//
//     struct Context : SourceSampling, MapSampling { ... };
//     LayerCheckout map(in_data, kMap, in_data->current_time);
//     SetUpMapSampling(ctx, ctx.sampler, map, output);
//
// A distortion that samples both its input and its map starts its render with one call instead:
//
//     struct Context : MapDistortion { ... };
//     LayerCheckout map(in_data, kMap, in_data->current_time);
//     SetUpMapDistortion(ctx, in_data, params, output, OutputBounds(output), {kEdgeBehavior, kSuperSample}, map);
//     ...
//     return FirstError({map.checkoutErr, passErr, map.CheckIn()});
#pragma once

#include <cstdint>

#include "effects/distort/source_mapping.h"
#include "framework/layer_checkout.h"
#include "sdk/pf_interface.h"

// How the map's pixels lie over the output: stretched onto it when the sizes differ, so that output
// pixel x reads map position x x map width / output width.
struct MapFit {
    bool scaled;
    float scaleX, scaleY; // map size / output size; 1 when the sizes agree
};

inline MapFit FitMapToOutput(const PF_EffectWorld* map, const PF_EffectWorld* output)
{
    MapFit fit{false, 1.0f, 1.0f};
    if (map->width == output->width && map->height == output->height) {
        return fit;
    }
    fit.scaled = true;
    // An output without pixels is never visited: it needs no scale.
    if (output->width > 0 && output->height > 0) {
        fit.scaleX = static_cast<float>(static_cast<double>(map->width) / output->width);
        fit.scaleY = static_cast<float>(static_cast<double>(map->height) / output->height);
    }
    return fit;
}

// What the pixel functions read of a checked-out map.
struct MapSampling {
    PF_SampPB mapSampler; // the input's sampler with the map record as its source
    bool mapPresent;      // the map has pixels
    bool mapScaled;       // its size differs from the output's
    float mapScaleX;      // map size / output size, when mapScaled
    float mapScaleY;
    int32_t mapMaxX; // the map's last column and row, when mapPresent
    int32_t mapMaxY;
};

// Fills `m` for the checked-out map: a sampler like `sampler` over it, and, when it has pixels, how it
// lies over the output.
inline void SetUpMapSampling(MapSampling& m, const PF_SampPB& sampler, LayerCheckout& map, const PF_EffectWorld* output)
{
    m.mapSampler = sampler;
    m.mapSampler.src = &map.def.u.ld;
    m.mapPresent = false;
    m.mapScaled = false;
    m.mapScaleX = 1.0f;
    m.mapScaleY = 1.0f;
    m.mapMaxX = 0;
    m.mapMaxY = 0;
    if (const PF_EffectWorld* pixels = map.Pixels()) {
        const MapFit fit = FitMapToOutput(pixels, output);
        m.mapPresent = true;
        m.mapScaled = fit.scaled;
        m.mapScaleX = fit.scaleX;
        m.mapScaleY = fit.scaleY;
        m.mapMaxX = pixels->width - 1;
        m.mapMaxY = pixels->height - 1;
    }
}

// The shared head of a Context that samples its input and a map.
struct MapDistortion : SourceSampling, MapSampling {
    int32_t width; // the output's
    int32_t height;
    float invPixelAspect; // 1 / pixelAspect
};

// Fills a cleared MapDistortion: the input as the source (the edge rule within `bounds`, the pop-ups
// given), the output's size, then the checked-out map laid over the output.
void SetUpMapDistortion(MapDistortion& d, PF_InData* in_data, PF_ParamDef* params[], const PF_EffectWorld* output,
                        EdgeBounds bounds, SourcePopups popups, LayerCheckout& map);
