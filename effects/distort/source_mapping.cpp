/*
 * Folds source coordinates into the layer by the Edge Behavior rule, and fills the sampling fields
 * every distortion's Context shares, reading each pop-up only where the effect has one.
 */
#include "effects/distort/source_mapping.h"

#include <cmath>

// fmod is exact in IEEE arithmetic, so the library's gives the host's result.
double FoldIntoLayer(double c, int32_t L, int16_t mode)
{
    if (std::isnan(c) || (c >= 0.0 && c < L)) {
        return c;
    }
    if (mode != kEdgeRepeat && mode != kEdgeWrap && mode != kEdgeMirror) {
        return c;
    }
    if (L <= 0) {
        return 0.0;
    }
    // L itself is the last coordinate left alone, so it stays under every mode.
    if (c == L) {
        return c;
    }
    if (mode == kEdgeRepeat) {
        return c < 0.0 ? 0.0 : L;
    }
    // Shifting by 1024 periods keeps fmod's argument non-negative for coordinates down to -1024 L;
    // c = -3, L = 10 gives s = 10237 and r = 7.
    const double s = c + 1024.0 * L;
    const double r = std::fmod(s, static_cast<double>(L));
    if (mode == kEdgeWrap) {
        return r;
    }
    // The parity of the period count picks the direction: s / L = 1023.7 gives odd k, so Mirror
    // returns 10 - 7 = 3.
    const int32_t k = TruncToInt(s / L);
    return k % 2 == 0 ? r : L - r;
}

// clang-format off
void AddEdgeBehaviorPopup(ParamList& list, const EdgeBehaviorRow& row)
{
    AddPopup(list, {.name = kEdgeBehaviorLabel, .id = row.id, .numChoices = 4, .dephault = row.dephault,
                    .items = kEdgeBehaviorItems});
}
// clang-format on

void SetUpSourceSampling(SourceSampling& s, PF_InData* in_data, PF_ParamDef* params[], EdgeBounds bounds,
                         SourcePopups popups)
{
    s.inData = in_data;
    s.sampler.src = InputLayer(params);
    s.maxX = bounds.maxX;
    s.maxY = bounds.maxY;
    s.edgeBehavior = kEdgeNone;
    if (popups.edgeBehavior != kNoPopup) {
        s.edgeBehavior = EdgeBehaviorParam(params, popups.edgeBehavior);
    }
    s.superSample = kSuperSampleOff;
    if (popups.superSample != kNoPopup) {
        s.superSample = SuperSampleParam(params, popups.superSample);
    }
    s.superSampleCount = SuperSampleCount(s.superSample, in_data->quality);
    s.pixelAspect = PixelAspect(in_data);
}
