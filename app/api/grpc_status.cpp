/*
 * Formats the error text once, at construction, so what() only returns a stored pointer.
 */
#include "app/api/grpc_status.h"

namespace zavro {

// The text is built from m_status, because the parameter has already been moved from; m_status
// must therefore stay declared before m_text.
GrpcStatusError::GrpcStatusError(GrpcStatus status)
    : m_status(std::move(status)),
      m_text("gRPC Error (code: " + std::to_string(m_status.code) +
             ", message: " + m_status.message + ")") {}

}  // namespace zavro
