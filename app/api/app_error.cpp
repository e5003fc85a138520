/*
 * Builds the error's texts, with a UTF-8 copy that keeps the what() pointer valid.
 */
#include "app/api/app_error.h"

#include <utility>

namespace zavro {

// m_what converts the member, since the parameter is already moved from, so m_message must stay
// declared before it.
AppError::AppError(QString message, QString errorCode)
    : m_message(std::move(message)),
      m_errorCode(std::move(errorCode)),
      m_what(m_message.toUtf8()) {}

}  // namespace zavro
