// Checks and copies of worlds that the services share.
#include "host/pixels.h"

#include <cstring>

namespace host::detail {

bool Overlap(const PF_EffectWorld* a, const PF_EffectWorld* b)
{
    const auto begin = [](const PF_EffectWorld* w) { return reinterpret_cast<uintptr_t>(w->data); };
    const auto end = [](const PF_EffectWorld* w) {
        return reinterpret_cast<uintptr_t>(w->data) +
               static_cast<uintptr_t>(w->rowbytes) * static_cast<uintptr_t>(w->height);
    };
    return begin(a) < end(b) && begin(b) < end(a);
}

Image Snapshot(const PF_EffectWorld* w)
{
    // For the length of an effect's call, on top of the memory budget as its worlds are.
    const UnchargedMemory onTop;
    Image image = Image::Unfilled(w->width, w->height, IsDeepWorld(w));
    const size_t used = static_cast<size_t>(w->width) * (IsDeepWorld(w) ? 8 : 4);
    for (int32_t y = 0; y < w->height; ++y) {
        std::memcpy(image.data() + static_cast<size_t>(y) * image.rowbytes(),
                    reinterpret_cast<const char*>(w->data) + static_cast<int64_t>(y) * w->rowbytes, used);
    }
    return image;
}

bool ValidWorld(const PF_EffectWorld* w)
{
    return w != nullptr && w->data != nullptr && w->width > 0 && w->height > 0 &&
           static_cast<int64_t>(w->rowbytes) >= static_cast<int64_t>(w->width) * (IsDeepWorld(w) ? 8 : 4);
}

} // namespace host::detail
