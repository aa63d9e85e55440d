// QM Gyrotunnel: a tunnel or vortex seen from inside. Each output pixel's angle about the Center picks a
// column of the layer (laid around the Center X Tiles times) and a perspective depth from its distance
// picks a row (Y Tiles rows a depth unit), so that the layer lines a tube receding into the Center.
// "Depth Map" draws that depth as grey instead, scattered by one random draw a pixel; its scatter
// control is enabled only while the depth map is chosen.
#pragma once

#include "effects/distort/source_mapping.h"
#include "framework/numeric.h"
#include "sdk/pf_interface.h"

namespace Gyrotunnel {

// Parameter indices; 0 is the input layer.
enum Param {
    kMotion = 1,
    kRender,
    kDepthMapScatter,
    kCenter,
    kMovement,
    kAngle,
    kSpiral,
    kSpiralDepth,
    kFieldOfView,
    kScaling,
    kScaleX,
    kScaleY,
    kXTiles,
    kYTiles,
    kMirrorHorizontal,
    kMirrorVertical,
    kStagger,
    kPostRoll,
    kOffset,
    kAlphaFade,
    kMorphToSource,
    kSuperSample,
};

enum Motion : int16_t { kConcentric = 1, kWarped = 2, kAxialWarp = 3, kFlat = 4 };
enum RenderMode : int16_t { kNormal = 1, kDepthMap = 2 };
enum Scaling : int16_t { kUniform = 1, kNonUniform = 2 };

// The row fold is Mirror or Wrap by "Mirror Vertical", with the output's last row as its bound; the
// "Edge Behavior" field of SourceSampling is not used.
struct Context : SourceSampling {
    Point2d center;      // pixels
    Point2d offset;      // pixels
    Point2d layerCenter; // of the input extent
    double movement;     // 0..2: the slide along the tube
    double morph;        // 0..1
    double angle;        // radians
    double spiral;       // the twist at the Center, in radians (added as they are)
    double depthExtent;  // the output's diagonal plus the Center's distance from the layer centre
    double depthScale;
    double radiusOffset; // 100 pixels, down-sampled on x
    double invTwistSpan; // 1 / (depthExtent - radiusOffset)
    bool twistSpanEmpty; // depthExtent == radiusOffset: the twist steps from full to none
    bool warped;         // Warped and Axial Warp turn about a point moving toward the layer centre
    bool mirrorHorizontal;
    bool mirrorVertical;
    bool stagger;
    int16_t motion;
    int16_t renderMode;
    RowOrderDraws draws; // the depth map's scatter: one a pixel
    int32_t tilesX;
    int32_t tilesY;
    float spiralExponent;
    float fade;       // 0..1
    float fadeRadius; // pixels
    float width;      // of the output
    float invWidth;
    float tileScaleX;
    float halfTileAngle;
    float axialScale;
    float scaleX; // reciprocals of "Scale x" and "Scale y"
    float scaleY;
    float postRoll; // degrees, negated
    float sinRoll;
    float cosRoll;
    float scatter; // 0..100
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
// Enables "Depth Map Scatter" while "Render" is Depth Map; every change forces a render.
PF_Err UserChangedParam(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output,
                        void* extra);

} // namespace Gyrotunnel
