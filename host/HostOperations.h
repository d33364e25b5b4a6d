// The operations a host offers, as function-pointer types. Every integer that crosses the
// boundary has a fixed width: `long` is 32 bits on Windows and 64 on Linux.
#pragma once

#include <cstdint>

#include "host/ImageRecords.h"
#include "host/ParamRecords.h"

namespace vesperine {

// A pointer to a pointer to a host-allocated block; one indirection reaches the block.
using Handle = void**;

// Declares one parameter; the host copies the definition and its texts before returning.
using AddParamFn = int32_t (*)(void* effectToken, int32_t index, const ParamDefinition* definition);

// On entry *table holds the effect's StringTableDescriptor; on success (0) the host leaves its
// table instance there.
using OpenStringTableFn = int32_t (*)(void** table, int32_t tableId);
// Returns a zero-terminated text the caller must copy before its next host call.
using GetStringFn = const char* (*)(void* table, int32_t index, void* unused1, void* unused2);
using CloseStringTableFn = int32_t (*)(void** table);

// A null rectangle fills the whole image.
using FillImageFn = int32_t (*)(void* effectToken, const ColorValue* color, const void* rect,
                                ImageBuffer* image);
using NewHandleFn = Handle (*)(uint64_t size);
using DisposeHandleFn = void (*)(Handle handle);
using FormatTextFn = int32_t (*)(char* destination, const char* format, ...);
using CopyTextFn = int32_t (*)(char* destination, const char* text);

// Only whether *suite comes back non-null counts; the code is advisory.
using AcquireSuiteFn = int32_t (*)(const char* name, int32_t version, const void** suite);
using ReleaseSuiteFn = int32_t (*)(const char* name, int32_t version);

using AddSupportedFormatFn = int32_t (*)(void* effectToken, uint32_t format);
using ClearSupportedFormatsFn = int32_t (*)(void* effectToken);
using GetImageFormatFn = int32_t (*)(const ImageBuffer* image, uint32_t* format);

}  // namespace vesperine
