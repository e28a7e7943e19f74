// Module MY: text, numbers, runs of one character, the date and time stamps, and the wait for a
// key, each at a given screen position in a given text attribute.
//
// Every operation takes the position first, then a count, then the colour, then what it writes;
// it moves the cursor and sets the colour itself before writing, and checks and clips nothing.
#pragma once

#include <cstdint>

#include "console/console.h"

void puttxt(int16_t x, int16_t y, int16_t color, const char* tempstring);
void putnum(int16_t x, int16_t y, int16_t color, int32_t num);
void h_line(int16_t x, int16_t y, int16_t length, int16_t color, int16_t character);
void pause_it();

// The rest of the module: MY's own operations as much as those above, each kept with its tests,
// though the statistics screen draws with those above alone.
void centertxt(int16_t y, int16_t color, const char* tempstring);
void put_char(int16_t x, int16_t y, int16_t color, int16_t character);
void v_line(int16_t x, int16_t y, int16_t length, int16_t color, int16_t character);
void disp_str(int16_t color, const char* temp);
void date_stamp(int16_t x, int16_t y, int16_t color);
void time_stamp(int16_t x, int16_t y, int16_t color);

namespace my {
// What the last date_stamp and time_stamp printed.
extern console::date today;
extern console::time now;
}  // namespace my
