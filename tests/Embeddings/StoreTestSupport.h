/*
 * Supplies reproducible vectors in stored half-float form, whole-file byte helpers and a runner
 * for Python scripts. The last two work together: a test writes raw input, runs a script on it and
 * reads back the file the script wrote.
 */
#pragma once

#include "Platform/HalfFloat.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace pax::testing {

// Random unit vectors in stored form, reproducible by seed.
inline std::vector<std::vector<std::uint8_t>> randomStoredVectors(std::size_t count, std::size_t dim,
                                                                  unsigned seed) {
    // One generator serves all rows in turn, so the result depends on count, dimension and seed
    // alone.
    std::mt19937 random(seed);
    std::normal_distribution<float> normal;
    std::vector<std::vector<std::uint8_t>> rows;
    rows.reserve(count);
    std::vector<float> values(dim);
    for (std::size_t i = 0; i < count; ++i) {
        double sum = 0;
        for (auto& v : values) {
            v = normal(random);
            sum += static_cast<double>(v) * v;
        }
        for (auto& v : values) v = static_cast<float>(v / std::sqrt(sum));
        // Rounding to half floats comes after the scaling, so a stored row has a length only close
        // to one.
        rows.push_back(storedHalfs(values));
    }
    return rows;
}

inline std::vector<float> randomQuery(std::size_t dim, unsigned seed) {
    // With the same dimension and seed this equals the first row of randomStoredVectors; use
    // another seed for an unrelated query.
    auto row = randomStoredVectors(1, dim, seed)[0];
    return widenStoredHalfs(row);
}

inline std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs a Python helper of the tests with Debian's interpreter; returns its exit
// code and standard output.
inline std::pair<int, std::string> runPython(const std::string& script, const QStringList& arguments) {
    QProcess process;
    QStringList all{QString::fromStdString(std::string(PAXELLON_TEST_SCRIPTS) + "/" + script)};
    all += arguments;
    process.start(PAXELLON_PYTHON, all);
    process.waitForFinished(120000);
    // A crash is reported as -1. Error output is appended to the normal output, so a failed
    // assertion can show the script's message.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput().toStdString() + process.readAllStandardError().toStdString()};
}

}  // namespace pax::testing
