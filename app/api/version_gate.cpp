/*
 * Hands client-version conditions found in answers and call errors to one process-wide handler.
 * Both report functions reduce their input to an error code and a message and pass them through
 * checkIgnoringFailures to checkVersionGateSignal, which filters the pair and awaits the handler.
 * On those two paths a handler failure is logged and swallowed; a direct caller of
 * checkVersionGateSignal receives it.
 */
#include "app/api/version_gate.h"

#include "app/api/error_classification.h"
#include "app/core/console_log.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <utility>

namespace zavro {
namespace {

VersionGateHandler& handlerSlot() {
    static VersionGateHandler handler;
    return handler;
}

// The text of a singular string field, or none when the type has no such field.
std::optional<QString> stringField(const google::protobuf::Message& message, const char* name) {
    const auto* field = message.GetDescriptor()->FindFieldByName(name);
    // Reflection's GetString may be used on a singular string field only, so a numeric or repeated
    // error_code has to count as absent before it is read.
    if (!field || field->is_repeated() ||
        field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_STRING) {
        return std::nullopt;
    }
    return QString::fromStdString(message.GetReflection()->GetString(message, field));
}

QCoro::Task<void> checkIgnoringFailures(QString errorCode, QString message) {
    try {
        co_await checkVersionGateSignal(std::move(errorCode), std::move(message));
    } catch (...) {
        logFailure(QStringLiteral("⚠️ Version gate handler failed: "),
                   std::current_exception());
    }
}

}  // namespace

void setVersionGateHandler(VersionGateHandler handler) { handlerSlot() = std::move(handler); }

bool hasVersionGateHandler() { return static_cast<bool>(handlerSlot()); }

QCoro::Task<void> checkVersionGateSignal(QString errorCode, QString message) {
    if (!isClientVersionGateError(errorCode, message)) co_return;
    // A copy, so that replacing the handler meanwhile does not pull it from under the call.
    const VersionGateHandler handler = handlerSlot();
    if (!handler) co_return;
    co_await handler(std::move(errorCode), std::move(message));
}

// Both texts are copied out before the first suspension, so the response need not outlive it.
QCoro::Task<void> reportResponseToVersionGate(const google::protobuf::Message* response) {
    if (!response) co_return;
    const auto errorCode = stringField(*response, "error_code");
    const auto message = stringField(*response, "message");
    // An empty text still counts as present; what stops here is a type lacking either field.
    if (!errorCode || !message) co_return;
    co_await checkIgnoringFailures(*errorCode, *message);
}

QCoro::Task<void> reportCallErrorToVersionGate(std::exception_ptr error) {
    const ApiFailure failure = ApiFailure::of(error);
    // Without a key the code goes on empty, leaving the message text to identify the condition.
    const QString key = apiErrorKey(failure).value_or(QString());
    co_await checkIgnoringFailures(key, failure.text);
}

}  // namespace zavro
