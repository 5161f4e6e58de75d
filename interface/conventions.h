// What every header of the interface builds on: the calling convention, the
// exports, and constants that C++ sees with their exact types and C as
// enumerators of the same value.
#pragma once

#if defined(_WIN32)
#define PICFILTER_CALL __cdecl
#define PICFILTER_API
#else
#define PICFILTER_CALL
#define PICFILTER_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define PICFILTER_CONSTANT(type, name, value) inline constexpr type name = value;
// The base of the enumerations of 16-bit ids: enum PICFILTER_IDS { ... }.
#define PICFILTER_IDS : uint16_t
#else
#define PICFILTER_CONSTANT(type, name, value) enum { name = value };
#define PICFILTER_IDS
#endif
