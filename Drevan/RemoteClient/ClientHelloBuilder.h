#pragma once

// The hello this computer sends to every host: its name as the system gives
// it (the pretty host name of /etc/machine-info, else the host name, else
// "A computer"), cut at a character boundary to the 128 bytes a host accepts,
// and the device class "computer".

#include "PaxellonKit/Core/SessionMessages.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace pax {

struct ComputerNameSources {
    std::filesystem::path machineInfo = "/etc/machine-info";
    // The kernel's host name; the default asks gethostname.
    std::function<std::optional<std::string>()> hostName;
};

std::string computerName(const ComputerNameSources& sources = {});
ClientHello makeClientHello(const ComputerNameSources& sources = {});

// The longest prefix of UTF-8 `text` of at most `bytes` bytes that ends on a character boundary.
std::string utf8Prefix(const std::string& text, std::size_t bytes);

}  // namespace pax
