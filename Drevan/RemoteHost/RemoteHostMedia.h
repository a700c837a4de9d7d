#pragma once

// The host's media services as the request dispatcher reaches them: the clip
// describer and the playback conversions, with the proxy cache's lease on a
// finished copy while it streams. The application makes one and hands it to
// the host model; it outlives the model.
//
// Main thread only.

#include "RemoteHost/RemoteMediaDescriber.h"
#include "RemoteHost/RemoteMediaServices.h"
#include "RemoteHost/RemotePlaybackConversions.h"

#include <memory>

namespace pax {

class ProfessionalPlaybackProxyCache;

class RemoteHostMedia final : public RemoteMediaServices {
public:
    // The shared proxy cache, the default probe and converter.
    RemoteHostMedia();
    RemoteHostMedia(std::shared_ptr<ProfessionalPlaybackProxyCache> cache,
                    std::unique_ptr<RemoteMediaDescriber> describer,
                    std::unique_ptr<RemotePlaybackConversions> conversions);
    ~RemoteHostMedia() override;

    QCoro::Task<PlaybackStatusDTO> preparePlayback(std::int64_t photoID, std::string peer,
                                                   std::optional<double> durationSeconds,
                                                   SourceResolver source) override;
    std::optional<PlayableCopy> readyPlayableCopy(std::int64_t photoID) override;
    std::string descriptionKey(const Photo& photo) override;
    std::optional<MediaDescriptionDTO> cachedDescription(const std::string& key) override;
    QCoro::Task<MediaDescriptionDTO> describe(std::string key, std::filesystem::path file,
                                              std::string fileExtension) override;

    RemoteMediaDescriber& describer() { return *describer_; }
    RemotePlaybackConversions& conversions() { return *conversions_; }

private:
    std::shared_ptr<ProfessionalPlaybackProxyCache> cache_;
    std::unique_ptr<RemoteMediaDescriber> describer_;
    std::unique_ptr<RemotePlaybackConversions> conversions_;
};

}  // namespace pax
