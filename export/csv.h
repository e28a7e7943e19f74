// The board's history as a table for a spreadsheet (RFC 4180): a header row, then one row for
// each HISTORY.DAT record in the file's order, every line ended by CR LF.
//
//   iso_date,record_date,calls,new_users,email,feedback,posts,uploads,upload_kb,downloads,download_kb,errors
//   2026-12-21,12/21/26,58,2,6,0,10,11,7370,21,22008,0
//
// iso_date is the record's date in ISO 8601 (export/history.h gives the century), empty where
// the record's date can't be read; record_date is the date as the record holds it, the glyphs of
// its code page 437 bytes in UTF-8 (no control character), in quotes where it holds a quote or a
// comma, a quote doubled. The figures are as the screen shows them.
#pragma once

#include <cstdint>

#include "export/pieces.h"

// Writes the table of the newest `days` records of the history open as fd (all of them where
// days is 0) to w, in pieces; answers whether every piece was taken.
bool encode_csv(int16_t fd, long long days, piece_writer& w);
