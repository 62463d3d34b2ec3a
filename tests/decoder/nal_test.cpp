// The byte-stream reader and NAL units: hand-built files, placed start codes
// around the ring's halves, random streams against a plain splitter over the
// whole file, and a conformance stream against ffmpeg's list of its NAL units.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "bitwriter.h"
#include "in_file.h"
#include "input.h"
#include "nal.h"
#include "rules.h"
#include "tempfile.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testing_bits::append;
using testing_files::write_temp_file;

// Under the decoder's own rules kSc4 alone opens a unit; kSc3 does so when three_byte_start_codes
// is set.
const Bytes kSc4 = {0, 0, 0, 1};
const Bytes kSc3 = {0, 0, 1};

// Joins the parts in order with nothing between them, so a file's size is the sum of its parts'
// sizes.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts) append(out, p);
    return out;
}

// n bytes without a zero, so no start code or unit end hides in them; the
// first byte is the NAL header given.
Bytes unit_body(int header, int n)
{
    // n must not be negative. The values run through 1 to 255 and repeat after 255 bytes, because
    // 37 and 255 share no factor; byte 1 is 1 + 48 = 49. Neighbouring bytes differ, so a byte lost
    // or doubled at a ring boundary makes the comparison fail.
    Bytes b(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) b[size_t(i)] = uint8_t(1 + (i * 37 + 11) % 255);
    if (n > 0) b[0] = uint8_t(header);
    return b;
}

// Owns a copy of the unit, header byte included, because the reader puts the next unit in the same
// buffer.
struct Unit {
    Bytes bytes;
    int forbidden_zero_bit = 0, nal_ref_idc = 0, nal_unit_type = 0;
};

// Every unit the reader gives for a file, checked for the record's invariants.
std::vector<Unit> read_units(const std::string &path)
{
    // Opens the file, takes units until the reader reports the end, and closes it. The rules in
    // force are those the caller has set in h264_rules.
    std::vector<Unit> units;
    EXPECT_GT(input_open(path.c_str()), 0) << path;
    nal_unit u;
    // The cap turns a reader that never reports the end into a failed comparison instead of a test
    // that does not return.
    while (units.size() < 100000 && get_next_nal_unit(&u)) {
        EXPECT_GE(u.count, 1);
        // The limit holds for nal_buf; with whole_nal_units a longer unit has a buffer of its own.
        if (!h264_rules.whole_nal_units) {
            EXPECT_LE(u.count, NAL_MAX_COUNT);
        }
        EXPECT_EQ(u.last_byte, nal_data + u.count - 1);
        // The header byte has already been consumed, so parsing starts at the first payload byte.
        EXPECT_EQ(nal_pos, 1);
        EXPECT_EQ(nal_bit, 0);
        EXPECT_EQ(u.forbidden_zero_bit, nal_data[0] >> 7);
        EXPECT_EQ(u.nal_ref_idc, (nal_data[0] >> 5) & 3);
        EXPECT_EQ(u.nal_unit_type, nal_data[0] & 31);
        units.push_back({Bytes(nal_data, nal_data + u.count), u.forbidden_zero_bit, u.nal_ref_idc,
                         u.nal_unit_type});
    }
    // Needed before the next read_units, as input_open refuses a second file while one is open.
    input_close();
    return units;
}

// Puts the bytes through a real file, then keeps the unit bytes alone for comparison with
// reference_units.
std::vector<Bytes> read_unit_bytes(const Bytes &file)
{
    std::vector<Bytes> out;
    for (Unit &u : read_units(write_temp_file(file))) out.push_back(std::move(u.bytes));
    return out;
}

// A plain splitter over the whole file, written from the byte-stream rules
// without a ring: the reader must give exactly these units.
std::vector<Bytes> reference_units(const Bytes &d, bool three_byte, bool strip)
{
    // Alternates between two searches with one index: first for a start code, then for the end of
    // the unit behind it. The second search stops on the first zero of the run, so the next start
    // code is still ahead of i.
    const size_t n = d.size();
    // Past the end of the file every byte counts as zero. A unit that runs up to the end therefore
    // loses its trailing zeros, even a single one: 65 00 07 00 gives 65 00 07.
    auto z = [&](size_t i) { return i < n ? d[i] : 0; };
    auto sc3 = [&](size_t i) { return z(i) == 0 && z(i + 1) == 0 && z(i + 2) == 1; };
    std::vector<Bytes> units;
    size_t i = 0;
    for (;;) {
        size_t code = 0;
        while (code == 0) {
            // A start code counts only with at least one byte after it, hence 4 or 5 bytes. i does
            // not pass n, so the unsigned difference cannot wrap.
            if (n - i < (three_byte ? 4u : 5u)) return units;
            // At 00 00 00 01 the longer code is tried first. The size test matters for three_byte,
            // where the loop goes on with four bytes left and a code ending the file must not open
            // a unit.
            if (n - i >= 5 && z(i) == 0 && sc3(i + 1))
                code = 4;
            else if (three_byte && sc3(i))
                code = 3;
            else
                ++i;
        }
        i += code;
        size_t start = i;
        // Three zeros end a unit under both rules, 00 00 01 only with three_byte; without it those
        // bytes stay in the unit.
        while (i < n && !(z(i) == 0 && z(i + 1) == 0 && (z(i + 2) == 0 || (three_byte && z(i + 2) == 1))))
            ++i;
        // Cuts the copy but not the search: i already stands at the unit's real end, so the bytes
        // over the limit are passed over.
        Bytes unit(d.begin() + long(start), d.begin() + long(std::min(i, start + NAL_MAX_COUNT)));
        // Two start codes in a row, or a start code followed by zeros, give no unit and do not end
        // the list.
        if (unit.empty()) continue;
        if (strip) {  // H.264 7.3.1, the loop over the unit's payload bytes
            Bytes rbsp = {unit[0]};
            for (size_t k = 1; k < unit.size(); ++k) {
                // The loop starts at 1, so a header of zero does not count towards the pair. After
                // 00 00 03 the search begins afresh behind the 03: 65 00 00 03 01 gives 65 00 00
                // 01.
                if (k + 2 < unit.size() && unit[k] == 0 && unit[k + 1] == 0 && unit[k + 2] == 3) {
                    rbsp.push_back(0);
                    rbsp.push_back(0);
                    // Together with the loop's own step this passes three bytes, of which two were
                    // written out.
                    k += 2;
                } else {
                    rbsp.push_back(unit[k]);
                }
            }
            unit = rbsp;
        }
        units.push_back(unit);
    }
}

// Starts each test from the decoder's own rules and puts the global h264_rules back afterwards, so
// a test may change them freely.
class Nal : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = h264_rules;
        h264_set_standard(0);
    }
    void TearDown() override
    {
        // Closes what a failed assertion left open. With no file open the call does nothing
        // visible, as RewindAndCloseWithoutAFile checks.
        input_close();
        h264_rules = saved_;
    }
    // Changes these two rules and leaves the others, among them whole_nal_units, as SetUp or
    // h264_set_standard left them.
    void set_rules(bool three_byte, bool strip)
    {
        h264_rules.three_byte_start_codes = three_byte;
        h264_rules.strip_emulation_prevention = strip;
    }

private:
    // A copy of the whole rule set, taken before h264_set_standard changes it.
    decoder_rules saved_{};
};

// A file written out by hand and the units expected from it under the decoder's own rules.
struct StreamCase {
    const char *name;
    Bytes file;
    std::vector<Bytes> units;
};

// The expected units are worked out by hand. They check the reader and also reference_units, on
// which the random tests rely.
TEST_F(Nal, HandBuiltStreamsSplitAsTheReaderRulesSay)
{
    const Bytes a = {0x67, 0x42, 0x80}, b = {0x68, 0xce}, c = {0x65, 0x88, 0x84};
    const std::vector<StreamCase> cases = {
        {"leading bytes before the first start code are passed over",
         cat({{0x12, 0x00, 0x34, 0x00, 0x00, 0x01, 0x99}, kSc4, a}), {a}},
        {"units separated by a four-byte start code", cat({kSc4, a, kSc4, b, kSc4, c}), {a, b, c}},
        {"extra zeros before a start code end the unit at the first zero",
         cat({kSc4, a, {0, 0, 0, 0, 0}, kSc4, b}), {a, b}},
        {"emulation prevention bytes stay", cat({kSc4, {0x65, 0, 0, 3, 1, 0, 0, 3}}),
         {{0x65, 0, 0, 3, 1, 0, 0, 3}}},
        {"three-byte start codes are swallowed into the unit before them",
         cat({kSc4, a, kSc3, b, kSc3, c}), {cat({a, kSc3, b, kSc3, c})}},
        {"a start code in the last four bytes is not reported", cat({kSc4, a, {0, 0, 0, 1}}), {a}},
        {"a start code with one byte after it is reported", cat({kSc4, a, kSc4, {0x09}}), {a, {0x09}}},
        {"one trailing zero is not part of the last unit", cat({kSc4, a, {0}}), {a}},
        {"two trailing zeros are not part of the last unit", cat({kSc4, a, {0, 0}}), {a}},
        {"a single zero inside a unit stays", cat({kSc4, {0x65, 0, 7, 0, 0, 2, 0}}), {{0x65, 0, 7, 0, 0, 2}}},
        {"an empty unit is passed over, not taken for the end",
         cat({kSc4, a, kSc4, {0, 0, 0}, kSc4, b, kSc4, kSc4, c}), {a, b, c}},
        {"only an empty unit", cat({kSc4, {0, 0, 0, 0, 0}}), {}},
        {"no start code at all", {0x00, 0x00, 0x01, 0x65, 0x11, 0x00, 0x00, 0x00}, {}},
        {"too short for anything", {0, 0, 0, 1}, {}},
    };
    for (const StreamCase &t : cases) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(read_unit_bytes(t.file), t.units);
        // Shows that the plain splitter itself agrees with the hand-made lists before it is used
        // as the measure elsewhere.
        EXPECT_EQ(reference_units(t.file, false, false), t.units);
    }
}

TEST_F(Nal, StandardStartCodesAndEmulationPrevention)
{
    const Bytes a = {0x67, 0x42, 0x80}, b = {0x68, 0xce}, c = {0x65, 0x88, 0x84};
    struct RuleCase {
        const char *name;
        bool three_byte, strip;
        Bytes file;
        std::vector<Bytes> units;
    };
    // Four 00 00 03 groups, three of them back to back. Each loses its last byte, so 15 bytes
    // become 11.
    const Bytes ep = {0x65, 0, 0, 3, 1, 0, 0, 3, 0, 0, 3, 0, 0, 3, 7};
    const std::vector<RuleCase> cases = {
        {"three-byte start codes open units", true, false, cat({kSc4, a, kSc3, b, kSc3, c}), {a, b, c}},
        {"a three-byte start code ends the unit before it", true, false,
         cat({{0x55}, kSc3, a, {0, 0, 1}, b}), {a, b}},
        {"a three-byte start code with one byte after it", true, false, cat({kSc4, a, kSc3, {0x09}}),
         {a, {0x09}}},
        {"zeros before a three-byte start code", true, false, cat({kSc3, a, {0, 0}, kSc3, b}), {a, b}},
        {"an empty unit between three-byte codes", true, false, cat({kSc3, a, kSc3, kSc3, b}), {a, b}},
        {"emulation prevention bytes kept without the rule", false, false, cat({kSc4, ep}), {ep}},
        {"emulation prevention bytes removed", false, true, cat({kSc4, ep}),
         {{0x65, 0, 0, 1, 0, 0, 0, 0, 0, 0, 7}}},
        {"a 0x03 after a single zero stays", false, true, cat({kSc4, {0x65, 0, 3, 0, 0, 3, 3}}),
         {{0x65, 0, 3, 0, 0, 3}}},
        {"both rules", true, true, cat({kSc3, {0x65, 0, 0, 3, 1}, kSc3, {0x41, 0, 0, 3}}),
         {{0x65, 0, 0, 1}, {0x41, 0, 0}}},
    };
    for (const RuleCase &t : cases) {
        SCOPED_TRACE(t.name);
        // The reader looks at the global rules while it reads, so they are set before the file is
        // opened.
        set_rules(t.three_byte, t.strip);
        std::vector<Unit> got = read_units(write_temp_file(t.file));
        // Stops here on a different count, since the loop below indexes both lists with the same
        // i.
        ASSERT_EQ(got.size(), t.units.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].bytes, t.units[i]) << "unit " << i;
        EXPECT_EQ(reference_units(t.file, t.three_byte, t.strip), t.units);
    }
}

// Start codes placed on every byte around both half boundaries and the wrap,
// in the first and second pass over the ring, each followed by a unit long
// enough to cross the next boundary.
TEST_F(Nal, StartCodesAndUnitsAroundRingBoundaries)
{
    for (bool three_byte : {false, true}) {
        set_rules(three_byte, false);
        const Bytes &sc = three_byte ? kSc3 : kSc4;
        // File offsets: the middle and the end of the ring in the first pass, then the same two
        // places in the second pass.
        for (int boundary : {RING_HALF, RING_SIZE, RING_SIZE + RING_HALF, 2 * RING_SIZE}) {
            // Seven placements. At boundary - 5 a four-byte code ends one byte before the
            // boundary, from boundary - 3 to boundary - 1 it is split by it, and at boundary it
            // starts there.
            for (int at = boundary - 5; at <= boundary + 1; ++at) {
                SCOPED_TRACE(std::to_string(at) + (three_byte ? " three-byte" : " four-byte"));
                // The first start code takes four bytes, so a body of at - 4 bytes puts the next
                // code at offset at.
                Bytes first = unit_body(0x67, at - int(kSc4.size()));
                Bytes second = unit_body(0x65, 6000), third = unit_body(0x41, 9);
                // The two zeros at the end belong to no unit, so they must not appear in third.
                Bytes file = cat({kSc4, first, sc, second, sc, third, {0, 0}});
                std::vector<Bytes> want = {first, second, third};
                EXPECT_EQ(read_unit_bytes(file), want);
            }
        }
    }
}

// Random mixtures of start codes, zero runs, emulation prevention bytes and
// long units, over many ring wraps, under all four rule settings.
Bytes random_stream(std::mt19937 &rng, size_t target)
{
    Bytes out;
    // byte starts at 1, so zeros enter the stream through the other branches alone, where their
    // number is controlled.
    std::uniform_int_distribution<int> pick(0, 99), byte(1, 255), len(1, 400);
    while (out.size() < target) {
        // In a hundred steps about 40 add a run of nonzero bytes, 10 a four-byte code, 8 a
        // three-byte code, 10 a 00 00 03, 20 one to five zeros and 10 a single byte from 0 to 3.
        int p = pick(rng);
        if (p < 40) {
            for (int n = len(rng); n > 0; --n) out.push_back(uint8_t(byte(rng)));
        } else if (p < 50) {
            append(out, kSc4);
        } else if (p < 58) {
            append(out, kSc3);
        } else if (p < 68) {
            append(out, {0, 0, 3});
        } else if (p < 88) {
            out.insert(out.end(), size_t(1 + pick(rng) % 5), 0);
        } else if (p < 98) {
            // Single bytes from 0 to 3 build near misses of start codes and of 00 00 03 together
            // with the zero runs.
            out.push_back(uint8_t(pick(rng) % 4));
        } else if (pick(rng) < 10) {
            // Reached in 2 steps of 100 and then taken one time in ten, so about once in 500
            // steps. At 70000 bytes the body is over the 65533 limit and makes the reader cut. The
            // stream may exceed target by that much.
            append(out, unit_body(0x65, 70000));
        }
    }
    // Half of the streams get up to three more zeros, since the end of the file is where a unit's
    // last bytes are decided.
    if (pick(rng) < 50) out.insert(out.end(), size_t(pick(rng) % 4), 0);
    return out;
}

TEST_F(Nal, RandomStreamsMatchThePlainSplitter)
{
    std::mt19937 rng(20240611);
    size_t total_units = 0;
    // Overlong units print a warning each; the text is kept for the check after the loop.
    testing::internal::CaptureStderr();
    for (int round = 0; round < 24; ++round) {
        // From 2000 bytes up to 2000 + 23 * 9000 = 209000.
        Bytes file = random_stream(rng, 2000 + size_t(round) * 9000);
        std::string path = write_temp_file(file);
        for (int rules = 0; rules < 4; ++rules) {
            // Bit 0 of the counter is the three-byte rule and bit 1 the stripping, so 0 to 3 cover
            // the four combinations on the same file.
            bool three_byte = rules & 1, strip = rules & 2;
            SCOPED_TRACE("round " + std::to_string(round) + " rules " + std::to_string(rules));
            set_rules(three_byte, strip);
            std::vector<Bytes> got;
            for (Unit &u : read_units(path)) got.push_back(std::move(u.bytes));
            std::vector<Bytes> want = reference_units(file, three_byte, strip);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << "unit " << i;
            total_units += got.size();
        }
    }
    std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_NE(warnings.find("cut"), std::string::npos) << "the mixtures include overlong units";
    // Guards against a run in which both sides agree because they found almost nothing.
    EXPECT_GT(total_units, 3000u);
}

// Long zero runs, with stray 0x01 bytes and start codes placed on every byte
// around the ring's half boundaries: the same units as the plain splitter.
TEST_F(Nal, LongZeroRunsAroundRingBoundaries)
{
    const Bytes a = {0x67, 0x42, 0x80}, b = {0x65, 0x88, 0x84, 0x21};
    for (bool three_byte : {false, true}) {
        set_rules(three_byte, false);
        for (int boundary : {RING_HALF, RING_SIZE, 5 * RING_SIZE + RING_HALF}) {
            for (int at = boundary - 6; at <= boundary + 2; ++at) {
                SCOPED_TRACE(std::to_string(at) + (three_byte ? " three-byte" : " four-byte"));
                Bytes file(size_t(at), 0);                       // zeros, start code at `at`
                append(file, cat({kSc4, a}));
                // Three ring lengths of zeros: whole passes over the ring hold neither a unit nor
                // a start code.
                file.insert(file.end(), size_t(3 * RING_SIZE), 0);
                // With three zeros before it this byte completes a four-byte start code. Zeros
                // follow, so the unit it opens is empty and has to be passed over, as with the
                // next one.
                file[file.size() - 700] = 1;                      // a lone 0x01 amid zeros
                file[file.size() - 300] = 1;
                file.insert(file.end(), 1, 0);
                // Zeros stand before kSc3, so it also ends a four-byte code and b opens under both
                // rules. The 00 00 01 behind b ends the unit with three_byte; without it the unit
                // is b followed by those three bytes.
                append(file, cat({kSc3, b, {0, 0, 1, 0, 0}}));    // "00 00 01" where units may open
                // Adds 0 to 6 further zeros, so the distance from the last unit to the end of the
                // file varies with at.
                file.insert(file.end(), size_t(at % 7), 0);
                const std::vector<Bytes> want = reference_units(file, three_byte, false);
                // Equal empty lists would prove nothing.
                ASSERT_FALSE(want.empty());
                EXPECT_EQ(read_unit_bytes(file), want);
            }
        }
    }
}

// Megabytes of zeros before and between units are passed over a block at a
// time; the units are as ever.
TEST_F(Nal, MegabytesOfZerosBeforeAndBetweenUnits)
{
    const Bytes a = {0x67, 0x42, 0x80}, b = {0x68, 0xce};
    // The odd 5, and the 3 below, keep the start codes off round offsets, so a skip by whole
    // blocks has to stop inside a block to find them.
    Bytes file(size_t(3 << 20) + 5, 0);
    append(file, cat({kSc4, a}));
    file.insert(file.end(), size_t(2 << 20) + 3, 0);
    append(file, cat({kSc4, b}));
    file.insert(file.end(), size_t(1 << 20), 0);
    EXPECT_EQ(read_unit_bytes(file), (std::vector<Bytes>{a, b}));
}

// After a unit, the rest of nal_buf is zero, and so are the bits the reader
// gives past the unit's end, whatever longer units (of this stream, of an
// earlier one, or before emulation prevention bytes were removed) left there.
TEST_F(Nal, BitsPastAUnitsEndReadAsZero)
{
    struct TailCase {
        const char *name;
        bool strip;
        // Read one after the other without clearing nal_buf between them, so the second file meets
        // what the first one left there.
        std::vector<Bytes> streams;  // each a file, read to its end
    };
    const Bytes longer = unit_body(0x65, 9000), shorter = {0x41, 0x9a};
    // 99 bytes with two 00 00 03 groups, so 97 remain after stripping. The two places freed at the
    // end are the ones that must be cleared.
    const Bytes ep = cat({{0x65}, unit_body(0x11, 40), {0, 0, 3, 1}, unit_body(0x22, 50), {0, 0, 3, 2}});
    const std::vector<TailCase> cases = {
        {"a short unit after a long one", false, {cat({kSc4, longer, kSc4, shorter})}},
        {"a short unit in the stream after a long one", false, {cat({kSc4, longer}), cat({kSc4, shorter})}},
        {"a unit shortened by emulation prevention removal", true, {cat({kSc4, ep})}},
        {"a short unit after a shortened one", true, {cat({kSc4, ep, kSc4, shorter})}},
    };
    for (const TailCase &t : cases) {
        SCOPED_TRACE(t.name);
        set_rules(false, t.strip);
        for (const Bytes &file : t.streams) {
            ASSERT_GT(input_open(write_temp_file(file).c_str()), 0);
            nal_unit u;
            while (get_next_nal_unit(&u)) {
                int nonzero = 0;
                // Looks at nal_buf to its very end, not just behind the unit, so remains of the
                // 9000-byte unit are found wherever they lie.
                for (int i = u.count; i < NAL_BUF_SIZE; ++i) nonzero += nal_buf[i] != 0;
                EXPECT_EQ(nonzero, 0) << "unit of " << u.count << " bytes";
                // Places the reader on the first bit after the unit. Two reads of 25 bits then
                // cover 50 bits, reaching into the seventh byte past the end.
                nal_pos = u.count;
                nal_bit = 0;
                EXPECT_EQ(input_get_bits(25), 0);
                EXPECT_EQ(input_get_bits(25), 0);
            }
            input_close();
        }
    }
}

TEST_F(Nal, OverlongUnitIsCutWithOneWarning)
{
    // 65533 + 4467 = 70000 bytes, of which the last 4467 have to disappear.
    Bytes longest = unit_body(0x65, NAL_MAX_COUNT + 4467);
    Bytes after = {0x41, 0x9a};
    Bytes file = cat({kSc4, longest, kSc4, after});
    // Begins with a clear buffer, so nothing from earlier tests can show up in the check of the
    // bytes after the cut.
    memset(nal_buf, 0, sizeof nal_buf);
    testing::internal::CaptureStderr();
    ASSERT_GT(input_open(write_temp_file(file).c_str()), 0);
    nal_unit u;
    ASSERT_EQ(get_next_nal_unit(&u), 1);
    std::string warning = testing::internal::GetCapturedStderr();
    // Compared as a whole, so a second copy of the warning fails the test too.
    EXPECT_EQ(warning, "get_next_nal_unit: NAL unit longer than 65533 bytes, cut to its first 65533\n");
    EXPECT_EQ(u.count, NAL_MAX_COUNT);
    EXPECT_EQ(u.last_byte, nal_buf + NAL_MAX_COUNT - 1);
    EXPECT_EQ(Bytes(nal_buf, nal_buf + u.count), Bytes(longest.begin(), longest.begin() + NAL_MAX_COUNT));
    for (int i = NAL_MAX_COUNT; i < NAL_BUF_SIZE; ++i) EXPECT_EQ(nal_buf[i], 0) << i;
    // The rest of the long unit is passed over; the next unit is whole.
    testing::internal::CaptureStderr();
    // The 4467 bytes left over must neither come out as a unit of their own nor cause another
    // warning.
    ASSERT_EQ(get_next_nal_unit(&u), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(Bytes(nal_buf, nal_buf + u.count), after);
    EXPECT_EQ(get_next_nal_unit(&u), 0);
}

// Under whole_nal_units a unit longer than nal_buf goes whole to a heap buffer
// (emulation prevention removed there too), with zeros after it; a unit that
// fits goes back to nal_buf. The
// decoder's own rules cut the same units. Releasing it (h264_close does) puts
// the reader back on nal_buf.
TEST_F(Nal, LongUnitsWholeUnderTheStandardRulesCutByDefault)
{
    // The order matters: a long unit, then a small one that returns to nal_buf, then a long one
    // shorter than the first, and later one of 650000 bytes that exceeds all before it.
    const Bytes huge = unit_body(0x65, 400000), shorter_long = unit_body(0x41, 70000);
    const Bytes small = {0x41, 0x9a}, longest = unit_body(0x25, 650000);
    Bytes with_ep = cat({unit_body(0x65, 90000), {0, 0, 3, 1}, unit_body(0x11, 9000), {0, 0, 3}});
    // with_ep without its two 0x03 bytes: 99007 bytes become 99005.
    const Bytes ep_rbsp = cat({unit_body(0x65, 90000), {0, 0, 1}, unit_body(0x11, 9000), {0, 0}});
    const Bytes file = cat({kSc4, huge, kSc4, small, kSc4, shorter_long, kSc4, with_ep, kSc4, longest, kSc4, small});
    const std::vector<Bytes> whole = {huge, small, shorter_long, ep_rbsp, longest, small};
    for (bool standard : {true, false}) {
        SCOPED_TRACE(standard ? "standard rules" : "own rules");
        h264_set_standard(standard);
        testing::internal::CaptureStderr();
        ASSERT_GT(input_open(write_temp_file(file).c_str()), 0);
        nal_unit u;
        for (const Bytes &w : whole) {
            ASSERT_EQ(get_next_nal_unit(&u), 1);
            const bool fits = int(w.size()) <= NAL_MAX_COUNT;
            // The stripped form also serves for the own rules, which keep 0x03 bytes: the cut at
            // 65533 falls before the first 00 00 03, which stands at offset 90000.
            const Bytes want = standard ? w : Bytes(w.begin(), w.begin() + std::min<long>(long(w.size()), NAL_MAX_COUNT));
            EXPECT_EQ(u.count, int(want.size()));
            EXPECT_EQ(u.last_byte, nal_data + u.count - 1);
            // A buffer other than nal_buf is expected in just one case, a unit over the limit
            // under the standard rules.
            EXPECT_EQ(nal_data == nal_buf, fits || !standard);
            // At least three bytes have to follow the unit, and the loop below requires them to be
            // zero up to the buffer's end.
            ASSERT_GE(nal_data_size, u.count + 3);
            EXPECT_TRUE(Bytes(nal_data, nal_data + u.count) == want) << w.size() << " bytes";
            int nonzero = 0;
            for (int i = u.count; i < nal_data_size; ++i) nonzero += nal_data[i] != 0;
            EXPECT_EQ(nonzero, 0);
            nal_pos = u.count - 1;  // the last byte, then zeros past the buffer's end
            EXPECT_EQ(input_get_bits(8), want.back());
            // Of the first 25 bits, 16 lie in the buffer's last two bytes and 9 past its end; the
            // second read lies wholly past it. Both must give zero.
            nal_pos = nal_data_size - 2;
            EXPECT_EQ(input_get_bits(25), 0);
            EXPECT_EQ(input_get_bits(25), 0);
        }
        EXPECT_EQ(get_next_nal_unit(&u), 0);
        const std::string notices = testing::internal::GetCapturedStderr();
        const std::string cut = "get_next_nal_unit: NAL unit longer than 65533 bytes, cut to its first 65533\n";
        // Four of the six units are over the limit: huge, shorter_long, with_ep and longest.
        EXPECT_EQ(notices, standard ? "" : cut + cut + cut + cut);
        input_close();
        // Without this nal_data could still point to the heap buffer when the next round begins.
        nal_release();
        EXPECT_EQ(nal_data, nal_buf);
        EXPECT_EQ(nal_data_size, NAL_BUF_SIZE);
    }
}

TEST_F(Nal, UnitOfExactlyTheLimitIsWhole)
{
    // The boundary case of the limit: 65533 bytes come out whole, and no warning may be printed.
    Bytes unit = unit_body(0x65, NAL_MAX_COUNT);
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_unit_bytes(cat({kSc4, unit})), std::vector<Bytes>{unit});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Nal, EndOfStreamHoldsUntilRewind)
{
    Bytes a = {0x67, 1, 2}, b = {0x68, 3};
    // input_open returns the file's size, here 15 bytes, the two leading ones included.
    ASSERT_EQ(input_open(write_temp_file(cat({{7, 7}, kSc4, a, kSc4, b})).c_str()), 2 + 4 + 3 + 4 + 2);
    nal_unit u;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(get_next_nal_unit(&u), 1);
        EXPECT_EQ(Bytes(nal_buf, nal_buf + u.count), a);
        ASSERT_EQ(get_next_nal_unit(&u), 1);
        EXPECT_EQ(Bytes(nal_buf, nal_buf + u.count), b);
        EXPECT_EQ(get_next_nal_unit(&u), 0);
        // Asked twice, because the end has to be reported again on each further call until the
        // rewind.
        EXPECT_EQ(get_next_nal_unit(&u), 0);
        // Also runs after the second pass, so the file is closed while the reader stands at the
        // start of a stream with units in it.
        input_rewind();
    }
    input_close();
    EXPECT_EQ(get_next_nal_unit(&u), 0) << "no units from the ring of a closed file";
}

TEST_F(Nal, HeaderFieldsAreTakenAsTheyStand)
{
    // 0xff is 1 11 11111 in bits: forbidden bit 1, nal_ref_idc 3, type 31. 0x7c is 0 11 11100: 0,
    // 3 and 28. A set forbidden bit or a type of 0 does not make the reader drop the unit.
    Bytes file = cat({kSc4, {0xff, 0x10}, kSc4, {0x00, 0x20}, kSc4, {0x7c}});
    std::vector<Unit> got = read_units(write_temp_file(file));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].forbidden_zero_bit, 1);
    EXPECT_EQ(got[0].nal_ref_idc, 3);
    EXPECT_EQ(got[0].nal_unit_type, 31);
    EXPECT_EQ(got[1].forbidden_zero_bit, 0);
    EXPECT_EQ(got[1].nal_ref_idc, 0);
    EXPECT_EQ(got[1].nal_unit_type, 0);
    EXPECT_EQ(got[2].nal_ref_idc, 3);
    EXPECT_EQ(got[2].nal_unit_type, 28);
}

// ffmpeg's header fields for every NAL unit of the stream, in order.
std::vector<std::string> ffmpeg_unit_list()
{
    // Lines starting with # and empty lines are skipped. If the file cannot be opened the list is
    // empty, which the count of 85 in the test catches.
    std::ifstream in(testing_files::source_path("tests/data/nal/BASQP1_Sony_C.units"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    return lines;
}

// Writes the three fields with single spaces between them, in the form of the lines that
// ffmpeg_unit_list returns.
std::vector<std::string> header_list(const std::vector<Unit> &units)
{
    std::vector<std::string> lines;
    for (const Unit &u : units)
        lines.push_back(std::to_string(u.forbidden_zero_bit) + " " + std::to_string(u.nal_ref_idc) + " " +
                        std::to_string(u.nal_unit_type));
    return lines;
}

TEST_F(Nal, ConformanceStreamGivesFfmpegsUnits)
{
    const std::string path = testing_files::source_path("tests/data/nal/BASQP1_Sony_C.jsv");
    const Bytes file = testing_files::read_file(path);
    const std::vector<std::string> want = ffmpeg_unit_list();
    ASSERT_EQ(want.size(), 85u);
    // The file has to be longer than the ring, or reading it would never refill a half.
    ASSERT_GT(file.size(), size_t(RING_SIZE));
    std::vector<Unit> got = read_units(path);
    EXPECT_EQ(header_list(got), want);
    std::vector<Bytes> bytes;
    for (Unit &u : got) bytes.push_back(u.bytes);
    // The list from ffmpeg covers the header fields alone; the plain splitter checks the bytes of
    // the same units.
    EXPECT_EQ(bytes, reference_units(file, false, false));

    // The same stream with three-byte start codes after the first: one unit
    // under the reader's own rule, ffmpeg's units under H.264's.
    Bytes short_codes(file.begin(), file.begin() + 4);
    // Starts behind the first code, which keeps its four bytes so that the reader's own rule finds
    // one place to open a unit.
    for (size_t i = 4; i < file.size(); ++i) {
        if (i + 4 <= file.size() && std::equal(kSc4.begin(), kSc4.end(), file.begin() + long(i))) {
            append(short_codes, kSc3);
            // Three here and one from the loop pass the four bytes of the code that was replaced.
            i += 3;
        } else {
            short_codes.push_back(file[i]);
        }
    }
    std::string short_path = write_temp_file(short_codes);
    std::vector<Unit> one = read_units(short_path);
    ASSERT_EQ(one.size(), 1u);
    // Everything behind the first code is one unit, the later three-byte codes included.
    EXPECT_EQ(one[0].bytes, Bytes(short_codes.begin() + 4, short_codes.end()));
    set_rules(true, false);
    EXPECT_EQ(header_list(read_units(short_path)), want);
}

TEST_F(Nal, MoreRbspDataLooksAtTheBytePositionOnly)
{
    ASSERT_GT(input_open(write_temp_file(cat({kSc4, {0x65, 0xaa, 0x80}})).c_str()), 0);
    nal_unit u;
    ASSERT_EQ(get_next_nal_unit(&u), 1);
    ASSERT_EQ(u.count, 3);
    // The unit has 3 bytes. Position 2 is its last byte, 0x80, and still counts as more data at
    // any bit tried; from position 3 on the answer is 0, as more_rbsp_data does not look for the
    // stop bit.
    struct { int pos, bit, more; } cases[] = {
        {1, 0, 1}, {2, 0, 1}, {2, 1, 1}, {2, 7, 1}, {3, 0, 0}, {4, 0, 0}, {0, 0, 1},
    };
    for (auto c : cases) {
        nal_pos = c.pos;
        nal_bit = c.bit;
        EXPECT_EQ(more_rbsp_data(&u), c.more) << c.pos << "," << c.bit;
    }
    nal_pos = 2;
    nal_bit = 4;
    // Four bits from bit 4 end the byte, which moves the position to 3, equal to the count.
    input_step_bits(4);
    EXPECT_EQ(more_rbsp_data(&u), 0) << "stepping out of the last byte";
}

TEST(NalNames, FollowTheTypeTable)
{
    // Numbers outside 0 to 31, such as -1 and 1000, must give a name as well. The reserved range
    // is tried at both ends, 13 and 23, and once inside.
    struct { int type; const char *text; } cases[] = {
        {-1, "Unspecified"},
        {0, "Unspecified"},
        {1, "Coded slice of a non-IDR picture"},
        {2, "Coded slice data partition A"},
        {3, "Coded slice data partition B"},
        {4, "Coded slice data partition C"},
        {5, "Coded slice of an IDR picture"},
        {6, "Supplemental enhancement information (SEI)"},
        {7, "Sequence parameter set"},
        {8, "Picture parameter set"},
        {9, "Access unit delimiter"},
        {10, "End of sequence"},
        {11, "End of stream"},
        {12, "Filler data"},
        {13, "Reserved"},
        {20, "Reserved"},
        {23, "Reserved"},
        {24, "Unspecified"},
        {31, "Unspecified"},
        {1000, "Unspecified"},
    };
    for (auto c : cases) EXPECT_STREQ(_str_nal_unit_type(c.type), c.text) << c.type;
}

// input_open's failures: each leaves no file open, so the next open works.
class InputOpen : public Nal {
protected:
    // Returns what input_open printed, so that each caller can compare the whole message. A failed
    // open must leave input_fd null and input_size 0.
    std::string open_failure(const std::string &path)
    {
        testing::internal::CaptureStderr();
        EXPECT_EQ(input_open(path.c_str()), 0) << path;
        EXPECT_EQ(input_fd, nullptr);
        EXPECT_EQ(input_size, 0);
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(InputOpen, FailuresReportAndLeaveNoFileOpen)
{
    const std::string good = write_temp_file(cat({kSc4, {0x65, 1}}));
    const std::string dir = std::filesystem::path(good).parent_path().string();
    // The messages are the path followed by the system's text for the error; the empty file
    // further down has a text of its own.
    EXPECT_EQ(open_failure(dir + "/no-such-file.264"), "input_open: " + dir + "/no-such-file.264: No such file or directory\n");
    EXPECT_EQ(open_failure(dir), "input_open: " + dir + ": Is a directory\n");
    EXPECT_EQ(open_failure(good + "/below-a-file"), "input_open: " + good + "/below-a-file: Not a directory\n");
    const std::string empty = write_temp_file({});
    EXPECT_EQ(open_failure(empty), "input_open: " + empty + ": empty file\n");
    // Opening works after the four failures, and the size is 4 + 2 bytes.
    EXPECT_EQ(input_open(good.c_str()), 6);
}

TEST_F(InputOpen, UnreadableFile)
{
    // Permissions do not stop root, so the open would succeed and the expected failure could not
    // be seen.
    if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
    std::string path = write_temp_file(cat({kSc4, {0x65}}));
    std::filesystem::permissions(path, std::filesystem::perms::none);
    EXPECT_EQ(open_failure(path), "input_open: " + path + ": Permission denied\n");
}

TEST_F(InputOpen, SecondOpenLeavesTheFirstFileAlone)
{
    const Bytes a = {0x67, 5, 6};
    ASSERT_EQ(input_open(write_temp_file(cat({kSc4, a})).c_str()), 7);
    // Kept to show that the refused open neither replaces nor closes the stream in use.
    FILE *first = input_fd;
    testing::internal::CaptureStderr();
    EXPECT_EQ(input_open(write_temp_file(cat({kSc4, {0x68, 9, 9, 9}})).c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "input_open: file already opened\n");
    EXPECT_EQ(input_fd, first);
    EXPECT_EQ(input_size, 7);
    nal_unit u;
    // The unit comes from the first file, so the ring and the read position were left alone too.
    ASSERT_EQ(get_next_nal_unit(&u), 1);
    EXPECT_EQ(Bytes(nal_buf, nal_buf + u.count), a);
}

TEST_F(InputOpen, RewindAndCloseWithoutAFile)
{
    testing::internal::CaptureStderr();
    input_rewind();
    input_close();
    input_close();
    // One line in all: rewinding reports the missing file, while closing, even twice, prints
    // nothing.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "input_rewind called, but no file opened!\n");
}

// Sparse files past 2 GiB and past 4 GiB: the size is measured in 64 bits
// and handed back clamped; the stream at their start still reads.
TEST_F(InputOpen, FilesPastTwoGigabytes)
{
    const Bytes a = {0x67, 0x42, 0x00, 0x1e};
    // Both sizes exceed INT32_MAX. The second has 100 in its low 32 bits, so a size cut to 32 bits
    // would look like that of a small file.
    for (int64_t size : {int64_t(3) << 30, (int64_t(4) << 30) + 100}) {
        SCOPED_TRACE(size);
        std::string path = write_temp_file(cat({kSc4, a}));
        // Extends the file with a hole that reads as zeros. These end the unit right after 0x1e,
        // while the single zero inside it stays.
        ASSERT_EQ(truncate(path.c_str(), off_t(size)), 0);
        ASSERT_EQ(input_open(path.c_str()), INT32_MAX);
        EXPECT_EQ(input_size, size);
        nal_unit u;
        ASSERT_EQ(get_next_nal_unit(&u), 1);
        EXPECT_EQ(Bytes(nal_buf, nal_buf + u.count), a);
        // Closed before the file is removed and before the next size is opened.
        input_close();
        std::filesystem::remove(path);
    }
}

// _test_nal reads ../streams/in.264 from the working folder.
class TestNal : public Nal {
protected:
    void SetUp() override
    {
        Nal::SetUp();
        saved_cwd_ = std::filesystem::current_path();
        // The temporary file serves for its unused name: it is removed and a folder made in its
        // place. With base_/run as the working folder, ../streams is base_/streams.
        base_ = std::filesystem::path(write_temp_file({}, ".dir"));
        std::filesystem::remove(base_);
        std::filesystem::create_directories(base_ / "run");
        std::filesystem::current_path(base_ / "run");
    }
    void TearDown() override
    {
        // The working folder lies inside base_, so it is left before base_ is removed.
        std::filesystem::current_path(saved_cwd_);
        std::filesystem::remove_all(base_);
        Nal::TearDown();
    }
    std::filesystem::path base_, saved_cwd_;
};

TEST_F(TestNal, ListsEveryUnit)
{
    std::filesystem::create_directories(base_ / "streams");
    // The last header, 0xe6, is 1 11 00110 in bits: forbidden bit 1, nal_ref_idc 3, type 6. Its
    // two zeros belong to no unit, so the count is 1. The third unit keeps its 0x03 and counts 5.
    Bytes file = cat({kSc4, {0x67, 1, 2, 3}, kSc4, {0x68, 4}, kSc4, {0x65, 0, 0, 3, 5}, kSc4, {0xe6, 0, 0}});
    // The stream object is a temporary that ends with this statement, so the file is written and
    // closed before _test_nal opens it.
    std::ofstream(base_ / "streams" / "in.264", std::ios::binary)
        .write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
    testing::internal::CaptureStdout();
    int rc = _test_nal();
    // Pushes out what stdio still buffers, so that the captured text is complete.
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out,
              "1: count=4 zero=0 ref_idc=3 type: Sequence parameter set\n"
              "2: count=2 zero=0 ref_idc=3 type: Picture parameter set\n"
              "3: count=5 zero=0 ref_idc=3 type: Coded slice of an IDR picture\n"
              "4: count=1 zero=1 ref_idc=3 type: Supplemental enhancement information (SEI)\n");
    EXPECT_EQ(input_fd, nullptr);
}

TEST_F(TestNal, FailsWithoutTheStream)
{
    testing::internal::CaptureStderr();
    // The fixture makes run but not streams, so the open fails and the result is 1. The message is
    // compared up to the system's error text.
    EXPECT_EQ(_test_nal(), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("input_open: ../streams/in.264: "), std::string::npos);
}

}  // namespace
