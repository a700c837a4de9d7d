/*
 * Checks two decisions made from mount data: whether a path lies on a local volume, and what name
 * a volume shows. The first test writes a hand-made table to a scratch file, because
 * mountedVolumes reads from a path, and hands the parsed list to isOnLocalVolume. The second
 * passes labels and mount points straight to volumeDisplayName, so it needs no file. Neither
 * depends on what is mounted on the machine running it.
 */
#include "Sources/MountTable.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace pax;

namespace {

// The fifth field is the mount point and the word after the dash is the file system type. An ext4
// disk sits inside the NFS mount, so the type of an outer mount can't settle the answer for a
// nested one.
const char* mountInfo =
    "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "30 21 0:40 / /mnt/nas rw,relatime shared:2 - nfs4 nas:/export rw\n"
    "31 30 8:17 / /mnt/nas/usb rw,relatime shared:3 - ext4 /dev/sdb1 rw\n"
    "32 21 0:41 / /srv/share rw,relatime shared:4 - fuse.sshfs me@host:/ rw\n"
    "33 21 0:42 / /media/smb rw,relatime shared:5 - cifs //host/share rw\n"
    "34 21 0:43 / /Volumes rw,relatime shared:6 - 9p tag rw\n";

}  // namespace

TEST(MountTableTests, TheLongestMountHoldingThePathDecidesLocalOrNetwork) {
    const auto folder = pax::testing::makeScratchFolder("paxellon-mounts-");
    std::ofstream(folder / "mountinfo") << mountInfo;
    const auto mounts = mountedVolumes((folder / "mountinfo").string());
    ASSERT_EQ(mounts.size(), 6u);
    struct Case {
        const char* path;
        bool local;
    };
    // /mnt/nas/usb/DCIM lies under /, /mnt/nas and /mnt/nas/usb; the longest is ext4, hence local.
    // /mnt/nasty/x shares only letters with /mnt/nas, so it falls back to the root. Empty and
    // relative paths count as not local.
    for (const auto& c : std::vector<Case>{{"/home/me/Pictures", true},
                                           {"/mnt/nas/photos", false},
                                           {"/mnt/nas", false},
                                           {"/mnt/nas/usb/DCIM", true},
                                           {"/mnt/nasty/x", true},
                                           {"/srv/share/a", false},
                                           {"/media/smb/a", false},
                                           {"/Volumes/Disk", false},
                                           {"", false},
                                           {"relative/path", false}})
        EXPECT_EQ(isOnLocalVolume(mounts, c.path), c.local) << c.path;
    std::filesystem::remove_all(folder);
}

TEST(MountTableTests, AVolumeGoesByItsLabelElseByItsFolderInADriveMountFolder) {
    struct Case {
        std::optional<std::string> label;
        const char* mountPoint;
        std::optional<std::string> name;
    };
    // A label wins even on the root, but an empty one counts as none. Without a label, only a
    // folder below /media, /run/media or /mnt lends its name, with a trailing slash dropped. /mnt
    // itself and the lookalike /mediathek give nothing.
    for (const auto& c : std::vector<Case>{{"Photos 2024", "/", "Photos 2024"},
                                           {"CARD", "/media/me/CARD", "CARD"},
                                           {std::nullopt, "/", std::nullopt},
                                           {std::nullopt, "/home", std::nullopt},
                                           {std::nullopt, "/srv/archive", std::nullopt},
                                           {"", "/data", std::nullopt},
                                           {std::nullopt, "/media/me/3A1F-0C2B", "3A1F-0C2B"},
                                           {std::nullopt, "/run/media/me/Travel/", "Travel"},
                                           {std::nullopt, "/mnt/backup", "backup"},
                                           {std::nullopt, "/mnt", std::nullopt},
                                           {std::nullopt, "/mediathek/x", std::nullopt}})
        EXPECT_EQ(volumeDisplayName(c.label, c.mountPoint), c.name) << c.mountPoint;
}
