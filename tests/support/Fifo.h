#pragma once

// A FIFO with no writer, the special file that stops a reader opening it the
// ordinary way: open() waits for a writer that never comes.
//
//     Fifo fifo(folder / "f.jpg");
//     EXPECT_TRUE(fifo.returnsAlone([&] { EXPECT_FALSE(read(fifo.path())); }));

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace pax::testing {

class Fifo {
public:
    explicit Fifo(std::filesystem::path path) : path_(std::move(path)) {
        if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path_.string());
    }
    ~Fifo() { std::filesystem::remove(path_); }
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Runs `work` on the calling thread; false when it was still waiting on
    // the FIFO after `limit`. A reader left waiting is then released by a
    // writer that opens and closes the FIFO, so that the test ends either way.
    bool returnsAlone(const std::function<void()>& work,
                      std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false, released = false;
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            if (changed.wait_for(lock, limit, [&] { return done; })) return;
            released = true;
            while (!changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) {
                const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (writer >= 0) ::close(writer);
            }
        });
        try {
            work();
        } catch (...) {
            {
                std::lock_guard lock(mutex);
                done = true;
            }
            changed.notify_all();
            watchdog.join();
            throw;
        }
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        changed.notify_all();
        watchdog.join();
        return !released;
    }

private:
    std::filesystem::path path_;
};

}  // namespace pax::testing
