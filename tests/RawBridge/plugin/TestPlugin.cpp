// A decoder plugin for tests: reads the synthetic clip format of
// SyntheticClip.h and answers the plugin interface the way a real decoder
// does, with jobs completing on threads of its own. It stands in for a vendor
// decoder outside the application, so it makes its own threads.

#include "SyntheticClip.h"
#include "paxellon_braw_plugin.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace pxbtest;

namespace {

// Job threads and calling threads both change these, hence the atomics. The exported
// paxellon_braw_test_counters hands out this very instance, so a test has to ask the same loaded
// copy of the plugin that the bridge uses.
Counters counters;

enum class Kind { factory, codec, clip, audio, readJob, decodeJob };

// Base of everything handed out as an opaque handle. The constructor and destructor keep
// liveObjects in step, so the count returns to where it was once each handle has been released.
// release() turns a bare void* into Object*, so Object has to stay the first base of every handle
// type.
struct Object {
    explicit Object(Kind kind) : kind(kind) { ++counters.liveObjects; }
    virtual ~Object() { --counters.liveObjects; }
    Kind kind;
};

struct Codec;

// Keeps the spec read at opening, so later changes to the file have no effect. The codec is
// borrowed and must outlive the jobs submitted through this clip.
struct Clip : Object {
    Clip() : Object(Kind::clip) {}
    ClipSpec spec;
    Codec* codec = nullptr;
};

// With failFromFrame 10 and the switch set, frame 9 succeeds while frame 10 and those after it
// fail.
bool failsAt(const ClipSpec& spec, std::uint64_t failure, std::uint64_t frame) {
    return (spec.failures & failure) != 0 && frame >= spec.failFromFrame;
}
bool fails(const ClipSpec& spec, std::uint64_t failure) {
    return (spec.failures & failure) != 0;
}

struct Job;

// The mutex guards running, threads, callback and lastSpec. Each submitted job gets a thread of
// its own, which stays in the list after it has finished until a flush joins it.
struct Codec : Object {
    Codec() : Object(Kind::codec) {}
    // Destroying a std::thread that was never joined ends the process, and the job threads use
    // this object's mutex, so both must be done with before the members go.
    ~Codec() override { flush(); }

    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
    std::vector<std::thread> threads;
    pxb_callback callback{};
    // Until a clip is opened this is the default spec with no switches set, so set_callback
    // succeeds.
    ClipSpec lastSpec;  // what set_callback may fail on

    void start(Job* job);
    // Waits until no job runs, then joins the threads, and repeats until a round finds none, which
    // picks up jobs started during the joins. It must not be called from a job's callback: that
    // job still counts in running, so the wait would never end.
    void flush() {
        for (;;) {
            std::vector<std::thread> finished;
            {
                std::unique_lock lock(mutex);
                idle.wait(lock, [this] { return running == 0; });
                // Taken out under the lock but joined without it, so that another thread can start
                // a job meanwhile.
                finished.swap(threads);
            }
            if (finished.empty()) return;
            for (auto& t : finished) t.join();
        }
    }
};

// The frame lives inside its read job; the image inside its decode job.
struct Frame {
    // Calls that receive only a pxb_frame find their job through this pointer, so a copied Frame
    // needs it set anew.
    Job* owner = nullptr;
    std::uint64_t number = 0;
    std::uint32_t scale = PXB_SCALE_FULL;
    std::uint32_t format = PXB_FORMAT_RGBA;
};

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// One type serves both kinds; a read job leaves its image empty. The spec is a copy, so the clip
// may be released while its jobs are still running.
struct Job : Object {
    explicit Job(Kind kind) : Object(kind) {}
    Codec* codec = nullptr;
    ClipSpec spec;
    Frame frame;
    Image image;
    bool submitted = false;
};

// An unknown scale also gives 1, which setScale relies on to recognise it.
std::uint32_t divisorOf(std::uint32_t scale) {
    switch (scale) {
        case PXB_SCALE_HALF:
            return 2;
        case PXB_SCALE_QUARTER:
            return 4;
        case PXB_SCALE_EIGHTH:
            return 8;
        default:
            return 1;
    }
}

// Runs on the job's own thread. The callback is the last thing to touch the job, so it may release
// the job it is given.
void runJob(Job* job) {
    Codec* codec = job->codec;
    pxb_callback callback;
    {
        // The callback is copied here and called without the lock, because it may submit another
        // job, and that takes the same non-recursive mutex.
        std::lock_guard lock(codec->mutex);
        callback = codec->callback;
    }
    const ClipSpec& spec = job->spec;
    const std::uint64_t n = job->frame.number;
    if (job->kind == Kind::readJob) {
        // Result and frame fail independently, so a test can get a failure that still carries a
        // frame, or a success with a null one.
        const std::int32_t result = failsAt(spec, failReadResult, n) ? PXB_RESULT_FAIL : PXB_RESULT_OK;
        pxb_frame* frame =
            failsAt(spec, failMissingFrame, n) ? nullptr : reinterpret_cast<pxb_frame*>(&job->frame);
        if (callback.read_complete)
            callback.read_complete(callback.context, reinterpret_cast<pxb_job*>(job), result, frame);
    } else {
        const auto now = ++counters.decodingNow;
        // Raises the recorded maximum without a lock. A failed exchange reloads most: with now at
        // 3 and most at 2, if another thread stores 4 first, most becomes 4 and the loop ends
        // without lowering it.
        auto most = counters.mostDecodingAtOnce.load();
        while (now > most && !counters.mostDecodingAtOnce.compare_exchange_weak(most, now)) {
        }
        counters.lastScale = job->frame.scale;
        // The sleep falls while this job counts in decodingNow, so slow frames make overlapping
        // decodes show up in mostDecodingAtOnce.
        if (spec.slowFrameMilliseconds > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(spec.slowFrameMilliseconds));
        const std::uint32_t divisor = divisorOf(job->frame.scale);
        // Sides round up: 64 by 36 at an eighth gives 8 by 5, so 160 bytes of pixels.
        job->image.width = scaledSide(spec.width, divisor);
        job->image.height = scaledSide(spec.height, divisor);
        job->image.pixels.resize(static_cast<size_t>(job->image.width) * job->image.height * 4);
        drawFrame(n, job->image.width, job->image.height, job->frame.format == PXB_FORMAT_BGRA,
                  job->image.pixels.data());
        // Lowered before the callback, so time spent in the receiver does not count as decoding.
        --counters.decodingNow;
        const std::int32_t result = failsAt(spec, failProcessResult, n) ? PXB_RESULT_FAIL : PXB_RESULT_OK;
        // The image handle is the decode job itself; jobOf() reverses this cast.
        pxb_processed_image* image =
            failsAt(spec, failMissingImage, n) ? nullptr : reinterpret_cast<pxb_processed_image*>(job);
        if (callback.process_complete)
            callback.process_complete(callback.context, reinterpret_cast<pxb_job*>(job), result, image);
    }
}

// running goes up under the lock before the thread exists, so a flush cannot miss a job that has
// been started but has not yet run.
void Codec::start(Job* job) {
    std::lock_guard lock(mutex);
    ++running;
    threads.emplace_back([this, job] {
        runJob(job);
        // The count drops only after the callback has returned. A read callback that submits a
        // decode job takes running from 1 to 2 before its own drop back to 1, so a flush waits for
        // the whole chain.
        std::lock_guard done(mutex);
        if (--running == 0) idle.notify_all();
    });
}

// The variable is read on every call, so a test can set and clear it between attempts; unset means
// no failure.
bool environmentFails(const char* step) {
    const char* value = std::getenv(failEnvironment);
    return value && std::string(value) == step;
}

Job* jobOf(pxb_processed_image* image) {
    return reinterpret_cast<Job*>(image);
}

// ---- the table --------------------------------------------------------------------

pxb_factory* createFactory() {
    if (environmentFails("factory")) return nullptr;
    ++counters.factoriesCreated;
    return reinterpret_cast<pxb_factory*>(new Object(Kind::factory));
}

std::int32_t createCodec(pxb_factory*, pxb_codec** codec) {
    if (environmentFails("codec")) return PXB_RESULT_FAIL;
    *codec = reinterpret_cast<pxb_codec*>(new Codec);
    return PXB_RESULT_OK;
}

// An unreadable file, malformed contents and failOpen all give the same result, before any object
// is made.
std::int32_t openClip(pxb_codec* codec, const char* path, pxb_clip** clip) {
    auto spec = readClip(path);
    if (!spec || fails(*spec, failOpen)) return PXB_RESULT_FAIL;
    auto* c = new Clip;
    c->spec = *spec;
    c->codec = reinterpret_cast<Codec*>(codec);
    {
        // setCallback and flushJobs have no clip to consult, so the clip opened last decides
        // whether they fail.
        std::lock_guard lock(c->codec->mutex);
        c->codec->lastSpec = *spec;
    }
    ++counters.clipsOpened;
    *clip = reinterpret_cast<pxb_clip*>(c);
    return PXB_RESULT_OK;
}

// A refusal leaves the earlier callback in place, and null clears it. A job picks up the callback
// when its thread begins, not when it is submitted.
std::int32_t setCallback(pxb_codec* codec, const pxb_callback* callback) {
    auto* c = reinterpret_cast<Codec*>(codec);
    std::lock_guard lock(c->mutex);
    if (fails(c->lastSpec, failSetCallback)) return PXB_RESULT_FAIL;
    c->callback = callback ? *callback : pxb_callback{};
    return PXB_RESULT_OK;
}

std::int32_t flushJobs(pxb_codec* codec) {
    auto* c = reinterpret_cast<Codec*>(codec);
    // Waits before looking at the switch, so even a flush that reports failure leaves the jobs
    // finished. flush() locks the mutex itself, so the lock below has to come after it.
    c->flush();
    std::lock_guard lock(c->mutex);
    return fails(c->lastSpec, failFlush) ? PXB_RESULT_FAIL : PXB_RESULT_OK;
}

const ClipSpec& specOf(pxb_clip* clip) {
    return reinterpret_cast<Clip*>(clip)->spec;
}

std::int32_t clipWidth(pxb_clip* clip, std::uint32_t* v) {
    if (fails(specOf(clip), failWidth)) return PXB_RESULT_FAIL;
    *v = specOf(clip).width;
    return PXB_RESULT_OK;
}
std::int32_t clipHeight(pxb_clip* clip, std::uint32_t* v) {
    if (fails(specOf(clip), failHeight)) return PXB_RESULT_FAIL;
    *v = specOf(clip).height;
    return PXB_RESULT_OK;
}
std::int32_t clipFrameRate(pxb_clip* clip, float* v) {
    if (fails(specOf(clip), failFrameRate)) return PXB_RESULT_FAIL;
    *v = specOf(clip).frameRate;
    return PXB_RESULT_OK;
}
std::int32_t clipFrameCount(pxb_clip* clip, std::uint64_t* v) {
    if (fails(specOf(clip), failFrameCount)) return PXB_RESULT_FAIL;
    *v = specOf(clip).frameCount;
    return PXB_RESULT_OK;
}
std::int32_t clipCameraType(pxb_clip* clip, char** camera) {
    const ClipSpec& spec = specOf(clip);
    if (fails(spec, failCameraType) || spec.cameraModel.empty()) return PXB_RESULT_FAIL;
    // The extra byte holds the terminator: "Test Camera" takes 12 bytes. The caller owns the text
    // and returns it through releaseString, whose free matches this malloc.
    auto* text = static_cast<char*>(std::malloc(spec.cameraModel.size() + 1));
    std::memcpy(text, spec.cameraModel.c_str(), spec.cameraModel.size() + 1);
    *camera = text;
    return PXB_RESULT_OK;
}

std::int32_t createReadJob(pxb_clip* clip, std::uint64_t frame, pxb_job** job) {
    auto* c = reinterpret_cast<Clip*>(clip);
    // Frames count from 0, so a clip of 48 frames accepts 47 and refuses 48.
    if (frame >= c->spec.frameCount || failsAt(c->spec, failCreateReadJob, frame)) return PXB_RESULT_FAIL;
    auto* j = new Job(Kind::readJob);
    j->codec = c->codec;
    j->spec = c->spec;
    j->frame.owner = j;
    j->frame.number = frame;
    ++counters.readJobs;
    *job = reinterpret_cast<pxb_job*>(j);
    return PXB_RESULT_OK;
}

std::int32_t submitJob(pxb_job* job) {
    auto* j = reinterpret_cast<Job*>(job);
    const bool refuse = j->kind == Kind::readJob ? failsAt(j->spec, failSubmitReadJob, j->frame.number)
                                                 : failsAt(j->spec, failSubmitDecodeJob, j->frame.number);
    if (refuse || j->submitted) return PXB_RESULT_FAIL;
    // Set before the start, since the new thread may finish the job and have it released at once;
    // nothing here touches j afterwards. The flag is never cleared, so a job runs at most once.
    j->submitted = true;
    j->codec->start(j);
    return PXB_RESULT_OK;
}

Job* readJobOf(pxb_frame* frame) {
    return reinterpret_cast<Frame*>(frame)->owner;
}

std::int32_t setScale(pxb_frame* frame, std::uint32_t scale) {
    Job* job = readJobOf(frame);
    if (failsAt(job->spec, failSetScale, job->frame.number)) return PXB_RESULT_FAIL;
    // divisorOf() gives 1 both for full scale and for unknown values, so a 1 for anything but full
    // means an unknown scale.
    if (divisorOf(scale) == 1 && scale != PXB_SCALE_FULL) return PXB_RESULT_FAIL;
    job->frame.scale = scale;
    return PXB_RESULT_OK;
}

std::int32_t setFormat(pxb_frame* frame, std::uint32_t format) {
    Job* job = readJobOf(frame);
    if (failsAt(job->spec, failSetFormat, job->frame.number)) return PXB_RESULT_FAIL;
    if (format != PXB_FORMAT_RGBA && format != PXB_FORMAT_BGRA) return PXB_RESULT_FAIL;
    job->frame.format = format;
    return PXB_RESULT_OK;
}

// Copies all it needs from the read job, which may then be released. Scale and format are taken as
// they stand now, so they must be set on the frame beforehand.
std::int32_t createDecodeJob(pxb_frame* frame, pxb_job** job) {
    Job* read = readJobOf(frame);
    if (failsAt(read->spec, failCreateDecodeJob, read->frame.number)) return PXB_RESULT_FAIL;
    auto* j = new Job(Kind::decodeJob);
    j->codec = read->codec;
    j->spec = read->spec;
    j->frame = read->frame;
    // The copied owner still points at the read job and would dangle once that is released.
    j->frame.owner = j;
    ++counters.decodeJobs;
    *job = reinterpret_cast<pxb_job*>(j);
    return PXB_RESULT_OK;
}

bool imageAttributeFails(pxb_processed_image* image) {
    return failsAt(jobOf(image)->spec, failImageAttribute, jobOf(image)->frame.number);
}

std::int32_t imageWidth(pxb_processed_image* image, std::uint32_t* v) {
    if (imageAttributeFails(image)) return PXB_RESULT_FAIL;
    *v = jobOf(image)->image.width;
    return PXB_RESULT_OK;
}
std::int32_t imageHeight(pxb_processed_image* image, std::uint32_t* v) {
    *v = jobOf(image)->image.height;
    return PXB_RESULT_OK;
}
std::int32_t imageSize(pxb_processed_image* image, std::uint32_t* v) {
    Job* job = jobOf(image);
    *v = static_cast<std::uint32_t>(job->image.pixels.size());
    // Reports one byte too few, 159 for an 8 by 5 picture, while the pixels themselves stay
    // complete.
    if (failsAt(job->spec, failShortResource, job->frame.number)) *v = *v > 0 ? *v - 1 : 0;
    return PXB_RESULT_OK;
}
// The pointer leads into the decode job's own vector and holds only until that job is released.
std::int32_t imageResource(pxb_processed_image* image, void** pixels) {
    *pixels = jobOf(image)->image.pixels.data();
    return PXB_RESULT_OK;
}

// Has its own copy of the spec, so it stays usable after the clip is released.
struct Audio : Object {
    Audio() : Object(Kind::audio) {}
    ClipSpec spec;
};

const ClipSpec& specOf(pxb_clip_audio* audio) {
    return reinterpret_cast<Audio*>(audio)->spec;
}

std::int32_t queryAudio(pxb_clip* clip, pxb_clip_audio** audio) {
    const ClipSpec& spec = specOf(clip);
    if (!spec.hasAudio || fails(spec, failQueryAudio)) return PXB_RESULT_FAIL;
    auto* a = new Audio;
    a->spec = spec;
    *audio = reinterpret_cast<pxb_clip_audio*>(a);
    return PXB_RESULT_OK;
}

std::int32_t audioFormat(pxb_clip_audio* audio, std::uint32_t* v) {
    *v = specOf(audio).audioFormat;
    return PXB_RESULT_OK;
}
std::int32_t audioBitDepth(pxb_clip_audio* audio, std::uint32_t* v) {
    *v = specOf(audio).bitDepth;
    return PXB_RESULT_OK;
}
std::int32_t audioChannels(pxb_clip_audio* audio, std::uint32_t* v) {
    *v = specOf(audio).channels;
    return PXB_RESULT_OK;
}
std::int32_t audioRate(pxb_clip_audio* audio, std::uint32_t* v) {
    if (fails(specOf(audio), failAudioAttribute)) return PXB_RESULT_FAIL;
    *v = specOf(audio).sampleRate;
    return PXB_RESULT_OK;
}
std::int32_t audioCount(pxb_clip_audio* audio, std::uint64_t* v) {
    *v = specOf(audio).sampleCount;
    return PXB_RESULT_OK;
}

// Delivers the smallest of what is left, what is asked for and what fits. With 16-bit stereo a
// block is 4 bytes, so 16384 bytes hold 4096 frames; from frame 95000 of 96000 only 1000 come
// back, as 4000 bytes.
std::int32_t readSamples(pxb_clip_audio* audio, std::uint64_t first, std::uint32_t maxFrames, void* buffer,
                         std::uint32_t bufferSize, std::uint32_t* framesRead, std::uint32_t* bytesRead) {
    const ClipSpec& spec = specOf(audio);
    ++counters.sampleReads;
    // Failures start at the second read, so a partial file exists when they strike.
    const bool late = first > 0;
    // Lateness goes by position, not by calls made, so reading from frame 0 again still succeeds.
    if (late && fails(spec, failReadSamples)) return PXB_RESULT_FAIL;
    const std::uint32_t block = spec.channels * (spec.bitDepth / 8);
    // At or past the end this is 0, and the read succeeds with no frames.
    const std::uint64_t left = first < spec.sampleCount ? spec.sampleCount - first : 0;
    std::uint32_t frames =
        static_cast<std::uint32_t>(std::min<std::uint64_t>({left, maxFrames, bufferSize / block}));
    const auto bytes = samples(spec, first, frames);
    std::memcpy(buffer, bytes.data(), bytes.size());
    *framesRead = frames;
    *bytesRead = static_cast<std::uint32_t>(bytes.size());
    // These switches falsify only the reported counts; the buffer already holds the true samples.
    // failReadNothing comes last and so overrides the other two.
    if (late && fails(spec, failReadTooManyFrames)) *framesRead = maxFrames + 1;
    if (late && fails(spec, failReadWrongByteCount)) *bytesRead -= 1;
    if (late && fails(spec, failReadNothing)) *framesRead = *bytesRead = 0;
    return PXB_RESULT_OK;
}

// The kind picks the real type behind the handle. Releasing a codec first waits for its jobs,
// through its destructor.
void release(void* object) {
    if (!object) return;
    auto* o = static_cast<Object*>(object);
    switch (o->kind) {
        case Kind::codec:
            delete static_cast<Codec*>(o);
            break;
        case Kind::clip:
            delete static_cast<Clip*>(o);
            break;
        case Kind::audio:
            delete static_cast<Audio*>(o);
            break;
        case Kind::readJob:
        case Kind::decodeJob:
            delete static_cast<Job*>(o);
            break;
        case Kind::factory:
            delete o;
            break;
    }
}

void releaseString(char* text) {
    std::free(text);
}

// Filled by position, so the order must match the struct. Swapping two entries of the same
// signature, such as imageWidth and imageHeight, would still compile.
const paxellon_braw_plugin table = {
    PAXELLON_BRAW_PLUGIN_ABI_VERSION,
    sizeof(paxellon_braw_plugin),
    createFactory,
    createCodec,
    openClip,
    setCallback,
    flushJobs,
    clipWidth,
    clipHeight,
    clipFrameRate,
    clipFrameCount,
    clipCameraType,
    createReadJob,
    queryAudio,
    submitJob,
    setScale,
    setFormat,
    createDecodeJob,
    imageWidth,
    imageHeight,
    imageSize,
    imageResource,
    audioFormat,
    audioBitDepth,
    audioChannels,
    audioRate,
    audioCount,
    readSamples,
    release,
    releaseString,
};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) const paxellon_braw_plugin* paxellon_braw_plugin_v1(void) {
#ifdef PXB_TEST_WRONG_ABI
    // A copy, because the table is const; only the version differs, so this build tests how a
    // mismatched plugin is received.
    static paxellon_braw_plugin wrong = table;
    wrong.abi_version = PAXELLON_BRAW_PLUGIN_ABI_VERSION + 1;
    return &wrong;
#else
    return &table;
#endif
}
// installTestPlugin looks this function up by the text in countersEntry, so the two names must
// stay equal, and C linkage keeps the symbol unmangled.
__attribute__((visibility("default"))) Counters* paxellon_braw_test_counters(void) {
    return &counters;
}
}
