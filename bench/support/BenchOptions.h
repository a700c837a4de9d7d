#pragma once

// A benchmark program's own `--name=value` options, taken out of the command line
// before Google Benchmark reads the rest (it rejects flags it does not know).

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace pax::bench {

struct BenchOption {
    std::string_view name;  // without the dashes and the equals sign
    std::function<void(const std::string& value)> apply;
};

// Applies each option found and compacts argv to what is left; returns the new argc.
inline int takeOptions(int argc, char** argv, std::initializer_list<BenchOption> options) {
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        const std::string_view argument = argv[i];
        bool taken = false;
        if (i > 0 && argument.starts_with("--")) {
            for (const auto& option : options) {
                const auto prefix = argument.substr(2);
                if (prefix.starts_with(option.name) && prefix.size() > option.name.size() &&
                    prefix[option.name.size()] == '=') {
                    option.apply(std::string(prefix.substr(option.name.size() + 1)));
                    taken = true;
                    break;
                }
            }
        }
        if (!taken) argv[kept++] = argv[i];
    }
    argv[kept] = nullptr;
    return kept;
}

}  // namespace pax::bench
