/*
 * Unpacks the update tar in two passes over the same bytes. plan reads every header first, turns
 * each path into components below the install folder, and refuses the whole archive at the first
 * unsafe entry; it returns the entries in archive order. unpack_update_archive then opens the
 * archive again and reads headers in step with that list, so the n-th planned entry matches the
 * n-th header, and write_file reads that header's data. Each write opens its parent folder afresh
 * from the destination descriptor without following links, and folder modes are applied after
 * everything else is written.
 */
#include "updater/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/fd.hpp"
#include "updater/install_folder.hpp"

namespace pexil::updater {
namespace {

using Components = std::vector<std::string>;

struct ArchiveDeleter {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveDeleter>;

enum class Kind { kFolder, kFile, kSymlink, kHardlink };

struct Entry {
  Kind kind = Kind::kFile;
  Components path;  // inside the destination; empty for the top-level folder itself
  std::string symlink_target;
  Components hardlink_target;
  // Only the permission bits are kept (masked with 0777), so setuid, setgid and sticky bits from
  // the archive are never applied.
  mode_t mode = 0;
};

// Builds the key used in the name sets, e.g. {bin, app} gives "bin/app"; the empty list gives "".
std::string joined(const Components& path) {
  std::string text;
  for (const auto& component : path) {
    text += (text.empty() ? "" : "/") + component;
  }
  return text;
}

Error unsafe(std::string_view raw_path) {
  return fail("the update archive holds an entry that would reach outside its folder: `" +
              std::string(raw_path) + "`");
}

Error outside_the_install_folder(std::string_view raw_path) {
  return fail("the update archive holds an entry outside its one folder named " +
              std::string(kInstallFolderName) + ": `" + std::string(raw_path) + "`");
}

// Splits an entry's path and drops its first component, which must name the install folder.
// Absolute paths and ".." anywhere are refused; "." and empty components carry no meaning
// and are skipped.
std::optional<Components> inner_path(std::string_view raw) {
  if (raw.starts_with('/')) {
    return std::nullopt;
  }
  auto slash = raw.find('/');
  // Without a slash, substr(0, npos) is the whole path, so the install folder name alone becomes
  // the empty component list, the folder itself. A nameless header arrives as "" and fails here.
  if (raw.substr(0, slash) != kInstallFolderName) {
    return std::nullopt;
  }
  if (slash == std::string_view::npos) {
    return Components{};
  }
  auto rest = raw.substr(slash + 1);
  // A second slash right after the folder name is refused. Otherwise the install folder name
  // followed by /./bin//app gives {bin, app}, while any ".." component refuses the path.
  if (rest.starts_with('/')) {
    return std::nullopt;
  }
  Components path;
  while (!rest.empty()) {
    auto end = rest.find('/');
    auto component = rest.substr(0, end);
    if (component == "..") {
      return std::nullopt;
    }
    if (!component.empty() && component != ".") {
      path.emplace_back(component);
    }
    if (end == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(end + 1);
  }
  return path;
}

// A link target stays inside when it is relative, climbs ("..") only at its start and no
// higher than the folder the link lies in, and then only descends. Descending through
// other links of the archive stays inside too, since every link is held to this rule.
bool link_stays_inside(const Components& link_path, std::string_view target) {
  if (target.empty() || target.starts_with('/')) {
    return false;
  }
  // Depth counts the folders above the link inside the destination; callers must pass a non-empty
  // path. A link at a/b/l has depth 2: "../../x" is accepted, "../../../x" is refused.
  std::size_t depth = link_path.size() - 1;
  bool descending = false;
  while (!target.empty()) {
    auto end = target.find('/');
    auto component = target.substr(0, end);
    if (component == "..") {
      // A ".." after a named component is refused even when it would land inside, e.g. "c/../d".
      if (descending || depth == 0) {
        return false;
      }
      --depth;
    } else if (!component.empty() && component != ".") {
      descending = true;
    }
    if (end == std::string_view::npos) {
      break;
    }
    target.remove_prefix(end + 1);
  }
  return true;
}

Result<ArchiveReader> open_archive(std::span<const std::uint8_t> bytes) {
  ArchiveReader reader(archive_read_new());
  if (!reader) {
    return fail("failed to create the archive reader");
  }
  // Only gzip and tar are enabled, so bytes in any other form fail at open or at the first header.
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return fail(archive_error_string(reader.get()));
  }
  return reader;
}

Error reader_error(archive* reader) {
  const char* text = archive_error_string(reader);
  return fail(text ? text : "the update archive could not be read");
}

// Reads every header and checks the whole archive; the data is skipped.
Result<std::vector<Entry>> plan(std::span<const std::uint8_t> bytes) {
  auto reader = open_archive(bytes);
  if (!reader) {
    return std::move(reader).take_error();
  }
  std::vector<Entry> entries;
  std::set<std::string> regular_files;
  std::set<std::string> symlinks;
  archive_entry* header = nullptr;
  for (;;) {
    int status = archive_read_next_header(reader->get(), &header);
    if (status == ARCHIVE_EOF) {
      break;
    }
    // Values below ARCHIVE_WARN are failures; a warning is accepted and the header is used.
    if (status < ARCHIVE_WARN) {
      return reader_error(reader->get());
    }
    const char* raw_name = archive_entry_pathname(header);
    std::string raw = raw_name ? raw_name : "";
    auto path = inner_path(raw);
    if (!path) {
      // Paths that start at the root or climb at their start get the unsafe message; any other
      // refused path, including one whose first component is not the install folder, gets the
      // outside message.
      return raw.starts_with('/') || raw.starts_with("../") || raw == ".."
                 ? unsafe(raw)
                 : outside_the_install_folder(raw);
    }
    Entry entry;
    entry.path = std::move(*path);
    entry.mode = archive_entry_perm(header) & 0777;
    if (const char* hardlink = archive_entry_hardlink(header)) {
      auto target = inner_path(hardlink);
      // A hard link must point to a name that is a regular file or hard link at this point in the
      // archive, so a link to a folder, a symlink or a later entry is refused.
      if (!target || target->empty() || !regular_files.contains(joined(*target))) {
        return unsafe(raw);
      }
      entry.kind = Kind::kHardlink;
      entry.hardlink_target = std::move(*target);
    } else {
      switch (archive_entry_filetype(header)) {
        case AE_IFDIR:
          entry.kind = Kind::kFolder;
          break;
        case AE_IFREG:
          entry.kind = Kind::kFile;
          break;
        case AE_IFLNK: {
          const char* target = archive_entry_symlink(header);
          entry.kind = Kind::kSymlink;
          entry.symlink_target = target ? target : "";
          // A symlink must have a non-empty path, which rules out the install folder itself and
          // keeps link_stays_inside from computing depth on an empty list.
          if (entry.path.empty() || !link_stays_inside(entry.path, entry.symlink_target)) {
            return unsafe(raw);
          }
          break;
        }
        default:
          return fail("the update archive holds a special file, which is not installed: `" + raw +
                      "`");
      }
    }
    // A later entry with the same path replaces an earlier one, so its old kind is erased first; a
    // symlink later overwritten by a file no longer counts as a link.
    if (!entry.path.empty()) {
      const auto key = joined(entry.path);
      regular_files.erase(key);
      symlinks.erase(key);
      if (entry.kind == Kind::kFile || entry.kind == Kind::kHardlink) {
        regular_files.insert(key);
      } else if (entry.kind == Kind::kSymlink) {
        symlinks.insert(key);
      }
    } else if (entry.kind != Kind::kFolder) {
      return unsafe(raw);
    }
    entries.push_back(std::move(entry));
  }
  // Nothing may be written through a link: no entry may lie below one.
  for (const auto& entry : entries) {
    // The entry's own path and, for hard links, the target path are both checked; for other kinds
    // hardlink_target is empty and that pass does nothing. For a/b/c, the prefixes "a" and "a/b"
    // are looked up.
    for (const Components* path : {&entry.path, &entry.hardlink_target}) {
      Components prefix;
      for (std::size_t i = 0; i + 1 < path->size(); ++i) {
        prefix.push_back((*path)[i]);
        if (symlinks.contains(joined(prefix))) {
          return unsafe(joined(*path));
        }
      }
    }
    // The link target was a file when the link was read, but a later entry may have replaced that
    // name with a symlink; the final link set catches this.
    if (entry.kind == Kind::kHardlink && symlinks.contains(joined(entry.hardlink_target))) {
      return unsafe(joined(entry.path));
    }
  }
  return entries;
}

// Opens (creating where missing) the folder that holds `path`, one component at a time,
// never following a link.
Result<Fd> open_parent(int root, const Components& path) {
  // The destination descriptor is duplicated so that the walk can replace current without ever
  // closing root.
  Fd current(fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!current.valid()) {
    return fail(os_error_text(errno));
  }
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    const char* name = path[i].c_str();
    // With O_NOFOLLOW a symlink in the way makes the open fail instead of being followed out of
    // the destination.
    int fd = openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      // A missing folder is created with 0755; EEXIST is accepted, and the second open decides
      // whether the name is a usable folder.
      if (mkdirat(current.get(), name, 0755) != 0 && errno != EEXIST) {
        return fail(os_error_text(errno));
      }
      fd = openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
      return fail(os_error_text(errno));
    }
    current = Fd(fd);
  }
  return current;
}

// Clears the place for a new non-folder entry; a later entry replaces an earlier one.
Result<void> clear_place(int parent, const char* name) {
  // Flags 0 remove only non-folders, so a folder standing at the name makes this fail and the
  // entry is refused. ENOENT, the usual case in an empty destination, is not an error.
  if (unlinkat(parent, name, 0) != 0 && errno != ENOENT) {
    return fail(os_error_text(errno));
  }
  return {};
}

Result<void> write_file(archive* reader, int parent, const char* name, const Entry& entry,
                        archive_entry* header) {
  if (auto cleared = clear_place(parent, name); !cleared) {
    return cleared;
  }
  // O_EXCL and O_NOFOLLOW after clearing mean the open fails rather than writing through anything
  // that appears at the name. The file stays 0600 until fchmod below.
  Fd file(openat(parent, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) {
    return fail(os_error_text(errno));
  }
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) {
      break;
    }
    if (status < ARCHIVE_WARN) {
      return reader_error(reader);
    }
    const auto* bytes = static_cast<const char*>(block);
    while (size > 0) {
      // Each block carries its own offset, so pwrite places it there and skipped ranges of sparse
      // entries remain holes; the inner loop handles short writes and EINTR.
      ssize_t written = pwrite(file.get(), bytes, size, offset);
      if (written < 0) {
        if (errno == EINTR) {
          continue;
        }
        return fail(os_error_text(errno));
      }
      bytes += written;
      size -= static_cast<size_t>(written);
      offset += written;
    }
  }
  // Sparse entries end in a hole that no data block reaches.
  if (ftruncate(file.get(), archive_entry_size(header)) != 0 ||
      fchmod(file.get(), entry.mode) != 0) {
    return fail(os_error_text(errno));
  }
  if (archive_entry_mtime_is_set(header)) {
    // UTIME_OMIT leaves the access time as it is; only the archive's modification time is set.
    timespec times[2] = {{0, UTIME_OMIT},
                         {archive_entry_mtime(header), archive_entry_mtime_nsec(header)}};
    futimens(file.get(), times);
  }
  return {};
}

}  // namespace

Result<void> unpack_update_archive(std::span<const std::uint8_t> bytes,
                                   const std::filesystem::path& destination) {
  auto entries = plan(bytes);
  if (!entries) {
    return std::move(entries).take_error();
  }
  Fd root(open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) {
    return fail(os_error_text(errno));
  }
  // plan consumed its own reader, so a second reader walks the same bytes; its headers come in the
  // same order as the planned entries.
  auto reader = open_archive(bytes);
  if (!reader) {
    return std::move(reader).take_error();
  }
  // Folder modes are applied last, deepest first, so that a read-only folder does not stop
  // the entries inside it from being written.
  std::vector<std::pair<Components, mode_t>> folder_modes;
  archive_entry* header = nullptr;
  for (const auto& entry : *entries) {
    if (archive_read_next_header(reader->get(), &header) < ARCHIVE_WARN) {
      return reader_error(reader->get());
    }
    // The top-level folder entry has no path; the destination itself stands for it.
    if (entry.path.empty()) {
      continue;
    }
    auto parent = open_parent(root.get(), entry.path);
    if (!parent) {
      return std::move(parent).take_error();
    }
    const char* name = entry.path.back().c_str();
    switch (entry.kind) {
      case Kind::kFolder: {
        // New folders start as 0700 so the owner can keep writing inside them until their archive
        // modes are applied at the end.
        if (mkdirat(parent->get(), name, 0700) != 0) {
          const int error = errno;
          // A folder named twice is fine; anything else in its place is not replaced.
          struct stat existing {};
          // EEXIST is accepted only when a real folder is there, e.g. one listed twice or already
          // created by open_parent for an earlier entry below it.
          if (error != EEXIST ||
              fstatat(parent->get(), name, &existing, AT_SYMLINK_NOFOLLOW) != 0 ||
              !S_ISDIR(existing.st_mode)) {
            return fail(os_error_text(error));
          }
        }
        // Every listing is recorded; since the sort below is stable, a folder listed twice gets
        // the mode of its last listing.
        folder_modes.emplace_back(entry.path, entry.mode);
        break;
      }
      case Kind::kFile:
        if (auto written = write_file(reader->get(), parent->get(), name, entry, header);
            !written) {
          return written;
        }
        break;
      case Kind::kSymlink:
        if (auto cleared = clear_place(parent->get(), name); !cleared) {
          return cleared;
        }
        if (symlinkat(entry.symlink_target.c_str(), parent->get(), name) != 0) {
          return fail(os_error_text(errno));
        }
        break;
      case Kind::kHardlink: {
        // The source's parent is opened the same way; plan checked that the source is a regular
        // file, and flags 0 to linkat do not follow a symlink.
        auto source_parent = open_parent(root.get(), entry.hardlink_target);
        if (!source_parent) {
          return std::move(source_parent).take_error();
        }
        if (auto cleared = clear_place(parent->get(), name); !cleared) {
          return cleared;
        }
        if (linkat(source_parent->get(), entry.hardlink_target.back().c_str(), parent->get(), name,
                   0) != 0) {
          return fail(os_error_text(errno));
        }
        break;
      }
    }
  }
  // Deepest first: changing a/b must open a, so a's mode, which may forbid that, is set only after
  // a/b's.
  std::stable_sort(folder_modes.begin(), folder_modes.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [path, mode] : folder_modes) {
    auto parent = open_parent(root.get(), path);
    if (!parent) {
      return std::move(parent).take_error();
    }
    if (fchmodat(parent->get(), path.back().c_str(), mode, 0) != 0) {
      return fail(os_error_text(errno));
    }
  }
  return {};
}

}  // namespace pexil::updater
