// The viewer end to end in a real X window: a private Xvfb server, keys sent
// with xdotool, screenshots with ImageMagick's import compared pixel by pixel
// with the decoder's pictures put through a plain form of the RGB565 formula.
// Skipped where Xvfb, xdotool or import is missing.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "main.h"
#include "picture_hash.h"
#include "rules.h"
#include "player_rgb565.h"
#include "tempfile.h"
#include "x_session.h"

// Last: its macros (None, Bool, Status) would clash with the test framework.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using picture = std::vector<uint16_t>;

const std::string kStream = CORVINA_SOURCE_DIR "/tests/data/player/SVA_NL1_B.264";
const std::string kPlayer = CORVINA_BINARY_DIR "/corvina";
constexpr int kWidth = 176, kHeight = 144;

bool file_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

using x_session::shell;
using x_session::slurp;
using x_session::wait_exit;

// The first count pictures of a stream of width x height pictures as the
// window should show them; md5s, when given, are what each picture must be.
std::vector<picture> expected_pictures_of(const std::string &stream, int width, int height,
                                          int count, int zoom,
                                          const std::vector<std::string> &md5s = {})
{
    std::vector<picture> pictures;
    if (h264_open(stream.c_str()) != (height << 16 | width)) return pictures;
    for (int n = 0; n < count; ++n) {
        const frame *f = h264_decode_frame(0);
        if (!f) break;
        if (size_t(n) < md5s.size() && test_frames::picture_md5(f) != md5s[size_t(n)]) break;
        picture p;
        for (int y = 0; y < height * zoom; ++y)
            for (int x = 0; x < width * zoom; ++x)
                p.push_back(player_reference::window_pixel(*f, x, y, zoom));
        pictures.push_back(p);
    }
    h264_close();
    return pictures;
}

std::vector<picture> expected_pictures(int count, int zoom)
{
    return expected_pictures_of(kStream, kWidth, kHeight, count, zoom);
}

// libX11 reached through dlopen: the tests do not link it.
struct x11_calls {
    void *lib = dlopen("libX11.so.6", RTLD_NOW);
    template <typename F>
    F get(const char *name) { return lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr; }
    ~x11_calls()
    {
        if (lib) dlclose(lib);
    }
};

class PlayerWindow : public ::testing::Test {
protected:
    static pid_t xvfb_;
    static std::string display_;

    static void SetUpTestSuite() { x_session::start_xvfb(60 + getpid() % 200, &xvfb_, &display_); }
    static void TearDownTestSuite() { x_session::stop_xvfb(&xvfb_); }

    void SetUp() override
    {
        if (!xvfb_) GTEST_SKIP() << "no Xvfb, xdotool or import";
        char tmpl[] = "/tmp/corvina-window-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // A short name of its own, since the window title is the name as typed.
        ASSERT_EQ(system(("cp " + kStream + " " + dir_ + "/clip.264").c_str()), 0);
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

    // Starts the player on clip.264 and finds its window.
    void start(std::vector<std::string> args)
    {
        args.insert(args.begin(), kPlayer);
        args.push_back("clip.264");
        // Under LeakSanitizer: libX11 keeps a few strings to the end, which are not ours.
        player_ = x_session::spawn_player(args, dir_, display_, "suppressions=lsan-x11.supp");
        ASSERT_GT(player_, 0);
        // Up to half a minute: a sanitizer build on a busy machine is slow to map its window.
        for (int i = 0; i < 600 && window_.empty(); ++i) {
            std::string ids = shell(display_, "xdotool search --name '^clip\\.264$'");
            if (!ids.empty()) window_ = ids.substr(0, ids.find('\n'));
            else std::this_thread::sleep_for(50ms);
        }
        ASSERT_FALSE(window_.empty()) << "no window titled clip.264; stderr: " << slurp(dir_ + "/err");
    }

    void key(const char *name)
    {
        if (!window_.empty()) shell(display_, "xdotool key --window " + window_ + " " + name);
    }

    // The window's pixels reduced to RGB565, whatever depth import renders at.
    picture screenshot(int zoom, int width = kWidth, int height = kHeight)
    {
        if (window_.empty()) return {};
        std::string file = dir_ + "/shot.rgb";
        unlink(file.c_str());
        shell(display_, "import -window " + window_ + " -depth 8 rgb:" + file);
        std::vector<uint8_t> rgb = file_exists(file) ? testing_files::read_file(file)
                                                     : std::vector<uint8_t>{};
        picture p;
        if (rgb.size() != size_t(width * zoom) * height * zoom * 3) return p;
        for (size_t i = 0; i < rgb.size(); i += 3)
            p.push_back(uint16_t((rgb[i] >> 3) << 11 | (rgb[i + 1] >> 2) << 5 | rgb[i + 2] >> 3));
        return p;
    }

    // Polls until the window shows want; the picture may take a moment to land.
    bool shows(const picture &want, int zoom, int width = kWidth, int height = kHeight)
    {
        for (int i = 0; i < 50; ++i) {
            if (screenshot(zoom, width, height) == want) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // Window managers close windows with this message; there is none here, so send it.
    void close_window()
    {
        x11_calls x;
        auto open = x.get<Display *(*)(const char *)>("XOpenDisplay");
        auto atom = x.get<Atom (*)(Display *, const char *, Bool)>("XInternAtom");
        auto send = x.get<Status (*)(Display *, Window, Bool, long, XEvent *)>("XSendEvent");
        auto sync = x.get<int (*)(Display *, Bool)>("XSync");
        auto close = x.get<int (*)(Display *)>("XCloseDisplay");
        ASSERT_TRUE(open && atom && send && sync && close);
        Display *d = open(display_.c_str());
        ASSERT_NE(d, nullptr);
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = std::stoul(window_);
        e.xclient.message_type = atom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(atom(d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        send(d, e.xclient.window, False, NoEventMask, &e);
        sync(d, False);
        close(d);
    }

    std::string out() { return slurp(dir_ + "/out"); }
    // Progress texts so far: each begins "Frame" and holds ": ".
    int progress_count()
    {
        std::string text = out();
        int count = 0;
        for (size_t at = text.find("Frame"); at != std::string::npos; at = text.find("Frame", at + 1))
            count += text.compare(at + 9, 2, ": ") == 0;
        return count;
    }
    // The player ends by itself with exit code 0 and its closing text.
    void expect_normal_end()
    {
        int rc = wait_exit(player_, 5000ms);
        EXPECT_EQ(rc, 0) << "stderr: " << slurp(dir_ + "/err");
        std::string text = out();
        EXPECT_TRUE(text.ends_with("\nDecoding done.\n")) << text;
    }

    std::string dir_, window_;
    pid_t player_ = 0;
};
pid_t PlayerWindow::xvfb_;
std::string PlayerWindow::display_;

// Paused from the start: the first picture at once, Return steps, Space is ignored.
TEST_F(PlayerWindow, WaitForKeyStepsWithReturn)
{
    std::vector<picture> want = expected_pictures(3, 1);
    ASSERT_EQ(want.size(), 3u);
    ASSERT_NE(want[0], want[1]);
    ASSERT_NO_FATAL_FAILURE(start({"-fps", "0"}));
    EXPECT_TRUE(shows(want[0], 1)) << "first picture not shown";
    key("space");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(progress_count(), 1) << "space advanced playback with -fps 0";
    EXPECT_EQ(screenshot(1), want[0]);
    key("Return");
    EXPECT_TRUE(shows(want[1], 1)) << "Return did not show picture 2";
    key("Return");
    EXPECT_TRUE(shows(want[2], 1)) << "Return did not show picture 3";
    EXPECT_EQ(progress_count(), 3);
    key("q");
    expect_normal_end();
    EXPECT_NE(out().find("\nHint: [Enter] advances to next frame\n"), std::string::npos) << out();
}

TEST_F(PlayerWindow, EscapeQuitsZoomedWindow)
{
    std::vector<picture> want = expected_pictures(1, 3);
    ASSERT_EQ(want.size(), 1u);
    ASSERT_NO_FATAL_FAILURE(start({"-fps", "0", "-zoom", "3"}));
    EXPECT_TRUE(shows(want[0], 3)) << "first picture not shown three times enlarged";
    key("Escape");
    expect_normal_end();
    EXPECT_TRUE(out().starts_with("H.264 stream: 176x144, zooming to 528x432\n")) << out();
}

TEST_F(PlayerWindow, ClosingTheWindowWhilePausedQuits)
{
    std::vector<picture> want = expected_pictures(1, 1);
    ASSERT_EQ(want.size(), 1u);
    ASSERT_NO_FATAL_FAILURE(start({"-fps", "0"}));
    EXPECT_TRUE(shows(want[0], 1));
    close_window();
    expect_normal_end();
}

// The picture that reaches the frame limit is decoded but never shown.
TEST_F(PlayerWindow, FrameLimitEndsBeforeShowingTheLastPicture)
{
    std::vector<picture> want = expected_pictures(2, 1);
    ASSERT_EQ(want.size(), 2u);
    ASSERT_NO_FATAL_FAILURE(start({"-fps", "0", "-frames", "3"}));
    EXPECT_TRUE(shows(want[0], 1));
    key("Return");
    EXPECT_TRUE(shows(want[1], 1));
    key("Return");
    expect_normal_end();
    EXPECT_EQ(progress_count(), 3);
}

// Running playback: Space pauses and resumes, Return steps while paused, and
// the paused window shows the picture of the last progress text.
TEST_F(PlayerWindow, SpacePausesRunningPlayback)
{
    std::vector<picture> want = expected_pictures(17, 1);
    ASSERT_EQ(want.size(), 17u);
    ASSERT_NO_FATAL_FAILURE(start({"-fps", "10", "-loop"}));
    key("space");
    std::this_thread::sleep_for(400ms);
    int paused_at = progress_count();
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(progress_count(), paused_at) << "pictures went on while paused";
    std::string text = out();
    int last = std::atoi(text.c_str() + text.rfind("Frame") + 5);
    ASSERT_GE(last, 1);
    ASSERT_LE(last, 17);
    EXPECT_TRUE(shows(want[last - 1], 1)) << "paused window is not picture " << last;
    key("Return");
    for (int i = 0; i < 50 && progress_count() == paused_at; ++i) std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(progress_count(), paused_at + 1) << "Return while paused shows one picture";
    key("space");
    for (int i = 0; i < 100 && progress_count() < paused_at + 4; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_GE(progress_count(), paused_at + 4) << "space did not resume";
    key("q");
    expect_normal_end();
    EXPECT_NE(out().find("\nHint: [Space] toggles pause; [Enter] advances to next frame\n"),
              std::string::npos);
}

// Under H.264's rules: a cropped, deblocked stream and one predicting from
// three references, stepped with Return in a window of the cropped size
// times the zoom, each picture ffmpeg's (its MD5 in the fixture) as RGB565.
struct standard_case {
    const char *name;
    int width, height;
};

TEST_F(PlayerWindow, StandardRulesShowFfmpegsPictures)
{
    const standard_case cases[] = {{"x264-ref1-crop-200x120", 200, 120}, {"x264-ref3-qcif", 176, 144}};
    for (const standard_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = CORVINA_SOURCE_DIR "/tests/streams/standard/" + std::string(c.name);
        std::vector<std::string> md5s;
        std::istringstream lines(slurp(base + ".md5"));
        for (std::string line; std::getline(lines, line);) md5s.push_back(line);
        h264_set_standard(1);
        std::vector<picture> want = expected_pictures_of(base + ".264", c.width, c.height, 4, 2, md5s);
        h264_set_standard(0);
        ASSERT_EQ(want.size(), 4u) << "the decoder's pictures are not ffmpeg's";
        ASSERT_EQ(system(("cp " + base + ".264 " + dir_ + "/clip.264").c_str()), 0);
        ASSERT_NO_FATAL_FAILURE(start({"-standard", "-r", "0", "-z", "2"}));
        EXPECT_TRUE(shows(want[0], 2, c.width, c.height)) << "first picture not shown";
        for (int n = 1; n < 4; ++n) {
            key("Return");
            EXPECT_TRUE(shows(want[size_t(n)], 2, c.width, c.height)) << "picture " << n + 1 << " not shown";
        }
        key("q");
        expect_normal_end();
        EXPECT_TRUE(out().starts_with("H.264 stream: " + std::to_string(c.width) + "x" +
                                      std::to_string(c.height) + ", zooming to " +
                                      std::to_string(2 * c.width) + "x" + std::to_string(2 * c.height) + "\n"))
            << out();
        window_.clear();
    }
}

// A B-picture stream under H.264's rules (x264 Main, CAVLC, 3 B pictures in
// a row, no weights), as tests/streams/main/manifest.tsv's expect column
// says: "match", the first five pictures in output order stepped with
// Return, each ffmpeg's; "refused:A; B", the viewer ends with exit code 1
// and those refusal lines, without a window. Flipping the column flips this
// test with tests/cli/mainhigh.sh.
TEST_F(PlayerWindow, StandardRulesBPictureStream)
{
    const std::string dir = CORVINA_SOURCE_DIR "/tests/streams/main/";
    const std::string name = "cif-cavlc-b3-noweights";
    constexpr int width = 352, height = 288, count = 5;
    std::string expect;
    std::istringstream rows(slurp(dir + "manifest.tsv"));
    for (std::string row; std::getline(rows, row);) {
        std::vector<std::string> cols;
        std::istringstream fields(row);
        for (std::string f; std::getline(fields, f, '\t');) cols.push_back(f);
        if (cols.size() >= 7 && cols[0] == name + ".264") expect = cols[6];
    }
    ASSERT_FALSE(expect.empty()) << name << " not in the manifest";
    ASSERT_EQ(system(("cp " + dir + name + ".264 " + dir_ + "/clip.264").c_str()), 0);

    if (expect.starts_with("refused:")) {
        std::string want, rest = expect.substr(8);
        for (size_t at; (at = rest.find("; ")) != std::string::npos; rest.erase(0, at + 2))
            want += "UNSUPPORTED FEATURE: " + rest.substr(0, at) + "\n";
        want += "UNSUPPORTED FEATURE: " + rest + "\n";
        player_ = fork();
        if (player_ == 0) {
            if (chdir(dir_.c_str()) != 0) _exit(127);
            setenv("DISPLAY", display_.c_str(), 1);
            setenv("LSAN_OPTIONS", "suppressions=lsan-x11.supp", 1);
            unsetenv("SDL_VIDEODRIVER");
            freopen("out", "w", stdout);
            freopen("err", "w", stderr);
            execl(kPlayer.c_str(), kPlayer.c_str(), "-standard", "-r", "0", "clip.264", nullptr);
            _exit(127);
        }
        ASSERT_GT(player_, 0);
        EXPECT_EQ(wait_exit(player_, 10000ms), 1);
        EXPECT_EQ(out(), want);
        EXPECT_EQ(slurp(dir_ + "/err"), "H.264 Error: Unsupported features found in headers!\n");
        EXPECT_EQ(shell(display_, "xdotool search --name '^clip\\.264$'"), "") << "a window opened";
        return;
    }
    ASSERT_EQ(expect, "match");
    std::vector<std::string> md5s;
    std::istringstream lines(slurp(dir + name + ".md5"));
    for (std::string line; std::getline(lines, line);) md5s.push_back(line);
    h264_set_standard(1);
    std::vector<picture> want = expected_pictures_of(dir + name + ".264", width, height, count, 2, md5s);
    h264_set_standard(0);
    ASSERT_EQ(want.size(), size_t(count)) << "the decoder's pictures are not ffmpeg's";
    ASSERT_NO_FATAL_FAILURE(start({"-standard", "-r", "0", "-z", "2"}));
    EXPECT_TRUE(shows(want[0], 2, width, height)) << "first picture not shown";
    for (int n = 1; n < count; ++n) {
        key("Return");
        EXPECT_TRUE(shows(want[size_t(n)], 2, width, height)) << "picture " << n + 1 << " not shown";
    }
    key("q");
    expect_normal_end();
}

}  // namespace
