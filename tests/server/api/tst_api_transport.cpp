// The transport (request building, headers, the envelope and error texts on
// the wire, log redaction, time-outs, redirects, certificates, callbacks
// whose receiver is gone) and the session carried on it (sign-in without an
// answer, token refresh shared by every path that renews, the keep-alive
// timer, 401 handling and the end of a session).
#include "server/api/ApiRules.h"
#include "server/api/Tunables.h"
#include "tests/server/api/ApiTestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace kvr::api;

using apitest::await;
using apitest::errorOf;
using orgserver::Answer;
using orgserver::Request;

namespace {

LoginStart signIn(ApiClient& client, const QString& user, const QString& password)
{
    return std::get<0>(await<LoginStart>([&](auto cb) { client.login(user, password, false, cb); }));
}

LoginStart refresh(ApiClient& client)
{
    return std::get<0>(await<LoginStart>([&](auto cb) { client.refresh(cb); }));
}

bool renew(ApiClient& client)
{
    return std::get<0>(await<bool>([&](auto cb) { client.refreshSession(cb); }));
}

// A server on a thread of its own that answers each request with a 200
// whose JSON body never ends (or whose length is told far past any bound),
// sending as fast as the reader takes it, until the reader hangs up.
class FloodServer {
public:
    explicit FloodServer(bool tellLength) : m_tellLength(tellLength)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof at;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&at), len) != 0 || ::listen(m_listener, 4) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&at), &len) != 0)
            qFatal("flood server could not listen");
        m_port = ntohs(at.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~FloodServer()
    {
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_thread.join();
    }
    FloodServer(const FloodServer&) = delete;
    FloodServer& operator=(const FloodServer&) = delete;
    quint16 port() const { return m_port; }
    qint64 sent() const { return m_sent.load(); }

private:
    void serve()
    {
        while (!m_stop) {
            const int c = ::accept(m_listener, nullptr, nullptr);
            if (c < 0)
                return;
            char head[4096];
            (void)::recv(c, head, sizeof head, 0);
            const QByteArray start = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                + (m_tellLength ? QByteArray("Content-Length: 419430400\r\n") : QByteArray("Connection: close\r\n"))
                + "\r\n{\"data\":[";
            QByteArray unit;
            for (int i = 0; i < 1000; ++i)
                unit += "{\"id\":" + QByteArray::number(i) + ",\"name\":\"Site that never ends\"},";
            bool open = ::send(c, start.constData(), size_t(start.size()), MSG_NOSIGNAL) > 0;
            while (open && !m_stop) {
                const ssize_t n = ::send(c, unit.constData(), size_t(unit.size()), MSG_NOSIGNAL);
                open = n > 0;
                if (open)
                    m_sent += n;
            }
            ::close(c);
        }
    }

    bool m_tellLength;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_sent{0};
    std::thread m_thread;
};

} // namespace

class ApiTransportTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { apitest::installLoopbackGuard(); }

    // Sign-in with a code, profile and refresh: which headers each request
    // carries, and that no secret of the exchange reaches the log; then the
    // same steps without an answer.
    void headersGoWhereTheyBelongAndSecretsStayOutOfTheLog()
    {
        kvrtest::LogCapture log;
        qputenv("KVR_SPA_SECRET", "shared-secret");
        apitest::Rig rig;
        qunsetenv("KVR_SPA_SECRET");
        rig.server.spaSecret = "shared-secret";
        rig.server.addUser("coded", "pw-very-secret", true);
        rig.server.otpCode = "918273";
        const QString userId = signIn(*rig.client, "coded", "pw-very-secret").userId;
        const auto [login] = await<LoginStart>([&](auto cb) { rig.client->verifyOtp(userId, "918273", false, cb); });
        rig.client->setAccessToken(login.accessToken);
        rig.client->setRefreshToken(login.refreshToken);
        await<UserProfile, QString>([&](auto cb) { rig.client->fetchMe(cb); });
        refresh(*rig.client);

        // Method, shared secret, bearer token and content type of each request.
        QStringList sent;
        for (const Request& r : rig.server.requests())
            sent << QString::fromUtf8(r.method + ' ' + r.header("x-spa-secret") + '|'
                                      + r.header("authorization").replace(login.accessToken.toUtf8(), "A") + '|'
                                      + r.header("content-type"));
        QCOMPARE(sent,
                 (QStringList{"POST shared-secret||application/json", "POST ||application/json",
                              "GET |Bearer A|application/json", "POST shared-secret||application/json"}));
        const QByteArray body = rig.server.requestsTo("/v2/login/").first().body; // compact JSON
        QVERIFY(body.contains(R"("include_refresh_token":true,)") && body.contains(R"("remember_me":false,)"));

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

        // No answer is an outage (which keeps a remembered sign-in) at every step
        // of a sign-in; what the statuses mean is read by the readers, and the
        // sign-in window's suite walks the steps.
        rig.client->setBaseUrl(rig.server.baseUrl() + "///");
        signIn(*rig.client, "coded", "pw-very-secret");
        QCOMPARE(rig.client->baseUrl(), rig.server.baseUrl()); // the address reached, without trailing slashes
        for (const char* path : {"/v2/login/", "/api/otp/verify/", "/api/otp/regenerate/"})
            rig.server.script(path, Answer::hangUp(), -1);
        const auto step = [&](auto start) { return std::get<0>(await<LoginStart>(start)); };
        for (const LoginStart& r : {signIn(*rig.client, "demo", "secret"),
                                    step([&](auto cb) { rig.client->verifyOtp(userId, "123456", false, cb); }),
                                    step([&](auto cb) { rig.client->resendOtp(userId, cb); })})
            QVERIFY2(r.failure == ApiFailure::NoAnswer && r.step != LoginStart::SignedIn && !r.otpResent,
                     qPrintable(r.error));
        // Nothing listening, and no address at all (answered before login returns).
        rig.client->setBaseUrl(QString("http://127.0.0.1:%1").arg(kvrtest::freePort()));
        LoginStart r = signIn(*rig.client, "demo", "secret");
        QVERIFY(r.error.startsWith("Can\u2019t reach 127.0.0.1.") && r.failure == ApiFailure::Unreachable);
        rig.client->setBaseUrl("   ");
        rig.client->login("a", "b", false, [&](const LoginStart& x) { r = x; });
        QCOMPARE(r.error,
                 QString("Can\u2019t reach . Check your connection, or change the server under \u201cServer\u201d."));
    }

    void requestsRedirectsAndErrorTexts()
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

        // Redirects are followed within the origin only, with every header of the
        // request; elsewhere nothing is sent at all.
        QVERIFY(rig.signIn());
        orgserver::FakeOrgServer elsewhere;
        QVERIFY(elsewhere.listen());
        elsewhere.script("/steal", Answer::json(200, {{"ok", true}}), -1);
        rig.server.script("/v2/moved", Answer::redirect(302, elsewhere.baseUrl() + "/steal"), -1);
        const auto [a, status, error] = await<QJsonObject, int, QString>([&](auto cb) {
            rig.client->postJson("/v2/moved", {{"a", 1}}, true, true, cb);
        });
        QVERIFY2(status == 0 && error.contains("redirected"), qPrintable(error));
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

        // Error texts: the server's own words, else the program's; silence.
        ApiClientTestAccess::setTransferTimeout(*rig.client, 300);
        // A password in the base address never shows in an error text.
        rig.client->setBaseUrl(QString("http://ops:pa55word@127.0.0.1:%1").arg(rig.server.port()));
        const QJsonObject refused{{"message", "Error"}, {"data", QJsonObject{{"message", "Bad camera"}}}};
        rig.server.script("/v2/a", Answer::json(400, refused));
        rig.server.script("/v2/b", Answer::text(500, "<html>oops</html>"));
        rig.server.script("/v2/c", Answer::json(302, {{"x", 1}}));
        rig.server.script("/v2/slow", Answer::never(), -1);
        // The server's inner words; the answer handed on as it came.
        QCOMPARE(rig.get("/v2/a", false), std::make_tuple(refused, 400, QString("Bad camera")));
        const auto [b, bStatus, bError] = rig.get("/v2/b", false);
        QVERIFY(bStatus == 500 && b.isEmpty());
        QCOMPARE(bError, QString("The server failed to answer this request (HTTP 500)."));
        QVERIFY2(!bError.contains("pa55word"), qPrintable(bError));
        // A redirect without a target is an answer.
        QCOMPARE(rig.get("/v2/c", false), std::make_tuple(QJsonObject{{"x", 1}}, 302, QString()));
        QCOMPARE(rig.get("/v2/slow"), std::make_tuple(QJsonObject(), 0, QString("The server did not answer in time.")));
    }

    // An answer past its bound (a proxy or a broken server sending a site
    // list without end, or telling a length of 400 MB) ends its request in
    // words that say so; no more of it is taken than the bound and what the
    // connection holds, and the memory it took is back once it has ended.
    void answersPastTheirBoundEndInWords()
    {
        kvrtest::LogCapture log;
        const qint64 startKiB = kvrtest::memoryKiB();
        for (const bool tellLength : {false, true}) {
            FloodServer flood(tellLength);
            ApiClient client;
            client.setBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(flood.port()));
            const auto [answer, status, error] = await<QJsonObject, int, QString>(
                [&](auto cb) { client.getJson("/v2/get_sites_by_org_string", true, cb); },
                60000); // 32 MB through a sanitized build on a busy machine
            QCOMPARE(status, 0);
            QCOMPARE(error, QStringLiteral("The server's answer was too large to read (more than 32 MB)."));
            QVERIFY(answer.isEmpty());
            QVERIFY2(flood.sent() < 3 * tun::kMaxAnswer_bytes, qPrintable(QString::number(flood.sent())));
            if (tellLength) // ended at its head
                QVERIFY2(flood.sent() < 16 * tun::kAnswerReadBuffer_bytes, qPrintable(QString::number(flood.sent())));
        }
        QVERIFY(log.contains(QStringLiteral("too large to read")));
        if (kvrtest::kSanitizedHeap)
            return;
        const qint64 grownKiB = kvrtest::memoryKiB() - startKiB;
        QVERIFY2(grownKiB < 16 * 1024, qPrintable(QString::number(grownKiB)));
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
        QVERIFY2(status == 0 && error == "The secure connection to the server could not be made.", qPrintable(error));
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
        rig.client->fetchCatalogProgressive(rig.server.orgName, {count, count, count, count}, window);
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

    void refreshRotatesTokensAndProfileAndIsDroppedAfterSignOut()
    {
        apitest::Rig rig(apitest::signedIn);
        QSignalSpy changed(rig.client.get(), &ApiClient::refreshTokenChanged);
        // Renewal at 3/4 of a 900 s lifetime; the timer renews and reschedules.
        rig.client->startSessionKeepAlive(900);
        const QString before = rig.client->refreshToken();
        ApiClientTestAccess::fireRefreshTimer(*rig.client);
        QTRY_COMPARE(changed.count(), 1);
        QVERIFY(rig.client->refreshToken() != before && changed[0][0] == rig.client->refreshToken());
        QCOMPARE(ApiClientTestAccess::refreshIntervalMs(*rig.client), 675000);
        const LoginStart r = refresh(*rig.client);
        QVERIFY(r.step == LoginStart::SignedIn && rig.client->accessToken() == r.accessToken && changed.count() == 2);
        // An answer without a refresh token keeps the one held, and its
        // interval comes from the lifetime it gives (none: the default).
        const QString held = rig.client->refreshToken();
        rig.server.script("/v2/token/refresh/", Answer::json(200, {{"access", "A3"}, {"expires_in", 40}}));
        QCOMPARE(refresh(*rig.client).step, int(LoginStart::SignedIn)); // whatever "next" said
        QVERIFY(rig.client->accessToken() == "A3" && rig.client->refreshToken() == held && changed.count() == 2);
        QCOMPARE(ApiClientTestAccess::refreshIntervalMs(*rig.client), 30000);

        const QByteArray user =
            R"({"data":{"user":{"username":"ann","organisation":{"cloud_recording_stream_type":"SUB"}}}})";
        rig.server.script("/v2/auth/me/", Answer::text(200, user, "application/json"));
        auto me = [&] { return await<UserProfile, QString>([&](auto cb) { rig.client->fetchMe(cb); }); };
        auto [profile, error] = me();
        QVERIFY(profile.username == "ann" && error.isEmpty() && rig.client->cloudStreamType() == "SUB");
        // The sign-in's cookie went back with it.
        QVERIFY(rig.server.requestsTo("/v2/auth/me/").last().header("cookie").startsWith("sessionid="));

        // A renewal that ends after sign-out is dropped: nothing of it is kept,
        // nobody is told, and it leaves nothing behind for the next sign-in.
        kvrtest::LogCapture log;
        QSignalSpy expired(rig.client.get(), &ApiClient::sessionExpired);
        rig.server.script(
            "/v2/token/refresh/",
            Answer::json(200, {{"access_token", "late-access"}, {"refresh_token", "late-refresh"}, {"expires_in", 900}})
                .after(300));
        const int renewals = rig.server.countOf("/v2/token/refresh/");
        QList<bool> answers;
        rig.client->refreshSession([&](bool ok) { answers << ok; });
        QTRY_COMPARE(rig.server.countOf("/v2/token/refresh/"), renewals + 1);
        rig.client->logout();
        QTRY_COMPARE(answers, QList<bool>{false});
        QTRY_VERIFY(log.contains("KVR POST /v2/token/refresh/ status 200")); // the late answer is in
        QVERIFY(rig.client->accessToken().isEmpty() && rig.client->refreshToken().isEmpty());
        QVERIFY(changed.count() == 2 && expired.isEmpty());
        QCOMPARE(ApiClientTestAccess::refreshIntervalMs(*rig.client), -1);
        // After sign-out neither the token nor the cookies of the session go out.
        me();
        const Request req = rig.server.requestsTo("/v2/auth/me/").last();
        QVERIFY(req.header("cookie").isEmpty() && req.header("authorization").isEmpty());
        // Without a refresh token the answer is no, at once and without a request.
        rig.client->refreshSession([&](bool ok) { answers << ok; });
        QCOMPARE(answers, (QList<bool>{false, false}));
        QVERIFY(rig.signIn() && renew(*rig.client));
        QVERIFY(answers.size() == 2 && rig.server.countOf("/v2/token/refresh/") == renewals + 2);
    }

    // The timer, a 401, the cloud playlist and a restored sign-in may all want
    // a renewal at once. The rotating refresh token must go out once: a second
    // copy is a replay, which ends the whole sign-in on the server.
    void everyPathSharesOneRenewal()
    {
        apitest::Rig rig(apitest::signedIn);
        QSignalSpy expired(rig.client.get(), &ApiClient::sessionExpired);
        const auto me = [&](int& status) {
            rig.client->getJson("/v2/auth/me/", true, [&](const QJsonObject&, int s, const QString&) { status = s; });
        };
        rig.server.delayRule = [](const Request& r) { return r.path == "/v2/token/refresh/" ? 100 : 0; };
        rig.server.script("/v2/auth/me/", Answer::json(401, {}), 2);
        int first = 0, second = 0, late = 0;
        me(first);
        me(second);
        QCOMPARE(refresh(*rig.client).step, int(LoginStart::SignedIn));
        QTRY_VERIFY(first == 200 && second == 200);
        QCOMPARE(rig.server.countOf("/v2/auth/me/"), 4); // each repeated once, with the new token
        QCOMPARE(rig.server.requestsTo("/v2/auth/me/").last().header("authorization"),
                 "Bearer " + rig.client->accessToken().toUtf8());
        QVERIFY(rig.server.countOf("/v2/token/refresh/") == 1 && rig.server.replays == 0);
        QCOMPARE(std::get<1>(rig.get("/v2/auth/me/")), 200); // the sign-in lives on

        // A 401 for a token replaced while the request was out is repeated with
        // the new token; renewing again would spend the new refresh token.
        rig.server.script("/v2/auth/me/", Answer::json(401, {}).after(300));
        me(late);
        QTRY_COMPARE(rig.server.countOf("/v2/auth/me/"), 6);
        QVERIFY(renew(*rig.client));
        QTRY_COMPARE(late, 200);
        QVERIFY(rig.server.countOf("/v2/token/refresh/") == 2 && expired.isEmpty());

        // A refresh whose connection drops after the server read it is not sent
        // again on a new connection: the server has already rotated the token.
        rig.server.scriptHandler("/v2/token/refresh/", [&](const Request& r) {
            rig.server.modelAnswer(r);
            return Answer::hangUp();
        });
        QCOMPARE(refresh(*rig.client).failure, ApiFailure::NoAnswer);
        QVERIFY(rig.server.countOf("/v2/token/refresh/") == 3 && rig.server.replays == 0);
    }

    // Server errors, time-outs, throttling and silence are outages: the timer
    // tries again in 45 s, or as much later as a Retry-After asks, and a
    // refresh reads as "cannot reach", so that a remembered sign-in survives
    // them. A refused renewal ends the session, and says so once.
    void transientRefreshFailuresKeepTheSessionARefusalEndsItOnce()
    {
        kvrtest::TestClock clock;
        kvrtest::LogCapture log;
        apitest::Rig rig(apitest::signedIn);
        QSignalSpy expired(rig.client.get(), &ApiClient::sessionExpired);
        // A 401 on the repeat is reported as it came, after one renewal; a
        // request without auth is never renewed.
        rig.server.script("/v2/auth/me/", Answer::json(401, {{"message", "Nope"}}), 3);
        QCOMPARE(rig.get("/v2/auth/me/"), std::make_tuple(QJsonObject{{"message", "Nope"}}, 401, QString("Nope")));
        QCOMPARE(std::get<1>(rig.get("/v2/auth/me/", false)), 401);
        QCOMPARE(rig.server.countOf("/v2/token/refresh/"), 1);

        const QList<std::pair<Answer, int>> outages{{Answer::json(500, {}), 45000},   {Answer::json(408, {}), 45000},
                                                    {Answer::json(429, {}), 45000},   {Answer::throttled("90"), 90000},
                                                    {Answer::throttled("10"), 45000}, {Answer::hangUp(), 45000}};
        for (const auto& [answer, retryMs] : outages) {
            rig.server.script("/v2/token/refresh/", answer, -1);
            rig.client->startSessionKeepAlive(900);
            ApiClientTestAccess::fireRefreshTimer(*rig.client);
            QTRY_COMPARE(ApiClientTestAccess::refreshIntervalMs(*rig.client), retryMs);
            const LoginStart r = refresh(*rig.client);
            QVERIFY2(r.error.startsWith("Can\u2019t reach") && ApiRules::isOutage(r.failure), qPrintable(r.error));
            rig.server.clearScripts();
        }
        QVERIFY(expired.isEmpty() && !rig.client->accessToken().isEmpty());

        rig.client->startSessionKeepAlive(900);
        clock.advanceSecs(300); // 600 s left on the access token
        rig.server.revokeAll();
        QVERIFY(!renew(*rig.client));
        QVERIFY2(expired.count() == 1 && rig.client->sessionEndReason().contains("still had 10 minutes left"),
                 qPrintable(rig.client->sessionEndReason()));
        QVERIFY(!renew(*rig.client));
        QCOMPARE(expired.count(), 1); // silent until the next sign-in
        // The timer after the notice neither renews with the refused token
        // nor reschedules itself.
        const int renewals = rig.server.countOf("/v2/token/refresh/");
        ApiClientTestAccess::fireRefreshTimer(*rig.client);
        QTest::qWait(100);
        QCOMPARE(rig.server.countOf("/v2/token/refresh/"), renewals);
        QCOMPARE(ApiClientTestAccess::refreshIntervalMs(*rig.client), -1);

        QVERIFY(rig.signIn());
        rig.client->startSessionKeepAlive(900);
        rig.server.revokeAll();
        clock.advanceSecs(880); // the token ran out
        QVERIFY(!renew(*rig.client));
        QCOMPARE(expired.count(), 2);
        QCOMPARE(rig.client->sessionEndReason(), QString("Your sign-in ran out and could not be renewed."));
        // A 401 whose renewal is refused reaches its caller as an ended session.
        QCOMPARE(std::get<2>(rig.get("/v2/auth/me/")), QString("Your session has expired. Please sign in again."));
        // A refused refresh (a restore) is an ended sign-in, not an outage, and
        // keeps no session going.
        rig.server.script("/v2/token/refresh/", Answer::json(401, {{"detail", "Token is invalid"}}));
        const LoginStart r = refresh(*rig.client);
        QVERIFY(r.error == "Token is invalid" && r.failure == ApiFailure::Expired);
        QCOMPARE(expired.count(), 2);
    }

    // A refused renewal ends the session at once: the refused refresh token
    // is not sent again (another request answered 401, the timer), the
    // revoked access token goes out with nothing (leases, starts, the cloud
    // playlist), and the stops of the streams it held, which the server would
    // refuse, are not sent; the next sign-in works as before.
    void aRefusedRenewalEndsTheSessionAtOnce()
    {
        apitest::Rig rig(apitest::signedIn);
        rig.client->startSessionKeepAlive(900);
        QSignalSpy expired(rig.client.get(), &ApiClient::sessionExpired);
        for (const QString camera : {"5000001", "5000002", "5000003"})
            QVERIFY(!std::get<0>(await<StreamInfo, QString>([&](auto cb) {
                         rig.client->startLiveHls(camera, false, cb);
                     })).url.isEmpty());
        rig.server.revokeAll();
        // Requests answered 401 while and after the renewal is refused.
        rig.server.delayRule = [](const Request& r) { return r.path == "/v2/token/refresh/" ? 300 : 0; };
        int answered = 0;
        for (int i = 0; i < 3; ++i)
            rig.client->getJson("/v2/auth/me/", true, [&](const QJsonObject&, int, const QString&) { ++answered; });
        ApiClientTestAccess::fireLease(*rig.client);
        QTRY_COMPARE(expired.count(), 1);
        QTRY_COMPARE(answered, 3);
        QTRY_COMPARE(rig.server.http().inFlight(), 0);
        const qsizetype ended = rig.server.requests().size();

        ApiClientTestAccess::fireLease(*rig.client);
        ApiClientTestAccess::fireRefreshTimer(*rig.client);
        const bool renewed = renew(*rig.client);
        const int meStatus = std::get<1>(rig.get("/v2/auth/me/"));
        const auto [late, lateError] =
            await<StreamInfo, QString>([&](auto cb) { rig.client->startLiveHls("5000004", false, cb); });
        const QString cloudError = errorOf([&](auto cb) {
            rig.client->fetchCloudPlaylist({"5000001", QDate(2024, 5, 3), "09:00", "current"}, cb);
        });
        rig.client->logout(); // what the main window does on the notice
        QTest::qWait(200);
        QStringList after;
        for (const Request& r : rig.server.requests().mid(ended))
            after << r.path;
        QVERIFY2(after.isEmpty(), qPrintable(after.join(' ')));
        QCOMPARE(rig.server.countOf("/v2/token/refresh/"), 1);
        QCOMPARE(rig.server.countOf("/v2/api/stop/live/stream/"), 0);
        // Each is told the session ended.
        QVERIFY(!renewed && meStatus == 0);
        QVERIFY(late.url.isEmpty() && late.failure == ApiFailure::Expired);
        const QString endedText = "Your session has expired. Please sign in again.";
        QCOMPARE(lateError, endedText);
        QCOMPARE(cloudError, endedText);

        // A new sign-in holds a session again.
        rig.server.delayRule = nullptr;
        QVERIFY(rig.signIn());
        QCOMPARE(std::get<1>(rig.get("/v2/auth/me/")), 200);
    }

    // A renewal refused while leases are due ends them, rather than holding
    // them in place: none goes out or is even tried, neither when they fall
    // due nor later, and none comes back by itself after the next sign-in.
    void aRefusedRenewalEndsTheLeasesThatWereDue()
    {
        kvrtest::TestClock clock;
        apitest::Rig rig(apitest::signedIn);
        rig.client->startSessionKeepAlive(900);
        for (const QString camera : {"5000001", "5000002", "5000003"})
            QVERIFY(!std::get<0>(await<StreamInfo, QString>([&](auto cb) {
                         rig.client->startLiveHls(camera, false, cb);
                     })).url.isEmpty());
        const QString leasePath = "/v2/api/vms/stream/lease/";
        const int interval = ApiClientTestAccess::leaseIntervalMs(*rig.client);
        QVERIFY(interval > 0);
        clock.advanceMs(interval + 1000); // every lease is due
        rig.server.revokeAll();
        QVERIFY(!renew(*rig.client));
        const int leases = rig.server.countOf(leasePath);

        kvrtest::LogCapture log;
        ApiClientTestAccess::pumpLeases(*rig.client); // as the lease timer would, now and later
        clock.advanceMs(5 * interval);
        ApiClientTestAccess::pumpLeases(*rig.client);
        QTest::qWait(200);
        QCOMPARE(rig.server.countOf(leasePath), leases);
        QCOMPARE(log.matching(leasePath), QStringList());
        QCOMPARE(ApiClientTestAccess::leaseIntervalMs(*rig.client), -1); // no lease timer left running

        // Signed in again, with the ended session's streams not yet let go:
        // their leases stay ended.
        QVERIFY(rig.signIn());
        clock.advanceMs(2 * interval);
        ApiClientTestAccess::pumpLeases(*rig.client);
        QTest::qWait(200);
        QCOMPARE(rig.server.countOf(leasePath), leases);
        QCOMPARE(log.matching(leasePath), QStringList());
    }

    // A server whose clock runs ten minutes ahead of ours ends a 15-minute
    // sign-in two minutes in: what it had left is told by the server's own
    // times (the date of its refusal; without one, the token's issue time
    // and how long it was held here), not by our clock against its expiry.
    void theSessionEndIsToldByTheServersClock()
    {
        for (const bool dated : {true, false}) {
            kvrtest::TestClock clock;
            apitest::Rig rig;
            rig.server.clockSkewSecs = 600;
            rig.server.accessTtlSecs = 900;
            QVERIFY(rig.signIn());
            rig.client->startSessionKeepAlive(900);
            QSignalSpy expired(rig.client.get(), &ApiClient::sessionExpired);
            clock.advanceSecs(120);
            rig.server.revokeAll();
            if (!dated)
                rig.server.script("/v2/token/refresh/",
                                  Answer::json(401, {{"detail", "Token is invalid"}}).withHeader("Date", "unknown"));
            QVERIFY(!renew(*rig.client));
            QVERIFY2(expired.count() == 1 && rig.client->sessionEndReason().contains("still had 13 minutes left"),
                     qPrintable(rig.client->sessionEndReason()));
        }
    }
};

KVR_TEST_MAIN(ApiTransportTest)

#include "tst_api_transport.moc"
