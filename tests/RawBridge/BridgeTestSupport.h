/*
 * Installs the test decoder and makes a private folder for each test, which then writes synthetic
 * clips there and runs them through the bridge. Pictures are checked by turning a pixel's colour
 * back into the frame number it was drawn for. The JPEG read-back starts the external djpeg
 * program, so that must be on the PATH.
 */
#pragma once

// Clips, JPEG read-back and the installed test decoder for the bridge tests.

#include "QXBRAWBridge.h"
#include "SyntheticClip.h"
#include "TestPluginInstall.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace pxbtest {

struct DecodedJpeg {
    int width = 0;
    int height = 0;
    std::uint64_t frame = 0;  // read from the picture's flat part
};

// Reads JPEG bytes with djpeg (an independent decoder).
inline std::optional<DecodedJpeg> readJpeg(const std::vector<std::uint8_t>& jpeg) {
    QProcess djpeg;
    djpeg.start(QStringLiteral("djpeg"), {QStringLiteral("-pnm")});
    if (!djpeg.waitForStarted()) return std::nullopt;
    djpeg.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<qint64>(jpeg.size()));
    djpeg.closeWriteChannel();
    if (!djpeg.waitForFinished() || djpeg.exitCode() != 0) return std::nullopt;
    const QByteArray out = djpeg.readAllStandardOutput();
    // "P6\n<w> <h>\n255\n" then RGB rows.
    int width = 0, height = 0, maxValue = 0, headerLength = 0;
    // %n stores the offset just after the maximum value and is not counted in the result, so 3
    // means a full header. One whitespace byte comes before the pixels, hence the + 1 below.
    if (std::sscanf(out.constData(), "P6 %d %d %d%n", &width, &height, &maxValue, &headerLength) != 3)
        return std::nullopt;
    const qsizetype start = headerLength + 1;
    if (out.size() < start + static_cast<qsizetype>(width) * height * 3) return std::nullopt;
    // For 768 x 432 this is column 384, row 324; for 1 x 1 it is the only pixel.
    const int x = width / 2, y = std::min(height - 1, height * 3 / 4);
    const auto* p = reinterpret_cast<const std::uint8_t*>(out.constData() + start) +
                    (static_cast<size_t>(y) * width + x) * 3;
    return DecodedJpeg{width, height, frameFromColour(p[0], p[1], p[2])};
}

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        plugin_ = installTestPlugin();
        folder_ = makePrivateFolder("paxellon-braw-clips-");
    }
    // Runs after a failed ASSERT too, so a failure switch left in the environment cannot reach the
    // next test.
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        std::filesystem::remove_all(plugin_.folder, ignored);
        ::unsetenv(failEnvironment);
    }
    std::filesystem::path clip(const ClipSpec& spec, const std::string& name = "clip.braw") {
        const auto file = folder_ / name;
        EXPECT_TRUE(writeClip(file, spec));
        return file;
    }
    // Everything the bridge made has been given back.
    void expectNothingHeld() { EXPECT_EQ(plugin_.counters->liveObjects.load(), 0); }

    InstalledPlugin plugin_;
    std::filesystem::path folder_;
};

}  // namespace pxbtest
