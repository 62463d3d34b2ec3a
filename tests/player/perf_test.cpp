// The time-stamp-counter profiler: off by default, slots by label address,
// and the summary table's shape and shares.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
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
    // The summary closed the running interval on the null label's slot.
    EXPECT_EQ(perf_current, &perf_data[749]);
    EXPECT_EQ(perf_data[749].label, nullptr);
}

TEST(Perf, LabelsOneKilobyteApartShareASlot)
{
    perf_enable();
    char *base = label_pool();
    char *a = strcpy(base, "earlier"), *b = strcpy(base + 1024, "later");
    ASSERT_EQ(slot_of(a), slot_of(b));
    perf_enter(a);
    spin();
    perf_enter(b);
    spin();
    std::vector<table_line> lines = parse_table(summarize());
    const uint64_t both = perf_data[slot_of(a)].cycles;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].label, "later");
    EXPECT_EQ(lines[0].cycles, double(both));
    EXPECT_EQ(lines[0].share, 100.0);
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
