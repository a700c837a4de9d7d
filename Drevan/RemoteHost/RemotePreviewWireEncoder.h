#pragma once

// Stored previews made decodable for a paired device before a batch goes out:
// JPEG, HEIC and HEIF pass byte for byte, AVIF passes when the device takes it
// and becomes a small JPEG otherwise; anything else fails the batch. Batches of
// every device run one after another on one serial executor over the
// wire-preview pool, never in parallel; within a batch, its conversions share
// that pool's threads.

#include "Platform/Cancellation.h"
#include "RemoteHost/RemoteHostServices.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace pax {

class RemotePreviewWireEncoder {
public:
    // One preview, one converted preview, and a batch's total are held to this.
    static constexpr std::size_t byteLimit = 16'777'216;

    // An AVIF preview made a JPEG; absent: the stored-preview converter's.
    using Conversion = std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t>)>;

    // The same ids with bytes the device decodes, walked in ascending id.
    // Throws PreviewDeliveryError (tooLarge, unsupportedOrInvalidImage), the
    // JPEG conversion's PreviewConversionError, or CancelledError when
    // `cancellation` fires before the batch ends (a preview being converted is
    // finished first, and no other is begun).
    static QCoro::Task<PreviewTable> compatible(PreviewTable previews, bool acceptsAVIF,
                                                CancellationToken cancellation = {}, Conversion toJPEG = {});

    // The image type the bytes' header names: "public.jpeg", "public.avif",
    // "public.heic", "public.heif"; none for anything else (image sequences too).
    static std::optional<std::string_view> imageTypeIdentifier(std::span<const std::uint8_t> bytes);
};

}  // namespace pax
