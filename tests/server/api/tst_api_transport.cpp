// Request building, headers, the envelope and error texts on the wire, 401
// renewal, log redaction, time-outs, hang-ups, redirects, certificates and the
// address guard.
#include "tests/server/api/ApiTestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>

using orgserver::Answer;
using orgserver::Request;

namespace {

struct JsonResult {
    bool done = false;
    QJsonObject answer;
    int status = -1;
    QString error;
    int calls = 0;
    ApiClient::JsonCallback callback()
    {
        return [this](const QJsonObject& a, int s, const QString& e) {
            answer = a;
            status = s;
            error = e;
            ++calls;
            done = true;
        };
    }
};

} // namespace

class ApiTransportTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { apitest::installLoopbackGuard(); }

    void environmentConfiguresTheClient()
    {
        QCOMPARE(ApiClient().baseUrl(), QString::fromUtf8(qgetenv("KVR_API_BASE"))); // loopback, from the test kit
        const QByteArray saved = qgetenv("KVR_API_BASE");
        qputenv("KVR_API_BASE", "");
        qputenv("KVR_SPA_SECRET", "from-env");
        {
            ApiClient client;
            const QUrl base(client.baseUrl());
            QCOMPARE(client.baseUrl(), ApiClient::defaultBaseUrl());
            QVERIFY(base.scheme() == "https" && !base.host().isEmpty() && base.path().isEmpty());
            QCOMPARE(client.spaSecret(), QString("from-env"));
        }
        qputenv("KVR_API_BASE", saved);
        qunsetenv("KVR_SPA_SECRET");
    }

    // Sign-in with a code, profile and refresh: which headers each request
    // carries, and that no secret of the exchange reaches the log.
    void headersGoWhereTheyBelongAndSecretsStayOutOfTheLog()
    {
        kvrtest::LogCapture log;
        apitest::Rig rig;
        rig.client->setSpaSecret("shared-secret");
        rig.server.spaSecret = "shared-secret";
        rig.server.addUser("coded", "pw-very-secret", true);
        rig.server.otpCode = "918273";
        apitest::Reply<const LoginStart&> l;
        const auto& [login] = l.args;
        rig.client->login("coded", "pw-very-secret", false, l.callback());
        QVERIFY(apitest::waitFor(l.done));
        QCOMPARE(login.step, int(LoginStart::CodeRequired));
        rig.client->verifyOtp(login.userId, "918273", false, l.callback());
        QVERIFY(apitest::waitFor(l.done));
        QCOMPARE(login.step, int(LoginStart::SignedIn));
        const QString access = login.accessToken, refreshToken = login.refreshToken;
        rig.client->setAccessToken(access);
        rig.client->setRefreshToken(refreshToken);
        bool done = false;
        rig.client->fetchMe([&](const UserProfile&, const QString&) { done = true; });
        QVERIFY(apitest::waitFor(done));
        rig.client->refresh(l.callback());
        QVERIFY(apitest::waitFor(l.done));

        const Request signIn = rig.server.requestsTo("/v2/login/").first();
        QCOMPARE(signIn.method, QByteArray("POST"));
        QCOMPARE(signIn.header("x-spa-secret"), QByteArray("shared-secret"));
        QVERIFY(signIn.header("authorization").isEmpty());
        QCOMPARE(signIn.header("content-type"), QByteArray("application/json"));
        QCOMPARE(signIn.json().value("include_refresh_token"), QJsonValue(true));
        QCOMPARE(signIn.json().value("remember_me"), QJsonValue(false));
        QVERIFY(!signIn.body.contains(' ')); // compact JSON

        const Request verify = rig.server.requestsTo("/api/otp/verify/").first();
        QVERIFY(verify.header("x-spa-secret").isEmpty() && verify.header("authorization").isEmpty());
        QVERIFY(verify.json().value("user_id").isDouble());

        const Request me = rig.server.requestsTo("/v2/auth/me/").first();
        QCOMPARE(me.method, QByteArray("GET"));
        QCOMPARE(me.header("authorization"), "Bearer " + access.toUtf8());
        QVERIFY(me.header("x-spa-secret").isEmpty());
        QCOMPARE(me.header("content-type"), QByteArray("application/json"));
        QVERIFY(me.rawQuery.isEmpty());

        const Request refresh = rig.server.requestsTo("/v2/token/refresh/").first();
        QCOMPARE(refresh.header("x-spa-secret"), QByteArray("shared-secret"));
        QVERIFY(refresh.header("authorization").isEmpty());
        QCOMPARE(refresh.json().value("refresh_token").toString(), refreshToken);

        // Nested secrets in an answer, and a large answer logged by its size only.
        rig.server.script(
            "/v2/x",
            Answer::json(200,
                         {{"data",
                           QJsonObject{{"list",
                                        QJsonArray{QJsonObject{{"url", "rtsp://admin:relay-pass@127.0.0.1/s"},
                                                               {"password", "inner-pass"}}}}}}}));
        rig.server.script("/v2/big",
                          Answer::text(200, "{\"a\":\"" + QByteArray(7000, 'x') + "\"}", "application/json"));
        JsonResult r, big;
        rig.client->getJson("/v2/x", true, r.callback());
        rig.client->getJson("/v2/big", false, big.callback());
        QVERIFY(apitest::waitFor(r.done) && apitest::waitFor(big.done));
        QCOMPARE(big.answer.value("a").toString().size(), 7000);
        QVERIFY(log.contains("KVR GET /v2/big status 200") && log.contains("<6 KB>"));
        const QString all = log.messages().join('\n');
        QVERIFY(all.contains("KVR POST /v2/login/ status 200") && all.contains("KVR GET /v2/x status 200"));
        for (const QString& secret :
             {QString("pw-very-secret"), QString("918273"), access, refreshToken, rig.client->refreshToken(),
              QString("relay-pass"), QString("inner-pass"), QString("shared-secret")})
            QVERIFY2(!all.contains(secret), qPrintable("log holds a secret: " + secret.left(12)));
    }

    void baseAddressPathIsReplacedAndQueryEncoded()
    {
        apitest::Rig rig;
        rig.client->setBaseUrl("  " + rig.server.baseUrl() + "/some/base/  ");
        rig.server.script("/v2/echo", Answer::json(200, {{"ok", true}}), -1);
        QUrlQuery q;
        q.addQueryItem("org_string", "A+B & C=D");
        q.addQueryItem("name", QString::fromUtf8("Caf\xc3\xa9 50%"));
        JsonResult r;
        rig.client->getJson("/v2/echo", true, r.callback(), q);
        QVERIFY(apitest::waitFor(r.done));
        const Request req = rig.server.requests().first();
        QCOMPARE(req.path, QString("/v2/echo"));
        QCOMPARE(req.queryValue("org_string"), QString("A+B & C=D"));
        QCOMPARE(req.queryValue("name"), QString::fromUtf8("Caf\xc3\xa9 50%"));
        QVERIFY(!req.rawQuery.contains('+'));

        // No query, no "?"; a path without its slash gets one; auth without a
        // token sends no Authorization header at all.
        JsonResult plain;
        rig.client->getJson("v2/echo", true, plain.callback(), QUrlQuery());
        QVERIFY(apitest::waitFor(plain.done));
        QCOMPARE(rig.server.requests().last().path, QString("/v2/echo"));
        QVERIFY(rig.server.requests().last().rawQuery.isEmpty());
        QVERIFY(!rig.server.requests().last().headers.contains("authorization"));
    }

    void errorTextsFromTheServer()
    {
        apitest::Rig rig;
        // A password in the base address never shows in an error text.
        rig.client->setBaseUrl(QString("http://ops:pa55word@127.0.0.1:%1").arg(rig.server.port()));
        rig.server.script("/v2/a",
                          Answer::json(400, {{"message", "Error"}, {"data", QJsonObject{{"message", "Bad camera"}}}}));
        rig.server.script("/v2/b", Answer::text(500, "<html>oops</html>"));
        rig.server.script("/v2/c", Answer::json(302, {{"x", 1}}));
        JsonResult a, b, c;
        rig.client->getJson("/v2/a", false, a.callback());
        rig.client->getJson("/v2/b", false, b.callback());
        rig.client->getJson("/v2/c", false, c.callback());
        QVERIFY(apitest::waitFor(a.done) && apitest::waitFor(b.done) && apitest::waitFor(c.done));
        QCOMPARE(a.status, 400);
        QCOMPARE(a.error, QString("Bad camera"));
        QCOMPARE(a.answer.value("message").toString(), QString("Error")); // handed on as it came
        QCOMPARE(b.status, 500);
        QVERIFY(!b.error.isEmpty() && b.answer.isEmpty()); // the network layer's own text
        QVERIFY2(!b.error.contains("pa55word"), qPrintable(b.error));
        QCOMPARE(c.status, 302); // a redirect without a target is just an answer
        QVERIFY(c.error.isEmpty());
    }

    void twoSimultaneous401sRenewOnce()
    {
        apitest::Rig rig;
        QVERIFY(rig.signIn());
        const QString oldAccess = rig.client->accessToken();
        rig.server.script("/v2/auth/me/", Answer::json(401, {{"detail", "expired"}}), 2);
        JsonResult first, second;
        rig.client->getJson("/v2/auth/me/", true, first.callback());
        rig.client->getJson("/v2/auth/me/", true, second.callback());
        QVERIFY(apitest::waitFor(first.done) && apitest::waitFor(second.done));
        QCOMPARE(rig.server.countOf("/v2/token/refresh/"), 1);
        QCOMPARE(rig.server.countOf("/v2/auth/me/"), 4); // each repeated once
        QCOMPARE(first.status, 200);
        QCOMPARE(second.status, 200);
        QCOMPARE(first.calls, 1);
        QCOMPARE(second.calls, 1);
        QVERIFY(rig.client->accessToken() != oldAccess);
        // The repeats carry the new token.
        QCOMPARE(rig.server.requestsTo("/v2/auth/me/").last().header("authorization"),
                 "Bearer " + rig.client->accessToken().toUtf8());
    }

    void unrenewed401s()
    {
        apitest::Rig rig;
        QVERIFY(rig.signIn());
        // A 401 on the repeat is reported as it came, after one renewal.
        rig.server.script("/v2/auth/me/", Answer::json(401, {{"message", "Nope"}}), 2);
        JsonResult again;
        rig.client->getJson("/v2/auth/me/", true, again.callback());
        QVERIFY(apitest::waitFor(again.done));
        QCOMPARE(again.status, 401);
        QCOMPARE(again.error, QString("Nope"));
        QCOMPARE(rig.server.countOf("/v2/auth/me/"), 2);
        QCOMPARE(rig.server.countOf("/v2/token/refresh/"), 1);

        // A refused renewal: the caller hears that the session expired.
        rig.server.revokeAll();
        JsonResult r;
        QSignalSpy expired(rig.client.get(), &ApiClient::sessionExpired);
        rig.client->getJson("/v2/auth/me/", true, r.callback());
        QVERIFY(apitest::waitFor(r.done));
        QCOMPARE(r.status, 401);
        QCOMPARE(r.error, QString("Your session has expired. Please sign in again."));
        QCOMPARE(expired.count(), 1);
        QCOMPARE(rig.server.countOf("/v2/auth/me/"), 3); // not repeated
        QCOMPARE(rig.server.countOf("/v2/token/refresh/"), 2);

        // A request without auth is never renewed.
        JsonResult noAuth;
        rig.client->getJson("/v2/auth/me/", false, noAuth.callback());
        QVERIFY(apitest::waitFor(noAuth.done));
        QCOMPARE(noAuth.status, 401);
        QCOMPARE(rig.server.countOf("/v2/token/refresh/"), 2);
    }

    void noAnswerIsStatusZero()
    {
        apitest::Rig rig;
        ApiClientTestAccess::setTransferTimeout(*rig.client, 300);
        rig.server.script("/v2/login/", Answer::never(), -1);
        LoginStart login;
        bool done = false;
        rig.client->login("demo", "secret", false, [&](const LoginStart& r) {
            login = r;
            done = true;
        });
        QVERIFY(apitest::waitFor(done, 5000));
        QCOMPARE(login.step, int(LoginStart::Failed));
        QVERIFY2(login.error.contains("reach"), qPrintable(login.error));

        rig.server.script("/v2/slow", Answer::never(), -1);
        JsonResult r;
        rig.client->getJson("/v2/slow", true, r.callback());
        QVERIFY(apitest::waitFor(r.done, 5000));
        QCOMPARE(r.status, 0);
        QCOMPARE(r.error, QString("The server did not answer in time."));

        rig.server.script("/v2/gone", Answer::hangUp(), -1);
        JsonResult gone;
        rig.client->getJson("/v2/gone", true, gone.callback());
        QVERIFY(apitest::waitFor(gone.done));
        QCOMPARE(gone.status, 0);
        QVERIFY(!gone.error.isEmpty());
        QCOMPARE(gone.calls, 1);
    }

    void crossOriginRedirectCarriesNoCredentials()
    {
        apitest::Rig rig;
        QVERIFY(rig.signIn());
        orgserver::FakeOrgServer elsewhere;
        QVERIFY(elsewhere.listen());
        elsewhere.script("/steal", Answer::json(200, {{"ok", true}}), -1);
        rig.server.script("/v2/moved", Answer::redirect(302, elsewhere.baseUrl() + "/steal"), -1);
        JsonResult r;
        rig.client->postJson("/v2/moved", {{"a", 1}}, true, true, r.callback());
        QVERIFY(apitest::waitFor(r.done));
        QCOMPARE(r.status, 0);
        QVERIFY2(r.error.contains("redirected"), qPrintable(r.error));
        QTest::qWait(50);
        QCOMPARE(elsewhere.requests().size(), 0);

        // Within the same origin a redirect is followed, credentials and all.
        rig.server.script("/v2/old", Answer::redirect(307, rig.server.baseUrl() + "/v2/new"), -1);
        rig.server.script("/v2/new", Answer::json(200, {{"here", true}}), -1);
        JsonResult same;
        rig.client->getJson("/v2/old", true, same.callback());
        QVERIFY(apitest::waitFor(same.done));
        QCOMPARE(same.status, 200);
        QCOMPARE(same.answer.value("here"), QJsonValue(true));
        QCOMPARE(rig.server.requestsTo("/v2/new").first().header("authorization"),
                 "Bearer " + rig.client->accessToken().toUtf8());
    }

    void certificateErrorsAreNotIgnoredOutsidePrivateNetworks()
    {
        // A server on loopback with a certificate nobody vouches for: the
        // client must refuse it (only private-network literals are tolerated).
        QTemporaryDir dir;
        QProcess openssl;
        openssl.start("openssl",
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                       "-keyout", dir.filePath("key.pem"), "-out", dir.filePath("cert.pem")});
        if (!openssl.waitForFinished(20000) || openssl.exitCode() != 0)
            QSKIP("openssl could not make a certificate");
        QFile keyFile(dir.filePath("key.pem"));
        QVERIFY(keyFile.open(QIODevice::ReadOnly));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate::fromPath(dir.filePath("cert.pem")).value(0));
        tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
        QSslServer server;
        server.setSslConfiguration(tls);
        int served = 0;
        connect(&server, &QTcpServer::pendingConnectionAvailable, this, [&] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s, &served] {
                    ++served;
                    s->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
                });
            }
        });
        QVERIFY(server.listen(QHostAddress::LocalHost));
        ApiClient client;
        client.setBaseUrl(QString("https://127.0.0.1:%1").arg(server.serverPort()));
        client.setAccessToken("must-not-leak");
        JsonResult r;
        client.getJson("/v2/auth/me/", true, r.callback());
        QVERIFY(apitest::waitFor(r.done));
        QCOMPARE(r.status, 0);
        QVERIFY(!r.error.isEmpty());
        QCOMPARE(served, 0);
    }

    void clientGoingAwayCallsNobodyBack()
    {
        apitest::Rig rig;
        rig.server.script("/v2/slow", Answer::json(200, {}).after(200), -1);
        JsonResult r;
        rig.client->getJson("/v2/slow", false, r.callback());
        QTRY_COMPARE(rig.server.requests().size(), 1);
        rig.client->probeEndpoint("127.0.0.1", rig.server.port(), [&](bool) { r.calls += 100; });
        rig.client.reset();
        QTest::qWait(400);
        QCOMPARE(r.calls, 0);
    }

    void guardStopsRequestsBeforeTheyLeave()
    {
        apitest::Rig rig;
        const int serverPort = rig.server.port();
        ApiClient::setAddressGuard([serverPort](const QUrl& target) { return target.port() != serverPort; });
        JsonResult r;
        rig.client->getJson("/v2/auth/me/", true, r.callback());
        QVERIFY(apitest::waitFor(r.done));
        apitest::installLoopbackGuard();
        QCOMPARE(r.status, 0);
        QVERIFY(!r.error.isEmpty());
        QCOMPARE(rig.server.requests().size(), 0);
    }
};

KVR_TEST_MAIN(ApiTransportTest)
#include "tst_api_transport.moc"
