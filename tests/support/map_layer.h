// What the tests of effects driven by a map layer share: maps of one grey level, and the checks that the
// map is handed back when the layer is only copied and that one-pixel layers survive every fold.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "effects/distort/source_mapping.h"
#include "host/host.h"
#include "tests/support/effect_fixture.h"

namespace test {

// An image of one grey level, full scale 32768.
inline host::Image Grey(int32_t width, int32_t height, bool deep, uint16_t level, uint16_t alpha = 32768)
{
    return MakeImage(width, height, deep, [=](int32_t, int32_t) { return PF_Pixel16{alpha, level, level, level}; });
}

class MapLayerTest : public EffectTest {
protected:
    using EffectTest::EffectTest;

    // For settings that leave the layer as it is: at both depths a 40 x 30 card comes back as the host's
    // copy with no pass, the map at `mapIndex` checked out and in once, and a failing copy is returned
    // with the map handed back all the same. `more(input)` runs after the first render of each depth.
    void ExpectCopyWithMapHandedBack(int mapIndex, const std::function<void(const host::Image&)>& more = nullptr)
    {
        for (bool deep : {false, true}) {
            SCOPED_TRACE(deep ? "16 bits" : "8 bits");
            const host::Image input = Card(40, 30, deep);
            const host::RenderResult r = Recorded(input);
            ASSERT_TRUE(r.ok()) << Describe(r);
            EXPECT_EQ(r.output, input);
            EXPECT_FALSE(Called("iterate"));
            ExpectLayerCheckedOutAndIn(mapIndex);
            if (more) {
                more(input);
            }
            ExpectFailureReturned({host::Service::kCopy, 1, PF_Err_OUT_OF_MEMORY}, input);
            EXPECT_EQ(Count("checkin_param"), 1);
        }
    }

    // A one-pixel layer comes back as it is under every folding edge rule (the pop-up at `edgeIndex`)
    // with each of `maps` at `mapIndex`, at both depths.
    void ExpectOnePixelLayerKept(int edgeIndex, int mapIndex, const std::vector<host::LayerSource>& maps)
    {
        for (bool deep : {false, true}) {
            for (int16_t mode : {::kEdgeRepeat, ::kEdgeWrap, ::kEdgeMirror}) {
                SetPopup(edgeIndex, mode);
                for (const host::LayerSource& map : maps) {
                    SetLayer(mapIndex, map);
                    const host::Image input = Card(1, 1, deep);
                    const host::RenderResult r = RenderStill(*fx, input);
                    ASSERT_TRUE(r.ok()) << Describe(r);
                    EXPECT_EQ(r.output, input);
                }
            }
        }
    }
};

} // namespace test
