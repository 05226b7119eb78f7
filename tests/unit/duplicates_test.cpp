/*
 * Checks that a scan result too large for one writing thread still becomes valid JSON, with every
 * group, every file path and every top-level key in order. It builds 12000 groups of two files
 * each and writes them with core::to_json_text, using json_size as the size. It then parses the
 * text back with ordered_json and compares it piece by piece.
 */
#include "commands/duplicates.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace brisvane;
using namespace brisvane::commands;

// A result with more files in groups than one thread writes: its text is put together from pieces
// written on several threads, in several rounds.
TEST(duplicates_json, large_results_keep_every_group_and_file_in_order) {
    ScanDuplicatesResult result;
    result.scan_type = "size";
    result.message = "Found many";
    std::vector<std::string> paths;
    for (int g = 0; g < 12000; ++g) {
        // Every path holds double quotes, so the parse only succeeds if each of the 24000 paths
        // (12000 groups times 2) comes out escaped.
        for (int f = 0; f < 2; ++f) paths.push_back("/d/\"" + std::to_string(g) + "\"/" + std::to_string(f));
    }
    for (int g = 0; g < 12000; ++g) {
        FoundGroup group;
        group.key = std::to_string(g) + " bytes";
        for (int f = 0; f < 2; ++f) group.files.push_back({paths[2 * g + f], "n", 1, "1 B", std::nullopt});
        result.duplicate_groups.push_back(std::move(group));
    }
    const std::string text = core::to_json_text(result, json_size(result));
    // With exceptions off, malformed text gives a discarded value instead of a throw, and the next
    // assertion catches it.
    const auto json = nlohmann::ordered_json::parse(text, nullptr, false);
    ASSERT_FALSE(json.is_discarded());
    ASSERT_EQ(json["duplicateGroups"].size(), 12000u);
    bool in_order = true;
    for (std::size_t g = 0; g < 12000; ++g) {
        const auto& group = json["duplicateGroups"][g];
        in_order &= group["key"] == std::to_string(g) + " bytes" && group["files"][0]["path"] == paths[2 * g] &&
                    group["files"][1]["path"] == paths[2 * g + 1];
    }
    EXPECT_TRUE(in_order);
    EXPECT_EQ(json["message"], "Found many");
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"success", "scanType", "dryRun", "safeMode", "duplicateGroups",
                                              "totalFiles", "totalDuplicates", "wastedSpace", "wastedSpaceFormatted",
                                              "message"}));
}
