// The viewer's seeking keys, title and halved window, end to end in a real X
// window: a private Xvfb server, keys sent with xdotool, screenshots with
// ImageMagick's import compared pixel by pixel with the decoder's pictures
// (checked against ffmpeg's MD5s) put through a plain form of the RGB565
// formula. Skipped where Xvfb, xdotool or import is missing.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "main.h"
#include "picture_index.h"
#include "picture_hash.h"
#include "player_rgb565.h"
#include "rules.h"
#include "tempfile.h"
#include "x_session.h"

namespace {

using namespace std::chrono_literals;
using picture = std::vector<uint16_t>;

// x264 Baseline, 176x144 at 25 pictures per second, 300 pictures, an IDR
// picture every 12 (1, 13, ..., 241, ..., 289); its .md5 holds ffmpeg's MD5
// of each picture.
const std::string kStream = CORVINA_SOURCE_DIR "/tests/data/player/x264-keyint12-qcif";
const std::string kOwnRulesStream = CORVINA_SOURCE_DIR "/tests/data/player/SVA_NL1_B.264";
const std::string kPlayer = CORVINA_BINARY_DIR "/corvina";
constexpr int kWidth = 176, kHeight = 144;

using x_session::shell;
using x_session::slurp;
using x_session::wait_exit;

// The window pixel (x, y) of a picture enlarged zoom times and then halved:
// the rounded mean luma of the four enlarged pixels it covers, the colour of
// the top left one.
template <typename Frame>
uint16_t halved_pixel(const Frame &f, int x, int y, int zoom)
{
    const int x0 = 2 * x / zoom, x1 = (2 * x + 1) / zoom, y0 = 2 * y / zoom, y1 = (2 * y + 1) / zoom;
    const int sum = f.L[y0 * f.Lpitch + x0] + f.L[y0 * f.Lpitch + x1] + f.L[y1 * f.Lpitch + x0] +
                    f.L[y1 * f.Lpitch + x1];
    return player_reference::rgb565((sum + 2) / 4, f.C[0][(y0 / 2) * f.Cpitch + x0 / 2],
                                    f.C[1][(y0 / 2) * f.Cpitch + x0 / 2]);
}

// The pictures numbered in `numbers` (from 1, ascending) as a window of
// zoom (halved: at half that size) shows them; empty unless each picture's
// MD5 is the one md5s gives (when given).
std::vector<picture> pictures_of(const std::string &stream, bool standard, const std::vector<int> &numbers,
                                 int zoom, bool halved, const std::vector<std::string> &md5s = {})
{
    std::vector<picture> out;
    h264_set_standard(standard);
    if (h264_open(stream.c_str()) == (kHeight << 16 | kWidth)) {
        size_t next = 0;
        for (int n = 1; next < numbers.size(); ++n) {
            const frame *f = h264_decode_frame(0);
            if (!f) break;
            if (n != numbers[next]) continue;
            if (size_t(n) <= md5s.size() && test_frames::picture_md5(f) != md5s[size_t(n) - 1]) break;
            picture p;
            const int w = halved ? kWidth * zoom / 2 : kWidth * zoom, h = halved ? kHeight * zoom / 2 : kHeight * zoom;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    p.push_back(halved ? halved_pixel(*f, x, y, zoom) : player_reference::window_pixel(*f, x, y, zoom));
            out.push_back(p);
            ++next;
        }
        h264_close();
    }
    h264_set_standard(0);
    return out;
}

std::vector<std::string> ffmpeg_md5s()
{
    std::vector<std::string> md5s;
    std::istringstream lines(slurp(kStream + ".md5"));
    for (std::string line; std::getline(lines, line);) md5s.push_back(line);
    return md5s;
}

class PlayerSeek : public ::testing::Test {
protected:
    static pid_t xvfb_;
    static std::string display_;

    static void SetUpTestSuite() { x_session::start_xvfb(300 + getpid() % 200, &xvfb_, &display_); }
    static void TearDownTestSuite() { x_session::stop_xvfb(&xvfb_); }

    void SetUp() override
    {
        if (!xvfb_) GTEST_SKIP() << "no Xvfb, xdotool or import";
        char tmpl[] = "/tmp/corvina-seek-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        FILE *supp = fopen((dir_ + "/lsan-x11.supp").c_str(), "w");
        ASSERT_NE(supp, nullptr);
        fputs("leak:libX11.so\n", supp);
        fclose(supp);
    }
    void TearDown() override
    {
        if (player_ > 0 && wait_exit(player_, 0ms) < 0) {
            kill(player_, SIGKILL);
            wait_exit(player_, 2000ms);
        }
        if (!dir_.empty()) system(("rm -rf " + dir_).c_str());
    }

    // Starts the player on a copy of stream named as (clip.264 unless given)
    // and finds its window.
    void start(const std::string &stream, std::vector<std::string> args, const std::string &as = "clip.264")
    {
        ASSERT_EQ(system(("cp " + stream + " " + dir_ + "/" + as).c_str()), 0);
        args.insert(args.begin(), kPlayer);
        args.push_back(as);
        player_ = x_session::spawn_player(args, dir_, display_, "suppressions=lsan-x11.supp:print_suppressions=0");
        ASSERT_GT(player_, 0);
        // Up to half a minute: a sanitizer build on a busy machine is slow to map its window.
        for (int i = 0; i < 600 && window_.empty(); ++i) {
            std::string ids = shell(display_, "xdotool search --name '^" + escaped(as) + "$'");
            if (!ids.empty()) window_ = ids.substr(0, ids.find('\n'));
            else std::this_thread::sleep_for(50ms);
        }
        ASSERT_FALSE(window_.empty()) << "no window titled " << as << "; stderr: " << slurp(dir_ + "/err");
    }

    // A file name as a regular expression that matches it alone.
    static std::string escaped(const std::string &name)
    {
        std::string out;
        for (char c : name) {
            if (c == '.') out += '\\';
            out += c;
        }
        return out;
    }

    void key(const char *name) { shell(display_, "xdotool key --window " + window_ + " " + name); }

    picture screenshot(int width, int height)
    {
        std::string file = dir_ + "/shot.rgb";
        unlink(file.c_str());
        shell(display_, "import -window " + window_ + " -depth 8 rgb:" + file);
        struct stat st;
        std::vector<uint8_t> rgb = stat(file.c_str(), &st) == 0 ? testing_files::read_file(file) : std::vector<uint8_t>{};
        picture p;
        if (rgb.size() != size_t(width) * height * 3) return p;
        for (size_t i = 0; i < rgb.size(); i += 3)
            p.push_back(uint16_t((rgb[i] >> 3) << 11 | (rgb[i + 1] >> 2) << 5 | rgb[i + 2] >> 3));
        return p;
    }

    bool shows(const picture &want, int width, int height)
    {
        for (int i = 0; i < 50; ++i) {
            if (screenshot(width, height) == want) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // Polls until the window's title is want; the last title seen otherwise.
    std::string titled(const std::string &want)
    {
        std::string title;
        for (int i = 0; i < 50; ++i) {
            title = shell(display_, "xdotool getwindowname " + window_);
            if (!title.empty() && title.back() == '\n') title.pop_back();
            if (title == want) break;
            std::this_thread::sleep_for(100ms);
        }
        return title;
    }

    void quit_and_expect_normal_end()
    {
        key("q");
        EXPECT_EQ(wait_exit(player_, 5000ms), 0) << "stderr: " << slurp(dir_ + "/err");
        EXPECT_TRUE(slurp(dir_ + "/out").ends_with("\nDecoding done.\n"));
    }

    std::string dir_, window_;
    pid_t player_ = 0;
};

pid_t PlayerSeek::xvfb_;
std::string PlayerSeek::display_;

// Under H.264's rules, paused on picture 1: Right asks for picture 251 (10 s
// at 25 per second) and lands on the IDR picture before it, 241; Left from
// there lands on 1, Up on 289 (the last I picture), Home on 1. Each shown is
// ffmpeg's picture, and the title names it.
TEST_F(PlayerSeek, StandardRulesLandOnTheIPictureBefore)
{
    const std::vector<std::string> md5s = ffmpeg_md5s();
    ASSERT_EQ(md5s.size(), 300u);
    std::vector<picture> want = pictures_of(kStream + ".264", true, {1, 241, 242, 289}, 1, false, md5s);
    ASSERT_EQ(want.size(), 4u) << "the decoder's pictures are not ffmpeg's";
    ASSERT_NO_FATAL_FAILURE(start(kStream + ".264", {"-standard", "-fps", "0"}));
    EXPECT_TRUE(shows(want[0], kWidth, kHeight)) << "first picture not shown";
    struct step {
        const char *key;
        size_t shown;
        const char *title;
    };
    const step steps[] = {
        {"Right", 1, "clip.264 - picture 241 - 0:09.60"}, {"Return", 2, "clip.264 - picture 242 - 0:09.64"},
        {"Left", 0, "clip.264 - picture 1 - 0:00.00"},    {"Up", 3, "clip.264 - picture 289 - 0:11.52"},
        {"Down", 0, "clip.264 - picture 1 - 0:00.00"},    {"Right", 1, "clip.264 - picture 241 - 0:09.60"},
        {"Home", 0, "clip.264 - picture 1 - 0:00.00"},
    };
    for (const step &s : steps) {
        SCOPED_TRACE(std::string(s.key) + " to " + s.title);
        key(s.key);
        EXPECT_EQ(titled(s.title), s.title);
        EXPECT_TRUE(shows(want[s.shown], kWidth, kHeight));
    }
    quit_and_expect_normal_end();
    EXPECT_NE(slurp(dir_ + "/out").find("Frame 241: I-Slice"), std::string::npos);
}

// x264 High, 96x64 at 5 pictures per second, 100 pictures with runs of 3 B
// pictures (a pyramid) and an IDR picture every 20, muxed by ffmpeg:
//   ffmpeg -f lavfi -i testsrc2=size=96x64:rate=5 -frames:v 100 -c:v libx264
//     -profile:v high -preset medium -crf 40 -pix_fmt yuv420p -movflags +faststart
//     -x264-params keyint=20:min-keyint=20:scenecut=0:bframes=3:b-pyramid=normal
const std::string kContainerStream = CORVINA_SOURCE_DIR "/tests/data/player/x264-high-b3-keyint20.mp4";
constexpr int kBoxWidth = 96, kBoxHeight = 64;

// A picture's planes as the plain RGB565 form reads them.
struct yuv_view {
    const uint8_t *L;
    const uint8_t *C[2];
    int Lpitch, Cpitch;
};

// Every picture of a file as ffmpeg decodes it (none repeated or dropped for
// the frame rate), as a window of zoom 1 shows it.
std::vector<picture> ffmpeg_pictures(const std::string &file, int width, int height)
{
    std::vector<picture> out;
    FILE *p = popen(("ffmpeg -v error -i '" + file + "' -vsync passthrough -f rawvideo -pix_fmt yuv420p -").c_str(), "r");
    if (!p) return out;
    const size_t luma = size_t(width) * height, chroma = luma / 4;
    std::vector<uint8_t> yuv(luma + 2 * chroma);
    while (fread(yuv.data(), 1, yuv.size(), p) == yuv.size()) {
        const yuv_view v{yuv.data(), {yuv.data() + luma, yuv.data() + luma + chroma}, width, width / 2};
        picture pic;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) pic.push_back(player_reference::window_pixel(v, x, y, 1));
        out.push_back(pic);
    }
    pclose(p);
    return out;
}

// The numbers (from 1, in output order) of the pictures ffmpeg calls key pictures.
std::vector<int> ffmpeg_key_pictures(const std::string &file)
{
    std::vector<int> keys;
    std::istringstream lines(
        shell("", "ffprobe -v error -select_streams v -show_entries frame=key_frame -of csv=p=0 '" + file + "'"));
    int n = 0;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) {
            ++n;
            if (line[0] == '1') keys.push_back(n);
        }
    return keys;
}

// A container file under H.264's rules, through the container's seek, and
// the same stream in MOV, Matroska, MPEG-TS and FLV (remuxed by ffmpeg), and
// raw under -standard (its seeks through the index of I pictures): each
// seeking key lands on the last key picture at or before its target time,
// from the container's timestamps (Right from 0 s asks for 10 s and lands
// on picture 41 at 8 s; Up from 16 s finds no later key picture and stays),
// and shows ffmpeg's picture there. The title counts in output order: the
// picture after 41 is the B picture 42, at 8.2 s.
TEST_F(PlayerSeek, ContainerSeeksLandOnTheKeyPictureBefore)
{
    if (system("{ command -v ffmpeg && command -v ffprobe; } >/dev/null") != 0) GTEST_SKIP() << "no ffmpeg";
    struct step {
        const char *key;
        int shown;
        const char *time;
    };
    const step steps[] = {
        {"Right", 41, "0:08.00"}, {"Return", 42, "0:08.20"}, {"Right", 81, "0:16.00"},
        {"Up", 81, "0:16.00"},    {"Return", 82, "0:16.20"}, {"Left", 21, "0:04.00"},
        {"Down", 1, "0:00.00"},   {"Right", 41, "0:08.00"},  {"Home", 1, "0:00.00"},
    };
    for (const std::string ext : {"mp4", "mov", "mkv", "ts", "flv", "264"}) {
        SCOPED_TRACE(ext);
        const std::string file = dir_ + "/source." + ext;
        const bool raw = ext == "264";
        const std::string as_raw = raw ? " -bsf:v h264_mp4toannexb -f h264" : "";
        ASSERT_EQ(system(("ffmpeg -v error -i " + kContainerStream + " -c copy" + as_raw + " " + file).c_str()), 0);
        ASSERT_EQ(ffmpeg_key_pictures(file), (std::vector<int>{1, 21, 41, 61, 81}));
        const std::vector<picture> want = ffmpeg_pictures(file, kBoxWidth, kBoxHeight);
        ASSERT_EQ(want.size(), 100u);
        const std::string name = "clip." + ext;
        ASSERT_NO_FATAL_FAILURE(start(file, raw ? std::vector<std::string>{"-standard", "-fps", "0"}
                                                : std::vector<std::string>{"-fps", "0"}, name));
        EXPECT_TRUE(shows(want[0], kBoxWidth, kBoxHeight)) << "first picture not shown";
        for (const step &s : steps) {
            const std::string title = name + " - picture " + std::to_string(s.shown) + " - " + s.time;
            SCOPED_TRACE(std::string(s.key) + " to " + title);
            key(s.key);
            EXPECT_EQ(titled(title), title);
            EXPECT_TRUE(shows(want[size_t(s.shown) - 1], kBoxWidth, kBoxHeight));
        }
        quit_and_expect_normal_end();
        const std::string out = slurp(dir_ + "/out");
        EXPECT_NE(out.find("Frame  41: I-Slice"), std::string::npos);
        EXPECT_NE(out.find("Frame  42: B-Slice"), std::string::npos);
        window_.clear();
    }
}

// The x264 Main and High files of tests/data/containers (176x144, 25 per
// second, B pictures; the MP4 and MOV ones begin with pictures their edit
// list hides) in a window: stepped with Return, then Right goes past their
// end and lands on their last key picture, as ffprobe names it, and Home
// goes back to the first picture shown. Each shown is ffmpeg's.
TEST_F(PlayerSeek, ContainerFilesPlayAndSeekToTheirLastKeyPicture)
{
    if (system("{ command -v ffmpeg && command -v ffprobe; } >/dev/null") != 0) GTEST_SKIP() << "no ffmpeg";
    for (const std::string name : {"main.mp4", "main.mov", "main.mkv", "main.ts", "main.flv", "high.mp4", "high.mov",
                                   "high.mkv", "high.ts", "high.flv"}) {
        SCOPED_TRACE(name);
        const std::string file = CORVINA_SOURCE_DIR "/tests/data/containers/" + name;
        const std::vector<picture> want = ffmpeg_pictures(file, kWidth, kHeight);
        const std::vector<int> keys = ffmpeg_key_pictures(file);
        ASSERT_GE(want.size(), 10u);
        ASSERT_FALSE(keys.empty());
        const int last = keys.back();
        ASSERT_GT(last, 2) << "Right from picture 2 would stay";
        const std::string as = "clip." + name.substr(name.find('.') + 1);
        ASSERT_NO_FATAL_FAILURE(start(file, {"-fps", "0"}, as));
        EXPECT_TRUE(shows(want[0], kWidth, kHeight)) << "first picture not shown";
        key("Return");
        EXPECT_TRUE(shows(want[1], kWidth, kHeight));
        key("Right");
        char title[128];
        snprintf(title, sizeof title, "%s - picture %d - 0:00.%02d", as.c_str(), last, (last - 1) * 4);
        EXPECT_EQ(titled(title), title);
        EXPECT_TRUE(shows(want[size_t(last) - 1], kWidth, kHeight)) << "not the last key picture";
        key("Return");
        EXPECT_TRUE(shows(want[size_t(last)], kWidth, kHeight));
        key("Home");
        EXPECT_EQ(titled(as + " - picture 1 - 0:00.00"), as + " - picture 1 - 0:00.00");
        EXPECT_TRUE(shows(want[0], kWidth, kHeight));
        quit_and_expect_normal_end();
        window_.clear();
    }
}

// Under the decoder's own rules the reader rewinds only to the start: a seek
// decodes every picture up to its target, so it lands on the picture itself,
// and past the end on the last one (the stream has 17).
TEST_F(PlayerSeek, OwnRulesLandOnThePictureItself)
{
    std::vector<picture> want = pictures_of(kOwnRulesStream, false, {1, 2, 17}, 1, false);
    ASSERT_EQ(want.size(), 3u);
    ASSERT_NO_FATAL_FAILURE(start(kOwnRulesStream, {"-fps", "0"}));
    EXPECT_TRUE(shows(want[0], kWidth, kHeight));
    key("Right");
    EXPECT_EQ(titled("clip.264 - picture 17 - 0:00.64"), "clip.264 - picture 17 - 0:00.64");
    EXPECT_TRUE(shows(want[2], kWidth, kHeight));
    key("Home");
    EXPECT_EQ(titled("clip.264 - picture 1 - 0:00.00"), "clip.264 - picture 1 - 0:00.00");
    EXPECT_TRUE(shows(want[0], kWidth, kHeight));
    key("Return");
    EXPECT_TRUE(shows(want[1], kWidth, kHeight));
    quit_and_expect_normal_end();
}

// Under H.264's rules a window larger than the 1024x768 screen is shown
// halved, said once on standard error: an even zoom halves exactly, an odd
// one averages the luma of the pixels each window pixel covers.
TEST_F(PlayerSeek, StandardRulesHalveAWindowLargerThanTheScreen)
{
    const std::vector<std::string> md5s = ffmpeg_md5s();
    for (int zoom : {6, 7}) {
        SCOPED_TRACE("zoom " + std::to_string(zoom));
        const int w = kWidth * zoom / 2, h = kHeight * zoom / 2;
        std::vector<picture> want = pictures_of(kStream + ".264", true, {1}, zoom, true, md5s);
        ASSERT_EQ(want.size(), 1u);
        ASSERT_NO_FATAL_FAILURE(start(kStream + ".264", {"-standard", "-fps", "0", "-zoom", std::to_string(zoom)}));
        EXPECT_TRUE(shows(want[0], w, h)) << "picture not shown halved";
        quit_and_expect_normal_end();
        const std::string sizes = std::to_string(kWidth * zoom) + "x" + std::to_string(kHeight * zoom);
        EXPECT_EQ(slurp(dir_ + "/err"), kPlayer + ": " + sizes + " does not fit the 1024x768 screen, shown halved as " +
                                            std::to_string(w) + "x" + std::to_string(h) + "\n");
        EXPECT_TRUE(slurp(dir_ + "/out").starts_with("H.264 stream: 176x144, zooming to " + sizes + "\n"));
        window_.clear();
    }
}

// The index of the keyint-12 stream, against what x264 was told to write:
// an IDR picture every 12, each offset at a start code of an IDR slice, and
// the stream's first two units (its SPS and PPS) as the sets before each.
TEST(PictureIndex, FindsEveryIdrPictureOfTheStream)
{
    const std::vector<uint8_t> bytes = testing_files::read_file(kStream + ".264");
    picture_index x;
    ASSERT_TRUE(picture_index_open(&x, (kStream + ".264").c_str()));
    const picture_index::entry *e = picture_index_find(&x, 251);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->number, 241);
    EXPECT_FALSE(x.done) << "scanned past what the seek needed";
    picture_index_scan(&x, 1 << 30);
    EXPECT_TRUE(x.done);
    EXPECT_EQ(x.pictures, 300);
    ASSERT_EQ(x.entries.size(), 25u);
    ASSERT_EQ(x.sets.size(), 2u);
    EXPECT_EQ(x.sets[0][0], 0x67);
    EXPECT_EQ(x.sets[1][0], 0x68);
    // The SPS as the file holds it: after the first start code, up to the next.
    ASSERT_GT(bytes.size(), 4 + x.sets[0].size() + 4);
    EXPECT_TRUE(std::equal(x.sets[0].begin(), x.sets[0].end(), bytes.begin() + 4));
    EXPECT_EQ(bytes[4 + x.sets[0].size() + 3], 1);
    for (size_t i = 0; i < x.entries.size(); ++i) {
        const picture_index::entry &en = x.entries[i];
        EXPECT_EQ(en.number, int(12 * i + 1));
        EXPECT_EQ(en.sets, 2u);
        ASSERT_LT(size_t(en.offset) + 4, bytes.size());
        const size_t at = size_t(en.offset) + (bytes[size_t(en.offset) + 2] == 1 ? 3 : 4);
        EXPECT_EQ(bytes[at - 1], 1) << "picture " << en.number;
        EXPECT_EQ(bytes[at] & 31, 5) << "picture " << en.number;
    }
    picture_index_close(&x);
}

// Damaged files (the fixtures of tests/data/damaged, and random bytes) are
// scanned to their end without reading past a buffer, under the sanitizers.
TEST(PictureIndex, DamagedFilesScanSafely)
{
    std::vector<std::string> files;
    FILE *ls = popen("ls " CORVINA_SOURCE_DIR "/tests/data/damaged/*.264", "r");
    ASSERT_NE(ls, nullptr);
    char line[4096];
    while (fgets(line, sizeof line, ls)) {
        std::string f = line;
        if (!f.empty() && f.back() == '\n') f.pop_back();
        files.push_back(f);
    }
    pclose(ls);
    ASSERT_GE(files.size(), 10u);
    std::vector<uint8_t> random(300000);
    uint32_t seed = 12345;
    for (size_t i = 0; i < random.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        // Many zero bytes, so that start codes and odd units turn up often.
        random[i] = (seed >> 16) % 3 == 0 ? 0 : (seed >> 16) % 5 == 0 ? 1 : uint8_t(seed >> 24);
    }
    files.push_back(testing_files::write_temp_file(random));
    for (const std::string &f : files) {
        SCOPED_TRACE(f);
        picture_index x;
        ASSERT_TRUE(picture_index_open(&x, f.c_str()));
        picture_index_scan(&x, 1 << 30);
        EXPECT_TRUE(x.done);
        EXPECT_LE(x.sets.size(), 256u);
        for (const auto &e : x.entries) EXPECT_LE(e.number, x.pictures);
        picture_index_close(&x);
    }
}

}  // namespace
