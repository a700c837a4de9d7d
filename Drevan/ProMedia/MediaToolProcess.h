#pragma once

// One run of one media-tool child: no shell, standard input from /dev/null,
// both output pipes drained while it runs, a deadline on the monotonic clock,
// and a cancel that may come from any thread. The child leads a process group
// of its own: a stop sends the group SIGTERM and, 2 s later, SIGKILL; once the
// child is reaped, what it left behind in the group is killed and the pipes
// are not waited on further. An instance serves one run.

#include <QByteArray>

#include <sys/types.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace pax::ProfessionalMediaTool {

class MediaToolProcess {
public:
    // A negative time-out counts as 0; an infinite one never expires.
    MediaToolProcess(std::filesystem::path executable, std::vector<std::string> arguments,
                     double timeoutSeconds);
    ~MediaToolProcess();
    MediaToolProcess(const MediaToolProcess&) = delete;
    MediaToolProcess& operator=(const MediaToolProcess&) = delete;

    // Blocks until the child has ended and both pipes are drained; gives its
    // standard output. Throws CancelledError (before the launch too), then
    // ToolError timedOut, then commandFailed with the trimmed standard error.
    QByteArray run();
    // Any thread, any time: stops the child (or keeps it from starting).
    void cancel();

private:
    std::filesystem::path executable_;
    std::vector<std::string> arguments_;
    double timeoutSeconds_;
    std::mutex lock_;
    pid_t process_ = 0;  // set while a child lives and is not reaped
    bool cancelled_ = false;
    int wakeFd_ = -1;  // eventfd: cancel() wakes the waiting run()
};

}  // namespace pax::ProfessionalMediaTool
