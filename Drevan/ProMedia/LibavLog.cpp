/*
 * Installs a process-wide libav log callback that formats a message of warning level or worse into
 * one line and hands it to the media log.
 */
#include "ProMedia/LibavLog.h"

#include "Platform/Logging.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <mutex>
#include <string>

namespace pax {

namespace {

void forwardLibavLog(void* object, int level, const char* format, va_list arguments) {
    // libav levels rise with verbosity, so a larger number is less serious: info (32) exceeds
    // warning (24) and is dropped.
    if (level > AV_LOG_WARNING || level > av_log_get_level()) return;
    char line[1024] = {};
    int printPrefix = 1;
    va_list copy;
    va_copy(copy, arguments);
    av_log_format_line2(object, level, format, copy, line, sizeof line, &printPrefix);
    va_end(copy);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (!text.empty()) qCWarning(lcProMedia, "libav: %s", text.c_str());
}

}  // namespace

void routeLibavLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(forwardLibavLog); });
}

}  // namespace pax
