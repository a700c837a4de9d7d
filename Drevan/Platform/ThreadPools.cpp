#include "Platform/ThreadPools.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QThread>
#include <QThreadPool>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <mutex>

namespace pax {

namespace {

struct PoolTraits {
    std::string_view name;
    int width;  // <= 0: the number of cores plus this
    QThread::Priority priority;
};

PoolTraits traitsOf(Pool pool) {
    switch (pool) {
        case Pool::engines:
            return {"paxellon.engines", 0, QThread::NormalPriority};
        case Pool::folderWalk:
            return {"paxellon.walk", 16, QThread::NormalPriority};
        case Pool::processing:
            return {"paxellon.pipeline", 24, QThread::LowPriority};
        case Pool::processingIdle:
            return {"paxellon.pipeline-idle", 24, QThread::NormalPriority};
        case Pool::probes:
            return {"paxellon.probes", 16, QThread::LowPriority};
        case Pool::imageDecode:
            return {"paxellon.image-decode", 0, QThread::NormalPriority};
        case Pool::remotePreviewDecode:
            return {"paxellon.remote-preview-decode", 0, QThread::NormalPriority};
        case Pool::video:
            return {"paxellon.video", 6, QThread::LowPriority};
        case Pool::background:
            return {"paxellon.background", 2, QThread::LowestPriority};
        case Pool::agentExports:
            return {"paxellon.agent-exports", 2, QThread::NormalPriority};
        case Pool::mediaServer:
            return {"paxellon.media-server", 8, QThread::NormalPriority};
        case Pool::hostListener:
            return {"paxellon.host-listener", 4, QThread::NormalPriority};
        case Pool::rawConnections:
            return {"paxellon.raw-connections", 8, QThread::NormalPriority};
        case Pool::wirePreviewEncode:
            return {"paxellon.wire-preview-encode", 0, QThread::LowPriority};
        case Pool::blocking:
            return {"paxellon.blocking", 32, QThread::NormalPriority};
        case Pool::previewWaits:
            return {"paxellon.preview-waits", 64, QThread::NormalPriority};
    }
    return {"paxellon.unknown", 0, QThread::NormalPriority};
}

constexpr std::size_t poolCount = static_cast<std::size_t>(Pool::previewWaits) + 1;

// Workers decode one image after another, each needing a few megabytes of
// buffers. With glibc's default thresholds every thread's arena hands that
// memory back to the kernel after each image and faults it in again for the
// next, which costs more than the decode itself. The same holds for a remote
// reply of a few megabytes (a batch of 200 previews is about 6 MB): a fresh
// mapping for each costs a fault per page on both ends, more than sealing and
// opening it. Buffers past 16 MiB (a viewer's full image) still get their own
// mapping.
void keepWorkingMemoryInArenas() {
    mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
}

}  // namespace

QThreadPool& threadPool(Pool pool) {
    // Made once and never destroyed: work may still be draining at exit.
    static std::array<QThreadPool*, poolCount> pools{};
    static std::once_flag once;
    std::call_once(once, [] {
        keepWorkingMemoryInArenas();
        for (std::size_t i = 0; i < poolCount; ++i) {
            const PoolTraits traits = traitsOf(static_cast<Pool>(i));
            auto* created = new QThreadPool;
            created->setObjectName(
                QString::fromLatin1(traits.name.data(), static_cast<qsizetype>(traits.name.size())));
            created->setMaxThreadCount(
                traits.width > 0 ? traits.width : std::max(2, QThread::idealThreadCount() + traits.width));
            created->setThreadPriority(traits.priority);
            created->setExpiryTimeout(30'000);
            pools[i] = created;
        }
    });
    return *pools[static_cast<std::size_t>(pool)];
}

std::string_view poolName(Pool pool) {
    return traitsOf(pool).name;
}

namespace {

struct NetworkThread {
    QThread* thread = nullptr;
    QObject* context = nullptr;
};

void stopNetworkThread();

NetworkThread& network() {
    // Made once and never destroyed, like the pools: sockets may still be
    // closing when the process ends. Its loop stops with the application
    // object, though: work posted to it after that (a dial a cancelled task
    // left behind) would otherwise run while the exit handlers tear down the
    // network library's own state.
    static NetworkThread instance = [] {
        NetworkThread made;
        made.thread = new QThread;
        made.thread->setObjectName(QStringLiteral("paxellon.network"));
        made.context = new QObject;
        made.context->setObjectName(QStringLiteral("paxellon.network.context"));
        made.context->moveToThread(made.thread);
        made.thread->start();
        if (QCoreApplication::instance()) qAddPostRoutine(stopNetworkThread);
        return made;
    }();
    return instance;
}

void stopNetworkThread() {
    QThread* thread = network().thread;
    thread->quit();
    thread->wait(QDeadlineTimer(5000));
}

}  // namespace

QThread& networkThread() {
    return *network().thread;
}

QObject& networkContext() {
    return *network().context;
}

}  // namespace pax
