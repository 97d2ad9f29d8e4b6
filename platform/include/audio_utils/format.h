// Host stand-in: conversion of a block of samples between audio formats.
#pragma once

#include <stddef.h>

#include <system/audio.h>

#ifdef __cplusplus
extern "C" {
#endif

// count is a number of samples (frames x channels). Buffers either do not overlap or start at the
// same address; a pair of formats that is not handled leaves dst unwritten.
void memcpy_by_audio_format(void *dst, audio_format_t dst_format, const void *src,
                            audio_format_t src_format, size_t count);

#ifdef __cplusplus
}
#endif
