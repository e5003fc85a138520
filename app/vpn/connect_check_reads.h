#pragma once

#include <memory>

namespace zavro {

// What a connect's two machine checks read: the route and DNS tables and the helper's status
// and files. Reading changes nothing on the machine and logs nothing, so it may begin before
// the checks that can still stop the connect; each check judges its part at its own step.
class ConnectCheckReads {
public:
    virtual ~ConnectCheckReads() = default;
};

using ConnectCheckReadsPtr = std::shared_ptr<ConnectCheckReads>;

}  // namespace zavro
