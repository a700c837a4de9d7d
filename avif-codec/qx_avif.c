/*
 * Converts small opaque RGBA images to AVIF and back through libavif, with the encoder set to AOM
 * and the decoder to dav1d. Both directions clear their out parameters first, check sizes before
 * allocating or multiplying, and leave through one cleanup label once libavif objects exist.
 * Results are handed over only after the last step that can fail, in malloc'd buffers that outlive
 * the libavif objects. The functions keep no state between calls.
 */
#include "qx_avif.h"

#include <avif/avif.h>

#include <stdlib.h>
#include <string.h>

/* libavif 0.11 has no quality field on the encoder. Later libavif maps its
 * 0..100 quality onto AV1's quantizer as ((100 - q) * 63 + 50) / 100 and uses
 * that one quantizer; pinning both the minimum and maximum quantizer to it
 * gives the same constant-quality encode here. */
static int quantizerForQuality(int quality) {
    /* Adding 50 rounds to the nearest step: quality 80 gives (20 * 63 + 50) / 100 = 13, 100 gives
       0 and 0 gives 63. */
    return ((100 - quality) * 63 + 50) / 100;
}

/* Looks at byte 3 of each pixel and stops at the first that isn't 255; padding between the end of
   a row and rowBytes is not read. */
static int allOpaque(const uint8_t* pixels, uint32_t width, uint32_t height, size_t rowBytes) {
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = pixels + (size_t)y * rowBytes;
        for (uint32_t x = 0; x < width; ++x)
            if (row[4 * (size_t)x + 3] != 255) return 0;
    }
    return 1;
}

int qx_avif_encode(const uint8_t* pixels, size_t pixelsLength, uint32_t width, uint32_t height,
                   size_t rowBytes, const uint8_t* icc, size_t iccLength, int quality, uint8_t** outData,
                   size_t* outLength) {
    if (outData == NULL || outLength == NULL) return 0;
    *outData = NULL;
    *outLength = 0;

    /* Compared unsigned so that a negative quality fails too. */
    if (iccLength > QX_AVIF_MAX_ICC_BYTES || (unsigned)quality > 100u || (icc == NULL && iccLength != 0))
        return 0;
    /* rowBytes and height are bounded before they are multiplied, so the product is at most 16384
       * 1024 = 16 MiB. The last row must be present at its full stride too, padding included. */
    if (height > QX_AVIF_MAX_DIMENSION || width > QX_AVIF_MAX_DIMENSION || pixels == NULL || width == 0 ||
        height == 0 || rowBytes < 4 * (size_t)width || rowBytes > QX_AVIF_MAX_ROW_BYTES ||
        pixelsLength < rowBytes * (size_t)height)
        return 0;
    /* The conversion below ignores alpha, so a translucent pixel would lose its transparency
       silently if let through. */
    if (!allOpaque(pixels, width, height, rowBytes)) return 0;

    int ok = 0;
    /* Initialised before the first jump to done, which frees it whether or not anything was
       written. */
    avifRWData output = AVIF_DATA_EMPTY;
    avifImage* image = avifImageCreate((int)width, (int)height, 8, AVIF_PIXEL_FORMAT_YUV420);
    avifEncoder* encoder = avifEncoderCreate();
    if (image == NULL || encoder == NULL) goto done;

    /* Range and matrix must be set before the RGB to YUV conversion, which reads them. */
    image->yuvRange = AVIF_RANGE_FULL;
    image->colorPrimaries = AVIF_COLOR_PRIMARIES_BT709;
    image->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;
    image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT601;
    if (iccLength > 0) {
        /* The profile describes the colours; the CICP values step aside. */
        avifImageSetProfileICC(image, icc, iccLength);
        /* A size that differs means the profile was not stored. */
        if (image->icc.size != iccLength) goto done;
        image->colorPrimaries = AVIF_COLOR_PRIMARIES_UNSPECIFIED;
        image->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_UNSPECIFIED;
    }

    avifRGBImage rgb;
    /* Takes width, height and depth from the image, so it must run before the fields below are
       overridden. */
    avifRGBImageSetDefaults(&rgb, image);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.ignoreAlpha = AVIF_TRUE;
    rgb.pixels = (uint8_t*)pixels;
    rgb.rowBytes = (uint32_t)rowBytes;
    if (avifImageRGBToYUV(image, &rgb) != AVIF_RESULT_OK) goto done;

    encoder->codecChoice = AVIF_CODEC_CHOICE_AOM;
    encoder->maxThreads = 1;
    encoder->speed = 8;
    encoder->minQuantizer = quantizerForQuality(quality);
    encoder->maxQuantizer = quantizerForQuality(quality);
    encoder->autoTiling = AVIF_TRUE;

    if (avifEncoderWrite(encoder, image, &output) != AVIF_RESULT_OK || output.size == 0) goto done;

    /* Callers release with free(), while libavif's own buffer has to go back through
       avifRWDataFree, hence the copy. */
    uint8_t* copy = (uint8_t*)malloc(output.size);
    if (copy == NULL) goto done;
    memcpy(copy, output.data, output.size);
    *outData = copy;
    *outLength = output.size;
    ok = 1;

done:
    avifRWDataFree(&output);
    if (encoder != NULL) avifEncoderDestroy(encoder);
    if (image != NULL) avifImageDestroy(image);
    return ok;
}

int qx_avif_decode(const uint8_t* data, size_t length, uint8_t** outPixels, uint32_t* outWidth,
                   uint32_t* outHeight, uint8_t** outIcc, size_t* outIccLength) {
    if (outPixels == NULL || outWidth == NULL || outHeight == NULL || outIcc == NULL || outIccLength == NULL)
        return 0;
    *outPixels = NULL;
    *outWidth = 0;
    *outHeight = 0;
    *outIcc = NULL;
    *outIccLength = 0;
    if (data == NULL || length < 16 || length > QX_AVIF_MAX_INPUT_BYTES) return 0;

    avifDecoder* decoder = avifDecoderCreate();
    if (decoder == NULL) return 0;
    int ok = 0;
    uint8_t* pixels = NULL;

    decoder->codecChoice = AVIF_CODEC_CHOICE_DAV1D;
    decoder->maxThreads = 1;
    decoder->imageSizeLimit = QX_AVIF_MAX_DIMENSION * QX_AVIF_MAX_DIMENSION;
    decoder->imageDimensionLimit = QX_AVIF_MAX_DIMENSION;
    decoder->imageCountLimit = 1;

    /* libavif reads from the caller's bytes without copying them, so data must stay valid until
       the decoder is destroyed. */
    if (avifDecoderSetIOMemory(decoder, data, length) != AVIF_RESULT_OK) goto done;
    if (avifDecoderParse(decoder) != AVIF_RESULT_OK || decoder->imageCount != 1) goto done;

    const avifImage* parsed = decoder->image;
    /* Judged from the parsed header, before any pixels are decoded. */
    if (parsed->depth != 8 || parsed->icc.size > QX_AVIF_MAX_ICC_BYTES ||
        parsed->transformFlags != AVIF_TRANSFORM_NONE || decoder->alphaPresent || parsed->alphaPlane != NULL)
        goto done;
    /* Without a profile the caller gets no colour information back, so anything but sRGB would be
       shown wrongly. */
    if (parsed->icc.size == 0 && (parsed->colorPrimaries != AVIF_COLOR_PRIMARIES_BT709 ||
                                  parsed->transferCharacteristics != AVIF_TRANSFER_CHARACTERISTICS_SRGB))
        goto done;

    if (avifDecoderNextImage(decoder) != AVIF_RESULT_OK) goto done;
    const avifImage* image = decoder->image;
    /* The frame must be what the header promised. */
    if (image->width == 0 || image->height == 0 || image->width > QX_AVIF_MAX_DIMENSION ||
        image->height > QX_AVIF_MAX_DIMENSION || image->depth != 8 || image->alphaPlane != NULL)
        goto done;

    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.depth = 8;
    rgb.rowBytes = 4 * image->width;
    /* At most 4096 * 1024 bytes, 4 MiB. */
    pixels = (uint8_t*)malloc((size_t)image->height * rgb.rowBytes);
    if (pixels == NULL) goto done;
    rgb.pixels = pixels;
    if (avifImageYUVToRGB(image, &rgb) != AVIF_RESULT_OK) goto done;

    /* The profile belongs to the decoder and dies with it, so it is copied. This is the last step
       that can fail; no out parameter is set before its malloc succeeds. */
    if (image->icc.size > 0) {
        uint8_t* icc = (uint8_t*)malloc(image->icc.size);
        if (icc == NULL) goto done;
        memcpy(icc, image->icc.data, image->icc.size);
        *outIcc = icc;
        *outIccLength = image->icc.size;
    }
    *outPixels = pixels;
    /* Ownership has passed to the caller; null keeps the free() at done from releasing the pixels. */
    pixels = NULL;
    *outWidth = image->width;
    *outHeight = image->height;
    ok = 1;

done:
    free(pixels);
    avifDecoderDestroy(decoder);
    return ok;
}

void qx_avif_free(void* buffer) {
    free(buffer);
}
