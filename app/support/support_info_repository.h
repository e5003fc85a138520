#pragma once

// Where the settings screen gets its support contacts: the backend's copy for the language, or
// the built-in copy on any failure; and the personal Telegram support bot link.

#include "app/api/support_info.h"
#include "app/api/user_manager_calls.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

namespace zavro {

class SupportInfoRepository {
public:
    explicit SupportInfoRepository(UserManagerCalls calls = UserManagerCalls(),
                                   SupportContacts contacts = {});

    // GetSupportInfo for the locale; every failure (transport, deadline, success false) gives
    // the built-in copy. Never fails.
    QCoro::Task<SupportInfo> loadSupportInfo(QString locale);
    // The backend's absolute deep link, else the bot's web link with the link token. Fails with
    // SupportInfoException or the call's own error.
    QCoro::Task<QUrl> createSupportTelegramLink();

private:
    UserManagerCalls m_calls;
    SupportContacts m_contacts;
};

}  // namespace zavro
