// Many thumbnails at once, as the pipeline makes them: every one must come out
// whole, and libvips must not compile vector code at run time (liborc's code
// memory corrupted the heap under this load).

#include "IndexingTestSupport.h"

#include "Indexing/ImageDecoding.h"
#include "Platform/ThreadPools.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <vips/vips.h>
// After vips.h, which it needs.
#include <vips/vector.h>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace pax {
namespace {

TEST(ConcurrentThumbnails, RunTimeVectorCodeIsOff) {
    ASSERT_TRUE(initialiseImageLibraries());
    EXPECT_FALSE(vips_vector_isenabled());
}

TEST(ConcurrentThumbnails, ManyAtOnceAllComeOutWhole) {
    ASSERT_TRUE(initialiseImageLibraries());
    // Sizes and edges vary so that every resize has its own shrink factors.
    struct Source {
        testing::Bytes jpeg;
        int width;
        int height;
    };
    std::vector<Source> sources;
    for (const auto& [width, height] : {std::pair{1200, 800}, {977, 1301}, {640, 480}, {2000, 333}})
        sources.push_back({testing::makeJPEG(width, height, 85, true), width, height});
    struct Job {
        const Source* source;
        int edge;
    };
    std::vector<Job> jobs;
    for (int round = 0; round < 40; ++round)
        for (const auto& source : sources) jobs.push_back({&source, 96 + (round * 37) % 400});

    std::atomic<int> whole{0};
    QThreadPool& pool = threadPool(Pool::processing);
    QtConcurrent::blockingMap(&pool, jobs, [&](const Job& job) {
        auto decoder = DecoderSource::fromBytes(job.source->jpeg, false);
        if (!decoder) return;
        // Indexing's shape (each image on one libvips thread) beside the viewer's.
        auto thumbnail = decoder->thumbnail(job.edge, job.edge % 2 ? ImageThreads::one : ImageThreads::many);
        if (!thumbnail || !thumbnail->isValid()) return;
        const int expected = std::min(job.edge, std::max(job.source->width, job.source->height));
        if (std::abs(thumbnail->longEdge() - expected) > 1) return;
        if (thumbnail->encodeJPEG(0.7).empty()) return;
        ++whole;
    });
    EXPECT_EQ(whole.load(), static_cast<int>(jobs.size()));
}

}  // namespace
}  // namespace pax
