/*
 * Turns an application's debug output into timed events. The environment built here fixes the line
 * format, the parser matches that same format, and the filter narrows its result by prefix and
 * time. Message pattern and regular expression must change together.
 */
#include "AppLog.h"

#include <QStringList>

#include <chrono>
#include <regex>

namespace pax::testing {

double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::vector<std::pair<QString, QString>> stampedLog(const std::vector<std::string>& categories) {
    QStringList rules;
    for (const auto& category : categories)
        rules << QString::fromStdString(category) + QStringLiteral(".debug=true");
    return {{QStringLiteral("QT_LOGGING_RULES"), rules.join(QLatin1Char(';'))},
            {QStringLiteral("QT_MESSAGE_PATTERN"),
             QStringLiteral("%{if-category}%{category}: %{endif}%{message} @%{time boot}")}};
}

std::vector<LogLine> logLines(const std::string& output, const std::string& category) {
    // Only dots are escaped, so a category may hold no other regex characters. The greedy text
    // group leaves the last " @" to the stamp: "a.b: x @y @ 1.500" gives "x @y" at 1.5.
    const std::regex stamped("^" + std::regex_replace(category, std::regex(R"(\.)"), R"(\.)") +
                             R"(: (.*) @\s*(\d+\.\d+)$)");
    std::vector<LogLine> lines;
    std::size_t start = 0;
    // A last line without its newline is left out, so output read mid-write yields no cut-off
    // stamp.
    for (auto end = output.find('\n'); end != std::string::npos; end = output.find('\n', start)) {
        const std::string line = output.substr(start, end - start);
        start = end + 1;
        std::smatch match;
        if (std::regex_match(line, match, stamped)) lines.push_back({std::stod(match[2]), match[1]});
    }
    return lines;
}

std::vector<LogLine> linesStarting(const std::vector<LogLine>& lines, const std::string& prefix,
                                   double after) {
    std::vector<LogLine> found;
    for (const auto& line : lines)
        if (line.time >= after && line.text.starts_with(prefix)) found.push_back(line);
    return found;
}

}  // namespace pax::testing
