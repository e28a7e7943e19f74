#include "screen/my.h"

#include <cstring>

using namespace console;

console::date today;
console::time now;

void puttxt(int16_t x, int16_t y, int16_t color, const char* tempstring) {
    gotoxy(x, y);
    textattr(color);
    cputs(tempstring);  // as text, never as a format
}

void putnum(int16_t x, int16_t y, int16_t color, int32_t num) {
    gotoxy(x, y);
    textattr(color);
    cprintf("%d", num);
}

void h_line(int16_t x, int16_t y, int16_t length, int16_t color, int16_t character) {
    gotoxy(x, y);
    textattr(color);
    for (int i = 0; i < length; ++i) cprintf("%c", character);
}

void pause_it() {
    while (getch() == 0) {
        // a key without a character comes as 0 and a second code: consume both
    }
}

void centertxt(int16_t y, int16_t color, const char* tempstring) {
    const int len = int(std::strlen(tempstring));
    gotoxy((80 - len) / 2, y);
    textattr(color);
    cputs(tempstring);
}

void put_char(int16_t x, int16_t y, int16_t color, int16_t character) {
    gotoxy(x, y);
    textattr(color);
    cprintf("%c", character);
}

void v_line(int16_t x, int16_t y, int16_t length, int16_t color, int16_t character) {
    textattr(color);
    for (int i = 0; i < length; ++i) {
        gotoxy(x, y + i);
        cprintf("%c", character);
    }
}

void disp_str(int16_t color, const char* temp) {
    textattr(color);
    cputs(temp);
}

void date_stamp(int16_t x, int16_t y, int16_t color) {
    getdate(&today);
    gotoxy(x, y);
    textattr(color);
    cprintf("Date: %d/%d/%d", today.da_mon, today.da_day, today.da_year);
}

void time_stamp(int16_t x, int16_t y, int16_t color) {
    gettime(&now);
    gotoxy(x, y);
    textattr(color);
    cprintf("Time: %02d:%02d:%02d", now.ti_hour, now.ti_min, now.ti_sec);
}
