/*
 * Tries UserFile::open on paths of different kinds and checks which are accepted and which errno
 * the others leave. A regular file opens, and so does a link to it when links are followed; a
 * refused link, a pipe, a device, a folder and a missing name do not. Each case runs inside the
 * pipe's returnsAlone, so the check also covers an open that would wait for the pipe's other end.
 */
#include "Platform/UserFile.h"
#include "support/Fifo.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

using namespace pax;
using pax::testing::Fifo;

TEST(UserFile, OnlyRegularFilesOpenAndNothingWaits) {
    const auto folder = pax::testing::makeScratchFolder("paxellon-user-file-");
    std::ofstream(folder / "photo.jpg") << "bytes";
    std::filesystem::create_directory(folder / "folder");
    std::filesystem::create_symlink(folder / "photo.jpg", folder / "link.jpg");
    Fifo fifo(folder / "f.jpg");
    std::filesystem::create_symlink(fifo.path(), folder / "to-fifo.jpg");

    struct Case {
        std::filesystem::path file;
        UserFile::Links links;
        int error;  // 0: opens
    };
    // link.jpg appears twice because the mode decides: followed, it reaches photo.jpg and opens;
    // refused, it gives ELOOP.
    const std::vector<Case> cases = {
        {folder / "photo.jpg", UserFile::Links::refuse, 0},
        {folder / "link.jpg", UserFile::Links::follow, 0},
        {folder / "link.jpg", UserFile::Links::refuse, ELOOP},
        {fifo.path(), UserFile::Links::follow, EINVAL},
        {folder / "to-fifo.jpg", UserFile::Links::follow, EINVAL},
        {"/dev/zero", UserFile::Links::follow, EINVAL},
        {folder / "folder", UserFile::Links::follow, EINVAL},
        {folder / "missing.jpg", UserFile::Links::follow, ENOENT},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(fifo.returnsAlone([&] {
            // The reason for a failure arrives through errno, so it is cleared first and copied
            // right after the open, before the assertions can overwrite it.
            errno = 0;
            UserFile opened = UserFile::open(c.file, c.links);
            const int error = errno;
            EXPECT_EQ(static_cast<bool>(opened), c.error == 0) << c.file;
            if (c.error != 0) {
                EXPECT_EQ(error, c.error) << c.file;
                EXPECT_FALSE(UserFile::isReadable(c.file, c.links)) << c.file;
                return;
            }
            // Reads block as ordinary reads do, and read the file.
            EXPECT_EQ(::fcntl(opened.descriptor(), F_GETFL) & O_NONBLOCK, 0) << c.file;
            // The file holds five letters. Asking for eight shows that the read stops at the end
            // with 5, and the zeroed buffer leaves a terminator for the std::string.
            char bytes[8] = {};
            EXPECT_EQ(::read(opened.descriptor(), bytes, sizeof bytes), 5) << c.file;
            EXPECT_EQ(std::string(bytes), "bytes") << c.file;
        })) << c.file;
    }
    std::filesystem::remove_all(folder);
}
