#pragma once

// The indexing page: which file types are indexed, video and its
// transcription, images without camera data, what happens on launch, and the
// Blackmagic RAW repair block. It edits the application settings and saves
// after each change the user makes; nothing runs for the values present when
// the page appears. Main thread only.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantList>

namespace pax {

class SettingsWindowModel;

class IndexingSettingsModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The settings window makes its pages' models.")
    Q_PROPERTY(QVariantList formatGroups READ formatGroups NOTIFY formatGroupsChanged)
    Q_PROPERTY(QString enabledFormatsText READ enabledFormatsText NOTIFY formatGroupsChanged)
    Q_PROPERTY(QString frameCapLabel READ frameCapLabel NOTIFY frameCapChanged)
    Q_PROPERTY(QString framesText READ framesText NOTIFY frameCapChanged)
    Q_PROPERTY(bool showRepair READ showRepair NOTIFY repairChanged)
    Q_PROPERTY(QString repairTitle READ repairTitle NOTIFY repairChanged)
    Q_PROPERTY(QString repairText READ repairText NOTIFY repairChanged)
    Q_PROPERTY(bool showGetBRAWSupport READ showGetBRAWSupport NOTIFY repairChanged)
    Q_PROPERTY(bool canRepair READ canRepair NOTIFY repairChanged)
    Q_PROPERTY(QString brawSupportAddress READ brawSupportAddress CONSTANT)

public:
    static constexpr int framesPerMinute = 4;
    static constexpr int frameCapMinimum = 12;
    static constexpr int frameCapMaximum = 120;
    static constexpr int frameCapStep = 4;

    explicit IndexingSettingsModel(SettingsWindowModel& window);
    ~IndexingSettingsModel() override;

    // {title, extensions (lower case, ascending)}: RAW, other images, and
    // video while video is indexed.
    QVariantList formatGroups() const;
    QString enabledFormatsText() const;
    QString frameCapLabel() const;
    QString framesText() const;
    bool showRepair() const;
    QString repairTitle() const;
    QString repairText() const;
    bool showGetBRAWSupport() const;
    bool canRepair() const;
    static QString brawSupportAddress();

    // "Index video files" switched by the user (the setting not yet written).
    Q_INVOKABLE void indexVideoToggled(bool on);
    Q_INVOKABLE void transcribeToggled(bool on);
    Q_INVOKABLE void frameCapModified(int value);
    Q_INVOKABLE void extensionToggled(const QString& extension, bool on);
    Q_INVOKABLE void resetExtensions();
    Q_INVOKABLE void repair();

Q_SIGNALS:
    void formatGroupsChanged();
    void frameCapChanged();
    void repairChanged();

private:
    SettingsWindowModel& window_;
};

}  // namespace pax
