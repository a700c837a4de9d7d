#pragma once

// A library as earlier runs of the application leave it, written into a test
// home before the application starts (RunningApp::Options::prepareHome):
// archives over real folders of small JPEG photos, nested archives, a drive
// that is not plugged in, and collections.
//
//     options.prepareHome = [](const std::filesystem::path& home) {
//         prepareLibrary(home, {.archives = {{"Trips", "Photos/Trips", 3}}, .collections = {"Family"}});
//     };

#include <QColor>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pax::testing {

struct LibraryFixture {
    struct Archive {
        std::string name;
        // Under the home folder; on an unplugged drive, under its mount point.
        std::filesystem::path root;
        // JPEG photos written into the root and catalogued (rows only when
        // the drive is unplugged).
        int photos = 0;
        // False: the archive lives on a removable drive that is not mounted now.
        bool plugged = true;
        // The photos' size in pixels: larger photos take longer to index.
        int width = 96;
        int height = 64;
        // Catalogued clips CLIP_1.mp4 … (H.264 with AAC sound, 3 s, 160 × 96)
        // after the photos: the first half second grey, then videoFill(i).
        int videos = 0;
        // Bytes of a "free" box after the last clip's own, which players
        // skip: a clip whose transfer lasts long enough to be cut.
        std::int64_t lastClipPadding = 0;
        // The last clip as a camera writes one instead: about 30 MB of
        // 1280 × 720 H.264 with AAC, 6 s, its index (the moov box) at its
        // end, so that a player reads the end of the file before any frame.
        bool cameraLikeLastClip = false;
    };
    // In the stored order.
    std::vector<Archive> archives;
    // Each holds the first archive's first photo.
    std::vector<std::string> collections;
    // The tiny image–text model the tests build, in the library's model
    // folder, so that the library can embed photos and search by them.
    bool withModel = true;
};

// Writes the folders, the photos and the library database the application
// opens from this home (<home>/.local/share/Drevan/index.sqlite), and marks
// the welcome tour as seen.
void prepareLibrary(const std::filesystem::path& home, const LibraryFixture& library);

// The flat colour of the library's photo `index`; each also has a white square.
QColor photoFill(int index);
// The colour clip `index` turns to once it has played half a second.
QColor videoFill(int index);

}  // namespace pax::testing
