#pragma once

// Stand-in ffmpeg/ffprobe programs first on PATH, for the length of a test.

#include "support/TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pax::testing {

class FakeTools {
public:
    FakeTools() : folder_(makeScratchFolder("paxellon-fake-tools-")), oldPath_(std::getenv("PATH")) {
        setenv("PATH", (folder_.string() + ":" + oldPath_).c_str(), 1);
    }
    ~FakeTools() {
        setenv("PATH", oldPath_.c_str(), 1);
        std::filesystem::remove_all(folder_);
    }
    FakeTools(const FakeTools&) = delete;
    FakeTools& operator=(const FakeTools&) = delete;

    // Only this folder on PATH: the system's programs are out of reach.
    void hideSystemTools() { setenv("PATH", folder_.string().c_str(), 1); }

    // A shell script named `name`; "$ARGV" in it is where the arguments are
    // recorded (NUL-separated) when `record` is set.
    void script(const std::string& name, const std::string& body, bool executable = true) {
        const auto path = folder_ / name;
        std::ofstream(path) << "#!/bin/sh\n"
                            << "printf '%s\\0' \"$@\" > '" << argvFile(name).string() << "'\n"
                            << body << "\n";
        std::filesystem::permissions(
            path, executable ? std::filesystem::perms::owner_all
                             : std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }

    std::filesystem::path argvFile(const std::string& name) const { return folder_ / (name + ".argv"); }
    bool ran(const std::string& name) const { return std::filesystem::exists(argvFile(name)); }

    // The arguments of the last run of `name`.
    std::vector<std::string> arguments(const std::string& name) const {
        std::ifstream in(argvFile(name), std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        const std::string text = all.str();
        std::vector<std::string> list;
        std::string::size_type start = 0;
        for (std::string::size_type end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
            list.push_back(text.substr(start, end - start));
        return list;
    }

    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    std::string oldPath_;
};

}  // namespace pax::testing
