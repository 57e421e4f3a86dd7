// Machine time: a 64-bit count of nanoseconds since the machine was switched on.
#pragma once

#include <cstdint>

namespace pc {

using Nanos = int64_t;

inline constexpr Nanos kMicrosecond = 1'000;
inline constexpr Nanos kMillisecond = 1'000'000;
inline constexpr Nanos kSecond = 1'000'000'000;

}  // namespace pc
