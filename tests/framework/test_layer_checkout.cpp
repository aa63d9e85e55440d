// A layer checkout over a host whose checkout and check-in record every call and fail where a test says:
// the layer is checked in exactly once on every path, where the render asks or when the owner goes, and
// after a failed checkout only where the effect's rule says there is something to check in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/layer_checkout.h"
#include "framework/render.h"

namespace {

// Records every checkout and check-in in calls so a test can compare the whole order, and fails a
// checkout with checkoutResult before it fills the record or counts it.
struct FakeHost {
    std::vector<std::string> calls;
    PF_Err checkoutResult = PF_Err_NONE;
    PF_Err checkinResult = PF_Err_NONE;
    PF_Pixel* data = nullptr; // what a checkout hands back
    int32_t width = 4, height = 3;
    // out rises on each successful checkout and falls on each check-in, never below zero; TearDown
    // requires it to end at 0.
    int out = 0; // layers checked out and not yet checked in
};

// The callbacks reach the fixture's fake only through this pointer, which SetUp sets and TearDown
// clears.
FakeHost* host = nullptr;
// Twelve pixels match the default 4 by 3 layer; only their address is handed out.
PF_Pixel pixels[12];

// Logs, for example, "checkout 7 at 500 100/3000" for index 7 at time 500, with the step and scale
// that SetUp puts in inData.
PF_Err Checkout(PF_ProgPtr, PF_ParamIndex index, int32_t time, int32_t step, uint32_t scale, PF_ParamDef* def)
{
    host->calls.push_back("checkout " + std::to_string(index) + " at " + std::to_string(time) + " " +
                          std::to_string(step) + "/" + std::to_string(scale));
    EXPECT_EQ(def->u.ld.data, nullptr) << "the record is handed over cleared";
    if (host->checkoutResult != PF_Err_NONE) {
        return host->checkoutResult;
    }
    def->u.ld.data = host->data;
    def->u.ld.width = host->width;
    def->u.ld.height = host->height;
    host->out++;
    return PF_Err_NONE;
}

// Logs "checkin empty" when the record holds no data, as after a failed checkout, and returns
// checkinResult whether or not anything was out.
PF_Err Checkin(PF_ProgPtr, PF_ParamDef* def)
{
    host->calls.push_back(def->u.ld.data != nullptr ? "checkin" : "checkin empty");
    // A check-in after a failed checkout was never counted, so the count must not go negative.
    if (host->out > 0) {
        host->out--;
    }
    return host->checkinResult;
}

class LayerCheckoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = &fake;
        inData.inter.checkout_param = Checkout;
        inData.inter.checkin_param = Checkin;
        inData.time_step = 100;
        inData.time_scale = 3000;
    }
    void TearDown() override
    {
        EXPECT_EQ(fake.out, 0) << "a layer left checked out";
        host = nullptr;
    }

    FakeHost fake;
    PF_InData inData{};
};

TEST_F(LayerCheckoutTest, ChecksOutAtTheTimeGivenAndInOnceWhenTheOwnerGoes)
{
    fake.data = pixels;
    {
        LayerCheckout layer(&inData, 7, 500);
        EXPECT_EQ(layer.checkoutErr, PF_Err_NONE);
        ASSERT_NE(layer.Pixels(), nullptr);
        EXPECT_EQ(layer.Pixels()->width, 4);
        EXPECT_EQ(fake.calls, (std::vector<std::string>{"checkout 7 at 500 100/3000"}));
    }
    // Leaving the scope checks the layer in, which adds the single "checkin".
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"checkout 7 at 500 100/3000", "checkin"}));
}

TEST_F(LayerCheckoutTest, CheckInGivesTheHostsResultOnceAndTheOwnerDoesNotRepeatIt)
{
    fake.data = pixels;
    fake.checkinResult = PF_Err_INTERNAL_STRUCT_DAMAGED;
    {
        LayerCheckout layer(&inData, 2, 0);
        EXPECT_EQ(layer.CheckIn(), PF_Err_INTERNAL_STRUCT_DAMAGED);
        // The second call returns the stored result without reaching the host, so only one
        // "checkin" is logged.
        EXPECT_EQ(layer.CheckIn(), PF_Err_INTERNAL_STRUCT_DAMAGED); // the same result, no second call
        // checkoutErr is PF_Err_NONE, so the first failure in the list is the check-in's error.
        EXPECT_EQ(FirstError({layer.checkoutErr, PF_Err_NONE, layer.CheckIn()}), PF_Err_INTERNAL_STRUCT_DAMAGED);
    }
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"checkout 2 at 0 100/3000", "checkin"}));
}

TEST_F(LayerCheckoutTest, AFailedCheckoutIsCheckedInOrLeftByTheEffectsRule)
{
    const struct {
        AfterFailedCheckout after;
        std::vector<std::string> calls;
    } cases[] = {
        {AfterFailedCheckout::kCheckIn, {"checkout 1 at 0 100/3000", "checkin empty"}},
        {AfterFailedCheckout::kNothing, {"checkout 1 at 0 100/3000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after == AfterFailedCheckout::kCheckIn ? "checked in" : "left");
        // Each case starts from a fresh fake, so calls and out do not carry over and only the
        // failing checkout differs.
        fake = FakeHost{};
        fake.data = pixels;
        fake.checkoutResult = PF_Err_OUT_OF_MEMORY;
        {
            LayerCheckout layer(&inData, 1, 0, c.after);
            EXPECT_EQ(layer.checkoutErr, PF_Err_OUT_OF_MEMORY);
            EXPECT_EQ(layer.Pixels(), nullptr);
        }
        EXPECT_EQ(fake.calls, c.calls);
    }
}

TEST_F(LayerCheckoutTest, AnEmptyLayerHasNoPixelsAndIsStillCheckedIn)
{
    const struct {
        PF_Pixel* data;
        int32_t width, height;
    } empties[] = {{nullptr, 4, 3}, {pixels, 0, 3}, {pixels, 4, 0}};
    for (const auto& e : empties) {
        fake = FakeHost{};
        fake.data = e.data;
        fake.width = e.width;
        fake.height = e.height;
        {
            LayerCheckout layer(&inData, 1, 0, AfterFailedCheckout::kNothing);
            EXPECT_EQ(layer.checkoutErr, PF_Err_NONE);
            EXPECT_EQ(layer.Pixels(), nullptr);
        }
        // Two calls, a checkout and a check-in: the checkout succeeded, so kNothing does not
        // apply.
        EXPECT_EQ(fake.calls.size(), 2u);
    }
}

TEST(FirstErrorTest, TheFirstFailureWinsWhateverFollows)
{
    // An empty list has no failure.
    EXPECT_EQ(FirstError({}), PF_Err_NONE);
    EXPECT_EQ(FirstError({PF_Err_NONE, PF_Err_NONE}), PF_Err_NONE);
    EXPECT_EQ(FirstError({PF_Err_NONE, PF_Err_OUT_OF_MEMORY, PF_Interrupt_CANCEL}), PF_Err_OUT_OF_MEMORY);
    PF_Err first = PF_Err_NONE;
    KeepFirstError(first, PF_Err_NONE);
    KeepFirstError(first, PF_Interrupt_CANCEL);
    KeepFirstError(first, PF_Err_OUT_OF_MEMORY);
    // The cancel came first, so the later out-of-memory error is dropped.
    EXPECT_EQ(first, PF_Interrupt_CANCEL);
}

} // namespace
