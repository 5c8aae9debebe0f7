#pragma once

#include <string>
#include <string_view>

namespace net {

// Text that came from a peer (banners, software names, error texts), made
// safe for a log line: control characters and bytes that are not valid
// UTF-8 become "\xNN", a backslash becomes "\\". Valid UTF-8 stays as it is.
std::string PrintableText(std::string_view raw);

}  // namespace net
