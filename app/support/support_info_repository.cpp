/*
 * Fetches support details from the backend under two failure rules: the support info falls back to
 * a built-in copy, while the link request passes its exception on to the awaiting caller.
 */
#include "app/support/support_info_repository.h"

#include "app/core/console_log.h"

#include <utility>

namespace zavro {

SupportInfoRepository::SupportInfoRepository(UserManagerCalls calls, SupportContacts contacts)
    : m_calls(std::move(calls)), m_contacts(std::move(contacts)) {}

QCoro::Task<SupportInfo> SupportInfoRepository::loadSupportInfo(QString locale) {
    // Copied before suspending, so the fallback does not read the member after the await.
    const SupportContacts contacts = m_contacts;
    try {
        // Inside the try, so a throw while creating the call is handled too.
        auto call = m_calls.getSupportInfo(locale);
        co_return co_await std::move(call);
    } catch (...) {
        logFailure(
            QString::fromUtf8("⚠️ Support info unavailable, showing the built-in copy: "),
            std::current_exception());
    }
    co_return SupportInfo::builtInFallback(locale, contacts);
}

QCoro::Task<QUrl> SupportInfoRepository::createSupportTelegramLink() {
    auto call = m_calls.createSupportTelegramLink();
    const usermanager::CreateSupportTelegramLinkResponse response = co_await std::move(call);
    co_return supportTelegramLinkFromResponse(response);
}

}  // namespace zavro
