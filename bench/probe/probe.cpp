/*
 * Implements the probe effect's parameter list and render; the Mode pop-up decides what a render
 * does. In Report mode, Report writes row 0 from the render's records and the input's first pixel,
 * then one row per parameter index. For each layer parameter, ReportLayer checks that layer out
 * now and one frame earlier. Every value goes through Put, which stores a 32-bit number in one
 * pixel of the output's depth. The other modes copy the input through IterateOutput or the host's
 * copy, return an error, leave a host handle undisposed, or return at once.
 */
#include "bench/probe/probe.h"

#include <cstring>

#include "framework/params.h"
#include "framework/render.h"

namespace Probe {

namespace {

// Writes v into output pixel (column, row) when it lies inside the output.
void Put(PF_LayerDef* output, int32_t column, int32_t row, uint32_t v)
{
    // Pixels past the right or bottom edge are dropped. An output narrower than 17 columns or
    // shorter than 15 rows loses the values that would fall outside it, and the call does not
    // fail.
    if (column >= output->width || row >= output->height) {
        return;
    }
    char* line = reinterpret_cast<char*>(output->data) + static_cast<intptr_t>(row) * output->rowbytes;
    // Splits v from the high end: for 0x11223344, alpha is 0x11, red 0x22, green 0x33 and blue
    // 0x44.
    const uint8_t a = static_cast<uint8_t>(v >> 24), r = static_cast<uint8_t>(v >> 16),
                  g = static_cast<uint8_t>(v >> 8), b = static_cast<uint8_t>(v);
    // A 16-bit output gets the same bytes, each widened into its channel, so both depths decode
    // the same way.
    if (IsDeep(output)) {
        reinterpret_cast<PF_Pixel16*>(line)[column] = PF_Pixel16{a, r, g, b};
    } else {
        reinterpret_cast<PF_Pixel*>(line)[column] = PF_Pixel{a, r, g, b};
    }
}

// Pixel (0, 0) of an image as two values: alpha << 16 | red and green << 16 | blue.
void FirstPixel(const PF_LayerDef& layer, uint32_t* alphaRed, uint32_t* greenBlue)
{
    *alphaRed = *greenBlue = 0;
    // A missing or empty layer reports 0 for both halves.
    if (layer.data == nullptr || layer.width < 1 || layer.height < 1) {
        return;
    }
    // Channels are packed 16 bits apart, so a 16-bit channel fits whole: alpha 32768 and red 5
    // give 0x80000005.
    if (IsDeep(&layer)) {
        const PF_Pixel16& p = *reinterpret_cast<const PF_Pixel16*>(layer.data);
        *alphaRed = static_cast<uint32_t>(p.alpha) << 16 | p.red;
        *greenBlue = static_cast<uint32_t>(p.green) << 16 | p.blue;
    } else {
        // data is typed as 8-bit pixels, so this case reads it directly; the deep case
        // reinterprets the same address.
        const PF_Pixel& p = *layer.data;
        *alphaRed = static_cast<uint32_t>(p.alpha) << 16 | p.red;
        *greenBlue = static_cast<uint32_t>(p.green) << 16 | p.blue;
    }
}

void ReportLayer(PF_InData* in_data, PF_LayerDef* output, int index)
{
    // Pass 0 checks the layer out at the current time and pass 1 one time_step earlier: with
    // current_time 200 and time_step 100, the second checkout asks for 100.
    for (int earlier = 0; earlier < 2; ++earlier) {
        PF_ParamDef layer;
        // Zeroing first means a failed checkout leaves data null and width zero, so FirstPixel and
        // hasData report 0 instead of reading uninitialised fields.
        std::memset(&layer, 0, sizeof layer);
        const int32_t time = in_data->current_time - earlier * in_data->time_step;
        const PF_Err err = in_data->inter.checkout_param(in_data->effect_ref, index, time, in_data->time_step,
                                                         in_data->time_scale, &layer);
        uint32_t alphaRed = 0, greenBlue = 0;
        FirstPixel(layer.u.ld, &alphaRed, &greenBlue);
        // Counts as data only when the checkout succeeded and handed back pixels; Put stores the
        // bool as 1 or 0.
        const bool hasData = err == PF_Err_NONE && layer.u.ld.data != nullptr;
        if (earlier) {
            Put(output, kEarlierErr, index, static_cast<uint32_t>(err));
            Put(output, kEarlierHasData, index, hasData);
            Put(output, kEarlierAlphaRed, index, alphaRed);
            Put(output, kEarlierGreenBlue, index, greenBlue);
        } else {
            Put(output, kLayerErr, index, static_cast<uint32_t>(err));
            Put(output, kLayerHasData, index, hasData);
            Put(output, kLayerWidth, index, hasData ? static_cast<uint32_t>(layer.u.ld.width) : 0);
            Put(output, kLayerHeight, index, hasData ? static_cast<uint32_t>(layer.u.ld.height) : 0);
            Put(output, kLayerAlphaRed, index, alphaRed);
            Put(output, kLayerGreenBlue, index, greenBlue);
        }
        // Only a successful checkout is checked back in.
        if (err == PF_Err_NONE) {
            in_data->inter.checkin_param(in_data->effect_ref, &layer);
        }
    }
}

PF_Err Report(PF_InData* in_data, PF_ParamDef* params[], PF_LayerDef* output)
{
    // params[0] is the input layer.
    const PF_LayerDef& input = params[0]->u.ld;
    // The 15 record values fill columns 0 to 14 in the order of the row-0 column enum; the last
    // two columns take the input's first pixel below.
    const uint32_t row0[kRowZeroColumns - 2] = {
        static_cast<uint32_t>(output->world_flags),
        static_cast<uint32_t>(in_data->current_time),
        static_cast<uint32_t>(in_data->time_step),
        in_data->time_scale,
        static_cast<uint32_t>(in_data->total_time),
        static_cast<uint32_t>(in_data->quality),
        static_cast<uint32_t>(in_data->appl_id),
        in_data->downsample_x.den,
        in_data->downsample_y.den,
        static_cast<uint32_t>(in_data->pixel_aspect_ratio.num),
        in_data->pixel_aspect_ratio.den,
        static_cast<uint32_t>(input.width),
        static_cast<uint32_t>(input.height),
        static_cast<uint32_t>(output->width),
        static_cast<uint32_t>(output->height),
    };
    for (int c = 0; c < kRowZeroColumns - 2; ++c) {
        Put(output, c, 0, row0[c]);
    }
    uint32_t alphaRed = 0, greenBlue = 0;
    FirstPixel(input, &alphaRed, &greenBlue);
    Put(output, kInputAlphaRed, 0, alphaRed);
    Put(output, kInputGreenBlue, 0, greenBlue);

    // Row i holds parameter i for i from 1 to 14: column 0 its type, column 1 its value, column 2
    // a point's y, and columns 1 to 10 a layer's checkouts. Types with no case, such as the group
    // start and end, report only their type.
    for (int i = 1; i < kParamCount; ++i) {
        const PF_ParamDef& def = *params[i];
        Put(output, 0, i, static_cast<uint32_t>(def.param_type));
        switch (def.param_type) {
        case PF_Param_SLIDER: Put(output, 1, i, static_cast<uint32_t>(def.u.sd.value)); break;
        case PF_Param_FIX_SLIDER: Put(output, 1, i, static_cast<uint32_t>(def.u.fd.value)); break;
        case PF_Param_ANGLE: Put(output, 1, i, static_cast<uint32_t>(def.u.ad.value)); break;
        case PF_Param_CHECKBOX: Put(output, 1, i, static_cast<uint32_t>(def.u.bd.value)); break;
        case PF_Param_POPUP: Put(output, 1, i, static_cast<uint32_t>(def.u.pd.value)); break;
        case PF_Param_COLOR: {
            const PF_Pixel& c = def.u.cd.value;
            // Packs the colour in the same byte order Put unpacks, so the pixel in column 1
            // carries the colour's own channels.
            Put(output, 1, i, static_cast<uint32_t>(c.alpha) << 24 | c.red << 16 | c.green << 8 | c.blue);
            break;
        }
        case PF_Param_POINT:
            Put(output, 1, i, static_cast<uint32_t>(def.u.td.x_value));
            Put(output, 2, i, static_cast<uint32_t>(def.u.td.y_value));
            break;
        case PF_Param_LAYER: ReportLayer(in_data, output, i); break;
        default: break;
        }
    }
    // Always succeeds; failed layer checkouts show up only as values in the output.
    return PF_Err_NONE;
}

// Identity pixel function for Iterate mode: refcon and coordinates are ignored, so the output
// becomes the input through the host's per-pixel iteration.
PF_Err CopyPixel8(void*, int32_t, int32_t, PF_Pixel* in, PF_Pixel* out)
{
    *out = *in;
    return PF_Err_NONE;
}

PF_Err CopyPixel16(void*, int32_t, int32_t, PF_Pixel16* in, PF_Pixel16* out)
{
    *out = *in;
    return PF_Err_NONE;
}

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    // Ids 1 to 14 are added in the order of the parameter-index enum, so params[i] in Render
    // matches the k constants; the two Count sliders differ only by id.
    ParamList list = BeginParams(in_data);
    AddPopup(list, {.name = "Mode", .id = 1, .numChoices = 6, .dephault = 1,
                    .items = "Report|Iterate|Copy|Fail|Leak|Idle"});
    AddSlider(list, {.name = "Count", .id = 2, .validMin = 0, .validMax = 1000, .sliderMin = 0, .sliderMax = 100,
                     .dephault = 10});
    AddFixedSlider(list, {.name = "Mix", .id = 3, .validMax = 100, .sliderMax = 100, .dephault = 50, .precision = 1,
                          .displayFlags = PF_ValueDisplayFlag_PERCENT});
    AddFixedSlider(list, {.name = "Scale", .id = 4, .validMin = -10, .validMax = 10, .sliderMin = -5, .sliderMax = 5,
                          .dephault = 1, .precision = 2});
    AddAngle(list, {.name = "Turn", .id = 5, .dephault = 45});
    AddCheckbox(list, {.name = "Enabled", .id = 6, .text = "On", .dephault = false});
    AddColor(list, {.name = "Tint", .id = 7, .red = 10, .green = 20, .blue = 30});
    AddPoint(list, {.name = "Center", .id = 8, .xPercent = 50, .yPercent = 25});
    AddLayer(list, {.name = "Map", .id = 9, .dephault = kLayerNone});
    AddLayer(list, {.name = "Back", .id = 10, .dephault = kLayerOwn});
    AddPopup(list, {.name = "Shape", .id = 11, .numChoices = 3, .dephault = 2, .items = "Circle|Square|Star"});
    AddGroupStart(list, {.name = "Extra", .id = 12, .flags = PF_ParamFlag_START_COLLAPSED});
    AddSlider(list, {.name = "Count", .id = 13, .validMin = -5, .validMax = 5, .sliderMin = -5, .sliderMax = 5,
                     .dephault = 2, .uiFlags = PF_PUI_DISABLED});
    AddGroupEnd(list, {.id = 14});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    // Any value other than Iterate, Copy, Fail, Leak or Idle, including Report, falls through to
    // the report.
    switch (params[kMode]->u.pd.value) {
    case kIterate: return IterateOutput(in_data, InputLayer(params), output, nullptr, CopyPixel8, CopyPixel16);
    case kCopy: return in_data->utils->copy(in_data->effect_ref, InputLayer(params), output, nullptr, nullptr);
    // Returns the error without touching the output.
    case kFail: return PF_Err_OUT_OF_MEMORY;
    case kLeak:
        in_data->utils->host_new_handle(64); // never disposed: the host must report it
        return PF_Err_NONE;
    // Writes nothing to the output.
    case kIdle: return PF_Err_NONE;
    default: return Report(in_data, params, output);
    }
}

} // namespace Probe
