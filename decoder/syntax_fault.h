// The first syntax value outside its range that a checked header reader
// meets. The unchecked forms pass a null record and read on as they always
// have; the checked ones stop where the header went wrong and say so.
#ifndef CORVINA_SYNTAX_FAULT_H
#define CORVINA_SYNTAX_FAULT_H
#ifndef __cplusplus
#error "syntax_fault.h is for the decoder's C++ sources"
#endif

#include <cstdint>

#include "input_inline.h"

struct syntax_fault {
    const char *element = nullptr;
    int64_t value = 0;
    int64_t at = 0;  // the bit position after it
};

// Records v as the fault when it lies outside lo..hi; true once a fault is
// recorded.
inline bool out_of_range(syntax_fault *f, const bitreader &r, const char *element, int64_t v, int64_t lo,
                         int64_t hi)
{
    if (!f) return false;
    if (!f->element && (v < lo || v > hi)) {
        f->element = element;
        f->value = v;
        f->at = bits::position(r);
    }
    return f->element != nullptr;
}

#endif
