#pragma once

// Frame times of a Qt Quick window while a grid scrolls: the time from a
// change of the grid's contentY to the next frameSwapped, and where each such
// frame's time went. The ticks change contentY 60 times a second (a 16 ms
// precise timer); a change made while the last is not yet on screen joins it.
// Included by frame benchmarks only (it pulls in Qt Quick).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QString>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <mutex>
#include <vector>

namespace pax::bench {

struct Percentiles {
    double p50 = 0;
    double p95 = 0;
    double p99 = 0;
    std::size_t frames = 0;
};

inline Percentiles percentiles(std::vector<double> costs) {
    if (costs.empty()) return {};
    std::sort(costs.begin(), costs.end());
    const auto at = [&](double fraction) {
        return costs[std::min(costs.size() - 1, static_cast<std::size_t>(fraction * double(costs.size())))];
    };
    return {at(0.5), at(0.95), at(0.99), costs.size()};
}

// Where a measured frame's time went, in ms, one entry per frame: from the
// contentY change to the start of the scene graph's sync (the GUI thread's
// polish: the grid's layout, delegates made or reused and their bindings, plus
// any wait for the frame before), the sync (new textures and nodes handed
// over), the render (batches prepared, textures uploaded, draws recorded) and
// the swap (where Mesa's llvmpipe fills the pixels).
struct FramePhases {
    std::vector<double> polish;
    std::vector<double> sync;
    std::vector<double> render;
    std::vector<double> swap;
    // The processor time all of the process's threads spent over the frame
    // (llvmpipe's fill threads among them): what a loaded machine stretches
    // into the frame's wall time.
    std::vector<double> cpu;
    // Every frame the window put on screen over the run, measured or not: more
    // than the measured ones means something else kept it drawing (an
    // animation, a timer), which a change may have waited behind.
    std::size_t drawn = 0;
};

struct FrameRun {
    std::vector<double> all;
    // The frames of the changes a tick marked as jumps, alone.
    std::vector<double> jumps;
    FramePhases phases;
};

// The processor time of the whole process so far, in ns.
inline qint64 processCpuTime() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// "xcb, hardware scene graph (OpenGL/Mesa)" and the like.
inline QString drawnBy(QQuickWindow& window) {
    return QStringLiteral("%1, %2").arg(
        QGuiApplication::platformName(),
        window.rendererInterface()->graphicsApi() == QSGRendererInterface::Software
            ? QStringLiteral("software scene graph")
            : QStringLiteral("hardware scene graph (OpenGL/Mesa)"));
}

// What a tick did to the grid's contentY: a step, a jump, or nothing (the
// grid at rest, as between two flings).
enum class Tick { moved, jumped, rested };

// Scrolls `grid` by `tick` (which sets its contentY and says what it did) 60
// times a second until `frames` frames were measured or four times as many
// ticks passed, and returns their times. A tick at rest starts no measure.
inline FrameRun scrollFrames(QQuickWindow& window, int frames, const std::function<Tick()>& tick) {
    FrameRun run;
    QElapsedTimer clock;
    clock.start();
    // The earliest contentY change not yet on screen, in ns of `clock`; -1: none.
    std::atomic<qint64> pending{-1};
    std::atomic<bool> pendingJump{false};
    // The process's processor time when the pending change was made.
    std::atomic<qint64> pendingCpu{0};
    std::atomic<std::size_t> drawn{0};
    std::mutex lock;
    // Marks of the frame in progress, set and read on the thread that renders.
    qint64 syncStarted = 0;
    qint64 synced = 0;
    qint64 rendered = 0;
    QObject context;
    const auto mark = [&](void (QQuickWindow::*signal)(), qint64& at) {
        QObject::connect(
            &window, signal, &context, [&at, &clock] { at = clock.nsecsElapsed(); }, Qt::DirectConnection);
    };
    mark(&QQuickWindow::beforeSynchronizing, syncStarted);
    mark(&QQuickWindow::afterSynchronizing, synced);
    mark(&QQuickWindow::afterRendering, rendered);
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &context,
        [&] {
            ++drawn;
            const qint64 start = pending.exchange(-1);
            if (start < 0) return;
            const qint64 now = clock.nsecsElapsed();
            const qint64 cpu = processCpuTime() - pendingCpu.load();
            const auto span = [](qint64 from, qint64 to) {
                return double(std::max<qint64>(0, to - from)) / 1e6;
            };
            std::lock_guard guard(lock);
            run.all.push_back(span(start, now));
            if (pendingJump.exchange(false)) run.jumps.push_back(span(start, now));
            // A sync that began before the change leaves the GUI thread nothing of this frame.
            run.phases.polish.push_back(span(start, syncStarted));
            run.phases.sync.push_back(span(std::max(start, syncStarted), synced));
            run.phases.render.push_back(span(std::max(start, synced), rendered));
            run.phases.swap.push_back(span(std::max(start, rendered), now));
            run.phases.cpu.push_back(double(cpu) / 1e6);
        },
        Qt::DirectConnection);

    int ticks = 0;
    QTimer timer;
    timer.setInterval(16);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &context, [&] {
        ++ticks;
        const qint64 now = clock.nsecsElapsed();
        const Tick did = tick();
        if (did == Tick::rested) return;
        // The change is made on this thread: no frame can hold it before this returns.
        qint64 none = -1;
        const qint64 cpu = processCpuTime();
        const bool first = pending.compare_exchange_strong(none, now);
        if (first) pendingCpu = cpu;
        if (did == Tick::jumped && first) pendingJump = true;
    });
    timer.start();
    const auto collected = [&] {
        std::lock_guard guard(lock);
        return run.all.size();
    };
    while (int(collected()) < frames && ticks < frames * 4)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    timer.stop();
    // Cut the connections, then give a frame the render thread may still be
    // in time to finish before its marks go out of scope.
    QObject::disconnect(&window, nullptr, &context, nullptr);
    QEventLoop settle;
    QTimer::singleShot(100, &settle, &QEventLoop::quit);
    settle.exec();
    std::lock_guard guard(lock);
    run.phases.drawn = drawn;
    return run;
}

// Where the frames' time went, one side beside the other (p50/p95 ms).
inline void printPhases(const char* sides, const FramePhases& a, const FramePhases& b) {
    std::printf("  where a frame's time goes (p50/p95 ms, %s):\n", sides);
    const auto line = [](const char* phase, const std::vector<double>& x, const std::vector<double>& y) {
        const auto px = percentiles(x);
        const auto py = percentiles(y);
        std::printf("    %-58s %6.2f/%6.2f | %6.2f/%6.2f\n", phase, px.p50, px.p95, py.p50, py.p95);
    };
    line("GUI thread to sync (layout, delegates, bindings, waits)", a.polish, b.polish);
    line("sync (nodes and new textures handed over)", a.sync, b.sync);
    line("render (batches, texture uploads, draw calls)", a.render, b.render);
    line("swap (llvmpipe's fill and the copy to the display)", a.swap, b.swap);
    line("processor time of all threads over the frame", a.cpu, b.cpu);
    std::printf("    %-58s %13zu | %13zu\n", "frames drawn over the run, measured or not", a.drawn, b.drawn);
}

// Makes `qml` the content of `view` in its root context and returns its root
// object; null, with QML's errors printed, when it does not load.
inline QObject* setScene(QQuickView& view, const QByteArray& qml, const char* url) {
    QQmlComponent component(view.engine());
    component.setData(qml, QUrl(QString::fromLatin1(url)));
    QObject* root = component.create(view.rootContext());
    if (!root) {
        for (const auto& error : component.errors())
            std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
        return nullptr;
    }
    view.setContent(QUrl(), &component, root);
    return root;
}

}  // namespace pax::bench
