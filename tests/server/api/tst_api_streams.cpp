// Reachability probes and relay discovery; stream start, route choice and
// generations; readiness polling, leases and stops.
#include "tests/server/api/ApiTestSupport.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>

using apitest::await;
using orgserver::Answer;
using orgserver::Request;

namespace {

QStringList stopped(const orgserver::FakeOrgServer& server)
{
    QStringList ids;
    for (const Request& r : server.requestsTo("/v2/api/stop/live/stream/"))
        ids << r.queryValue("stream_id");
    return ids;
}

int probesTo(quint16 port)
{
    int n = 0;
    for (const QUrl& u : apitest::sentLog())
        n += u.scheme() == "tcp" && u.port() == port;
    return n;
}

// Discovery runs for real only while the relay is not set in the environment;
// a relay that nothing answers makes routes fall through to HLS.
void discover(ApiClient& client, quint16 relayPort = kvrtest::freePort())
{
    qunsetenv("KVR_RTSP_HOST");
    qunsetenv("KVR_RTSP_PORT");
    client.setRelay("127.0.0.1", relayPort);
}

struct Relay {
    bool done = false;
    QString host;
    int port = -1;
    QString error;
};

std::shared_ptr<Relay> resolve(ApiClient& client)
{
    auto a = std::make_shared<Relay>();
    client.resolveRelay([a](const QString& h, int p, const QString& e) { *a = {true, h, p, e}; });
    return a;
}

struct Started {
    bool done = false;
    int calls = 0;
    StreamInfo info;
    QString error;
    ApiClient::StreamCallback callback()
    {
        done = false;
        return [this](const StreamInfo& i, const QString& e) {
            info = i;
            error = e;
            ++calls;
            done = true;
        };
    }
};

Started start(ApiClient& client, const QString& camera, const QString& owner = {}, bool main = true)
{
    Started s;
    client.startLiveHls(camera, main, s.callback(), owner);
    apitest::waitFor(s.done, 15000);
    return s;
}

} // namespace

class ApiStreamsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { apitest::installLoopbackGuard(); }
    void init()
    {
        qputenv("KVR_RTSP_HOST", "127.0.0.1");
        qputenv("KVR_RTSP_PORT", "9");
        apitest::sentLog().clear();
    }

    void probeRunsAnswerInCandidateOrder()
    {
        ApiClient client;
        QTcpServer open;
        QVERIFY(open.listen(QHostAddress::LocalHost));
        // The last port is out of range: it must not wrap into the open one.
        const QList<ApiClient::Endpoint> candidates{{"127.0.0.1", kvrtest::freePort()},
                                                    {"127.0.0.1", open.serverPort()},
                                                    {"127.0.0.1", kvrtest::freePort()},
                                                    {"127.0.0.1", open.serverPort() + 65536}};
        int calls = 0;
        const auto [results] = await<QList<bool>>([&](auto cb) {
            client.probeRelays(&client, candidates, [cb, &calls](const QList<bool>& r) {
                ++calls;
                cb(r);
            });
        });
        QCOMPARE(results, (QList<bool>{false, true, false, false}));
        QTest::qWait(50);
        QCOMPARE(calls, 1);
        // A run whose context is gone never answers.
        auto* context = new QObject;
        client.probeRelays(context, {{"127.0.0.1", open.serverPort()}}, [&](const QList<bool>&) { ++calls; });
        delete context;
        QTest::qWait(200);
        QCOMPARE(calls, 1);
    }

    // Answers are shared by everyone who asked at once and kept for a while,
    // measured on the monotonic clock: setting the wall clock keeps nothing
    // longer and throws nothing away.
    void relayAnswersAreSharedAndCached()
    {
        kvrtest::TestClock clock;
        kvrtest::LogCapture log;
        ApiClient client;
        QTcpServer relay;
        QVERIFY(relay.listen(QHostAddress::LocalHost));
        discover(client, relay.serverPort());
        const auto a = resolve(client);
        const auto b = resolve(client);
        QVERIFY(apitest::waitFor(a->done) && apitest::waitFor(b->done));
        QCOMPARE(probesTo(relay.serverPort()), 1);
        QVERIFY(a->host == "127.0.0.1" && a->port == relay.serverPort() && a->error.isEmpty() && b->port == a->port);
        QVERIFY(log.contains(QString("[relay] using 127.0.0.1:%1").arg(relay.serverPort())));
        clock.setNowUtc(clock.nowUtc().addDays(-1));
        clock.advanceSecs(119);
        QVERIFY(resolve(client)->done); // at once, from the cache
        clock.setNowUtc(clock.nowUtc().addDays(2));
        QVERIFY(resolve(client)->done);
        clock.advanceSecs(2);
        QVERIFY(apitest::waitFor(resolve(client)->done));
        QCOMPARE(probesTo(relay.serverPort()), 2);
        // setRelay forgets the answer, but not a probe already running: its
        // answer, for the candidates fixed when it started, goes to every waiter.
        discover(client, relay.serverPort());
        const auto c = resolve(client);
        discover(client, kvrtest::freePort());
        const auto d = resolve(client);
        QVERIFY(!c->done && apitest::waitFor(c->done) && apitest::waitFor(d->done));
        QCOMPARE(d->port, int(relay.serverPort()));

        // Nothing reachable: the text names every candidate; kept for 5 s only.
        const quint16 closed = kvrtest::freePort();
        discover(client, closed);
        const auto e = resolve(client);
        QVERIFY(apitest::waitFor(e->done));
        QCOMPARE(e->error,
                 QString("The video relay isn\u2019t reachable from here (127.0.0.1:%1); video uses the "
                         "public HLS route.")
                     .arg(closed));
        clock.advanceMs(4900);
        QVERIFY(resolve(client)->done);
        clock.advanceMs(200);
        QVERIFY(!resolve(client)->done);

        // Endpoints: one probe for two askers, then cached.
        QList<bool> answers;
        for (int i = 0; i < 2; ++i)
            client.probeEndpoint("127.0.0.1", relay.serverPort(), [&](bool r) { answers << r; });
        QTRY_COMPARE(answers, (QList<bool>{true, true}));
        QVERIFY(log.contains(QString("[route] 127.0.0.1:%1 reachable").arg(relay.serverPort())));
        client.probeEndpoint("127.0.0.1", relay.serverPort(), [&](bool r) { answers << r; });
        QCOMPARE(answers.size(), 3);
        QCOMPARE(probesTo(relay.serverPort()), 4); // the relay's three runs and this one
    }

    void builtInRelayIsRefusedBeforeAnyConnection()
    {
        // With no relay configured the built-in one on the organisation's
        // network is the second candidate. A guard that refuses it keeps the
        // probe from connecting at all, and the candidate counts as unreachable.
        QList<QUrl> refused;
        ApiClient::setAddressGuard([&refused](const QUrl& u) {
            if (kvrtest::isLoopbackHost(u.host()))
                return true;
            refused << u;
            return false;
        });
        ApiClient client;
        client.setBaseUrl("http://127.0.0.1:1/");
        discover(client);
        client.setRelay("", client.configuredRelayPort());
        const auto a = resolve(client);
        const bool answered = apitest::waitFor(a->done);
        apitest::installLoopbackGuard();
        QVERIFY(answered);
        QCOMPARE(refused, QList<QUrl>{QUrl("tcp://" + ApiClient::builtInRelayHost() + ":8565")});
        QVERIFY2(a->error.contains(ApiClient::builtInRelayHost() + ":8565);"), qPrintable(a->error));
        // The environment's relay answers at once, without probing.
        qputenv("KVR_RTSP_HOST", "127.0.0.1");
        qputenv("KVR_RTSP_PORT", "abc");
        const auto b = resolve(client);
        QVERIFY(b->done && b->host == "127.0.0.1" && b->port == 0 && b->error.isEmpty());
    }

    void routes()
    {
        apitest::Rig rig;
        QVERIFY(rig.signIn());
        kvrtest::LogCapture log;
        // Public RTSPS when the ticket's port answers.
        QTcpServer rtsps;
        QVERIFY(rtsps.listen(QHostAddress::LocalHost));
        rig.server.rtspsTicketUrl = QString("rtsps://127.0.0.1:%1/cam/s").arg(rtsps.serverPort());
        rig.server.ticketPassword = "p@ss word";
        Started s = start(*rig.client, "5000001");
        QVERIFY(s.error.isEmpty() && s.info.route() == StreamRoute::PublicRtsps);
        QCOMPARE(s.info.url, QString("rtsps://app:p%40ss%20word@127.0.0.1:%1/cam/s").arg(rtsps.serverPort()));
        QVERIFY(s.info.rtspUser == "app" && s.info.rtspPassword == "p@ss word");
        QCOMPARE(rig.server.requestsTo("/v2/api/start/live/stream/").first().rawQuery,
                 QString("camera_id=5000001&stream_type=MAIN&warm_hls=0"));
        QVERIFY(log.contains("[route] camera 5000001 via public RTSPS"));
        QVERIFY(!log.messages().join('\n').contains("p@ss word"));
        QCOMPARE(ApiClientTestAccess::leaseIntervalMs(*rig.client), 15000); // ttl 30 s

        // The relay, with the environment's account, when the ticket port is closed.
        rig.server.rtspsTicketUrl = QString("rtsps://127.0.0.1:%1/s").arg(kvrtest::freePort());
        qputenv("KVR_RTSP_USER", "viewer");
        qputenv("KVR_RTSP_PASS", "s3cret");
        s = start(*rig.client, "5000002", {}, false);
        qunsetenv("KVR_RTSP_USER");
        qunsetenv("KVR_RTSP_PASS");
        QVERIFY(s.info.route() == StreamRoute::Relay && s.info.rtspPassword.isEmpty());
        QCOMPARE(s.info.url, QString("rtsp://viewer:s3cret@127.0.0.1:9/s2"));
        QCOMPARE(rig.server.requestsTo("/v2/api/start/live/stream/").last().queryValue("stream_type"),
                 QString("SUB_STREAM"));
        // Without the environment the relay is found by probing it.
        QTcpServer relay;
        QVERIFY(relay.listen(QHostAddress::LocalHost));
        discover(*rig.client, relay.serverPort());
        QCOMPARE(start(*rig.client, "5000003").info.url,
                 QString("rtsp://admin:wisp@127.0.0.1:%1/s3").arg(relay.serverPort()));
        // A ticket without a port is probed on 8322.
        rig.server.rtspsTicketUrl = "rtsps://127.0.0.1/s";
        start(*rig.client, "5000004");
        QCOMPARE(probesTo(8322), 1);
    }

    void hlsIsPolledUntilReady()
    {
        apitest::Rig rig;
        QVERIFY(rig.signIn());
        discover(*rig.client);
        rig.client->setBaseUrl(rig.server.baseUrl() + "/api/base");
        rig.server.readyAfterPolls = 3;
        rig.server.pollAfterMs = 50; // raised to 300
        QList<qint64> pollTimes;
        QElapsedTimer t;
        t.start();
        connect(&rig.server.http(), &orgserver::HttpServer::requestReceived, this, [&](const Request& r) {
            if (r.path == "/v2/api/vms/stream/ready/")
                pollTimes << t.elapsed();
        });
        kvrtest::LogCapture log;
        Started s = start(*rig.client, "5000001");
        QVERIFY(s.error.isEmpty() && s.info.route() == StreamRoute::Hls);
        QCOMPARE(s.info.url, rig.server.baseUrl() + "/mediamtx/hls/p1/index.m3u8");
        QCOMPARE(pollTimes.size(), 3);
        QVERIFY2(pollTimes[2] - pollTimes[0] >= 560, qPrintable(QString::number(pollTimes[2] - pollTimes[0])));
        QCOMPARE(rig.server.requestsTo("/v2/api/vms/stream/ready/").first().rawQuery,
                 QString("path_id=s1&play_id=p1&camera_id=5000001"));
        QVERIFY(log.contains("[hls] ready after") && log.contains("[route] camera 5000001 via HLS"));
        // Without a play id the stream id stands in.
        rig.server.script("/v2/api/start/live/stream/", Answer::json(200, {{"stream_id", "only-stream"}}));
        rig.server.script("/v2/api/vms/stream/ready/", Answer::json(200, {{"data", QJsonObject{{"ready", true}}}}));
        QCOMPARE(start(*rig.client, "5000002").info.url, rig.server.baseUrl() + "/mediamtx/hls/only-stream/index.m3u8");
    }

    void startFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<ApiFailure>("kind");
        QTest::newRow("429") << 429 << "{}"
                             << "The server is busy opening cameras. Try again in a moment." << ApiFailure::Throttled;
        QTest::newRow("409 with Error") << 409 << R"({"message":"Error"})"
                                        << "The server could not open this camera right now." << ApiFailure::Refused;
        QTest::newRow("500") << 500 << "{}"
                             << "Could not start the stream (HTTP 500)." << ApiFailure::ServerError;
        QTest::newRow("offline") << 400 << R"({"message":"Camera is offline."})"
                                 << "Camera is offline." << ApiFailure::Offline;
        QTest::newRow("refused") << 200 << R"({"accepted":"yes","stream_id":"s"})"
                                 << "The server refused to open this camera." << ApiFailure::Refused;
        QTest::newRow("refused with text") << 200 << R"({"accepted":false,"message":"Licence full"})"
                                           << "Licence full" << ApiFailure::Refused;
        QTest::newRow("no stream id") << 200 << R"({"accepted":true})"
                                      << "The server did not return a stream id." << ApiFailure::ServerError;
        QTest::newRow("no answer") << 0 << ""
                                   << "" << ApiFailure::NoAnswer;
    }
    void startFailures()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, expected);
        QFETCH(ApiFailure, kind);
        apitest::Rig rig;
        QVERIFY(rig.signIn());
        rig.server.script("/v2/api/start/live/stream/",
                          status ? Answer::text(status, body.toUtf8(), "application/json") : Answer::hangUp(), -1);
        const Started s = start(*rig.client, "5000001");
        QVERIFY(s.calls == 1 && s.info.url.isEmpty() && !s.info.superseded);
        QVERIFY2(expected.isEmpty() ? !s.error.isEmpty() : s.error == expected, qPrintable(s.error));
        QCOMPARE(s.info.failure, kind);
        QVERIFY(ApiClientTestAccess::liveStreams(*rig.client).isEmpty());
    }

    // An older start that ends after a newer one, well or badly, never
    // replaces it; a stream it did get is let go on the server unless someone
    // plays it: the server hands out one stream id per camera, so it may be
    // the very stream of the newer start or of another holder.
    void olderStartCannotReplaceNewer_data()
    {
        QTest::addColumn<QString>("olderId");
        QTest::addColumn<bool>("olderFails");
        QTest::addColumn<QStringList>("stops");
        QTest::newRow("older succeeds late") << "old" << false << QStringList{"old"};
        QTest::newRow("older fails late") << "old" << true << QStringList{};
        QTest::newRow("same stream id") << "new" << false << QStringList{};
    }
    void olderStartCannotReplaceNewer()
    {
        QFETCH(QString, olderId);
        QFETCH(bool, olderFails);
        QFETCH(QStringList, stops);
        apitest::Rig rig;
        QVERIFY(rig.signIn());
        int starts = 0;
        rig.server.scriptHandler("/v2/api/start/live/stream/", [&](const Request&) {
            if (++starts > 1)
                return Answer::json(200, {{"stream_id", "new"}, {"accepted", true}});
            return (olderFails ? Answer::json(500, {{"message", "Boom"}})
                               : Answer::json(200, {{"stream_id", olderId}, {"accepted", true}}))
                .after(300);
        });
        Started first, second;
        rig.client->startLiveHls("5000001", true, first.callback());
        QTRY_COMPARE(starts, 1);
        rig.client->startLiveHls("5000001", false, second.callback());
        QVERIFY(apitest::waitFor(second.done) && apitest::waitFor(first.done));
        QVERIFY2(first.info.superseded && first.error.isEmpty() && first.info.url.isEmpty(), qPrintable(first.error));
        QVERIFY(!second.info.superseded && second.info.streamId == "new");
        QTest::qWait(100);
        QCOMPARE(stopped(rig.server), stops);
        QCOMPARE(ApiClientTestAccess::liveStreams(*rig.client).value("5000001").streamId, QString("new"));
    }

    void holdersAndStops()
    {
        apitest::Rig rig;
        QVERIFY(rig.signIn());
        // A stop while the start is under way: nothing to stop yet, and the late
        // answer ends superseded with its stream given back.
        rig.server.delayRule = [](const Request& r) { return r.path == "/v2/api/start/live/stream/" ? 200 : 0; };
        Started s;
        rig.client->startLiveHls("5000001", true, s.callback());
        QTRY_COMPARE(rig.server.countOf("/v2/api/start/live/stream/"), 1);
        rig.client->stopLiveCamera("5000001");
        QCOMPARE(rig.server.countOf("/v2/api/stop/live/stream/"), 0);
        QVERIFY(apitest::waitFor(s.done) && s.info.superseded);
        QTRY_COMPARE(stopped(rig.server), QStringList{"s1"});
        rig.server.delayRule = nullptr;

        // Two holders of one camera with one stream id: the first to stop sends
        // nothing (the wall still plays it; every request passes the guard as it
        // is sent), the second gives it back.
        rig.server.streamIdOverride = "shared";
        const Started stage = start(*rig.client, "5000001");
        const Started wall = start(*rig.client, "5000001", "videowall");
        QVERIFY(!stage.info.superseded && !wall.info.superseded);
        QVERIFY(ApiClientTestAccess::liveStreams(*rig.client).contains(ApiClient::liveKey("videowall", "5000001")));
        apitest::sentLog().clear();
        rig.client->stopLive("");
        for (const QUrl& u : apitest::sentLog())
            QVERIFY(u.path() != "/v2/api/stop/live/stream/");
        rig.client->stopLive("videowall");
        QTRY_COMPARE(stopped(rig.server), (QStringList{"s1", "shared"}));
        QCOMPARE(ApiClientTestAccess::leaseIntervalMs(*rig.client), -1);
    }

    void devicePlayback()
    {
        apitest::Rig rig;
        QVERIFY(rig.signIn());
        auto playback = [&](const QString& from, const QString& to, Started& s) {
            rig.client->startDevicePlaybackHls("5000001", QDate(2024, 5, 3), from, to, s.callback());
        };
        Started s;
        playback("10:30:45", "current", s);
        QVERIFY(apitest::waitFor(s.done) && s.error.isEmpty());
        QCOMPARE(s.info.url, QString("rtsp://admin:wisp@127.0.0.1:9/s1"));
        QCOMPARE(rig.server.requestsTo("/v2/api/start/playback/stream/").first().rawQuery,
                 QString("camera_id=5000001&playback_date=2024-05-03&start_time=10%3A30%3A00&end_time=current"));
        QVERIFY(ApiClientTestAccess::liveStreams(*rig.client).isEmpty()); // never leased
        QCOMPARE(ApiClientTestAccess::leaseIntervalMs(*rig.client), -1);

        // An older playback, over RTSP or failing, does not replace a newer one;
        // stopLive with the empty owner abandons one under way, another owner does not.
        rig.server.script("/v2/api/start/playback/stream/", Answer::json(200, {{"stream_id", "a"}}).after(300));
        rig.server.script("/v2/api/start/playback/stream/", Answer::json(500, {}).after(300));
        Started older, failing, newer;
        playback("10:00", "11:00", older);
        playback("10:00", "11:00", failing);
        QTRY_COMPARE(rig.server.countOf("/v2/api/start/playback/stream/"), 3);
        playback("12:00", "13:00", newer);
        QVERIFY(apitest::waitFor(older.done) && apitest::waitFor(failing.done) && apitest::waitFor(newer.done));
        QVERIFY(older.info.superseded && failing.info.superseded && failing.error.isEmpty());
        QVERIFY(!newer.info.superseded);
        rig.server.script("/v2/api/start/playback/stream/", Answer::json(200, {{"stream_id", "b"}}).after(200));
        playback("10:00", "11:00", s);
        QTRY_COMPARE(rig.server.countOf("/v2/api/start/playback/stream/"), 5);
        rig.client->stopLive("videowall");
        rig.client->stopLive("");
        QVERIFY(apitest::waitFor(s.done) && s.info.superseded);

        // Over HLS an older playback ends superseded at its first poll.
        discover(*rig.client);
        rig.server.delayRule = [](const Request& r) { return r.path == "/v2/api/start/playback/stream/" ? 200 : 0; };
        const int polls = rig.server.countOf("/v2/api/vms/stream/ready/");
        playback("10:00", "11:00", older);
        playback("12:00", "13:00", newer);
        QVERIFY(apitest::waitFor(older.done, 15000) && apitest::waitFor(newer.done, 15000));
        QVERIFY(older.info.superseded && newer.info.hls);
        QCOMPARE(rig.server.countOf("/v2/api/vms/stream/ready/"), polls + 1);
    }

    // The 60 s budget of a readiness wait is a deadline: a poll that hangs
    // near its end does not stretch it by the transfer time-out.
    void readinessLimits()
    {
        kvrtest::TestClock clock;
        apitest::Rig rig;
        QVERIFY(rig.signIn());
        discover(*rig.client);
        rig.server.readyAfterPolls = 1000000;
        rig.server.pollAfterMs = 10000; // lowered to 3000
        int polls = 0;
        rig.server.scriptHandler("/v2/api/vms/stream/ready/", [&](const Request& r) {
            clock.advanceSecs(++polls == 1 ? 59 : 0); // 59 s in: still polling, and the next poll hangs
            return polls == 1 ? rig.server.modelAnswer(r) : Answer::never();
        });
        QElapsedTimer t;
        t.start();
        const Started s = start(*rig.client, "5000001");
        QCOMPARE(polls, 2);
        // The pause between the polls: the server's 10 s lowered to 3 s; then 1 s of budget.
        QVERIFY2(t.elapsed() >= 3900 && t.elapsed() < 9000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(s.error, QString("The server didn\u2019t finish preparing this video in time. Try again."));
        QVERIFY(s.info.url.isEmpty() && s.info.failure == ApiFailure::NoAnswer);

        // Errors end the wait at once; busy answers are polled again.
        rig.server.clearScripts();
        rig.server.script("/v2/api/vms/stream/ready/", Answer::json(503, {}));
        rig.server.script("/v2/api/vms/stream/ready/", Answer::json(429, {}));
        rig.server.script("/v2/api/vms/stream/ready/", Answer::json(200, {{"ready", "true"}, {"poll_after_ms", 1}}));
        rig.server.script("/v2/api/vms/stream/ready/", Answer::json(404, {}));
        rig.server.script("/v2/api/vms/stream/ready/", Answer::json(403, {{"message", "No rights"}}));
        QCOMPARE(start(*rig.client, "5000002").error, QString("The server could not prepare this stream (HTTP 404)."));
        QCOMPARE(start(*rig.client, "5000003").error, QString("No rights"));
        QCOMPARE(rig.server.countOf("/v2/api/vms/stream/ready/"), 7);
    }

    void leases()
    {
        kvrtest::TestClock clock;
        kvrtest::LogCapture log;
        apitest::Rig rig;
        QVERIFY(rig.signIn());
        QTcpServer rtsps;
        QVERIFY(rtsps.listen(QHostAddress::LocalHost));
        rig.server.rtspsTicketUrl = QString("rtsps://127.0.0.1:%1/s").arg(rtsps.serverPort());
        QVERIFY(start(*rig.client, "5000001").info.publicRtsps);
        QVERIFY(start(*rig.client, "5000002", "videowall").info.publicRtsps);

        // A renewed ticket replaces the password.
        rig.server.ticketPassword = "fresh";
        ApiClientTestAccess::fireLease(*rig.client);
        QTRY_COMPARE(ApiClientTestAccess::liveStreams(*rig.client).value("5000001").rtspPassword, QString("fresh"));
        QVERIFY(rig.server.requestsTo("/v2/api/vms/stream/lease/")
                    .first()
                    .rawQuery.contains(QRegularExpression("^path_id=s\\d&camera_id=500000\\d$")));

        // Answers without a ticket ask for a restart, at most once per key in
        // 31 s of the monotonic clock.
        QSignalSpy restart(rig.client.get(), &ApiClient::streamNeedsRestart);
        QSignalSpy ownedRestart(rig.client.get(), &ApiClient::ownedStreamNeedsRestart);
        rig.server.rtspsTicketUrl.clear();
        ApiClientTestAccess::fireLease(*rig.client);
        QTRY_COMPARE(restart.count(), 1);
        QTRY_COMPARE(ownedRestart.count(), 1);
        QCOMPARE(restart.first().first().toString(), QString("5000001"));
        QCOMPARE(ownedRestart.first(), (QVariantList{"videowall", "5000002"}));
        clock.advanceSecs(10);
        clock.setNowUtc(clock.nowUtc().addDays(1));
        ApiClientTestAccess::fireLease(*rig.client);
        QTRY_COMPARE(log.matching("KVR GET /v2/api/vms/stream/lease/ status 200").size(), 6); // answers read
        QCOMPARE(restart.count(), 1);
        clock.advanceSecs(21);
        ApiClientTestAccess::fireLease(*rig.client);
        QTRY_COMPARE(restart.count(), 2);

        // Lease times set the interval; a refusal stops leasing until the next start.
        rig.server.script("/v2/api/vms/stream/lease/", Answer::json(200, {{"data", QJsonObject{{"ttl_s", 120}}}}), 2);
        ApiClientTestAccess::fireLease(*rig.client);
        QTRY_COMPARE(ApiClientTestAccess::leaseIntervalMs(*rig.client), 60000);
        rig.server.script("/v2/api/vms/stream/lease/", Answer::json(403, {}), 2);
        ApiClientTestAccess::fireLease(*rig.client);
        QTRY_COMPARE(ApiClientTestAccess::leaseIntervalMs(*rig.client), -1);
        start(*rig.client, "5000003");
        QCOMPARE(ApiClientTestAccess::leaseIntervalMs(*rig.client), 15000);
    }

    void signOutStopsEverything()
    {
        apitest::Rig rig;
        QVERIFY(rig.signIn());
        start(*rig.client, "5000001");
        start(*rig.client, "5000002", "videowall");
        rig.server.delayRule = [](const Request& r) { return r.path.startsWith("/v2/api/start/") ? 200 : 0; };
        Started pending, pendingPlayback;
        rig.client->startLiveHls("5000003", true, pending.callback());
        rig.client->startDevicePlaybackHls("5000004", QDate(2024, 5, 3), "10:00", "11:00", pendingPlayback.callback());
        QTRY_COMPARE(rig.server.countOf("/v2/api/start/playback/stream/"), 1);
        rig.client->logout();
        QCOMPARE(ApiClientTestAccess::leaseIntervalMs(*rig.client), -1);
        QVERIFY(apitest::waitFor(pending.done) && apitest::waitFor(pendingPlayback.done));
        QVERIFY(pending.info.superseded && pendingPlayback.info.superseded);
        QTRY_COMPARE(stopped(rig.server).size(), 3); // two live ones and the late one
        QVERIFY(ApiClientTestAccess::liveStreams(*rig.client).isEmpty());
        QVERIFY(ApiClientTestAccess::liveStartGen(*rig.client).isEmpty());
    }
};

KVR_TEST_MAIN(ApiStreamsTest)
#include "tst_api_streams.moc"
