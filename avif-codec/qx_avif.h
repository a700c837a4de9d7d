#ifndef QX_AVIF_H
#define QX_AVIF_H

/* Preview-sized AVIF in and out of memory. Only opaque 8-bit RGBA images of at
 * most 1024 x 1024 pixels pass either way; an ICC profile of at most 1 MiB may
 * describe the colours, otherwise they are sRGB. Every function answers 1 on
 * success and 0 on any failure, and leaves its out parameters null or zero
 * when it fails. Buffers handed out belong to the caller, who releases each
 * with qx_avif_free. No shared state: calls may run on any threads at once. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QX_AVIF_MAX_DIMENSION 1024u
#define QX_AVIF_MAX_ICC_BYTES 1048576u
#define QX_AVIF_MAX_INPUT_BYTES 4194304u
#define QX_AVIF_MAX_ROW_BYTES 16384u

/* pixels: RGBA rows of rowBytes bytes, R first; every alpha byte must be 255.
 * icc may be null only when iccLength is 0. quality: 0 (worst) to 100 (best). */
int qx_avif_encode(const uint8_t* pixels, size_t pixelsLength, uint32_t width, uint32_t height,
                   size_t rowBytes, const uint8_t* icc, size_t iccLength, int quality, uint8_t** outData,
                   size_t* outLength);

/* Decodes one 8-bit still image without alpha or transformations into RGBA
 * rows of exactly 4 x width bytes (every fourth byte 255). A profile-less file
 * must declare sRGB (primaries 1, transfer 13). The profile, when the file has
 * one, comes back through outIcc/outIccLength. */
int qx_avif_decode(const uint8_t* data, size_t length, uint8_t** outPixels, uint32_t* outWidth,
                   uint32_t* outHeight, uint8_t** outIcc, size_t* outIccLength);

void qx_avif_free(void* buffer);

#ifdef __cplusplus
}
#endif

#endif
