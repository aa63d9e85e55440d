// The shared composite of a drawing over the layer, run by a probe effect through the host: the mode
// table and its bounds, the composite record, the sequence of host calls as the host records them,
// and every failure path with the temporary world given back.
#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "effects/composite/transfer_modes.h"
#include "tests/host/probe.h"

namespace {

using probe::Services;

std::vector<std::string> Split(const std::string& items)
{
    std::vector<std::string> out;
    std::stringstream ss(items);
    for (std::string item; std::getline(ss, item, '|');) {
        out.push_back(item);
    }
    return out;
}

TEST(TransferModes, EveryPopupValueHasItsHostCodeAndNothingElseComposites)
{
    const std::vector<std::string> items = Split(kTransferModeItems);
    ASSERT_EQ(items.size(), static_cast<size_t>(kTransferModeCount));
    const struct {
        const char* item;
        PF_XferMode code;
    } table[] = {
        {"None", kNoTransfer}, {"Add", 4},         {"Multiply", 5},      {"Screen", 6},       {"Overlay", 7},
        {"Soft Light", 8},     {"Hard Light", 9},  {"Darken", 10},       {"Lighten", 11},     {"Difference", 12},
        {"Hue", 13},           {"Saturation", 14}, {"Color", 15},        {"Luminosity", 16},  {"Color Dodge", 23},
        {"Color Burn", 24},    {"Exclusion", 25},  {"Linear Dodge", 29}, {"Linear Burn", 30}, {"Linear Light", 31},
        {"Vivid Light", 32},   {"Pin Light", 33},
    };
    for (int32_t value = 1; value <= kTransferModeCount; ++value) {
        EXPECT_EQ(items[value - 1], table[value - 1].item) << value;
        EXPECT_EQ(TransferModeCode(value), table[value - 1].code) << table[value - 1].item;
    }
    // Values the pop-up cannot hold never index past the table: no composite.
    for (int32_t value : {0, -1, 23, 24, 255, 32767, -32768, std::numeric_limits<int32_t>::max()}) {
        EXPECT_EQ(TransferModeCode(value), kNoTransfer) << value;
    }
    // The list without None: value v is mode v + 1.
    const std::vector<std::string> blend = Split(kBlendModeItems);
    ASSERT_EQ(blend.size(), static_cast<size_t>(kBlendModeCount));
    EXPECT_EQ(std::vector<std::string>(items.begin() + 1, items.end()), blend);
}

TEST(TransferModes, CompositeRecordCarriesBothOpacities)
{
    const struct {
        double opacity;
        int byte, su;
    } cases[] = {
        {1.0, 255, 32768},
        {0.5, 127, 16384},
        {0.0, 0, 0},
        {0.999, 254, 32735},
        {0.25, 63, 8192},
        // Outside 0..1 (a slider value no user can set): clamped.
        {1.5, 255, 32768},
        {-0.2, 0, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0, 0},
    };
    for (const auto& c : cases) {
        const PF_CompositeMode m = CompositeModeFor(PF_Xfer_SCREEN, c.opacity);
        EXPECT_EQ(m.xfer, PF_Xfer_SCREEN);
        EXPECT_EQ(m.rand_seed, 0);
        EXPECT_EQ(m.opacity, c.byte) << c.opacity;
        EXPECT_EQ(m.opacitySu, c.su) << c.opacity;
        EXPECT_EQ(m.rgb_only, 1);
    }
}

// ---- the sequence through the host -------------------------------------------------------------------

// A drawing of one colour: red 200, green 10 x column, blue 10 x row, opaque; at 16 bits the same
// times 128.
PF_Err Draw8(void*, int32_t x, int32_t y, PF_Pixel*, PF_Pixel* out)
{
    *out = PF_Pixel{255, 200, static_cast<uint8_t>(10 * x), static_cast<uint8_t>(10 * y)};
    return PF_Err_NONE;
}

PF_Err Draw16(void*, int32_t x, int32_t y, PF_Pixel16*, PF_Pixel16* out)
{
    *out = PF_Pixel16{32768, 200 * 128, static_cast<uint16_t>(1280 * x), static_cast<uint16_t>(1280 * y)};
    return PF_Err_NONE;
}

class CompositeTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        test::TestHost().ClearFaults();
        test::TestHost().Record(false);
        test::TestHost().ClearRecord();
    }

    // Renders `input` through a probe whose render checks out a layer (its own), hands it to the drawing
    // and composites the drawing with `mode` and `rect` (the whole output when not given). `calls`
    // records the composite's host calls, the layer's checkout and check-in aside; `releases` holds, for
    // each check-in of the layer, the composite's calls made before it.
    host::RenderResult Composite(const host::Image& input, PF_XferMode xfer, double opacity,
                                 std::optional<PF_Rect> rect = std::nullopt, host::RenderRequest request = {})
    {
        probe::Script script;
        script.render = probe::Render([&](const Services& sv) {
            CompositeDrawing d{};
            d.pix8 = Draw8;
            d.pix16 = Draw16;
            d.mode = CompositeModeFor(xfer, opacity);
            d.sourceRect = rect ? *rect : WholeWorld(sv.output);
            LayerCheckout layer(sv.in, 0, sv.in->current_time);
            d.layer = &layer;
            return CompositeDrawingOverInput(sv.in, sv.params, sv.output, d);
        });
        probe::Probe p(script);
        releases.clear();
        host::Host& h = test::TestHost();
        h.ClearRecord();
        h.Record(true);
        host::RenderResult r = test::RenderStill(p.fx(), input, request);
        h.Record(false);
        calls.clear();
        for (const host::HostCall& c : h.Calls()) {
            if (c.service == "checkin_param") {
                releases.push_back(Called());
            } else if (c.service != "command" && c.service != "checkout_param") {
                calls.push_back(c);
            }
        }
        h.ClearFaults();
        return r;
    }

    static std::vector<std::string> ServiceNames(const std::vector<host::HostCall>& all)
    {
        std::vector<std::string> names;
        for (const host::HostCall& c : all) {
            if (c.service != "command") {
                names.push_back(c.service);
            }
        }
        return names;
    }
    std::vector<std::string> Called() const { return ServiceNames(calls); }

    const host::HostCall& Call(const std::string& service) const
    {
        for (const host::HostCall& c : calls) {
            if (c.service == service) {
                return c;
            }
        }
        static const host::HostCall none;
        ADD_FAILURE() << "no " << service;
        return none;
    }

    std::vector<host::HostCall> calls;
    std::vector<std::vector<std::string>> releases; // the calls made before each check-in of the layer
};

TEST_F(CompositeTest, RunsTheSequenceAndLaysTheDrawingOverTheLayer)
{
    const host::Image input = test::MakeImage8(5, 4, [](int32_t x, int32_t y) {
        return PF_Pixel{static_cast<uint8_t>(100 + 30 * x), 20, static_cast<uint8_t>(7 * y), 250};
    });
    host::RenderResult r = Composite(input, PF_Xfer_ADD, 1.0);
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    EXPECT_EQ(Called(), (std::vector<std::string>{"new_world", "iterate", "copy", "transfer_rect", "dispose_world"}));
    // The layers are given back once, right after the pass.
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0], (std::vector<std::string>{"new_world", "iterate"}));

    EXPECT_EQ(Call("new_world").args, (std::vector<int64_t>{5, 4, 0, 0}));
    // The pass: progress 0 to the output's height, no area, into the temporary world.
    EXPECT_EQ(Call("iterate").args, (std::vector<int64_t>{0, 4, 0, 0, 0, 0, 0, 0}));
    // The whole input into the whole output.
    EXPECT_EQ(Call("copy").args, (std::vector<int64_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 4, 5, 4}));
    // quality, flags 0, field 0, rectangle 0 0 4 5, Add, seed 0, opacity 255, rgb_only 1, 32768, no mask, 0 0
    EXPECT_EQ(Call("transfer_rect").args,
              (std::vector<int64_t>{PF_Quality_HI, 0, 0, 0, 0, 4, 5, 4, 0, 255, 1, 32768, 0, 0, 0}));

    // Add of an opaque drawing: each channel the sum, at most 255; the layer keeps its alpha.
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 5; ++x) {
            const PF_Pixel& in = input.At8(x, y);
            const PF_Pixel& out = r.output.At8(x, y);
            EXPECT_EQ(out.alpha, in.alpha);
            EXPECT_EQ(out.red, 220);
            EXPECT_EQ(out.green, 7 * y + 10 * x);
            EXPECT_EQ(out.blue, std::min(255, 250 + 10 * y));
        }
    }
}

TEST_F(CompositeTest, DeepOutputTakesADeepWorldAndTheDeepPass)
{
    const host::Image input = test::Card(6, 3, true);
    host::RenderResult r = Composite(input, PF_Xfer_LIGHTEN, 0.5);
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    EXPECT_EQ(Called(), (std::vector<std::string>{"new_world", "iterate16", "copy", "transfer_rect", "dispose_world"}));
    EXPECT_EQ(Call("new_world").args, (std::vector<int64_t>{6, 3, PF_NewWorldFlag_DEEP_PIXELS, 0}));
    EXPECT_EQ(Call("transfer_rect").args[7], PF_Xfer_LIGHTEN);
    EXPECT_EQ(Call("transfer_rect").args[9], 127);
    EXPECT_EQ(Call("transfer_rect").args[11], 16384);
    // Lighten at half: halfway from the layer toward the lighter of the two.
    const PF_Pixel16& in = input.At16(2, 1);
    EXPECT_EQ(r.output.At16(2, 1).red, (in.red + std::max<int>(in.red, 200 * 128) + 1) / 2);
}

TEST_F(CompositeTest, SourceRectangleLimitsWhatIsLaidOver)
{
    // Rows 1 and 2, columns 0..2 of the drawing land at the output's top left; the rest shows the layer.
    const host::Image input = test::MakeImage8(5, 4, [](int32_t, int32_t) { return PF_Pixel{255, 0, 0, 0}; });
    host::RenderResult r = Composite(input, PF_Xfer_ADD, 1.0, PF_Rect{1, 0, 3, 3});
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    EXPECT_EQ(r.output.At8(0, 0).blue, 10); // the drawing's row 1
    EXPECT_EQ(r.output.At8(2, 1).green, 20);
    EXPECT_EQ(r.output.At8(2, 1).blue, 20); // its row 2
    EXPECT_EQ(r.output.At8(3, 0).red, 0);   // outside the rectangle: the layer
    EXPECT_EQ(r.output.At8(0, 2).red, 0);
}

TEST_F(CompositeTest, NoTemporaryWorldEndsItAtOnceWithThatError)
{
    const host::Image input = test::Card(4, 4, false);
    host::RenderRequest request;
    request.outputFill = PF_Pixel16{32768, 32768, 0, 0};
    test::TestHost().FailNth(host::Service::kNewWorld, 1, PF_Err_OUT_OF_MEMORY);
    host::RenderResult r = Composite(input, PF_Xfer_ADD, 1.0, std::nullopt, request);
    EXPECT_EQ(r.err, PF_Err_OUT_OF_MEMORY);
    EXPECT_TRUE(r.leaks.empty()) << test::Describe(r);
    EXPECT_EQ(Called(), (std::vector<std::string>{"new_world"}));
    ASSERT_EQ(releases.size(), 1u);         // what the drawing held goes back all the same
    EXPECT_EQ(r.output.At8(1, 1).red, 255); // untouched
}

TEST_F(CompositeTest, LaterFailuresDoNotStopTheSequenceAndTheFirstIsReturned)
{
    struct Fault {
        host::Service service;
        int n;
        PF_Err code;
    };
    const struct {
        std::vector<Fault> faults;
        PF_Err want;
    } cases[] = {
        {{{host::Service::kIterate, 1, PF_Interrupt_CANCEL}}, PF_Interrupt_CANCEL},
        {{{host::Service::kCopy, 1, PF_Err_OUT_OF_MEMORY}}, PF_Err_OUT_OF_MEMORY},
        {{{host::Service::kTransferRect, 1, PF_Err_BAD_CALLBACK_PARAM}}, PF_Err_BAD_CALLBACK_PARAM},
        // Two failures: the earlier step's error.
        {{{host::Service::kTransferRect, 1, PF_Err_BAD_CALLBACK_PARAM},
          {host::Service::kCopy, 1, PF_Err_OUT_OF_MEMORY}},
         PF_Err_OUT_OF_MEMORY},
        {{{host::Service::kTransferRect, 1, 513}, {host::Service::kIterate, 1, PF_Interrupt_CANCEL}},
         PF_Interrupt_CANCEL},
    };
    for (bool deep : {false, true}) {
        for (const auto& c : cases) {
            for (const Fault& f : c.faults) {
                test::TestHost().FailNth(f.service, f.n, f.code);
            }
            host::RenderResult r = Composite(test::Card(4, 3, deep), PF_Xfer_MULTIPLY, 1.0);
            EXPECT_EQ(r.err, c.want) << host::ErrorName(c.want);
            EXPECT_TRUE(r.leaks.empty()) << test::Describe(r);
            EXPECT_EQ(Called(), (std::vector<std::string>{"new_world", deep ? "iterate16" : "iterate", "copy",
                                                          "transfer_rect", "dispose_world"}));
            EXPECT_EQ(releases.size(), 1u);
        }
    }
}

TEST_F(CompositeTest, OnePixelOutput)
{
    const host::Image input = test::MakeImage8(1, 1, [](int32_t, int32_t) { return PF_Pixel{90, 1, 2, 3}; });
    host::RenderResult r = Composite(input, PF_Xfer_ADD, 1.0);
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    EXPECT_EQ(test::PixelAt(r.output, 0, 0), (test::Px{90, 201, 2, 3}));
    EXPECT_EQ(Call("transfer_rect").args[5], 1); // bottom
    EXPECT_EQ(Call("transfer_rect").args[6], 1); // right
}

} // namespace
