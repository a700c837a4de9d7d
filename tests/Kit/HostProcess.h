#pragma once

// The host test program (tests/Kit/host, or another that speaks alike) in a process of its own: started
// with pipes on its standard input and output, its port and invite link read
// once it is ready, commands written to it, and the lines it prints awaited.

#include <QCoro/QCoroTask>

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pax::kittest {

class HostProcess {
public:
    // Blocks until the host printed its port and invite; throws when it ends first.
    explicit HostProcess(std::vector<std::string> arguments = {});
    // Another host program that prints and reads the same lines.
    HostProcess(std::string program, std::vector<std::string> arguments);
    // Asks the host to quit (or kills it) and reaps it.
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& inviteLink() const { return invite_; }
    pid_t pid() const { return pid_; }

    // One command line to the host's standard input.
    void send(const std::string& command);
    // Returns once the host printed a line that begins with `prefix`; the
    // line. Throws when the host's output ends first.
    QCoro::Task<std::string> until(std::string prefix);
    // SIGKILL, then reaps it.
    void kill();

private:
    struct Shared;
    void readLoop(int fd);

    pid_t pid_ = -1;
    int input_ = -1;
    std::uint16_t port_ = 0;
    std::string invite_;
    std::shared_ptr<Shared> shared_;
    std::thread reader_;
};

// The host test program's path.
std::string hostProgramPath();

}  // namespace pax::kittest
