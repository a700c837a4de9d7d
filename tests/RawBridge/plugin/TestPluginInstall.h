#pragma once

// Puts the test decoder plugin where the bridge looks, for one test process:
// a private folder (mode 0755, the plugin 0755) that becomes the only search
// folder. The plugin's path comes from the build (PAXELLON_TEST_BRAW_PLUGIN).

#include "QXBRAWBridge.h"
#include "SyntheticClip.h"
#include "paxellon_braw_plugin.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace pxbtest {

struct InstalledPlugin {
    std::filesystem::path folder;
    Counters* counters = nullptr;
};

inline std::filesystem::path makePrivateFolder(const char* prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// Copies `plugin` into a new private folder as the decoder and points the
// bridge at it alone.
inline InstalledPlugin installTestPlugin(const std::filesystem::path& plugin = PAXELLON_TEST_BRAW_PLUGIN) {
    InstalledPlugin installed;
    installed.folder = makePrivateFolder("paxellon-braw-plugin-");
    ::chmod(installed.folder.c_str(), 0755);
    const auto target = installed.folder / qxbraw::QXBRAWPlugin::fileName;
    std::filesystem::copy_file(plugin, target);
    ::chmod(target.c_str(), 0755);
    qxbraw::QXBRAWPlugin::setSearchFolders({installed.folder});
    if (!qxbraw::QXBRAWPlugin::loaded()) throw std::runtime_error("the test decoder did not load");
    // The counters of the very object the bridge loaded, found by the name it was loaded under.
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(qxbraw::QXBRAWPlugin::loaded()->create_factory), &info) ||
        !info.dli_fname)
        throw std::runtime_error("the test decoder is not loaded");
    void* handle = ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (!handle) throw std::runtime_error("the test decoder is not loaded");
    installed.counters = reinterpret_cast<CountersEntry>(::dlsym(handle, countersEntry))();
    return installed;
}

}  // namespace pxbtest
