// What a write that found its disk full tells the user: which disk, as the
// user knows it (its label, else where it is mounted), and what to do. Real
// volumes made full: a small tmpfs, and a labelled ext4 drive image.

#include "Platform/Error.h"
#include "Platform/FilePublisher.h"
#include "support/FullVolume.h"
#include "support/TestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;
using pax::testing::FullVolume;

// The error a real write into `folder` ends in while its volume is full.
pax::PublishError publishingInto(const fs::path& folder) {
    try {
        pax::FilePublisher publisher(folder, pax::FilePublisher::Sweep::none);
        auto file = publisher.begin("IMG_0042.JPG");
        const std::vector<std::uint8_t> bytes(256 * 1024, 'p');
        file.write(bytes);
        file.publish();
    } catch (const pax::PublishError& error) {
        return error;
    }
    throw std::runtime_error("the write into the full volume succeeded");
}

int run(const QString& program, const QStringList& arguments, QString* output = nullptr) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) return -1;
    if (output) *output = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

}  // namespace

// Faults caught: a full disk read as whatever the caller's sentence was ("The
// preview could not be written.") and said nothing of the disk.
TEST(DiskFullMessageTests, AWriteOnAFullVolumeNamesItByItsMountPoint) {
    const auto folder = pax::testing::makeScratchFolder("paxellon-full-") / "volume";
    FullVolume volume(folder, "1m");
    fs::create_directories(folder / "Exports");
    volume.fill();
    const auto refused = publishingInto(folder / "Exports");
    EXPECT_TRUE(refused.isDiskFull());
    EXPECT_EQ(refused.errorCode(), ENOSPC);
    EXPECT_EQ(refused.userMessage(),
              "The disk mounted at " + folder.string() + " is full. Free up space on it and try again.");
    EXPECT_TRUE(pax::isDiskFull(refused));

    // Only running out of room reads so; a file not written yet is named by its folder's disk.
    struct Case {
        int code;
        bool full;
    };
    for (const auto& [code, full] : {Case{ENOSPC, true}, Case{EDQUOT, true}, Case{EACCES, false}}) {
        SCOPED_TRACE(std::strerror(code));
        const pax::FileSystemError error("The preview could not be written.",
                                         (folder / "not/yet/there.jpg").string(), code, std::strerror(code));
        EXPECT_EQ(error.isDiskFull(), full);
        EXPECT_EQ(error.userMessage(), full ? "The disk mounted at " + folder.string() +
                                                  " is full. Free up space on it and try again."
                                            : std::string("The preview could not be written."));
    }
}

// A drive the user named is called by that name, also where no udev links it
// (read from its superblock). Needs root for the loop mount, as the suite has.
TEST(DiskFullMessageTests, AFullDriveIsNamedByItsLabel) {
    ASSERT_EQ(::geteuid(), 0u) << "this test mounts a drive image and needs root";
    const auto scratch = pax::testing::makeScratchFolder("paxellon-drive-");
    const auto image = scratch / "drive.img";
    { std::ofstream create(image); }
    fs::resize_file(image, 8 << 20);
    QString output;
    ASSERT_EQ(
        run(QStringLiteral("mkfs.ext4"),
            {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-m"), QStringLiteral("0"),
             QStringLiteral("-L"), QStringLiteral("Photos SSD"), QString::fromStdString(image.string())},
            &output),
        0)
        << output.toStdString();
    const auto point = scratch / "mnt";
    fs::create_directories(point);
    ASSERT_EQ(run(QStringLiteral("mount"),
                  {QStringLiteral("-o"), QStringLiteral("loop"), QString::fromStdString(image.string()),
                   QString::fromStdString(point.string())},
                  &output),
              0)
        << output.toStdString();
    struct Unmount {
        fs::path point;
        ~Unmount() { run(QStringLiteral("umount"), {QString::fromStdString(point.string())}); }
    } unmount{point};
    {
        // Every block taken.
        std::ofstream ballast(point / "ballast", std::ios::binary);
        const std::string block(1 << 16, 'x');
        while (ballast.write(block.data(), block.size())) {
        }
    }
    const auto refused = publishingInto(point);
    EXPECT_TRUE(refused.isDiskFull());
    EXPECT_EQ(refused.userMessage(),
              "The disk \u201CPhotos SSD\u201D is full. Free up space on it and try again.");
}
