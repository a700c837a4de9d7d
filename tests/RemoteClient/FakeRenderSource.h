#pragma once

// A media source whose renders the test answers one by one: each request is
// recorded and waits until the test gives its bytes, an empty reply or an
// error. Previews are never asked of it.

#include "RemoteClient/MediaFetching.h"

#include "Platform/Completion.h"

#include <QBuffer>
#include <QImage>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace pax::testing {

class FakeRenderSource final : public MediaFetching {
public:
    struct Request {
        std::int64_t photoID = 0;
        std::int64_t maxPixel = 0;
        std::shared_ptr<Completion<std::optional<Bytes>>> answer;
    };

    QCoro::Task<std::map<std::int64_t, Bytes>> previewBatch(std::vector<std::int64_t>,
                                                            CancellationToken) override {
        co_return {};
    }
    QCoro::Task<std::map<std::int64_t, Bytes>> jpegPreviewBatch(std::vector<std::int64_t>,
                                                                CancellationToken) override {
        co_return {};
    }
    QCoro::Task<std::optional<Bytes>> render(std::int64_t photoID, std::int64_t maxPixel,
                                             CancellationToken) override {
        auto answer = std::make_shared<Completion<std::optional<Bytes>>>();
        requests.push_back({photoID, maxPixel, answer});
        co_return co_await answer->wait();
    }

    // Answers the `index`-th request.
    void answer(std::size_t index, std::optional<Bytes> bytes) {
        requests.at(index).answer->setValue(std::move(bytes));
    }
    void fail(std::size_t index) {
        requests.at(index).answer->setError(std::make_exception_ptr(std::runtime_error("host refused")));
    }
    std::size_t count(std::int64_t photoID) const {
        std::size_t n = 0;
        for (const auto& request : requests) n += request.photoID == photoID;
        return n;
    }

    std::vector<Request> requests;
};

// An encoded image of the given size, filled with `colour`.
inline Bytes encodedImage(int width, int height, const char* format = "PNG", QRgb colour = 0xff3366cc) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return Bytes(data.begin(), data.end());
}

}  // namespace pax::testing
