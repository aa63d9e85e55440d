// subpixel_sample(16) and area_sample(16): exact pixels at whole positions, bilinear between them,
// transparent black outside, any 16.16 position safe, the box mean of area sampling.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <random>
#include <vector>

#include "tests/host/probe.h"

namespace {

using probe::Services;

PF_Pixel16 Distinct(int32_t x, int32_t y)
{
    return PF_Pixel16{static_cast<uint16_t>(32768 - 100 * y), static_cast<uint16_t>(1000 * x + 7 * y),
                      static_cast<uint16_t>(3000 + 500 * y), static_cast<uint16_t>(31000 - 900 * x)};
}

template <class Pixel>
Pixel Sample(const Services& sv, PF_EffectWorld* src, double x, double y, PF_Err* err = nullptr)
{
    PF_SampPB pb{0, 0, src};
    Pixel out;
    PF_Err e;
    if constexpr (sizeof(Pixel) == sizeof(PF_Pixel16)) {
        e = sv.u()->subpixel_sample16(sv.ref(), static_cast<PF_Fixed>(std::lround(x * 65536)),
                                      static_cast<PF_Fixed>(std::lround(y * 65536)), &pb, &out);
    } else {
        e = sv.u()->subpixel_sample(sv.ref(), static_cast<PF_Fixed>(std::lround(x * 65536)),
                                    static_cast<PF_Fixed>(std::lround(y * 65536)), &pb, &out);
    }
    if (err != nullptr) {
        *err = e;
    }
    return out;
}

PF_Pixel Area8(const Services& sv, PF_EffectWorld* src, PF_Fixed x, PF_Fixed y, PF_Fixed rx, PF_Fixed ry)
{
    PF_SampPB pb{rx, ry, src};
    PF_Pixel out{1, 2, 3, 4};
    EXPECT_EQ(sv.u()->area_sample(sv.ref(), x, y, &pb, &out), PF_Err_NONE);
    return out;
}

bool Same(const PF_Pixel& a, const PF_Pixel& b)
{
    return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
}

bool Same(const PF_Pixel16& a, const PF_Pixel16& b)
{
    return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// ---- the rule, plainly -------------------------------------------------------------------------------

// The bilinear rule as first written, the four pixels mixed alike at every position (see
// host/sampling.cpp): the host's shortcuts (a line or a whole pixel, the interior in SSE2) must give
// these bytes everywhere.
namespace rule {

template <class P>
P* Row(const PF_EffectWorld* w, int64_t y)
{
    return reinterpret_cast<P*>(reinterpret_cast<char*>(w->data) + y * static_cast<int64_t>(w->rowbytes));
}

// Bilinear between four pixels (p10 right of p00, p01 below it) at the fractions fx, fy (1/65536):
// each channel (alpha included) on its own, rounded to nearest.
template <class Pixel>
Pixel BilinearMix(const Pixel& p00, const Pixel& p10, const Pixel& p01, const Pixel& p11, uint64_t fx, uint64_t fy)
{
    const uint64_t w00 = (65536 - fx) * (65536 - fy), w10 = fx * (65536 - fy);
    const uint64_t w01 = (65536 - fx) * fy, w11 = fx * fy;
    using C = decltype(Pixel{}.alpha);
    auto mix = [&](C a, C b, C c, C d) {
        return static_cast<C>((w00 * a + w10 * b + w01 * c + w11 * d + (uint64_t{1} << 31)) >> 32);
    };
    Pixel out;
    out.alpha = mix(p00.alpha, p10.alpha, p01.alpha, p11.alpha);
    out.red = mix(p00.red, p10.red, p01.red, p11.red);
    out.green = mix(p00.green, p10.green, p01.green, p11.green);
    out.blue = mix(p00.blue, p10.blue, p01.blue, p11.blue);
    return out;
}

template <class Pixel>
Pixel Fetch(const PF_EffectWorld* w, int64_t x, int64_t y)
{
    if (x < 0 || y < 0 || x >= w->width || y >= w->height) {
        return Pixel{};
    }
    return Row<const Pixel>(w, y)[x];
}

// Bilinear between the four pixels around (x, y) in 16.16, outside pixels transparent black, each
// channel (alpha included) on its own, rounded to nearest. A whole-pixel position is that pixel.
template <class Pixel>
Pixel Bilinear(const PF_EffectWorld* w, PF_Fixed x, PF_Fixed y)
{
    const int64_t ix = x >> 16;
    const int64_t iy = y >> 16;
    const uint64_t fx = static_cast<uint32_t>(x) & 0xFFFFu;
    const uint64_t fy = static_cast<uint32_t>(y) & 0xFFFFu;
    if ((fx | fy) == 0) {
        return Fetch<Pixel>(w, ix, iy);
    }
    Pixel p00, p10, p01, p11;
    if (ix >= 0 && iy >= 0 && ix + 1 < w->width && iy + 1 < w->height) {
        const Pixel* r0 = Row<const Pixel>(w, iy) + ix;
        const Pixel* r1 = Row<const Pixel>(w, iy + 1) + ix;
        p00 = r0[0];
        p10 = r0[1];
        p01 = r1[0];
        p11 = r1[1];
    } else {
        p00 = Fetch<Pixel>(w, ix, iy);
        p10 = Fetch<Pixel>(w, ix + 1, iy);
        p01 = Fetch<Pixel>(w, ix, iy + 1);
        p11 = Fetch<Pixel>(w, ix + 1, iy + 1);
    }
    return BilinearMix(p00, p10, p01, p11, fx, fy);
}

} // namespace rule

// Positions that find the samplers' corners: anywhere in 32 bits, near and on the edges, whole pixels,
// whole columns and rows, and the extremes.
std::vector<PF_Fixed> Positions(std::mt19937& rng, int32_t size)
{
    std::vector<PF_Fixed> v = {INT32_MIN, INT32_MIN + 1, -65537,    -65536,           -65535, -1, 0,
                               1,         65535,         INT32_MAX, INT32_MAX - 65535};
    for (int32_t i : {-1, 0, 1, size - 2, size - 1, size}) {
        for (int32_t f : {0, 1, 32768, 65535}) {
            v.push_back(i * 65536 + f);
        }
    }
    for (int n = 0; n < 40; ++n) {
        v.push_back(static_cast<PF_Fixed>(rng()));
        const PF_Fixed near = static_cast<PF_Fixed>(rng() % ((size + 4) * 65536u)) - 2 * 65536;
        v.push_back(near);
        v.push_back(near & ~0xFFFF);
    }
    return v;
}

template <class Pixel>
host::Image Translucent(int32_t width, int32_t height, std::mt19937& rng)
{
    constexpr bool deep = sizeof(Pixel) == sizeof(PF_Pixel16);
    host::Image image(width, height, deep);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // Channels past 32768 at 16 bits too: the mix carries any 16-bit value.
            auto c = [&]() {
                return static_cast<uint16_t>(deep ? (rng() % 3 == 0 ? rng() % 65536 : rng() % 32769) : rng() % 256);
            };
            const Pixel p{static_cast<decltype(Pixel{}.alpha)>(c()), static_cast<decltype(Pixel{}.alpha)>(c()),
                          static_cast<decltype(Pixel{}.alpha)>(c()), static_cast<decltype(Pixel{}.alpha)>(c())};
            *(reinterpret_cast<Pixel*>(image.data() + int64_t{image.rowbytes()} * y) + x) = p;
        }
    }
    return image;
}

template <class Pixel>
PF_Err HostSample(const Services& sv, bool area, PF_Fixed x, PF_Fixed y, const PF_SampPB* pb, Pixel* out)
{
    if constexpr (sizeof(Pixel) == sizeof(PF_Pixel16)) {
        return area ? sv.u()->area_sample16(sv.ref(), x, y, pb, out)
                    : sv.u()->subpixel_sample16(sv.ref(), x, y, pb, out);
    } else {
        return area ? sv.u()->area_sample(sv.ref(), x, y, pb, out) : sv.u()->subpixel_sample(sv.ref(), x, y, pb, out);
    }
}

// Both samplers at both depths on translucent pixels, at every position of the list (on both axes in
// all pairs): the point sampler gives the rule's bytes, and so does the box one with no radius; with
// radii negative, under a pixel, several pixels, wider than the image and huge, the box sampler answers
// everywhere (its means are worked out by hand below).
template <class Pixel>
void SamplesAsTheRule(const Services& sv)
{
    std::mt19937 rng(sizeof(Pixel));
    for (const auto& [width, height] : {std::pair{9, 7}, std::pair{1, 1}, std::pair{2, 3}}) {
        host::Image image = Translucent<Pixel>(width, height, rng);
        PF_EffectWorld world = image.World();
        const std::vector<PF_Fixed> xs = Positions(rng, width), ys = Positions(rng, height);
        const PF_Fixed radii[] = {0, -65536, 1, 32768, 65536, 100000, 5 * 65536 + 7, 40 * 65536, INT32_MAX};
        size_t n = 0;
        for (PF_Fixed x : xs) {
            for (PF_Fixed y : ys) {
                ++n;
                for (bool area : {false, true}) {
                    PF_SampPB pb{};
                    pb.src = &world;
                    if (area || n % 3 == 0) { // subpixel sampling ignores the radii
                        pb.x_radius = radii[(n / 3) % std::size(radii)];
                        pb.y_radius = radii[(n / 7) % std::size(radii)];
                    }
                    Pixel got{1, 2, 3, 4};
                    ASSERT_EQ(HostSample(sv, area, x, y, &pb, &got), PF_Err_NONE);
                    if (area && (pb.x_radius > 0 || pb.y_radius > 0)) {
                        continue;
                    }
                    const Pixel want = rule::Bilinear<Pixel>(&world, x, y);
                    ASSERT_TRUE(Same(got, want))
                        << (area ? "area" : "subpixel") << " sample of a " << width << "x" << height << " image at "
                        << x << ", " << y << ", radii " << pb.x_radius << ", " << pb.y_radius;
                }
            }
        }
    }
}

TEST(Sampling, EveryPositionGivesTheBilinearRulesBytesAndAnyBoxAnAnswer)
{
    auto r = probe::WithServices(host::Image(1, 1, false), [&](const Services& sv) {
        SamplesAsTheRule<PF_Pixel>(sv);
        SamplesAsTheRule<PF_Pixel16>(sv);
    });
    EXPECT_TRUE(r.ok()) << test::Describe(r);
}

TEST(Sampling, WholePositionsGiveThePixelAtBothDepths)
{
    for (bool deep : {false, true}) {
        const host::Image image = test::MakeImage(7, 5, deep, Distinct);
        auto r = probe::WithServices(image, [&](const Services& sv) {
            for (int32_t y = 0; y < 5; ++y) {
                for (int32_t x = 0; x < 7; ++x) {
                    if (deep) {
                        EXPECT_TRUE(Same(Sample<PF_Pixel16>(sv, sv.input(), x, y), image.At16(x, y))) << x << "," << y;
                    } else {
                        EXPECT_TRUE(Same(Sample<PF_Pixel>(sv, sv.input(), x, y), image.At8(x, y))) << x << "," << y;
                    }
                }
            }
        });
        EXPECT_TRUE(r.ok()) << test::Describe(r);
    }
}

TEST(Sampling, BilinearBetweenNeighboursAndTransparentBlackOutside)
{
    // Row 0: (A255 R0) (A255 R200); row 1: (A255 R100) (A255 R40); everything else outside.
    const host::Image image = test::MakeImage8(2, 2, [](int32_t x, int32_t y) {
        static const uint8_t red[2][2] = {{0, 200}, {100, 40}};
        return PF_Pixel{255, red[y][x], 0, 0};
    });
    struct Case {
        double x, y;
        PF_Pixel want;
    };
    const Case cases[] = {
        {0.5, 0, {255, 100, 0, 0}}, // halfway along the top row
        {0.25, 0, {255, 50, 0, 0}}, {0, 0.5, {255, 50, 0, 0}},  {0.5, 0.5, {255, 85, 0, 0}}, // (0 + 200 + 100 + 40) / 4
        {1.5, 0, {128, 100, 0, 0}}, // half of the last pixel, half outside: alpha 127.5 rounds up
        {-0.5, 0, {128, 0, 0, 0}},  {1.5, 1.5, {64, 10, 0, 0}}, // a quarter of pixel (1, 1)
        {-1, 0, {0, 0, 0, 0}},                                  // whole positions outside
        {2, 1, {0, 0, 0, 0}},       {0, -1, {0, 0, 0, 0}},      {-3000.25, 12000.5, {0, 0, 0, 0}},
    };
    auto r = probe::WithServices(image, [&](const Services& sv) {
        for (const Case& c : cases) {
            const PF_Pixel got = Sample<PF_Pixel>(sv, sv.input(), c.x, c.y);
            EXPECT_TRUE(Same(got, c.want))
                << "at " << c.x << "," << c.y << ": " << int(got.alpha) << " " << int(got.red);
        }
    });
    EXPECT_TRUE(r.ok()) << test::Describe(r);
}

TEST(Sampling, AnyPositionIsSafeAndEmptySourcesGiveTransparentBlack)
{
    const host::Image image = test::MakeImage(3, 3, true, Distinct);
    const PF_Fixed extremes[] = {INT32_MIN, INT32_MIN + 1, -65537, -1, 0, 65535, 3 << 16, INT32_MAX - 1, INT32_MAX};
    auto r = probe::WithServices(image, [&](const Services& sv) {
        PF_SampPB pb{0, 0, sv.input()};
        for (PF_Fixed x : extremes) {
            for (PF_Fixed y : extremes) {
                PF_Pixel16 out{};
                EXPECT_EQ(sv.u()->subpixel_sample16(sv.ref(), x, y, &pb, &out), PF_Err_NONE);
                EXPECT_EQ(sv.u()->area_sample16(sv.ref(), x, y, &pb, &out), PF_Err_NONE);
            }
        }
        // Far outside in every direction: nothing.
        PF_Pixel16 out{1, 1, 1, 1};
        sv.u()->subpixel_sample16(sv.ref(), INT32_MAX, INT32_MIN, &pb, &out);
        EXPECT_TRUE(Same(out, PF_Pixel16{0, 0, 0, 0}));

        // No source image, or an empty layer.
        PF_EffectWorld empty{};
        for (PF_EffectWorld* src : {static_cast<PF_EffectWorld*>(nullptr), &empty}) {
            PF_SampPB none{0, 0, src};
            PF_Pixel16 o16{9, 9, 9, 9};
            PF_Pixel o8{9, 9, 9, 9};
            EXPECT_EQ(sv.u()->subpixel_sample16(sv.ref(), 0, 0, &none, &o16), PF_Err_NONE);
            EXPECT_EQ(sv.u()->area_sample(sv.ref(), 0, 0, &none, &o8), PF_Err_NONE);
            EXPECT_TRUE(Same(o16, PF_Pixel16{0, 0, 0, 0}));
            EXPECT_TRUE(Same(o8, PF_Pixel{0, 0, 0, 0}));
        }
        // The 8-bit sampler on a 16-bit image is refused.
        PF_Err err = PF_Err_NONE;
        Sample<PF_Pixel>(sv, sv.input(), 1, 1, &err);
        EXPECT_EQ(err, PF_Err_BAD_CALLBACK_PARAM);
    });
    EXPECT_TRUE(r.ok()) << test::Describe(r);
}

TEST(Sampling, SubpixelSamplingIgnoresTheRadii)
{
    const host::Image image = test::MakeImage(6, 6, false, Distinct);
    auto r = probe::WithServices(image, [&](const Services& sv) {
        PF_SampPB point{0, 0, sv.input()};
        PF_SampPB wide{5 << 16, 3 << 16, sv.input()};
        for (PF_Fixed pos : {0, 40000, 2 << 16, 200000, -30000}) {
            PF_Pixel a, b;
            sv.u()->subpixel_sample(sv.ref(), pos, pos / 2, &point, &a);
            sv.u()->subpixel_sample(sv.ref(), pos, pos / 2, &wide, &b);
            EXPECT_TRUE(Same(a, b)) << pos;
        }
    });
    EXPECT_TRUE(r.ok()) << test::Describe(r);
}

TEST(AreaSampling, RadiusZeroIsTheBilinearSample)
{
    const host::Image image = test::MakeImage(9, 7, false, Distinct);
    auto r = probe::WithServices(image, [&](const Services& sv) {
        PF_SampPB pb{0, 0, sv.input()};
        for (PF_Fixed x : {0, 12345, 3 << 16, 300000, 589823, -20000}) {
            for (PF_Fixed y : {0, 54321, 2 << 16, 400000}) {
                PF_Pixel point, area;
                sv.u()->subpixel_sample(sv.ref(), x, y, &pb, &point);
                sv.u()->area_sample(sv.ref(), x, y, &pb, &area);
                EXPECT_TRUE(Same(point, area)) << x << "," << y;
            }
        }
    });
    EXPECT_TRUE(r.ok()) << test::Describe(r);
}

TEST(AreaSampling, MeanOverTheBox)
{
    // Columns 10, 20, 40, 80, 160 in red; rows alike; opaque.
    const host::Image image = test::MakeImage8(5, 5, [](int32_t x, int32_t) {
        static const uint8_t red[5] = {10, 20, 40, 80, 160};
        return PF_Pixel{255, red[x], 0, 0};
    });
    auto r = probe::WithServices(image, [&](const Services& sv) {
        PF_EffectWorld* in = sv.input();
        // Radius 1/2 around a whole position covers exactly that pixel.
        EXPECT_TRUE(Same(Area8(sv, in, 2 << 16, 2 << 16, 32768, 32768), PF_Pixel{255, 40, 0, 0}));
        // Radius 1 in x: half of each neighbour, all of the centre: (10 + 40 + 40) / 2 = 45.
        EXPECT_TRUE(Same(Area8(sv, in, 2 << 16, 2 << 16, 1 << 16, 32768), PF_Pixel{255, 45, 0, 0}));
        // Radius 1 in x only, y between rows (the linear weights on y): the same columns.
        EXPECT_TRUE(Same(Area8(sv, in, 2 << 16, 3 << 15, 1 << 16, 0), PF_Pixel{255, 45, 0, 0}));
        // Radius 2 in x from x = 2: pixels 1..3 whole, 0 and 4 half: (5 + 20 + 40 + 80 + 80) / 4 = 56.25.
        EXPECT_TRUE(Same(Area8(sv, in, 2 << 16, 2 << 16, 2 << 16, 1 << 16), PF_Pixel{255, 56, 0, 0}));
        // Radius 1.5: the box ends on the edges of pixels 0 and 4, which get no weight: 140 / 3.
        EXPECT_TRUE(Same(Area8(sv, in, 2 << 16, 2 << 16, 3 << 15, 1 << 16), PF_Pixel{255, 47, 0, 0}));
        // At the corner a radius of 1 leaves 1.75 of the 4 square pixels outside (transparent black):
        // alpha 255 x 2.25 / 4 = 143.4; red (10 + 20 / 2 + 10 / 2 + 20 / 4) / 4 = 7.5.
        const PF_Pixel corner = Area8(sv, in, 0, 0, 1 << 16, 1 << 16);
        EXPECT_EQ(corner.alpha, 143);
        EXPECT_EQ(corner.red, 8); // rounds half up
        // Far outside: nothing; huge radii are safe.
        EXPECT_TRUE(Same(Area8(sv, in, -(100 << 16), 0, 3 << 16, 3 << 16), PF_Pixel{0, 0, 0, 0}));
        EXPECT_EQ(Area8(sv, in, 2 << 16, 2 << 16, INT32_MAX, INT32_MAX).alpha, 0); // 25 px in a vast box
        Area8(sv, in, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX);
    });
    EXPECT_TRUE(r.ok()) << test::Describe(r);
}

TEST(AreaSampling, PartlyCoveredPixelsWeighByTheirOverlapAtBothDepths)
{
    // 4 x 3 pixels: red by column, green by row, blue 10x + 60y + 5, opaque; at 16 bits each 128 times.
    constexpr int32_t kRed[4] = {0, 100, 200, 40};
    constexpr int32_t kGreen[3] = {30, 90, 240};
    const auto at = [&](int32_t x, int32_t y, int32_t scale) {
        return std::array<int32_t, 4>{scale == 1 ? 255 : 32768, kRed[x] * scale, kGreen[y] * scale,
                                      (10 * x + 60 * y + 5) * scale};
    };
    const host::Image image8 = test::MakeImage8(4, 3, [&](int32_t x, int32_t y) {
        const auto c = at(x, y, 1);
        return PF_Pixel{static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]), static_cast<uint8_t>(c[2]),
                        static_cast<uint8_t>(c[3])};
    });
    const host::Image image16 = test::MakeImage(4, 3, true, [&](int32_t x, int32_t y) {
        const auto c = at(x, y, 128);
        return PF_Pixel16{static_cast<uint16_t>(c[0]), static_cast<uint16_t>(c[1]), static_cast<uint16_t>(c[2]),
                          static_cast<uint16_t>(c[3])};
    });
    // Pixel i spans i - 1/2 .. i + 1/2; a box c - r .. c + r weighs each pixel by its overlap and divides
    // by the box's area (2rx x 2ry), pixels outside the image counting as transparent black; a radius of
    // 0 weighs the two pixels around c linearly. Each mean rounds half up.
    struct Case {
        double x, y, rx, ry;
        PF_Pixel want8;
        PF_Pixel16 want16;
    };
    const Case cases[] = {
        // x 0.5 .. 2: pixel 1 weighs 1, pixel 2 1/2 (of 1.5); y 0.25 .. 1.25: row 0 weighs 1/4, row 1 3/4.
        // Red (100 + 100) / 1.5 = 133.3, green 7.5 + 67.5 = 75, blue 10 x 4/3 + 60 x 3/4 + 5 = 63.3.
        {1.25, 0.75, 0.75, 0.5, {255, 133, 75, 63}, {32768, 17067, 9600, 8107}},
        // x 2.75 .. 3.75: pixel 3 weighs 3/4, the rest is outside; y 1 .. 3: row 1 1/2, row 2 1, 1/2
        // outside. Inside 3/4 x 1.5 / 2 = 0.5625 of the box: alpha 143.4, red 40 x 0.5625 = 22.5,
        // green 3/4 (45 + 240) / 2 = 106.875, blue 3/4 (47.5 + 155) / 2 = 75.9375.
        {3.25, 2, 0.5, 1, {143, 23, 107, 76}, {18432, 2880, 13680, 9720}},
        // x 2.25 .. 2.75: pixels 2 and 3 a quarter each (of 1/2); y with no radius at 1.25: row 1 3/4,
        // row 2 1/4. Red (50 + 10) / 0.5 = 120, green 67.5 + 60 = 127.5, blue 25 + 75 + 5 = 105.
        {2.5, 1.25, 0.25, 0, {255, 120, 128, 105}, {32768, 15360, 16320, 13440}},
    };
    const auto fixed = [](double v) { return static_cast<PF_Fixed>(std::lround(v * 65536)); };
    for (bool deep : {false, true}) {
        auto r = probe::WithServices(deep ? image16 : image8, [&](const Services& sv) {
            for (const Case& c : cases) {
                PF_SampPB pb{fixed(c.rx), fixed(c.ry), sv.input()};
                if (deep) {
                    PF_Pixel16 got{};
                    EXPECT_EQ(sv.u()->area_sample16(sv.ref(), fixed(c.x), fixed(c.y), &pb, &got), PF_Err_NONE);
                    EXPECT_TRUE(Same(got, c.want16)) << c.x << "," << c.y << ": " << got.alpha << " " << got.red << " "
                                                     << got.green << " " << got.blue;
                } else {
                    PF_Pixel got{};
                    EXPECT_EQ(sv.u()->area_sample(sv.ref(), fixed(c.x), fixed(c.y), &pb, &got), PF_Err_NONE);
                    EXPECT_TRUE(Same(got, c.want8)) << c.x << "," << c.y << ": " << int(got.alpha) << " "
                                                    << int(got.red) << " " << int(got.green) << " " << int(got.blue);
                }
            }
        });
        EXPECT_TRUE(r.ok()) << test::Describe(r);
    }
}

TEST(AreaSampling, UniformInteriorGivesItsColourAtBothDepths)
{
    for (bool deep : {false, true}) {
        const host::Image image = test::MakeImage(40, 30, deep, [](int32_t, int32_t) {
            return PF_Pixel16{32768, 12345, 20000, 77};
        });
        auto r = probe::WithServices(image, [&](const Services& sv) {
            PF_SampPB pb{(3 << 16) + 12345, (2 << 16) + 999, sv.input()};
            for (PF_Fixed x : {10 << 16, (17 << 16) + 33333, (25 << 16) + 65535}) {
                if (deep) {
                    PF_Pixel16 out;
                    sv.u()->area_sample16(sv.ref(), x, x / 2, &pb, &out);
                    EXPECT_TRUE(Same(out, image.At16(0, 0))) << x;
                } else {
                    PF_Pixel out;
                    sv.u()->area_sample(sv.ref(), x, x / 2, &pb, &out);
                    EXPECT_TRUE(Same(out, image.At8(0, 0))) << x;
                }
            }
        });
        EXPECT_TRUE(r.ok()) << test::Describe(r);
    }
}

// The recorded positions name the output pixel whose pixel function asked.
PF_Err SampleRightNeighbour(void* refcon, int32_t x, int32_t y, PF_Pixel*, PF_Pixel* out)
{
    const Services& sv = *static_cast<const Services*>(refcon);
    PF_SampPB pb{0, 0, sv.input()};
    return sv.u()->subpixel_sample(sv.ref(), ((x + 1) << 16) + 32768, y << 16, &pb, out);
}

TEST(Sampling, RecordsPositionsWithTheAskingPixel)
{
    host::Host h(3);
    h.Record(true);
    const host::Image image = test::MakeImage(4, 3, false, Distinct);
    auto r = probe::WithServices(
        image,
        [&](const Services& sv) {
            PF_SampPB pb{7, 9, sv.input()};
            PF_Pixel out;
            sv.u()->area_sample(sv.ref(), 5, 6, &pb, &out); // from Render, not a pixel function
            EXPECT_EQ(sv.u()->iterate(sv.in, 0, 3, sv.input(), nullptr, const_cast<Services*>(&sv),
                                      SampleRightNeighbour, sv.output),
                      PF_Err_NONE);
        },
        h);
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    const std::vector<host::SampleCall> samples = h.Samples();
    ASSERT_EQ(samples.size(), 1u + 12u);
    EXPECT_TRUE(samples[0].area);
    EXPECT_EQ(samples[0].x, 5);
    EXPECT_EQ(samples[0].yRadius, 9);
    EXPECT_EQ(samples[0].pixelX, -1);
    int seen = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        const host::SampleCall& s = samples[i];
        EXPECT_FALSE(s.area);
        EXPECT_EQ(s.x, ((s.pixelX + 1) << 16) + 32768);
        EXPECT_EQ(s.y, s.pixelY << 16);
        seen |= 1 << (s.pixelY * 4 + s.pixelX);
    }
    EXPECT_EQ(seen, 0xFFF);
}

} // namespace
