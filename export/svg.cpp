#include "export/svg.h"

#include "console/bytes.h"
#include "console/colours.h"
#include "export/history.h"
#include "export/html.h"
#include "screen/palette.h"
#include "stats/strtp2c.h"

namespace {

// The drawing, in its own pixels: the heading, then the three panels one above another, each
// with its label above it and its scale on its left, the dates under the last.
constexpr int width = 800, height = 476;
constexpr int plot_left = 64, plot_width = chart_bars_most;  // one column a bar at the most
static_assert(plot_left + plot_width + 16 == width);
constexpr int heading_y = 20, dates_y = 468, tick_length = 5;
struct panel {
    const char* label;
    int label_y, top, bottom;
};
enum { calls_panel, uploads_panel, downloads_panel };
constexpr panel panels[] = {
    {"Calls a day", 40, 48, 248},
    {"Uploads a day", 270, 278, 348},
    {"Downloads a day", 370, 378, 448},
};
// Where the 7-day average's label starts: after "Calls a day" and two blanks.
constexpr int average_label_x = plot_left + 12 * 9;

// The screen's colours: its blue, the frames' light blue, the heads' yellow, the figures'
// white and today's light green.
constexpr const char* colour_of(int16_t attribute, bool background = false) {
    return vga_colour[background ? (attribute >> 4) & 7 : attribute & 15];
}
const char* const blue = colour_of(figure_white_on_blue, true);
const char* const frame = colour_of(frame_light_blue_on_blue);
const char* const yellow = colour_of(label_yellow_on_blue);
const char* const white = colour_of(figure_white_on_blue);
const char* const light_green = colour_of(today_light_green_on_blue);
const char* const bar_colour[] = {white, light_green, white};

history_reader reader;

// A coordinate to a tenth of a pixel.
std::size_t put_tenths(char* out, double v) {
    long long t = (long long)(v * 10 + (v < 0 ? -0.5 : 0.5));
    std::size_t n = 0;
    if (t < 0) {
        out[n++] = '-';
        t = -t;
    }
    n += put_number(out + n, t / 10);
    if (t % 10 != 0) {
        out[n++] = '.';
        out[n++] = char('0' + t % 10);
    }
    return n;
}

std::size_t put_markup_text(char* out, const char* cp437_text) {
    std::size_t n = 0;
    for (const char* p = cp437_text; *p; ++p) n += put_markup_glyph(uint8_t(*p), out + n);
    return n;
}

// A day's date as a label: ISO 8601 where it can be read, else its text.
std::size_t put_date(char* out, const char* cp437_text) {
    calendar_date d;
    return read_date(cp437_text, d) ? put_iso_date(out, d) : put_markup_text(out, cp437_text);
}

// The top of a scale: the least of 1, 2 and 5 times a power of ten that holds v (1 at least).
long long scale_top(double v) {
    long long power = 1;
    while (power * 10 <= v) power *= 10;
    for (const long long m : {1, 2, 5})
        if (m * power >= v) return m * power;
    return 10 * power;
}

// What a panel spans: from its bottom's value (0, or below it for a figure that wrapped
// negative) to its top's.
struct scale {
    long long low, high;
    double y(const panel& p, double v) const {
        return p.bottom - (v - double(low)) * (p.bottom - p.top) / double(high - low);
    }
};

double mean(int64_t sum, int64_t n) { return n > 0 ? double(sum) / double(n) : 0; }

double bar_value(const chart_bar& b, int which) {
    const int64_t sum = which == calls_panel ? b.calls : which == uploads_panel ? b.uploads : b.downloads;
    return mean(sum, b.days);
}

double bar_average(const chart_bar& b) { return mean(b.average_sum, b.averaged * 7); }

scale scale_of(const history_chart& c, int which) {
    double high = 0, low = 0;
    for (int i = 0; i < c.bars; ++i) {
        if (c.bar[i].days == 0) continue;
        const double v = bar_value(c.bar[i], which);
        if (v > high) high = v;
        if (v < low) low = v;
        if (which == calls_panel && c.bar[i].averaged > 0) {
            const double a = bar_average(c.bar[i]);
            if (a > high) high = a;
            if (a < low) low = a;
        }
    }
    return {low < 0 ? -scale_top(-low) : 0, scale_top(high)};
}

double bar_left(const history_chart& c, int i) {
    return plot_left + double(i) * plot_width / (c.bars > 0 ? c.bars : 1);
}

struct writer {
    char* out;
    std::size_t n = 0;
    writer& operator<<(const char* s) {
        n += put(out + n, s);
        return *this;
    }
    writer& operator<<(long long v) {
        n += put_number(out + n, v);
        return *this;
    }
    writer& operator<<(int v) { return *this << (long long)v; }
    writer& operator<<(char c) {
        out[n++] = c;
        return *this;
    }
    writer& tenths(double v) {
        n += put_tenths(out + n, v);
        return *this;
    }
};

void put_label(writer& w, double x, int y, const char* anchor, const char* colour, const char* text) {
    w << "<text x=\"";
    w.tenths(x) << "\" y=\"" << y << "\" text-anchor=\"" << anchor << "\" fill=\"" << colour
                << "\">" << text << "</text>\n";
}

void put_panel(writer& w, const history_chart& c, int which) {
    const panel& p = panels[which];
    const scale s = scale_of(c, which);
    put_label(w, plot_left, p.label_y, "start", yellow, p.label);
    if (which == calls_panel)
        put_label(w, average_label_x, p.label_y, "start", yellow, "\xe2\x80\x94 7-day average");
    // The scale: its top, its middle where that is a whole figure, 0, and its bottom below 0.
    w << "<path fill=\"none\" stroke=\"" << frame << "\" d=\"M" << plot_left << ' ' << p.top << 'h'
      << plot_width << 'V' << p.bottom << 'H' << plot_left << "Z";
    const long long marks[] = {s.high, s.high % 2 == 0 ? s.high / 2 : 0, 0, s.low};
    for (const long long m : marks)
        if (m != s.high && m != s.low) {
            w << 'M' << plot_left << ' ';
            w.tenths(s.y(p, double(m))) << 'h' << plot_width;
        }
    w << "\"/>\n";
    char figure[24];
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && marks[i] == marks[i - 1]) continue;
        if (i == 1 && marks[1] == 0) continue;
        figure[put_number(figure, marks[i])] = '\0';
        put_label(w, plot_left - 6, int(s.y(p, double(marks[i])) + 4.5), "end", white, figure);
    }
    // The bars: one path, each bar a rectangle from 0 to its value.
    w << "<path fill=\"" << bar_colour[which] << "\" d=\"";
    const double zero = s.y(p, 0);
    for (int i = 0; i < c.bars; ++i) {
        const chart_bar& b = c.bar[i];
        const double v = bar_value(b, which);
        if (b.days == 0 || v == 0) continue;
        const double left = bar_left(c, i), right = bar_left(c, i + 1);
        const double gap = right - left >= 3 ? 1 : 0;  // bars apart where there is room
        w << 'M';
        w.tenths(left) << ' ';
        w.tenths(zero) << 'H';
        w.tenths(right - gap) << 'V';
        w.tenths(s.y(p, v)) << 'H';
        w.tenths(left) << 'z';
    }
    w << "\"/>\n";
    if (which != calls_panel) return;
    // The 7-day average, through the middle of each bar that has one.
    w << "<polyline fill=\"none\" stroke=\"" << yellow
      << "\" stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\" points=\"";
    bool first = true;
    for (int i = 0; i < c.bars; ++i) {
        if (c.bar[i].averaged == 0) continue;
        if (!first) w << " ";
        first = false;
        w.tenths((bar_left(c, i) + bar_left(c, i + 1)) / 2) << ',';
        w.tenths(s.y(p, bar_average(c.bar[i])));
    }
    w << "\"/>\n";
}

// The dates under the last panel: six (or one a bar, where there are fewer), evenly apart, each
// the first day of the bar in the middle of its sixth of the chart, under a tick there.
constexpr int date_labels = 6;  // a date is 10 characters, a sixth of the chart 15
void put_dates(writer& w, const history_chart& c) {
    const int labels = c.bars < date_labels ? c.bars : date_labels;
    const int bottom = panels[downloads_panel].bottom;
    for (int k = 0; k < labels; ++k) {
        const int i = int((2LL * k + 1) * c.bars / (2LL * labels));
        if (c.bar[i].days == 0) continue;  // the file ended sooner than it said
        const double x = (bar_left(c, i) + bar_left(c, i + 1)) / 2;
        w << "<path stroke=\"" << frame << "\" d=\"M";
        w.tenths(x) << ' ' << bottom << 'v' << tick_length << "\"/>\n";
        w << "<text x=\"";
        w.tenths(x) << "\" y=\"" << dates_y << "\" text-anchor=\"middle\" fill=\"" << white << "\">";
        w.n += put_date(w.out + w.n, c.bar[i].date);
        w << "</text>\n";
    }
}

}  // namespace

void chart_history(int16_t fd, long long days, history_chart& chart) {
    const int64_t n = history_begin(reader, fd, days);
    chart.days = 0;
    chart.bars = n < chart_bars_most ? int(n) : chart_bars_most;
    chart.last_date[0] = '\0';
    for (int i = 0; i < chart.bars; ++i) chart.bar[i] = {};
    int32_t week[7] = {};  // the last seven days' calls, day j at j % 7
    int64_t week_sum = 0;
    for (const hist_data* d; (d = history_next(reader)) != nullptr;) {
        const int64_t j = chart.days++;
        chart_bar& b = chart.bar[j * chart.bars / n];
        copy_text(chart.last_date, strtp2c(d->date));
        if (b.days++ == 0) copy_text(b.date, chart.last_date);
        const int32_t calls = shown_figure(int32_t(d->calls), false);
        b.calls += calls;
        b.uploads += shown_figure(int32_t(d->uploads), false);
        b.downloads += shown_figure(int32_t(d->downloads), false);
        week_sum += calls - week[j % 7];
        week[j % 7] = calls;
        if (j >= 6) {
            b.average_sum += week_sum;
            ++b.averaged;
        }
    }
}

std::size_t encode_svg(const history_chart& c, const char* board_name, bool in_page, char* out) {
    writer w{out};
    if (!in_page) w << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // Inside the page, HTML gives the element its namespace, and the page's style its width.
    w << "<svg";
    if (!in_page) w << " xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height << '"';
    w << " viewBox=\"0 0 " << width << ' ' << height << '"';
    w << " font-family=\"DejaVu Sans Mono,Liberation Mono,Consolas,monospace\" font-size=\"14\""
         " shape-rendering=\"crispEdges\">\n";
    // The heading, also the picture's title: the board, what is drawn, and from when to when.
    w << "<title>";
    const std::size_t title_at = w.n;
    if (board_name[0] != '\0') {
        w.n += put_markup_text(w.out + w.n, board_name);
        w << ": ";
    }
    w << "calls, uploads and downloads a day";
    if (c.days > 0) {
        w << ", ";
        w.n += put_date(w.out + w.n, c.bar[0].date);
        w << " to ";
        w.n += put_date(w.out + w.n, c.last_date);
    }
    const std::size_t title_end = w.n;
    w << "</title>\n";
    w << "<rect width=\"" << width << "\" height=\"" << height << "\" fill=\"" << blue << "\"/>\n";
    w << "<text x=\"" << width / 2 << "\" y=\"" << heading_y << "\" text-anchor=\"middle\" fill=\""
      << white << "\">";
    for (std::size_t i = title_at; i < title_end; ++i) w.out[w.n++] = w.out[i];
    w << "</text>\n";
    for (int which = calls_panel; which <= downloads_panel; ++which) put_panel(w, c, which);
    if (c.days == 0) {
        const panel& p = panels[calls_panel];
        put_label(w, plot_left + plot_width / 2.0, (p.top + p.bottom) / 2, "middle", yellow,
                  "HISTORY.DAT holds no days");
    }
    put_dates(w, c);
    return w.n + put(w.out + w.n, "</svg>\n");
}
