/*
 * Pins the exact strings that the viewer's text helpers produce for exposure, file size, source,
 * camera, seek links and transcript paragraphs. Exposure values that cannot be shown give an empty
 * optional and drop out of the list of lines. The tables compare results rather than inputs, so a
 * NaN input needs no special handling, and they print the failing input after a mismatch.
 */
#include "Viewer/ViewerText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pax::viewer {
namespace {

TEST(ViewerTextTests, ShutterSpeeds) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double seconds;
        std::optional<QString> text;
    };
    // Below one second the text is built from the reciprocal: 0.004 gives 1 / 0.004 = 250. That
    // number has to fit a signed 64-bit integer, so 2^-62 still has text while 1e-300 has none.
    for (const Case& c :
         {Case{1, "1.0s"}, Case{2, "2.0s"}, Case{0.5, "1/2s"}, Case{1.0 / 3, "1/3s"}, Case{0.004, "1/250s"},
          Case{0, std::nullopt}, Case{-0.01, std::nullopt}, Case{nan, std::nullopt}, Case{inf, std::nullopt},
          Case{1e-300, std::nullopt}, Case{1e6, "1000000.0s"}, Case{1e300, std::nullopt},
          // 1/2^63 is the first reciprocal past the 64-bit range.
          Case{std::ldexp(1.0, -63), std::nullopt}, Case{std::ldexp(1.0, -62), "1/4611686018427387904s"}})
        EXPECT_EQ(formatShutterSpeed(c.seconds), c.text) << c.seconds;
}

TEST(ViewerTextTests, Apertures) {
    struct Case {
        double fNumber;
        std::optional<QString> text;
    };
    // 1000 is still accepted and 1000.5 is not; zero, negative and NaN values have no text either.
    for (const Case& c :
         {Case{2.8, "f/2.8"}, Case{1000, "f/1000.0"}, Case{1.4, "f/1.4"}, Case{1e300, std::nullopt},
          Case{1000.5, std::nullopt}, Case{0, std::nullopt}, Case{-2.8, std::nullopt},
          Case{std::numeric_limits<double>::quiet_NaN(), std::nullopt}})
        EXPECT_EQ(formatAperture(c.fNumber), c.text) << c.fNumber;
}

TEST(ViewerTextTests, ExposureLinesSkipWhatHasNoText) {
    Photo photo;
    photo.aperture = 2.8;
    photo.shutterSeconds = 0.004;
    photo.iso = 400;
    photo.focalLength = 34.5;
    // The focal length 34.5 rounds up to 35, where rounding half to even would give 34.
    EXPECT_EQ(exposureLines(photo), (QStringList{"f/2.8", "1/250s", "ISO 400", "35 mm"}));
    photo.shutterSeconds = 0;
    photo.focalLength = std::numeric_limits<double>::quiet_NaN();
    photo.aperture = std::numeric_limits<double>::infinity();
    EXPECT_EQ(exposureLines(photo), QStringList{"ISO 400"});
    EXPECT_TRUE(exposureLines(Photo{}).isEmpty());
}

TEST(ViewerTextTests, FileSizes) {
    const QLocale c = QLocale::c();
    struct Case {
        std::int64_t bytes;
        const char* text;
    };
    // Units step by 1000. KB are whole, GB show up to two decimals, and trailing zeros are
    // dropped. 999'999 would round to 1000 KB, so it moves up to 1 MB.
    for (const Case& k : {Case{0, "0 bytes"}, Case{1, "1 byte"}, Case{999, "999 bytes"}, Case{1000, "1 KB"},
                          Case{1499, "1 KB"}, Case{950'400, "950 KB"}, Case{999'999, "1 MB"},
                          Case{1'500'000, "1.5 MB"}, Case{24'000'000, "24 MB"}, Case{2'000'000'000, "2 GB"},
                          Case{1'250'000'000, "1.25 GB"}, Case{1'234'567'890, "1.23 GB"}})
        EXPECT_EQ(fileSizeText(k.bytes, c), QString::fromUtf8(k.text)) << k.bytes;
    EXPECT_EQ(fileSizeText(1'500'000, QLocale(QLocale::German)), "1,5 MB");
}

TEST(ViewerTextTests, SourceCameraAndFileLines) {
    Photo photo;
    photo.relativePath = "2024/Trip/IMG_1.jpg";
    photo.sourceRelativePath = "2024/Clips/CLIP.mov";
    EXPECT_EQ(sourceLines(photo, false, QString("Card")), (QStringList{"Card", "2024/Clips"}));
    // Without a source path the folder comes from relativePath, and a file at the top level has no
    // folder to show.
    photo.sourceRelativePath.reset();
    EXPECT_EQ(sourceLines(photo, false, std::nullopt), QStringList{"2024/Trip"});
    photo.relativePath = "IMG_1.jpg";
    EXPECT_TRUE(sourceLines(photo, false, std::nullopt).isEmpty());
    // The true flag wins over the given name and yields one fixed line.
    EXPECT_EQ(sourceLines(photo, true, QString("x")), QStringList{"Shotwell Photo Library"});

    EXPECT_FALSE(cameraLine(photo));
    photo.cameraModel = "X100";
    EXPECT_EQ(cameraLine(photo), "X100");
    photo.cameraMake = "";
    EXPECT_EQ(cameraLine(photo), " X100");

    photo.pixelWidth = 6000;
    photo.pixelHeight = 4000;
    photo.fileSize = 12;
    EXPECT_EQ(fileLines(photo, false, QLocale::c()), (QStringList{"6000 × 4000", "12 bytes", "IMG_1.jpg"}));
    EXPECT_EQ(fileLines(photo, true, QLocale::c()), (QStringList{"6000 × 4000", "12 bytes"}));
}

TEST(ViewerTextTests, SeekLinks) {
    // Links carry whole milliseconds: 12.3456 s is 12345.6 ms, rounded to 12346, and a negative
    // time becomes 0.
    EXPECT_EQ(seekLink(12.3456), "qxseek:12346");
    EXPECT_EQ(seekLink(-0.2), "qxseek:0");
    struct Case {
        const char* url;
        std::optional<double> seconds;
    };
    // Only ASCII digits after the lower-case scheme are read; a sign, a space, a fraction, digits
    // of another script or a number too large gives nothing.
    for (const Case& c :
         {Case{"qxseek:12346", 12.346}, Case{"qxseek:0", 0.0}, Case{"qxseek:", std::nullopt},
          Case{"qxseek:-5", std::nullopt}, Case{"qxseek:12a", std::nullopt}, Case{"qxseek: 12", std::nullopt},
          Case{"qxseek:1.5", std::nullopt}, Case{"qxseek:99999999999999999999999", std::nullopt},
          Case{"https://x/", std::nullopt}, Case{"QXSEEK:5", std::nullopt}, Case{"qxseek:١٢", std::nullopt}})
        EXPECT_EQ(parseSeekLink(QString::fromUtf8(c.url)), c.seconds) << c.url;
}

TEST(ViewerTextTests, ParagraphsEscapeWordsAndMarkHighlights) {
    std::vector<TranscriptWord> words;
    for (int i = 0; i < 125; ++i) words.push_back({"w" + std::to_string(i), double(i), double(i) + 0.5});
    EXPECT_EQ(paragraphStarts(125), (std::vector<std::size_t>{0, 60, 120}));
    EXPECT_EQ(paragraphStarts(0), std::vector<std::size_t>{0});
    // 60 words fill one paragraph exactly and do not start a second; an empty transcript still
    // reports the start 0.
    EXPECT_EQ(paragraphStarts(60), std::vector<std::size_t>{0});

    words[61].text = "<b>&amp;";
    words[62].start = std::numeric_limits<double>::quiet_NaN();
    std::set<std::size_t> matched{63, 64};
    ParagraphMarks marks;
    marks.currentWord = 65;
    // marks holds a pointer to the set, so matched has to outlive the calls that use it.
    marks.matched = &matched;
    // The current match is the half-open range from 63 to 64, so word 63 gets the strong tint and
    // word 64, though matched, the weak one.
    marks.currentMatchBegin = 63;
    marks.currentMatchEnd = 64;
    marks.playable = true;
    const QString html = paragraphHTML(words, 60, marks);
    EXPECT_TRUE(html.contains("&lt;b&gt;&amp;amp;"));
    EXPECT_FALSE(html.contains("<b>"));
    EXPECT_TRUE(html.contains("href=\"qxseek:61000\""));
    EXPECT_FALSE(html.contains("qxseek:nan"));
    EXPECT_EQ(html.count("href="), 59);  // one word has no finite start
    EXPECT_TRUE(html.contains("rgba(255,204,0,0.55);\">w63"));
    EXPECT_TRUE(html.contains("rgba(255,204,0,0.24);\">w64"));
    EXPECT_TRUE(html.contains("background-color:#e63939;\">w65"));
    // The paragraph that starts at 60 ends with word 119.
    EXPECT_FALSE(html.contains("w120"));
    marks.playable = false;
    EXPECT_FALSE(paragraphHTML(words, 60, marks).contains("href"));
}

}  // namespace
}  // namespace pax::viewer
