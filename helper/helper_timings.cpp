/*
 * Hands out one process-wide set of timings, built on the first call.
 */
#include "helper/helper_timings.h"

namespace zavro::helper {

HelperTimings& Timings() {
    static HelperTimings timings;
    return timings;
}

}  // namespace zavro::helper
