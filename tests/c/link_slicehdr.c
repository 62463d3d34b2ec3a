/* Built as C: the slice-header object module links with the stream readers
   and the parameter-set decoders beside it, and nothing else. */
#include <string.h>

#include "../../decoder/slicehdr.h"

int main(void)
{
    return strcmp(_str_slice_type(7), "I-Slice") == 0 ? 0 : 1;
}
