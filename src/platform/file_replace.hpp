#pragma once
// Writing whole files so that a crash never leaves one half written.
#include <string>
#include <string_view>

namespace brisvane::platform {

// Writes all of `content` to `fd`, retrying interrupted and partial writes. 0, or the errno of
// the failure.
int write_all(int fd, std::string_view content);

// Creates `path` and every missing parent folder. 0, or the errno of the failure.
int make_folders(const std::string& path);

// Replaces the file at `path` with `content`: writes a temporary file in the same folder, flushes
// it to disk and renames it over `path`, so readers (and the next start after a crash) see
// either the old content or the new, never a mix. 0, or the errno of the failure.
int replace_file(const std::string& path, std::string_view content);

// Removes what replace_file leaves behind when its process is killed between creating the
// temporary file and renaming it: the temporary files of `path` (".{name}.{pid}.{n}.tmp" beside
// it) whose process no longer runs. Those of running processes, this one included, are kept, as
// they may yet be renamed. Failures are ignored.
void remove_stale_replacements(const std::string& path);

}  // namespace brisvane::platform
