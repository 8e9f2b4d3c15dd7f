// The program's identifier: one fixed GUID, in its 36-character form, used in the signature tag,
// the RTINFO markers of served texts, window titles and the process identity text.
#pragma once

inline constexpr char kZELCCGuid[] = "7B3E5A90-2C4D-4F18-9A61-D05C8E34B27F";
// The same between braces.
inline constexpr char kZELCCGuidBraced[] = "{7B3E5A90-2C4D-4F18-9A61-D05C8E34B27F}";
