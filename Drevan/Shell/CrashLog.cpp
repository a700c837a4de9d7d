/*
 * Gives each run its own log file and sends both Qt messages and fatal signals to it. install
 * creates the file, removes old logs and then attaches the descriptor, after which onMessage and
 * onFatalSignal write to it directly. They share the descriptor through an atomic global, since
 * messages come from several threads and a signal can interrupt any code. What runs inside the
 * signal handler must not allocate or take locks, which is why it has its own small writing
 * functions.
 */
#include "Shell/CrashLog.h"

#include "Database/DataFolder.h"
#include "Platform/Error.h"

#include <QByteArray>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

namespace pax {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view logPrefix = "paxellon-";
constexpr std::string_view logSuffix = ".log";

// -1 means no log is attached; both handlers then skip the file but still pass the message or
// signal on.
std::atomic<int> logDescriptor{-1};
std::atomic<bool> handlingFatalSignal{false};
QtMessageHandler previousHandler = nullptr;

// Big enough for the handler even when the main thread's stack overflowed.
alignas(16) char alternateStack[64 * 1024];

constexpr std::array fatalSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// strsignal() may allocate; the handler needs a fixed table.
const char* signalName(int signalNumber) {
    switch (signalNumber) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "signal";
    }
}

// write() may take only part of the text or be interrupted by a signal, so it loops until all is
// out. Any other error drops the rest, as there is nowhere to report it.
void writeAll(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, text, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

void writeText(int fd, const char* text) {
    writeAll(fd, text, std::strlen(text));
}

// Formats without the library, filling the buffer from its end: for 11 the digits land in places
// 15 and 14, and two bytes are written from 14. Zero still gives one digit because the loop tests
// last.
void writeNumber(int fd, int value) {
    char digits[16];
    int used = 0;
    // Negating in unsigned arithmetic also works for the smallest int, whose positive value does
    // not fit an int.
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        digits[sizeof digits - 1 - used++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0 && used < 15);
    if (value < 0) digits[sizeof digits - 1 - used++] = '-';
    writeAll(fd, digits + sizeof digits - used, static_cast<std::size_t>(used));
}

void onFatalSignal(int signalNumber) {
    const int fd = logDescriptor.load();
    // Only the first fatal signal writes a report. A different one raised meanwhile, by this
    // handler or in another thread, goes straight to raise() instead of starting a second report.
    if (fd >= 0 && !handlingFatalSignal.exchange(true)) {
        writeText(fd, "\nFatal signal ");
        writeNumber(fd, signalNumber);
        writeText(fd, " (");
        writeText(fd, signalName(signalNumber));
        writeText(fd, ")\nBacktrace:\n");
        void* frames[64];
        const int count = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, count, fd);
        ::fsync(fd);
    }
    // The handler was reset on entry: the signal now ends the process as usual.
    ::raise(signalNumber);
}

const char* levelLetter(QtMsgType type) {
    switch (type) {
        case QtDebugMsg:
            return "D";
        case QtInfoMsg:
            return "I";
        case QtWarningMsg:
            return "W";
        case QtCriticalMsg:
            return "C";
        case QtFatalMsg:
            return "F";
    }
    return "?";
}

// Writes lines such as "TIME W category: text", leaving out Qt's "default" category. After a fatal
// message Qt aborts the process, so SIGABRT then adds a backtrace to the same log.
void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const int fd = logDescriptor.load();
    if (fd >= 0) {
        QByteArray line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8();
        line += ' ';
        line += levelLetter(type);
        line += ' ';
        if (context.category && std::strcmp(context.category, "default") != 0) {
            line += context.category;
            line += ": ";
        }
        line += message.toUtf8();
        line += '\n';
        // One write per line, so lines from several threads never interleave.
        writeAll(fd, line.constData(), static_cast<std::size_t>(line.size()));
    }
    if (previousHandler) previousHandler(type, context, message);
}

bool isRunLog(const fs::directory_entry& entry) {
    std::error_code error;
    // is_regular_file follows links, so links need their own test to stay out of pruning.
    if (!entry.is_regular_file(error) || entry.is_symlink(error)) return false;
    const std::string name = entry.path().filename().string();
    // Strictly longer, so that something stands between prefix and suffix: "paxellon-.log" has
    // exactly 13 characters and is not counted.
    return name.size() > logPrefix.size() + logSuffix.size() && name.starts_with(logPrefix) &&
           name.ends_with(logSuffix);
}

}  // namespace

fs::path CrashLog::defaultFolder() {
    return applicationDataDirectory() / "Logs";
}

// UTC with fixed-width fields makes text order equal time order, whatever the local time zone;
// prune relies on this.
std::string CrashLog::fileNameFor(const QDateTime& start) {
    return std::string(logPrefix) +
           start.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toStdString() +
           std::string(logSuffix);
}

std::pair<int, fs::path> CrashLog::create(const fs::path& folder, const QDateTime& start) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        // Saved at once, because building the strings for the exception could change errno.
        const int code = errno;
        throw FileSystemError("Couldn't create the logs folder.", folder.string(), code, std::strerror(code));
    }
    const std::string name = fileNameFor(start);
    const std::string stem = name.substr(0, name.size() - logSuffix.size());
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const fs::path path =
            folder / (attempt == 0 ? name : stem + "-" + std::to_string(attempt) + std::string(logSuffix));
        // O_EXCL makes an existing name fail with EEXIST, so an earlier log is never reopened; the
        // loop then tries "-1", "-2" and so on for runs started in the same second. O_APPEND puts
        // each write at the end of the file, and O_CLOEXEC keeps the descriptor from programs this
        // one starts.
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) return {fd, path};
        const int code = errno;
        if (code != EEXIST)
            throw FileSystemError("Couldn't create this run's log.", path.string(), code,
                                  std::strerror(code));
    }
    throw FileSystemError("Couldn't create this run's log.", folder.string(), EEXIST, "every name is taken");
}

void CrashLog::prune(const fs::path& folder, int keep) {
    std::error_code error;
    std::vector<fs::path> logs;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (isRunLog(entry)) logs.push_back(entry.path());
    if (static_cast<int>(logs.size()) <= keep) return;
    // The start time leads every name, so the oldest sort first; "-N" names of
    // one second follow their first.
    std::sort(logs.begin(), logs.end(), [](const fs::path& a, const fs::path& b) {
        // Splits a name into its time and a numeric index, so "-2" comes before "-10", which plain
        // text order would reverse. The search for the dash starts after the prefix, which ends in
        // a dash itself.
        const auto key = [](const fs::path& p) {
            std::string stem = p.stem().string();
            const auto dash = stem.find('-', logPrefix.size());
            const std::string time = stem.substr(0, dash);
            const int index = dash == std::string::npos ? 0 : std::atoi(stem.c_str() + dash + 1);
            return std::pair(time, index);
        };
        return key(a) < key(b);
    });
    // With 12 logs and a keep of 10, the two oldest go. A negative keep counts as zero and removes
    // them all.
    const auto excess = logs.size() - static_cast<std::size_t>(std::max(keep, 0));
    for (std::size_t i = 0; i < excess; ++i) fs::remove(logs[i], error);
}

void CrashLog::attach(int fd) {
    logDescriptor.store(fd);
    // backtrace() loads its unwinder on first use, which is not safe inside a
    // handler; this first call does it now.
    void* warmUp[2];
    ::backtrace(warmUp, 2);

    // An alternate stack belongs to the thread that sets it, so attach must run on the main thread
    // to cover an overflow there. SA_ONSTACK below makes the handler use it.
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    for (int signalNumber : fatalSignals) ::sigaction(signalNumber, &action, nullptr);

    // Installed once: on a second attach the current handler would be onMessage, and storing it as
    // the previous one would make it call itself without end.
    if (!previousHandler) previousHandler = qInstallMessageHandler(onMessage);
}

// Creating comes first: if it throws, no old log has been removed and no handler changed. The new
// file counts towards the number prune keeps. The descriptor stays open, as the handlers write to
// it from now on.
fs::path CrashLog::install(const fs::path& folder, const QDateTime& start) {
    auto [fd, path] = create(folder, start);
    prune(folder);
    attach(fd);
    return path;
}

}  // namespace pax
