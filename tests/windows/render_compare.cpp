// Compares the Linux and the Windows render of one command, which must be the same file byte for
// byte. On a difference it says where: the first differing pixel (row by row), how many pixels differ
// and by how much at most, or, when every pixel is equal, the first differing byte of the files.
//
//     render_compare NAME LINUX.png WINDOWS.png
//
// Exit status 0 equal, 1 different, 2 a file cannot be read.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "host/image.h"
#include "host/png.h"

namespace {

std::vector<uint8_t> ReadBytes(const std::string& path, bool* ok)
{
    std::ifstream in(path, std::ios::binary);
    *ok = static_cast<bool>(in);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Describe(const host::Image& image)
{
    return std::to_string(image.width()) + "x" + std::to_string(image.height()) + " at " + (image.deep() ? "16" : "8") +
           " bits";
}

// A pixel as red, green, blue, alpha (16-bit values on the host's 0..32768 scale).
std::vector<int> Channels(const host::Image& image, int32_t x, int32_t y)
{
    if (image.deep()) {
        const PF_Pixel16& p = image.At16(x, y);
        return {p.red, p.green, p.blue, p.alpha};
    }
    const PF_Pixel& p = image.At8(x, y);
    return {p.red, p.green, p.blue, p.alpha};
}

std::string Text(const std::vector<int>& c)
{
    return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + "," + std::to_string(c[3]);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: render_compare NAME LINUX.png WINDOWS.png\n";
        return 2;
    }
    const std::string name = argv[1];
    const std::string linuxPath = argv[2];
    const std::string windowsPath = argv[3];
    const std::string what = "render " + name + ": ";

    bool readLinux = false, readWindows = false;
    const std::vector<uint8_t> a = ReadBytes(linuxPath, &readLinux);
    const std::vector<uint8_t> b = ReadBytes(windowsPath, &readWindows);
    if (!readLinux || !readWindows) {
        std::cerr << what << "cannot read " << (readLinux ? windowsPath : linuxPath) << "\n";
        return 2;
    }
    if (a == b) {
        std::cout << what << "the Windows file equals the Linux file (" << a.size() << " bytes)\n";
        return 0;
    }

    host::Image linuxImage, windowsImage;
    std::string error;
    if (!host::ReadPngNative(linuxPath, &linuxImage, &error) ||
        !host::ReadPngNative(windowsPath, &windowsImage, &error)) {
        std::cerr << what << "the files differ, and " << error << "\n";
        return 1;
    }
    if (linuxImage.width() != windowsImage.width() || linuxImage.height() != windowsImage.height() ||
        linuxImage.deep() != windowsImage.deep()) {
        std::cerr << what << "the Linux render is " << Describe(linuxImage) << ", the Windows render "
                  << Describe(windowsImage) << "\n";
        return 1;
    }
    int64_t differing = 0;
    int largest = 0;
    std::string first;
    for (int32_t y = 0; y < linuxImage.height(); ++y) {
        for (int32_t x = 0; x < linuxImage.width(); ++x) {
            const std::vector<int> l = Channels(linuxImage, x, y);
            const std::vector<int> w = Channels(windowsImage, x, y);
            if (l == w) {
                continue;
            }
            for (size_t k = 0; k < l.size(); ++k) {
                largest = std::max(largest, std::abs(l[k] - w[k]));
            }
            if (differing++ == 0) {
                first = "(" + std::to_string(x) + ", " + std::to_string(y) + "): Linux RGBA " + Text(l) +
                        ", Windows RGBA " + Text(w);
            }
        }
    }
    if (differing == 0) {
        size_t at = 0;
        while (at < a.size() && at < b.size() && a[at] == b[at]) {
            ++at;
        }
        std::cerr << what << "equal pixels, but the files differ from byte " << at << " on (" << a.size() << " and "
                  << b.size() << " bytes): the PNG encoding differs\n";
        return 1;
    }
    std::cerr << what << "the Windows render differs from the Linux render (" << Describe(linuxImage)
              << "): first differing pixel " << first << "; " << differing << " pixel(s) differ, by at most " << largest
              << "\n";
    return 1;
}
