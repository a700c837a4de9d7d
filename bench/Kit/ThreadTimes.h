#pragma once

// The scheduler's own account of this process's threads
// (/proc/self/task/*/schedstat): the time each spent on a CPU and the time it
// was ready to run but waited for one, for the kit's benchmarks to say where
// a figure's time went. Threads run side by side, so their times are shown
// beside the whole and never added to make it.

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace pax::kitbench {

struct ThreadTimes {
    struct Thread {
        std::string name;
        double onCpu = 0;    // seconds
        double waiting = 0;  // seconds ready to run without a CPU
    };
    std::map<int, Thread> threads;  // by thread id

    static ThreadTimes now() {
        ThreadTimes times;
        DIR* tasks = ::opendir("/proc/self/task");
        if (!tasks) return times;
        const int process = ::getpid();
        while (const dirent* entry = ::readdir(tasks)) {
            if (entry->d_name[0] == '.') continue;
            const std::string folder = std::string("/proc/self/task/") + entry->d_name;
            Thread thread;
            unsigned long long running = 0, waited = 0;
            if (FILE* stat = std::fopen((folder + "/schedstat").c_str(), "r")) {
                if (std::fscanf(stat, "%llu %llu", &running, &waited) != 2) running = waited = 0;
                std::fclose(stat);
            }
            thread.onCpu = static_cast<double>(running) / 1e9;
            thread.waiting = static_cast<double>(waited) / 1e9;
            const int id = std::atoi(entry->d_name);
            thread.name = id == process ? "caller" : nameOf(folder);
            times.threads[id] = thread;
        }
        ::closedir(tasks);
        return times;
    }

    // What each kind of thread spent since `before` (a thread that began
    // since counts whole; one that ended in between is not seen).
    struct Spent {
        std::map<std::string, double> onCpu;  // seconds, by kind of thread
        double waiting = 0;                   // all threads together
    };
    Spent since(const ThreadTimes& before) const {
        Spent spent;
        for (const auto& [id, thread] : threads) {
            const auto earlier = before.threads.find(id);
            const bool same = earlier != before.threads.end() && earlier->second.name == thread.name;
            const double cpu = thread.onCpu - (same ? earlier->second.onCpu : 0);
            const double waited = thread.waiting - (same ? earlier->second.waiting : 0);
            if (cpu <= 0 && waited <= 0) continue;
            spent.onCpu[thread.name] += cpu;
            spent.waiting += waited;
        }
        return spent;
    }

private:
    // The network thread and the pools' threads by the names Qt gives them
    // (a pool's name, cut to 15 bytes).
    static std::string nameOf(const std::string& folder) {
        char name[32] = {};
        if (FILE* comm = std::fopen((folder + "/comm").c_str(), "r")) {
            if (!std::fgets(name, sizeof name, comm)) name[0] = 0;
            std::fclose(comm);
        }
        std::string text(name);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        static const std::map<std::string, std::string> known = {
            {"paxellon.networ", "network"},         {"paxellon.host-l", "host-listener"},
            {"paxellon.raw-co", "raw-connections"}, {"paxellon.engine", "engines"},
            {"paxellon.blocki", "blocking"}};
        const auto found = known.find(text);
        return found == known.end() ? "other" : found->second;
    }
};

}  // namespace pax::kitbench
