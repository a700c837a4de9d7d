#pragma once

// What the request dispatcher needs of the host's media services to answer
// a device's video requests: playback conversions and their playable copies,
// and descriptions of a clip's container and codecs, cached per photo. The
// host media services implement it; the host model hands it out.
//
// Main thread only.

#include "PaxellonKit/Core/CollectionEditMessages.h"
#include "PaxellonKit/Core/MediaDescription.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pax {

class UniqueFd;
class ProfessionalPlaybackProxyLease;
class ScopedAccess;
struct Photo;

// A photo's original, checked: a regular file beneath its archive's folder
// reached through no link. `opened` is that file, open for as long as this
// is kept; `access` keeps the archive's folder readable.
struct ClipSource {
    std::filesystem::path file;
    std::shared_ptr<ScopedAccess> access;
    std::shared_ptr<UniqueFd> opened;
};

// A finished playable copy, and what keeps it from being pruned while it streams.
struct PlayableCopy {
    std::filesystem::path file;
    std::shared_ptr<ProfessionalPlaybackProxyLease> retention;
};

class RemoteMediaServices {
public:
    virtual ~RemoteMediaServices() = default;

    // Resolves the clip's original when a conversion starts; throws the dispatcher's refusal.
    using SourceResolver = std::function<QCoro::Task<ClipSource>()>;

    // Starts or joins the photo's conversion for the device `peer` and tells
    // where it stands; never fails.
    virtual QCoro::Task<PlaybackStatusDTO> preparePlayback(std::int64_t photoID, std::string peer,
                                                           std::optional<double> durationSeconds,
                                                           SourceResolver source) = 0;
    // The finished copy of the photo's conversion while it exists.
    virtual std::optional<PlayableCopy> readyPlayableCopy(std::int64_t photoID) = 0;
    // The key a photo's description is cached under.
    virtual std::string descriptionKey(const Photo& photo) = 0;
    virtual std::optional<MediaDescriptionDTO> cachedDescription(const std::string& key) = 0;
    // Probes the file, caches the answer under the key and answers it.
    virtual QCoro::Task<MediaDescriptionDTO> describe(std::string key, std::filesystem::path file,
                                                      std::string fileExtension) = 0;
};

}  // namespace pax
