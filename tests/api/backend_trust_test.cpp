/*
 * Makes gRPC calls to loopback TLS servers, each with its own CA, to pin down which roots a
 * backend call accepts, then checks the function that judges a certificate chain received
 * elsewhere. The first test depends on its order: install one CA file for the process, make the
 * first calls, delete the file, then go through the endpoints. The servers' recorded calls show
 * which requests got past the handshake. The second test starts no server and passes its CA file
 * with each check.
 */
#include <gtest/gtest.h>
#include <QCoro/QCoroTask>
#include <QFile>
#include <QTemporaryDir>

#include "app/api/backend_endpoint.h"
#include "app/api/unary_call.h"
#include "tools/dev_backend/dev_backend.h"
#include "tools/dev_backend/loopback_tls.h"

#include <QSslCertificate>

namespace zavro {
namespace {

using dev::Answer;
using dev::DevBackend;

// The handler holds its own copy of the response, so it stays valid after this function returns.
void answerGetMe(DevBackend& backend) {
    usermanager::GetMeResponse me;
    me.set_success(true);
    backend.setHandler("/usermanager.UserManager/GetMe",
                       [me](const dev::RecordedCall&) { return Answer::message(me); });
}

// The endpoint is taken by value so that it lives in the coroutine frame; a reference to a
// temporary could dangle once the call suspends.
QCoro::Task<UnaryResult> getMe(BackendEndpoint endpoint) {
    co_return co_await callUnary(endpoint, rpcDescriptor(Rpc::GetMe), usermanager::GetMeRequest(),
                                 {});
}

// gRPC reads its default roots once per process, so this whole program has one installed set
// and every case runs against it.
TEST(BackendTrust, TheInstalledRootSetServesTheEndpointNamingItAndNoOther) {
    QTemporaryDir dir;
    DevBackend backend;
    DevBackend other({.caCommonName = "Another CA"});
    answerGetMe(backend);
    answerGetMe(other);
    const QString caFile = dir.filePath("ca.pem");
    const QString otherCa = dir.filePath("other-ca.pem");
    ASSERT_TRUE(backend.writeCaFile(caFile.toStdString()));
    ASSERT_TRUE(other.writeCaFile(otherCa.toStdString()));

    QString error;
    ASSERT_TRUE(installBackendTrust(caFile, &error)) << error.toStdString();
    EXPECT_TRUE(installBackendTrust(caFile, &error));
    EXPECT_FALSE(installBackendTrust(otherCa, &error));
    EXPECT_EQ(error, "another root set is in use already");

    // The first channels ask gRPC for its default roots at once.
    const BackendEndpoint installed{"127.0.0.1", backend.port(), caFile};
    // QCoro tasks start when they are created, so both calls are under way before the first wait.
    auto first = getMe(installed);
    auto second = getMe(installed);
    EXPECT_TRUE(QCoro::waitFor(first).ok());
    EXPECT_TRUE(QCoro::waitFor(second).ok());

    // The set was read at start-up: later calls no longer need the file.
    ASSERT_TRUE(QFile::remove(caFile));

    struct Case {
        const char* what;
        BackendEndpoint endpoint;
        bool trusted;
    };
    // The installed file is deleted by now, so the first row passes only from the set already
    // read, while the second still finds its own file on disk. The last two rows swap the servers:
    // neither CA may vouch for the other's certificate.
    const Case cases[] = {
        {"installed set", installed, true},
        {"another CA file, as PEM", {"127.0.0.1", other.port(), otherCa}, true},
        {"no CA file: platform roots only", {"127.0.0.1", backend.port(), {}}, false},
        {"installed set, other server", {"127.0.0.1", other.port(), caFile}, false},
        {"another CA file, other server", {"127.0.0.1", backend.port(), otherCa}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const UnaryResult result = QCoro::waitFor(getMe(c.endpoint));
        if (c.trusted) {
            EXPECT_TRUE(result.ok()) << result.status.code << " " << result.status.message;
        } else {
            EXPECT_EQ(result.status.code, GrpcStatus::kUnavailable) << result.status.message;
        }
    }
    // The two opening calls and the first row make three here, and the second row makes the one on
    // the other server. Rejected rows add nothing, since a failed handshake ends before a request
    // is sent.
    EXPECT_EQ(backend.calls().size(), 3u);
    EXPECT_EQ(other.calls().size(), 1u);

    // A file that cannot be read is refused before anything is installed or compared.
    EXPECT_FALSE(installBackendTrust(dir.filePath("none.pem"), &error));
    EXPECT_TRUE(error.startsWith("cannot read the extra CA file")) << error.toStdString();
}

// For peers whose own TLS stack judged a chain (the embedded browser): the same roots decide,
// and the chain must name the host.
TEST(BackendTrust, AChainVerifiesOnlyAgainstTheRootsAndForItsHost) {
    QTemporaryDir dir;
    const dev::LoopbackTls stack = dev::makeLoopbackTls();
    const dev::LoopbackTls stranger = dev::makeLoopbackTls("Stranger CA");
    const QString caFile = dir.filePath("stack-ca.pem");
    QFile file(caFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(stack.caPem));
    // Closing flushes the certificate to disk before the checks open the file by name.
    file.close();
    auto chainOf = [](const dev::LoopbackTls& tls) {
        return QSslCertificate::fromData(QByteArray::fromStdString(tls.serverCertPem));
    };
    struct Case {
        const char* what;
        QList<QSslCertificate> chain;
        QString host;
        QString extraCaFile;
        bool trusted;
    };
    // A chain needs both a known root and a matching host, so the right certificate still fails
    // for 127.0.0.2. The CA is refused as a leaf although it is itself among the roots.
    const Case cases[] = {
        {"the stack's server by address", chainOf(stack), "127.0.0.1", caFile, true},
        {"the stack's server by name", chainOf(stack), "localhost", caFile, true},
        {"IPv6 in brackets", chainOf(stack), "[::1]", caFile, true},
        {"a host the certificate does not name", chainOf(stack), "pay.example.com", caFile, false},
        {"an address it does not name", chainOf(stack), "127.0.0.2", caFile, false},
        {"platform roots only", chainOf(stack), "127.0.0.1", {}, false},
        {"an unknown CA", chainOf(stranger), "127.0.0.1", caFile, false},
        {"no chain", {}, "127.0.0.1", caFile, false},
        {"the CA itself as the leaf",
         QSslCertificate::fromData(QByteArray::fromStdString(stack.caPem)), "127.0.0.1", caFile,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(chainVerifiesAgainstBackendTrust(c.chain, c.host, c.extraCaFile), c.trusted);
    }
}

}  // namespace
}  // namespace zavro
