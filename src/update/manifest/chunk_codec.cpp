/*
 * Packs the bytes of a chunk into a single zstd frame and unpacks it again. Each object keeps one
 * zstd context, set up once together with its dictionary and reused by later calls, so it can
 * serve only one thread at a time. The encoder writes the content size into each frame because the
 * decoder compares that size with the expected length before it writes any output.
 */
#include "update/manifest/chunk_codec.h"

#include <new>
#include <stdexcept>

namespace aw::update {

std::optional<ChunkDecoder> ChunkDecoder::make(std::string_view dictionary, int maxWindowLog)
{
    ChunkDecoder decoder;
    decoder.context_.reset(::ZSTD_createDCtx());
    if (!decoder.context_ ||
        ::ZSTD_isError(::ZSTD_DCtx_setParameter(decoder.context_.get(), ZSTD_d_windowLogMax, maxWindowLog))) {
        return std::nullopt;
    }
    if (!dictionary.empty()) {
        // Only a trained dictionary: raw content would be taken as anything.
        if (::ZSTD_getDictID_fromDict(dictionary.data(), dictionary.size()) == 0) {
            return std::nullopt;
        }
        // zstd copies the dictionary bytes here, so the caller's view may end after make returns.
        // The context only refers to the digested dictionary, so the decoder must own both while
        // it decodes.
        decoder.dictionary_.reset(::ZSTD_createDDict(dictionary.data(), dictionary.size()));
        if (!decoder.dictionary_ ||
            ::ZSTD_isError(::ZSTD_DCtx_refDDict(decoder.context_.get(), decoder.dictionary_.get()))) {
            return std::nullopt;
        }
    }
    return decoder;
}

bool ChunkDecoder::decode(std::string_view frame, unsigned char* out, std::size_t length) noexcept
{
    // zstd reports an unknown size or a damaged header as a value near 2^64, which matches no real
    // length. The second test finds trailing bytes: a 100-byte frame in a 101-byte view gives 100
    // and is refused.
    if (::ZSTD_getFrameContentSize(frame.data(), frame.size()) != length ||
        ::ZSTD_findFrameCompressedSize(frame.data(), frame.size()) != frame.size()) {
        return false;
    }
    const std::size_t written = ::ZSTD_decompressDCtx(context_.get(), out, length, frame.data(), frame.size());
    // On false, out may already hold part of the content, so the caller must not use it.
    return !::ZSTD_isError(written) && written == length;
}

ChunkEncoder::ChunkEncoder(int level, std::string_view dictionary)
{
    context_.reset(::ZSTD_createCCtx());
    if (!context_) {
        throw std::bad_alloc();
    }
    ::ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_compressionLevel, level);
    ::ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_contentSizeFlag, 1);
    ::ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_checksumFlag, 0);
    ::ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_dictIDFlag, 0);
    if (!dictionary.empty()) {
        if (::ZSTD_getDictID_fromDict(dictionary.data(), dictionary.size()) == 0) {
            throw std::invalid_argument("not a zstd dictionary");
        }
        // The level is given again because a referenced dictionary brings its own compression
        // settings, which replace those of the context.
        dictionary_.reset(::ZSTD_createCDict(dictionary.data(), dictionary.size(), level));
        if (!dictionary_) {
            throw std::bad_alloc();
        }
        ::ZSTD_CCtx_refCDict(context_.get(), dictionary_.get());
    }
}

std::string ChunkEncoder::encode(std::string_view bytes)
{
    // The buffer has room for zstd's worst case, so incompressible bytes cannot fail for lack of
    // space; the resize below cuts it to the real frame.
    std::string frame(::ZSTD_compressBound(bytes.size()), '\0');
    ::ZSTD_CCtx_setPledgedSrcSize(context_.get(), bytes.size());
    const std::size_t written =
        ::ZSTD_compress2(context_.get(), frame.data(), frame.size(), bytes.data(), bytes.size());
    if (::ZSTD_isError(written)) {
        throw std::bad_alloc();
    }
    frame.resize(written);
    return frame;
}

}  // namespace aw::update
