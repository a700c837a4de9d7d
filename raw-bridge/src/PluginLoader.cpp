// Finds and loads the decoder plugin. The file is opened first and checked on
// its descriptor, then loaded through /proc/self/fd, so the checked file is the
// loaded one. A plugin or folder that someone other than its owner (root or
// this user) can write is refused: loading it would run their code.

#include "QXBRAWBridge.h"
#include "paxellon_braw_plugin.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <utility>

namespace qxbraw::QXBRAWPlugin {

namespace {

// The mutex guards all the other fields. The public functions take it, and the helpers that
// receive the state rely on it being held.
struct LoaderState {
    std::mutex mutex;
    const paxellon_braw_plugin* plugin = nullptr;
    // Tells a list set to empty, which means search nowhere, from one never set, which means the
    // default folder.
    bool foldersSet = false;
    std::vector<std::filesystem::path> folders;
    std::function<void(const std::string&)> log;
    std::set<std::string> logged;
};

LoaderState& state() {
    // Never deleted, so no destructor runs at exit while other code may still use the plugin.
    static LoaderState* s = new LoaderState;  // lives as long as the loaded plugin
    return *s;
}

// Called with the state's mutex held.
void refuse(LoaderState& s, const std::string& message) {
    // The whole text is the key: a repeated refusal stays silent, while a new reason for the same
    // file is reported. The handler runs under the mutex, so it must not call back into the
    // functions here that lock it.
    if (!s.logged.insert(message).second) return;
    if (s.log)
        s.log(message);
    else
        std::fprintf(stderr, "%s\n", message.c_str());
}

bool ownerIsTrusted(const struct stat& info) {
    return info.st_uid == 0 || info.st_uid == ::geteuid();
}

// Looks at the group and other write bits: 0755 passes, 0775 does not.
bool othersCanWrite(const struct stat& info) {
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Passing this check lets callers use these entries without testing for null. A function added to
// the table needs a line here too.
bool allFunctionsPresent(const paxellon_braw_plugin& table) {
    const void* functions[] = {
        reinterpret_cast<const void*>(table.create_factory),
        reinterpret_cast<const void*>(table.factory_create_codec),
        reinterpret_cast<const void*>(table.codec_open_clip),
        reinterpret_cast<const void*>(table.codec_set_callback),
        reinterpret_cast<const void*>(table.codec_flush_jobs),
        reinterpret_cast<const void*>(table.clip_width),
        reinterpret_cast<const void*>(table.clip_height),
        reinterpret_cast<const void*>(table.clip_frame_rate),
        reinterpret_cast<const void*>(table.clip_frame_count),
        reinterpret_cast<const void*>(table.clip_camera_type),
        reinterpret_cast<const void*>(table.clip_create_read_job),
        reinterpret_cast<const void*>(table.clip_query_audio),
        reinterpret_cast<const void*>(table.job_submit),
        reinterpret_cast<const void*>(table.frame_set_resolution_scale),
        reinterpret_cast<const void*>(table.frame_set_resource_format),
        reinterpret_cast<const void*>(table.frame_create_decode_and_process_job),
        reinterpret_cast<const void*>(table.image_width),
        reinterpret_cast<const void*>(table.image_height),
        reinterpret_cast<const void*>(table.image_resource_size_bytes),
        reinterpret_cast<const void*>(table.image_resource),
        reinterpret_cast<const void*>(table.audio_format),
        reinterpret_cast<const void*>(table.audio_bit_depth),
        reinterpret_cast<const void*>(table.audio_channel_count),
        reinterpret_cast<const void*>(table.audio_sample_rate),
        reinterpret_cast<const void*>(table.audio_sample_count),
        reinterpret_cast<const void*>(table.audio_read_samples),
        reinterpret_cast<const void*>(table.release),
        reinterpret_cast<const void*>(table.release_string),
    };
    for (const void* function : functions)
        if (!function) return false;
    return true;
}

// One folder; null when it holds no acceptable plugin.
const paxellon_braw_plugin* tryFolder(LoaderState& s, const std::filesystem::path& folder) {
    struct stat folderInfo {};
    // A missing folder, like a missing file below, is the ordinary case of no plugin installed and
    // is not logged.
    if (::stat(folder.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode)) return nullptr;
    const std::filesystem::path file = folder / fileName;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // Closes the descriptor on every return path. After a successful dlopen the mapping no longer
    // needs it.
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    // Checked after the open, so a folder others can write is reported only when a plugin file
    // could be opened in it.
    if (!ownerIsTrusted(folderInfo) || othersCanWrite(folderInfo)) {
        refuse(s, "Refused the Blackmagic RAW decoder plugin " + file.string() +
                      ": its folder can be changed by other users.");
        return nullptr;
    }
    struct stat info {};
    // Asks the descriptor, not the path, so a file swapped in under the same name cannot change
    // the answer.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        refuse(s,
               "Refused the Blackmagic RAW decoder plugin " + file.string() + ": it is not a regular file.");
        return nullptr;
    }
    if (!ownerIsTrusted(info) || othersCanWrite(info)) {
        refuse(s, "Refused the Blackmagic RAW decoder plugin " + file.string() +
                      ": it can be changed by other users.");
        return nullptr;
    }
    const std::string viaDescriptor = "/proc/self/fd/" + std::to_string(fd);
    // RTLD_NOW makes an unresolved symbol fail here instead of at some later call; RTLD_LOCAL
    // keeps the plugin's symbols out of other libraries' lookups.
    void* handle = ::dlopen(viaDescriptor.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        refuse(s, "Could not load the Blackmagic RAW decoder plugin " + file.string() + ": " +
                      (why ? why : "unknown error") + ".");
        return nullptr;
    }
    auto entry = reinterpret_cast<paxellon_braw_plugin_entry>(::dlsym(handle, PAXELLON_BRAW_PLUGIN_ENTRY));
    const paxellon_braw_plugin* table = entry ? entry() : nullptr;
    if (!table) {
        refuse(s, "Refused the Blackmagic RAW decoder plugin " + file.string() + ": it has no " +
                      PAXELLON_BRAW_PLUGIN_ENTRY + " table.");
        ::dlclose(handle);
        return nullptr;
    }
    // A larger table is accepted, a smaller one is not. This must precede allFunctionsPresent,
    // which reads entries up to the end of the known struct.
    if (table->abi_version != PAXELLON_BRAW_PLUGIN_ABI_VERSION ||
        table->table_size < sizeof(paxellon_braw_plugin)) {
        // The message reads the version from the plugin's own memory, so it is built before the
        // handle is closed.
        refuse(s, "Refused the Blackmagic RAW decoder plugin " + file.string() +
                      ": it speaks interface version " + std::to_string(table->abi_version) +
                      ", this application speaks " + std::to_string(PAXELLON_BRAW_PLUGIN_ABI_VERSION) + ".");
        ::dlclose(handle);
        return nullptr;
    }
    if (!allFunctionsPresent(*table)) {
        refuse(s,
               "Refused the Blackmagic RAW decoder plugin " + file.string() + ": its table is incomplete.");
        ::dlclose(handle);
        return nullptr;
    }
    return table;  // the handle stays open for the life of the process
}

}  // namespace

// For /opt/app/bin/tool this gives /opt/app/bin/plugins, with symbolic links resolved first. An
// empty path means the executable could not be resolved, and loaded() skips it.
std::filesystem::path executablePluginFolder() {
    std::error_code error;
    const auto executable = std::filesystem::canonical("/proc/self/exe", error);
    if (error) return {};
    return executable.parent_path() / "plugins";
}

// Affects later searches only: once a plugin is loaded, loaded() keeps returning it whatever the
// folders are.
void setSearchFolders(std::vector<std::filesystem::path> folders) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.folders = std::move(folders);
    s.foldersSet = true;
}

std::vector<std::filesystem::path> searchFolders() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.foldersSet) return s.folders;
    return {executablePluginFolder()};
}

// An empty handler sends the messages to stderr again.
void setLogHandler(std::function<void(const std::string&)> handler) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.log = std::move(handler);
}

// Only success is kept. After a failure the next call searches again, so a plugin installed
// meanwhile or new folders can still be found.
const paxellon_braw_plugin* loaded() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.plugin) return s.plugin;
    // Repeats the choice made in searchFolders() because calling it here would lock the same mutex
    // twice.
    const auto folders =
        s.foldersSet ? s.folders : std::vector<std::filesystem::path>{executablePluginFolder()};
    for (const auto& folder : folders) {
        if (folder.empty()) continue;
        // A refusal does not end the search; the first folder with an acceptable plugin wins.
        if (const auto* table = tryFolder(s, folder)) {
            s.plugin = table;
            break;
        }
    }
    return s.plugin;
}

}  // namespace qxbraw::QXBRAWPlugin
