#pragma once

#include "app/paint.h"

namespace morvane {

// The window's dark look.
inline constexpr Color kWindowBack = rgb(0x242424);
inline constexpr Color kText = rgb(0xDCE4EE);
inline constexpr Color kTitleText = rgb(0xE8C86A);
inline constexpr Color kGray = rgb(0xBEBEBE);
inline constexpr Color kEntryBack = rgb(0x343638);
inline constexpr Color kEntryBorder = rgb(0x565B5E);
inline constexpr Color kLogBack = rgb(0x1D1E1E);
inline constexpr Color kTrack = rgb(0x4A4D50);
inline constexpr Color kAccent = rgb(0x1F6AA5);
inline constexpr Color kButtonFace = rgb(0xA68520);
inline constexpr Color kButtonHover = rgb(0xBF9728);
inline constexpr Color kButtonText = rgb(0x1A1A1A);
inline constexpr Color kButtonTextDisabled = rgb(0x999999);
// Selected text in the log: the accent while the log has the focus, the
// bar's track colour otherwise.
inline constexpr Color kSelectionBack = kAccent;
inline constexpr Color kSelectionText = rgb(0xFFFFFF);
inline constexpr Color kSelectionBackUnfocused = kTrack;

// Sizes at 96 DPI.
inline constexpr int kCornerRadius = 6;
inline constexpr int kEntryBorderWidth = 2;
inline constexpr int kLogTextMargin = 4;  // left and right of the log's text

}  // namespace morvane
