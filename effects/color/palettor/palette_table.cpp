#include "effects/color/palettor/palette_rules.h"

namespace Palettor {

const PaletteData& PaletteTable()
{
    static PaletteData table;
    static const bool built = (BuildPalettes(table), true); // once per process, thread-safe
    static_cast<void>(built);
    return table;
}

} // namespace Palettor
