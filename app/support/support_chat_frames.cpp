/*
 * Turns the chat's JSON frames into texts, flags and message records, and holds the records in a
 * bounded list indexed by id. The readers find a key through member and convert its value with
 * textOf or timeOf, so an absent field becomes empty text or zero. parseMessage refuses an object
 * without a usable id, because MessageList finds, replaces and evicts messages by that id.
 */
#include "app/support/support_chat_frames.h"

#include <cmath>
#include <limits>
#include <string>

namespace zavro::support_chat {

using Json = nlohmann::ordered_json;

namespace {

// A snake key that is present wins even when its value is null; the camel key is then not tried.
// The result points into the object, so it must not outlive it.
const Json* member(const Json& object, const char* snake, const char* camel = nullptr) {
    auto it = object.find(snake);
    if (it != object.end()) return &*it;
    if (camel) {
        it = object.find(camel);
        if (it != object.end()) return &*it;
    }
    return nullptr;
}

// Values other than strings become their JSON text, so an id sent as 42 and one sent as "42" are
// the same id.
QString textOf(const Json* value) {
    if (!value || value->is_null()) return {};
    if (value->is_string()) return QString::fromStdString(value->get<std::string>());
    return QString::fromStdString(value->dump());
}

qint64 timeOf(const Json* value) {
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    if (!value) return 0;
    if (value->is_number_integer()) {
        // Unsigned values also count as integers, and one above kMax would turn negative if read
        // as qint64, so they are clamped first.
        if (value->is_number_unsigned()) {
            const quint64 n = value->get<quint64>();
            return n > quint64(kMax) ? kMax : qint64(n);
        }
        return value->get<qint64>();
    }
    if (value->is_number_float()) {
        // Out of range is clamped: converting such a double to an integer is undefined.
        const double n = std::round(value->get<double>());
        if (std::isnan(n)) return 0;
        // As a double, kMax rounds up to 2^63, so 2^63 itself must be excluded here, while -2^63
        // is a valid qint64 and passes the next check.
        if (n >= 0x1p63) return kMax;
        if (n < -0x1p63) return kMin;
        return qint64(n);
    }
    if (value->is_string()) {
        bool ok = false;
        // The whole text must be an integer: "17" gives 17, but "17.5" gives 0.
        const qint64 n = QString::fromStdString(value->get<std::string>()).toLongLong(&ok);
        return ok ? n : 0;
    }
    return 0;
}

}  // namespace

QString frameType(const Json& frame) { return textOf(member(frame, "type")).toLower(); }

QString frameClientMessageId(const Json& frame) {
    return textOf(member(frame, "client_message_id"));
}

bool frameSucceeded(const Json& frame) {
    const Json* success = member(frame, "success");
    if (!success) return true;
    if (success->is_boolean()) return success->get<bool>();
    return textOf(success).toLower() == u"true";
}

QString frameErrorText(const Json& frame) {
    const QString message = textOf(member(frame, "message")).trimmed();
    if (!message.isEmpty()) return message;
    return textOf(member(frame, "error_code")).trimmed();
}

std::optional<usermanager::SupportDialogMessageInfo> parseMessage(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    const QString id = textOf(member(object, "message_id", "messageId"));
    if (id.trimmed().isEmpty()) return std::nullopt;
    usermanager::SupportDialogMessageInfo m;
    m.set_message_id(id.toStdString());
    m.set_ticket_id(textOf(member(object, "ticket_id", "ticketId")).toStdString());
    m.set_author_type(textOf(member(object, "author_type", "authorType")).toStdString());
    m.set_body(textOf(member(object, "body")).toStdString());
    m.set_source(textOf(member(object, "source")).toStdString());
    m.set_delivery_state(textOf(member(object, "delivery_state", "deliveryState")).toStdString());
    m.set_delivered_at_unix(timeOf(member(object, "delivered_at_unix", "deliveredAtUnix")));
    m.set_read_at_unix(timeOf(member(object, "read_at_unix", "readAtUnix")));
    m.set_created_at_unix(timeOf(member(object, "created_at_unix", "createdAtUnix")));
    return m;
}

void MessageList::upsert(Message message) {
    const QString id = QString::fromStdString(message.message_id()).trimmed();
    if (const auto same = m_numbers.constFind(id); same != m_numbers.constEnd()) {
        // Running numbers are not rewritten on eviction: once three messages have left,
        // m_firstNumber is 3 and the message numbered 5 sits at index 2.
        m_items[size_t(*same - m_firstNumber)] = std::move(message);
        return;
    }
    m_numbers.insert(id, m_firstNumber + qint64(m_items.size()));
    m_items.push_back(std::move(message));
    while (m_items.size() > kMaxMessages) {
        // The index entry goes first, while the front message can still supply its id. If that id
        // arrives again later, it is appended as new.
        m_numbers.remove(QString::fromStdString(m_items.front().message_id()).trimmed());
        m_items.pop_front();
        ++m_firstNumber;
    }
}

void MessageList::clear() {
    m_items.clear();
    m_numbers.clear();
    m_firstNumber = 0;
}

}  // namespace zavro::support_chat
