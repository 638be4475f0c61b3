#pragma once
// Unpacking of an update archive: a gzip-compressed tar whose entries all lie in one
// top-level folder named "Pexil", the install folder's own form. That first component of
// every entry's path is dropped and the rest is placed in the destination folder; an entry
// outside it refuses the whole archive.
//
// The archive is checked whole before anything is written, and refused whole when any
// entry could reach outside the destination: a path that is absolute or holds "..", an
// entry below a symbolic link, a link whose target leaves the folder, a hard link to
// anything but a regular file of the archive, a device, pipe or other special file.
// Writing then goes through folder descriptors opened without following links.

#include <cstdint>
#include <filesystem>
#include <span>

#include "base/result.hpp"

namespace pexil::updater {

// `destination` must exist and be empty.
Result<void> unpack_update_archive(std::span<const std::uint8_t> archive,
                                   const std::filesystem::path& destination);

}  // namespace pexil::updater
