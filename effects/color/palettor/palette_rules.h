// The rules that make QM Palettor's built-in palettes: 701 palettes of 256 red, green, blue entries.
// Every palette is a few key colours ("stops") at entry positions, joined by a smooth (or, for the
// striped family, a straight) blend. The families, by palette number:
//
//     0..63     ramps: from dark through one hue of the colour wheel to light, four shapes per hue
//     64..127   spectra: one to four turns around the colour wheel, at four lightness profiles
//     128..223  duotones: a dark tone of one hue to a light tone of another, also reversed and
//               there-and-back
//     224..319  tritones: shadow, midtone and highlight in three related hues
//     320..383  pastels: five light, soft tones, half of them closing the loop
//     384..431  metallics: shadow, body and sheen of twelve metals in one to four bands
//     432..463  heat and nature maps (fire, thermal, ice, toxic, plasma, ocean, lava, aurora), four
//               variants each
//     464..511  neon: one or two bright glows on a dark ground
//     512..559  stripes: three to eight flat bands of alternating light and dark tones
//     560..591  toned monochromes: black to white through a tint, half of them black-white-black
//     592..700  harmonies: four to seven tones drawn from a seeded sequence in analogous,
//               complementary, triadic or split-complementary hues
//
// Palettes 0, 3, 100 and 700 are set by hand on top of their families. Everything is integer
// arithmetic, so the table is the same byte for byte on every platform and compiler.
#pragma once

#include <cstdint>

namespace Palettor {

inline constexpr int32_t kPaletteCount = 701;
inline constexpr int32_t kPaletteEntries = 256;
using PaletteData = uint8_t[kPaletteCount][kPaletteEntries][3];

namespace PaletteRules {

struct Rgb {
    int32_t r, g, b;
};

struct Stop {
    int32_t at; // entry 0..255, stops in ascending order, the first at 0 and the last at 255
    Rgb c;
};

inline constexpr int32_t kMaxStops = 24;

// n / d rounded half away from zero, d > 0.
inline int64_t RoundDiv(int64_t n, int64_t d) { return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d); }

inline int32_t Lerp(int32_t a, int32_t b, int64_t w, int64_t span)
{
    return a + static_cast<int32_t>(RoundDiv(static_cast<int64_t>(b - a) * w, span));
}

inline Rgb Mix(Rgb a, Rgb b, int32_t w, int32_t span)
{
    return {Lerp(a.r, b.r, w, span), Lerp(a.g, b.g, w, span), Lerp(a.b, b.b, w, span)};
}

// A fully saturated hue on a wheel of 1536 steps: 0 red, 256 yellow, 512 green, 768 cyan, 1024 blue,
// 1280 magenta; any integer folds onto the wheel.
inline Rgb Hue(int32_t h)
{
    h %= 1536;
    if (h < 0) {
        h += 1536;
    }
    const int32_t f = h & 255;
    switch (h >> 8) {
    case 0: return {255, f, 0};
    case 1: return {255 - f, 255, 0};
    case 2: return {0, 255, f};
    case 3: return {0, 255 - f, 255};
    case 4: return {f, 0, 255};
    default: return {255, 0, 255 - f};
    }
}

// A hue at saturation 0..255 (0 grey) and lightness 0..255 (0 black, 128 the pure hue, 255 white).
inline Rgb Tone(int32_t h, int32_t sat, int32_t light)
{
    const auto channel = [sat, light](int32_t v) {
        const int32_t s = static_cast<int32_t>(RoundDiv(static_cast<int64_t>(v) * sat + 128 * (255 - sat), 255));
        if (light <= 128) {
            return static_cast<int32_t>(RoundDiv(static_cast<int64_t>(s) * light, 128));
        }
        return s + static_cast<int32_t>(RoundDiv(static_cast<int64_t>(255 - s) * (light - 128), 127));
    };
    const Rgb p = Hue(h);
    return {channel(p.r), channel(p.g), channel(p.b)};
}

// A seeded integer sequence (a linear congruential step through an integer mixer).
struct Sequence {
    uint32_t state;
    uint32_t Next()
    {
        state = state * 1664525u + 1013904223u;
        uint32_t x = state;
        x ^= x >> 16;
        x *= 0x7feb352du;
        x ^= x >> 15;
        x *= 0x846ca68bu;
        x ^= x >> 16;
        return x;
    }
    // lo..hi, both included.
    int32_t Between(int32_t lo, int32_t hi)
    {
        return lo + static_cast<int32_t>(Next() % static_cast<uint32_t>(hi - lo + 1));
    }
};

// Stops being collected for one palette.
struct Stops {
    Stop stop[kMaxStops];
    int32_t count = 0;
    void Add(int32_t at, Rgb c)
    {
        if (count < kMaxStops) {
            stop[count++] = Stop{at, c};
        }
    }
};

// Fills one palette from its stops: a smooth step (3w² - 2w³) between neighbouring stops, or a straight
// line when `smooth` is false. Two stops at one entry make a hard edge.
inline void Paint(uint8_t (&palette)[kPaletteEntries][3], const Stops& s, bool smooth)
{
    for (int32_t j = 0; j < kPaletteEntries; ++j) {
        int32_t i = 0;
        while (i < s.count - 2 && j >= s.stop[i + 1].at) {
            ++i;
        }
        const Stop& a = s.stop[i];
        const Stop& b = s.stop[i + 1];
        const int64_t span = b.at - a.at;
        Rgb c = b.c;
        if (span > 0) {
            int64_t w = j - a.at;
            w = w < 0 ? 0 : (w > span ? span : w);
            const int64_t weight = smooth ? w * w * (3 * span - 2 * w) : w;
            const int64_t whole = smooth ? span * span * span : span;
            c = Rgb{Lerp(a.c.r, b.c.r, weight, whole), Lerp(a.c.g, b.c.g, weight, whole),
                    Lerp(a.c.b, b.c.b, weight, whole)};
        }
        const auto byte = [](int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
        palette[j][0] = byte(c.r);
        palette[j][1] = byte(c.g);
        palette[j][2] = byte(c.b);
    }
}

// Stops spread evenly over the palette.
inline Stops Even(const Rgb* colours, int32_t n)
{
    Stops s;
    for (int32_t i = 0; i < n; ++i) {
        s.Add(i * 255 / (n - 1), colours[i]);
    }
    return s;
}

inline Stops Ramp(int32_t k)
{
    const int32_t h = k * 24;
    Stops s;
    switch (k & 3) {
    case 0:
        s.Add(0, Tone(h, 255, 0));
        s.Add(128, Tone(h, 255, 128));
        s.Add(255, Tone(h, 255, 255));
        break;
    case 1:
        s.Add(0, Tone(h, 230, 12));
        s.Add(170, Tone(h, 255, 128));
        s.Add(255, Tone(h + 96, 255, 200));
        break;
    case 2:
        s.Add(0, Tone(h, 200, 30));
        s.Add(110, Tone(h, 220, 128));
        s.Add(255, Tone(h - 64, 180, 232));
        break;
    default:
        s.Add(0, Tone(h, 200, 245));
        s.Add(128, Tone(h, 255, 128));
        s.Add(255, Tone(h, 255, 8));
        break;
    }
    return s;
}

// Spectra are computed entry by entry rather than from stops.
inline void Spectrum(uint8_t (&palette)[kPaletteEntries][3], int32_t k)
{
    const int32_t turns = 1 + (k & 3);
    const int32_t start = (k * 389) % 1536;
    const int32_t direction = ((k >> 2) & 1) ? -1 : 1;
    const int32_t profile = (k >> 4) & 3;
    for (int32_t j = 0; j < kPaletteEntries; ++j) {
        const int32_t h = start + direction * j * turns * 6;
        int32_t light = 128;
        int32_t sat = 255;
        if (profile == 1) {
            light = 96;
        } else if (profile == 2) {
            light = 176;
            sat = 200;
        } else if (profile == 3) {
            const int32_t tri = j < 128 ? j : 255 - j; // 0..127..0
            light = 60 + tri * 150 / 127;
        }
        const Rgb c = Tone(h, sat, light);
        palette[j][0] = static_cast<uint8_t>(c.r);
        palette[j][1] = static_cast<uint8_t>(c.g);
        palette[j][2] = static_cast<uint8_t>(c.b);
    }
}

inline Stops Duotone(int32_t k)
{
    const int32_t h1 = (k * 949) % 1536;
    const int32_t h2 = h1 + 256 + (k % 5) * 128;
    const Rgb dark = Tone(h1, 220, 28);
    const Rgb middle = Mix(Tone(h1, 200, 110), Tone(h2, 200, 150), 1, 2);
    const Rgb light = Tone(h2, 180, 225);
    Stops s;
    switch (k % 3) {
    case 0:
        s.Add(0, dark);
        s.Add(128, middle);
        s.Add(255, light);
        break;
    case 1:
        s.Add(0, light);
        s.Add(128, middle);
        s.Add(255, dark);
        break;
    default:
        s.Add(0, dark);
        s.Add(80, middle);
        s.Add(150, light);
        s.Add(255, Tone(h1, 200, 60));
        break;
    }
    return s;
}

inline Stops Tritone(int32_t k)
{
    const int32_t h1 = (k * 577) % 1536;
    const int32_t h2 = h1 + 512 + (k % 3) * 64;
    const int32_t h3 = h2 + 384;
    const int32_t shift = (k & 1) ? 24 : 0;
    Stops s;
    s.Add(0, Tone(h1, 200, 35));
    s.Add(96 - shift, Tone(h1, 220, 90));
    s.Add(160 + shift, Tone(h2, 220, 140));
    s.Add(255, Tone(h3, 160, 220));
    return s;
}

inline Stops Pastel(int32_t k)
{
    const int32_t h0 = (k * 613) % 1536;
    const int32_t step = 256 + (k & 3) * 96;
    Rgb colours[5];
    for (int32_t i = 0; i < 5; ++i) {
        colours[i] = Tone(h0 + i * step, 110 + (i * 37) % 60, 195 + (i * 13) % 30);
    }
    if ((k & 1) == 0) {
        colours[4] = colours[0]; // closes the loop, for cycling
    }
    return Even(colours, 5);
}

inline Stops Metallic(int32_t k)
{
    // Shadow, body and sheen of each metal.
    static constexpr Rgb kMetals[12][3] = {
        {{70, 45, 5}, {212, 175, 55}, {255, 240, 180}},   // gold
        {{60, 62, 66}, {192, 192, 196}, {250, 250, 252}}, // silver
        {{60, 25, 10}, {184, 115, 51}, {255, 200, 160}},  // copper
        {{55, 35, 15}, {205, 127, 50}, {245, 215, 150}},  // bronze
        {{70, 55, 20}, {181, 166, 66}, {250, 240, 170}},  // brass
        {{20, 24, 30}, {160, 170, 180}, {255, 255, 255}}, // chrome
        {{90, 45, 45}, {183, 110, 121}, {255, 215, 210}}, // rose gold
        {{20, 22, 25}, {83, 86, 90}, {190, 195, 200}},    // gunmetal
        {{80, 80, 75}, {229, 228, 226}, {255, 255, 250}}, // platinum
        {{20, 30, 60}, {90, 110, 160}, {210, 225, 255}},  // anodised titanium
        {{50, 52, 50}, {150, 152, 145}, {225, 225, 220}}, // pewter
        {{30, 35, 45}, {113, 121, 126}, {220, 228, 235}}, // steel
    };
    const Rgb* m = kMetals[k % 12];
    const int32_t bands = 1 + k / 12;
    Stops s;
    for (int32_t b = 0; b < bands; ++b) {
        const int32_t base = b * 256 / bands;
        const int32_t width = 256 / bands;
        s.Add(base, m[0]);
        s.Add(base + width / 4, m[1]);
        s.Add(base + width / 2, m[2]);
        s.Add(base + width * 3 / 4, m[1]);
    }
    s.Add(255, m[0]);
    return s;
}

inline Stops HeatMap(int32_t k)
{
    static constexpr Rgb kMaps[8][5] = {
        {{0, 0, 0}, {128, 0, 0}, {255, 64, 0}, {255, 200, 0}, {255, 255, 200}},        // fire
        {{0, 0, 0}, {48, 0, 140}, {200, 0, 160}, {255, 60, 0}, {255, 230, 40}},        // thermal
        {{0, 0, 0}, {0, 20, 80}, {0, 120, 200}, {120, 220, 255}, {255, 255, 255}},     // ice
        {{0, 0, 0}, {20, 60, 0}, {90, 200, 0}, {220, 255, 80}, {255, 255, 220}},       // toxic
        {{13, 8, 135}, {126, 3, 168}, {204, 71, 120}, {248, 149, 64}, {240, 249, 33}}, // plasma
        {{0, 10, 30}, {0, 60, 110}, {0, 140, 160}, {110, 210, 200}, {230, 250, 245}},  // ocean
        {{20, 0, 0}, {100, 10, 0}, {220, 60, 0}, {255, 150, 30}, {60, 10, 0}},         // lava
        {{5, 10, 30}, {20, 120, 80}, {80, 230, 150}, {120, 60, 200}, {10, 10, 40}},    // aurora
    };
    const Rgb* m = kMaps[k % 8];
    Stops s;
    switch (k / 8) {
    case 0: s = Even(m, 5); break;
    case 1:
        for (int32_t i = 0; i < 5; ++i) {
            s.Add(i * 255 / 4, m[4 - i]);
        }
        break;
    case 2: // up and back down
        for (int32_t i = 0; i < 5; ++i) {
            s.Add(i * 32, m[i]);
        }
        s.Add(192, m[2]);
        s.Add(255, m[0]);
        break;
    default: // the dark end drawn out
        s.Add(0, m[0]);
        s.Add(100, m[1]);
        s.Add(170, m[2]);
        s.Add(220, m[3]);
        s.Add(255, m[4]);
        break;
    }
    return s;
}

inline Stops Neon(int32_t k)
{
    const int32_t ha = (k * 331) % 1536;
    const int32_t hb = ha + 512 + (k & 3) * 128;
    const Rgb ground = Tone(ha, 180, 14);
    const int32_t p1 = 40 + (k * 37) % 60;
    const int32_t p2 = 170 + (k * 53) % 50;
    Stops s;
    s.Add(0, ground);
    s.Add(p1 - 30, ground);
    s.Add(p1, Tone(ha, 255, 150));
    s.Add(p1 + 30, ground);
    if (k & 1) {
        s.Add(p2 - 30, ground);
        s.Add(p2, Tone(hb, 255, 160));
        s.Add(p2 + 30, ground);
    }
    s.Add(255, ground);
    return s;
}

inline Stops Stripes(int32_t k)
{
    const int32_t n = 3 + k % 6;
    const int32_t h0 = (k * 463) % 1536;
    const int32_t step = 160 + (k / 6) * 80;
    Stops s;
    for (int32_t i = 0; i < n; ++i) {
        const Rgb c = Tone(h0 + i * step, 170 + (i * 29) % 80, (i & 1) ? 175 : 75);
        s.Add(i * 256 / n, c);
        s.Add((i + 1) * 256 / n - 1, c);
    }
    return s;
}

inline Stops Monochrome(int32_t k)
{
    const int32_t h = (k * 193) % 1536;
    const int32_t strength = 40 + (k & 3) * 50;
    Stops s;
    if (k < 16) {
        s.Add(0, Tone(h, strength, 6));
        s.Add(128, Tone(h, strength, 128));
        s.Add(255, Tone(h, strength / 2, 250));
    } else {
        s.Add(0, Tone(h, strength, 6));
        s.Add(64, Tone(h, strength, 110));
        s.Add(128, Tone(h, strength / 2, 250));
        s.Add(192, Tone(h, strength, 110));
        s.Add(255, Tone(h, strength, 6));
    }
    return s;
}

inline Stops Harmony(int32_t k)
{
    Sequence seq{static_cast<uint32_t>(0x9E3779B9u ^ static_cast<uint32_t>(k * 7919))};
    const int32_t h = seq.Between(0, 1535);
    const int32_t n = seq.Between(4, 7);
    int32_t hues[4] = {h, h, h, h};
    switch (k & 3) {
    case 0:
        hues[1] = h + 128;
        hues[2] = h - 128;
        hues[3] = h + 256;
        break; // analogous
    case 1:
        hues[1] = h + 768;
        hues[2] = h + 64;
        hues[3] = h + 832;
        break; // complementary
    case 2:
        hues[1] = h + 512;
        hues[2] = h + 1024;
        hues[3] = h + 256;
        break; // triadic
    default:
        hues[1] = h + 640;
        hues[2] = h + 896;
        hues[3] = h + 128;
        break; // split complementary
    }
    Stops s;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t at = i == 0 ? 0 : (i == n - 1 ? 255 : i * 255 / (n - 1) + seq.Between(-12, 12));
        const int32_t light = (i & 1) ? seq.Between(150, 215) : seq.Between(40, 110);
        s.Add(at, Tone(hues[seq.Between(0, 3)], seq.Between(120, 255), light));
    }
    if (k % 3 == 0) {
        s.stop[n - 1].c = s.stop[0].c; // closes the loop, for cycling
    }
    return s;
}

// The hand-set palettes.
inline void SetByHand(PaletteData& out)
{
    // 0: glacier water to moss.
    Stops p0;
    p0.Add(0, {185, 234, 235});
    p0.Add(70, {90, 170, 190});
    p0.Add(120, {30, 70, 90});
    p0.Add(190, {160, 150, 110});
    p0.Add(255, {93, 89, 56});
    Paint(out[0], p0, true);
    // 3: dark umber up to parchment, settling on olive.
    Stops p3;
    p3.Add(0, {16, 9, 9});
    p3.Add(64, {164, 141, 121});
    p3.Add(128, {150, 108, 81});
    p3.Add(192, {186, 160, 118});
    p3.Add(255, {116, 105, 71});
    Paint(out[3], p3, true);
    // 100: a warm ramp from orange to pale yellow and down to rust.
    Stops p100;
    p100.Add(0, {255, 128, 0});
    p100.Add(128, {255, 255, 128});
    p100.Add(255, {198, 64, 0});
    Paint(out[100], p100, true);
    // 700: forest floor.
    Stops p700;
    p700.Add(0, {0, 68, 38});
    p700.Add(80, {34, 139, 34});
    p700.Add(150, {154, 205, 50});
    p700.Add(210, {240, 230, 140});
    p700.Add(255, {0, 100, 60});
    Paint(out[700], p700, true);
}

} // namespace PaletteRules

// Writes every palette into `out`.
inline void BuildPalettes(PaletteData& out)
{
    using namespace PaletteRules;
    for (int32_t p = 0; p < kPaletteCount; ++p) {
        if (p < 64) {
            Paint(out[p], Ramp(p), true);
        } else if (p < 128) {
            Spectrum(out[p], p - 64);
        } else if (p < 224) {
            Paint(out[p], Duotone(p - 128), true);
        } else if (p < 320) {
            Paint(out[p], Tritone(p - 224), true);
        } else if (p < 384) {
            Paint(out[p], Pastel(p - 320), true);
        } else if (p < 432) {
            Paint(out[p], Metallic(p - 384), true);
        } else if (p < 464) {
            Paint(out[p], HeatMap(p - 432), true);
        } else if (p < 512) {
            Paint(out[p], Neon(p - 464), true);
        } else if (p < 560) {
            Paint(out[p], Stripes(p - 512), false);
        } else if (p < 592) {
            Paint(out[p], Monochrome(p - 560), true);
        } else {
            Paint(out[p], Harmony(p - 592), true);
        }
    }
    SetByHand(out);
}

// The table of the running process: built on first use (once, also when several threads ask at
// once), read-only from then on.
const PaletteData& PaletteTable();

} // namespace Palettor
