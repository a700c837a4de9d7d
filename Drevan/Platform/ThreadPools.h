#pragma once

#include <string_view>

class QObject;
class QThread;
class QThreadPool;

// The process's named thread pools, with their priorities and widths. Every
// engine takes its threads here: no other thread or pool is made outside
// Platform, and QThreadPool::globalInstance() never runs blocking work (it has
// two threads on a two-core machine and belongs to QtConcurrent callers).
namespace pax {

enum class Pool {
    engines,              // serial executors of the engines: short steps, no long blocking
    folderWalk,           // directory listing and stat; waits on the disk or the network
    processing,           // the indexing pipeline at utility priority
    processingIdle,       // the indexing pipeline while the user is idle (default priority)
    probes,               // reachability and access probes; may hang on a dead mount
    imageDecode,          // viewer and grid-quality decodes
    remotePreviewDecode,  // previews received from a remote host
    video,                // frame and audio extraction, media tools (blocking, long)
    background,           // low-priority maintenance: disk cache, preview upgrade, reclaim
    agentExports,         // agent exports and the receipts they write
    mediaServer,          // the loopback media server
    hostListener,         // the remote host's listener and admission
    rawConnections,       // raw connections of the remote kit
    wirePreviewEncode,    // preview re-encoding for the wire
    blocking,             // any other blocking wait (file copies, child processes)
    previewWaits,         // grid tiles waiting for a preview cache's load; never the load's own work
};

// The pool, made on first use with its width and thread priority.
QThreadPool& threadPool(Pool pool);

// Its label ("paxellon.walk", ...), as thread and log names show it.
std::string_view poolName(Pool pool);

// The network thread ("paxellon.network"): one thread running its own event
// loop, on which the remote kit's sockets live and their events arrive. Started
// on first use and kept for the life of the process.
QThread& networkThread();
// An object that lives on the network thread: post work there with
// QMetaObject::invokeMethod(&networkContext(), ...), or parent sockets' helpers to it.
QObject& networkContext();

}  // namespace pax
