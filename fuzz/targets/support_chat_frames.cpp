// The support chat's incoming frames, one per line, read as the chat reads them: snapshots and
// message frames fill the dialog's list, which keeps one entry per id and its newest messages.
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "app/core/json_text.h"
#include "app/support/support_chat_frames.h"

using namespace zavro;
using support_chat::MessageList;

namespace {

QString idOf(const MessageList::Message& message) {
    return QString::fromStdString(message.message_id()).trimmed();
}

// The id and body of the frame's last message: it is always kept, under its id.
struct Last {
    QString id;
    std::string body;
};

void upsert(MessageList& list, const nlohmann::ordered_json& object, std::optional<Last>& last) {
    auto message = support_chat::parseMessage(object);
    if (!message) return;
    last = Last{idOf(*message), message->body()};
    if (last->id.isEmpty()) __builtin_trap();
    list.upsert(std::move(*message));
}

void onFrame(MessageList& list, const nlohmann::ordered_json& frame, std::optional<Last>& last) {
    const QString type = support_chat::frameType(frame);
    support_chat::frameClientMessageId(frame);
    if (!support_chat::frameSucceeded(frame) || type == u"error") {
        support_chat::frameErrorText(frame);
        return;
    }
    if (type == u"snapshot") {
        list.clear();
        const auto messages = frame.find("messages");
        if (messages != frame.end() && messages->is_array())
            for (const auto& item : *messages) upsert(list, item, last);
    } else if (type == u"message") {
        if (const auto object = frame.find("support_message"); object != frame.end())
            upsert(list, *object, last);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    MessageList list;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QByteArray& line : bytes.split('\n')) {
        // Text frames arrive as text: broken UTF-8 has become replacement characters.
        const auto frame = tryParseJsonText(QString::fromUtf8(line).toStdString());
        if (!frame || !frame->is_object()) continue;
        std::optional<Last> last;
        onFrame(list, *frame, last);
        if (list.items().size() > MessageList::kMaxMessages) __builtin_trap();
        std::set<QString> ids;
        bool lastKept = !last;
        for (const auto& item : list.items()) {
            if (!ids.insert(idOf(item)).second) __builtin_trap();
            if (last && idOf(item) == last->id) lastKept = item.body() == last->body;
        }
        if (!lastKept) __builtin_trap();
    }
    return 0;
}
