// What a device tells the machine when a program uses it in a way the real part would punish
// (a byte lost, a request ignored) or that only works by luck: one short sentence, without the
// time, which the machine adds. The device acts as the real part does either way.
#pragma once

#include <functional>
#include <string_view>

namespace pc {

using ViolationCallback = std::function<void(std::string_view what)>;

}  // namespace pc
