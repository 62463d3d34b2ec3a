// The viewer's RGB565 conversion against known colours and a plain per-pixel
// form, through real SDL surfaces under the dummy video driver.
#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "corvina.h"
#include "player_rgb565.h"

namespace {

// A picture with its own planes; pitches may exceed the widths.
struct test_picture {
    std::vector<uint8_t> luma, cb, cr;
    frame f{};

    test_picture(int w, int h, int luma_pad = 0)
    {
        f.Lwidth = w;
        f.Lheight = h;
        f.Lpitch = w + luma_pad;
        f.Cwidth = (w + 1) / 2;
        f.Cheight = (h + 1) / 2;
        f.Cpitch = f.Cwidth + luma_pad / 2;
        luma.assign(size_t(f.Lpitch) * h, 0);
        cb.assign(size_t(f.Cpitch) * f.Cheight, 0);
        cr.assign(size_t(f.Cpitch) * f.Cheight, 0);
        f.L = luma.data();
        f.C[0] = cb.data();
        f.C[1] = cr.data();
    }
    void fill(uint8_t y, uint8_t u, uint8_t v)
    {
        std::fill(luma.begin(), luma.end(), y);
        std::fill(cb.begin(), cb.end(), u);
        std::fill(cr.begin(), cr.end(), v);
    }
    void randomise(std::mt19937 &rng)
    {
        for (auto *plane : {&luma, &cb, &cr})
            for (auto &s : *plane) s = uint8_t(rng());
    }
};

uint16_t pixel_at(const SDL_Surface *s, int x, int y)
{
    uint16_t p;
    memcpy(&p, static_cast<const uint8_t *>(s->pixels) + y * s->pitch + x * 2, 2);
    return p;
}

SDL_Surface *rgb565_surface(int w, int h)
{
    return SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 16, 0xF800, 0x07E0, 0x001F, 0);
}

// Every window pixel against the plain form; reports the first mismatch only.
void expect_matches_reference(const SDL_Surface *s, const frame &f, int zoom)
{
    for (int y = 0; y < f.Lheight * zoom; ++y)
        for (int x = 0; x < f.Lwidth * zoom; ++x) {
            uint16_t want = player_reference::window_pixel(f, x, y, zoom);
            if (pixel_at(s, x, y) != want) {
                ADD_FAILURE() << "zoom " << zoom << " pixel " << x << "," << y << ": got 0x"
                              << std::hex << pixel_at(s, x, y) << ", want 0x" << want;
                return;
            }
        }
}

class Showframe : public ::testing::Test {
protected:
    // SDL_UpdateRect needs an initialised video subsystem.
    static void SetUpTestSuite() { ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError(); }
    static void TearDownTestSuite() { SDL_Quit(); }
};

TEST_F(Showframe, KnownColours)
{
    struct colour_case {
        uint8_t y, cb, cr;
        uint16_t pixel;
    };
    const colour_case cases[] = {
        {16, 128, 128, 0x0000},  {235, 128, 128, 0xFFFF}, {0, 128, 128, 0x0000},
        {255, 128, 128, 0xFFFF}, {81, 90, 240, 0xF800},   {145, 54, 34, 0x07E0},
        {41, 240, 110, 0x001F},  {126, 128, 128, 0x8410},
    };
    SDL_Surface *s = rgb565_surface(2, 2);
    ASSERT_NE(s, nullptr);
    test_picture pic(2, 2);
    for (const auto &c : cases) {
        pic.fill(c.y, c.cb, c.cr);
        showframe(s, &pic.f, 1);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                EXPECT_EQ(pixel_at(s, x, y), c.pixel)
                    << "Y " << int(c.y) << " Cb " << int(c.cb) << " Cr " << int(c.cr);
    }
    SDL_FreeSurface(s);
}

// Extreme corners of the input cube must clamp, not wrap.
TEST_F(Showframe, ExtremeInputsAgreeWithPlainForm)
{
    SDL_Surface *s = rgb565_surface(2, 2);
    ASSERT_NE(s, nullptr);
    test_picture pic(2, 2);
    for (int y : {0, 16, 128, 235, 255})
        for (int u : {0, 1, 128, 254, 255})
            for (int v : {0, 1, 128, 254, 255}) {
                pic.fill(uint8_t(y), uint8_t(u), uint8_t(v));
                showframe(s, &pic.f, 1);
                EXPECT_EQ(pixel_at(s, 1, 1), player_reference::rgb565(y, u, v))
                    << y << "," << u << "," << v;
            }
    SDL_FreeSurface(s);
}

TEST_F(Showframe, RandomPicturesAtEveryZoom)
{
    std::mt19937 rng(20261222);
    // Odd heights give a last chroma row shared by one luma row; the padding
    // checks that the picture's own pitches are used.
    test_picture pic(22, 13, 6);
    for (int zoom = 1; zoom <= 10; ++zoom) {
        pic.randomise(rng);
        SDL_Surface *s = rgb565_surface(pic.f.Lwidth * zoom, pic.f.Lheight * zoom);
        ASSERT_NE(s, nullptr);
        showframe(s, &pic.f, zoom);
        expect_matches_reference(s, pic.f, zoom);
        SDL_FreeSurface(s);
    }
}

// Rows of the surface are further apart than the picture is wide, and start at
// odd addresses: the bytes between rows and after the last one stay as they were.
TEST_F(Showframe, WidePitchLeavesRowEndsUntouched)
{
    constexpr uint8_t kGuard = 0xA5;
    std::mt19937 rng(7);
    test_picture pic(16, 6);
    pic.randomise(rng);
    for (int zoom : {1, 3}) {
        const int row_bytes = pic.f.Lwidth * 2 * zoom, pitch = row_bytes + 7;
        const int rows = pic.f.Lheight * zoom;
        std::vector<uint8_t> memory(size_t(pitch) * rows + 64, kGuard);
        SDL_Surface *s = SDL_CreateRGBSurfaceFrom(memory.data() + 1, pic.f.Lwidth * zoom, rows, 16,
                                                  pitch, 0xF800, 0x07E0, 0x001F, 0);
        ASSERT_NE(s, nullptr);
        showframe(s, &pic.f, zoom);
        expect_matches_reference(s, pic.f, zoom);
        EXPECT_EQ(memory[0], kGuard);
        for (int y = 0; y < rows; ++y)
            for (int i = row_bytes; i < pitch; ++i)
                ASSERT_EQ(memory[1 + size_t(y) * pitch + i], kGuard) << "row " << y << " byte " << i;
        for (size_t i = 1 + size_t(pitch) * rows; i < memory.size(); ++i)
            ASSERT_EQ(memory[i], kGuard);
        SDL_FreeSurface(s);
    }
}

// The surface the player really draws into: the dummy driver's video mode.
TEST_F(Showframe, VideoModeSurface)
{
    std::mt19937 rng(99);
    test_picture pic(32, 16);
    pic.randomise(rng);
    SDL_Surface *screen = SDL_SetVideoMode(64, 32, 16, SDL_HWSURFACE);
    ASSERT_NE(screen, nullptr) << SDL_GetError();
    ASSERT_EQ(screen->format->BitsPerPixel, 16);
    showframe(screen, &pic.f, 2);
    expect_matches_reference(screen, pic.f, 2);
}

}  // namespace
