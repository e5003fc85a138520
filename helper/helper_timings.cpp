#include "helper/helper_timings.h"

#include "helper/helper_services.h"

namespace zavro::helper {

HelperTimings& Timings() {
    static HelperTimings timings;
    return timings;
}

std::mutex& NetworkStateLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace zavro::helper
