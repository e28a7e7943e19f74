// The title line of the screen.
#pragma once

inline constexpr char title[] =
    "   StatScreen 1.1 - (C) 2026 the StatScreen authors. All rights reserved";
static_assert(sizeof title - 1 == 72, "the title fills columns 3 to 74");
