#pragma once
// Video memory that threads share: an accelerator's worker draws into it while the emulation
// thread scans it out and the CPU reads and writes it. Every such access is a relaxed atomic of
// its natural width, one plain move on x86-64: a torn picture is the guest's, as on the card,
// and never a data race. An address that is not aligned to the width is taken in smaller pieces.
#include <cstdint>

namespace vram_detail {
// Word views of byte memory that the compiler may not assume apart from the bytes.
typedef uint16_t __attribute__((may_alias)) u16;
typedef uint32_t __attribute__((may_alias)) u32;
typedef uint64_t __attribute__((may_alias)) u64;
inline bool aligned(const void *p, uintptr_t n) { return ((uintptr_t)p & (n - 1)) == 0; }
} // namespace vram_detail

inline uint8_t vram_load8(const uint8_t *p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }
inline void vram_store8(uint8_t *p, uint8_t v) { __atomic_store_n(p, v, __ATOMIC_RELAXED); }

inline uint16_t vram_load16(const uint8_t *p)
{
    if (__builtin_expect(vram_detail::aligned(p, 2), 1))
        return __atomic_load_n(reinterpret_cast<const vram_detail::u16 *>(p), __ATOMIC_RELAXED);
    return (uint16_t)(vram_load8(p) | (vram_load8(p + 1) << 8));
}
inline void vram_store16(uint8_t *p, uint16_t v)
{
    if (__builtin_expect(vram_detail::aligned(p, 2), 1)) {
        __atomic_store_n(reinterpret_cast<vram_detail::u16 *>(p), v, __ATOMIC_RELAXED);
        return;
    }
    vram_store8(p, (uint8_t)v);
    vram_store8(p + 1, (uint8_t)(v >> 8));
}

inline uint32_t vram_load32(const uint8_t *p)
{
    if (__builtin_expect(vram_detail::aligned(p, 4), 1))
        return __atomic_load_n(reinterpret_cast<const vram_detail::u32 *>(p), __ATOMIC_RELAXED);
    return (uint32_t)vram_load8(p) | ((uint32_t)vram_load8(p + 1) << 8) | ((uint32_t)vram_load8(p + 2) << 16) |
           ((uint32_t)vram_load8(p + 3) << 24);
}
inline void vram_store32(uint8_t *p, uint32_t v)
{
    if (__builtin_expect(vram_detail::aligned(p, 4), 1)) {
        __atomic_store_n(reinterpret_cast<vram_detail::u32 *>(p), v, __ATOMIC_RELAXED);
        return;
    }
    for (int i = 0; i < 4; i++)
        vram_store8(p + i, (uint8_t)(v >> (8 * i)));
}

inline uint64_t vram_load64(const uint8_t *p)
{
    if (__builtin_expect(vram_detail::aligned(p, 8), 1))
        return __atomic_load_n(reinterpret_cast<const vram_detail::u64 *>(p), __ATOMIC_RELAXED);
    return (uint64_t)vram_load32(p) | ((uint64_t)vram_load32(p + 4) << 32);
}
inline void vram_store64(uint8_t *p, uint64_t v)
{
    if (__builtin_expect(vram_detail::aligned(p, 8), 1)) {
        __atomic_store_n(reinterpret_cast<vram_detail::u64 *>(p), v, __ATOMIC_RELAXED);
        return;
    }
    vram_store32(p, (uint32_t)v);
    vram_store32(p + 4, (uint32_t)(v >> 32));
}

// The access of the width of T (1, 2, 4 or 8 bytes).
template <typename T> inline T vram_load(const uint8_t *p)
{
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
    if constexpr (sizeof(T) == 1)
        return (T)vram_load8(p);
    else if constexpr (sizeof(T) == 2)
        return (T)vram_load16(p);
    else if constexpr (sizeof(T) == 4)
        return (T)vram_load32(p);
    else
        return (T)vram_load64(p);
}
template <typename T> inline void vram_store(uint8_t *p, T v)
{
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
    if constexpr (sizeof(T) == 1)
        vram_store8(p, (uint8_t)v);
    else if constexpr (sizeof(T) == 2)
        vram_store16(p, (uint16_t)v);
    else if constexpr (sizeof(T) == 4)
        vram_store32(p, (uint32_t)v);
    else
        vram_store64(p, (uint64_t)v);
}
