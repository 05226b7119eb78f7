#pragma once
// Reading back the files a test wrote.
#include <fstream>
#include <sstream>
#include <string>

namespace brisvane::test_support {

// The whole content of a file, or "<missing>" when it cannot be opened.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace brisvane::test_support
