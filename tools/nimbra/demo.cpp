// nimbra demo: every installed effect with its defaults on the test card, as one contact sheet.
#include <algorithm>
#include <iostream>

#include "host/output.h"
#include "tools/nimbra/commands.h"
#include "tools/nimbra/stop.h"
#include "tools/nimbra/testcard.h"

namespace nimbra {

namespace {

// The test card is made at this size, and PlaceTile writes exactly this area, so an effect output
// larger than the card is cropped to it and a smaller one leaves checkerboard around it.
constexpr int32_t kTileWidth = 320;
constexpr int32_t kTileHeight = 180;
constexpr int32_t kLabelHeight = 22;
constexpr int32_t kGap = 10;
// With N effects there are N + 1 tiles; columns are min(8, N + 1), so 20 effects give 21 tiles in
// 8 columns and 3 rows.
constexpr int32_t kMaxColumns = 8;

// PF_Pixel is listed alpha first, then red, green and blue; all three colours here are opaque.
const PF_Pixel kBackground{255, 32, 32, 32};
const PF_Pixel kLabelColor{255, 225, 225, 225};
const PF_Pixel kErrorColor{255, 255, 80, 80};

// `tile` over a checkerboard (so that transparency shows), placed with its top left at (left, top).
void PlaceTile(host::Image& sheet, const host::Image& tile, int32_t left, int32_t top)
{
    // Every pixel of the tile area is written whatever the size of `tile`, so an empty image gives
    // a plain checkerboard, which is how a failed tile starts.
    for (int32_t y = 0; y < kTileHeight; ++y) {
        for (int32_t x = 0; x < kTileWidth; ++x) {
            // Checker squares are 10 pixels wide, alternating grey levels 160 and 100.
            const uint8_t check = ((x / 10) + (y / 10)) % 2 ? 160 : 100;
            PF_Pixel out{255, check, check, check};
            if (x < tile.width() && y < tile.height()) {
                const PF_Pixel& p = tile.At8(x, y);
                auto over = [&](uint8_t c) {
                    // Blends each channel over the checker by the pixel's alpha and rounds to
                    // nearest: red 200 at alpha 128 over 100 gives (25600 + 12700 + 127) / 255 =
                    // 150.
                    return static_cast<uint8_t>((c * p.alpha + check * (255 - p.alpha) + 127) / 255);
                };
                out = PF_Pixel{255, over(p.red), over(p.green), over(p.blue)};
            }
            sheet.At8(left + x, top + y) = out;
        }
    }
}

// Draws both diagonals of the tile, 3 pixels thick; x runs 0 to 319 and y = x * 179 / 319 runs 0
// to 179, and the second line mirrors it vertically.
void CrossTile(host::Image& sheet, int32_t left, int32_t top)
{
    for (int32_t x = 0; x < kTileWidth; ++x) {
        const int32_t y = x * (kTileHeight - 1) / (kTileWidth - 1);
        for (int32_t t = -1; t <= 1; ++t) {
            // The clamp keeps the thick lines inside the tile at its top and bottom rows.
            const int32_t a = std::clamp(y + t, 0, kTileHeight - 1);
            const int32_t b = std::clamp(kTileHeight - 1 - y + t, 0, kTileHeight - 1);
            sheet.At8(left + x, top + a) = kErrorColor;
            sheet.At8(left + x, top + b) = kErrorColor;
        }
    }
}

// Draws the text centred under the tile in the label strip, at scale 2 when it fits the tile width
// and at scale 1 otherwise; text still too wide starts at the tile's left edge.
void Label(host::Image& sheet, const std::string& text, int32_t left, int32_t top, PF_Pixel color)
{
    const int scale = TextWidth(text, 2) <= kTileWidth ? 2 : 1;
    const int32_t x = left + std::max(0, (kTileWidth - TextWidth(text, scale)) / 2);
    const int32_t y = top + kTileHeight + (kLabelHeight - TextHeight(scale)) / 2;
    DrawText(sheet, x, y, text, color, scale);
}

// Renders one effect with its defaults; false with the reason.
bool RenderDefaults(host::Host& h, const PluginFile& file, const host::Image& card, host::Image* output,
                    std::string* reason)
{
    // Given `reason`, LoadEffect reports a refusal or setup failure here instead of throwing, so
    // one bad effect does not stop the sheet.
    const LoadedEffect loaded = LoadEffect(h, file.path, reason);
    if (!loaded.effect) {
        return false;
    }
    host::RenderRequest request;
    request.input = host::LayerSource::Still(card);
    // An 8-bit render matches the 8-bit card and the At8 reads in PlaceTile.
    request.deep = false;
    host::RenderResult result = loaded.effect->Render(request);
    if (result.err != PF_Err_NONE) {
        *reason = "render failed: " + host::ErrorName(result.err);
        return false;
    }
    // A render that returns without giving back everything it took counts as failed, and its
    // reason names each item, for example "the render did not give back A, B".
    if (!result.leaks.empty()) {
        *reason = "the render did not give back";
        for (size_t i = 0; i < result.leaks.size(); ++i) {
            *reason += (i ? ", " : " ") + result.leaks[i];
        }
        return false;
    }
    *output = std::move(result.output);
    return true;
}

int Demo(const Args& args)
{
    std::string path = "demo.png";
    for (size_t i = 0; i < args.size(); ++i) {
        if (IsOption(args[i], "--output", "-o")) {
            path = OptionValue(args, &i, "--output");
        } else {
            UnknownArgument("demo", args[i]);
        }
    }
    // The output path is checked before any effect is loaded, so a bad path fails with exit 2
    // without rendering.
    host::platform::OutputTarget target;
    std::string error;
    if (!host::CheckOutput(path, &target, &error)) {
        Fail(error);
    }
    const std::vector<PluginFile> plugins = InstalledPlugins();
    if (plugins.empty()) {
        Fail("no effects found (looked in NIMBRA_PLUGIN_PATH, next to this program and in the build tree)");
    }

    // One more tile than effects, for the unprocessed card in the first cell.
    const int32_t tiles = static_cast<int32_t>(plugins.size()) + 1;
    const int32_t columns = std::min(kMaxColumns, tiles);
    // Rounds up: 9 tiles in 8 columns need 2 rows.
    const int32_t rows = (tiles + columns - 1) / columns;
    const int32_t cellWidth = kTileWidth + kGap;
    const int32_t cellHeight = kTileHeight + kLabelHeight + kGap;
    // Each cell adds one gap after its tile and label, plus one gap at the left and top: 3 tiles
    // give 10 + 3 * 330 = 1000 by 10 + 212 = 222 pixels.
    host::Image sheet(kGap + columns * cellWidth, kGap + rows * cellHeight, false);
    sheet.Fill8(kBackground);

    const host::Image card = TestCard(kTileWidth, kTileHeight, false);
    // One host serves every effect in turn.
    host::Host h;
    std::vector<std::string> failures;
    for (int32_t t = 0; t < tiles; ++t) {
        const int32_t left = kGap + (t % columns) * cellWidth;
        const int32_t top = kGap + (t / columns) * cellHeight;
        if (t == 0) {
            PlaceTile(sheet, card, left, top);
            Label(sheet, "Original", left, top, kLabelColor);
            continue;
        }
        // Tile 0 is the card, so tile t shows effect t - 1.
        const PluginFile& file = plugins[t - 1];
        host::Image output;
        std::string reason;
        if (RenderDefaults(h, file, card, &output, &reason)) {
            PlaceTile(sheet, output, left, top);
            Label(sheet, file.pipl.name, left, top, kLabelColor);
        } else {
            // A failed effect still takes its place: checkerboard, a red cross and a red label.
            PlaceTile(sheet, host::Image(), left, top);
            CrossTile(sheet, left, top);
            Label(sheet, file.pipl.name + " (failed)", left, top, kErrorColor);
            // Reasons are kept and printed only after the sheet is written.
            failures.push_back(file.pipl.name + ": " + reason);
        }
        // A signal cancels the render at hand: no tile is crossed out for it.
        FailIfStopped();
    }

    // Once the sheet is written beside its name, a signal no longer stops the command.
    if (!host::WritePng(path, sheet, &error, BeginCommitting)) {
        Fail(error);
    }
    // The sheet is written even when effects failed; the command then lists each reason on stderr
    // and exits with status 1.
    if (!failures.empty()) {
        for (const std::string& f : failures) {
            std::cerr << "nimbra: " << f << "\n";
        }
        throw Failure{kExitEffect, std::to_string(failures.size()) + " of " + std::to_string(plugins.size()) +
                                       " effects failed; their tiles are crossed out"};
    }
    return 0;
}

} // namespace

int RunDemo(const Args& args)
{
    return RunStoppable([&] { return Demo(args); });
}

} // namespace nimbra
