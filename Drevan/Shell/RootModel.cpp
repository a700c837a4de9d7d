#include "Shell/RootModel.h"

#include "Database/AppDatabase.h"
#include "Platform/Logging.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <QFutureWatcher>

namespace pax {

RootModel::RootModel(QObject* parent) : QObject(parent) {}
RootModel::~RootModel() = default;

void RootModel::start() {
    if (started_) return;
    started_ = true;
    struct Outcome {
        std::shared_ptr<AppDatabase> database;
        QString error;
    };
    auto* watcher = new QFutureWatcher<Outcome>(this);
    connect(watcher, &QFutureWatcher<Outcome>::finished, this, [this, watcher] {
        const Outcome outcome = watcher->result();
        watcher->deleteLater();
        if (outcome.database) {
            database_ = outcome.database;
            phase_ = Phase::Ready;
        } else {
            qCWarning(lcShell) << "opening the library failed:" << outcome.error;
            failureMessage_ = QStringLiteral("Couldn't open the local index.");
            phase_ = Phase::Failed;
        }
        Q_EMIT phaseChanged();
    });
    watcher->setFuture(QtConcurrent::run([]() -> Outcome {
        try {
            return {AppDatabase::open(), {}};
        } catch (const std::exception& error) {
            return {nullptr, QString::fromUtf8(error.what())};
        }
    }));
}

}  // namespace pax
