// The server's log: whole lines on standard error. Every layer writes there,
// the driver of the machine included, so the writer sits at the bottom.
#pragma once

#include <string_view>

namespace qz_server {

// Writes the line and a line feed to standard error in one write.
void write_stderr_line(std::string_view line);

}  // namespace qz_server
