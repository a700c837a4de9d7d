#pragma once

// What a remote library tab's models need of the client session with one
// paired host: the host's hello and library snapshot, requests over one of the
// session's connections, and notice of changes to the host's library. The
// session itself lives with the remote client and implements this; tests put
// a session of their own in its place. Main thread only.

#include "PaxellonKit/Core/LibrarySnapshotMessages.h"
#include "PaxellonKit/Core/SessionMessages.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace pax {

class RemoteConnection;

// What changed on the host.
struct LibraryChange {
    bool library = false;        // the library revision
    bool collections = false;    // the collections revision
    bool index = false;          // the search index generation
    bool accessRemoved = false;  // this computer's access was removed; the cached library is gone
    bool operator==(const LibraryChange&) const = default;
};

// A model that follows a session's library changes; the session holds it weakly.
class LibraryChangeObserver : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void libraryDidChange(const LibraryChange& change) = 0;
};

class RemoteHostSession {
public:
    enum class Connection { library, media };
    using Request = std::function<QCoro::Task<>(std::shared_ptr<RemoteConnection>)>;

    virtual ~RemoteHostSession() = default;

    // The hello of the current connection, if any.
    virtual std::optional<HostHello> hostHello() const = 0;
    // The host's library as last read, if any.
    virtual std::optional<LibrarySnapshotDTO> snapshot() const = 0;
    // Runs `request` on that connection of the session. Without the connection
    // it fails with the session's not-connected error; a failure of the request
    // goes through the session's failure handling and then reaches the caller.
    virtual QCoro::Task<> requireConnection(Connection connection, Request request) = 0;
    // Registers `observer` once, weakly.
    virtual void addLibraryObserver(LibraryChangeObserver* observer) = 0;
    // Tells every live observer.
    virtual void notifyLibraryChange(const LibraryChange& change) = 0;
};

}  // namespace pax
