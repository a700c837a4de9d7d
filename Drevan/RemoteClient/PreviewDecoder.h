#pragma once

// Turns the preview bytes a host sent (JPEG, or AVIF when asked for) into
// small images for the remote grid, off the main thread, and says what each
// costs in memory. A serial engine: one decoder per process, whose batches run
// one after another on its own serial queue of the remote-preview decode pool.
//
// Bytes come from another computer: a header that claims more pixels than a
// preview can have is refused from the header, before the decoder takes any
// pixel memory, so that a few hostile bytes cannot ask for gigabytes.

#include "PaxellonKit/Core/Bytes.h"
#include "Platform/SerialExecutor.h"

#include <QImage>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace pax {

struct DecodedPreview {
    QImage image;           // 32 bits a pixel, no alpha
    std::int64_t cost = 0;  // bytes per line × height + encoded bytes + 16,384
};

class PreviewDecoder {
public:
    using Item = std::pair<std::int64_t, Bytes>;
    using Result = std::pair<std::int64_t, DecodedPreview>;

    static constexpr int previewSide = 256;
    static constexpr std::size_t batchLimit = 8;
    static constexpr std::int64_t costAllowance = 16'384;

    // What a header says about the picture's size, read without decoding.
    struct HeaderSize {
        enum class Kind { unknown, size, malformed };
        Kind kind = Kind::unknown;
        std::int64_t width = 0;
        std::int64_t height = 0;
    };

    static PreviewDecoder& shared();

    // Decodes the items in order on the decoder's queue and continues in the
    // caller's context; items that do not decode are left out. Callers hand at
    // most `batchLimit` items; more are decoded all the same.
    QCoro::Task<std::vector<Result>> decode(std::vector<Item> items);

    // Whether the bytes are an AVIF still image (an "avif" brand in the ftyp box).
    static bool isAVIF(std::span<const std::uint8_t> bytes) noexcept;
    // Whether this computer decodes AVIF previews: a small AVIF decoded once.
    static bool canDecodeAVIF();
    static bool decodesAVIF() { return canDecodeAVIF(); }

    // One preview, on the calling thread.
    static std::optional<DecodedPreview> decodePreview(std::span<const std::uint8_t> bytes);
    // At most `previewSide` on the longer side, never enlarged; none for a null image.
    static QImage scaledToFit(const QImage& image);
    // The size a JPEG, PNG, GIF or WebP header claims (for GIF the largest
    // extent of the screen and of every frame); `unknown` for other formats,
    // `malformed` when such a header is cut short or claims no size.
    static HeaderSize headerSize(std::span<const std::uint8_t> bytes) noexcept;

private:
    PreviewDecoder();
    SerialExecutor queue_;
};

}  // namespace pax
