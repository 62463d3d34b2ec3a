/* Built as C: the parameter-set store links with the stream readers and the
   parameter-set decoders beside it, and nothing else; an empty store clears. */
#include "../../decoder/paramsets.h"

int main(void)
{
    paramset_store store = {{0}, {0}};
    paramsets_clear(&store);
    return check_standard_features(0, 0);
}
