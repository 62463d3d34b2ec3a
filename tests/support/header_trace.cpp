/*
 * Splits a text trace into units: a "nal" line opens one, and later lines add their elements to
 * it.
 */
#include "header_trace.h"

#include <fstream>
#include <sstream>

namespace header_trace {

std::vector<TraceUnit> read_trace(const std::string &path)
{
    std::vector<TraceUnit> units;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line == "nal") {
            units.emplace_back();
            continue;
        }
        std::istringstream ls(line);
        Element e;
        // Lines that do not parse, or precede the first "nal", are skipped.
        if (ls >> e.name >> e.value >> e.end && !units.empty()) units.back().elements.push_back(e);
    }
    return units;
}

}  // namespace header_trace
