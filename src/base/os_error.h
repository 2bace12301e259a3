// The one place where operating-system error numbers become user-visible texts, in the
// conventional lower-case form ("open /x: permission denied", "connection refused").
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zentu {

// "no such file or directory", "connection refused", ... (strerror in lower case).
std::string ErrnoText(int errnum);
// "<op> <path>: <reason>", keeping the error number as the system code.
Error PathError(std::string_view op, std::string_view path, int errnum);

}  // namespace zentu
