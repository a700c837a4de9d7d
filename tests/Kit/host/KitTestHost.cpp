// A host core over the test delegate's small library, on 127.0.0.1, for tests
// that talk to a host in another process (the kit's own client, the outside
// Python client, ss).
//
// Usage: kit-test-host [--everywhere]
//   --everywhere  listen on every interface instead of 127.0.0.1 alone
//                 (the invite still names 127.0.0.1)
//
// Prints, one line each, once ready: "port P" and "invite LINK".
// Reads commands from standard input, one a line:
//   hold                    hold every reply until "release"; prints "holding"
//   release                 let held replies go; prints "released"
//   wait-held N             prints "held N" once N replies are held
//   wait-sessions N         prints "sessions N" once N sessions are open
//   report-handled          prints "handled " and what reached handle(), in
//                           order, joined by "|" ("op" or "op photoID")
//   announce L C S REASON   announces revisions L, C, S with REASON
//                           (library, collections, searchIndex, multiple, access)
//   quit                    stops the host and exits 0
// Diagnostics lines of the kit go to standard error.

#include "../TestHostDelegate.h"

#include "PaxellonKit/Core/RemoteDiagnostics.h"
#include "PaxellonKit/Core/RemoteIdentity.h"
#include "PaxellonKit/RemoteHostCore.h"

#include "Platform/Coroutines.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

using namespace pax;
using State = kittest::TestHostDelegate::State;

namespace {

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::optional<HostEventDTO::Reason> reasonNamed(const std::string& name) {
    using R = HostEventDTO::Reason;
    const std::pair<const char*, R> names[] = {{"library", R::library},
                                               {"collections", R::collections},
                                               {"searchIndex", R::searchIndex},
                                               {"multiple", R::multiple},
                                               {"access", R::access}};
    for (const auto& [text, reason] : names)
        if (name == text) return reason;
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bool everywhere = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--everywhere") == 0) {
            everywhere = true;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    RemoteDiagnostics::setSink([](const std::string& line) {
        std::fputs((line + "\n").c_str(), stderr);
        std::fflush(stderr);
    });

    auto delegate = std::make_shared<kittest::TestHostDelegate>();
    const RemoteIdentity identity;
    auto core = RemoteHostCore::create(delegate, identity);
    std::uint16_t port = 0;
    std::optional<PairingInvite> invite;
    try {
        port = pax::waitFor(core->start(0, std::string("Test Host"), false, !everywhere));
        const std::vector<std::string> endpoints{"127.0.0.1:" + std::to_string(port)};
        invite = pax::waitFor(core->makeInvite("Test Host", endpoints, std::nullopt,
                                               RemoteDate(std::chrono::system_clock::now())));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "the host did not start: %s\n", error.what());
        return 1;
    }
    if (!invite) {
        std::fprintf(stderr, "no invite\n");
        return 1;
    }
    say("port " + std::to_string(port));
    say("invite " + invite->linkText());

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "hold") {
            delegate->with([](State& state) { state.holdReplies = true; });
            say("holding");
        } else if (command == "release") {
            delegate->releaseHeld();
            say("released");
        } else if (command == "wait-held") {
            int count = 0;
            words >> count;
            pax::waitFor(delegate->until([count](const State& state) { return state.held >= count; }));
            say("held " + std::to_string(count));
        } else if (command == "wait-sessions") {
            std::size_t count = 0;
            words >> count;
            pax::waitFor(delegate->until([count](const State& state) {
                return !state.sessionLists.empty() && state.sessionLists.back().size() >= count;
            }));
            say("sessions " + std::to_string(count));
        } else if (command == "report-handled") {
            const auto handled = delegate->with([](State& state) { return state.handled; });
            std::string joined;
            for (const auto& entry : handled) joined += (joined.empty() ? "" : "|") + entry;
            say("handled " + joined);
        } else if (command == "announce") {
            HostEventDTO event;
            std::string reason;
            words >> event.libraryRevision >> event.collectionsRevision >> event.searchIndexGeneration >>
                reason;
            const auto named = reasonNamed(reason);
            if (!words || !named) {
                std::fprintf(stderr, "bad announce: %s\n", line.c_str());
                continue;
            }
            event.reason = *named;
            pax::waitFor(core->announce(event));
            say("announced");
        } else if (command == "quit") {
            break;
        } else if (!command.empty()) {
            std::fprintf(stderr, "unknown command %s\n", command.c_str());
        }
    }
    delegate->releaseHeld();
    pax::waitFor(core->stop());
    return 0;
}
