// Macroblock type records against the H.264 rules for mb_type and sub_mb_type,
// written out here in their own form, and the diagnostic names and lines.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

#include "mbmodes.h"

namespace {

// Runs mb_type and sub_mb_type codes through the decoder's table lookups and compares whole
// records with expected ones. Results are copied into small local structs with a defaulted
// equality, so one comparison covers all their fields, and -1 marks a field that doesn't apply.
// The intra expectations are computed from the code number, while the inter and sub-macroblock
// ones are listed. The last two tests pin the name functions and the exact text of the dump lines.
constexpr int P = 0, I = 2;

// The tables below fill this by position, so the field order must match theirs and that of the
// initialiser in of().
struct mode {
    int mb_type, parts, pred0, pred1, i16, width, height, cbp_chroma, cbp_luma;
    bool operator==(const mode &) const = default;
};

mode of(const mb_mode &m)
{
    return {m.mb_type, m.NumMbPart, m.MbPartPredMode[0], m.MbPartPredMode[1], m.Intra16x16PredMode,
            m.MbPartWidth, m.MbPartHeight, m.CodedBlockPatternChroma, m.CodedBlockPatternLuma};
}

// GoogleTest prints both sides of a failed EXPECT_EQ through this.
std::ostream &operator<<(std::ostream &o, const mode &m)
{
    return o << "{" << m.mb_type << ", " << m.parts << ", " << m.pred0 << ", " << m.pred1 << ", " << m.i16
             << ", " << m.width << "x" << m.height << ", C=" << m.cbp_chroma << ", L=" << m.cbp_luma << "}";
}

const mode kInvalid = {-1, -1, -1, -1, -1, -1, -1, -1, -1};

// I slice mb_type: 0 I_NxN, 1..24 I_16x16_<pred>_<cbpChroma>_<cbpLuma>, 25 I_PCM.
mode intra_reference(int code)
{
    // mb_type is numbered as in P slices, where intra types follow the five inter ones, so I_NxN
    // is 5. Its pattern is -1 because it is coded separately, not implied by the type.
    if (code == 0) return {5, 1, Intra_4x4, -1, -1, 16, 16, -1, -1};
    if (code == 25) return {30, 1, -1, -1, -1, 16, 16, -1, -1};
    int k = code - 1;
    // Prediction mode changes fastest, then chroma pattern, then luma. Code 18 gives k = 17: mode
    // 1, chroma 4 % 3 = 1, luma 15, mb_type 23.
    return {code + 5, 1, Intra_16x16, -1, k % 4, 16, 16, (k / 4) % 3, k >= 12 ? 15 : 0};
}

mode mb(int slice_type, int code)
{
    // m is left uninitialised, so the decoder has to set all nine compared fields, for invalid
    // codes too.
    mb_mode m;
    decode_mb_mode(&m, slice_type, code);
    return of(m);
}

TEST(MbModes, IntraCodesInBothSliceTypes)
{
    for (int code = 0; code <= 25; ++code) {
        EXPECT_EQ(mb(I, code), intra_reference(code)) << "I slice code " << code;
        EXPECT_EQ(mb(P, code + 5), intra_reference(code)) << "P slice code " << code + 5;
    }
}

TEST(MbModes, InterCodes)
{
    // The 8x8 types have prediction modes of -1, since each sub-macroblock brings its own.
    const mode want[5] = {
        {0, 1, Pred_L0, -1, -1, 16, 16, -1, -1},       // P_L0_16x16
        {1, 2, Pred_L0, Pred_L0, -1, 16, 8, -1, -1},   // P_L0_L0_16x8
        {2, 2, Pred_L0, Pred_L0, -1, 8, 16, -1, -1},   // P_L0_L0_8x16
        {3, 4, -1, -1, -1, 8, 8, -1, -1},              // P_8x8
        {4, 4, -1, -1, -1, 8, 8, -1, -1},              // P_8x8ref0
    };
    for (int code = 0; code < 5; ++code) EXPECT_EQ(mb(P, code), want[code]) << "P slice code " << code;
}

TEST(MbModes, InvalidCodesGiveAllMinusOne)
{
    const struct {
        int slice_type, code;
    } cases[] = {{I, 26}, {I, -1}, {I, INT_MAX}, {I, INT_MIN}, {P, 31}, {P, -1}, {P, INT_MAX},
                 {P, INT_MIN}, {1, 0}, {3, 0}, {4, 0}, {-1, 0}, {7, 3}};
    for (const auto &c : cases) EXPECT_EQ(mb(c.slice_type, c.code), kInvalid) << c.slice_type << " " << c.code;
}

TEST(MbModes, SubMacroblockTypes)
{
    struct sub {
        int type, parts, pred, width, height;
        bool operator==(const sub &) const = default;
    };
    auto decode = [](int slice_type, int code) {
        sub_mb_mode s;
        decode_sub_mb_mode(&s, slice_type, code);
        return sub{s.sub_mb_type, s.NumSubMbPart, s.SubMbPredMode, s.SubMbPartWidth, s.SubMbPartHeight};
    };
    // The parts of each type fill the 8x8 quarter, for instance 2 * 8 * 4 = 64 samples.
    const sub want[4] = {{0, 1, Pred_L0, 8, 8}, {1, 2, Pred_L0, 8, 4}, {2, 2, Pred_L0, 4, 8}, {3, 4, Pred_L0, 4, 4}};
    for (int code = 0; code < 4; ++code) EXPECT_TRUE(decode(P, code) == want[code]) << code;
    const sub invalid = {-1, -1, -1, -1, -1};
    for (auto [t, code] : {std::pair{P, 4}, {P, -1}, {P, INT_MAX}, {I, 0}, {I, 3}, {1, 0}})
        EXPECT_TRUE(decode(t, code) == invalid) << t << " " << code;
}

TEST(MbModes, Names)
{
    const char *first[6] = {"P_L0_16x16", "P_L0_L0_16x8", "P_L0_L0_8x16", "P_8x8", "P_8x8ref0", "I_4x4"};
    for (int t = 0; t < 6; ++t) EXPECT_STREQ(_str_mb_type(t), first[t]);
    for (int k = 0; k < 24; ++k) {
        char name[32];
        // The last number in the name is 0 or 1, whereas the record holds luma pattern 0 or 15; k
        // = 17 is I_16x16_1_1_1.
        snprintf(name, sizeof name, "I_16x16_%d_%d_%d", k % 4, (k / 4) % 3, k / 12);
        EXPECT_STREQ(_str_mb_type(6 + k), name);
    }
    EXPECT_STREQ(_str_mb_type(30), "I_PCM");
    EXPECT_STREQ(_str_mb_type(255), "P_Skip");
    // 254 and 256 surround P_Skip's 255, and 31 follows the last coded type, so a lookup that is
    // off by one fails here.
    for (int t : {31, 254, 256, -1, INT_MIN, INT_MAX}) EXPECT_STREQ(_str_mb_type(t), "n/a") << t;

    const char *subs[4] = {"P_L0_8x8", "P_L0_8x4", "P_L0_4x8", "P_L0_4x4"};
    for (int t = 0; t < 4; ++t) EXPECT_STREQ(_str_sub_mb_type(t), subs[t]);
    for (int t : {4, -1, INT_MAX}) EXPECT_STREQ(_str_sub_mb_type(t), "n/a");

    const char *preds[6] = {"Intra_4x4", "Intra_16x16", "Pred_L0", "Pred_L1", "BiPred", "Direct"};
    for (int t = 0; t < 6; ++t) EXPECT_STREQ(_str_pred_mode(t), preds[t]);
    for (int t : {6, -1, INT_MIN}) EXPECT_STREQ(_str_pred_mode(t), "n/a");
}

TEST(MbModes, DumpLines)
{
    mb_mode m;
    decode_mb_mode(&m, I, 25);
    testing::internal::CaptureStdout();
    _dump_mb_mode(&m);
    // P code 40 is invalid; the dump must cope with a record full of -1 and print n/a for its
    // names.
    decode_mb_mode(&m, P, 40);
    _dump_mb_mode(&m);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "MB: I_PCM, 1 parts 16x16 [n/a,n/a], i16=-1, cbp: C=-1 L=-1\n"
              "MB: n/a, -1 parts -1x-1 [n/a,n/a], i16=-1, cbp: C=-1 L=-1\n");

    // GetCapturedStdout ended the first capture, so the self-test's output needs a new one.
    testing::internal::CaptureStdout();
    EXPECT_EQ(_test_mbmodes(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "MB: I_16x16_2_1_0, 1 parts 16x16 [Intra_16x16,n/a], i16=2, cbp: C=1 L=0\n"
              "MB: I_16x16_3_2_0, 1 parts 16x16 [Intra_16x16,n/a], i16=3, cbp: C=2 L=0\n"
              "MB: P_L0_L0_8x16, 2 parts 8x16 [Pred_L0,Pred_L0], i16=-1, cbp: C=-1 L=-1\n");
}

}  // namespace
