#!/usr/bin/python3
"""A FUSE file system that never answers a lookup or an attribute read, like a
network share whose server went away: `stat` of anything on it blocks.

Usage: unresponsive_fuse.py MOUNTPOINT [--answer-until=FILE] [--mark-hang=FILE]

With --answer-until it first answers as an empty folder, as a share does while
its server runs, and stops answering once FILE exists. With --mark-hang it
creates FILE when it first holds a request without answering, so a test knows
a lookup on the share is blocked from then on.

It stays in the foreground. When the process that started it is gone (a test
that crashed or was killed), it aborts its own connection and detaches the
mount, so no process is left waiting on it.
"""

import errno
import os
import stat
import subprocess
import sys
import threading
import time

from fusepy import FUSE, FuseOSError, Operations


def connection_of(mountpoint):
    """The FUSE connection number of the mount (its device minor), read from
    the mount table; `stat` of the mount point would block."""
    try:
        with open("/proc/self/mountinfo", encoding="utf-8") as table:
            for line in table:
                fields = line.split()
                point = fields[4].replace("\\040", " ")
                if point == mountpoint and " - fuse" in line:
                    return fields[2].split(":")[1]
    except OSError:
        pass
    return None


def release(mountpoint):
    connection = connection_of(mountpoint)
    if connection is not None:
        try:
            with open(f"/sys/fs/fuse/connections/{connection}/abort", "w") as abort:
                abort.write("1")
        except OSError:
            pass
    subprocess.run(["umount", "-l", mountpoint], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False)


def watch_parent(parent, mountpoint):
    while os.getppid() == parent:
        time.sleep(0.2)
    release(mountpoint)
    os._exit(0)


class Unresponsive(Operations):
    def __init__(self, answer_until, mark_hang):
        self.never = threading.Event()
        self.answer_until = answer_until
        self.mark_hang = mark_hang

    def hang(self):
        if self.answer_until is None or os.path.exists(self.answer_until):
            if self.mark_hang is not None:
                with open(self.mark_hang, "a", encoding="utf-8"):
                    pass
            self.never.wait()

    def getattr(self, path, fh=None):
        self.hang()
        if path != "/":
            raise FuseOSError(errno.ENOENT)
        now = time.time()
        return {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2, "st_uid": os.getuid(), "st_gid": os.getgid(),
                "st_atime": now, "st_mtime": now, "st_ctime": now}

    def access(self, path, amode):
        self.hang()
        if path != "/":
            raise FuseOSError(errno.ENOENT)
        return 0

    def readdir(self, path, fh):
        self.hang()
        return [".", ".."]

    def statfs(self, path):
        self.hang()
        return {"f_bsize": 4096, "f_frsize": 4096, "f_blocks": 1024, "f_bfree": 512, "f_bavail": 512,
                "f_files": 64, "f_ffree": 32, "f_namemax": 255}


def main():
    mountpoint = os.path.abspath(sys.argv[1])
    answer_until = None
    mark_hang = None
    for argument in sys.argv[2:]:
        if argument.startswith("--answer-until="):
            answer_until = argument.split("=", 1)[1]
        elif argument.startswith("--mark-hang="):
            mark_hang = argument.split("=", 1)[1]
    operations = Unresponsive(answer_until, mark_hang)
    threading.Thread(target=watch_parent, args=(os.getppid(), mountpoint), daemon=True).start()
    FUSE(operations, mountpoint, foreground=True, nothreads=False, fsname="paxellon-unresponsive")
    # The connection was aborted or unmounted; the handlers still waiting never return.
    os._exit(0)


if __name__ == "__main__":
    main()
