#include "core/categories.hpp"

#include <gtest/gtest.h>

namespace brisvane::core {
namespace {

TEST(category_of, extension_after_the_last_dot_in_any_case) {
    const struct {
        const char* name;
        const char* category;
    } cases[] = {
        {"Report.PDF", "Documents"}, {"notes.txt", "Documents"}, {"deck.pptx", "Documents"},
        {"photo.JpEg", "Images"},    {"scan.tiff", "Images"},    {"clip.webm", "Videos"},
        {"song.m4a", "Audio"},       {"backup.TAR.GZ", "Archives"}, {"disk.7z", "Archives"},
        {"setup.exe", "Programs"},   {"run.ps1", "Programs"},    {"main.c", "Code"},
        {"data.JSON", "Code"},       {"App.tsx", "Code"},
        // No extension, a leading dot only, a trailing dot, or one not in the table.
        {"Makefile", "other"},       {".gitignore", "other"},    {"notes.", "other"},
        {"archive.tar.xz", "other"}, {"x.jpegs", "other"},       {"x.htm", "other"},
        {"", "other"},               {".", "other"},             {"..c", "Code"},
        // Full lower-casing: the Kelvin sign becomes "k"; other letters outside ASCII match nothing.
        {"film.m\xe2\x84\xaav", "Videos"}, {"x.p\xc3\x9f", "other"},
        // Invalid UTF-8 in the extension is repaired, not matched.
        {"x.pd\xff", "other"},       {"\xff\xfe.pdf", "Documents"},
    };
    for (const auto& c : cases) EXPECT_EQ(kFileCategories[category_of(c.name)].name, c.category) << c.name;
}

}  // namespace
}  // namespace brisvane::core
