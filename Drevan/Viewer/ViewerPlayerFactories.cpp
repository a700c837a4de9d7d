/*
 * Supplies the functions that create the viewer's platform video player and its in-app RAW player,
 * so callers need only the abstract player interfaces.
 */
#include "ProMedia/BRAWPlayer.h"
#include "Viewer/LibraryViewerServices.h"
#include "Viewer/MediaVideoPlayer.h"

namespace pax {

namespace {

// The in-app RAW player as the viewer drives it; its view binds `controller`.
class BRAWControllerPlayer final : public ViewerBRAWPlayer {
public:
    BRAWControllerPlayer(const std::string& url, std::function<void(double)> onTime)
        : controller_(std::filesystem::path(url), std::move(onTime)) {}
    void prepare(double startTime, bool autoplay) override { controller_.prepare(startTime, autoplay); }
    void seek(double time, bool resume) override { controller_.seek(time, resume); }
    void teardown() override { controller_.teardown(); }
    QObject* controller() override { return &controller_; }

private:
    // Held by value, so the pointer given out by controller() is valid only as long as this player
    // lives.
    BRAWPlayerController controller_;
};

}  // namespace

// Each call of a factory makes a new player owned by the caller, and the time callback moves into
// it.
ViewerPlayerFactories standardPlayerFactories() {
    ViewerPlayerFactories factories;
    factories.video = [](const std::string& url, std::function<void(double)> onTime) {
        return std::make_unique<MediaVideoPlayer>(QString::fromStdString(url), std::move(onTime));
    };
    factories.braw = [](const std::string& url, std::function<void(double)> onTime) {
        return std::make_unique<BRAWControllerPlayer>(url, std::move(onTime));
    };
    return factories;
}

}  // namespace pax
