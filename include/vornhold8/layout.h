/* Compile-time layout checks that work in C99, C11 and C++. */
#ifndef VORNHOLD8_LAYOUT_H
#define VORNHOLD8_LAYOUT_H

#include <stddef.h>

#if defined(__cplusplus)
#define VH8_ASSERT(cond, name) static_assert(cond, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define VH8_ASSERT(cond, name) _Static_assert(cond, #name)
#else
#define VH8_ASSERT(cond, name) typedef char vh8_assert_##name[(cond) ? 1 : -1]
#endif

#define VH8_ASSERT_SIZE(type, size) VH8_ASSERT(sizeof(type) == (size), size_of_##type)
#define VH8_ASSERT_OFFSET(type, field, offset, tag)                                                                    \
    VH8_ASSERT(offsetof(type, field) == (offset), offset_of_##type##_##tag)

#endif
