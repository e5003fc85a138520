#pragma once

// Precompiled for the simulated machine and the stand-in core: the standard headers they share
// and json, which they reach through the simulated machine and which takes each unit about four
// seconds to parse. Units without json (most of the helper's) lose time loading it: not for them.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
