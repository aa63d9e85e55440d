// QM Beamhaze: a beam of light from Start toward End, a cone whose brightness falls with the angle
// from its axis and with the distance from Start, coloured by ramps from a background colour to a start
// and an end colour. Optional fractal fog brightens it, optional shadows darken it by marching from each
// lit pixel toward Start through an obscuration layer. The drawing replaces the layer's colour (keeping
// its alpha) or is composited over the layer with one of the host's blending modes.
#pragma once

#include "sdk/pf_interface.h"

namespace Beamhaze {

enum Param {
    kStart = 1,
    kEnd,
    kExtend,
    kFocus,
    kFalloff,
    kColorGroup,
    kBeamColor,
    kColorSmoothing,
    kStartColor,
    kEndColor,
    kBackgroundColor,
    kColorGroupEnd,
    kFogGroup,
    kFog,
    kFogType,
    kFogThickness,
    kXScale,
    kYScale,
    kScaling,
    kDetail,
    kOffset,
    kZOffset,
    kFogGroupEnd,
    kShadowsGroup,
    kShadows,
    kObscurationLayer,
    kShadowSource,
    kStrength,
    kQuality,
    kShadowsGroupEnd,
    kTransferMode,
    kTransferOpacity,
};

enum BeamColorSource : int16_t { kManual = 1, kFromStartPoint, kFromEndPoint, kBlendStartToEnd };
enum FogType : int16_t { kNormalFog = 1, kStreaks };
enum ShadowSource : int16_t { kAlphaWeightedLuminance = 1, kLuminance, kAlpha };

// The colour ramps of one depth: entry k is the colour at brightness k (full scale 255 or 32768).
inline constexpr int32_t kRampSize8 = 256;
inline constexpr int32_t kRampSize16 = 32769;
// The shadow amounts by luminance x 100 (0..25500) or by alpha (0..255 or 0..32768).
inline constexpr int32_t kShadowLutSize = 32769;

struct Context {
    PF_InData* inData;
    float startX, startY; // pixels
    float endX, endY;     // after the aspect scaling and Extend
    float beamLength;     // at least 0.01
    float aspect;         // horizontal scale of pixel offsets
    float focusExponent;
    float beamAngle;
    float falloffExponent;
    float width, height;
    float opacity; // 0..1, for the composite
    bool fogOn;
    int16_t fogType;
    float fogThickness;
    float fogScaleX, fogScaleY;
    float fogOctaves;
    float fogOffsetX, fogOffsetY;
    float fogZ;
    PF_Pixel startColor, endColor, backgroundColor;
    PF_Pixel16 startColor16, endColor16, backgroundColor16;
    // The ramps, in render memory: PF_Pixel or PF_Pixel16 entries by the output's depth.
    const void* startRamp;
    const void* endRamp;
    int16_t colorSource;
    bool shadowsOn;
    int16_t shadowSource;
    float shadowQuality; // march steps per pixel of distance, at least 0.01
    PF_SampPB obscurationSampler;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Beamhaze
