#!/usr/bin/python3
"""A FUSE file system that never answers a lookup or an attribute read, like a
network share whose server went away: `stat` of anything on it blocks.

Usage: unresponsive_fuse.py MOUNTPOINT

It stays in the foreground. When the process that started it is gone (a test
that crashed or was killed), it aborts its own connection and detaches the
mount, so no process is left waiting on it.
"""

import os
import subprocess
import sys
import threading
import time

from fusepy import FUSE, Operations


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
    def __init__(self):
        self.never = threading.Event()

    def getattr(self, path, fh=None):
        self.never.wait()

    def access(self, path, amode):
        self.never.wait()

    def readdir(self, path, fh):
        self.never.wait()

    def statfs(self, path):
        self.never.wait()


def main():
    mountpoint = os.path.abspath(sys.argv[1])
    threading.Thread(target=watch_parent, args=(os.getppid(), mountpoint), daemon=True).start()
    FUSE(Unresponsive(), mountpoint, foreground=True, nothreads=False, fsname="paxellon-unresponsive")
    # The connection was aborted or unmounted; the handlers still waiting never return.
    os._exit(0)


if __name__ == "__main__":
    main()
