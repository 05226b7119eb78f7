#include "core/categories.hpp"

#include <cstdint>
#include <cstring>
#include <string>

#include "core/text.hpp"

namespace brisvane::core {

const std::array<FileCategory, kCategoryCount> kFileCategories = {{
    {"Documents", "#3b82f6"},
    {"Images", "#10b981"},
    {"Videos", "#8b5cf6"},
    {"Audio", "#f59e0b"},
    {"Archives", "#ef4444"},
    {"Programs", "#ec4899"},
    {"Code", "#06b6d4"},
    {"other", "#6b7280"},
}};

namespace {

struct Extension {
    std::string_view text;  // without the dot
    std::size_t category;
};

// Every extension of the table; none is longer than kMaxExtension.
constexpr Extension kExtensions[] = {
    {"pdf", 0}, {"doc", 0}, {"docx", 0}, {"txt", 0}, {"rtf", 0}, {"odt", 0}, {"xls", 0}, {"xlsx", 0},
    {"ppt", 0}, {"pptx", 0},
    {"jpg", 1}, {"jpeg", 1}, {"png", 1}, {"gif", 1}, {"bmp", 1}, {"svg", 1}, {"webp", 1}, {"ico", 1},
    {"tiff", 1},
    {"mp4", 2}, {"avi", 2}, {"mkv", 2}, {"mov", 2}, {"wmv", 2}, {"flv", 2}, {"webm", 2}, {"m4v", 2},
    {"mp3", 3}, {"wav", 3}, {"flac", 3}, {"aac", 3}, {"ogg", 3}, {"wma", 3}, {"m4a", 3},
    {"zip", 4}, {"rar", 4}, {"7z", 4}, {"tar", 4}, {"gz", 4}, {"bz2", 4}, {"iso", 4},
    {"exe", 5}, {"msi", 5}, {"dll", 5}, {"sys", 5}, {"bat", 5}, {"cmd", 5}, {"ps1", 5},
    {"js", 6}, {"jsx", 6}, {"ts", 6}, {"tsx", 6}, {"py", 6}, {"java", 6}, {"cpp", 6}, {"c", 6},
    {"cs", 6}, {"php", 6}, {"html", 6}, {"css", 6}, {"json", 6}, {"xml", 6},
};
constexpr std::size_t kMaxExtension = 4;

// An ASCII extension of 1 to 4 bytes, lower-cased and packed into one number.
std::uint32_t pack_lower(std::string_view ext) {
    std::uint32_t packed = 0;
    for (const char c : ext) {
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        packed = (packed << 8) | static_cast<unsigned char>(lower);
    }
    return packed;
}

struct PackedTable {
    std::array<std::uint32_t, std::size(kExtensions)> keys{};
    PackedTable() {
        for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = pack_lower(kExtensions[i].text);
    }
};

std::size_t lookup_ascii(std::string_view ext) {
    static const PackedTable table;
    if (ext.empty() || ext.size() > kMaxExtension) return kOtherCategory;
    const std::uint32_t key = pack_lower(ext);
    for (std::size_t i = 0; i < table.keys.size(); ++i) {
        if (table.keys[i] == key) return kExtensions[i].category;
    }
    return kOtherCategory;
}

bool is_ascii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

}  // namespace

std::size_t category_of(std::string_view file_name) {
    if (file_name.empty()) return kOtherCategory;
    const void* dot = memrchr(file_name.data(), '.', file_name.size());
    if (dot == nullptr || dot == file_name.data()) return kOtherCategory;
    const std::string_view ext = file_name.substr(static_cast<const char*>(dot) - file_name.data() + 1);
    if (is_ascii(ext)) return lookup_ascii(ext);
    // Lower-casing outside ASCII can still give an extension of the table (the Kelvin sign
    // becomes "k"); it never adds or removes a dot, so the last dot stays where it was.
    const std::string lowered = lower_text(ext);
    return is_ascii(lowered) ? lookup_ascii(lowered) : kOtherCategory;
}

}  // namespace brisvane::core
