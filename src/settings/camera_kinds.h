#pragma once
// The kinds of hardware and frame the program knows, with the codes the settings file holds for
// them. The file keeps its 16-bit numbers (4 and 16); code compares against these names instead
// of the bare numbers.
#include <cstdint>

namespace kx {

enum class HeadType : std::int16_t { kx_s = 4, kx_l = 16 };
enum class ControllerType : std::int16_t { pb_s = 4, pb_l = 16 };
enum class FrameKind { light, dark };

constexpr std::int16_t code(HeadType head) { return static_cast<std::int16_t>(head); }
constexpr std::int16_t code(ControllerType controller) {
    return static_cast<std::int16_t>(controller);
}

// Whether a field of the settings file holds the code of `kind`.
constexpr bool holds(std::int16_t field, HeadType kind) { return field == code(kind); }
constexpr bool holds(std::int16_t field, ControllerType kind) { return field == code(kind); }

}  // namespace kx
