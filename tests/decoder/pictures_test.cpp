// The picture layer under H.264's rules, on streams built here macroblock by
// macroblock: the paths encoders rarely take. Every macroblock is I_PCM (its
// samples are in the stream) or P_Skip (a copy of the reference: no
// neighbour gives a motion vector, so the vector is zero), and the deblocking
// filter is off, so each picture is known sample for sample. Each case checks
// the pictures h264_decode_frame returns, their sizes and order, and the
// whole of standard error.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bitwriter.h"
#include "in_file.h"
#include "input.h"
#include "main.h"
#include "rules.h"
#include "stream_builder.h"
#include "tempfile.h"

namespace {

using Bytes = std::vector<uint8_t>;
using stream_builder::pps_info;
using stream_builder::slice_info;
using stream_builder::sps_info;
using testing_bits::BitWriter;

constexpr int kSkip = 0;  // in a macroblock list: P_Skip; any other value: I_PCM of that seed
constexpr int kP = 0, kI = 2;

// ---------------------------------------------------------------------------
// Pictures as the test expects them

// The samples of an I_PCM macroblock of the given seed: 256 luma, 64 Cb, 64 Cr.
Bytes pcm_samples(int seed)
{
    Bytes s(384);
    for (int i = 0; i < 384; ++i) s[size_t(i)] = uint8_t(1 + (seed * 61 + i * 37) % 255);
    return s;
}

struct Picture {
    int width = 0, height = 0;
    Bytes samples;  // luma, Cb, Cr planes, each row after row
    bool operator==(const Picture &o) const
    {
        return width == o.width && height == o.height && samples == o.samples;
    }
};

// A picture of width_mbs x height_mbs macroblocks, mid-grey.
Picture grey(int width_mbs, int height_mbs = 1)
{
    Picture p;
    p.width = 16 * width_mbs;
    p.height = 16 * height_mbs;
    p.samples.assign(size_t(p.width) * p.height * 3 / 2, 128);
    return p;
}

// Sample offsets of macroblock addr: row r of luma, or of chroma plane c.
size_t luma_at(const Picture &p, int addr, int r)
{
    const int mbw = p.width / 16;
    return size_t((addr / mbw * 16 + r) * p.width + addr % mbw * 16);
}

size_t chroma_at(const Picture &p, int addr, int c, int r)
{
    const int mbw = p.width / 16;
    const size_t luma = size_t(p.width) * p.height;
    return luma + size_t(c) * luma / 4 + size_t((addr / mbw * 8 + r) * (p.width / 2) + addr % mbw * 8);
}

void put_pcm(Picture &p, int addr, int seed)
{
    const Bytes s = pcm_samples(seed);
    for (int r = 0; r < 16; ++r) memcpy(&p.samples[luma_at(p, addr, r)], &s[size_t(16 * r)], 16);
    for (int c = 0; c < 2; ++c)
        for (int r = 0; r < 8; ++r)
            memcpy(&p.samples[chroma_at(p, addr, c, r)], &s[size_t(256 + 64 * c + 8 * r)], 8);
}

// A picture of one row of macroblocks, one seed per macroblock (0: grey).
Picture row(std::vector<int> seeds)
{
    Picture p = grey(int(seeds.size()));
    for (size_t a = 0; a < seeds.size(); ++a)
        if (seeds[a]) put_pcm(p, int(a), seeds[a]);
    return p;
}

// ---------------------------------------------------------------------------
// Streams

// 7.4.1: an emulation prevention byte after every two zero bytes followed by
// a byte of 0 to 3, in the payload of a NAL unit behind its start code.
Bytes escaped(const Bytes &unit)
{
    Bytes out(unit.begin(), unit.begin() + 5);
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

struct Stream {
    sps_info sps;
    pps_info pps;
    int disable_deblocking_filter_idc = 1;  // for every slice
    Bytes bytes;

    Stream &unit(const Bytes &u)
    {
        testing_bits::append(bytes, escaped(u));
        return *this;
    }
    Stream &headers() { return unit(stream_builder::sps_nal(sps)).unit(stream_builder::pps_nal(pps)); }
    // A slice from h.first_mb_in_slice on, one entry per macroblock (kSkip or
    // a PCM seed). An I slice's entries must all be seeds.
    Stream &slice(const slice_info &h, const std::vector<int> &mbs)
    {
        BitWriter w;
        slice_info with_filter = h;
        with_filter.disable_deblocking_filter_idc = disable_deblocking_filter_idc;
        stream_builder::put_slice_header(w, sps, pps, with_filter);
        int run = 0;
        for (int seed : mbs) {
            if (seed == kSkip) {
                ++run;
                continue;
            }
            if (h.slice_type == kP) w.ue(uint32_t(run));  // mb_skip_run
            run = 0;
            w.ue(h.slice_type == kP ? 30 : 25);  // mb_type I_PCM (Table 7-11, 7-13)
            stream_builder::put_pcm_samples(w, pcm_samples(seed).data());
        }
        if (run) w.ue(uint32_t(run));
        return unit(stream_builder::slice_nal(w, with_filter));
    }
};

slice_info idr_slice(int first_mb = 0)
{
    slice_info h;
    h.first_mb_in_slice = first_mb;
    h.slice_type = kI;
    return h;
}

slice_info p_slice(int frame_num, int poc_lsb, int first_mb = 0, int nal_ref_idc = 3)
{
    slice_info h;
    h.first_mb_in_slice = first_mb;
    h.slice_type = kP;
    h.idr = false;
    h.frame_num = frame_num;
    h.pic_order_cnt_lsb = poc_lsb;
    h.nal_ref_idc = nal_ref_idc;
    return h;
}

// A stream of one row of width_mbs macroblocks, its headers written.
Stream row_stream(int width_mbs, int disable_deblocking_filter_idc = 1)
{
    Stream s;
    s.disable_deblocking_filter_idc = disable_deblocking_filter_idc;
    s.sps.width_mbs = width_mbs;
    s.sps.log2_max_pic_order_cnt_lsb = 8;
    s.headers();
    return s;
}

// ---------------------------------------------------------------------------
// Decoding

struct Decoded {
    int size = 0;
    std::vector<Picture> pictures;
    std::vector<int64_t> consumed;  // bytes of the file read when each picture came out
    std::string err;
};

Picture picture_of(const frame *f)
{
    Picture p;
    p.width = f->Lwidth;
    p.height = f->Lheight;
    for (int y = 0; y < f->Lheight; ++y)
        p.samples.insert(p.samples.end(), f->L + ptrdiff_t(y) * f->Lpitch, f->L + ptrdiff_t(y) * f->Lpitch + f->Lwidth);
    for (int c = 0; c < 2; ++c)
        for (int y = 0; y < f->Cheight; ++y)
            p.samples.insert(p.samples.end(), f->C[c] + ptrdiff_t(y) * f->Cpitch,
                             f->C[c] + ptrdiff_t(y) * f->Cpitch + f->Cwidth);
    return p;
}

int64_t consumed_offset()
{
    return int64_t(ftello(input_fd)) - input_remain;
}

void pull_all(Decoded &d)
{
    for (int n = 0; n < 100; ++n) {
        const frame *f = h264_decode_frame(0);
        if (!f) return;
        d.pictures.push_back(picture_of(f));
        d.consumed.push_back(consumed_offset());
    }
    ADD_FAILURE() << "more than 100 pictures";
}

// Opens the stream under H.264's rules and takes every picture, with standard
// error captured; with rewinds, h264_rewind after the last picture, that many
// times, and every picture again.
Decoded decode(const Bytes &stream, int rewinds = 0)
{
    Decoded d;
    const std::string path = testing_files::write_temp_file(stream);
    h264_set_standard(1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    d.size = h264_open(path.c_str());
    if (d.size) {
        pull_all(d);
        for (int i = 0; i < rewinds; ++i) {
            h264_rewind();
            pull_all(d);
        }
        h264_close();
    }
    d.err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    h264_set_standard(0);
    return d;
}

// Which samples differ, for a readable failure.
std::string difference(const Picture &want, const Picture &got)
{
    if (want.width != got.width || want.height != got.height)
        return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + ", expected " +
               std::to_string(want.width) + "x" + std::to_string(want.height);
    int n = 0;
    size_t first = 0;
    for (size_t i = want.samples.size(); i-- > 0;)
        if (want.samples[i] != got.samples[i]) {
            ++n;
            first = i;
        }
    if (!n) return "same";
    return std::to_string(n) + " samples differ, the first at offset " + std::to_string(first) + ": " +
           std::to_string(got.samples[first]) + ", expected " + std::to_string(want.samples[first]);
}

void expect_pictures(const Decoded &d, const std::vector<Picture> &want)
{
    EXPECT_EQ(d.pictures.size(), want.size());
    for (size_t i = 0; i < want.size() && i < d.pictures.size(); ++i)
        EXPECT_TRUE(d.pictures[i] == want[i]) << "picture " << i << ": " << difference(want[i], d.pictures[i]);
}

std::string missing(int n, int of)
{
    return "H.264 Warning: " + std::to_string(n) + " of " + std::to_string(of) +
           " macroblocks missing in a picture, concealed!\n";
}

constexpr const char kOverlap[] = "H.264 Warning: Slice overlaps an earlier slice of its picture, skipped!\n";
constexpr const char kNoParamSet[] = "H.264 Warning: Slice names a missing parameter set, skipped!\n";
constexpr const char kChangeWithoutIdr[] =
    "H.264 Warning: Parameter set change without IDR picture, slice skipped!\n";
constexpr const char kGap[] = "H.264 Warning: Gap in frame_num, pictures lost!\n";

// ---------------------------------------------------------------------------
// Slices of one intra picture of three macroblocks: order, overlap, and
// first_mb_in_slice beyond the picture.

struct SliceCase {
    const char *name;
    struct Part {
        int first_mb;
        std::vector<int> seeds;
    };
    std::vector<Part> slices;  // in stream order
    std::vector<int> want;     // the picture's seed per macroblock, 0 for mid-grey
    std::string err;
};

const SliceCase kIntraSlices[] = {
    {"ThreeSlicesInOrder", {{0, {1}}, {1, {2}}, {2, {3}}}, {1, 2, 3}, ""},
    // Arbitrary slice order (Baseline): the same picture.
    {"ThreeSlicesBackwards", {{2, {3}}, {1, {2}}, {0, {1}}}, {1, 2, 3}, ""},
    {"ThreeSlicesMiddleFirst", {{1, {2}}, {0, {1}}, {2, {3}}}, {1, 2, 3}, ""},
    {"TwoSlicesInOrder", {{0, {1, 2}}, {2, {3}}}, {1, 2, 3}, ""},
    {"TwoSlicesLastFirst", {{2, {3}}, {0, {1, 2}}}, {1, 2, 3}, ""},
    // Overlaps: the earlier slice's samples stay.
    {"SameFirstMacroblock", {{0, {1, 2, 3}}, {0, {4, 5, 6}}}, {1, 2, 3}, kOverlap},
    {"StartsInsideEarlierSlice", {{0, {1, 2}}, {1, {4, 5}}}, {1, 2, 0}, std::string(kOverlap) + missing(1, 3)},
    // first_mb_in_slice past the last macroblock: nothing decoded from it.
    {"SecondSliceBeyond", {{0, {1}}, {3, {4, 5}}}, {1, 0, 0}, missing(2, 3)},
    {"SecondSliceFarBeyond", {{0, {1}}, {100000, {4}}}, {1, 0, 0}, missing(2, 3)},
    {"OnlySliceBeyond", {{3, {4, 5, 6}}}, {0, 0, 0}, missing(3, 3)},
    {"LastSliceBeyond", {{0, {1, 2, 3}}, {7, {4}}}, {1, 2, 3}, ""},
};

void PrintTo(const SliceCase &c, std::ostream *os) { *os << c.name; }

class IntraSlices : public testing::TestWithParam<SliceCase> {};

TEST_P(IntraSlices, GatheredIntoOnePicture)
{
    const SliceCase &c = GetParam();
    Stream s = row_stream(3);
    for (const SliceCase::Part &part : c.slices) s.slice(idr_slice(part.first_mb), part.seeds);
    const Decoded d = decode(s.bytes);
    ASSERT_EQ(d.size, 16 << 16 | 48);
    expect_pictures(d, {row(c.want)});
    EXPECT_EQ(d.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Pictures, IntraSlices, testing::ValuesIn(kIntraSlices),
                         [](const testing::TestParamInfo<SliceCase> &info) { return info.param.name; });

// A slice starting at a free macroblock that runs into an earlier slice ends
// there with the overlap warning: the earlier slice's samples stay, the rest
// is concealed with its warning.
const SliceCase kIntraSlicesRunningIntoOthers[] = {
    {"EarlierSliceAfterItsStart", {{1, {1}}, {0, {4, 5, 6}}}, {4, 1, 0}, std::string(kOverlap) + missing(1, 3)},
};

INSTANTIATE_TEST_SUITE_P(RunningInto, IntraSlices, testing::ValuesIn(kIntraSlicesRunningIntoOthers),
                         [](const testing::TestParamInfo<SliceCase> &info) { return info.param.name; });

// In a P picture the macroblocks no slice reached are the reference's.
TEST(PictureConcealment, MissingMacroblocksOfAPPictureCopyTheReference)
{
    Stream s = row_stream(3);
    s.slice(idr_slice(), {1, 2, 3});
    s.slice(p_slice(1, 2), {4});
    s.slice(p_slice(1, 2, 5), {5, 6});
    const Decoded d = decode(s.bytes);
    expect_pictures(d, {row({1, 2, 3}), row({4, 2, 3})});
    EXPECT_EQ(d.err, missing(2, 3));
}

// A P picture whose only slice starts beyond the picture is the reference
// again; the next picture still predicts from the right one.
TEST(PictureConcealment, PPictureWithNothingDecodedIsTheReference)
{
    Stream s = row_stream(3);
    s.slice(idr_slice(), {1, 2, 3});
    s.slice(p_slice(1, 2, 3), {4, 5, 6});
    s.slice(p_slice(2, 4), {kSkip, 7, kSkip});
    const Decoded d = decode(s.bytes);
    expect_pictures(d, {row({1, 2, 3}), row({1, 2, 3}), row({1, 7, 3})});
    EXPECT_EQ(d.err, missing(3, 3));
}

// ---------------------------------------------------------------------------
// Parameter sets a slice names

// The second slice of the P picture names a PPS the stream lacks, or a PPS
// whose SPS it lacks: passed over, its macroblock concealed.
TEST(PictureParameterSets, SliceNamingAMissingSetIsSkipped)
{
    for (int case_no = 0; case_no < 2; ++case_no) {
        SCOPED_TRACE(case_no ? "PPS 1 names SPS 3" : "PPS 5");
        Stream s = row_stream(3);
        if (case_no) {
            pps_info other;
            other.pic_parameter_set_id = 1;
            other.seq_parameter_set_id = 3;
            s.unit(stream_builder::pps_nal(other));
        }
        s.slice(idr_slice(), {1, 2, 3});
        s.slice(p_slice(1, 2), {4, 5});
        slice_info h = p_slice(1, 2, 2);
        h.pic_parameter_set_id = case_no ? 1 : 5;
        s.slice(h, {6});
        s.slice(p_slice(2, 4), {kSkip, kSkip, 7});
        const Decoded d = decode(s.bytes);
        expect_pictures(d, {row({1, 2, 3}), row({4, 5, 3}), row({4, 5, 7})});
        EXPECT_EQ(d.err, kNoParamSet + missing(1, 3));
    }
}

// A new SPS of another size, then a P slice under it: skipped. Either the
// active SPS is replaced (same id) or the slice names a PPS of another SPS.
TEST(PictureParameterSets, SizeChangeWithoutIdrIsSkipped)
{
    for (int same_id = 0; same_id < 2; ++same_id) {
        SCOPED_TRACE(same_id ? "SPS 0 replaced" : "SPS 1 with PPS 1");
        Stream s = row_stream(3);
        s.slice(idr_slice(), {1, 2, 3});
        s.slice(p_slice(1, 2), {4, 5, 6});
        sps_info other = s.sps;
        other.width_mbs = 2;
        other.seq_parameter_set_id = same_id ? 0 : 1;
        pps_info other_pps;
        other_pps.pic_parameter_set_id = same_id ? 0 : 1;
        other_pps.seq_parameter_set_id = other.seq_parameter_set_id;
        s.unit(stream_builder::sps_nal(other)).unit(stream_builder::pps_nal(other_pps));
        slice_info h = p_slice(2, 4);
        h.pic_parameter_set_id = other_pps.pic_parameter_set_id;
        s.slice(h, {7, 8});
        const Decoded d = decode(s.bytes);
        expect_pictures(d, {row({1, 2, 3}), row({4, 5, 6})});
        EXPECT_EQ(d.err, kChangeWithoutIdr);
    }
}

// The stream of SizeChangeAtIdr: three macroblocks wide, then two.
Stream size_change_stream(int disable_deblocking_filter_idc = 1)
{
    Stream s = row_stream(3, disable_deblocking_filter_idc);
    s.slice(idr_slice(), {1, 2, 3});
    s.slice(p_slice(1, 2), {kSkip, 4, kSkip});
    s.sps.width_mbs = 2;
    s.headers();
    slice_info idr = idr_slice();
    idr.idr_pic_id = 1;
    s.slice(idr, {5, 6});
    s.slice(p_slice(1, 2), {kSkip, 7});
    return s;
}

const std::vector<Picture> kSizeChangePictures = {row({1, 2, 3}), row({1, 4, 3}), row({5, 6}), row({5, 7})};

// At an IDR the pictures of the old size come out first, then the new ones.
TEST(PictureParameterSets, SizeChangeAtIdr)
{
    const Decoded d = decode(size_change_stream().bytes);
    EXPECT_EQ(d.size, 16 << 16 | 48);
    expect_pictures(d, kSizeChangePictures);
    EXPECT_EQ(d.err, "");
}

// ---------------------------------------------------------------------------
// Reference and output order

// A non-reference picture is output, but the next P picture predicts from
// the reference before it.
TEST(PictureReferences, NonReferencePictureIsNoReference)
{
    Stream s = row_stream(3);
    s.slice(idr_slice(), {1, 2, 3});
    s.slice(p_slice(1, 2, 0, 0), {4, 5, 6});
    s.slice(p_slice(1, 4), {kSkip, kSkip, kSkip});
    s.slice(p_slice(2, 6), {kSkip, 7, kSkip});
    const Decoded d = decode(s.bytes);
    expect_pictures(d, {row({1, 2, 3}), row({4, 5, 6}), row({1, 2, 3}), row({1, 7, 3})});
    EXPECT_EQ(d.err, "");
}

// Decoding order I0 P12 p4 p8 (POC after the letter; p not for reference,
// both predicting from P12): output order I0 p4 p8 P12. The buffer (16
// frames at level 3 for three macroblocks) never fills, so every picture
// comes out at the end of the stream.
Stream poc_order_stream(int disable_deblocking_filter_idc = 1)
{
    Stream s = row_stream(3, disable_deblocking_filter_idc);
    s.slice(idr_slice(), {1, 2, 3});
    s.slice(p_slice(1, 12), {4, 5, 6});
    s.slice(p_slice(2, 4, 0, 0), {kSkip, 7, kSkip});
    s.slice(p_slice(2, 8, 0, 0), {8, kSkip, 9});
    return s;
}

const std::vector<Picture> kPocOrderPictures = {row({1, 2, 3}), row({4, 7, 6}), row({8, 5, 9}), row({4, 5, 6})};

TEST(PictureReferences, OutputInPictureOrderCountOrderAtTheEnd)
{
    const Stream s = poc_order_stream();
    const Decoded d = decode(s.bytes);
    expect_pictures(d, kPocOrderPictures);
    EXPECT_EQ(d.err, "");
    for (size_t i = 0; i < d.consumed.size(); ++i) EXPECT_EQ(d.consumed[i], int64_t(s.bytes.size())) << i;
}

// frame_num jumps from 0 to 3 at an intra picture that needs no reference;
// the P picture after it predicts from it. Without
// gaps_in_frame_num_value_allowed_flag the jump is damage; with it, the
// missing frame numbers are "non-existing" frames (8.2.5.2), no damage.
TEST(PictureReferences, GapInFrameNum)
{
    for (int allowed = 0; allowed < 2; ++allowed) {
        SCOPED_TRACE(allowed ? "gaps allowed" : "gaps not allowed");
        Stream s;
        s.sps.width_mbs = 3;
        s.sps.log2_max_pic_order_cnt_lsb = 8;
        s.sps.num_ref_frames = 4;
        s.sps.gaps_in_frame_num_value_allowed_flag = allowed;
        s.headers();
        s.slice(idr_slice(), {1, 2, 3});
        slice_info i = p_slice(3, 8);
        i.slice_type = kI;
        s.slice(i, {4, 5, 6});
        s.slice(p_slice(4, 10), {kSkip, 7, kSkip});
        const Decoded d = decode(s.bytes);
        expect_pictures(d, {row({1, 2, 3}), row({4, 5, 6}), row({4, 7, 6})});
        EXPECT_EQ(d.err, allowed ? "" : kGap);
    }
}

// A P picture after the gap: RefPicList0[0] is the "non-existing" frame
// before it (8.2.4.2.1), which the stream lost. Both losses are told, and
// the picture has the right size whatever stands in for the lost frame.
TEST(PictureReferences, GapInFrameNumBeforeAPPicture)
{
    for (int num_ref_frames : {1, 3}) {
        SCOPED_TRACE(num_ref_frames);
        Stream s;
        s.sps.width_mbs = 3;
        s.sps.log2_max_pic_order_cnt_lsb = 8;
        s.sps.num_ref_frames = num_ref_frames;
        s.headers();
        s.slice(idr_slice(), {1, 2, 3});
        s.slice(p_slice(3, 6), {kSkip, 4, kSkip});
        s.slice(p_slice(4, 8), {kSkip, kSkip, kSkip});
        const Decoded d = decode(s.bytes);
        ASSERT_EQ(d.pictures.size(), 3u);
        EXPECT_TRUE(d.pictures[0] == row({1, 2, 3}));
        for (const Picture &p : d.pictures) {
            EXPECT_EQ(p.width, 48);
            EXPECT_EQ(p.height, 16);
        }
        // The last P picture predicts from the one before it, which is decoded.
        EXPECT_TRUE(d.pictures[2] == d.pictures[1]);
        EXPECT_EQ(d.err, std::string(kGap) + "H.264 Warning: Reference picture missing, concealed!\n");
    }
}

// ---------------------------------------------------------------------------
// Redundant slices: passed over when the primary slice is there.

TEST(PictureRedundantSlices, PassedOverWhenThePrimaryIsThere)
{
    Stream s;
    s.sps.width_mbs = 3;
    s.sps.log2_max_pic_order_cnt_lsb = 8;
    s.pps.redundant_pic_cnt_present_flag = 1;
    s.headers();
    s.slice(idr_slice(), {1, 2, 3});
    slice_info r = idr_slice();
    r.redundant_pic_cnt = 1;
    s.slice(r, {11, 12, 13});
    s.slice(p_slice(1, 2), {4});
    slice_info rp = p_slice(1, 2);
    rp.redundant_pic_cnt = 2;
    s.slice(rp, {kSkip, 14, 15});
    s.slice(p_slice(1, 2, 1), {5, kSkip});
    const Decoded d = decode(s.bytes);
    expect_pictures(d, {row({1, 2, 3}), row({4, 5, 3})});
    EXPECT_EQ(d.err, "");
}

// ---------------------------------------------------------------------------
// The deblocking filter on (idc 0) and off at slice edges (idc 2) changes
// none of these pictures: an I_PCM macroblock's qP is 0 (8.7.2.2), so across
// its edges qPav is at most (0 + 26 + 1) / 2 = 13 with a P_Skip neighbour of
// QP 26, where alpha' (Table 8-16) is still 0; inside and between P_Skip
// macroblocks of one vector and reference bS is 0. Concealed macroblocks
// belong to no slice and are not filtered.
TEST(PictureDeblocking, PcmPicturesStayExact)
{
    for (int idc : {0, 2}) {
        SCOPED_TRACE(idc);
        Stream s = row_stream(3, idc);
        s.slice(idr_slice(2), {3});
        s.slice(idr_slice(0), {1});
        s.slice(p_slice(1, 2, 1), {4, 5});
        s.slice(p_slice(2, 4, 2), {6});
        const Decoded d = decode(s.bytes);
        expect_pictures(d, {row({1, 0, 3}), row({1, 4, 5}), row({1, 4, 6})});
        EXPECT_EQ(d.err, missing(1, 3) + missing(1, 3) + missing(2, 3));
    }
}

// With the filter on, PCM and skipped macroblocks of pictures at the edges
// stay exact (under AddressSanitizer this once found strengths derived for a
// picture edge, read before the macroblock records).
TEST(PictureDeblocking, PcmAndSkipPicturesStayExact)
{
    for (int idc : {0, 2}) {
        SCOPED_TRACE(idc);
        Decoded d = decode(poc_order_stream(idc).bytes);
        expect_pictures(d, kPocOrderPictures);
        EXPECT_EQ(d.err, "");
        d = decode(size_change_stream(idc).bytes);
        expect_pictures(d, kSizeChangePictures);
        EXPECT_EQ(d.err, "");
    }
}

// ---------------------------------------------------------------------------
// h264_rewind: the same pictures again, however often.

TEST(PictureRewind, SamePicturesAgain)
{
    const Decoded d = decode(poc_order_stream().bytes, 2);
    std::vector<Picture> want;
    for (int i = 0; i < 3; ++i) want.insert(want.end(), kPocOrderPictures.begin(), kPocOrderPictures.end());
    expect_pictures(d, want);
    EXPECT_EQ(d.err, "");
}

TEST(PictureRewind, InTheMiddleOfTheStream)
{
    const std::string path = testing_files::write_temp_file(poc_order_stream().bytes);
    h264_set_standard(1);
    testing::internal::CaptureStderr();
    ASSERT_NE(h264_open(path.c_str()), 0);
    std::vector<Picture> got;
    got.push_back(picture_of(h264_decode_frame(0)));
    h264_rewind();
    Decoded rest;
    pull_all(rest);
    h264_close();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    h264_set_standard(0);
    got.insert(got.end(), rest.pictures.begin(), rest.pictures.end());
    Decoded d;
    d.pictures = got;
    std::vector<Picture> want = {kPocOrderPictures[0]};
    want.insert(want.end(), kPocOrderPictures.begin(), kPocOrderPictures.end());
    expect_pictures(d, want);
}

// A stream whose size changes at an IDR picture starts again at its first
// size after a rewind.
TEST(PictureRewind, StreamWhoseSizeChanges)
{
    const Decoded d = decode(size_change_stream().bytes, 1);
    std::vector<Picture> want = kSizeChangePictures;
    want.insert(want.end(), kSizeChangePictures.begin(), kSizeChangePictures.end());
    expect_pictures(d, want);
    EXPECT_EQ(d.err, "");
}

}  // namespace
