#pragma once

// The storage page: how much the data folder takes against the storage limit,
// and the limit itself (whole decimal gigabytes, 5 to 250 in steps of 5). The
// store pauses indexing at the limit; this page only stores it. Main thread
// only.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <cstdint>

namespace pax {

class SettingsWindowModel;

class StorageSettingsModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The settings window makes its pages' models.")
    Q_PROPERTY(QString usageText READ usageText NOTIFY changed)
    Q_PROPERTY(double usageFraction READ usageFraction NOTIFY changed)
    Q_PROPERTY(bool nearLimit READ nearLimit NOTIFY changed)
    Q_PROPERTY(QString limitText READ limitText NOTIFY changed)
    Q_PROPERTY(QString limitLabel READ limitLabel NOTIFY changed)

public:
    static constexpr int limitMinimum = 5;
    static constexpr int limitMaximum = 250;
    static constexpr int limitStep = 5;
    static constexpr std::int64_t bytesPerGigabyte = 1'000'000'000;

    explicit StorageSettingsModel(SettingsWindowModel& window);
    ~StorageSettingsModel() override;

    QString usageText() const;
    // The bar's value, 0 to 1.
    double usageFraction() const;
    // At or above 0.9 of the limit: the bar turns to the warning colour.
    bool nearLimit() const;
    QString limitText() const;
    QString limitLabel() const;

    Q_INVOKABLE void limitModified(int gigabytes);

Q_SIGNALS:
    void changed();

private:
    SettingsWindowModel& window_;
};

}  // namespace pax
