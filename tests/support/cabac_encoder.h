// An arithmetic encoder written plainly after H.264's encoding process
// (InitEncoder, EncodeDecision, RenormE, PutBit, EncodeBypass,
// EncodeTerminate, EncodeFlush), for tests that build CABAC data bin by bin.
#ifndef CORVINA_TEST_CABAC_ENCODER_H
#define CORVINA_TEST_CABAC_ENCODER_H

#include "bitwriter.h"
#include "cabac.h"

namespace testing_bits {

class CabacEncoder {
public:
    explicit CabacEncoder(BitWriter &out) : out_(out) {}

    // InitEncoder: a fresh start, after an I_PCM macroblock's samples.
    void init()
    {
        low_ = 0;
        range_ = 510;
        first_bit_ = true;
        outstanding_ = 0;
    }

    void decision(cabac_context &ctx, int bin)
    {
        const uint32_t q = (range_ >> 6) & 3;
        const uint32_t lps = cabac_range_lps[ctx.state][q];
        range_ -= lps;
        if (bin != ctx.mps) {
            low_ += range_;
            range_ = lps;
            if (ctx.state == 0) ctx.mps = uint8_t(1 - ctx.mps);
            ctx.state = cabac_trans_lps[ctx.state];
        } else {
            ctx.state = cabac_trans_mps[ctx.state];
        }
        renorm();
    }

    void bypass(int bin)
    {
        low_ <<= 1;
        if (bin) low_ += range_;
        if (low_ >= 1024) {
            put_bit(1);
            low_ -= 1024;
        } else if (low_ < 512) {
            put_bit(0);
        } else {
            low_ -= 512;
            ++outstanding_;
        }
    }

    // A terminate bin of 1 flushes: the last bit written is then a 1 (the
    // rbsp_stop_one_bit at a slice's end).
    void terminate(int bin)
    {
        range_ -= 2;
        if (bin) {
            low_ += range_;
            flush();
        } else {
            renorm();
        }
    }

private:
    void renorm()
    {
        while (range_ < 256) {
            if (low_ < 256) {
                put_bit(0);
            } else if (low_ >= 512) {
                low_ -= 512;
                put_bit(1);
            } else {
                low_ -= 256;
                ++outstanding_;
            }
            range_ <<= 1;
            low_ <<= 1;
        }
    }

    void put_bit(int b)
    {
        if (first_bit_)
            first_bit_ = false;
        else
            out_.bit(b);
        for (; outstanding_ > 0; --outstanding_) out_.bit(1 - b);
    }

    void flush()
    {
        range_ = 2;
        renorm();
        put_bit((low_ >> 9) & 1);
        out_.put(((low_ >> 7) & 3) | 1, 2);
    }

    BitWriter &out_;
    uint32_t low_ = 0, range_ = 510;
    bool first_bit_ = true;
    int outstanding_ = 0;
};

}  // namespace testing_bits

#endif
