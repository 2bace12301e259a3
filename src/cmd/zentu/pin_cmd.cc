/*
 * Turns one server argument into host:port, fetches the SPKI pins of that server's certificate
 * chain and prints them with the login flag that applies them.
 */
#include "cmd/zentu/pin_cmd.h"

#include <iostream>

#include "client/connect/fetch_pins.h"
#include "cmd/zentu/cli.h"
#include "i18n/i18n.h"

namespace zentu::cli {

using i18n::T;

void cmdPin(const std::vector<std::string>& args) {
  if (args.size() != 1) dieText(T("dùng: zentu pin <host[:port]>"));
  std::string addr = args[0];
  if (addr.starts_with("https://")) addr.erase(0, 8);
  if (addr.starts_with("http://")) addr.erase(0, 7);
  if (addr.ends_with("/")) addr.pop_back();
  if (addr.find(':') == std::string::npos) addr += ":443";
  // The fetch is bounded to 15 seconds, and a failure ends through die.
  auto pins = client::FetchPins(net::Context::WithTimeout(std::chrono::seconds(15)), addr);
  if (!pins) die("%v", pins.error());
  std::cout << T("SPKI pin của chuỗi chứng chỉ (leaf → CA). Ghim leaf + một pin dự phòng (CA trung gian hoặc khóa dự phòng):") << "\n";
  for (const auto& line : *pins) std::cout << "  " << line << "\n";
  std::cout << T("\nÁp dụng:  zentu login --api-pin sha256/AAA...,sha256/BBB...") << "\n";
}

}  // namespace zentu::cli
