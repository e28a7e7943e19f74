// The board's history as a chart: the calls of each day in bars, with their 7-day average as a
// line, and below them the uploads and the downloads of each day in bars; a scale of values on
// the left of each, the dates below; in the screen's colours, on its blue. A standalone SVG
// image, or the same drawing inside the web page.
//
// A bar is one day, while the days fit the chart's 720 columns; a longer history gives each bar
// a run of days that follow one another (as many as it takes to fit), drawn as their mean a day.
// The 7-day average of a day is that of the day and the six before it, from the chart's seventh
// day on; a bar's point of the line is the mean of its days' averages.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int chart_bars_most = 720;

struct chart_bar {
    int64_t days;                       // the records it holds
    int64_t calls, uploads, downloads;  // their sums, each day's figure as the screen shows it
    int64_t averaged;                   // its days that have a 7-day average
    int64_t average_sum;                // the sum of those days' 7-day sums of calls
    char date[9];                       // its first day's date as the record holds it (cp437)
};

struct history_chart {
    int64_t days;  // the records read: the newest asked for, or fewer where the file holds fewer
    int bars;
    char last_date[9];  // the newest day's date as the record holds it
    chart_bar bar[chart_bars_most];
};

// Reads the newest `days` records of the history open as fd (all where days is 0) into chart,
// each once, in the file's order.
void chart_history(int16_t fd, long long days, history_chart& chart);

// Enough for any chart under any board name: each bar's three shapes and its point of the line,
// and the fixed drawing around them.
inline constexpr std::size_t svg_buffer_size = std::size_t(chart_bars_most) * 192 + 16384;

// Writes the chart to out, headed with the board's name (code page 437, no colour codes): a
// whole SVG document, or (in_page) the <svg> element alone, which scales to the page's width.
// Answers its size.
std::size_t encode_svg(const history_chart& chart, const char* board_name, bool in_page, char* out);
