// The time-stamp-counter profiler: off by default, slots by label address
// (colliding ones included),
// and the summary table's shape and shares.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "perf.h"

namespace {

struct table_line {
    double cycles, share;
    std::string label;
};

// Spaces, then digits, then optionally '.' and exactly decimals more digits.
bool right_aligned_number(const std::string &t, int decimals)
{
    size_t i = t.find_first_not_of(' ');
    if (i == std::string::npos) return false;
    std::string digits = t.substr(i);
    size_t dot = digits.find('.');
    if (decimals == 0 ? dot != std::string::npos : dot + 1 + decimals != digits.size()) return false;
    if (dot != std::string::npos) digits.erase(dot, 1);
    return !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
}

// Parses the summary, "%20.0f |%6.2f%% | %s" per line; fails the test on a
// line of another shape.
std::vector<table_line> parse_table(const std::string &text)
{
    std::vector<table_line> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const bool framed = line.size() >= 33 && line.compare(20, 2, " |") == 0 &&
                            line.compare(28, 4, "% | ") == 0;
        const std::string cycles = framed ? line.substr(0, 20) : "", share = framed ? line.substr(22, 6) : "";
        if (!framed || !right_aligned_number(cycles, 0) || !right_aligned_number(share, 2)) {
            ADD_FAILURE() << "bad line: '" << line << "'";
            continue;
        }
        lines.push_back({std::stod(cycles), std::stod(share), line.substr(32)});
    }
    return lines;
}

std::string summarize()
{
    testing::internal::CaptureStdout();
    perf_summarize();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

void spin()
{
    volatile uint64_t sink = 0;
    for (int i = 0; i < 200000; ++i) sink = sink + i;
}

int slot_of(const char *label) { return int(((uint32_t)(uintptr_t)label + 322395885u) & 1023); }

// Label texts at chosen distances: a pool whose base sits at address offset 100
// within 1024, away from the slot of the null label.
char *label_pool()
{
    static char pool[4096];
    char *base = pool;
    while (((uintptr_t)base & 1023) != 100) ++base;
    return base;
}

// Runs first in its own process (each test does under ctest).
TEST(Perf, OffDoesNothing)
{
    ASSERT_EQ(perf_data, nullptr);
    perf_enter("ignored");
    EXPECT_EQ(perf_current, nullptr);
    EXPECT_EQ(perf_last_clock, 0u);
    EXPECT_EQ(summarize(), "");
}

TEST(Perf, LabelsCountSeparatelyAndSharesAddUp)
{
    perf_enable();
    ASSERT_NE(perf_data, nullptr);
    char *base = label_pool();
    const char *names[] = {"first", "second", "third"};
    char *labels[3];
    for (int i = 0; i < 3; ++i) labels[i] = strcpy(base + 40 * i, names[i]);
    for (int round = 0; round < 3; ++round)
        for (char *l : labels) {
            perf_enter(l);
            spin();
        }
    std::vector<table_line> lines = parse_table(summarize());
    ASSERT_EQ(lines.size(), 3u);
    double total = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].label, names[i]) << "lines come in slot order";
        EXPECT_GT(lines[i].cycles, 0);
        total += lines[i].share;
    }
    EXPECT_NEAR(total, 100.0, 0.02);
    // The summary closed the running interval without taking a slot.
    EXPECT_EQ(perf_current, nullptr);
    int used = 0;
    for (int i = 0; i < PERF_SLOTS; ++i) used += perf_data[i].label != nullptr;
    EXPECT_EQ(used, 3);
}

// Labels whose addresses hash alike, placed on purpose so that the test does
// not depend on where the linker puts the decoder's labels: two and three of
// them in one slot, one in the slot of the null label that closes the running
// interval. Each keeps its own line, and the shares add up to 100 %.
TEST(Perf, LabelsInOneSlotKeepTheirOwnLines)
{
    static char pool[7 * 1024];
    char *base = pool;
    while (slot_of(base) != 749 - 2) ++base;  // two bytes before the null label's slot
    struct placed {
        int offset;
        const char *text;
    };
    // Offsets a multiple of 1024 apart share a slot; 1 and 2 are the next slots.
    const placed labels[] = {
        {0, "a"}, {1024, "b"}, {2048, "c"},  // one slot, three labels
        {4096 + 2, "null"},                  // the null label's slot
        {5120 + 2, "d"},                     // the same slot as "null"
        {3072 + 1, "e"},                     // the slot that "b" probed into
    };
    ASSERT_EQ(slot_of(nullptr), 749);
    for (const placed &p : labels) strcpy(base + p.offset, p.text);
    ASSERT_EQ(slot_of(base + 1024), slot_of(base));
    ASSERT_EQ(slot_of(base + 4096 + 2), slot_of(nullptr));
    perf_enable();
    for (int round = 0; round < 2; ++round)
        for (const placed &p : labels) {
            perf_enter(base + p.offset);
            spin();
        }
    std::vector<table_line> lines = parse_table(summarize());
    ASSERT_EQ(lines.size(), std::size(labels));
    double total = 0;
    for (const placed &p : labels) {
        int found = 0;
        for (const table_line &l : lines)
            if (l.label == p.text) {
                ++found;
                EXPECT_GT(l.cycles, 0) << p.text;
                total += l.share;
            }
        EXPECT_EQ(found, 1) << p.text;
    }
    // Each share is printed to 0.01: six of them may add up to 0.03 off.
    EXPECT_NEAR(total, 100.0, 0.005 * double(lines.size()) + 1e-9);
}

// Equal texts at different addresses (as one text in two object files can
// be) are one line with both counts.
TEST(Perf, EqualTextsAtTwoAddressesAreOneLine)
{
    perf_enable();
    char *base = label_pool();
    char *a = strcpy(base, "stage"), *b = strcpy(base + 300, "stage"), *c = strcpy(base + 600, "other");
    for (char *l : {a, b, c}) {
        perf_enter(l);
        spin();
    }
    std::vector<table_line> lines = parse_table(summarize());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].label, "stage");
    EXPECT_EQ(lines[1].label, "other");
    uint64_t stage = 0;
    for (int i = 0; i < PERF_SLOTS; ++i)
        if (perf_data[i].label == a || perf_data[i].label == b) stage += perf_data[i].cycles;
    EXPECT_EQ(lines[0].cycles, double(stage));
    EXPECT_NEAR(lines[0].share + lines[1].share, 100.0, 0.02);
}

// A label entered once and never left runs up to the summary.
TEST(Perf, OpenIntervalIsChargedBySummary)
{
    perf_enable();
    char *only = strcpy(label_pool(), "only");
    perf_enter(only);
    ASSERT_EQ(perf_data[slot_of(only)].cycles, 0u);
    spin();
    std::vector<table_line> lines = parse_table(summarize());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_GT(lines[0].cycles, 0);
    EXPECT_EQ(lines[0].share, 100.0);
}

TEST(Perf, DiagnosticSleepsTwoThirdsToOneThird)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(_test_perf(), 0);
    fflush(stdout);
    std::vector<table_line> lines = parse_table(testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), 2u);
    for (const auto &l : lines) {
        if (l.label == "2 sec. sleep") EXPECT_NEAR(l.share, 66.67, 10);
        else if (l.label == "1 sec. sleep") EXPECT_NEAR(l.share, 33.33, 10);
        else ADD_FAILURE() << "unexpected label " << l.label;
    }
    EXPECT_NEAR(lines[0].share + lines[1].share, 100.0, 0.02);
}

}  // namespace
