// The routines of the utility library that no effect calls yet: packing, sorting, statistics, vectors,
// interpolation, the vector spline and the projection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "framework/uncalled_routines.h"

namespace {

TEST(UncalledRoutines, Pack12BitPairIntoOnePixel)
{
    // PF_Pixel runs alpha, red, green, blue, and packing leaves alpha alone. Red takes the low
    // byte of the first value (0xBC) and blue the low byte of the second (0x23). Green holds the
    // second's top four bits over the first's top four (0x1A).
    PF_Pixel px = {77, 0, 0, 0};
    Pack12BitPair(0xABC, 0x123, &px);
    EXPECT_EQ(px.alpha, 77);
    EXPECT_EQ(px.red, 0xBC);
    EXPECT_EQ(px.green, 0x1A);
    EXPECT_EQ(px.blue, 0x23);
    int32_t a = 0;
    int32_t b = 0;
    Unpack12BitPair(&a, &b, &px);
    EXPECT_EQ(a, 0xABC);
    EXPECT_EQ(b, 0x123);

    // 255 and 256 straddle the byte boundary into the shared green nibbles, and 4095 fills all 12
    // bits.
    for (int32_t x : {0, 1, 255, 256, 2048, 4095}) {
        for (int32_t y : {0, 15, 256, 3841, 4095}) {
            PF_Pixel q = {0, 0, 0, 0};
            Pack12BitPair(x, y, &q);
            Unpack12BitPair(&a, &b, &q);
            EXPECT_EQ(a, x);
            EXPECT_EQ(b, y);
        }
    }

    // A null pixel or a null output pointer makes each call do nothing, so a and b keep -1 and -2.
    Pack12BitPair(1, 2, nullptr);
    a = -1;
    b = -2;
    Unpack12BitPair(&a, &b, nullptr);
    Unpack12BitPair(nullptr, &b, &px);
    Unpack12BitPair(&a, nullptr, &px);
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, -2);
}

TEST(UncalledRoutines, SortByKeyOrdersRecordsInPlace)
{
    // Entries are first, second, key. Setting second to first + 10 lets the check confirm each
    // whole record moved with its key.
    std::vector<KeyedEntry> e = {{0, 10, 3.5f}, {1, 11, -1.0f}, {2, 12, 7.0f}, {3, 13, 3.5f},
                                 {4, 14, 0.0f}, {5, 15, -8.0f}, {6, 16, 2.0f}};
    SortByKey(e.data(), 0, static_cast<int32_t>(e.size()) - 1);
    const float keys[] = {-8.0f, -1.0f, 0.0f, 2.0f, 3.5f, 3.5f, 7.0f};
    for (size_t i = 0; i < e.size(); ++i) {
        EXPECT_EQ(e[i].key, keys[i]) << i;
        EXPECT_EQ(e[i].second, e[i].first + 10) << i; // the integers travel with their key
    }

    // Only lo..hi: the records outside stay where they are.
    std::vector<KeyedEntry> part = {{0, 0, 9.0f}, {1, 0, 5.0f}, {2, 0, 4.0f}, {3, 0, 6.0f}, {4, 0, -9.0f}};
    // Both bounds are inclusive, as the full sort above passes size - 1, so only indices 1 to 3
    // are ordered.
    SortByKey(part.data(), 1, 3);
    EXPECT_EQ(part[0].key, 9.0f);
    EXPECT_EQ(part[1].key, 4.0f);
    EXPECT_EQ(part[2].key, 5.0f);
    EXPECT_EQ(part[3].key, 6.0f);
    EXPECT_EQ(part[4].key, -9.0f);
    // A range of one record, and a range with lo above hi, return without change.
    SortByKey(part.data(), 2, 2); // one record, and an empty range
    SortByKey(part.data(), 3, 1);
    EXPECT_EQ(part[2].key, 5.0f);

    // Sorted, reversed and all-equal inputs, where a first-record pivot is at its worst.
    const int32_t n = 3000;
    // Kind 0 is ascending, 1 descending and 2 all equal. The sorted ids must be 0 to n-1, so no
    // record is lost or duplicated.
    for (int kind = 0; kind < 3; ++kind) {
        std::vector<KeyedEntry> v(n);
        for (int32_t i = 0; i < n; ++i) {
            v[i] = {i, 0, kind == 0 ? static_cast<float>(i) : kind == 1 ? static_cast<float>(n - i) : 1.0f};
        }
        SortByKey(v.data(), 0, n - 1);
        EXPECT_TRUE(std::is_sorted(v.begin(), v.end(), [](const KeyedEntry& l, const KeyedEntry& r) {
            return l.key < r.key;
        })) << kind;
        std::vector<int32_t> ids;
        for (const KeyedEntry& k : v) {
            ids.push_back(k.first);
        }
        std::sort(ids.begin(), ids.end());
        for (int32_t i = 0; i < n; ++i) {
            ASSERT_EQ(ids[i], i) << kind;
        }
    }

    // A key that compares with nothing must not run the scans off the range.
    std::vector<KeyedEntry> odd = {{0, 0, NAN}, {1, 0, 2.0f}, {2, 0, NAN}, {3, 0, 1.0f}, {4, 0, 0.5f}};
    // Only the count of NaN keys is checked, not where they end up.
    SortByKey(odd.data(), 0, 4);
    int nans = 0;
    for (const KeyedEntry& k : odd) {
        nans += std::isnan(k.key) ? 1 : 0;
    }
    EXPECT_EQ(nans, 2);
}

TEST(UncalledRoutines, MeanAndStandardDeviation)
{
    // The deviation divides by the count, not count - 1. Mean 5, squared deviations sum to 32, 32
    // / 8 = 4, and its root is 2.
    const float v[] = {2, 4, 4, 4, 5, 5, 7, 9};
    float mean = -1.0f;
    EXPECT_EQ(MeanAndStdDev(8, v, &mean), 2.0);
    EXPECT_EQ(mean, 5.0f);
    EXPECT_EQ(MeanAndStdDev(8, v, nullptr), 2.0);
    // One value gives a deviation of 0 and the value itself as the mean; a null mean pointer is
    // also accepted.
    EXPECT_EQ(MeanAndStdDev(1, v + 6, &mean), 0.0);
    EXPECT_EQ(mean, 7.0f);

    // The mean is a float, and the deviations are taken from it.
    const float w[] = {0.1f, 0.2f, 0.7f};
    // The expected values are built the way the routine forms them. The sum is taken in double,
    // times 1/3, and stored as a float mean. Squared deviations from that float are averaged,
    // rounded to float, then rooted. Only this makes exact equality hold.
    const float m = static_cast<float>((1.0 / 3.0) * (static_cast<double>(w[0]) + w[1] + w[2]));
    double sq = 0.0;
    for (float x : w) {
        sq += (static_cast<double>(x) - m) * (static_cast<double>(x) - m);
    }
    EXPECT_EQ(MeanAndStdDev(3, w, &mean), std::sqrt(static_cast<double>(static_cast<float>((1.0 / 3.0) * sq))));
    EXPECT_EQ(mean, m);

    // No values: zero rather than a division by zero.
    mean = -1.0f;
    // A count of zero with a null array reads nothing and writes a mean of 0.
    EXPECT_EQ(MeanAndStdDev(0, nullptr, &mean), 0.0);
    EXPECT_EQ(mean, 0.0f);
}

TEST(UncalledRoutines, Normalize)
{
    // A 3-4-5 vector gives 0.6 and 0.8 exactly in float. The zero vector gives zero, not NaN.
    const Vec2f a = Normalize2(3.0f, 4.0f);
    EXPECT_EQ(a.x, 0.6f);
    EXPECT_EQ(a.y, 0.8f);
    const Vec2f zero = Normalize2(0.0f, 0.0f);
    EXPECT_EQ(zero.x, 0.0f);
    EXPECT_EQ(zero.y, 0.0f);
    // The small term shows on short vectors.
    const Vec2f tiny = Normalize2(1e-10f, 0.0f);
    // The length is the root of the squared sum plus 1e-9. For 1e-10 this is about 1.1e-9, so x
    // comes out near 0.09, not 1.
    const float len = static_cast<float>(
        std::sqrt(static_cast<double>(static_cast<float>(static_cast<double>(1e-10f) * 1e-10f))) + 1e-9);
    EXPECT_EQ(tiny.x, static_cast<float>(static_cast<double>(1e-10f) / len));
    EXPECT_LT(tiny.x, 0.1f);

    const Vec3f b = Normalize3(2.0f, 3.0f, 6.0f);
    // 2, 3, 6 has length 7. Each expected component is the float reciprocal of 7 times the
    // component, so the routine multiplies by a reciprocal rather than dividing.
    const float k = static_cast<float>(1.0 / 7.0);
    EXPECT_EQ(b.x, static_cast<float>(2.0 * k));
    EXPECT_EQ(b.y, static_cast<float>(3.0 * k));
    EXPECT_EQ(b.z, static_cast<float>(6.0 * k));
    EXPECT_EQ(b.z, 0.8571429252624512f);
    const Vec3f none = Normalize3(0.0f, 0.0f, 0.0f);
    EXPECT_EQ(none.x, 0.0f);
    EXPECT_EQ(none.y, 0.0f);
    EXPECT_EQ(none.z, 0.0f);
}

TEST(UncalledRoutines, InterpolationAndSteps)
{
    // PowSwapped(2, 3) gives 9, 3 squared, so its first argument is the exponent.
    EXPECT_EQ(Dot2(1, 2, 3, 4), 11.0);
    EXPECT_EQ(Dot3(1, 2, 3, 4, 5, 6), 32.0);
    EXPECT_EQ(Lerp(2, 4, 0.25f), 2.5);
    EXPECT_EQ(PowSwapped(2, 3), 9.0);

    // The corner arguments run (0,0), (1,0), (0,1), (1,1). In the last case u = 0.25 gives 1 along
    // the first pair and 10 along the second, and v = 0.5 gives 5.5.
    EXPECT_EQ(Bilerp(0.5f, 0.5f, 0, 1, 2, 3), 1.5);
    EXPECT_EQ(Bilerp(1, 0, 0, 1, 2, 3), 1.0);
    EXPECT_EQ(Bilerp(0, 1, 0, 1, 2, 3), 2.0);
    EXPECT_EQ(Bilerp(1, 1, 0, 1, 2, 3), 3.0);
    EXPECT_EQ(Bilerp(0.25f, 0.5f, 0, 4, 8, 16), 0.5 * 1.0 + 0.5 * 10.0);
    // Corner k sits at x + 2y + 4z: (1,0,1) picks corner 5 and (0,1,0) picks corner 2.
    EXPECT_EQ(Trilerp(0.5f, 0.5f, 0.5f, 0, 1, 2, 3, 4, 5, 6, 7), 3.5);
    EXPECT_EQ(Trilerp(1, 0, 1, 0, 1, 2, 3, 4, 5, 6, 7), 5.0);
    EXPECT_EQ(Trilerp(0, 1, 0, 0, 1, 2, 3, 4, 5, 6, 7), 2.0);

    // t = 0 gives the first control point and t = 1 the last. With controls 0, 1, 0, 0 at t = 0.5
    // only 3 * 0.25 * 0.5 * 1 = 0.375 remains.
    EXPECT_EQ(CubicBezier(0, 2, 9, -4, 6), 2.0);
    EXPECT_EQ(CubicBezier(1, 2, 9, -4, 6), 6.0);
    EXPECT_EQ(CubicBezier(0.5f, 0, 1, 2, 3), 1.5);
    EXPECT_EQ(CubicBezier(0.5f, 0, 1, 0, 0), 0.375);

    // Step is 0 below the edge and 1 at it. LinearStep ramps from 1 to 3, so 2.5 gives 0.75; equal
    // edges with x on them give 1.
    EXPECT_EQ(Step(1, 0.5f), 0.0);
    EXPECT_EQ(Step(1, 1), 1.0);
    EXPECT_EQ(LinearStep(1, 3, 0), 0.0);
    EXPECT_EQ(LinearStep(1, 3, 2.5f), 0.75);
    EXPECT_EQ(LinearStep(1, 3, 3), 1.0);
    EXPECT_EQ(LinearStep(2, 2, 2), 1.0);

    struct Case {
        float edge, x, width;
        double want;
    } filtered[] = {
        {0, 5, 0, 0.0},  {0, -5, 0, 0.0}, // no width: 0 everywhere
        {0, -1, 2, 0.0}, {0, 0, 2, 0.5},  {0, 0.5f, 2, 0.75}, {0, 1, 2, 1.0}, {0, 5, 2, 1.0},
    };
    for (const Case& c : filtered) {
        EXPECT_EQ(FilteredStep(c.edge, c.x, c.width), c.want) << c.x << " " << c.width;
    }
}

TEST(UncalledRoutines, CatmullRomSplineOfVectors)
{
    // The knots lie on a straight line, so the curve follows it. At t = 0 the result is knot 1 and
    // at t = 0.5 with five knots it is knot 2. The curve thus runs from the second knot to the
    // next-to-last.
    std::vector<Vec3f> k;
    for (int i = 0; i < 5; ++i) {
        k.push_back({static_cast<float>(i), 2.0f * i, -1.0f * i});
    }
    Vec3f r = CatmullRomSpline3(0.5f, 5, k.data());
    EXPECT_EQ(r.x, 2.0f);
    EXPECT_EQ(r.y, 4.0f);
    EXPECT_EQ(r.z, -2.0f);
    r = CatmullRomSpline3(0.0f, 5, k.data());
    EXPECT_EQ(r.x, 1.0f);
    EXPECT_EQ(r.z, -1.0f);

    // 1023 knots at most; more, or fewer than four, give zero.
    std::vector<Vec3f> many(1024, Vec3f{1.0f, 2.0f, 3.0f});
    // 1023 equal knots give that knot back, while 1024 or fewer than four give the zero vector.
    r = CatmullRomSpline3(0.7f, 1023, many.data());
    EXPECT_EQ(r.x, 1.0f);
    EXPECT_EQ(r.y, 2.0f);
    EXPECT_EQ(r.z, 3.0f);
    for (int32_t count : {1024, 3, 1, 0}) {
        r = CatmullRomSpline3(0.7f, count, many.data());
        EXPECT_EQ(r.x, 0.0f) << count;
        EXPECT_EQ(r.y, 0.0f) << count;
        EXPECT_EQ(r.z, 0.0f) << count;
    }
}

TEST(UncalledRoutines, CatmullRomSplineOfVectorsOnSeveralThreadsAtOnce)
{
    // No array is shared between calls: threads with knots of their own get their own curves.
    std::vector<std::thread> threads;
    std::vector<int> wrong(8, 0);
    for (int n = 0; n < 8; ++n) {
        // Each thread owns its knots and its own counter slot, so the only sharing left is
        // whatever the spline keeps between calls. 300 rounds per thread give any such sharing
        // time to show.
        threads.emplace_back([n, &wrong] {
            std::vector<Vec3f> k;
            for (int i = 0; i < 600; ++i) {
                k.push_back({static_cast<float>(n), static_cast<float>(n + i), static_cast<float>(-n)});
            }
            for (int round = 0; round < 300; ++round) {
                const Vec3f r = CatmullRomSpline3(0.5f, 600, k.data());
                // A straight line in y: the middle of knots 1..598 is 299.5.
                const float m = static_cast<float>(n);
                if (r.x != m || r.y != m + 299.5f || r.z != -m) {
                    wrong[n]++;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (int n = 0; n < 8; ++n) {
        EXPECT_EQ(wrong[n], 0) << "thread " << n;
    }
}

TEST(UncalledRoutines, DistanceProject)
{
    float out[2] = {0.0f, 0.0f};
    // d = (3, 4, 12), L = 13, pz + L = 25.
    EXPECT_EQ(DistanceProject(3, 4, 12, 0, 0, 0, out), 1);
    EXPECT_EQ(out[0], static_cast<float>(3.0 - 3.0 * 3.0 / 25.0));
    EXPECT_EQ(out[1], static_cast<float>(4.0 - 4.0 * 4.0 / 25.0));
    EXPECT_EQ(out[0], 2.640000104904175f);

    // Behind the plane the result is flagged.
    EXPECT_EQ(DistanceProject(3, 4, -1, 0, 0, 0, out), 0);
    // A point behind the plane returns 0 yet its projection is still written, using L = sqrt(26).
    EXPECT_EQ(out[0], static_cast<float>(3.0 - 9.0 / (-1.0 + std::sqrt(26.0f))));

    // pz + L = 0 (p on q in the plane, or straight below it): no division, the point stays, flagged.
    EXPECT_EQ(DistanceProject(2, 3, 0, 2, 3, 0, out), 0);
    EXPECT_EQ(out[0], 2.0f);
    EXPECT_EQ(out[1], 3.0f);
    EXPECT_EQ(DistanceProject(1, 1, -5, 1, 1, 0, out), 0);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 1.0f);
}

} // namespace
