#pragma once

// The system's did-wake notification: logind's PrepareForSleep(false) on the
// system bus. Without a system bus nothing is ever reported. Main thread.

#include <QObject>

namespace pax {

class WakeNotifier final : public QObject {
    Q_OBJECT

public:
    explicit WakeNotifier(QObject* parent = nullptr);
    ~WakeNotifier() override;

Q_SIGNALS:
    void didWake();

private Q_SLOTS:
    void prepareForSleep(bool starting);

private:
    bool connected_ = false;
};

}  // namespace pax
