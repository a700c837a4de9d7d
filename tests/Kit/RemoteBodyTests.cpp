/*
 * Checks how a body is read in pieces from a file or from memory and how the pieces are collected
 * into a file or into memory. A producer is asked for the next chunk until it returns an empty
 * optional; a sink takes writes and is then ended by finish or cancel. The file sink writes to a
 * partial file beside the destination, and the destination appears at finish, so a cancelled
 * transfer can be resumed from the partial. These calls are coroutines, which the tests run one
 * after another with runToEnd.
 */
#include "PaxellonKit/RemoteBody.h"

#include "PaxellonKit/Core/RemoteError.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

namespace pax {
namespace {

using testing::makeScratchFolder;
using testing::runToEnd;

// 131 and 251 share no factor, so 251 bytes in a row all differ and a piece read from the wrong
// offset shows up. Bytes 0, 1 and 2 are 0, 131 and 11. Another seed, as used here, changes the
// byte at every position.
Bytes pattern(std::size_t size, int seed = 0) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 131 + seed) % 251);
    return bytes;
}

// Truncates the existing file rather than putting a new one in its place, so a producer that has
// it open sees the new bytes. The stream closes on return, which flushes them before the next step
// looks.
void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The empty optional is the end mark, so an empty piece on the way would be a mistake of the
// producer. The loop runs the producer dry; joined is appended to, not cleared.
std::vector<std::size_t> pieceSizes(RemoteBodyProducer& producer, Bytes* joined = nullptr) {
    std::vector<std::size_t> sizes;
    while (auto piece = runToEnd(producer.nextChunk())) {
        EXPECT_FALSE(piece->empty());
        sizes.push_back(piece->size());
        if (joined) joined->insert(joined->end(), piece->begin(), piece->end());
    }
    return sizes;
}

// The fallback text matches no expected message, so a call that does not throw fails the
// comparison. Errors other than RemoteError are not caught here.
std::string unavailableText(const std::function<void()>& make) {
    try {
        make();
    } catch (const RemoteError& error) {
        EXPECT_EQ(error.which(), RemoteError::Case::unavailable);
        return error.text();
    }
    return "no error";
}

// googletest builds a new fixture for each test, so each has its own folder and may change the
// file freely. The members are initialised in the order written: file needs folder.
class RemoteBodyTest : public ::testing::Test {
protected:
    std::filesystem::path folder = makeScratchFolder("paxellon-body-");
    std::filesystem::path file = folder / "original.mov";
    Bytes content = pattern(100000);
    void SetUp() override { writeFile(file, content); }
    void TearDown() override { std::filesystem::remove_all(folder); }
};

TEST_F(RemoteBodyTest, FileProducerPiecesAndRanges) {
    // The last argument is the largest piece: 100,000 bytes are handed out as 61,440 and then
    // 38,560.
    FileBodyProducer whole(file, 0, std::nullopt, 61440);
    EXPECT_EQ(whole.byteCount(), 100000);
    EXPECT_EQ(whole.fileSize(), 100000);
    Bytes joined;
    EXPECT_EQ(pieceSizes(whole, &joined), (std::vector<std::size_t>{61440, 38560}));
    EXPECT_EQ(joined, content);
    runToEnd(whole.close());

    FileBodyProducer range(file, 40000, 10000, 61440);
    Bytes middle;
    EXPECT_EQ(pieceSizes(range, &middle), (std::vector<std::size_t>{10000}));
    EXPECT_EQ(middle, Bytes(content.begin() + 40000, content.begin() + 50000));

    // A length beyond the end is cut to what the file holds. A start exactly at the end is allowed
    // and gives an empty body; one byte further is refused in the next test.
    EXPECT_EQ(FileBodyProducer(file, 0, 1000000, 61440).byteCount(), 100000);
    FileBodyProducer atEnd(file, 100000, std::nullopt, 61440);
    EXPECT_EQ(atEnd.byteCount(), 0);
    EXPECT_EQ(runToEnd(atEnd.nextChunk()), std::nullopt);

    writeFile(file, Bytes{1, 2, 3});
    // A piece size of 0 is treated as 1, otherwise the producer could make no progress.
    FileBodyProducer tiny(file, 0, std::nullopt, 0);
    EXPECT_EQ(pieceSizes(tiny), (std::vector<std::size_t>{1, 1, 1}));
}

TEST_F(RemoteBodyTest, FileProducerRefusals) {
    EXPECT_EQ(unavailableText([&] { FileBodyProducer(file, -1, std::nullopt); }),
              "That is not a position in the file.");
    // A length of 0 is refused when asked for, although an open-ended range at the end of the file
    // may come out as 0 bytes.
    EXPECT_EQ(unavailableText([&] { FileBodyProducer(file, 0, 0); }), "That is not a length.");
    EXPECT_EQ(unavailableText([&] { FileBodyProducer(file, 0, -5); }), "That is not a length.");
    EXPECT_EQ(unavailableText([&] { FileBodyProducer(file, 100001, std::nullopt); }),
              "That is past the end of the file.");
    // A file that cannot be opened is reported with another error type than a bad range.
    EXPECT_THROW(FileBodyProducer(folder / "missing", 0, std::nullopt), FileSystemError);
}

// A FIFO put where a file was opens at once and yields nothing, instead of
// blocking a pool thread in the open; a link at the end is not followed.
TEST_F(RemoteBodyTest, FileProducerNeitherWaitsOnAFifoNorFollowsALink) {
    const auto fifo = folder / "swapped.mov";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Nobody has the FIFO open for writing, so an ordinary blocking open for reading would hang
    // the test at this line. Its size counts as 0, which is why a start at 10 is past the end.
    FileBodyProducer fromFifo(fifo, 0, std::nullopt);
    EXPECT_EQ(fromFifo.byteCount(), 0);
    EXPECT_EQ(runToEnd(fromFifo.nextChunk()), std::nullopt);
    EXPECT_EQ(unavailableText([&] { FileBodyProducer(fifo, 10, std::nullopt); }),
              "That is past the end of the file.");

    const auto link = folder / "link.mov";
    std::filesystem::create_symlink(file, link);
    EXPECT_THROW(FileBodyProducer(link, 0, std::nullopt), FileSystemError);
}

TEST_F(RemoteBodyTest, FileProducerOverAnOpenDescriptorOwnsIt) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_NE(fd, -1);
    {
        // From here the descriptor belongs to the producer and the caller must not close it.
        // Reading starts at 90,000, so 10,000 bytes are left.
        FileBodyProducer producer(fd, file, 90000, std::nullopt, 61440);
        EXPECT_EQ(producer.byteCount(), 10000);
        Bytes tail;
        EXPECT_EQ(pieceSizes(producer, &tail), (std::vector<std::size_t>{10000}));
        EXPECT_EQ(tail, Bytes(content.begin() + 90000, content.end()));
    }
    // The producer closed it when it went.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);

    const int refused = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_NE(refused, -1);
    // The descriptor is taken over even when the constructor throws: fcntl fails on it afterwards,
    // so a caller that closed it again would close it twice.
    EXPECT_EQ(unavailableText([&] { FileBodyProducer(refused, file, 100001, std::nullopt); }),
              "That is past the end of the file.");
    EXPECT_EQ(::fcntl(refused, F_GETFD), -1);
}

// A sink told the body's length takes no byte past it, and publishes only
// the whole body; what it has stays partial for a resume.
TEST_F(RemoteBodyTest, SinkPublishesOnlyTheAnnouncedLength) {
    const auto destination = folder / "clip.mov";
    const auto partial = FileBodySink::partialPath(destination);
    // True just for a protocol violation. A task that succeeds and a RemoteError of another kind
    // both give false, so either one fails the expectation.
    auto failsAsViolation = [](QCoro::Task<> task) {
        try {
            runToEnd(std::move(task));
        } catch (const RemoteError& error) {
            return error.which() == RemoteError::Case::protocolViolation;
        }
        return false;
    };
    {
        FileBodySink shortBody(destination, 0);
        shortBody.expectBytes(1000);
        runToEnd(shortBody.write(pattern(600)));
        // 600 of 1,000 bytes have come, so finish fails and leaves the destination alone. The
        // cancel after it keeps the 600 bytes for the next sink.
        EXPECT_TRUE(failsAsViolation(shortBody.finish()));
        runToEnd(shortBody.cancel());
        EXPECT_FALSE(std::filesystem::exists(destination));
        EXPECT_EQ(readFile(partial), pattern(600));
    }
    {
        // Resumed at 600, the rest is 400 bytes: 401 is one too many.
        FileBodySink resumed(destination, 600);
        // The announced length counts what this sink still has to receive, not the 600 bytes
        // already there. The piece that is too long is refused whole: written() stays at 600 and
        // the sink goes on to accept the right 400.
        resumed.expectBytes(400);
        EXPECT_TRUE(failsAsViolation(resumed.write(pattern(401))));
        EXPECT_EQ(resumed.written(), 600);
        runToEnd(resumed.write(pattern(400, 3)));
        runToEnd(resumed.finish());
        EXPECT_EQ(std::filesystem::file_size(destination), 1000u);
        EXPECT_FALSE(std::filesystem::exists(partial));
    }
    DataBodySink data;
    data.expectBytes(3);
    runToEnd(data.write(Bytes{1, 2}));
    EXPECT_TRUE(failsAsViolation(data.write(Bytes{3, 4})));
    EXPECT_EQ(data.data(), (Bytes{1, 2}));
}

TEST_F(RemoteBodyTest, FileShrunkWhileSent) {
    FileBodyProducer producer(file, 0, std::nullopt, 30000);
    EXPECT_EQ(producer.byteCount(), 100000);
    // Cut after the producer has fixed its length at 100,000. What is still there goes out first,
    // 30,000 and 20,000 bytes, and the call after that throws instead of reporting a normal end.
    std::filesystem::resize_file(file, 50000);
    std::vector<std::size_t> sizes;
    try {
        while (auto piece = runToEnd(producer.nextChunk())) sizes.push_back(piece->size());
        FAIL() << "the producer ended as if complete";
    } catch (const RemoteError& error) {
        EXPECT_EQ(error, RemoteError::unavailable("The file changed while it was being sent."));
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{30000, 20000}));
}

// A file changed after its first pieces went out, while the pieces after them
// were already read: the rest is what the file holds now, as a reader going
// piece by piece would find it, and a file that now ends too soon fails.
TEST_F(RemoteBodyTest, PiecesReadAheadAreNotHandedOutOnceTheFileChanged) {
    // Serves the grown case too: pattern depends on position and seed alone, so the first 100,000
    // bytes of the 150,000 are the same. The bytes past the length fixed at the start are not
    // sent.
    const Bytes rewritten = pattern(100000, 7);
    const struct {
        const char* name;
        std::function<void()> change;
        Bytes expected;  // from byte 30,000 on
        bool fails;
    } cases[] = {
        {"cut inside the second piece",
         [&] { std::filesystem::resize_file(file, 50000); },
         Bytes(content.begin() + 30000, content.begin() + 50000), true},
        {"cut at the first piece's end", [&] { std::filesystem::resize_file(file, 30000); }, {}, true},
        {"rewritten in place, same size",
         [&] {
             writeFile(file, rewritten);
             // Within one tick of the file system's clock a rewrite keeps the
             // time the file had: moved on by hand.
             std::filesystem::last_write_time(
                 file, std::filesystem::last_write_time(file) + std::chrono::seconds(5));
         },
         Bytes(rewritten.begin() + 30000, rewritten.end()), false},
        {"grown", [&] { writeFile(file, pattern(150000, 7)); },
         Bytes(rewritten.begin() + 30000, rewritten.end()), false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // The case before has changed the file, so the original content is put back before a new
        // producer opens it.
        writeFile(file, content);
        FileBodyProducer producer(file, 0, std::nullopt, 10000);
        const auto first = runToEnd(producer.nextChunk());
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(*first, Bytes(content.begin(), content.begin() + 10000));
        // Three pieces out, more read ahead.
        Bytes rest = *runToEnd(producer.nextChunk());
        const auto third = runToEnd(producer.nextChunk());
        rest.insert(rest.end(), third->begin(), third->end());
        ASSERT_EQ(rest, Bytes(content.begin() + 10000, content.begin() + 30000));
        test.change();
        std::optional<RemoteError> failure;
        try {
            while (auto piece = runToEnd(producer.nextChunk()))
                rest.insert(rest.end(), piece->begin(), piece->end());
        } catch (const RemoteError& error) {
            failure = error;
        }
        // rest begins at byte 10,000 of the file, so skipping 20,000 leaves what was handed out
        // after the change. It is compared even when the producer failed, since the pieces before
        // the failure have to be right as well.
        EXPECT_EQ(Bytes(rest.begin() + 20000, rest.end()), test.expected);
        EXPECT_EQ(failure.has_value(), test.fails);
        if (failure) {
            EXPECT_EQ(*failure, RemoteError::unavailable("The file changed while it was being sent."));
        }
        runToEnd(producer.close());
    }
}

TEST_F(RemoteBodyTest, FileProducerAfterClose) {
    FileBodyProducer producer(file, 0, std::nullopt);
    // Closing twice does no harm, and a closed producer reports the end rather than an error. A
    // finished sink, by contrast, throws on a further write.
    runToEnd(producer.close());
    runToEnd(producer.close());
    EXPECT_EQ(runToEnd(producer.nextChunk()), std::nullopt);
}

TEST_F(RemoteBodyTest, SinkStartsAfreshResumesAndReportsProgress) {
    const auto destination = folder / "sub" / "photo.jpg";
    const auto partial = FileBodySink::partialPath(destination);
    EXPECT_EQ(partial.filename(), "photo.jpg.part");
    std::filesystem::create_directories(destination.parent_path());

    writeFile(partial, pattern(500, 1));
    {
        // Offset 0 means a new start: the 500 bytes left over from before are dropped in the
        // constructor, before anything is written.
        FileBodySink fresh(destination, 0);
        EXPECT_EQ(fresh.written(), 0);
        EXPECT_EQ(std::filesystem::file_size(partial), 0u);
        runToEnd(fresh.cancel());
    }

    const Bytes earlier = pattern(500, 2);
    writeFile(partial, earlier);
    std::vector<std::int64_t> progress;
    std::mutex lock;
    // Resuming at 300 cuts the 500-byte partial back to 300 bytes. Progress reports the position
    // in the whole file, so writes of 100 and 50 give 400 and 450.
    FileBodySink resumed(destination, 300, [&](std::int64_t written) {
        std::lock_guard guard(lock);
        progress.push_back(written);
    });
    EXPECT_EQ(resumed.written(), 300);
    EXPECT_EQ(std::filesystem::file_size(partial), 300u);
    runToEnd(resumed.write(pattern(100, 3)));
    runToEnd(resumed.write(pattern(50, 4)));
    EXPECT_EQ(progress, (std::vector<std::int64_t>{400, 450}));
    EXPECT_EQ(resumed.written(), 450);

    writeFile(destination, pattern(7, 9));  // an older file at the destination
    // finish replaces the older file at the destination, and the partial is gone afterwards.
    runToEnd(resumed.finish());
    Bytes expected(earlier.begin(), earlier.begin() + 300);
    const Bytes a = pattern(100, 3);
    const Bytes b = pattern(50, 4);
    expected.insert(expected.end(), a.begin(), a.end());
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(readFile(destination), expected);
    EXPECT_FALSE(std::filesystem::exists(partial));

    try {
        runToEnd(resumed.write(pattern(1)));
        FAIL();
    } catch (const RemoteError& error) {
        EXPECT_EQ(error.which(), RemoteError::Case::disconnected);
    }
    EXPECT_THROW(runToEnd(resumed.finish()), RemoteError);
    // A cancel after finish has no effect, so cleanup code may call it without knowing how the
    // transfer ended.
    runToEnd(resumed.cancel());
    EXPECT_EQ(readFile(destination), expected);
}

TEST_F(RemoteBodyTest, SinkCancelKeepsThePartialAndNothingToResume) {
    const auto destination = folder / "clip.mov";
    // Offset 300 with no partial file on disk: the sink refuses instead of creating one with a
    // gap.
    EXPECT_EQ(unavailableText([&] { FileBodySink(destination, 300); }),
              "There is nothing here to resume from.");
    FileBodySink sink(destination, 0);
    runToEnd(sink.write(pattern(1000)));
    runToEnd(sink.cancel());
    EXPECT_EQ(readFile(FileBodySink::partialPath(destination)), pattern(1000));
    EXPECT_FALSE(std::filesystem::exists(destination));
    EXPECT_THROW(runToEnd(sink.write(pattern(1))), RemoteError);
    // A later sink resumes exactly where the cancelled one stopped.
    FileBodySink again(destination, 1000);
    runToEnd(again.write(pattern(24, 5)));
    runToEnd(again.finish());
    EXPECT_EQ(std::filesystem::file_size(destination), 1024u);
}

TEST_F(RemoteBodyTest, SinkRefusesToResumePastItsPartial) {
    const auto destination = folder / "short.mov";
    const auto partial = FileBodySink::partialPath(destination);
    writeFile(partial, pattern(100, 6));
    // One byte past the 100 that exist is refused, while resuming exactly at the end is allowed.
    EXPECT_EQ(unavailableText([&] { FileBodySink(destination, 101); }),
              "There is nothing here to resume from.");
    // The partial is left as it was: no zeros were added to reach the offset.
    EXPECT_EQ(readFile(partial), pattern(100, 6));
    FileBodySink atItsEnd(destination, 100);
    EXPECT_EQ(atItsEnd.written(), 100);
    runToEnd(atItsEnd.cancel());
}

TEST_F(RemoteBodyTest, ProducerThroughSinkCopiesTheFile) {
    // The folder "copy" does not exist and the test does not create it; the sink has to.
    const auto destination = folder / "copy" / "original.mov";
    FileBodyProducer producer(file, 0, std::nullopt);
    FileBodySink sink(destination, 0);
    while (auto piece = runToEnd(producer.nextChunk())) runToEnd(sink.write(std::move(*piece)));
    runToEnd(producer.close());
    runToEnd(sink.finish());
    EXPECT_EQ(readFile(destination), content);
}

TEST(DataBody, ProducerSharesItsCursorAcrossCopies) {
    DataBodyProducer producer(Bytes{1, 2, 3, 4, 5}, 2);
    EXPECT_EQ(producer.byteCount(), 5);
    EXPECT_EQ(runToEnd(producer.nextChunk()), (Bytes{1, 2}));
    // The copy goes on where the original stopped: 1, 2 to the original, 3, 4 to the copy, 5 to
    // the original again. Both then see the same end.
    DataBodyProducer copy = producer;
    EXPECT_EQ(runToEnd(copy.nextChunk()), (Bytes{3, 4}));
    EXPECT_EQ(runToEnd(producer.nextChunk()), (Bytes{5}));
    EXPECT_EQ(runToEnd(copy.nextChunk()), std::nullopt);
    runToEnd(producer.close());
    DataBodyProducer zeroChunk(Bytes{1, 2}, 0);
    EXPECT_EQ(pieceSizes(zeroChunk), (std::vector<std::size_t>{1, 1}));
}

TEST(DataBody, SinkCollectsAndCancelEmpties) {
    DataBodySink sink;
    runToEnd(sink.write(Bytes{1, 2}));
    runToEnd(sink.write(Bytes{3}));
    runToEnd(sink.finish());
    EXPECT_EQ(sink.data(), (Bytes{1, 2, 3}));
    // Cancel empties the memory sink even after finish, whereas the file sink keeps its bytes when
    // cancelled.
    runToEnd(sink.cancel());
    EXPECT_TRUE(sink.data().empty());
}

}  // namespace
}  // namespace pax
