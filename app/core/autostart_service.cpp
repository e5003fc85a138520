/*
 * Wraps the autostart calls so that their exceptions become results with an error text. A change
 * counts as successful only when reading the state back gives the requested value.
 */
#include "app/core/autostart_service.h"

#include <exception>

#include "app/core/console_log.h"

namespace zavro {

QCoro::Task<AutostartResult> AutostartService::queryState() const {
    std::exception_ptr failure;
    try {
        const bool enabled = co_await m_autostart.isEnabled();
        co_return AutostartResult{true, true, enabled, {}};
    } catch (...) {
        failure = std::current_exception();
    }
    co_return AutostartResult{true, false, false, describeException(failure)};
}

QCoro::Task<AutostartResult> AutostartService::setEnabled(bool enabled) const {
    std::exception_ptr failure;
    try {
        if (enabled) {
            co_await m_autostart.enable();
        } else {
            co_await m_autostart.disable();
        }
        const bool now = co_await m_autostart.isEnabled();
        if (now == enabled) co_return AutostartResult{true, true, now, {}};
        // The call returned without effect, for example isEnabled() is still false after enable();
        // the result carries the state actually read.
        co_return AutostartResult{true, false, now, QStringLiteral("verification_failed")};
    } catch (...) {
        failure = std::current_exception();
    }
    // co_await is not allowed inside a handler: the state is read after it.
    const AutostartResult state = co_await queryState();
    // The first failure is the one reported, even if the re-read works; if that fails too, enabled
    // is false.
    co_return AutostartResult{true, false, state.success && state.enabled,
                              describeException(failure)};
}

}  // namespace zavro
