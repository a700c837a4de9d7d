/*
 * The C interface between Paxellon and a Blackmagic RAW decoder plugin.
 *
 * A plugin is a shared object named "paxellon-braw-decoder.so" that exports
 * one function, paxellon_braw_plugin_v1, returning a table of operations. The
 * application looks for it in the "plugins" folder beside its executable and
 * then in its data folder; a plugin that others can write, or whose table
 * reports another ABI version, is refused.
 *
 * Conventions:
 * - Every operation that can fail returns an int32 result: 0 is success, any
 *   other value a failure (PXB_RESULT_FAIL is the generic one). Operations may
 *   be called from any thread, several at once.
 * - Objects are opaque handles owned by the plugin. Every handle returned
 *   through an out-location is given back with release(); callback tables are
 *   the application's and are never released.
 * - Jobs complete on the plugin's own threads: read_complete for a read job,
 *   process_complete for a decode job. flush_jobs returns only after every
 *   submitted job, including jobs submitted from a completion, has completed.
 * - Resolution scales, resource formats and audio formats are four-character
 *   codes, PXB_FOURCC('f','u','l','l') and so on.
 * - Audio samples are interleaved little-endian PCM.
 */
#ifndef PAXELLON_BRAW_PLUGIN_H
#define PAXELLON_BRAW_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PAXELLON_BRAW_PLUGIN_ABI_VERSION 1u
#define PAXELLON_BRAW_PLUGIN_ENTRY "paxellon_braw_plugin_v1"

#define PXB_FOURCC(a, b, c, d)                                                                         \
    (((uint32_t)(uint8_t)(a) << 24) | ((uint32_t)(uint8_t)(b) << 16) | ((uint32_t)(uint8_t)(c) << 8) | \
     (uint32_t)(uint8_t)(d))

#define PXB_RESULT_OK 0
#define PXB_RESULT_NOT_IMPLEMENTED ((int32_t)0x80000001u)
#define PXB_RESULT_FAIL ((int32_t)0x80000008u)

#define PXB_SCALE_FULL PXB_FOURCC('f', 'u', 'l', 'l')
#define PXB_SCALE_HALF PXB_FOURCC('h', 'a', 'l', 'f')
#define PXB_SCALE_QUARTER PXB_FOURCC('q', 'r', 't', 'r')
#define PXB_SCALE_EIGHTH PXB_FOURCC('e', 'i', 't', 'h')
#define PXB_FORMAT_RGBA PXB_FOURCC('r', 'g', 'b', 'a')
#define PXB_FORMAT_BGRA PXB_FOURCC('b', 'g', 'r', 'a')
#define PXB_AUDIO_PCM_LITTLE_ENDIAN PXB_FOURCC('p', 'c', 'm', 'l')

typedef struct pxb_factory pxb_factory;
typedef struct pxb_codec pxb_codec;
typedef struct pxb_clip pxb_clip;
typedef struct pxb_clip_audio pxb_clip_audio;
typedef struct pxb_job pxb_job;
typedef struct pxb_frame pxb_frame;
typedef struct pxb_processed_image pxb_processed_image;

/* Completion notifications, called on the plugin's threads. The job passed in
 * belongs to the callee, which releases it. */
typedef struct pxb_callback {
    void* context;
    void (*read_complete)(void* context, pxb_job* job, int32_t result, pxb_frame* frame);
    void (*process_complete)(void* context, pxb_job* job, int32_t result, pxb_processed_image* image);
} pxb_callback;

typedef struct paxellon_braw_plugin {
    uint32_t abi_version; /* PAXELLON_BRAW_PLUGIN_ABI_VERSION */
    uint32_t table_size;  /* sizeof(paxellon_braw_plugin) */

    /* A new factory, or NULL when the decoder cannot run at all. */
    pxb_factory* (*create_factory)(void);
    int32_t (*factory_create_codec)(pxb_factory* factory, pxb_codec** codec);

    int32_t (*codec_open_clip)(pxb_codec* codec, const char* path, pxb_clip** clip);
    /* The table is copied; NULL detaches. Later completions go to it. */
    int32_t (*codec_set_callback)(pxb_codec* codec, const pxb_callback* callback);
    int32_t (*codec_flush_jobs)(pxb_codec* codec);

    int32_t (*clip_width)(pxb_clip* clip, uint32_t* width);
    int32_t (*clip_height)(pxb_clip* clip, uint32_t* height);
    int32_t (*clip_frame_rate)(pxb_clip* clip, float* rate);
    int32_t (*clip_frame_count)(pxb_clip* clip, uint64_t* count);
    /* A string the caller gives back with release_string. */
    int32_t (*clip_camera_type)(pxb_clip* clip, char** camera);
    int32_t (*clip_create_read_job)(pxb_clip* clip, uint64_t frame, pxb_job** job);
    /* Fails when the clip has no audio. */
    int32_t (*clip_query_audio)(pxb_clip* clip, pxb_clip_audio** audio);

    int32_t (*job_submit)(pxb_job* job);

    int32_t (*frame_set_resolution_scale)(pxb_frame* frame, uint32_t scale);
    int32_t (*frame_set_resource_format)(pxb_frame* frame, uint32_t format);
    int32_t (*frame_create_decode_and_process_job)(pxb_frame* frame, pxb_job** job);

    int32_t (*image_width)(pxb_processed_image* image, uint32_t* width);
    int32_t (*image_height)(pxb_processed_image* image, uint32_t* height);
    int32_t (*image_resource_size_bytes)(pxb_processed_image* image, uint32_t* size);
    int32_t (*image_resource)(pxb_processed_image* image, void** pixels);

    int32_t (*audio_format)(pxb_clip_audio* audio, uint32_t* format);
    int32_t (*audio_bit_depth)(pxb_clip_audio* audio, uint32_t* bits);
    int32_t (*audio_channel_count)(pxb_clip_audio* audio, uint32_t* channels);
    int32_t (*audio_sample_rate)(pxb_clip_audio* audio, uint32_t* rate);
    int32_t (*audio_sample_count)(pxb_clip_audio* audio, uint64_t* count);
    int32_t (*audio_read_samples)(pxb_clip_audio* audio, uint64_t first_frame, uint32_t max_frames,
                                  void* buffer, uint32_t buffer_size, uint32_t* frames_read,
                                  uint32_t* bytes_read);

    /* Gives back a factory, codec, clip, clip audio or job. A frame or image
     * belongs to the job that brought it and lives as long as that job. */
    void (*release)(void* object);
    void (*release_string)(char* text);
} paxellon_braw_plugin;

typedef const paxellon_braw_plugin* (*paxellon_braw_plugin_entry)(void);

#ifdef __cplusplus
}
#endif

#endif
