#pragma once

// The file-system calls of a folder walk, behind a small interface so tests
// can make a folder unreadable or a file vanish at a chosen moment (tests run
// as root, where permission bits do not stop reads). The default talks to
// POSIX directly.

#include <sys/types.h>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pax {

struct WalkStat {
    dev_t device = 0;
    ino_t inode = 0;
    bool isDirectory = false;
    bool isRegularFile = false;
    std::int64_t size = 0;
    // Seconds since 1970: whole seconds plus nanoseconds / 1e9.
    double modificationTime = 0;
};

struct WalkEntry {
    enum class Kind { regularFile, directory, other };
    std::string name;
    Kind kind = Kind::other;
    std::int64_t size = 0;
    // Seconds since 1970, as WalkStat's.
    double modificationTime = 0;
    // False when the entry's values could not be read (lstat failed for a
    // reason other than the entry having vanished).
    bool valuesReadable = true;
};

class WalkFileSystem {
public:
    virtual ~WalkFileSystem();

    // Lists the direct children of the folder `relative` below `root` (the
    // root itself for ""), hidden names (leading ".") left out, each with lstat
    // values. The folder is reached without following any symbolic link, so a
    // listing never leaves the root. Returns 0, or the errno of the failing
    // open/read (ELOOP when a link stands in the way). An entry that vanished
    // between reading the folder and its lstat is left out.
    virtual int listDirectory(const std::string& root, const std::string& relative,
                              std::vector<WalkEntry>& entries);
    // Stat of the folder `relative` below `root`, reached without following
    // links (ELOOP when one stands in the way, ENOTDIR when it is not a folder).
    virtual int folderStat(const std::string& root, const std::string& relative, WalkStat& out);
    // stat(2) of a full path, following links. Returns 0 or errno.
    virtual int stat(const std::string& path, WalkStat& out);

    static std::shared_ptr<WalkFileSystem> posix();
};

}  // namespace pax
