// Request building, headers, the envelope and error texts on the wire, log
// redaction, time-outs, hang-ups, redirects, certificates, the address guard
// and callbacks whose receiver is gone.
#include "tests/server/api/ApiTestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTemporaryDir>

using apitest::await;
using orgserver::Answer;
using orgserver::Request;

class ApiTransportTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { apitest::installLoopbackGuard(); }

    // Sign-in with a code, profile and refresh: which headers each request
    // carries, and that no secret of the exchange reaches the log.
    void headersGoWhereTheyBelongAndSecretsStayOutOfTheLog()
    {
        kvrtest::LogCapture log;
        qputenv("KVR_SPA_SECRET", "shared-secret");
        apitest::Rig rig;
        qunsetenv("KVR_SPA_SECRET");
        rig.server.spaSecret = "shared-secret";
        rig.server.addUser("coded", "pw-very-secret", true);
        rig.server.otpCode = "918273";
        auto [login] = await<LoginStart>([&](auto cb) { rig.client->login("coded", "pw-very-secret", false, cb); });
        QCOMPARE(login.step, int(LoginStart::CodeRequired));
        std::tie(login) = await<LoginStart>([&](auto cb) { rig.client->verifyOtp(login.userId, "918273", false, cb); });
        QCOMPARE(login.step, int(LoginStart::SignedIn));
        rig.client->setAccessToken(login.accessToken);
        rig.client->setRefreshToken(login.refreshToken);
        await<UserProfile, QString>([&](auto cb) { rig.client->fetchMe(cb); });
        await<LoginStart>([&](auto cb) { rig.client->refresh(cb); });

        // Method, shared secret, bearer token and content type of each request.
        QStringList sent;
        for (const Request& r : rig.server.requests())
            sent << QString::fromUtf8(r.method + ' ' + r.header("x-spa-secret") + '|'
                                      + r.header("authorization").replace(login.accessToken.toUtf8(), "A") + '|'
                                      + r.header("content-type"));
        QCOMPARE(sent,
                 (QStringList{"POST shared-secret||application/json", "POST ||application/json",
                              "GET |Bearer A|application/json", "POST shared-secret||application/json"}));
        const QByteArray signIn = rig.server.requestsTo("/v2/login/").first().body; // compact JSON
        QVERIFY(signIn.contains(R"("include_refresh_token":true,)") && signIn.contains(R"("remember_me":false,)"));

        // Nested secrets in an answer.
        const QByteArray nested =
            R"({"data":{"list":[{"url":"rtsp://admin:relay-pass@127.0.0.1/s","password":"inner-pass"}]}})";
        rig.server.script("/v2/x", Answer::text(200, nested, "application/json"));
        rig.get("/v2/x");
        const QString all = log.messages().join('\n');
        QVERIFY(all.contains("KVR POST /v2/login/ status 200") && all.contains("KVR GET /v2/x status 200"));
        for (const QString& secret :
             {QString("pw-very-secret"), QString("918273"), login.accessToken, login.refreshToken,
              rig.client->refreshToken(), QString("relay-pass"), QString("inner-pass"), QString("shared-secret")})
            QVERIFY2(!all.contains(secret), qPrintable("log holds a secret: " + secret.left(12)));
    }

    void requestsAndErrorTexts()
    {
        apitest::Rig rig;
        rig.client->setBaseUrl("  " + rig.server.baseUrl() + "/some/base/  ");
        rig.server.script("/v2/echo", Answer::json(200, {{"ok", true}}), -1);
        QUrlQuery q;
        q.addQueryItem("org_string", "A+B & C=D");
        q.addQueryItem("name", QString::fromUtf8("Caf\xc3\xa9 50%"));
        await<QJsonObject, int, QString>([&](auto cb) { rig.client->getJson("/v2/echo", true, cb, q); });
        const Request req = rig.server.requests().first();
        QCOMPARE(req.path + ' ' + req.queryValue("org_string") + ' ' + req.queryValue("name"),
                 QString::fromUtf8("/v2/echo A+B & C=D Caf\xc3\xa9 50%"));
        QVERIFY(!req.rawQuery.contains('+'));
        // No query, no "?"; a path without its slash gets one; auth without a
        // token sends no Authorization header at all.
        rig.get("v2/echo");
        const Request bare = rig.server.requests().last();
        QVERIFY(bare.path == "/v2/echo" && bare.rawQuery.isEmpty() && !bare.headers.contains("authorization"));

        // Error texts: the server's own words, else the network layer's; silence.
        ApiClientTestAccess::setTransferTimeout(*rig.client, 300);
        // A password in the base address never shows in an error text.
        rig.client->setBaseUrl(QString("http://ops:pa55word@127.0.0.1:%1").arg(rig.server.port()));
        rig.server.script("/v2/a",
                          Answer::json(400, {{"message", "Error"}, {"data", QJsonObject{{"message", "Bad camera"}}}}));
        rig.server.script("/v2/b", Answer::text(500, "<html>oops</html>"));
        rig.server.script("/v2/c", Answer::json(302, {{"x", 1}}));
        rig.server.script("/v2/slow", Answer::never(), -1);
        const auto [a, aStatus, aError] = rig.get("/v2/a", false);
        QVERIFY(aStatus == 400 && aError == "Bad camera");
        QCOMPARE(a.value("message").toString(), QString("Error")); // handed on as it came
        const auto [b, bStatus, bError] = rig.get("/v2/b", false);
        QVERIFY(bStatus == 500 && !bError.isEmpty() && b.isEmpty()); // the network layer's own text
        QVERIFY2(!bError.contains("pa55word"), qPrintable(bError));
        const auto [c, cStatus, cError] = rig.get("/v2/c", false); // a redirect without a target is an answer
        QVERIFY(cStatus == 302 && cError.isEmpty());
        QCOMPARE(rig.get("/v2/slow"), std::make_tuple(QJsonObject(), 0, QString("The server did not answer in time.")));
    }

    // Redirects are followed within the origin only, with every header of the
    // request; elsewhere nothing is sent at all.
    void redirectsStayWithinTheOrigin()
    {
        apitest::Rig rig(apitest::signedIn);
        orgserver::FakeOrgServer elsewhere;
        QVERIFY(elsewhere.listen());
        elsewhere.script("/steal", Answer::json(200, {{"ok", true}}), -1);
        rig.server.script("/v2/moved", Answer::redirect(302, elsewhere.baseUrl() + "/steal"), -1);
        const auto [a, status, error] = await<QJsonObject, int, QString>([&](auto cb) {
            rig.client->postJson("/v2/moved", {{"a", 1}}, true, true, cb);
        });
        QCOMPARE(status, 0);
        QVERIFY2(error.contains("redirected"), qPrintable(error));
        QTest::qWait(50);
        QCOMPARE(elsewhere.requests().size(), 0);

        rig.server.script("/v2/old", Answer::redirect(302, "/v2/new"), -1);
        rig.server.script("/v2/post", Answer::redirect(307, rig.server.baseUrl() + "/v2/new"), -1);
        rig.server.script("/v2/new", Answer::json(200, {{"here", true}}), -1);
        QCOMPARE(std::get<0>(rig.get("/v2/old")).value("here"), QJsonValue(true));
        await<QJsonObject, int, QString>([&](auto cb) {
            rig.client->postJson("/v2/post", {{"b", 2}}, true, true, cb);
        });
        QStringList arrived;
        for (const Request& r : rig.server.requestsTo("/v2/new"))
            arrived << QString::fromUtf8(r.method + ' ' + r.body + ' ' + r.header("x-spa-secret") + '|'
                                         + r.header("authorization").replace(rig.client->accessToken().toUtf8(), "A")
                                         + '|' + r.header("content-type"));
        QCOMPARE(arrived,
                 (QStringList{"GET  |Bearer A|application/json",
                              "POST {\"b\":2} " + rig.client->spaSecret() + "|Bearer A|application/json"}));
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
        QVERIFY(server.listen(QHostAddress::LocalHost));
        ApiClient client;
        client.setBaseUrl(QString("https://127.0.0.1:%1").arg(server.serverPort()));
        const auto [a, status, error] =
            await<QJsonObject, int, QString>([&](auto cb) { client.getJson("/v2/auth/me/", true, cb); });
        QVERIFY2(status == 0 && error.contains("SSL"), qPrintable(error));
    }

    // A closed window, or the client itself going away, is never called back.
    void goneReceiversAreNotCalledBack()
    {
        apitest::Rig rig(apitest::signedIn);
        rig.server.delayRule = [](const Request&) { return 150; };
        int calls = 0;
        const auto count = [&](const auto&...) { ++calls; };
        auto* window = new QObject;
        rig.client->login("demo", "secret", false, count, window);
        rig.client->fetchMe(count, window);
        rig.client->startLiveHls("5000001", true, count, {}, window);
        rig.client->fetchCatalogProgressive(rig.server.orgName, {count, count, count}, window);
        rig.client->fetchCloudDates("100001", "5000001", count, window);
        QTRY_COMPARE(rig.server.http().inFlight(), 5);
        delete window;
        bool unbound = false; // the same operation without a context still answers
        rig.client->fetchMe([&](const UserProfile&, const QString&) { unbound = true; });
        QTRY_VERIFY(unbound);
        QTRY_COMPARE(rig.server.http().inFlight(), 0);
        QTest::qWait(100);
        QCOMPARE(calls, 0);

        rig.server.script("/v2/slow", Answer::json(200, {}).after(200), -1);
        rig.client->getJson("/v2/slow", false, count);
        QTRY_VERIFY(!rig.server.requestsTo("/v2/slow").isEmpty());
        rig.client->probeEndpoint("127.0.0.1", rig.server.port(), count);
        rig.client.reset();
        QTest::qWait(400);
        QCOMPARE(calls, 0);
    }
};

KVR_TEST_MAIN(ApiTransportTest)
#include "tst_api_transport.moc"
