#pragma once

// What the host test programs share: their standard-output protocol and a
// host core started on 127.0.0.1 with an invite naming it.

#include "PaxellonKit/Core/RemoteDiagnostics.h"
#include "PaxellonKit/RemoteHostCore.h"

#include "Platform/Coroutines.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace pax::kittest {

// The original the host programs serve for "serve-original": its bytes differ
// at every offset within a block and from block to block, so a resume from
// the wrong offset or a mixed file never compares equal.
inline Bytes originalBytes(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = std::uint8_t((i * 131 + (i >> 12) * 7 + seed) & 0xFF);
    return bytes;
}

// One protocol line, flushed at once: the test reads it while the program runs.
inline void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

inline void sendDiagnosticsToStandardError() {
    RemoteDiagnostics::setSink([](const std::string& line) {
        std::fputs((line + "\n").c_str(), stderr);
        std::fflush(stderr);
    });
}

// Starts the core (on every interface when `everywhere`, the invite naming
// 127.0.0.1 either way; on `fixedPort` when not 0) and says "port P" and
// "invite LINK"; false, with the reason on standard error, when it could not.
inline bool startAndAnnounce(RemoteHostCore& core, const std::string& name, bool everywhere,
                             std::uint16_t fixedPort = 0) {
    std::uint16_t port = 0;
    std::optional<PairingInvite> invite;
    try {
        port = pax::waitFor(core.start(fixedPort, name, false, !everywhere));
        const std::vector<std::string> endpoints{"127.0.0.1:" + std::to_string(port)};
        invite = pax::waitFor(
            core.makeInvite(name, endpoints, std::nullopt, RemoteDate(std::chrono::system_clock::now())));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "the host did not start: %s\n", error.what());
        return false;
    }
    if (!invite) {
        std::fprintf(stderr, "no invite\n");
        return false;
    }
    say("port " + std::to_string(port));
    say("invite " + invite->linkText());
    return true;
}

}  // namespace pax::kittest
