#pragma once
// The file categories of the disk analysis: seven named by extension, then "other".
#include <array>
#include <cstddef>
#include <string_view>

namespace brisvane::core {

struct FileCategory {
    std::string_view name;
    std::string_view color;
};

// The categories in table order; the last one, "other", takes every file the others do not.
inline constexpr std::size_t kCategoryCount = 8;
inline constexpr std::size_t kOtherCategory = kCategoryCount - 1;
extern const std::array<FileCategory, kCategoryCount> kFileCategories;

// The index of a file's category, from its name: the text after the name's last dot, fully
// lower-cased, looked up exactly. A name without a dot, or whose only dot is its first
// character (".gitignore"), has no extension, and a name ending in a dot has the extension "."
// alone: all of them are "other". Any byte string is accepted.
std::size_t category_of(std::string_view file_name);

}  // namespace brisvane::core
