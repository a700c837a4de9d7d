#pragma once

// The desktop portal's file chooser played by fake_portal.py on a bus the
// test owns (PrivateSessionBus, the accessibility bus of a running
// application): it answers each OpenFile as its mode says and reports every
// call. The process lives as long as this object.

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <vector>

namespace pax::testing {

class FakeDesktopPortal {
public:
    struct Options {
        // "choose", "cancel", "fail" or "silent" (OpenFile never answered).
        QString mode = QStringLiteral("choose");
        // The URIs a "choose" answers with.
        QStringList uris;
        // The FileChooser interface's version; folders need 3 or later.
        int version = 4;
        // The chooser stays up, unanswered, until answerHeld().
        bool hold = false;
    };

    // Starts the portal on the bus at `address`; returns once it owns its name.
    FakeDesktopPortal(const QString& address, Options options);
    ~FakeDesktopPortal();
    FakeDesktopPortal(const FakeDesktopPortal&) = delete;
    FakeDesktopPortal& operator=(const FakeDesktopPortal&) = delete;

    // Every call of the method so far: OpenFile {"parent", "title",
    // "options"}, Close {"path"} (a request told to close); and Response
    // {"path"} for each request that has answered.
    std::vector<QJsonObject> calls(const QString& method = QStringLiteral("OpenFile"));
    // Waits up to `limit` for at least `count` such calls, turning this thread's events.
    bool waitForCalls(std::size_t count, const QString& method = QStringLiteral("OpenFile"),
                      std::chrono::milliseconds limit = std::chrono::seconds(30));
    // The chooser held up answers as its mode says.
    void answerHeld();

private:
    QProcess process_;
    QByteArray output_;
    std::vector<QJsonObject> calls_;
};

}  // namespace pax::testing
