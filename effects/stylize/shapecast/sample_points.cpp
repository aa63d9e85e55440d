// The sample offsets of a shape: a unit figure of radius 0.5 around the origin, transformed by the
// shape's scale, rotation and size, then filled out so that the number of points follows the outline
// length times "Quality".
#include <algorithm>

#include "effects/stylize/shapecast/shapecast.h"
#include "framework/numeric.h"

namespace Shapecast {

namespace {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr Vec2f kStartVector = {0.0f, 0.5f};

struct Transform {
    double scaleX, scaleY;
    double angle;        // degrees
    double sizeX, sizeY; // the size factor over each axis's down-sample factor
    int16_t order;
};

void Scale(const Transform& t, Vec2f& p)
{
    p.x = static_cast<float>(p.x * t.scaleX);
    p.y = static_cast<float>(p.y * t.scaleY);
}

// Scale (first or last, by the order), rotation and size; `last` false stops before the last scale.
Vec2f Apply(const Transform& t, Vec2f p, bool last = true)
{
    if (t.order == kScaleThenRotate) {
        Scale(t, p);
    }
    RotateVector(p, static_cast<float>(t.angle));
    p.x = static_cast<float>(t.sizeX * p.x);
    p.y = static_cast<float>(t.sizeY * p.y);
    if (last && t.order == kRotateThenScale) {
        Scale(t, p);
    }
    return p;
}

// trunc(c) when c exceeds 8, else 8; never more than the table holds.
int32_t RingCount(double c)
{
    if (!(c > 8.0)) {
        return 8;
    }
    return std::min(TruncToInt(c), kMaxSamples);
}

// The points of a turning vector: point i is the start vector turned by i + 1 steps, transformed.
void TurningPoints(Context& ctx, const Transform& t, int32_t n, double stepDegrees)
{
    Vec2f u = kStartVector;
    const float step = static_cast<float>(stepDegrees);
    for (int32_t i = 0; i < n; ++i) {
        RotateVector(u, step);
        ctx.sampleOffsets.points[i] = Apply(t, u);
    }
}

// Two turns from the centre out to the full radius.
void SpiralPoints(Context& ctx, const Transform& t, int32_t n)
{
    Vec2f u = kStartVector;
    const float step = static_cast<float>(720.0 / n);
    for (int32_t i = 0; i < n; ++i) {
        RotateVector(u, step);
        Vec2f p = Apply(t, u, false);
        const float length = static_cast<float>(
            SqrtF(static_cast<float>(static_cast<double>(p.x) * p.x + static_cast<double>(p.y) * p.y)));
        if (length == 0.0f) {
            p = {0.0f, 0.0f}; // a shape of no size: every point at the centre
        } else {
            const float along = static_cast<float>(static_cast<float>(static_cast<double>(i) * length) / (n - 1));
            p.x =
                static_cast<float>(static_cast<float>(p.x / static_cast<double>(length)) * static_cast<double>(along));
            p.y =
                static_cast<float>(static_cast<float>(p.y / static_cast<double>(length)) * static_cast<double>(along));
        }
        if (t.order == kRotateThenScale) {
            Scale(t, p);
        }
        ctx.sampleOffsets.points[i] = p;
    }
}

struct Segment {
    Vec2f a, b;
};

inline constexpr Segment kHatchSegments[] = {{{-0.5f, -0.5f}, {-0.5f, 0.5f}}, {{0.5f, 0.5f}, {0.5f, -0.5f}}};
inline constexpr Segment kCrossHatchSegments[] = {{{-0.5f, -0.25f}, {0.5f, -0.25f}},
                                                  {{-0.5f, 0.25f}, {0.5f, 0.25f}},
                                                  {{-0.25f, -0.5f}, {-0.25f, 0.5f}},
                                                  {{0.25f, -0.5f}, {0.25f, 0.5f}}};
inline constexpr Segment kXSegments[] = {{{-0.5f, -0.5f}, {0.5f, 0.5f}}, {{-0.5f, 0.5f}, {0.5f, -0.5f}}};
inline constexpr Segment kSparkleSegments[] = {{{-0.18f, -0.18f}, {0.18f, 0.18f}},
                                               {{-0.18f, 0.18f}, {0.18f, -0.18f}},
                                               {{0.0f, -0.5f}, {0.0f, 0.5f}},
                                               {{-0.5f, 0.0f}, {0.5f, 0.0f}}};
inline constexpr Segment kBracketCorner[] = {{{-0.5f, -0.5f}, {-0.5f, -0.35f}}, {{-0.5f, -0.5f}, {-0.35f, -0.5f}}};

// The end points of a segment shape's unit figure, in table order; the count.
int32_t UnitSegments(int16_t shape, Vec2f points[16])
{
    const auto put = [&](const Segment* segments, int32_t count) {
        for (int32_t s = 0; s < count; ++s) {
            points[2 * s] = segments[s].a;
            points[2 * s + 1] = segments[s].b;
        }
        return 2 * count;
    };
    switch (shape) {
    case kHatch: return put(kHatchSegments, 2);
    case kCrossHatch: return put(kCrossHatchSegments, 4);
    case kX: return put(kXSegments, 2);
    case kSparkle: return put(kSparkleSegments, 4);
    default: { // kBracket: one corner, then each further corner the one before turned by 90 degrees
        put(kBracketCorner, 2);
        for (int32_t i = 4; i < 16; ++i) {
            points[i] = points[i - 4];
            RotateVector(points[i], 90.0f);
        }
        return 16;
    }
    }
}

// The length of an outline's edge from a to b.
double EdgeLength(const Vec2f& a, const Vec2f& b)
{
    const double dx = static_cast<double>(a.x) - b.x;
    const double dy = static_cast<double>(a.y) - b.y;
    return SqrtF(static_cast<float>(dx * dx + dy * dy));
}

// Points per outline: trunc(trunc(length) x quality), quality as a float, at most the table's size.
int32_t OutlineCount(float length, double quality)
{
    const double c = static_cast<double>(TruncToInt(length)) * static_cast<float>(quality);
    return std::min(TruncToInt(c), kMaxSamples);
}

// Appends k points on the segment from a to b at t = step, 2 step, ... (t accumulated in float).
void AppendAlong(Context& ctx, int32_t& count, const Vec2f a, const Vec2f b, int32_t k, float step)
{
    float t = step;
    for (int32_t i = 0; i < k; ++i) {
        ctx.sampleOffsets.points[count++] = {static_cast<float>(a.x + t * (static_cast<double>(b.x) - a.x)),
                                             static_cast<float>(a.y + t * (static_cast<double>(b.y) - a.y))};
        t = static_cast<float>(static_cast<double>(t) + step);
    }
}

} // namespace

float SegmentPairsLength(const Vec2f* points, int32_t n, double a, double b)
{
    float sum = 0.0f;
    for (int32_t s = 0; s + 1 < n; s += 2) {
        const double dx = a * points[s].x - a * points[s + 1].x;
        const double dy = b * points[s].y - b * points[s + 1].y;
        sum = static_cast<float>(sum + SqrtF(static_cast<float>(dx * dx + dy * dy)));
    }
    return sum;
}

int32_t ResampleOutline(Context& ctx, int32_t n, double quality)
{
    const Vec2f* p = ctx.sampleOffsets.points;
    float perimeter = static_cast<float>(EdgeLength(p[n - 1], p[0]));
    for (int32_t i = 1; i < n; ++i) {
        perimeter = static_cast<float>(perimeter + EdgeLength(p[i - 1], p[i]));
    }
    const int32_t c = OutlineCount(perimeter, quality);
    const int32_t k = (c - n) / n;
    if (k < 0) {
        return n;
    }
    const float step = static_cast<float>(1.0 / (k + 1));
    int32_t count = n;
    for (int32_t j = 1; j <= n; ++j) {
        AppendAlong(ctx, count, p[j - 1], p[j % n], k, step);
    }
    return count;
}

int32_t ResampleSegments(Context& ctx, int32_t n, float length, double quality)
{
    const Vec2f* p = ctx.sampleOffsets.points;
    const int32_t c = OutlineCount(length, quality);
    const int32_t h = n / 2;
    const int32_t k = (c - n) / h;
    if (k < 1) {
        return n;
    }
    const float step = static_cast<float>(1.0 / (k + 1));
    int32_t count = n;
    for (int32_t s = 0; s < h; ++s) {
        AppendAlong(ctx, count, p[2 * s], p[2 * s + 1], k, step);
    }
    return count;
}

void BuildSampleOffsets(Context& ctx, const ShapeSettings& shape)
{
    const double f = ctx.sizeFactor;
    const Transform t = {shape.scaleX,          shape.scaleY,          shape.angle,
                         f / shape.downsampleX, f / shape.downsampleY, ctx.transformOrder};
    const double widest = std::max(shape.scaleX, shape.scaleY);
    Vec2f* points = ctx.sampleOffsets.points;
    int32_t count = 0;
    switch (shape.shape) {
    case kPolygon:
        TurningPoints(ctx, t, shape.sides, 360.0 / shape.sides);
        count = ResampleOutline(ctx, shape.sides, ctx.quality);
        break;
    case kStar: {
        const int32_t n = 2 * shape.sides;
        TurningPoints(ctx, t, n, 360.0 / n);
        for (int32_t i = 0; i < n; i += 2) {
            points[i].x = static_cast<float>(points[i].x * shape.innerRatio);
            points[i].y = static_cast<float>(points[i].y * shape.innerRatio);
        }
        count = ResampleOutline(ctx, n, ctx.quality);
        break;
    }
    case kHatch:
    case kCrossHatch:
    case kBracket:
    case kX:
    case kSparkle: {
        Vec2f unit[16];
        const int32_t n = UnitSegments(shape.shape, unit);
        float length =
            SegmentPairsLength(unit, n, f * shape.scaleX / shape.downsampleX, f * shape.scaleY / shape.downsampleY);
        if (shape.shape == kBracket) {
            length = static_cast<float>(length * 1.1);
        }
        for (int32_t i = 0; i < n; ++i) {
            points[i] = Apply(t, unit[i]);
        }
        count = ResampleSegments(ctx, n, length, ctx.quality);
        break;
    }
    case kSpiral: {
        const double q = ctx.mode >= kBlur ? ctx.quality * 0.5 : ctx.quality;
        const int32_t n = RingCount(q * widest * f * 2.0 * kPi);
        SpiralPoints(ctx, t, n);
        count = n;
        break;
    }
    default: { // kCircle
        const int32_t n = RingCount(ctx.quality * widest * f * kPi);
        TurningPoints(ctx, t, n, 360.0 / n);
        count = n;
        break;
    }
    }

    OffsetExtent extent = {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN};
    for (int32_t i = 0; i < count; ++i) {
        points[i].x = static_cast<float>(points[i].x / static_cast<double>(ctx.pixelAspect));
        const PF_Fixed x = FixedAddHalfTruncated(points[i].x), y = FixedAddHalfTruncated(points[i].y);
        ctx.sampleOffsets.fixed[i] = {x, y};
        extent = {std::min(extent.minX, x), std::max(extent.maxX, x), std::min(extent.minY, y),
                  std::max(extent.maxY, y)};
    }
    ctx.sampleCount = count;
    ctx.offsetExtent = extent;
}

} // namespace Shapecast
