// The fixture every effect test file derives its own from: one deliverable loaded into the shared host,
// one effect instance, setters that fail the test when the host refuses a value, a recorded render with
// the sampling calls of each output pixel, and the checks every deliverable shares (identity, parameter
// table, failing host services).
//
//     class BacktoneTest : public test::EffectTest {
//     protected:
//         BacktoneTest() : EffectTest("Backtone") {}
//     };
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "tests/support/copy_calls.h"
#include "tests/support/effect_test.h"
#include "tests/support/frame_sequence.h"
#include "tests/support/param_rows.h"

namespace test {

// What a deliverable says of itself: in its PiPL, in its About text and in global setup.
struct Identity {
    std::string name;                  // the display name, "QM Backtone"
    std::string matchName;             // "ADBE Backtone"
    std::string about;                 // the About text
    uint32_t globalFlags = 0x02000000; // deep colour; the PiPL and global setup must agree
};

// A host call that fails: the n-th call (1-based) of the service, counted from the render, returns `code`.
struct Fault {
    host::Service service;
    int n;
    PF_Err code;
};

// The host's name of a service, as its record lists the calls.
using host::ServiceName;

// first, first + 1, ..., last.
inline std::vector<int> Range(int first, int last)
{
    std::vector<int> values;
    for (int v = first; v <= last; ++v) {
        values.push_back(v);
    }
    return values;
}

// ---- super-sampling ----------------------------------------------------------------------------------

// The sub-positions of a super-sampled pixel, as offsets from it in the order they are sampled: High (2)
// takes the four corners, the four edge middles and the centre, 0.70710677 out; Extreme (3) a 5 x 5 grid
// row by row in steps of 0.35355338.
struct Offset {
    double x, y;
};
inline constexpr float kSubStep = 0.70710677f;
inline constexpr float kHalfSubStep = 0.35355338f;

inline std::vector<Offset> SubPixelOffsets(int mode)
{
    const double s = kSubStep, t = kHalfSubStep;
    if (mode == 2) {
        return {{-s, -s}, {s, -s}, {s, s}, {-s, s}, {-s, 0}, {s, 0}, {0, -s}, {0, s}, {0, 0}};
    }
    const double steps[5] = {-s, -t, 0, t, s};
    std::vector<Offset> grid;
    for (int i = 0; i < 25; ++i) {
        grid.push_back({steps[i % 5], steps[i / 5]});
    }
    return grid;
}

// The resolve: High weighs corners 1, edge middles kHighEdgeWeight and the centre 4, Extreme the grid by
// kExtremeWeights; the sum is scaled by the mode's factor and truncated.
inline constexpr double kHighEdgeWeight = 0.7071067811865476;
inline constexpr int kExtremeWeights[25] = {1, 2, 3, 2, 1, 2, 4, 5, 4, 2, 3, 5, 20, 5, 3, 2, 4, 5, 4, 2, 1, 2, 3, 2, 1};
inline constexpr float kHighScale = 0.09235074f;
inline constexpr float kExtremeScale = 0.011363637f;

// ---- the fixture -------------------------------------------------------------------------------------

class EffectTest : public ::testing::Test {
protected:
    explicit EffectTest(std::string word) : word_(std::move(word)) { }

    void SetUp() override
    {
        plugin = LoadPlugin(word_);
        ASSERT_TRUE(plugin);
        fx = std::make_unique<host::Effect>(TestHost(), *plugin);
        ASSERT_EQ(fx->setupError(), PF_Err_NONE);
    }

    void TearDown() override
    {
        TestHost().ClearFaults();
        TestHost().Record(false);
        TestHost().ClearRecord();
    }

    // ---- values, as a user sets them; the host refusing one fails the test

    void SetFixed(int index, double value)
    {
        std::string error;
        ASSERT_TRUE(fx->SetFixed(index, value, &error)) << error;
    }
    void SetSlider(int index, int32_t value)
    {
        std::string error;
        ASSERT_TRUE(fx->SetSlider(index, value, &error)) << error;
    }
    void SetAngle(int index, double degrees)
    {
        std::string error;
        ASSERT_TRUE(fx->SetAngle(index, degrees, &error)) << error;
    }
    void SetPopup(int index, int32_t item)
    {
        std::string error;
        ASSERT_TRUE(fx->SetPopup(index, item, &error)) << error;
    }
    void SetCheckbox(int index, bool on)
    {
        std::string error;
        ASSERT_TRUE(fx->SetCheckbox(index, on, &error)) << error;
    }
    void SetPoint(int index, double x, double y)
    {
        std::string error;
        ASSERT_TRUE(fx->SetPoint(index, x, y, &error)) << error;
    }
    void SetLayer(int index, host::LayerSource layer)
    {
        std::string error;
        ASSERT_TRUE(fx->SetLayer(index, std::move(layer), &error)) << error;
    }

    // Values as the effect receives them.
    double FixedValue(int index) const { return FixedToDouble(fx->params()[index].def.u.fd.value); }
    double AngleValue(int index) const { return FixedToDouble(fx->params()[index].def.u.ad.value); }
    int32_t PopupValue(int index) const { return fx->params()[index].def.u.pd.value; }

    // ---- a recorded render

    // Renders a still with the host's record on: the sampling calls land in `samples`, the service
    // calls in `calls`.
    host::RenderResult Recorded(const host::Image& input, host::RenderRequest request = {})
    {
        request.input = host::LayerSource::Still(input);
        request.deep = input.deep();
        return Rendered(request);
    }

    // The same for a request that names its own input (a sequence, a frame, a layer's length).
    host::RenderResult Rendered(const host::RenderRequest& request)
    {
        host::Host& h = TestHost();
        h.ClearRecord();
        h.Record(true);
        host::RenderResult r = fx->Render(request);
        h.Record(false);
        samples = h.Samples();
        calls = h.Calls();
        return r;
    }

    // ---- renders of a sequence (the time effects)

    // Renders frame `frame` of `input`, the layer lasting `totalFrames` frames (0: the sequence's length),
    // over an output handed over as kHanded, with the host's record on.
    host::RenderResult RenderSequenceFrame(host::LayerSource input, int frame, bool deep, int totalFrames = 0)
    {
        host::RenderRequest request;
        request.input = std::move(input);
        request.deep = deep;
        request.frame = frame;
        request.totalFrames = totalFrames;
        request.outputFill = kHanded;
        return Rendered(request);
    }

    // The render copied a whole source of `width` x `height` onto the whole output once, and drew
    // nothing else.
    void ExpectWholeCopy(int32_t width, int32_t height) const
    {
        EXPECT_EQ(DrawingCalls(calls), std::vector<std::string>{CopyText(width, height, {}, {})});
    }

    // A user's cancel in the middle of a sequence rendered frame by frame, as nimbra renders one: frames
    // 0..lastFrame of the 8-bit sequence first..last (`width` x `height`, test::FrameSequence), the layer
    // lasting `totalFrames` frames; while frame `cancelledFrame` renders, the host's read of sequence
    // frame `cancelAtRead` cancels.
    struct SequenceCancel {
        int first, last;
        int32_t width, height;
        int totalFrames;
        int lastFrame, cancelledFrame, cancelAtRead;
        std::vector<std::string> otherServices = {};     // each other frame's host calls; empty: not looked at
        std::vector<std::string> cancelledServices = {}; // the cancelled frame's; empty: not looked at
    };

    // The cancelled frame's render returns PF_Interrupt_CANCEL, every other frame renders, the frame after
    // it once the cancel is cleared, and nothing is ever left checked out. `cancelled` looks at the
    // cancelled render while its record stands.
    void ExpectCancelStopsItsFrameOnly(const SequenceCancel& c,
                                       const std::function<void(const host::RenderResult&)>& cancelled)
    {
        bool armed = false;
        const host::LayerSource input = FrameSequence(c.first, c.last, c.width, c.height, false, [&armed, &c](int f) {
            if (armed && f == c.cancelAtRead) {
                TestHost().Cancel();
            }
        });
        for (int frame = 0; frame <= c.lastFrame; ++frame) {
            SCOPED_TRACE(::testing::Message() << "frame " << frame);
            armed = frame == c.cancelledFrame;
            const host::RenderResult r = RenderSequenceFrame(input, frame, false, c.totalFrames);
            TestHost().ClearCancel();
            EXPECT_TRUE(r.leaks.empty() && r.hostError.empty()) << Describe(r);
            if (frame != c.cancelledFrame) {
                EXPECT_TRUE(r.ok()) << Describe(r);
                if (!c.otherServices.empty()) {
                    EXPECT_EQ(Services(), c.otherServices);
                }
                continue;
            }
            EXPECT_EQ(host::ErrorName(r.err), "PF_Interrupt_CANCEL");
            if (!c.cancelledServices.empty()) {
                EXPECT_EQ(Services(), c.cancelledServices);
            }
            cancelled(r);
        }
    }

    // The sampling calls output pixel (x, y) made, in order.
    std::vector<host::SampleCall> SamplesAt(int32_t x, int32_t y) const
    {
        std::vector<host::SampleCall> mine;
        for (const host::SampleCall& s : samples) {
            if (s.pixelX == x && s.pixelY == y) {
                mine.push_back(s);
            }
        }
        return mine;
    }

    // Pixel (x, y) took one point sample, at (wantX, wantY) in 16.16.
    void ExpectSampled(int32_t x, int32_t y, PF_Fixed wantX, PF_Fixed wantY) const
    {
        const std::vector<host::SampleCall> mine = SamplesAt(x, y);
        ASSERT_EQ(mine.size(), 1u) << "pixel " << x << "," << y;
        EXPECT_EQ(mine[0].x, wantX) << "pixel " << x << "," << y;
        EXPECT_EQ(mine[0].y, wantY) << "pixel " << x << "," << y;
        EXPECT_FALSE(mine[0].area) << "pixel " << x << "," << y;
    }

    // Pixel (x, y) sampled nothing.
    void ExpectUnsampled(int32_t x, int32_t y) const
    {
        EXPECT_TRUE(SamplesAt(x, y).empty()) << "pixel " << x << "," << y;
    }

    // Whether the render called a service whose name starts with `prefix` ("iterate" is either depth's).
    bool Called(const std::string& prefix) const
    {
        for (const host::HostCall& c : calls) {
            if (c.service.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    }

    // The render's calls of one service (its exact name), in order, and their count.
    std::vector<host::HostCall> CallsOf(const std::string& service) const
    {
        std::vector<host::HostCall> found;
        for (const host::HostCall& c : calls) {
            if (c.service == service) {
                found.push_back(c);
            }
        }
        return found;
    }
    int Count(const std::string& service) const { return static_cast<int>(CallsOf(service).size()); }

    // The services the render called, in order, the host's own records of the command left out.
    std::vector<host::HostCall> ServiceCalls() const
    {
        std::vector<host::HostCall> found;
        for (const host::HostCall& c : calls) {
            if (c.service != "command") {
                found.push_back(c);
            }
        }
        return found;
    }
    std::vector<std::string> Services() const
    {
        std::vector<std::string> names;
        for (const host::HostCall& c : ServiceCalls()) {
            names.push_back(c.service);
        }
        return names;
    }

    // The render checked out layer parameter `index` once, at `time` (a step of 100 and 30 frames a
    // second), with `result`, and handed it back once.
    void ExpectLayerCheckedOutAndIn(int index, int32_t time = 0, PF_Err result = PF_Err_NONE) const
    {
        const std::vector<host::HostCall> outs = CallsOf("checkout_param");
        ASSERT_EQ(outs.size(), 1u);
        EXPECT_EQ(outs[0].args, (std::vector<int64_t>{index, time, 100, 3000, result}));
        EXPECT_EQ(Count("checkin_param"), 1);
    }

    // The times the render checked out layer parameter `index` at, in order; every checkout is of that
    // layer, at a step of 100 and 30 frames a second.
    std::vector<int64_t> CheckoutTimes(int index) const
    {
        std::vector<int64_t> times;
        for (const host::HostCall& c : CallsOf("checkout_param")) {
            EXPECT_EQ(c.args[0], index) << "the layer checked out";
            EXPECT_EQ(c.args[2], 100) << "time_step";
            EXPECT_EQ(c.args[3], 3000) << "time_scale";
            times.push_back(c.args[1]);
        }
        return times;
    }

    // The time of the render's one checkout of layer parameter `index` (INT64_MIN when there was none).
    int64_t CheckoutTime(int index) const
    {
        const std::vector<int64_t> times = CheckoutTimes(index);
        EXPECT_EQ(times.size(), 1u);
        return times.empty() ? INT64_MIN : times[0];
    }

    // The render's memory-handle calls in order, each new handle with its size ("host_new_handle 120").
    std::vector<std::string> HandleCalls() const
    {
        std::vector<std::string> names;
        for (const host::HostCall& c : calls) {
            if (c.service.find("handle") != std::string::npos) {
                names.push_back(c.service + (c.args.empty() ? "" : " " + std::to_string(c.args[0])));
            }
        }
        return names;
    }

    // The render, at both depths, is the host's copy of the layer and nothing else; a failing copy's
    // error comes back. For settings that leave the layer unchanged.
    void ExpectPassThrough()
    {
        for (bool deep : {false, true}) {
            const host::Image input = TranslucentCard(23, 17, deep);
            const host::RenderResult r = Recorded(input);
            ASSERT_TRUE(r.ok()) << Describe(r);
            EXPECT_TRUE(SameImage(r.output, input));
            EXPECT_EQ(Services(), std::vector<std::string>{"copy"});
            ExpectFailureReturned({host::Service::kCopy, 1, PF_Err_OUT_OF_MEMORY}, input);
        }
    }

    // The render of `input` is one pass (iterate, iterate16 when deep) into the output over the whole of
    // it, progress counting from 0 to `progressFinal`; a cancel in the pass comes back.
    void ExpectOnePassOverOutput(const host::Image& input, const host::RenderRequest& request, int32_t progressFinal)
    {
        ASSERT_TRUE(Recorded(input, request).ok());
        ASSERT_EQ(Services(), (std::vector<std::string>{input.deep() ? "iterate16" : "iterate"}));
        const host::HostCall pass = ServiceCalls()[0];
        EXPECT_EQ(std::vector<int64_t>(pass.args.begin(), pass.args.begin() + 3),
                  (std::vector<int64_t>{0, progressFinal, 0}))
            << "progress base and final, and no area";
        EXPECT_EQ(pass.args.back(), 1) << "into the output";
        ExpectFailureReturned({host::Service::kIterate, 1, PF_Interrupt_CANCEL}, input, request);
    }

    // One thread renders what eight do, for effects that draw no random numbers per pixel.
    void ExpectOneThreadRendersWhatEightDo(const host::Image& input, const host::RenderRequest& request = {})
    {
        TestHost().SetThreads(1);
        const host::RenderResult one = RenderStill(*fx, input, request);
        TestHost().SetThreads(8);
        const host::RenderResult eight = RenderStill(*fx, input, request);
        TestHost().SetThreads(0);
        ASSERT_TRUE(one.ok()) << Describe(one);
        ASSERT_TRUE(eight.ok()) << Describe(eight);
        EXPECT_TRUE(SameImage(one.output, eight.output));
    }

    // The frame of `input` on 1, 2 and 8 threads, three renders each: every one must be the same, byte for
    // byte, as effects that draw random numbers per pixel promise. Returns the frame's digest.
    uint64_t SameFrameOnEveryThreadCount(const host::Image& input, const host::RenderRequest& request = {})
    {
        std::unique_ptr<host::Image> first;
        for (int threads : {1, 2, 8}) {
            TestHost().SetThreads(threads);
            for (int run = 0; run < 3; ++run) {
                const host::RenderResult r = RenderStill(*fx, input, request);
                EXPECT_TRUE(r.ok()) << Describe(r);
                if (!first) {
                    first = std::make_unique<host::Image>(r.output);
                } else {
                    EXPECT_TRUE(SameImage(r.output, *first)) << threads << " threads, run " << run + 1;
                }
            }
        }
        TestHost().SetThreads(0);
        return ImageDigest(*first);
    }

    // ---- what every deliverable shares

    // The display name, match name and category in the PiPL, the About text, the version, the global
    // flags (the PiPL's and global setup's alike), and no warning from construction.
    void ExpectIdentity(const Identity& want) const
    {
        const host::PiPLInfo& pipl = plugin->pipl();
        EXPECT_EQ(pipl.name, want.name);
        EXPECT_EQ(pipl.matchName, want.matchName);
        EXPECT_EQ(pipl.category, "Quillmoor NIMBRA");
        EXPECT_EQ(pipl.effectVersion, 0x00200601u) << "the PiPL's version";
        EXPECT_EQ(fx->version(), 0x00200601u) << "my_version";
        EXPECT_EQ(fx->about(), want.about);
        EXPECT_EQ(pipl.globalFlags, want.globalFlags) << "the PiPL's global flags";
        EXPECT_EQ(static_cast<uint32_t>(fx->globalFlags()), want.globalFlags) << "global setup's out_flags";
        std::string warnings;
        for (const std::string& w : fx->warnings()) {
            warnings += "\n" + w;
        }
        EXPECT_TRUE(fx->warnings().empty()) << warnings;
    }

    // The instance's parameter table (ExpectParamTable checks another instance's).
    void ExpectParams(const std::vector<ParamRow>& rows) const { ExpectParamTable(*fx, rows); }

    // Parameter setup with the n-th add_param failing, for each n given: construction returns the code,
    // the input and the rows before the failing one stay added, and num_params is never written.
    void ExpectAddParamFailuresStop(const std::vector<int>& rows, PF_Err code = PF_Err_OUT_OF_MEMORY) const
    {
        for (int n : rows) {
            TestHost().FailNth(host::Service::kAddParam, n, code);
            host::Effect failed(TestHost(), *plugin);
            TestHost().ClearFaults();
            EXPECT_EQ(failed.setupError(), code) << "add_param " << n << " failing";
            EXPECT_EQ(failed.params().size(), static_cast<size_t>(n)) << "add_param " << n << " failing";
            EXPECT_EQ(failed.numParams(), 0) << "add_param " << n << " failing";
        }
    }

    // A recorded render with the given calls failing; the faults are cleared afterwards.
    host::RenderResult RenderWithFaults(const std::vector<Fault>& faults, const host::Image& input,
                                        host::RenderRequest request = {})
    {
        for (const Fault& f : faults) {
            TestHost().FailNth(f.service, f.n, f.code);
        }
        host::RenderResult r = Recorded(input, request);
        TestHost().ClearFaults();
        return r;
    }

    // A recorded render with one call failing returns its code and gives back everything it took.
    host::RenderResult ExpectFailureReturned(const Fault& fault, const host::Image& input,
                                             host::RenderRequest request = {})
    {
        host::RenderResult r = RenderWithFaults({fault}, input, request);
        const std::string what = ServiceName(fault.service) + " call " + std::to_string(fault.n) + " failing with " +
                                 host::ErrorName(fault.code) + (input.deep() ? " at 16 bits" : " at 8 bits");
        EXPECT_EQ(host::ErrorName(r.err), host::ErrorName(fault.code)) << what;
        EXPECT_TRUE(r.leaks.empty() && r.hostError.empty()) << what << ": " << Describe(r);
        return r;
    }

    // Any host but the one the effect is written for gets the output filled with opaque blue and
    // nothing else (no checkout, no pass), at each depth given; a failing fill's error comes back.
    void ExpectOtherHostsGetOpaqueBlue(const std::vector<bool>& depths = {false, true})
    {
        for (const int32_t applId : {0x4E4D4252, 0x50524D52, 0x41424344}) {
            for (const bool deep : depths) {
                SCOPED_TRACE(::testing::Message() << "host " << applId << (deep ? " at 16 bits" : " at 8 bits"));
                host::RenderRequest request;
                request.applId = applId;
                const host::Image input = TranslucentCard(8, 6, deep);
                const host::RenderResult r = Recorded(input, request);
                ASSERT_TRUE(r.ok()) << Describe(r);
                EXPECT_EQ(Services(), std::vector<std::string>{"fill"});
                const Px blue = deep ? Px{32768, 0, 0, 32768} : Px{255, 0, 0, 255};
                for (int32_t y = 0; y < input.height(); ++y) {
                    for (int32_t x = 0; x < input.width(); ++x) {
                        EXPECT_EQ(PixelAt(r.output, x, y), blue) << x << "," << y;
                    }
                }
                ExpectFailureReturned({host::Service::kFill, 1, PF_Err_OUT_OF_MEMORY}, input, request);
            }
        }
    }

    // A render that takes two handles from the host, of `first` and `second` bytes: both taken, then
    // both locked, and each unlocked and disposed of, the first before the second. A failing handle or
    // lock returns out of memory before any pass, everything taken given back (never an empty handle)
    // and the output as the host handed it over; a failing pass (at 16 bits, `deepInput`) is returned
    // with both handles given back.
    void ExpectTwoHandlesGivenBackOnEveryPath(const host::Image& input, const host::Image& deepInput, int64_t first,
                                              int64_t second)
    {
        const std::string a = "host_new_handle " + std::to_string(first);
        const std::string b = "host_new_handle " + std::to_string(second);
        const std::vector<std::string> all = {a,
                                              b,
                                              "host_lock_handle",
                                              "host_lock_handle",
                                              "host_unlock_handle",
                                              "host_dispose_handle",
                                              "host_unlock_handle",
                                              "host_dispose_handle"};
        host::RenderRequest marked;
        marked.outputFill = PF_Pixel16{32768, 32768, 0, 0};
        ASSERT_TRUE(Recorded(input, marked).ok());
        EXPECT_EQ(HandleCalls(), all);

        const struct {
            host::Service service;
            int nth;
            std::vector<std::string> want;
        } faults[] = {
            {host::Service::kNewHandle, 1, {a}},
            {host::Service::kNewHandle, 2, {a, b, "host_dispose_handle"}},
            {host::Service::kLockHandle, 1, {a, b, "host_lock_handle", "host_dispose_handle", "host_dispose_handle"}},
            {host::Service::kLockHandle,
             2,
             {a, b, "host_lock_handle", "host_lock_handle", "host_unlock_handle", "host_dispose_handle",
              "host_dispose_handle"}},
        };
        for (const auto& f : faults) {
            SCOPED_TRACE(::testing::Message() << ServiceName(f.service) << " " << f.nth);
            const host::RenderResult r = ExpectFailureReturned({f.service, f.nth, PF_Err_OUT_OF_MEMORY}, input, marked);
            EXPECT_EQ(HandleCalls(), f.want);
            EXPECT_FALSE(Called("iterate"));
            EXPECT_EQ(PixelAt(r.output, 3, 3), (Px{255, 255, 0, 0}));
        }
        ExpectFailureReturned({host::Service::kIterate, 1, PF_Interrupt_CANCEL}, deepInput);
        EXPECT_EQ(HandleCalls(), all) << "a pass failing";
    }

    // A render whose Context lives in memory taken from the host (a Context of 64 KB and more): one
    // handle of `contextSize` bytes, locked before the pass and unlocked and disposed of after it; a
    // failing handle or lock returns out of memory before any pass, with nothing taken left behind.
    void ExpectContextInRenderMemory(const host::Image& input, size_t contextSize)
    {
        const std::string pass = input.deep() ? "iterate16" : "iterate";
        const host::RenderResult r = Recorded(input);
        ASSERT_TRUE(r.ok()) << Describe(r);
        EXPECT_EQ(Services(), (std::vector<std::string>{"host_new_handle", "host_lock_handle", pass,
                                                        "host_unlock_handle", "host_dispose_handle"}));
        const std::vector<host::HostCall> news = CallsOf("host_new_handle");
        ASSERT_EQ(news.size(), 1u);
        EXPECT_EQ(news[0].args, std::vector<int64_t>{static_cast<int64_t>(contextSize)});
        for (host::Service service : {host::Service::kNewHandle, host::Service::kLockHandle}) {
            ExpectFailureReturned({service, 1, PF_Err_OUT_OF_MEMORY}, input);
            EXPECT_FALSE(Called("iterate")) << ServiceName(service) << " failing";
        }
    }

    // Super-sampling by the raw value of the pop-up at `index` and the quality: High (2) takes 9 samples
    // and Extreme (3) 25 at best quality; any other value, or a lower quality, one.
    void ExpectSuperSampleCounts(int index, const host::Image& input,
                                 const std::vector<std::pair<int32_t, int32_t>>& pixels)
    {
        const struct {
            PF_Quality quality;
            int32_t mode;
            size_t samples;
        } cases[] = {
            {PF_Quality_HI, 1, 1}, {PF_Quality_HI, 2, 9},     {PF_Quality_HI, 3, 25},
            {PF_Quality_LO, 2, 1}, {PF_Quality_LO, 3, 1},     {PF_Quality_HI, 0, 1},
            {PF_Quality_HI, 4, 1}, {PF_Quality_HI, 65538, 1}, {PF_Quality_HI, -2, 1},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << "quality " << c.quality << " super-sample " << c.mode);
            fx->RawParam(index).u.pd.value = c.mode;
            host::RenderRequest request;
            request.quality = c.quality;
            ASSERT_TRUE(Recorded(input, request).ok());
            for (const auto& [x, y] : pixels) {
                EXPECT_EQ(SamplesAt(x, y).size(), c.samples) << "pixel " << x << "," << y;
            }
        }
    }

    // Each sub-position of super-sampled pixel (x, y) sampled where `source` maps it, in order: High (2)
    // takes 9, Extreme (3) 25. source(px, py, sx, sy) gets the sub-position as floats.
    void ExpectSubPositionsMapped(int mode, int32_t x, int32_t y,
                                  const std::function<void(float px, float py, float& sx, float& sy)>& source) const
    {
        const std::vector<host::SampleCall> mine = SamplesAt(x, y);
        ASSERT_EQ(mine.size(), mode == 2 ? 9u : 25u) << "pixel " << x << "," << y;
        const std::vector<Offset> offsets = SubPixelOffsets(mode);
        for (size_t i = 0; i < mine.size(); ++i) {
            float sx = 0, sy = 0;
            source(static_cast<float>(x + offsets[i].x), static_cast<float>(y + offsets[i].y), sx, sy);
            EXPECT_EQ(mine[i].x, FixedAddHalfTruncated(sx)) << x << "," << y << " sub " << i;
            EXPECT_EQ(mine[i].y, FixedAddHalfTruncated(sy)) << x << "," << y << " sub " << i;
        }
    }

    // Pixel (x, y) took `count` sub-samples, sub-sample `index` (pattern order) at (wantX, wantY) in 16.16.
    void ExpectSubSampled(int32_t x, int32_t y, size_t count, size_t index, PF_Fixed wantX, PF_Fixed wantY) const
    {
        const std::vector<host::SampleCall> mine = SamplesAt(x, y);
        ASSERT_EQ(mine.size(), count) << "pixel " << x << "," << y;
        EXPECT_EQ(mine[index].x, wantX) << "pixel " << x << "," << y << " sub " << index;
        EXPECT_EQ(mine[index].y, wantY) << "pixel " << x << "," << y << " sub " << index;
    }

    // The edge rule at the four ends of a 160 x 120 card, for settings that throw four probe pixels off
    // it: (30, 60) to x = -4 and (130, 60) to x = 164 on row 60, (80, 10) to y = -24 and (80, 110) to
    // y = 144 on column 80. For each raw value of the pop-up at `index`: None leaves them outside, Repeat
    // clamps them to 0 and L (159 across, 119 down), Wrap and Mirror fold them with period L, and values
    // the pop-up cannot give act as None.
    void ExpectEdgeRuleOnCard(int index)
    {
        const struct {
            int32_t mode;
            double left, right, top, bottom;
        } cases[] = {
            {1, -4, 164, -24, 144}, // None: the host's sampler sees them outside
            {2, 0, 159, 0, 119},    // Repeat
            {3, 155, 5, 95, 25},    // Wrap, period L
            {4, 4, 154, 24, 94},    // Mirror, period L
            {0, -4, 164, -24, 144}, // unknown values act as None
            {5, -4, 164, -24, 144},      {9, -4, 164, -24, 144},
            {65538, -4, 164, -24, 144}, // not Repeat, though its low 16 bits are 2
            {-65534, -4, 164, -24, 144},
        };
        const host::Image input = Card(160, 120, false);
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << "edge behaviour " << c.mode);
            fx->RawParam(index).u.pd.value = c.mode;
            ASSERT_TRUE(Recorded(input).ok());
            ExpectSampled(30, 60, FixedAddHalfTruncated(c.left), 60 << 16);
            ExpectSampled(130, 60, FixedAddHalfTruncated(c.right), 60 << 16);
            ExpectSampled(80, 10, 80 << 16, FixedAddHalfTruncated(c.top));
            ExpectSampled(80, 110, 80 << 16, FixedAddHalfTruncated(c.bottom));
        }
    }

    // A layer of one colour super-sampled (High and Extreme, both depths) comes back unchanged: the
    // resolve's weights keep full scale.
    void ExpectUniformLayerKeptBySuperSampling(int index, PF_Pixel16 colour)
    {
        for (int32_t mode : {2, 3}) {
            SetPopup(index, mode);
            for (bool deep : {false, true}) {
                const host::Image input = MakeImage(40, 30, deep, [&](int32_t, int32_t) { return colour; });
                const host::RenderResult r = RenderStill(*fx, input);
                ASSERT_TRUE(r.ok()) << Describe(r);
                EXPECT_EQ(r.output, input) << "super-sample " << mode << (deep ? " at 16 bits" : " at 8 bits");
            }
        }
    }

    std::unique_ptr<host::Plugin> plugin;
    std::unique_ptr<host::Effect> fx;
    std::vector<host::SampleCall> samples;
    std::vector<host::HostCall> calls;

private:
    std::string word_;
};

} // namespace test
