#include "Previews/ImageLibrary.h"

#include <vips/vips.h>
// After vips.h, which it needs.
#include <vips/vector.h>

#include <mutex>

namespace pax {

bool initialiseImageLibraries() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        if (VIPS_INIT("paxellon") != 0) return;
        // Files come from anywhere: keep loaders that libvips marks untrusted
        // (ImageMagick, raw pixel loaders, ...) out of reach.
        vips_block_untrusted_set(TRUE);
        // Cached loads are keyed by file name or buffer address; a re-indexed
        // file with the same name must never come back from the cache.
        vips_cache_set_max(0);
        // With the cache off every resize compiles its liborc programs anew,
        // and liborc's code memory is not safe when several threads do that at
        // once (heap corruption and crashes under concurrent thumbnails). The
        // plain C paths cost nothing measurable here.
        vips_vector_set_enabled(FALSE);
        ready = true;
    });
    return ready;
}

}  // namespace pax
