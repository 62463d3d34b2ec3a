// Test helper: ffmpeg's header traces as committed under tests/data (format:
// tests/data/traces/regenerate), one record of syntax elements per NAL unit.
#pragma once

#include <string>
#include <vector>

namespace header_trace {

struct Element {
    std::string name;
    long long value;
    long long end;  // bit position after the element
};

struct TraceUnit {
    std::vector<Element> elements;
    const Element *find(const std::string &name) const
    {
        for (const Element &e : elements)
            if (e.name == name) return &e;
        return nullptr;
    }
    long long get(const std::string &name, long long absent = 0) const
    {
        const Element *e = find(name);
        return e ? e->value : absent;
    }
    bool has(const std::string &name) const { return find(name) != nullptr; }
    // Where a reader of the whole unit stops: at the rbsp_stop_one_bit.
    long long end_before_stop_bit() const
    {
        long long end = 0;
        for (const Element &e : elements) {
            if (e.name == "rbsp_stop_one_bit") break;
            end = e.end;
        }
        return end;
    }
};

std::vector<TraceUnit> read_trace(const std::string &path);

}  // namespace header_trace
