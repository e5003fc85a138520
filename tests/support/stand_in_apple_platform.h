#pragma once

// A stand-in for the Apple sign-in plugin: it asks the demo's loopback identity endpoint for the
// identity token of a nonce, as Apple's own service would hand one over, or plays a user who
// cancels, or an answer without a token.

#include "app/account/sso_providers.h"
#include "app/core/json_text.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <qcoro/qcoronetworkreply.h>

#include <memory>
#include <utility>

namespace zavro::testing {

class StandInApplePlatform : public AppleSignInPlatform {
public:
    enum class Answer { token, canceled, noToken };

    // `endpoint`: the identity endpoint's address up to the nonce.
    StandInApplePlatform(QString endpoint, QList<QSslCertificate> ca)
        : m_endpoint(std::move(endpoint)), m_ca(std::move(ca)) {}

    QCoro::Task<bool> isAvailable() override { co_return true; }

    QCoro::Task<AppleAuthorization> requestCredential(QStringList scopes, QString nonce) override {
        requestedScopes = scopes;
        nonces << nonce;
        if (answer == Answer::canceled) {
            throw AppleAuthorizationError(AppleAuthorizationError::Code::canceled,
                                          "The user canceled the authorization.");
        }
        AppleAuthorization out;
        out.email = email;
        if (answer == Answer::noToken) {
            out.identityToken = QStringLiteral("  ");
            co_return out;
        }
        QNetworkRequest request(QUrl(m_endpoint + nonce));
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(m_ca);
        request.setSslConfiguration(ssl);
        auto manager = std::make_unique<QNetworkAccessManager>();
        std::unique_ptr<QNetworkReply> reply(manager->get(request));
        co_await reply.get();
        const auto body = tryParseJsonText(reply->readAll().toStdString());
        if (reply->error() != QNetworkReply::NoError || !body || !body->is_object())
            throw AppleAuthorizationError(AppleAuthorizationError::Code::failed, "no identity");
        out.identityToken = QString::fromStdString(body->value("identityToken", ""));
        out.userIdentifier = QString::fromStdString(body->value("user", ""));
        co_return out;
    }

    Answer answer = Answer::token;
    // What the answer gives as e-mail (Apple gives it on the first authorization only).
    std::optional<QString> email;
    QStringList requestedScopes;
    QStringList nonces;

private:
    QString m_endpoint;
    QList<QSslCertificate> m_ca;
};

}  // namespace zavro::testing
