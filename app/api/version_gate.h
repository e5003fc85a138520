#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>

namespace google::protobuf {
class Message;
}

namespace zavro {

// The process-wide slot through which guarded calls hand client-version conditions to the
// version policy. The policy controller installs its handler when it is created; until then
// the slot is empty and signals are dropped.
using VersionGateHandler = std::function<QCoro::Task<void>(QString errorCode, QString message)>;

void setVersionGateHandler(VersionGateHandler handler);
bool hasVersionGateHandler();

// Calls the handler (and waits for it) when (errorCode, message) names a version condition.
QCoro::Task<void> checkVersionGateSignal(QString errorCode, QString message);

// A response whose type has the text fields error_code and message is checked; anything else,
// and any failure of the handler, is ignored.
QCoro::Task<void> reportResponseToVersionGate(const google::protobuf::Message* response);

// Checks the error's key and message. A failing handler is ignored so that the caller still
// gets its own error.
QCoro::Task<void> reportCallErrorToVersionGate(std::exception_ptr error);

}  // namespace zavro
