// Stream start, route choice and generations; readiness polling, leases and stops.
#include "tests/server/api/ApiTestSupport.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>

using orgserver::Answer;
using orgserver::Request;

namespace {

struct Started {
    bool done = false;
    int calls = 0;
    StreamInfo info;
    QString error;
    ApiClient::StreamCallback callback()
    {
        return [this](const StreamInfo& i, const QString& e) {
            info = i;
            error = e;
            ++calls;
            done = true;
        };
    }
};

QStringList stopped(const orgserver::FakeOrgServer& server)
{
    QStringList ids;
    for (const Request& r : server.requestsTo("/v2/api/stop/live/stream/"))
        ids << r.queryValue("stream_id");
    return ids;
}

// Makes relay discovery find nothing, so that routes fall through to HLS.
void noRelay(ApiClient& client)
{
    qunsetenv("KVR_RTSP_HOST");
    qunsetenv("KVR_RTSP_PORT");
    client.setRelay("127.0.0.1", kvrtest::freePort());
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

    void publicRtspsWhenTheTicketPortAnswers()
    {
        apitest::Rig rig;
        QVERIFY(rig.signIn());
        QTcpServer rtsps;
        QVERIFY(rtsps.listen(QHostAddress::LocalHost));
        rig.server.rtspsTicketUrl = QString("rtsps://127.0.0.1:%1/cam/s").arg(rtsps.serverPort());
        rig.server.ticketPassword = "p@ss word";
        kvrtest::LogCapture log;
        Started s;
        const QString cam = rig.server.sites[0].devices[0].cameras[0].id;
        rig.client->startLiveHls(cam, true, s.callback());
        QVERIFY(apitest::waitFor(s.done));
        QVERIFY(s.error.isEmpty());
        QVERIFY(s.info.publicRtsps);
        QVERIFY(!s.info.hls);
        QCOMPARE(s.info.url, QString("rtsps://app:p%40ss%20word@127.0.0.1:%1/cam/s").arg(rtsps.serverPort()));
        QCOMPARE(s.info.rtspUser, QString("app"));
        QCOMPARE(s.info.rtspPassword, QString("p@ss word"));
        const Request start = rig.server.requestsTo("/v2/api/start/live/stream/").first();
        QCOMPARE(start.rawQuery, QString("camera_id=%1&stream_type=MAIN&warm_hls=0").arg(cam));
        QVERIFY(log.contains("[route] camera " + cam + " via public RTSPS"));
        QVERIFY(!log.messages().join('\n').contains("p@ss word"));
        QCOMPARE(ApiClientTestAccess::liveStreams(*rig.client).size(), 1);
        QCOMPARE(ApiClientTestAccess::leaseIntervalMs(*rig.client), 15000); // ttl 30 s
    }

    void relayWhenTheTicketPortIsClosed()
    {
        apitest::Rig rig;
        QVERIFY(rig.signIn());
        rig.server.rtspsTicketUrl = QString("rtsps://127.0.0.1:%1/s").arg(kvrtest::freePort());
        Started s;
        rig.client->startLiveHls("5000002", false, s.callback());
        QVERIFY(apitest::waitFor(s.done));
        QVERIFY(s.error.isEmpty());
        QVERIFY(!s.info.publicRtsps && !s.info.hls);
        QCOMPARE(s.info.url, QString("rtsp://admin:wisp@127.0.0.1:9/s1"));
        QVERIFY(s.info.rtspPassword.isEmpty());
        QCOMPARE(rig.server.requestsTo("/v2/api/start/live/stream/").first().queryValue("stream_type"),
                 QString("SUB_STREAM"));

        // The relay's account comes from the environment when set.
        qputenv("KVR_RTSP_USER", "viewer");
        qputenv("KVR_RTSP_PASS", "s3cret");
        rig.server.rtspsTicketUrl.clear();
        Started t;
        rig.client->startLiveHls("5000003", true, t.callback());
        QVERIFY(apitest::waitFor(t.done));
        qunsetenv("KVR_RTSP_USER");
        qunsetenv("KVR_RTSP_PASS");
        QCOMPARE(t.info.url, QString("rtsp://viewer:s3cret@127.0.0.1:9/s2"));

        // Without the environment the relay is found by probing it: a closed
        // ticket port falls to the relay that answers.
        qunsetenv("KVR_RTSP_HOST");
        qunsetenv("KVR_RTSP_PORT");
        QTcpServer relay;
        QVERIFY(relay.listen(QHostAddress::LocalHost));
        rig.client->setRelay("127.0.0.1", relay.serverPort());
        rig.server.rtspsTicketUrl = QString("rtsps://127.0.0.1:%1/s").arg(kvrtest::freePort());
        Started u;
        rig.client->startLiveHls("5000004", true, u.callback());
        QVERIFY(apitest::waitFor(u.done));
        QCOMPARE(u.info.url, QString("rtsp://admin:wisp@127.0.0.1:%1/s3").arg(relay.serverPort()));
        QVERIFY(!u.info.publicRtsps && !u.info.hls);
    }

    void ticketWithoutPortIsProbedOnTheDefaultPort()
    {
        apitest::Rig rig;
        QVERIFY(rig.signIn());
        rig.server.rtspsTicketUrl = "rtsps://127.0.0.1/s";
        Started s;
        rig.client->startLiveHls("5000001", true, s.callback());
        QVERIFY(apitest::waitFor(s.done));
        bool probed = false;
        for (const QUrl& u : apitest::sentLog())
            probed = probed || (u.scheme() == "tcp" && u.port() == 8322);
        QVERIFY(probed);
    }

    void hlsWhenNothingElseAnswers()
    {
        apitest::Rig rig;
        QVERIFY(rig.signIn());
        noRelay(*rig.client);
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
        Started s;
        rig.client->startLiveHls("5000001", true, s.callback());
        QVERIFY(apitest::waitFor(s.done));
        QVERIFY(s.error.isEmpty());
        QVERIFY(s.info.hls);
        QCOMPARE(s.info.url, rig.server.baseUrl() + "/mediamtx/hls/p1/index.m3u8");
        QCOMPARE(pollTimes.size(), 3);
        QVERIFY2(pollTimes[1] - pollTimes[0] >= 280, qPrintable(QString::number(pollTimes[1] - pollTimes[0])));
        QVERIFY(pollTimes[2] - pollTimes[1] >= 280);
        const Request poll = rig.server.requestsTo("/v2/api/vms/stream/ready/").first();
        QCOMPARE(poll.rawQuery, QString("path_id=s1&play_id=p1&camera_id=5000001"));
        QVERIFY(log.contains("[hls] ready after"));
        QVERIFY(log.contains("[route] camera 5000001 via HLS"));

        // Without a play id the stream id stands in.
        rig.server.script("/v2/api/start/live/stream/", Answer::json(200, {{"stream_id", "only-stream"}}));
        rig.server.script("/v2/api/vms/stream/ready/", Answer::json(200, {{"data", QJsonObject{{"ready", true}}}}));
        Started t2;
        rig.client->startLiveHls("5000002", true, t2.callback());
        QVERIFY(apitest::waitFor(t2.done));
        QCOMPARE(t2.info.url, rig.server.baseUrl() + "/mediamtx/hls/only-stream/index.m3u8");
        QCOMPARE(t2.info.playId, QString("only-stream"));
    }

    void startFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("429") << 429 << "{}"
                             << "The server is busy opening cameras. Try again in a moment.";
        QTest::newRow("409 with Error") << 409 << R"({"message":"Error"})"
                                        << "The server could not open this camera right now.";
        QTest::newRow("500") << 500 << "{}"
                             << "Could not start the stream (HTTP 500).";
        QTest::newRow("server text") << 400 << R"({"message":"Camera is offline."})"
                                     << "Camera is offline.";
        QTest::newRow("refused") << 200 << R"({"accepted":"yes","stream_id":"s"})"
                                 << "The server refused to open this camera.";
        QTest::newRow("refused with text") << 200 << R"({"accepted":false,"message":"Licence full"})"
                                           << "Licence full";
        QTest::newRow("no stream id") << 200 << R"({"accepted":true})"
                                      << "The server did not return a stream id.";
    }
    void startFailures()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, expected);
        apitest::Rig rig;
        QVERIFY(rig.signIn());
        Answer a = Answer::text(status, body.toUtf8(), "application/json");
        rig.server.script("/v2/api/start/live/stream/", a);
        Started s;
        rig.client->startLiveHls("5000001", true, s.callback());
        QVERIFY(apitest::waitFor(s.done));
        QCOMPARE(s.error, expected);
        QVERIFY(s.info.url.isEmpty());
        QVERIFY(!s.info.superseded);
        QCOMPARE(s.calls, 1);
        QCOMPARE(ApiClientTestAccess::liveStreams(*rig.client).size(), 0);
    }

    // An older start that ends after a newer one, well or badly, never
    // replaces it; a stream it did get is let go on the server.
    void olderStartCannotReplaceNewer_data()
    {
        QTest::addColumn<bool>("olderFails");
        QTest::newRow("older succeeds late") << false;
        QTest::newRow("older fails late") << true;
    }
    void olderStartCannotReplaceNewer()
    {
        QFETCH(bool, olderFails);
        apitest::Rig rig;
        QVERIFY(rig.signIn());
        int starts = 0;
        rig.server.scriptHandler("/v2/api/start/live/stream/", [&](const Request&) {
            if (++starts > 1)
                return Answer::json(200, {{"stream_id", "new"}, {"accepted", true}});
            return (olderFails ? Answer::json(500, {{"message", "Boom"}})
                               : Answer::json(200, {{"stream_id", "old"}, {"accepted", true}}))
                .after(300);
        });
        Started first, second;
        rig.client->startLiveHls("5000001", true, first.callback());
        QTRY_COMPARE(rig.server.countOf("/v2/api/start/live/stream/"), 1);
        rig.client->startLiveHls("5000001", false, second.callback());
        QVERIFY(apitest::waitFor(second.done) && apitest::waitFor(first.done));
        QVERIFY2(first.info.superseded && first.error.isEmpty() && first.info.url.isEmpty(), qPrintable(first.error));
        QVERIFY(!second.info.superseded && second.error.isEmpty());
        QCOMPARE(second.info.streamId, QString("new"));
        if (!olderFails)
            QTRY_COMPARE(stopped(rig.server), QStringList{"old"});
        QCOMPARE(ApiClientTestAccess::liveStreams(*rig.client).value("5000001").streamId, QString("new"));
    }

    void stopDuringStartEndsItSuperseded()
    {
        apitest::Rig rig;
        QVERIFY(rig.signIn());
        rig.server.delayRule = [](const Request& r) { return r.path == "/v2/api/start/live/stream/" ? 200 : 0; };
        Started s;
        rig.client->startLiveHls("5000001", true, s.callback());
        QTRY_COMPARE(rig.server.countOf("/v2/api/start/live/stream/"), 1);
        rig.client->stopLiveCamera("5000001");
        QCOMPARE(rig.server.countOf("/v2/api/stop/live/stream/"), 0); // nothing to stop yet
        QVERIFY(apitest::waitFor(s.done));
        QVERIFY(s.info.superseded);
        QTRY_COMPARE(stopped(rig.server), QStringList{"s1"});
        QVERIFY(ApiClientTestAccess::liveStreams(*rig.client).isEmpty());
    }

    void ownersHoldIndependentStreams()
    {
        apitest::Rig rig;
        QVERIFY(rig.signIn());
        rig.server.streamIdOverride = "shared";
        Started stage, wall;
        rig.client->startLiveHls("5000001", true, stage.callback());
        rig.client->startLiveHls("5000001", true, wall.callback(), "videowall");
        QVERIFY(apitest::waitFor(stage.done) && apitest::waitFor(wall.done));
        QVERIFY(!stage.info.superseded && !wall.info.superseded);
        auto streams = ApiClientTestAccess::liveStreams(*rig.client);
        QCOMPARE(streams.size(), 2);
        QVERIFY(streams.contains(ApiClient::liveKey("videowall", "5000001")));
        // The same stream id is still played by the wall: no stop request
        // leaves the client (every request passes the guard as it is sent).
        rig.client->stopLive("");
        for (const QUrl& u : apitest::sentLog())
            QVERIFY(u.path() != "/v2/api/stop/live/stream/");
        QCOMPARE(ApiClientTestAccess::liveStreams(*rig.client).size(), 1);
        rig.client->stopLive("videowall");
        QTRY_COMPARE(stopped(rig.server), QStringList{"shared"});
        QCOMPARE(ApiClientTestAccess::leaseIntervalMs(*rig.client), -1);
    }

    void devicePlayback()
    {
        apitest::Rig rig;
        QVERIFY(rig.signIn());
        Started s;
        rig.client->startDevicePlaybackHls("5000001", QDate(2024, 5, 3), "10:30:45", "current", s.callback());
        QVERIFY(apitest::waitFor(s.done));
        QVERIFY(s.error.isEmpty());
        QCOMPARE(s.info.url, QString("rtsp://admin:wisp@127.0.0.1:9/s1"));
        QCOMPARE(rig.server.requestsTo("/v2/api/start/playback/stream/").first().rawQuery,
                 QString("camera_id=5000001&playback_date=2024-05-03&start_time=10%3A30%3A00&end_time=current"));
        QVERIFY(ApiClientTestAccess::liveStreams(*rig.client).isEmpty()); // never leased
        QCOMPARE(ApiClientTestAccess::leaseIntervalMs(*rig.client), -1);

        // An older playback answered over RTSP does not replace a newer one.
        int starts = 0;
        rig.server.delayRule = [&](const Request& r) {
            return r.path == "/v2/api/start/playback/stream/" && ++starts == 1 ? 300 : 0;
        };
        Started older, newer;
        rig.client->startDevicePlaybackHls("5000001", QDate(2024, 5, 3), "10:00", "11:00", older.callback());
        QTRY_COMPARE(rig.server.countOf("/v2/api/start/playback/stream/"), 2);
        rig.client->startDevicePlaybackHls("5000001", QDate(2024, 5, 3), "12:00", "13:00", newer.callback());
        QVERIFY(apitest::waitFor(older.done) && apitest::waitFor(newer.done));
        QVERIFY(older.info.superseded);
        QVERIFY(!newer.info.superseded);

        // A failing older playback cannot replace it either, and stopLive with
        // the empty owner abandons one under way.
        starts = 0;
        rig.server.script("/v2/api/start/playback/stream/", Answer::json(500, {}).after(200));
        Started failing;
        rig.client->startDevicePlaybackHls("5000001", QDate(2024, 5, 3), "10:00", "11:00", failing.callback());
        QTRY_COMPARE(rig.server.countOf("/v2/api/start/playback/stream/"), 4);
        rig.client->stopLive("videowall"); // another owner: no effect on playback
        rig.client->stopLive("");
        QVERIFY(apitest::waitFor(failing.done));
        QVERIFY(failing.info.superseded);
        QVERIFY(failing.error.isEmpty());
    }

    void playbackOverHlsSupersededAtFirstPoll()
    {
        apitest::Rig rig;
        QVERIFY(rig.signIn());
        noRelay(*rig.client);
        rig.server.delayRule = [](const Request& r) { return r.path == "/v2/api/start/playback/stream/" ? 200 : 0; };
        Started older, newer;
        rig.client->startDevicePlaybackHls("5000001", QDate(2024, 5, 3), "10:00", "11:00", older.callback());
        rig.client->startDevicePlaybackHls("5000001", QDate(2024, 5, 3), "12:00", "13:00", newer.callback());
        QVERIFY(apitest::waitFor(older.done, 15000) && apitest::waitFor(newer.done, 15000));
        QVERIFY(older.info.superseded);
        QVERIFY(newer.info.hls);
        QCOMPARE(rig.server.countOf("/v2/api/vms/stream/ready/"), 1);
    }

    void readinessLimits()
    {
        kvrtest::TestClock clock;
        apitest::Rig rig;
        QVERIFY(rig.signIn());
        noRelay(*rig.client);
        rig.server.readyAfterPolls = 1000000;
        rig.server.pollAfterMs = 10000; // lowered to 3000
        int polls = 0;
        connect(&rig.server.http(), &orgserver::HttpServer::requestReceived, this, [&](const Request& r) {
            if (r.path != "/v2/api/vms/stream/ready/")
                return;
            ++polls;
            clock.advanceSecs(polls == 1 ? 59 : 2); // 59 s in: still polling; then past 60 s
        });
        QElapsedTimer t;
        t.start();
        Started s;
        rig.client->startLiveHls("5000001", true, s.callback());
        QVERIFY(apitest::waitFor(s.done, 15000));
        QCOMPARE(polls, 2);
        // The pause between the two polls: the server's 10 s lowered to 3 s.
        QVERIFY2(t.elapsed() >= 2900 && t.elapsed() < 8000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(s.error, QString("The server didn\u2019t finish preparing this video in time. Try again."));
        QVERIFY(s.info.url.isEmpty());
    }

    void readinessErrorsAndRetries()
    {
        apitest::Rig rig;
        QVERIFY(rig.signIn());
        noRelay(*rig.client);
        rig.server.script("/v2/api/vms/stream/ready/", Answer::json(503, {}));
        rig.server.script("/v2/api/vms/stream/ready/", Answer::json(429, {}));
        rig.server.script("/v2/api/vms/stream/ready/", Answer::json(200, {{"ready", "true"}, {"poll_after_ms", 1}}));
        rig.server.script("/v2/api/vms/stream/ready/", Answer::json(404, {}));
        Started s;
        rig.client->startLiveHls("5000001", true, s.callback());
        QVERIFY(apitest::waitFor(s.done, 15000));
        QCOMPARE(rig.server.countOf("/v2/api/vms/stream/ready/"), 4);
        QCOMPARE(s.error, QString("The server could not prepare this stream (HTTP 404)."));
        rig.server.script("/v2/api/vms/stream/ready/", Answer::json(403, {{"message", "No rights"}}));
        Started t;
        rig.client->startLiveHls("5000002", true, t.callback());
        QVERIFY(apitest::waitFor(t.done, 15000));
        QCOMPARE(t.error, QString("No rights"));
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
        Started stage, wall;
        rig.client->startLiveHls("5000001", true, stage.callback());
        rig.client->startLiveHls("5000002", true, wall.callback(), "videowall");
        QVERIFY(apitest::waitFor(stage.done) && apitest::waitFor(wall.done));
        QVERIFY(stage.info.publicRtsps && wall.info.publicRtsps);

        // A renewed ticket replaces the password.
        rig.server.ticketPassword = "fresh";
        ApiClientTestAccess::fireLease(*rig.client);
        QTRY_COMPARE(rig.server.countOf("/v2/api/vms/stream/lease/"), 2);
        QTRY_COMPARE(ApiClientTestAccess::liveStreams(*rig.client).value("5000001").rtspPassword, QString("fresh"));
        const Request lease = rig.server.requestsTo("/v2/api/vms/stream/lease/").first();
        QVERIFY(lease.rawQuery.startsWith("path_id=s"));
        QVERIFY(lease.rawQuery.contains("&camera_id=500000"));

        // Answers without a ticket ask for a restart, at most once per key in 31 s.
        QSignalSpy restart(rig.client.get(), &ApiClient::streamNeedsRestart);
        QSignalSpy ownedRestart(rig.client.get(), &ApiClient::ownedStreamNeedsRestart);
        rig.server.rtspsTicketUrl.clear();
        ApiClientTestAccess::fireLease(*rig.client);
        QTRY_COMPARE(restart.count(), 1);
        QTRY_COMPARE(ownedRestart.count(), 1);
        QCOMPARE(restart.first().first().toString(), QString("5000001"));
        QCOMPARE(ownedRestart.first().value(0).toString(), QString("videowall"));
        QCOMPARE(ownedRestart.first().value(1).toString(), QString("5000002"));
        clock.advanceSecs(10);
        ApiClientTestAccess::fireLease(*rig.client);
        QTRY_COMPARE(log.matching("KVR GET /v2/api/vms/stream/lease/ status 200").size(), 6); // answers read
        QCOMPARE(restart.count(), 1);
        clock.advanceSecs(21);
        ApiClientTestAccess::fireLease(*rig.client);
        QTRY_COMPARE(restart.count(), 2);

        // Lease times set the interval: half the lease, at least 2 s.
        rig.server.script("/v2/api/vms/stream/lease/", Answer::json(200, {{"ttl_s", 3}}), 2);
        ApiClientTestAccess::fireLease(*rig.client);
        QTRY_COMPARE(ApiClientTestAccess::leaseIntervalMs(*rig.client), 2000);
        rig.server.script("/v2/api/vms/stream/lease/", Answer::json(200, {{"data", QJsonObject{{"ttl_s", 120}}}}), 2);
        ApiClientTestAccess::fireLease(*rig.client);
        QTRY_COMPARE(ApiClientTestAccess::leaseIntervalMs(*rig.client), 60000);

        // A refusal stops leasing until the next start.
        rig.server.script("/v2/api/vms/stream/lease/", Answer::json(403, {}), 2);
        ApiClientTestAccess::fireLease(*rig.client);
        QTRY_COMPARE(ApiClientTestAccess::leaseIntervalMs(*rig.client), -1);
        Started again;
        rig.client->startLiveHls("5000003", true, again.callback());
        QVERIFY(apitest::waitFor(again.done));
        QCOMPARE(ApiClientTestAccess::leaseIntervalMs(*rig.client), 15000);
    }

    void signOutStopsEverything()
    {
        apitest::Rig rig;
        QVERIFY(rig.signIn());
        Started live, wall;
        rig.client->startLiveHls("5000001", true, live.callback());
        rig.client->startLiveHls("5000002", true, wall.callback(), "videowall");
        QVERIFY(apitest::waitFor(live.done) && apitest::waitFor(wall.done));
        rig.server.delayRule = [](const Request& r) { return r.path.startsWith("/v2/api/start/") ? 200 : 0; };
        Started pending, pendingPlayback;
        rig.client->startLiveHls("5000003", true, pending.callback());
        rig.client->startDevicePlaybackHls("5000004", QDate(2024, 5, 3), "10:00", "11:00", pendingPlayback.callback());
        QTRY_COMPARE(rig.server.countOf("/v2/api/start/playback/stream/"), 1);
        rig.client->logout();
        QCOMPARE(ApiClientTestAccess::leaseIntervalMs(*rig.client), -1);
        QVERIFY(apitest::waitFor(pending.done) && apitest::waitFor(pendingPlayback.done));
        QVERIFY(pending.info.superseded);
        QVERIFY(pendingPlayback.info.superseded);
        QTRY_COMPARE(stopped(rig.server).size(), 3); // two live ones and the late one
        QVERIFY(ApiClientTestAccess::liveStreams(*rig.client).isEmpty());
        QVERIFY(ApiClientTestAccess::liveStartGen(*rig.client).isEmpty());
    }
};

KVR_TEST_MAIN(ApiStreamsTest)
#include "tst_api_streams.moc"
