// Layer parameters and checkouts: what a layer shows at each time, empty layers, the render's depth
// and down-sampling, failed checkouts and check-ins that must be harmless.
#include "tests/host/probe.h"

namespace {

using probe::Services;

// A sequence of frames first..last whose pixels carry the frame number (8-bit red = 10 x frame,
// green = tag), `w` x `h`; frame `broken` cannot be read.
host::LayerSource Frames(int first, int last, int32_t w, int32_t h, uint8_t tag, int broken = INT32_MIN)
{
    // The reader callback gets the frame number alone; a false return with `error` set is what a
    // failed checkout and the render's `hostError` report later, word for word. The default
    // `broken` of INT32_MIN is never a frame number in these tests.
    return host::LayerSource::Sequence(first, last, [=](int frame, host::Image* image, std::string* error) {
        if (frame == broken) {
            *error = "frame " + std::to_string(frame) + " is unreadable";
            return false;
        }
        *image = test::MakeImage8(w, h, [&](int32_t, int32_t) {
            // Every pixel is the same opaque pixel with red = 10 x frame, so frame 3 stores 30 and
            // Show's division gives 3 back. The uint8_t cast wraps past frame 25, so these
            // sequences stay at frames 0 to 4.
            return PF_Pixel{255, static_cast<uint8_t>(10 * frame), tag, 0};
        });
        return true;
    });
}

// What a checked-out layer shows: its frame (red / 10) and tag, or -1 for an empty layer.
struct Shown {
    // -1 stays in these fields when the layer has no pixels; a real frame or tag is never
    // negative.
    int frame = -1, tag = -1;
    int32_t width = 0, height = 0;
    bool deep = false;
};

// Reads only the first pixel, which is enough because Frames fills every pixel alike.
Shown Show(const PF_LayerDef& ld)
{
    Shown s;
    // A null data pointer is how an empty layer, a missing layer and a failed checkout all look,
    // and Shown keeps its defaults: size 0, not deep.
    if (ld.data == nullptr) {
        return s;
    }
    s.width = ld.width;
    s.height = ld.height;
    // A deep world holds PF_Pixel16, so the first pixel is read as 16-bit and brought back to 8
    // bits before dividing. The frame and tag then match the 8-bit case.
    s.deep = (ld.world_flags & PF_WorldFlag_DEEP) != 0;
    if (s.deep) {
        const PF_Pixel16& p = *reinterpret_cast<const PF_Pixel16*>(ld.data);
        s.frame = host::To8(p.red) / 10;
        s.tag = host::To8(p.green);
    } else {
        s.frame = ld.data->red / 10;
        s.tag = ld.data->green;
    }
    return s;
}

class Layers : public ::testing::Test {
protected:
    // Index 0 is the input layer, which is why the parameters added in SetUp start at 1.
    enum { kOther = 1, kOwn = 2, kAmount = 3 };

    void SetUp() override
    {
        PF_ParamDef other = probe::Def(PF_Param_LAYER, "Other", 1);
        PF_ParamDef own = probe::Def(PF_Param_LAYER, "Own", 2);
        // Own's default of -1 makes it follow the effect's own input. That is why Own shows the
        // input's tag 1 and width 3 below, not Other's tag 7.
        own.u.ld.dephault = -1;
        PF_ParamDef amount = probe::Def(PF_Param_SLIDER, "Amount", 3);
        amount.u.sd.valid_max = 10;
        amount.u.sd.value = 4;
        script_.params = probe::Params({other, own, amount});
    }

    // Renders frame 2 of a five-frame input (3x2, tag 1) with `body` as the render.
    host::RenderResult Run(std::function<void(const Services&)> body, host::RenderRequest request = {})
    {
        // The render only forwards to `body` and always returns PF_Err_NONE, so a failure comes
        // from the EXPECTs inside `body` or from the host.
        script_.render = probe::Render([&](const Services& sv) {
            body(sv);
            return PF_Err_NONE;
        });
        // A new probe is built on each Run, so a test that reassigns `other_` before calling Run
        // gets that layer.
        probe::Probe p(script_, host_);
        std::string error;
        EXPECT_TRUE(p->SetLayer(kOther, other_, &error)) << error;
        // Frames 0 to 4 at 3x2 with tag 1; rendering frame 2 at the step of 100 used below puts
        // the current time at 200.
        request.input = Frames(0, 4, 3, 2, 1);
        request.frame = 2;
        return p->Render(request);
    }

    // Checks in even after a checkout that was expected to fail, and requires that check-in to
    // succeed, so every checkout also tests that the record it leaves can be handed back.
    Shown Checkout(const Services& sv, int index, int32_t time, int32_t step = 100, PF_Err want = PF_Err_NONE)
    {
        PF_ParamDef def;
        // 3000 is the time scale passed with each checkout; `step` sets how long one frame lasts
        // for this request.
        EXPECT_EQ(sv.in->inter.checkout_param(sv.ref(), index, time, step, 3000, &def), want)
            << "param " << index << " at " << time;
        const Shown s = Show(def.u.ld);
        EXPECT_EQ(sv.in->inter.checkin_param(sv.ref(), &def), PF_Err_NONE);
        return s;
    }

    host::Host host_{2};
    probe::Script script_;
    // 2x2 with tag 7, so Other can never be mistaken for the 3x2, tag 1 input.
    host::LayerSource other_ = Frames(0, 4, 2, 2, 7);
};

TEST_F(Layers, CheckoutsShowTheLayerAtTheAskedTime)
{
    auto r = Run([&](const Services& sv) {
        // Another layer, whole frames of time_step.
        EXPECT_EQ(Checkout(sv, kOther, 300).frame, 3);
        // Time 250 at a step of 100 is 2.5 frames and shows frame 2, a whole frame.
        EXPECT_EQ(Checkout(sv, kOther, 250).frame, 2);
        EXPECT_EQ(Checkout(sv, kOther, 300).tag, 7);
        // With a step of 333, time 999 is exactly frame 3.
        EXPECT_EQ(Checkout(sv, kOther, 999, 333).frame, 3);
        EXPECT_EQ(Checkout(sv, kOther, 300, 0).frame, 3); // no step: the host's own
        // Outside the sequence: an empty layer, successfully.
        EXPECT_EQ(Checkout(sv, kOther, -50).frame, -1);
        EXPECT_EQ(Checkout(sv, kOther, 500).frame, -1);
        // The effect's own layer at other times, and the input as parameter 0.
        const Shown own = Checkout(sv, kOwn, 100);
        EXPECT_EQ(own.frame, 1);
        EXPECT_EQ(own.tag, 1);
        EXPECT_EQ(own.width, 3);
        EXPECT_EQ(Checkout(sv, kOwn, 200).frame, 2);
        // Index 0 checks out the input itself; at time 0 that is its frame 0.
        EXPECT_EQ(Checkout(sv, 0, 0).frame, 0);
        // Layers as the render hands them: at the current time.
        EXPECT_EQ(Show(sv.params[kOther]->u.ld).frame, 2);
        EXPECT_EQ(Show(sv.params[kOther]->u.ld).tag, 7);
        EXPECT_EQ(Show(sv.params[kOwn]->u.ld).tag, 1);
        EXPECT_EQ(Show(sv.params[0]->u.ld).frame, 2);
        // Other parameters check out with their value.
        PF_ParamDef amount;
        EXPECT_EQ(sv.in->inter.checkout_param(sv.ref(), kAmount, 0, 100, 3000, &amount), PF_Err_NONE);
        EXPECT_EQ(amount.u.sd.value, 4);
        EXPECT_EQ(sv.in->inter.checkin_param(sv.ref(), &amount), PF_Err_NONE);
        PF_ParamDef none;
        // Index 9 is past the three parameters. The checkout fails, and `none` is not checked in.
        EXPECT_EQ(sv.in->inter.checkout_param(sv.ref(), 9, 0, 100, 3000, &none), PF_Err_INVALID_INDEX);
    });
    EXPECT_TRUE(r.ok()) << test::Describe(r);
}

TEST_F(Layers, CheckoutsComeAtTheRenderDepthAndScale)
{
    host::RenderRequest request;
    request.deep = true;
    request.downsampleX = 2;
    request.downsampleY = 2;
    auto r = Run(
        [&](const Services& sv) {
            const Shown other = Checkout(sv, kOther, 100);
            EXPECT_TRUE(other.deep);
            EXPECT_EQ(other.frame, 1);
            // Other is 2x2, and halving it gives 1x1.
            EXPECT_EQ(other.width, 1); // 2x2 halved
            EXPECT_EQ(other.height, 1);
            const Shown own = Checkout(sv, kOwn, 400);
            EXPECT_TRUE(own.deep);
            // Own follows the 3x2 input: 3/2 rounds up to 2, and 2/2 is 1.
            EXPECT_EQ(own.width, 2); // 3x2 halved, rounded up
            EXPECT_EQ(own.height, 1);
            EXPECT_EQ(sv.input()->width, 2);
            // The records given to the render are deep too, not only the checkouts.
            EXPECT_EQ(sv.params[kOther]->u.ld.world_flags & PF_WorldFlag_DEEP, PF_WorldFlag_DEEP);
        },
        request);
    EXPECT_TRUE(r.ok()) << test::Describe(r);
    EXPECT_EQ(r.output.width(), 2);
    EXPECT_TRUE(r.output.deep());
}

TEST_F(Layers, NoLayerFailedCheckoutsAndRepeatedCheckinsAreHarmless)
{
    // With no layer, Other is empty at every time, in checkouts and in the render's own record
    // alike.
    other_ = host::LayerSource::None();
    auto r = Run([&](const Services& sv) {
        EXPECT_EQ(Checkout(sv, kOther, 200).frame, -1);
        EXPECT_EQ(sv.params[kOther]->u.ld.data, nullptr);

        // Only the next checkout fails, and it returns the cancel code.
        host_.FailNth(host::Service::kCheckoutParam, 1, PF_Interrupt_CANCEL);
        PF_ParamDef def;
        // Filling the record with 0x5A shows that the failed checkout writes an empty layer over
        // the record rather than leaving it untouched; the check-in after it must still succeed.
        std::memset(&def, 0x5A, sizeof def);
        EXPECT_EQ(sv.in->inter.checkout_param(sv.ref(), kOwn, 0, 100, 3000, &def), PF_Interrupt_CANCEL);
        EXPECT_EQ(def.u.ld.data, nullptr); // left defined and empty
        EXPECT_EQ(sv.in->inter.checkin_param(sv.ref(), &def), PF_Err_NONE);

        EXPECT_EQ(sv.in->inter.checkout_param(sv.ref(), kOwn, 0, 100, 3000, &def), PF_Err_NONE);
        // `copy` keeps the data pointer that the first check-in clears in `def`, so the same layer
        // gets checked in twice. A zeroed record is also checked in, and every one of these
        // returns PF_Err_NONE.
        PF_ParamDef copy = def;
        EXPECT_EQ(sv.in->inter.checkin_param(sv.ref(), &def), PF_Err_NONE);
        EXPECT_EQ(def.u.ld.data, nullptr);
        EXPECT_EQ(sv.in->inter.checkin_param(sv.ref(), &copy), PF_Err_NONE);
        PF_ParamDef zeroed{};
        EXPECT_EQ(sv.in->inter.checkin_param(sv.ref(), &zeroed), PF_Err_NONE);
    });
    EXPECT_TRUE(r.ok()) << test::Describe(r);
}

TEST_F(Layers, AFailingCheckinReturnsItsCodeAndStillTakesTheLayerBack)
{
    auto r = Run([&](const Services& sv) {
        PF_ParamDef def;
        ASSERT_EQ(sv.in->inter.checkout_param(sv.ref(), kOther, 200, 100, 3000, &def), PF_Err_NONE);
        // Only the next check-in fails. The record still comes back emptied, and the same layer
        // can be checked out again straight away.
        host_.FailNth(host::Service::kCheckinParam, 1, PF_Err_OUT_OF_MEMORY);
        EXPECT_EQ(sv.in->inter.checkin_param(sv.ref(), &def), PF_Err_OUT_OF_MEMORY);
        EXPECT_EQ(def.u.ld.data, nullptr);
        EXPECT_EQ(sv.in->inter.checkout_param(sv.ref(), kOther, 200, 100, 3000, &def), PF_Err_NONE);
        EXPECT_EQ(sv.in->inter.checkin_param(sv.ref(), &def), PF_Err_NONE);
    });
    host_.ClearFaults();
    // The render still succeeds although one check-in returned an error.
    EXPECT_TRUE(r.ok()) << test::Describe(r);
}

// A cancel reaches effects that only check layers out: every checkout after it fails with the cancel
// code and an empty record, until the cancel is cleared.
TEST_F(Layers, CheckoutsAfterACancelReturnTheCancelCode)
{
    auto r = Run([&](const Services& sv) {
        EXPECT_EQ(Checkout(sv, kOther, 100).frame, 1);
        // From here until ClearCancel, every checkout, on either layer, returns the cancel code
        // with an empty record.
        host_.Cancel();
        EXPECT_EQ(Checkout(sv, kOther, 100, 100, PF_Interrupt_CANCEL).frame, -1);
        EXPECT_EQ(Checkout(sv, kOwn, 300, 100, PF_Interrupt_CANCEL).frame, -1);
        host_.ClearCancel();
        EXPECT_EQ(Checkout(sv, kOwn, 300).frame, 3);
    });
    EXPECT_TRUE(r.ok()) << test::Describe(r);
    // ClearCancel leaves the host no longer cancelled after the render.
    EXPECT_FALSE(host_.cancelled());
}

TEST_F(Layers, AFrameThatCannotBeReadFailsTheCheckoutAndIsReported)
{
    other_ = Frames(0, 4, 2, 2, 7, 3);
    auto r = Run([&](const Services& sv) {
        EXPECT_EQ(Checkout(sv, kOther, 100).frame, 1);
        PF_ParamDef def;
        // Only frame 3 is broken; frame 1 above still checks out.
        EXPECT_NE(sv.in->inter.checkout_param(sv.ref(), kOther, 300, 100, 3000, &def), PF_Err_NONE);
        EXPECT_EQ(def.u.ld.data, nullptr);
    });
    // The unreadable frame fails the whole render with the reader's message. `def` was never
    // checked in after its failed checkout, yet no leak is reported.
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.hostError, "frame 3 is unreadable");
    EXPECT_TRUE(r.leaks.empty());
}

TEST(Render, RefusesInputsItCannotShow)
{
    probe::Script script;
    bool rendered = false;
    script.render = probe::Render([&](const Services&) {
        rendered = true;
        return PF_Err_NONE;
    });
    probe::Probe p(script);
    host::RenderRequest request;
    // Each refusal below happens before the effect renders, which the `rendered` flag confirms at
    // the end.
    EXPECT_NE(p->Render(request).hostError, ""); // no input layer
    request.input = Frames(0, 2, 2, 2, 0);
    // The sequence has frames 0 to 2 only, so frame 3 is refused.
    request.frame = 3;
    EXPECT_EQ(p->Render(request).hostError, "the input has no frame 3");
    request.input = Frames(0, 4, 2, 2, 0, 2);
    request.frame = 2;
    EXPECT_EQ(p->Render(request).hostError, "frame 2 is unreadable");
    request.input = host::LayerSource::Still(host::Image());
    EXPECT_EQ(p->Render(request).hostError, "the input image is empty");
    request.input = host::LayerSource::Still(host::Image(2, 2, false));
    // A still image with no size has just been refused; this request uses a real 2x2 still, so
    // only the frame rate is at fault.
    request.fps = 0;
    EXPECT_EQ(p->Render(request).hostError, "the frame rate must be positive");
    EXPECT_FALSE(rendered);
    request.fps = 25;
    EXPECT_TRUE(p->Render(request).ok());
    EXPECT_TRUE(rendered);
}

} // namespace
