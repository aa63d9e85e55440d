// The stand-in host: loads NIMBRA deliverables as a compositing host would, drives their commands and
// answers every service they call. Used by the `nimbra` command and by every effect test.
//
//     host::Host h;                                   // one per process is plenty; owns the thread pool
//     std::string err;
//     auto plugin = host::Plugin::Load(path, &err);   // reads and checks the PiPL, then loads
//     host::Effect fx(h, *plugin);                    // About, global setup and parameter setup ran
//     fx.SetFixed(3, 50.0, &err);                     // "Amount" = 50 %
//     host::RenderRequest req;
//     req.input = host::LayerSource::Still(image);
//     host::RenderResult r = fx.Render(req);          // r.err, r.output, r.leaks
//
// What the host decides where the interface leaves it open (effect tests may rely on these):
// - subpixel_sample(16): bilinear between the four pixels around the 16.16 position, each channel
//   (alpha included) on its own, rounded to nearest; a whole-pixel position gives that pixel exactly;
//   pixels outside the image are transparent black; any position is safe; radii are ignored; a NULL
//   source or a source without data gives transparent black.
// - area_sample(16): the mean over the box [x - rx, x + rx] x [y - ry, y + ry], each pixel weighted
//   by the part of its unit square (centred on the pixel) inside the box; pixels outside the image
//   count as transparent black; an axis whose radius is 0 (or negative) takes the two linear weights
//   of the bilinear sample instead; both radii 0 is the bilinear sample; rounded half up.
// - copy: NULL rectangles are the whole image; destination pixel k of a span maps to source pixel
//   floor((k + 0.5) x source span / destination span) (nearest); the result is clipped to the
//   destination image; destination pixels whose source lies outside the source image, and empty or
//   inverted rectangles, are left alone; depths are converted (To16, To8). The World Transform
//   Suite's copy_hq is bilinear at (k + 0.5) x source span / destination span - 0.5 with positions
//   clamped into the source image (its edge pixels extend); equal spans copy exactly.
// - fill: the 8-bit colour through To16 on 16-bit worlds; clipped; NULL rectangle = the whole world.
// - new_world: transparent black, like the output handed to a render (its memory may have held
//   another picture: the host clears it).
// - transfer_rect: the blend formulas and the composite rule are in host/transfer.cpp.
// - Colour callbacks: Luminance 30 R + 59 G + 11 B; Hue floor(hexcone degrees x 256 / 360) (greys 0);
//   Saturation round(255 (max - min) / max) (black 0); RGBtoYIQ the NTSC matrix x 65536 in integers,
//   16.16 results on the 0..255 scale (host/services.cpp).
// - Down-sampling by (dx, dy): every layer becomes ceil(w / dx) x ceil(h / dy), each pixel the mean of
//   its block (rounded half up); point values are divided by the factors; in_data carries the same
//   factors as denominators (a denominator of 0 is taken as 1 throughout).
// - Layers at a time t: frame floor(t / time_step) (time_step <= 0 counts as 100); a still shows the
//   same image at every frame; a sequence outside its frames shows an empty layer (data NULL).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/image.h"
#include "sdk/pf_interface.h"
#include "pipl/pipl_format.h"

namespace host {

// ---- plug-in files ---------------------------------------------------------------------------------

// The 11 properties of a deliverable's PiPL, decoded.
struct PiPLInfo {
    std::string kind;                      // "eFKT"
    std::string name;                      // "QM Clarifex"
    std::string category;                  // "Quillmoor NIMBRA"
    std::string entryPoint;                // "main"
    uint16_t piplMajor = 0, piplMinor = 0; // 2.0
    uint16_t specMajor = 0, specMinor = 0; // 12.10
    uint32_t effectVersion = 0;            // 0x00200601
    uint16_t infoFlags = 0;
    uint32_t globalFlags = 0;
    std::string matchName;
    uint32_t reserved = 0;                  // aeFL, 8
    std::vector<pipl::Property> properties; // as stored, in order
    std::string format;                     // of the file: "ELF x86-64", "Windows PE32+ x86-64", "Windows PE32 x86"
    bool loadable = false;                  // the file is for this host's system and machine
};

// Reads the PiPL of a deliverable file without loading it (ELF section "PiPL", or the PE resource
// PIPL 16000 in language 0x0409: on Windows through the system's resource functions, elsewhere from
// the file's bytes) and checks it is one of ours: 11 properties in order, kind "eFKT", entry point
// "main", the versions above. False with a one-line reason otherwise. A file for another system or
// machine reads too (`loadable` false); Plugin::Load refuses it.
bool ReadPiPL(const std::string& path, PiPLInfo* info, std::string* error);

// A loaded deliverable. Loading refuses a file that is not a NIMBRA deliverable, or not for this
// host's system and machine, before any of its code runs.
class Plugin {
public:
    static std::unique_ptr<Plugin> Load(const std::string& path, std::string* error);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    const std::string& path() const { return path_; }
    const PiPLInfo& pipl() const { return pipl_; }
    // The word of the display name ("Clarifex" of "QM Clarifex").
    std::string word() const;
    PF_EntryPointFunc entry() const { return entry_; }

    // An entry point of this program posing as a loaded deliverable, for tests of the host itself;
    // nothing is read or loaded.
    static std::unique_ptr<Plugin> InProcess(PF_EntryPointFunc entry, PiPLInfo pipl);

private:
    Plugin() = default;
    std::string path_;
    PiPLInfo pipl_;
    void* library_ = nullptr;
    PF_EntryPointFunc entry_ = nullptr;
};

// The deliverables ("*.aex") in a directory, sorted by file name.
std::vector<std::string> ListPlugins(const std::string& directory);

// ---- layers --------------------------------------------------------------------------------------

// What a layer shows at each frame: nothing, one still image, a sequence of images, or (for a layer
// parameter) the effect's own layer. Frames outside a sequence's range show an empty layer.
struct LayerSource {
    enum class Kind { kNone, kSelf, kStill, kSequence };
    Kind kind = Kind::kNone;
    Image still;
    int firstFrame = 0;
    int lastFrame = -1;
    // Returns the image of a frame within [firstFrame, lastFrame]; false with a reason when it cannot.
    // The image may be shared with the source (a frame it keeps), which the host never writes to.
    std::function<bool(int frame, std::shared_ptr<const Image>* image, std::string* error)> frameAt;

    static LayerSource None();
    static LayerSource Self();
    static LayerSource Still(Image image);
    static LayerSource Sequence(int firstFrame, int lastFrame, std::function<bool(int, Image*, std::string*)> frameAt);
    static LayerSource SharedSequence(int firstFrame, int lastFrame,
                                      std::function<bool(int, std::shared_ptr<const Image>*, std::string*)> frameAt);
};

// ---- the host and its test hooks -------------------------------------------------------------------

// Host services that tests can make fail.
enum class Service {
    kAddParam,
    kCheckoutParam,
    kCheckinParam, // the layer is given back all the same; only the result is the code
    kNewHandle,    // fails by returning NULL
    kLockHandle,   // fails by returning NULL
    kNewWorld,
    kIterate, // iterate and iterate16: the pass returns the code without visiting a pixel
    kAcquireSuite,
    kCopy,
    kFill,
    kTransferRect,
};

// The name under which the record lists a service's calls ("add_param"). kIterate's 16-bit calls are
// recorded as "iterate16", and kCopy's through the World Transform Suite as "transform_copy" and
// "transform_copy_hq".
std::string ServiceName(Service service);

// One call of a host service, as recorded when recording is on. `args` per service:
//   command:         the command code, the entry point's result (recorded after the call)
//   add_param:       index (-1), param_type, uu.id
//   checkout_param:  index, what_time, time_step, time_scale, result
//   checkin_param:   (none)
//   iterate/iterate16: progress_base, progress_final, area given (0/1), top, left, bottom, right,
//                    dst is the output (1) or a temporary world (0)
//   copy, transform_copy, transform_copy_hq (the World Transform Suite's copy and copy_hq):
//                    src rect given, top, left, bottom, right, dst rect given, top, left, bottom, right,
//                    src width, src height, dst width, dst height
//   fill:            rect given, top, left, bottom, right, alpha, red, green, blue
//   new_world:       width, height, flags, result
//   dispose_world:   (none)
//   transfer_rect:   quality, m_flags, field, src top, left, bottom, right, xfer, rand_seed, opacity,
//                    rgb_only, opacitySu, mask given (0/1), dest_x, dest_y
//   host_new_handle: size;  host_lock_handle, host_unlock_handle, host_dispose_handle: (none)
//   acquire_suite / release_suite: version (the name is in `text`)
//   update_param_ui: index, flags, ui_flags (the new name is in `text`)
struct HostCall {
    std::string service;
    std::vector<int64_t> args;
    std::string text;
};

// One sampling call: the 16.16 position asked for, and the output pixel whose pixel function asked
// (-1, -1 outside an iterate pass).
struct SampleCall {
    bool area = false;
    bool deep = false;
    PF_Fixed x = 0, y = 0;
    PF_Fixed xRadius = 0, yRadius = 0;
    int32_t pixelX = -1, pixelY = -1;
    const PF_EffectWorld* src = nullptr;
};

class Host {
public:
    // threads: 0 = every core.
    explicit Host(int threads = 0);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Rows of iterate passes run on this many threads (1: one thread, rows in order, reproducible for
    // effects that draw random numbers per pixel).
    void SetThreads(int threads);
    int threads() const;

    // The n-th call (1-based, counted from now) of a service fails with `code`. Cleared by ClearFaults.
    void FailNth(Service service, int n, PF_Err code);
    // A suite that AcquireSuite refuses (by name), until ClearFaults.
    void WithholdSuite(const std::string& name);
    void ClearFaults();

    // Recording of service calls and sampling positions; off by default (it costs a lock per call).
    void Record(bool on);
    std::vector<HostCall> Calls() const;
    std::vector<SampleCall> Samples() const;
    void ClearRecord();

    // Cancellation: iterate passes stop before their next pixel and return PF_Interrupt_CANCEL, and
    // every later pass and checkout_param does too, until ClearCancel; transfer_rect, whose blends take
    // time on large images, skips the bands of rows it has not begun and returns it as well. Copies
    // and fills run at memory speed and finish. Safe from another thread or a signal handler.
    // platform::Interrupt cancels every host the same way, until platform::ClearInterrupt: a signal
    // handler stops the passes through it, with no host at hand. cancelled() tells of Cancel alone.
    void Cancel();
    void ClearCancel();
    bool cancelled() const;

    // Progress of iterate passes: rows done and rows of the pass, called on the thread that called
    // iterate (between bands and at the end). Set it before rendering.
    void SetProgress(std::function<void(int64_t done, int64_t total)> progress);

    struct Impl;
    Impl* impl() { return impl_.get(); }

private:
    std::unique_ptr<Impl> impl_;
};

// ---- one effect instance ---------------------------------------------------------------------------

// What a render asks of the host. Times come from the frame and the frame rate: time_step 100,
// time_scale fps x 100 (rounded), current_time frame x 100, total_time frames x 100.
struct RenderRequest {
    LayerSource input; // the effect's own layer (kStill or kSequence)
    int frame = 0;
    double fps = 30.0;
    int totalFrames = 0;                // 0: the sequence's length, or 1 for a still
    std::optional<int32_t> currentTime; // overrides frame x time_step (host units)
    bool deep = false;                  // render at 16 bits per channel
    PF_Quality quality = PF_Quality_HI;
    // Denominators: the host scales the layers down by them and hands them to the effect in in_data;
    // 0 counts as 1 for both.
    uint32_t downsampleX = 1, downsampleY = 1;
    PF_RationalScale pixelAspect{1, 1};
    int32_t applId = 0x46585443;       // 'FXTC'
    std::optional<PF_Rect> extentHint; // in_data's and the output's; the full frame when not given
    // The output as handed to Render: transparent black unless a colour is given (so that a test can
    // tell which pixels an effect left alone).
    std::optional<PF_Pixel16> outputFill; // full scale 32768; converted for 8-bit renders
};

struct RenderResult {
    PF_Err err = PF_Err_NONE;
    Image output;
    // What the render took and did not give back ("1 world", "2 checkouts", "1 handle", "1 locked
    // handle", "1 suite PF ANSI Suite"); a render with leaks failed.
    std::vector<std::string> leaks;
    int32_t outFlags = 0;  // out_data->out_flags after the render
    std::string returnMsg; // out_data->return_msg after the render
    // What the host could not provide: a bad request, or a frame of the input or of a layer
    // parameter that could not be read (the render did not run; err is PF_Err_BAD_CALLBACK_PARAM),
    // or a frame a checkout asked for (the checkout failed with PF_Err_INTERNAL_STRUCT_DAMAGED).
    std::string hostError;
    bool ok() const { return err == PF_Err_NONE && leaks.empty() && hostError.empty(); }
};

// A parameter as the effect defined it, with the host's current value. Index 0 is the input layer.
struct Param {
    PF_ParamDef def;                     // as added (value fields hold the current value)
    std::vector<std::string> popupItems; // popups: the items of namesptr
    std::string checkboxText;            // checkboxes: nameptr
    LayerSource layer;                   // layer parameters: what the layer shows
    // Points: the position SetPoint set, in layer pixels at full resolution (def.u.td keeps the
    // per-cent default as added). A render hands the effect layer pixels either way, divided by the
    // down-sample factors.
    bool pointSet = false;
    double pointX = 0, pointY = 0;
    std::string name() const { return def.name; } // the bytes the effect wrote
    // The label as a user reads it, in UTF-8: effects hand the host labels in its code page, ASCII
    // below 0x80 and Mac Roman above (byte 0xFB reads as the ring "˚").
    std::string label() const;
    // A slider whose default lies outside its valid range. The host keeps such a default as the value,
    // and hands it to renders, until the user sets one; a value the user sets must lie in the range.
    bool defaultOutsideValidRange() const;
};

class Effect {
public:
    // Runs About, global setup and parameter setup. `error()` tells whether they succeeded.
    Effect(Host& host, const Plugin& plugin);
    ~Effect();
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    const Plugin& plugin() const;
    // The first failing command of construction, 0 when all succeeded.
    PF_Err setupError() const;
    std::string about() const;   // the About text (return_msg)
    uint32_t version() const;    // my_version
    int32_t globalFlags() const; // out_flags of global setup (0 when the effect wrote none)
    int32_t numParams() const;   // num_params after parameter setup (0 when the effect wrote none)
    // Warnings of construction: the PiPL's global flags differ from out_flags, and the like.
    const std::vector<std::string>& warnings() const;

    const std::vector<Param>& params() const; // index 0 is the input layer
    // The parameters a label names, in index order: those whose label (as read, label(), or as the
    // effect wrote it, name()) is exactly `label`, or, when there are none, those whose label equals it
    // in any case (ASCII letters). Group ends carry no label and are never named. `others` are more
    // labels parameters answer to, (index, label), matched as their own.
    std::vector<int> ParamsLabelled(const std::string& label,
                                    const std::vector<std::pair<int, std::string>>& others = {}) const;

    // Setting values, in the units the user sees, within each parameter's valid range. False with a
    // reason when the index, the type or the range is wrong. A value outside the range is refused in
    // one wording for every kind, naming the parameter by its label: "\"Count\": 1001 is outside the
    // valid range 0 to 1000"; `shown`, when given, is the value as the user wrote it, which the refusal
    // shows instead of the host's reading of it. Setting a parameter flagged SUPERVISE sends
    // user-changed-parameter (command 13) for it.
    bool SetSlider(int index, int64_t value, std::string* error, const std::string& shown = {});
    // A fixed slider, in its own units; its range is told as the slider shows it, at its precision and
    // with "%" for a per cent slider.
    bool SetFixed(int index, double value, std::string* error, const std::string& shown = {});
    bool SetAngle(int index, double degrees, std::string* error, const std::string& shown = {});
    bool SetCheckbox(int index, bool on, std::string* error);
    bool SetColor(int index, PF_Pixel color, std::string* error); // alpha ignored, stored as 255
    // Layer pixels, full resolution.
    bool SetPoint(int index, double x, double y, std::string* error, const std::string& shown = {});
    bool SetPopup(int index, int64_t value, std::string* error, const std::string& shown = {}); // 1-based
    bool SetLayer(int index, LayerSource layer, std::string* error);
    // The record itself, for tests that must hand an effect what a user could not (values outside
    // their range, unknown pop-up values). No check, no command 13.
    PF_ParamDef& RawParam(int index);
    // The return of the last user-changed-parameter command, and its out_flags.
    PF_Err lastChangeError() const;
    int32_t lastChangeOutFlags() const;

    RenderResult Render(const RenderRequest& request);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Names of the host's error codes ("PF_Err_OUT_OF_MEMORY"); the number for unknown codes.
std::string ErrorName(PF_Err err);

// A parameter type's key, as `nimbra params` shows it ("fixed_slider"; "type N" for unknown types), and
// its noun, as messages read it ("a fixed slider"; "of type N").
std::string ParamTypeKey(PF_ParamType type);
std::string ParamTypeNoun(PF_ParamType type);

// A fixed slider's value as the slider shows it: `precision` decimals (0 to 6), "-0.00" read as "0.00".
std::string FormatFixed(PF_Fixed value, int precision);

// `text` as a JSON string, quotes included: labels, names and pop-up items as the JSON outputs carry
// them (control characters escaped, other bytes as they are).
std::string JsonString(const std::string& text);

} // namespace host
