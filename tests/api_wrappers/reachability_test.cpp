#include "app/api/tcp_reachability.h"

#include <gtest/gtest.h>
