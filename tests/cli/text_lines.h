// The lines of a program's output, for the tests that check its layout.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace linkrate::test {

// `text` cut at its line breaks, without them.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace linkrate::test
