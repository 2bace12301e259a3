// The dashboard's screen: top panel, request table or detail panel, footer and key help.
// Every text that comes from visitors or servers is cleaned before it is measured or cut.
#include <algorithm>
#include <ctime>

#include "base/format.h"
#include "base/time_text.h"
#include "base/utf8.h"
#include "i18n/i18n.h"
#include "tui/dashboard.h"
#include "tui/human.h"
#include "tui/screen_text.h"

namespace zentu::tui {
namespace {

using i18n::T;
using namespace std::chrono;

// The table always draws this many rows, filling with empty lines, so the panel keeps one height
// as requests arrive.
constexpr int kTableRows = 20;

std::string clockText(system_clock::time_point t) {
  time_t tt = system_clock::to_time_t(t);
  struct tm tmv;
  localtime_r(&tt, &tmv);
  char buf[16];
  // Local time as HH:MM:SS; 8 characters and the terminating nul fit in the buffer.
  strftime(buf, sizeof buf, "%H:%M:%S", &tmv);
  return buf;
}

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  // Lines are separated by newlines without a trailing one, so the box does not draw an extra
  // empty line.
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

// The footer's text cut to max − 1 code points and "…" when longer than max, counted over the
// text as composed, colour codes included. A cut never splits a colour code: a half code would
// reach the terminal as a broken command.
std::string cutComposed(const std::string& s, size_t max) {
  // Escape bytes count as code points here too, so the limit applies to the composed text.
  if (CodePoints(s) <= max) return s;
  size_t end = 0;
  // Steps over max - 1 code points: with max 5, "abcdefg" becomes "abcd" followed by "…".
  for (size_t k = 0; k + 1 < max && end < s.size(); ++k) end += Utf8SeqLen(s, end);
  size_t esc = s.rfind('\x1b', end == 0 ? 0 : end - 1);
  // If the last ESC before the cut has no 'm' before it, the cut moves back to that ESC and drops
  // the partial code.
  if (esc != std::string::npos && esc < end && s.find('m', esc) >= end) end = esc;
  return s.substr(0, end) + "…";
}

}  // namespace

std::string model::statusStyled(const std::string& status) const {
  if (status == "online") return st_.green.Render("● online");
  if (status == "connecting") return st_.yellow.Render(T("◌ đang kết nối"));
  if (status == "reconnecting") return st_.yellow.Render(T("◐ đang kết nối lại"));
  // Any other status, an empty one included, shows as stopped.
  return st_.red.Render(T("○ đã dừng"));
}

std::string model::codeStyled(const client::Request& r) const {
  if (r.Proto == "tcp") return r.Err.empty() ? st_.blue.Render("TCP") : st_.red.Render("ERR");
  std::string code = std::to_string(r.Status);
  // A status of 0 is shown in the failure colour, the same as 5xx.
  if (r.Status >= 500 || r.Status == 0) return st_.red.Render(code);
  if (r.Status >= 400) return st_.yellow.Render(code);
  if (r.Status >= 300) return st_.blue.Render(code);
  return st_.green.Render(code);
}

std::string model::detailView(const client::Request& r) const {
  std::string out;
  // Every field that comes from the request passes through clean before it is printed.
  out += Sprintf("%s %s   %s\n", st_.bold.Render(clean(r.Method)), clean(r.Path), codeStyled(r));
  out += Sprintf("%s %s   %s %s   %s %s\n", st_.dim.Render("request_id"), clean(r.ID), st_.dim.Render(T("thời gian")),
                 humanDur(r.Dur), st_.dim.Render(T("từ")), clean(r.From));
  out += Sprintf("%s ↑ %s  ↓ %s\n", st_.dim.Render(T("dung lượng")), HumanBytes(r.In), HumanBytes(r.Bytes));
  if (!r.Err.empty()) out += Sprintf("%s %s\n", st_.red.Render(T("lỗi")), clean(r.Err));
  out += st_.dim.Render(T("Header (đã che Authorization/Cookie; không lưu body):")) + "\n";
  if (r.Header) {
    // The map is ordered by name, byte by byte.
    for (const auto& [name, value] : *r.Header) out += Sprintf("  %s: %s\n", clean(name), cut(clean(value), 80));
  }
  out += st_.dim.Render(T("[enter/esc] quay lại"));
  return out;
}

std::string model::topPanel(int w) const {
  std::vector<std::string> lines;
  lines.push_back(Sprintf("%s  %s", st_.bold.Render("zentu " + version), statusStyled(snap.Status)));

  std::string remote = snap.Node.empty() ? Sprintf("%s (%s)", snap.Remote, snap.Server)
                                         : Sprintf("%s · node %s", snap.Remote, snap.Node) +
                                               (snap.Region.empty() ? "" : " (" + snap.Region + ")");
  // A zero or negative RTT shows as "-".
  std::string ping = snap.RTT > nanoseconds(0) ? Sprintf("%d ms", duration_cast<milliseconds>(snap.RTT).count()) : "-";
  std::string uptime = "-";
  // A zero Since means the start time is not set, so no uptime is shown.
  if (snap.Status == "online" && snap.Since != client::Clock::time_point{}) {
    auto up = duration_cast<nanoseconds>(now() - snap.Since);
    if (up < nanoseconds(0)) up = nanoseconds(0);
    // Negative uptimes are clamped above; adding half a second before dividing rounds to the
    // nearest second, so 2.6 s shows as 3 s.
    uptime = FormatDuration(seconds((up.count() + 500'000'000) / 1'000'000'000));
  }
  lines.push_back(Sprintf("%s %s · ping %s · uptime %s", st_.dim.Render("Remote  "), clean(remote), ping, uptime));

  for (const auto& t : snap.Tunnels)
    lines.push_back(Sprintf("%s %s  →  %s", st_.dim.Render("Forward "), st_.blue.Render(clean(t.URL)), clean(t.Local)));
  if (!snap.Inspect.empty()) lines.push_back(Sprintf("%s %s", st_.dim.Render("Inspect "), st_.blue.Render(snap.Inspect)));

  if (!snap.LastError.empty() && snap.Status != "online") {
    // The last error is shown only while not online; it gets w - 10 cells, so with the
    // untranslated 8-cell label the line fills the box's w - 2 inner cells.
    std::string err = fitCells(cut(clean(i18n::TErr(snap.LastError)), size_t(w - 10)), w - 10);
    lines.push_back(st_.red.Render(T("Lỗi     ") + err));
  }

  lines.push_back(T("%s kết nối %d · tổng %d req · ↓ %s ↑ %s · %d req/phút", st_.dim.Render(T("Lưu lượng")), snap.Active,
                    snap.Total, HumanBytes(snap.In), HumanBytes(snap.Out), snap.PerMin));
  return st_.box(w).Render(join(lines));
}

std::string model::requestTable(int w, int p) const {
  std::vector<std::string> lines;
  // Padded by cells rather than code points, so that translated headings line up with the rows.
  lines.push_back(st_.dim.Render(pad(T("GIỜ"), 8) + " " + pad("METH", 6) + " " + pad(T("ĐƯỜNG DẪN"), p) + " " +
                                 pad(T("MÃ"), 5) + " " + pad(T("THỜI GIAN"), 9) + " " + pad("SIZE", 9) + " " + T("TỪ")));
  for (int k = 0; k < kTableRows; ++k) {
    if (k >= static_cast<int>(snap.Recent.size())) {
      lines.emplace_back();
      continue;
    }
    const client::Request& r = snap.Recent[k];
    std::string path = clean(r.Path) + (r.Err.empty() ? "" : "  " + clean(r.Err));
    std::string row = Sprintf("%-8s %s %s %s %-9s %-9s %s", clockText(r.Time), column(clean(r.Method), 6),
                              column(path, p), pad(codeStyled(r), 5), humanDur(r.Dur), HumanBytes(r.Bytes),
                              fitCells(cut(clean(r.From), 15), 15));
    // The row's own colours are stripped, so reverse video covers the selected row evenly.
    lines.push_back(k == sel ? st_.reverse.Render(stripANSI(row)) : row);
  }
  return st_.box(w).Render(join(lines));
}

std::string model::footer(int w) const {
  std::string text = T("Hiển thị %d/%d gần nhất", snap.Recent.size(), snap.Total);
  if (!snap.LogFile.empty() && snap.LogFile != "off") text += T(" · log đầy đủ: ") + clean(snap.LogFile);
  if (paused) text += st_.yellow.Render(T(" · TẠM DỪNG"));
  if (snap.Dropped > 0) text += st_.dim.Render(T(" · bỏ qua %d", snap.Dropped));
  // Cut to w + 2 code points, the outer width of the bordered panels above it.
  return st_.dim.Render(cutComposed(text, size_t(w + 2)));
}

std::string model::View() const {
  // w is at least 60, and the path column takes what the other columns leave, at least 12: a width
  // of 100 gives w = 96 and p = 34, while a width of 64 gives w = 60 and p = 12.
  int w = std::max(width - 4, 60);
  int p = std::max(w - 62, 12);
  // The bounds check keeps the detail view off when sel points past a list that has shrunk, for
  // example after a clear.
  bool showDetail = detail && sel >= 0 && sel < static_cast<int>(snap.Recent.size());
  std::string lower = showDetail ? st_.box(w).Render(detailView(snap.Recent[sel])) : requestTable(w, p);
  return topPanel(w) + "\n" + lower + "\n" + footer(w) + "\n" +
         st_.dim.Render(T("[q] thoát  [p] tạm dừng  [c] xóa  [↑↓] chọn  [enter] chi tiết")) + "\n";
}

}  // namespace zentu::tui
