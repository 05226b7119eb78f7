#pragma once
// The calls of a duplicate deletion as the page makes them, for the tests that delete.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace brisvane::tree_fixture {

using Json = nlohmann::ordered_json;

// The arguments of scan_duplicates for `folders`.
inline std::string scan_args(const std::vector<std::string>& folders, const char* scan_type = "content") {
    return Json{{"folders", folders}, {"scanType", scan_type}}.dump();
}

// Every file of each group but the first, as the page sends them.
inline Json copies_of(const Json& scan) {
    Json files = Json::array();
    for (const auto& g : scan["duplicateGroups"]) {
        for (std::size_t i = 1; i < g["files"].size(); ++i) {
            files.push_back({{"path", g["files"][i]["path"]}, {"size", g["files"][i]["size"]}});
        }
    }
    return files;
}

// The arguments of delete_duplicates for every copy that `scan` found.
inline std::string delete_args(const Json& scan) {
    return Json{{"groups", scan["duplicateGroups"]}, {"files", copies_of(scan)}}.dump();
}

}  // namespace brisvane::tree_fixture
