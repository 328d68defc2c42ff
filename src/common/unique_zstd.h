// Owners of zstd's contexts and dictionaries.
#pragma once

#include "common/resource_owner.h"

#include <zstd.h>

namespace aw {

using UniqueZstdDecompressor = UniqueResource<NullableTraits<ZSTD_DCtx*, ::ZSTD_freeDCtx>>;
using UniqueZstdDecompressionDictionary = UniqueResource<NullableTraits<ZSTD_DDict*, ::ZSTD_freeDDict>>;
using UniqueZstdCompressor = UniqueResource<NullableTraits<ZSTD_CCtx*, ::ZSTD_freeCCtx>>;
using UniqueZstdCompressionDictionary = UniqueResource<NullableTraits<ZSTD_CDict*, ::ZSTD_freeCDict>>;

}  // namespace aw
