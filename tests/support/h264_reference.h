// Test helper: H.264's residual reconstruction written plainly from the
// standard's text (clauses 8.5.12.1 and 8.5.12.2, flat scaling matrices), the
// reference the transform modules are checked against.
#pragma once

#include <cstdint>

namespace h264_reference {

// normAdjust4x4: [m][0] where i and j are even, [m][1] where both are odd, [m][2] otherwise.
constexpr int kNormAdjust[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                   {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};

inline int level_scale4x4(int m, int i, int j)
{
    int v = (i % 2 == 0 && j % 2 == 0) ? kNormAdjust[m][0]
          : (i % 2 == 1 && j % 2 == 1) ? kNormAdjust[m][1]
                                       : kNormAdjust[m][2];
    return 16 * v;  // flat weight scale
}

// Scaling then transform of the levels c (row i, column j) into residuals r.
// With dc_given the DC is taken as already scaled (Intra 16x16 and chroma).
inline void residual4x4(const int64_t c[4][4], int qP, bool dc_given, int64_t r[4][4])
{
    int64_t d[4][4], f[4][4], h[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            if (i == 0 && j == 0 && dc_given) d[i][j] = c[i][j];
            else if (qP >= 24) d[i][j] = c[i][j] * level_scale4x4(qP % 6, i, j) * (int64_t(1) << (qP / 6 - 4));
            else d[i][j] = (c[i][j] * level_scale4x4(qP % 6, i, j) + (int64_t(1) << (3 - qP / 6))) >> (4 - qP / 6);
        }
    for (int i = 0; i < 4; ++i) {
        int64_t e0 = d[i][0] + d[i][2], e1 = d[i][0] - d[i][2];
        int64_t e2 = (d[i][1] >> 1) - d[i][3], e3 = d[i][1] + (d[i][3] >> 1);
        f[i][0] = e0 + e3, f[i][1] = e1 + e2, f[i][2] = e1 - e2, f[i][3] = e0 - e3;
    }
    for (int j = 0; j < 4; ++j) {
        int64_t g0 = f[0][j] + f[2][j], g1 = f[0][j] - f[2][j];
        int64_t g2 = (f[1][j] >> 1) - f[3][j], g3 = f[1][j] + (f[3][j] >> 1);
        h[0][j] = g0 + g3, h[1][j] = g1 + g2, h[2][j] = g1 - g2, h[3][j] = g0 - g3;
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r[i][j] = (h[i][j] + 32) >> 6;
}

}  // namespace h264_reference
