// The remote viewer's information lines on tables of host records, including
// values no well-behaved host sends.

#include "RemoteBrowser/RemoteViewerInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pax::remoteviewer {
namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

PhotoDTO bare() {
    PhotoDTO photo;
    photo.id = 7;
    photo.archiveID = 2;
    photo.relativePath = "Trips/2019/IMG_7.JPG";
    photo.fileName = "IMG_7.JPG";
    photo.folderPath = "/Trips/2019/";
    photo.fileSize = 4'200'000;
    return photo;
}

TEST(ViewerInfoTests, ExposureLinesFollowTheViewerFormats) {
    struct Case {
        std::optional<double> aperture, shutter, focal;
        std::optional<std::int64_t> iso;
        QStringList lines;
    };
    const Case cases[] = {
        {2.0, 0.004, 23.5, 100, {"f/2.0", "1/250s", "ISO 100", "24 mm"}},
        {8, 1.0 / 3, 24.4, std::nullopt, {"f/8.0", "1/3s", "24 mm"}},
        {std::nullopt, 1.0, std::nullopt, std::nullopt, {"1.0s"}},
        {std::nullopt, 2.5, std::nullopt, std::nullopt, {"2.5s"}},
        {std::nullopt, 0.0166, std::nullopt, std::nullopt, {"1/60s"}},
        // Values that have no text give no line.
        {nan, 0, infinity, std::nullopt, {}},
        {infinity, -1, nan, std::nullopt, {}},
        {std::nullopt, 1e-300, 1e300, std::nullopt, {}},
        // A number no camera writes gives no line, not hundreds of digits.
        {1e300, 1e300, std::nullopt, std::nullopt, {}},
        {std::nullopt, std::ldexp(1.0, -63), 9223372036854775808.0, std::nullopt, {}},
        {std::nullopt, std::nullopt, -9223372036854775808.0, 0, {"ISO 0", "-9223372036854775808 mm"}},
    };
    for (const Case& c : cases) {
        PhotoDTO photo = bare();
        photo.aperture = c.aperture;
        photo.shutterSeconds = c.shutter;
        photo.focalLength = c.focal;
        photo.iso = c.iso;
        EXPECT_EQ(exposureLines(photo), c.lines) << c.lines.join(QLatin1Char(',')).toStdString();
    }
}

TEST(ViewerInfoTests, ThePointStaysTheDecimalSeparatorInEveryLocale) {
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    PhotoDTO photo = bare();
    photo.aperture = 2.8;
    photo.shutterSeconds = 2.5;
    EXPECT_EQ(exposureLines(photo), (QStringList{"f/2.8", "2.5s"}));
    QLocale::setDefault(previous);
}

TEST(ViewerInfoTests, CameraLineAndSections) {
    PhotoDTO photo = bare();
    LibrarySnapshotDTO snapshot;
    snapshot.archives.resize(2);
    snapshot.archives[0].id = 1;
    snapshot.archives[0].name = "Phone";
    snapshot.archives[1].id = 2;
    snapshot.archives[1].name = "Card";

    // Nothing of camera or exposure: Source and File only.
    auto sections = infoSections(photo, "Studio", snapshot, QLocale::c(), QTimeZone::utc());
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0], (InfoSection{"Source", {"On Studio", "Card", "Trips/2019"}}));
    EXPECT_EQ(sections[1].title, "File");

    // A lens alone makes no Camera section; a model alone is the camera line.
    photo.lensModel = "RF 24-70mm";
    EXPECT_EQ(infoSections(photo, "Studio", snapshot, QLocale::c(), QTimeZone::utc()).size(), 2u);
    photo.cameraModel = "EOS R5";
    EXPECT_EQ(cameraLine(photo), "EOS R5");
    photo.cameraMake = "Canon";
    photo.iso = 100;
    sections = infoSections(photo, "Studio", std::nullopt, QLocale::c(), QTimeZone::utc());
    ASSERT_EQ(sections.size(), 4u);
    // Without a snapshot there is no archive line.
    EXPECT_EQ(sections[0].lines, (QStringList{"On Studio", "Trips/2019"}));
    EXPECT_EQ(sections[1], (InfoSection{"Camera", {"Canon EOS R5", "RF 24-70mm"}}));
    EXPECT_EQ(sections[2], (InfoSection{"Exposure", {"ISO 100"}}));

    // An archive the snapshot lacks, and the archive's root, give no line.
    photo.archiveID = 99;
    for (const char* root : {"", "/", "//"}) {
        photo.folderPath = root;
        EXPECT_EQ(infoSections(photo, "Studio", snapshot)[0].lines, QStringList{"On Studio"}) << root;
    }
}

TEST(ViewerInfoTests, FileLines) {
    PhotoDTO photo = bare();
    EXPECT_EQ(fileLines(photo, QLocale::c()), (QStringList{"4.2 MB", "Trips/2019/IMG_7.JPG"}));

    photo.pixelWidth = 4000;
    photo.pixelHeight = 3000;
    photo.durationSeconds = 3725;
    // 2024-03-05 15:04:00 UTC.
    photo.capturedAt = RemoteDate(std::chrono::duration<double>(1709651040.0));
    const QStringList lines =
        fileLines(photo, QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone::utc());
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], QString::fromUtf8("4000 × 3000"));
    EXPECT_EQ(lines[1], "4.2 MB");
    EXPECT_EQ(lines[2], "62:05");
    EXPECT_TRUE(lines[3].startsWith("Mar 5, 2024, 3:04")) << lines[3].toStdString();
    EXPECT_EQ(lines[4], "Trips/2019/IMG_7.JPG");

    // A size needs both sides; a duration that has no text gives no line.
    photo.pixelHeight.reset();
    photo.capturedAt.reset();
    for (double duration : {nan, infinity, -5.0, 1e300}) {
        photo.durationSeconds = duration;
        EXPECT_EQ(fileLines(photo, QLocale::c()), (QStringList{"4.2 MB", "Trips/2019/IMG_7.JPG"}))
            << duration;
    }
}

}  // namespace
}  // namespace pax::remoteviewer
