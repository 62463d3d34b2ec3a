// Test helper: builds bit strings, NAL units and Annex B streams by hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_bits {

class BitWriter {
public:
    // Appends the n low bits of v, most significant first.
    BitWriter &put(uint64_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i) bit(int((v >> i) & 1));
        return *this;
    }
    // Appends a string of '0' and '1'; any other character (spaces) is skipped.
    BitWriter &bits(const std::string &s)
    {
        for (char c : s)
            if (c == '0' || c == '1') bit(c - '0');
        return *this;
    }
    BitWriter &ue(uint32_t v)
    {
        uint64_t x = uint64_t(v) + 1;
        int len = 0;
        while ((x >> len) > 1) ++len;
        put(0, len);
        return put(x, len + 1);
    }
    BitWriter &se(int32_t v)
    {
        return ue(v > 0 ? uint32_t(2 * int64_t(v) - 1) : uint32_t(-2 * int64_t(v)));
    }
    BitWriter &bit(int b)
    {
        if (nbits_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= uint8_t(0x80 >> (nbits_ % 8));
        ++nbits_;
        return *this;
    }
    // The RBSP stop bit and zero bits up to the next byte boundary.
    BitWriter &trailing()
    {
        bit(1);
        while (nbits_ % 8) bit(0);
        return *this;
    }
    BitWriter &align_zero()
    {
        while (nbits_ % 8) bit(0);
        return *this;
    }
    size_t size_bits() const { return nbits_; }
    const std::vector<uint8_t> &bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t nbits_ = 0;
};

// One NAL unit behind a four-byte start code: header byte, then the payload as given
// (no emulation prevention is inserted).
inline std::vector<uint8_t> nal_unit_bytes(int nal_ref_idc, int nal_unit_type,
                                           const std::vector<uint8_t> &payload)
{
    std::vector<uint8_t> out = {0, 0, 0, 1, uint8_t((nal_ref_idc << 5) | nal_unit_type)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

inline void append(std::vector<uint8_t> &dst, const std::vector<uint8_t> &src)
{
    dst.insert(dst.end(), src.begin(), src.end());
}

// 7.4.1: an emulation prevention byte after every two zero bytes followed by
// a byte of 0 to 3, in the payload of a NAL unit behind its four-byte start
// code and header byte.
inline std::vector<uint8_t> escaped(const std::vector<uint8_t> &unit)
{
    std::vector<uint8_t> out(unit.begin(), unit.begin() + 5);
    int zeros = 0;
    for (size_t i = 5; i < unit.size(); ++i) {
        if (zeros >= 2 && unit[i] <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(unit[i]);
        zeros = unit[i] == 0 ? zeros + 1 : 0;
    }
    return out;
}

}  // namespace testing_bits
