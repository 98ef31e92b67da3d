// Files of the user that the job starter reads by name before the kernel opens them
// (CRYSIN, the model files): what stands under the name, and its bytes, read without
// ever waiting on a fifo or a device.
#pragma once

#include <optional>
#include <string>

namespace qzstart {

// Why the file of this name cannot be read as the user's file: "is a directory", "is a
// fifo", "is a device", "is no regular file", "is a link to no file" or "cannot be
// read"; empty when it is a regular file that can be read. Nothing it opens blocks.
std::string unreadable_because(const std::string& name);

// The bytes of a regular file; nothing when it is not there, cannot be read, or is no
// regular file (a fifo is never read: a read could wait for ever).
std::optional<std::string> regular_file_bytes(const std::string& name);

}  // namespace qzstart
