#pragma once

// Where a session's preview loader and render cache fetch pictures from the
// host: the session implements it over its media connection. A request whose
// token fires is cancelled on the host too, and ends at once.

#include "PaxellonKit/Core/Bytes.h"
#include "Platform/Cancellation.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace pax {

class MediaFetching {
public:
    virtual ~MediaFetching() = default;
    // Previews of at most 200 photos, AVIF where this computer decodes it.
    virtual QCoro::Task<std::map<std::int64_t, Bytes>> previewBatch(std::vector<std::int64_t> ids,
                                                                    CancellationToken token) = 0;
    // The same, JPEG only.
    virtual QCoro::Task<std::map<std::int64_t, Bytes>> jpegPreviewBatch(std::vector<std::int64_t> ids,
                                                                        CancellationToken token) = 0;
    // A render whose longer side is at most `maxPixel`; none when the host sent no bytes.
    virtual QCoro::Task<std::optional<Bytes>> render(std::int64_t photoID, std::int64_t maxPixel,
                                                     CancellationToken token) = 0;
};

}  // namespace pax
