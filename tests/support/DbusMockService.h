#pragma once

// A system service played by python-dbusmock on a bus of the test's own: the
// template given, started on the bus at an address and waited for until it
// holds its name; ended with the object.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace pax::testing {

class DbusMockService {
public:
    // `templateArguments`: the template (a name dbusmock knows, or a file) and its options.
    DbusMockService(const QString& busAddress, const QString& serviceName,
                    const QStringList& templateArguments);
    ~DbusMockService();
    DbusMockService(const DbusMockService&) = delete;
    DbusMockService& operator=(const DbusMockService&) = delete;

    // The test's own connection to that bus.
    const QString& connectionName() const { return connection_; }

private:
    QString connection_;
    QProcess mock_;
};

}  // namespace pax::testing
