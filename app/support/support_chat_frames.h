#pragma once

// The support chat's frames as the chat reads them, and the list of the dialog's messages they
// fill: apart from the socket so they can be checked on their own.

#include "app/api/proto/usermanager.pb.h"

#include <QHash>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <deque>
#include <optional>

namespace zavro::support_chat {

// The "type" lower-cased ("snapshot", "message", "error"; empty when absent).
QString frameType(const nlohmann::ordered_json& frame);
// The "client_message_id" in its text form (empty when absent).
QString frameClientMessageId(const nlohmann::ordered_json& frame);
// A frame without "success" succeeded; a boolean as is; else its text lower-cased is "true".
bool frameSucceeded(const nlohmann::ordered_json& frame);
// The trimmed "message", else the trimmed "error_code" (possibly empty).
QString frameErrorText(const nlohmann::ordered_json& frame);
// Snake keys first, then camel; none when the trimmed id is empty or it is not an object.
std::optional<usermanager::SupportDialogMessageInfo> parseMessage(
    const nlohmann::ordered_json& object);

// The dialog's messages, oldest first: one per trimmed id, and only the newest kMaxMessages.
class MessageList {
public:
    using Message = usermanager::SupportDialogMessageInfo;
    static constexpr std::size_t kMaxMessages = 1000;

    // Replaced in place by its id, or appended; a flood costs one lookup per message.
    void upsert(Message message);
    void clear();
    const std::deque<Message>& items() const { return m_items; }

private:
    std::deque<Message> m_items;
    // Trimmed id to a running number; a message's position is its number less m_firstNumber.
    QHash<QString, qint64> m_numbers;
    qint64 m_firstNumber = 0;
};

}  // namespace zavro::support_chat
