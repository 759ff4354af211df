#pragma once
// The byte search under the record layer and the quote scan: the first given
// byte of a range, and the line feeds of a range. Three implementations of
// the same functions:
//   portable  std::memchr (the C library's search) and a byte loop;
//   sse2      16 bytes a step, on every x86-64 compiler (SSE2 is part of it);
//   avx2      32 bytes a step, compiled in on x86-64 with GCC or Clang.
// findByte and countLineFeeds take the widest one the build targets: AVX2
// when the compiler is told the machine has it (-mavx2, -march=native), else
// SSE2 on x86-64, else the portable one. Most searched stretches are short (a
// cell, a line), where an inline step beats a call; the vector searches hand
// a stretch that goes on past a few steps to std::memchr, which is as wide as
// the machine allows for long ones. So the choice is made at compile time and
// stays inline. The tests run every implementation the machine can run.
// markTwoBytes gives the places of two bytes in 64 at once, so that a line's
// cells are found from its bits instead of by one search each, whose start
// waits for the search before.

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#define CSVIO_BYTE_SEARCH_SSE2 1
#if defined(__GNUC__) || defined(__clang__)
#include <immintrin.h>
#define CSVIO_BYTE_SEARCH_AVX2 1
#endif
#endif
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

namespace csvio::detail {

namespace bits {

// The index of the lowest set bit of a nonzero mask.
inline int lowestSetBit(std::uint32_t mask) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_ctz(mask);
#elif defined(_MSC_VER)
    unsigned long index = 0;
    _BitScanForward(&index, mask);
    return static_cast<int>(index);
#else
    int index = 0;
    for (; (mask & 1U) == 0; mask >>= 1) {
        ++index;
    }
    return index;
#endif
}

inline int lowestSetBit64(std::uint64_t mask) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_ctzll(mask);
#elif defined(_MSC_VER)
    unsigned long index = 0;
    _BitScanForward64(&index, mask);
    return static_cast<int>(index);
#else
    int index = 0;
    for (; (mask & 1U) == 0; mask >>= 1) {
        ++index;
    }
    return index;
#endif
}

// The processor's count where the build targets it; else the bits summed
// in pairs, nibbles and bytes, which a build for plain x86-64 would
// otherwise get as a call into the compiler's library.
inline int setBits(std::uint32_t mask) {
#if (defined(__GNUC__) || defined(__clang__)) && defined(__POPCNT__)
    return __builtin_popcount(mask);
#else
    mask -= (mask >> 1) & 0x55555555U;
    mask = (mask & 0x33333333U) + ((mask >> 2) & 0x33333333U);
    mask = (mask + (mask >> 4)) & 0x0F0F0F0FU;
    return static_cast<int>((mask * 0x01010101U) >> 24);
#endif
}

}  // namespace bits

namespace portable {

/// The first `byte` in [from, end), or nullptr.
inline const char* findByte(const char* from, const char* end, char byte) {
    return static_cast<const char*>(std::memchr(from, byte, static_cast<std::size_t>(end - from)));
}

/// The line feeds in [from, end).
inline std::uint64_t countLineFeeds(const char* from, const char* end) {
    std::uint64_t count = 0;
    for (; from != end; ++from) {
        count += *from == '\n' ? 1 : 0;
    }
    return count;
}

/// Bit i set where from[i], i < count (at most 64), is `a` or `b`.
inline std::uint64_t markTwoBytes(const char* from, std::size_t count, char a, char b) {
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < count; ++i) {
        mask |= static_cast<std::uint64_t>(from[i] == a || from[i] == b) << i;
    }
    return mask;
}

// Under a vector's width: a byte loop, cheaper there than a call.
inline const char* findByteInFew(const char* from, const char* end, char byte) {
    for (; from != end; ++from) {
        if (*from == byte) {
            return from;
        }
    }
    return nullptr;
}

}  // namespace portable

// The vector steps a search takes inline before it calls std::memchr.
constexpr std::ptrdiff_t inlineSearchBytes = 64;

#ifdef CSVIO_BYTE_SEARCH_SSE2
namespace sse2 {

constexpr std::ptrdiff_t width = 16;

inline std::uint32_t matches(const char* at, __m128i wanted) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted)));
}

/// The first `byte` in [from, end), or nullptr. Loads only bytes of the range:
/// the last step of a range of at least 16 bytes overlaps the one before.
inline const char* findByte(const char* from, const char* end, char byte) {
    if (end - from < width) {
        return portable::findByteInFew(from, end, byte);
    }
    const __m128i wanted = _mm_set1_epi8(byte);
    const char* const handOver = from + inlineSearchBytes;
    for (; end - from > width; from += width) {
        if (from == handOver) {
            return portable::findByte(from, end, byte);
        }
        if (const std::uint32_t found = matches(from, wanted)) {
            return from + bits::lowestSetBit(found);
        }
    }
    const char* const last = end - width;
    const std::uint32_t found = matches(last, wanted);
    return found != 0 ? last + bits::lowestSetBit(found) : nullptr;
}

/// Bit i set where from[i] is `a` or `b`, of the 64 bytes at `from`.
inline std::uint64_t markTwoBytes(const char* from, char a, char b) {
    const __m128i first = _mm_set1_epi8(a);
    const __m128i second = _mm_set1_epi8(b);
    std::uint64_t mask = 0;
    for (std::ptrdiff_t step = 0; step < 4; ++step) {
        const __m128i block =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + width * step));
        const __m128i either =
            _mm_or_si128(_mm_cmpeq_epi8(block, first), _mm_cmpeq_epi8(block, second));
        mask |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(either)))
                << (width * step);
    }
    return mask;
}

/// The line feeds in [from, end).
inline std::uint64_t countLineFeeds(const char* from, const char* end) {
    const __m128i lineFeed = _mm_set1_epi8('\n');
    std::uint64_t count = 0;
    for (; end - from >= width; from += width) {
        count += static_cast<std::uint64_t>(bits::setBits(matches(from, lineFeed)));
    }
    return count + portable::countLineFeeds(from, end);
}

}  // namespace sse2
#endif

#ifdef CSVIO_BYTE_SEARCH_AVX2
namespace avx2 {

constexpr std::ptrdiff_t width = 32;

// Compiled for AVX2 whatever the build targets; called only where the
// build targets it, or by the tests once the processor is known to have it.
#define CSVIO_AVX2_FUNCTION __attribute__((target("avx2")))

CSVIO_AVX2_FUNCTION inline std::uint32_t matches(const char* at, __m256i wanted) {
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(block, wanted)));
}

CSVIO_AVX2_FUNCTION inline const char* findByte(const char* from, const char* end, char byte) {
    if (end - from < width) {
        return sse2::findByte(from, end, byte);
    }
    const __m256i wanted = _mm256_set1_epi8(byte);
    const char* const handOver = from + inlineSearchBytes;
    for (; end - from > width; from += width) {
        if (from == handOver) {
            return portable::findByte(from, end, byte);
        }
        if (const std::uint32_t found = matches(from, wanted)) {
            return from + bits::lowestSetBit(found);
        }
    }
    const char* const last = end - width;
    const std::uint32_t found = matches(last, wanted);
    return found != 0 ? last + bits::lowestSetBit(found) : nullptr;
}

CSVIO_AVX2_FUNCTION inline std::uint64_t markTwoBytes(const char* from, char a, char b) {
    const __m256i first = _mm256_set1_epi8(a);
    const __m256i second = _mm256_set1_epi8(b);
    std::uint64_t mask = 0;
    for (std::ptrdiff_t step = 0; step < 2; ++step) {
        const __m256i block =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + width * step));
        const __m256i either =
            _mm256_or_si256(_mm256_cmpeq_epi8(block, first), _mm256_cmpeq_epi8(block, second));
        mask |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(either)))
                << (width * step);
    }
    return mask;
}

CSVIO_AVX2_FUNCTION inline std::uint64_t countLineFeeds(const char* from, const char* end) {
    const __m256i lineFeed = _mm256_set1_epi8('\n');
    std::uint64_t count = 0;
    for (; end - from >= width; from += width) {
        count += static_cast<std::uint64_t>(bits::setBits(matches(from, lineFeed)));
    }
    return count + sse2::countLineFeeds(from, end);
}

#undef CSVIO_AVX2_FUNCTION

/// Whether the processor runs AVX2 code (and the system saves its registers).
// (An int under GCC, a bool under Clang.)
inline bool available() { return __builtin_cpu_supports("avx2"); }

}  // namespace avx2
#endif

#if defined(CSVIO_BYTE_SEARCH_AVX2) && defined(__AVX2__)
namespace widest = avx2;
#elif defined(CSVIO_BYTE_SEARCH_SSE2)
namespace widest = sse2;
#else
namespace widest = portable;
#endif

/// The first `byte` in [from, end), or nullptr.
inline const char* findByte(const char* from, const char* end, char byte) {
    return widest::findByte(from, end, byte);
}

/// The line feeds in [from, end).
inline std::uint64_t countLineFeeds(const char* from, const char* end) {
    return widest::countLineFeeds(from, end);
}

/// Bit i set where from[i], i < count (at most 64), is `a` or `b`; the 64
/// bytes at `from` are loaded when `whole` (they are all readable).
inline std::uint64_t markTwoBytes(const char* from, std::size_t count, bool whole, char a, char b) {
#if defined(CSVIO_BYTE_SEARCH_SSE2)
    if (whole) {
        const std::uint64_t mask = widest::markTwoBytes(from, a, b);
        return count >= 64 ? mask : mask & ((std::uint64_t{1} << count) - 1);
    }
#else
    (void)whole;
#endif
    return portable::markTwoBytes(from, count, a, b);
}

}  // namespace csvio::detail
