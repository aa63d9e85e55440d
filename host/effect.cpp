// One effect instance: the commands it is sent, its parameters and its renders.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "host/pixels.h"
#include "host/render_inputs.h"
#include "host/services.h"
#include "sdk/pf_fixed.h"

namespace host {

// ---- the effect -----------------------------------------------------------------------------------

namespace {

using detail::EffectState;

// The in_data every non-render command starts from: high quality, a time step of 100 on a scale of
// 3000 (30 frames a second), one frame of total time, and the full size of the last render's
// input. SetRenderInData overwrites these for a render.
void DefaultInData(EffectState& e)
{
    PF_InData& in = e.inData;
    in.quality = PF_Quality_HI;
    in.appl_id = 0x46585443; // 'FXTC'
    in.current_time = 0;
    in.time_step = 100;
    in.time_scale = 3000;
    in.total_time = 100;
    in.width = e.lastWidth;
    in.height = e.lastHeight;
    in.extent_hint = detail::WholeRect(e.lastWidth, e.lastHeight);
    in.downsample_x = PF_RationalScale{1, 1};
    in.downsample_y = PF_RationalScale{1, 1};
    in.pixel_aspect_ratio = PF_RationalScale{1, 1};
}

// The command's name as it opens a warning, such as "About left ..."; commands not listed read
// "command".
const char* CommandName(PF_Cmd cmd)
{
    switch (cmd) {
    case PF_Cmd_ABOUT: return "About";
    case PF_Cmd_GLOBAL_SETUP: return "global setup";
    case PF_Cmd_PARAMS_SETUP: return "parameter setup";
    case PF_Cmd_RENDER: return "render";
    case PF_Cmd_USER_CHANGED_PARAM: return "user-changed-parameter";
    default: return "command";
    }
}

// Sends one command with out_data cleared; what it took and did not give back goes to `leaks`, or to
// the warnings.
PF_Err Send(EffectState& e, PF_Cmd cmd, PF_ParamDef** params, PF_LayerDef* output, void* extra,
            std::vector<std::string>* leaks = nullptr)
{
    // Cleared before each command, so a field the effect does not write reads 0 rather than what
    // the previous command left.
    std::memset(&e.outData, 0, sizeof e.outData);
    PF_Err err;
    {
        // The entry point runs inside an EffectScope for this effect; the call is recorded and the
        // ledger swept only after the scope has closed.
        detail::EffectScope scope(&e);
        err = e.plugin->entry()(cmd, &e.inData, &e.outData, params, output, extra);
    }
    e.host->RecordCall("command", {cmd, err});
    // The sweep's result goes whole to `leaks` when given; otherwise each item becomes one warning
    // led by the command's name.
    std::vector<std::string> left = detail::SweepLedger(&e);
    if (leaks != nullptr) {
        *leaks = std::move(left);
    } else {
        for (const std::string& what : left) {
            e.warnings.push_back(std::string(CommandName(cmd)) + " left " + what);
        }
    }
    return err;
}

// The parameter records of a command, values as a render sees them. Each layer's record is written
// once: `layer(index, &record)` writes it (the record holds the parameter's dephault), or returns false
// to stop. Outside renders every layer is empty.
struct ParamArray {
    // ptrs points into defs and is built only once defs has its final size, so the pointers hold
    // as long as defs is not resized.
    std::vector<PF_ParamDef> defs;
    std::vector<PF_ParamDef*> ptrs;

    ParamArray() = default;
    // Every layer record is built with no picture and keeps the parameter's dephault.
    explicit ParamArray(EffectState& e)
    {
        Fill(e, [](int, PF_LayerDef* ld) {
            *ld = detail::LayerRecord(nullptr, false, ld->dephault);
            return true;
        });
    }

    template <class Layer>
    bool Fill(EffectState& e, Layer layer)
    {
        // Records come from RenderValue in parameter order, index 0 being the input layer. When
        // `layer` returns false, Fill stops at once and ptrs stays empty, so the array must not be
        // handed to a command.
        defs.resize(e.params.size());
        for (size_t i = 0; i < defs.size(); ++i) {
            defs[i] = detail::RenderValue(&e, static_cast<int>(i));
            if (defs[i].param_type == PF_Param_LAYER && !layer(static_cast<int>(i), &defs[i].u.ld)) {
                return false;
            }
        }
        // Fill appends to ptrs, so each ParamArray is filled only once.
        for (PF_ParamDef& d : defs) {
            ptrs.push_back(&d);
        }
        return true;
    }
};

std::string Units(double v)
{
    // %g gives the short form: 0.5 reads "0.5" and 10000000 reads "1e+07".
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

} // namespace

// Adds the input layer as parameter 0, then sends About, global setup and parameter setup in that
// order. The first command that fails stores its error in setupError and ends setup, and every
// later render is then refused.
Effect::Effect(Host& host, const Plugin& plugin) : impl_(std::make_unique<Impl>())
{
    EffectState& e = *impl_;
    e.host = host.impl();
    e.plugin = &plugin;
    detail::InstallServices(&e);
    DefaultInData(e);

    Param input;
    std::memset(&input.def, 0, sizeof input.def);
    input.def.param_type = PF_Param_LAYER;
    // Parameter 0 is the input layer; Settable refuses index 0, so no setter replaces it.
    input.def.u.ld.dephault = -1;
    input.layer = LayerSource::Self();
    e.params.push_back(std::move(input));

    // Built before parameter setup adds anything, so all three commands get records for the input
    // layer only, with no picture.
    ParamArray none(e);
    PF_Err err = Send(e, PF_Cmd_ABOUT, none.ptrs.data(), nullptr, nullptr);
    // return_msg need not be terminated, so its length is bounded by the buffer; the message is
    // kept even when About fails.
    e.about.assign(e.outData.return_msg, strnlen(e.outData.return_msg, sizeof e.outData.return_msg));
    if (err != PF_Err_NONE) {
        e.setupError = err;
        return;
    }

    // out_flags starts at 0: an 8-bit effect writes none and so declares none.
    err = Send(e, PF_Cmd_GLOBAL_SETUP, none.ptrs.data(), nullptr, nullptr);
    // Version and flags are stored before the error check, so they hold what global setup wrote
    // even when it failed.
    e.version = e.outData.my_version;
    e.globalFlags = e.outData.out_flags;
    if (err != PF_Err_NONE) {
        e.setupError = err;
        return;
    }
    // A mismatch with the PiPL only adds a warning, and setup goes on.
    if (static_cast<uint32_t>(e.globalFlags) != plugin.pipl().globalFlags) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "global setup stores out_flags 0x%08X but the PiPL declares 0x%08X",
                      static_cast<unsigned>(e.globalFlags), static_cast<unsigned>(plugin.pipl().globalFlags));
        e.warnings.push_back(buf);
    }

    // inParamsSetup is true only while parameter setup runs.
    e.inParamsSetup = true;
    err = Send(e, PF_Cmd_PARAMS_SETUP, none.ptrs.data(), nullptr, nullptr);
    e.inParamsSetup = false;
    e.numParams = e.outData.num_params;
    if (err != PF_Err_NONE) {
        e.setupError = err;
        return;
    }
    // params counts the input layer, so an effect that adds two parameters must report 3.
    if (e.numParams != static_cast<int32_t>(e.params.size())) {
        e.warnings.push_back("num_params is " + std::to_string(e.numParams) + " but " +
                             std::to_string(e.params.size()) + " parameters were added (the input layer included)");
    }
}

Effect::~Effect() = default;

const Plugin& Effect::plugin() const { return *impl_->plugin; }
PF_Err Effect::setupError() const { return impl_->setupError; }
std::string Effect::about() const { return impl_->about; }
uint32_t Effect::version() const { return impl_->version; }
int32_t Effect::globalFlags() const { return impl_->globalFlags; }
int32_t Effect::numParams() const { return impl_->numParams; }
const std::vector<std::string>& Effect::warnings() const { return impl_->warnings; }
const std::vector<Param>& Effect::params() const { return impl_->params; }
// at() throws std::out_of_range for an index outside the parameters.
PF_ParamDef& Effect::RawParam(int index) { return impl_->params.at(static_cast<size_t>(index)).def; }
PF_Err Effect::lastChangeError() const { return impl_->lastChangeError; }
int32_t Effect::lastChangeOutFlags() const { return impl_->lastChangeOutFlags; }

namespace {

// Mac Roman 0x80..0xFF as Unicode code points.
constexpr uint16_t kMacRoman[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

} // namespace

// Only sliders and fixed sliders carry a range here; for every other type the dephault counts as
// inside.
bool Param::defaultOutsideValidRange() const
{
    switch (def.param_type) {
    case PF_Param_SLIDER: return def.u.sd.dephault < def.u.sd.valid_min || def.u.sd.dephault > def.u.sd.valid_max;
    case PF_Param_FIX_SLIDER: return def.u.fd.dephault < def.u.fd.valid_min || def.u.fd.dephault > def.u.fd.valid_max;
    default: return false; // no valid range
    }
}

// The name is Mac Roman: each byte above 0x7F is mapped through kMacRoman and written as UTF-8 in
// one, two or three bytes. Example: code point 0xE9 gives 0xC3 0xA9. The table's entries are
// 16-bit, so three bytes always suffice.
std::string Param::label() const
{
    std::string text;
    for (const unsigned char c : name()) {
        const uint32_t u = c < 0x80 ? c : kMacRoman[c - 0x80];
        if (u < 0x80) {
            text += static_cast<char>(u);
        } else if (u < 0x800) {
            text += static_cast<char>(0xC0 | (u >> 6));
            text += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            text += static_cast<char>(0xE0 | (u >> 12));
            text += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return text;
}

std::vector<int> Effect::ParamsLabelled(const std::string& label,
                                        const std::vector<std::pair<int, std::string>>& others) const
{
    const std::vector<Param>& params = impl_->params;
    auto equalNoCase = [](const std::string& a, const std::string& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
    };
    std::vector<std::pair<int, std::string>> labels;
    // Parameter 0 and group ends are never matched; every other parameter answers to both its
    // UTF-8 label and its raw name.
    for (size_t i = 1; i < params.size(); ++i) {
        if (params[i].def.param_type != PF_Param_GROUP_END) {
            labels.emplace_back(static_cast<int>(i), params[i].label());
            labels.emplace_back(static_cast<int>(i), params[i].name());
        }
    }
    // Names from `others` count only for indices that exist and are not group ends.
    for (const auto& [index, text] : others) {
        if (index >= 1 && index < static_cast<int>(params.size()) &&
            params[static_cast<size_t>(index)].def.param_type != PF_Param_GROUP_END) {
            labels.emplace_back(index, text);
        }
    }
    std::vector<int> found;
    // Exact matches win. The case-insensitive pass runs only when no exact match was found, and it
    // compares byte by byte with std::tolower.
    for (bool anyCase : {false, true}) {
        for (const auto& [index, text] : labels) {
            if (anyCase ? equalNoCase(text, label) : text == label) {
                found.push_back(index);
            }
        }
        if (!found.empty()) {
            break;
        }
    }
    // One parameter may match under several names, so indices are sorted and duplicates removed;
    // an empty result means no match.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

namespace {

// The parameter to set, when the index and the type are right.
Param* Settable(EffectState& e, int index, PF_ParamType type, std::string* error)
{
    // Index 0, the input layer, is never settable, and the count in the message leaves it out.
    if (index < 1 || index >= static_cast<int>(e.params.size())) {
        *error =
            "no parameter " + std::to_string(index) + " (the effect has " + std::to_string(e.params.size() - 1) + ")";
        return nullptr;
    }
    Param& p = e.params[static_cast<size_t>(index)];
    // The type must match exactly, so a fixed slider cannot be set through SetSlider.
    if (p.def.param_type != type) {
        *error = "parameter " + std::to_string(index) + " \"" + p.name() + "\" is " + ParamTypeNoun(p.def.param_type) +
                 ", not " + ParamTypeNoun(type);
        return nullptr;
    }
    return &p;
}

// The one wording of a value refused for its range: the parameter by the label the user reads, the
// value as the user wrote it (`shown`) or else as the host reads it, then the range.
bool OutOfRange(const Param& p, const std::string& shown, const std::string& value, const std::string& range,
                std::string* error)
{
    *error = "\"" + p.label() + "\": " + (shown.empty() ? value : shown) + " is outside the valid range" + range;
    // Always false, so a setter can return the call directly.
    return false;
}

// Command 13 for a parameter flagged SUPERVISE, after its value changed.
void Changed(EffectState& e, int index)
{
    // Only SUPERVISE parameters are sent the command; for others nothing is sent.
    if ((e.params[static_cast<size_t>(index)].def.flags & PF_ParamFlag_SUPERVISE) == 0) {
        return;
    }
    // in_data is reset first, so the command never sees a render's times, size or quality; every
    // layer record is empty.
    DefaultInData(e);
    ParamArray params(e);
    PF_UserChangedParamExtra extra{index};
    e.lastChangeError = Send(e, PF_Cmd_USER_CHANGED_PARAM, params.ptrs.data(), nullptr, &extra);
    // The error and out_flags are kept for lastChangeError and lastChangeOutFlags; the value
    // already set stays even when the command fails.
    e.lastChangeOutFlags = e.outData.out_flags;
}

} // namespace

bool Effect::SetSlider(int index, int64_t value, std::string* error, const std::string& shown)
{
    Param* p = Settable(*impl_, index, PF_Param_SLIDER, error);
    if (p == nullptr) {
        return false;
    }
    const PF_SliderDef& sd = p->def.u.sd;
    // value is 64-bit, so anything outside the range is refused before the narrowing cast.
    if (value < sd.valid_min || value > sd.valid_max) {
        return OutOfRange(*p, shown, std::to_string(value),
                          " " + std::to_string(sd.valid_min) + " to " + std::to_string(sd.valid_max), error);
    }
    p->def.u.sd.value = static_cast<int32_t>(value);
    Changed(*impl_, index);
    return true;
}

bool Effect::SetFixed(int index, double value, std::string* error, const std::string& shown)
{
    Param* p = Settable(*impl_, index, PF_Param_FIX_SLIDER, error);
    if (p == nullptr) {
        return false;
    }
    const PF_FixedSliderDef& fd = p->def.u.fd;
    // The value is rounded to fixed units first, and the rounded value is what is checked; the
    // negated test also refuses NaN.
    const double fixed = FixedUnitsRoundedNearest(value);
    if (!(fixed >= fd.valid_min && fixed <= fd.valid_max)) {
        // Percent sliders show % after the value and after both ends of the range.
        const std::string unit = (fd.display_flags & PF_ValueDisplayFlag_PERCENT) != 0 ? "%" : "";
        return OutOfRange(*p, shown, Units(value) + unit,
                          " " + FormatFixed(fd.valid_min, fd.precision) + unit + " to " +
                              FormatFixed(fd.valid_max, fd.precision) + unit,
                          error);
    }
    p->def.u.fd.value = static_cast<PF_Fixed>(fixed);
    Changed(*impl_, index);
    return true;
}

bool Effect::SetAngle(int index, double degrees, std::string* error, const std::string& shown)
{
    Param* p = Settable(*impl_, index, PF_Param_ANGLE, error);
    if (p == nullptr) {
        return false;
    }
    const double fixed = FixedUnitsRoundedNearest(degrees);
    // Any fixed value whose magnitude fits in int32 is accepted; NaN and infinities fail the
    // negated test.
    if (!(std::fabs(fixed) <= std::numeric_limits<int32_t>::max())) {
        return OutOfRange(*p, shown, Units(degrees), " -32767 to 32767 degrees", error);
    }
    p->def.u.ad.value = static_cast<PF_Fixed>(fixed);
    Changed(*impl_, index);
    return true;
}

bool Effect::SetCheckbox(int index, bool on, std::string* error)
{
    Param* p = Settable(*impl_, index, PF_Param_CHECKBOX, error);
    if (p == nullptr) {
        return false;
    }
    p->def.u.bd.value = on ? 1 : 0;
    Changed(*impl_, index);
    return true;
}

bool Effect::SetColor(int index, PF_Pixel color, std::string* error)
{
    Param* p = Settable(*impl_, index, PF_Param_COLOR, error);
    if (p == nullptr) {
        return false;
    }
    // Alpha is forced to 255 whatever the caller passed.
    color.alpha = 255;
    p->def.u.cd.value = color;
    Changed(*impl_, index);
    return true;
}

bool Effect::SetPoint(int index, double x, double y, std::string* error, const std::string& shown)
{
    Param* p = Settable(*impl_, index, PF_Param_POINT, error);
    if (p == nullptr) {
        return false;
    }
    for (double v : {x, y}) {
        // The negated test refuses NaN and infinities too; x is checked before y, and the first
        // value out of range is reported.
        if (!(std::fabs(v) < 32768.0)) {
            // Both ends are out: a point is a 16.16 number of pixels.
            return OutOfRange(*p, shown, Units(v), ": X and Y each above -32768 and below 32768 pixels", error);
        }
    }
    // The point is kept in pointX, pointY and pointSet, not in the record itself.
    p->pointSet = true;
    p->pointX = x;
    p->pointY = y;
    Changed(*impl_, index);
    return true;
}

bool Effect::SetPopup(int index, int64_t value, std::string* error, const std::string& shown)
{
    Param* p = Settable(*impl_, index, PF_Param_POPUP, error);
    if (p == nullptr) {
        return false;
    }
    // Choices are numbered from 1 to num_choices.
    if (value < 1 || value > p->def.u.pd.num_choices) {
        return OutOfRange(*p, shown, std::to_string(value), " 1 to " + std::to_string(p->def.u.pd.num_choices), error);
    }
    p->def.u.pd.value = static_cast<int32_t>(value);
    Changed(*impl_, index);
    return true;
}

bool Effect::SetLayer(int index, LayerSource layer, std::string* error)
{
    Param* p = Settable(*impl_, index, PF_Param_LAYER, error);
    if (p == nullptr) {
        return false;
    }
    // Nothing about the source is checked here.
    p->layer = std::move(layer);
    Changed(*impl_, index);
    return true;
}

namespace {

// Why the host cannot run this render as asked; empty when it can.
std::string RequestProblem(const EffectState& e, const RenderRequest& request)
{
    // The checks run in this order, and the first failure is the one reported.
    if (e.setupError != PF_Err_NONE) {
        return "the effect's setup failed with " + ErrorName(e.setupError);
    }
    // e.render is set for the whole of a render, so a render asked for from inside one is refused.
    if (e.render != nullptr) {
        return "a render is already running";
    }
    // fps times 100 becomes time_scale, a uint32, so it must stay below 4e9; the negated test also
    // refuses NaN.
    if (!(request.fps > 0 && request.fps * 100 < 4e9)) {
        return "the frame rate must be positive";
    }
    const LayerSource& input = request.input;
    if (input.kind != LayerSource::Kind::kStill && input.kind != LayerSource::Kind::kSequence) {
        return "the input layer must be an image or a sequence";
    }
    // A sequence needs the frame to lie within its first and last frames, and needs a frameAt
    // function.
    if (input.kind == LayerSource::Kind::kSequence &&
        (request.frame < input.firstFrame || request.frame > input.lastFrame || !input.frameAt)) {
        return "the input has no frame " + std::to_string(request.frame);
    }
    return {};
}

// The factor of one axis: the layers are scaled down by it and in_data hands it to the effect. A
// denominator of 0 counts as 1, for both.
uint32_t DownsampleFactor(uint32_t denominator) { return denominator == 0 ? 1 : denominator; }

// The input at the render's frame, depth and scale, and the output as handed to the effect:
// transparent black, or the request's colour, with the request's extent.
bool PrepareImages(const RenderRequest& request, detail::RenderState* rs, detail::ThreadPool* pool, std::string* error)
{
    // The input is resolved at the render's frame and depth and scaled down by both factors.
    if (!detail::ResolveLayer(request.input, request.frame, rs->deep, rs->dsx, rs->dsy, &rs->input, error)) {
        return false;
    }
    if (rs->input.picture == nullptr) {
        *error = "the input image is empty";
        return false;
    }
    // The output takes the size of the resolved, scaled input.
    const int32_t width = rs->input.picture->width(), height = rs->input.picture->height();
    // With room for a filter byte a row, so that the output's rows are filtered in place when it is
    // written to a PNG file.
    rs->output = detail::ClearedImage(width, height, rs->deep, pool,
                                      request.outputFill ? &*request.outputFill : nullptr, static_cast<size_t>(height));
    rs->outputWorld = rs->output.World();
    // Without an extent in the request, the hint covers the whole output.
    rs->outputWorld.extent_hint = request.extentHint.value_or(detail::WholeRect(width, height));
    return true;
}

// in_data for the render: quality, host, times, the input's size and extent, down-sampling and pixel
// aspect.
void SetRenderInData(PF_InData& in, const RenderRequest& request, const detail::RenderState& rs)
{
    // Example: fps 29.97 gives time_scale 2997. With time_step 100 each frame spans 100 time
    // units, so frame 5 gives current_time 500 unless the request names a time; the product is
    // clamped to int32.
    in.quality = request.quality;
    in.appl_id = request.applId;
    in.time_step = 100;
    in.time_scale = static_cast<uint32_t>(std::llround(request.fps * 100));
    in.current_time = request.currentTime.value_or(static_cast<int32_t>(std::clamp<int64_t>(
        int64_t{request.frame} * 100, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())));
    // A total of zero or less falls back to the sequence's frame count, or to 1 for a still;
    // total_time is clamped to 0 through int32's maximum.
    int64_t frames = request.totalFrames;
    if (frames <= 0) {
        const LayerSource& input = request.input;
        frames = input.kind == LayerSource::Kind::kSequence ? int64_t{input.lastFrame} - input.firstFrame + 1 : 1;
    }
    in.total_time = static_cast<int32_t>(std::clamp<int64_t>(frames * 100, 0, std::numeric_limits<int32_t>::max()));
    // Size and extent are the output's, after down-sampling.
    in.width = rs.outputWorld.width;
    in.height = rs.outputWorld.height;
    in.extent_hint = rs.outputWorld.extent_hint;
    // A factor of 2 reads as the scale 1/2.
    in.downsample_x = PF_RationalScale{1, rs.dsx};
    in.downsample_y = PF_RationalScale{1, rs.dsy};
    in.pixel_aspect_ratio = request.pixelAspect;
}

// The records of the render: the values at the current time, the input, and each layer parameter at
// the frame the render's time shows. Pictures the host made for them are kept in `made` until the
// render ends.
bool RenderParams(EffectState& e, const detail::RenderState& rs, ParamArray* params,
                  std::vector<std::shared_ptr<const Image>>* made, std::string* error)
{
    // The frame shown is current_time over 100 through FloorDiv; for example, 500 gives frame 5.
    const int frame = static_cast<int>(detail::FloorDiv(e.inData.current_time, 100));
    return params->Fill(e, [&](int index, PF_LayerDef* ld) {
        // Index 0 gets the input already resolved in PrepareImages.
        if (index == 0) {
            *ld = detail::LayerRecord(rs.input.picture, rs.deep, ld->dephault);
            return true;
        }
        detail::LayerFrame layer;
        if (!detail::LayerPicture(&e, index, frame, &layer, error)) {
            return false;
        }
        *ld = detail::LayerRecord(layer.picture, rs.deep, ld->dephault);
        // Pictures the host made are kept in `made`, so the records' pointers stay valid while the
        // render command runs.
        if (layer.owned) {
            made->push_back(std::move(layer.owned));
        }
        return true;
    });
}

} // namespace

RenderResult Effect::Render(const RenderRequest& request)
{
    EffectState& e = *impl_;
    RenderResult r;
    // Each refusal returns PF_Err_BAD_CALLBACK_PARAM with the reason in hostError, and the effect
    // is not called.
    auto refuse = [&](std::string why) {
        r.err = PF_Err_BAD_CALLBACK_PARAM;
        r.hostError = std::move(why);
        return r;
    };
    if (std::string problem = RequestProblem(e, request); !problem.empty()) {
        return refuse(std::move(problem));
    }

    detail::RenderState rs;
    rs.request = &request;
    rs.deep = request.deep;
    rs.dsx = DownsampleFactor(request.downsampleX);
    rs.dsy = DownsampleFactor(request.downsampleY);
    rs.frame = request.frame;
    if (std::string error; !PrepareImages(request, &rs, e.host->pool.get(), &error)) {
        return refuse(std::move(error));
    }
    // The full size of this input is kept for the in_data of later non-render commands.
    e.lastWidth = rs.input.fullWidth;
    e.lastHeight = rs.input.fullHeight;
    SetRenderInData(e.inData, request, rs);

    // While e.render is set, RequestProblem refuses another render; Done clears it on every return
    // below, refusals included.
    e.render = &rs;
    struct Done {
        EffectState& e;
        ~Done() { e.render = nullptr; }
    } done{e};
    ParamArray params;
    std::vector<std::shared_ptr<const Image>> made;
    if (std::string error; !RenderParams(e, rs, &params, &made, &error)) {
        return refuse(std::move(error));
    }

    // A render's leaks go to the result, not to the warnings.
    r.err = Send(e, PF_Cmd_RENDER, params.ptrs.data(), &rs.outputWorld, nullptr, &r.leaks);
    r.output = std::move(rs.output);
    r.outFlags = e.outData.out_flags;
    // Output, flags and message are taken even when the effect returned an error.
    r.returnMsg.assign(e.outData.return_msg, strnlen(e.outData.return_msg, sizeof e.outData.return_msg));
    r.hostError = std::move(rs.hostError);
    return r;
}

} // namespace host
