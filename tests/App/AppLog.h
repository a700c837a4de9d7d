#pragma once

// The application's own log lines, stamped with the monotonic clock, read
// from its output: when it did what, beside what the test did and what
// another application logged on the same clock.

#include <QString>

#include <string>
#include <utility>
#include <vector>

namespace pax::testing {

// The monotonic clock's seconds, as Qt stamps log lines with %{time boot}.
double monotonicSeconds();

// The environment that turns on the debug lines of `categories` (each
// "paxellon.…") and stamps every line with its category and the clock.
std::vector<std::pair<QString, QString>> stampedLog(const std::vector<std::string>& categories);

struct LogLine {
    double time = 0;
    std::string text;
};

// The application's lines of a log category, each with its stamp.
std::vector<LogLine> logLines(const std::string& output, const std::string& category);

// Those of the lines stamped at or after `after` that start with the prefix.
std::vector<LogLine> linesStarting(const std::vector<LogLine>& lines, const std::string& prefix,
                                   double after = 0);

}  // namespace pax::testing
