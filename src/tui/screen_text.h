// Fitting texts into the dashboard's cells: cuts on code points with an ellipsis, padding by
// display width, removal of colour codes, and the cleaning of texts that come from visitors
// or servers, which must never carry terminal commands onto the screen.
#pragma once

#include <string>
#include <string_view>

namespace zentu::tui {

// `s` with every C0 control, DEL and C1 control (and every invalid UTF-8 byte) replaced by
// U+FFFD, so that it can neither move the cursor nor start an escape sequence, and so that
// its code points and cells can be counted.
std::string clean(std::string_view s);

// `s` itself when it has at most `max` code points; else its first max − 1 and "…".
std::string cut(std::string_view s, size_t max);

// `s` when it takes at most `cells` terminal cells; else as many leading characters as fit in
// cells − 1 and "…". Keeps wide characters from pushing a column out of place.
std::string fitCells(std::string_view s, int cells);

// A table column of `cells` cells: cut to `cells` code points, fitted, padded with spaces.
std::string column(std::string_view s, int cells);

// `text` padded with spaces to `n` cells (colour codes take none); unchanged when it is as
// wide already.
std::string pad(std::string_view text, int n);

// `text` without the runs that start with ESC and end with the next "m".
std::string stripANSI(std::string_view text);

}  // namespace zentu::tui
