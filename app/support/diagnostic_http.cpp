/*
 * Runs the network steps that the diagnostic probes await, and turns a caught failure into a fixed
 * kind string. Each step is a coroutine that shares a StepOutcome with its callbacks: the
 * coroutine suspends on it through StepAwaiter, the first callback to finish it wins, and the
 * resume is queued on the application's event loop, which must therefore be running. The coroutine
 * then returns a value or throws one of the probe errors, which diagnosticErrorKind maps by type.
 */
#include "app/support/diagnostic_http.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <cxxabi.h>

#include <coroutine>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace zavro {
namespace {

// Set once, by the operation or by its limit; the waiter resumes on a later turn of the loop,
// never inside the signal that finished it.
struct StepOutcome {
    bool done = false;
    bool timedOut = false;
    std::coroutine_handle<> waiter;

    void finish(bool byLimit) {
        // The first caller decides timedOut; a limit firing after the answer, or an answer after
        // the limit, changes nothing.
        if (done) return;
        done = true;
        timedOut = byLimit;
        // The exchange empties waiter, so the handle is resumed once. With no waiter yet, done
        // alone is enough: await_ready then skips the suspension.
        if (auto handle = std::exchange(waiter, {})) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        }
    }
};

// A named local only (see the GCC 12 note in async_kit.h).
struct StepAwaiter {
    StepOutcome* outcome;
    bool await_ready() const noexcept { return outcome->done; }
    void await_suspend(std::coroutine_handle<> handle) { outcome->waiter = handle; }
    void await_resume() const noexcept {}
};

QString demangledClassName(const std::type_info& type) {
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    QString text = QString::fromLatin1(status == 0 && name ? name : type.name());
    // The text was copied above, so the malloc'd name can go; free accepts the null left by a
    // failed demangle.
    std::free(name);
    const qsizetype scope = text.lastIndexOf(QLatin1String("::"));
    // Skips the two colons: "zavro::TimeoutException" becomes "TimeoutException".
    return scope >= 0 ? text.mid(scope + 2) : text;
}

// TLS handshake failures and cancelled operations are left out because httpProbeStatus tests for
// them before it asks here.
bool isSocketLevel(QNetworkReply::NetworkError error) {
    switch (error) {
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::TimeoutError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::UnknownNetworkError:
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyConnectionClosedError:
        case QNetworkReply::ProxyNotFoundError:
        case QNetworkReply::ProxyTimeoutError:
            return true;
        default:
            return false;
    }
}

}  // namespace

QString diagnosticErrorKind(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const ProbeSocketError&) {
        return QStringLiteral("network_unreachable");
    } catch (const ProbeTlsError&) {
        return QStringLiteral("tls_handshake_failed");
    } catch (const TimeoutException&) {
        return QStringLiteral("timeout");
    } catch (const ProbeHttpError&) {
        return QStringLiteral("http_protocol_error");
    } catch (...) {
    }
    // Reached for an error of another type and for a null pointer, which errorTypeName reports as
    // "unknown_error".
    return errorTypeName(error);
}

QString errorTypeName(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return demangledClassName(typeid(e));
    } catch (...) {
    }
    return QStringLiteral("unknown_error");
}

DiagnosticHostLookup systemHostLookup() {
    return [](QString host) -> QCoro::Task<QList<QHostAddress>> {
        auto outcome = std::make_shared<StepOutcome>();
        auto addresses = std::make_shared<QList<QHostAddress>>();
        // Receiver of the lookup callback: if the coroutine is destroyed while it waits, this
        // object goes with it and the callback is not run.
        auto context = std::make_unique<QObject>();
        QHostInfo::lookupHost(host, context.get(), [outcome, addresses](const QHostInfo& info) {
            if (info.error() == QHostInfo::NoError) *addresses = info.addresses();
            outcome->finish(false);
        });
        StepAwaiter finished{outcome.get()};
        co_await finished;
        // A lookup error and an answer without addresses both leave the list empty, so both end as
        // "network_unreachable".
        if (addresses->isEmpty()) throw ProbeSocketError("host lookup failed");
        co_return *addresses;
    };
}

QCoro::Task<int> httpProbeStatus(HttpProbeMethod method, QUrl url, Millis limit,
                                 QSslConfiguration tls, TimerFactory& timers) {
    auto manager = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    // Qt's own limit ends the reply with OperationCanceledError, which is turned into
    // TimeoutException below; the separate timer bounds the whole request.
    request.setTransferTimeout(static_cast<int>(limit.count()));
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        request.setSslConfiguration(tls);

    QNetworkReply* reply =
        method == HttpProbeMethod::head ? manager->head(request) : manager->get(request);
    auto outcome = std::make_shared<StepOutcome>();
    // The body is read as it comes and dropped: nothing of the answer is kept.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply] { reply->readAll(); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [outcome] { outcome->finish(false); });
    std::unique_ptr<Timer> timer = timers.createTimer();
    timer->start(limit, false, [outcome] { outcome->finish(true); });

    StepAwaiter finished{outcome.get()};
    co_await finished;
    timer->stop();

    // Status, error and timedOut are copied before the teardown, since abort() would overwrite the
    // reply's error.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    const bool byLimit = outcome->timedOut;
    // Torn down forcefully: an open connection is dropped, not kept for reuse.
    reply->disconnect();
    // abort() emits finished; the signals are disconnected first so that nothing reacts to it.
    if (reply->isRunning()) reply->abort();
    reply->deleteLater();
    manager.release()->deleteLater();

    if (byLimit) throw TimeoutException(limit);
    // A status beats the reply's error: Qt flags a 404 as an error too, yet the probe returns 404.
    // The limit is tested earlier, so a late answer still counts as a timeout.
    if (status.isValid()) co_return status.toInt();
    if (error == QNetworkReply::OperationCanceledError) throw TimeoutException(limit);
    if (error == QNetworkReply::SslHandshakeFailedError)
        throw ProbeTlsError("TLS handshake failed");
    if (isSocketLevel(error)) throw ProbeSocketError("connection failed");
    throw ProbeHttpError("no HTTP answer");
}

}  // namespace zavro
