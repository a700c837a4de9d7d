// The transcript following playback: one time report against 20,000 words
// (the viewer's work four times a second while a video plays), beside a bare
// std::upper_bound over the word starts. Aim: at most 3× the bare search.

#include "Viewer/TranscriptModel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

constexpr int wordCount = 20'000;
constexpr double wordLength = 0.3;

pax::VideoTranscript transcript() {
    pax::VideoTranscript words;
    for (int i = 0; i < wordCount; ++i)
        words.words.push_back(
            {"word" + std::to_string(i), i * wordLength, i * wordLength + wordLength * 0.9});
    return words;
}

// Times walking forward through the clip a quarter second apart, as playback reports them.
double nextTime(double time) {
    time += 0.25;
    return time > wordCount * wordLength ? 0 : time;
}

void followTranscriptPlayback(benchmark::State& state) {
    pax::TranscriptModel model;
    model.setTranscript(transcript());
    double time = 0;
    for (auto _ : state) {
        model.followPlayback(time);
        benchmark::DoNotOptimize(model.currentWord());
        time = nextTime(time);
    }
}
BENCHMARK(followTranscriptPlayback);

void upperBoundOverStarts(benchmark::State& state) {
    std::vector<double> starts;
    for (const auto& word : transcript().words) starts.push_back(word.start);
    double time = 0;
    for (auto _ : state) {
        auto found = std::upper_bound(starts.begin(), starts.end(), time);
        benchmark::DoNotOptimize(found);
        time = nextTime(time);
    }
}
BENCHMARK(upperBoundOverStarts);

}  // namespace

BENCHMARK_MAIN();
