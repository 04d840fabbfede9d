// The operations on the organisation's server: the progressive catalogue
// (at most ten requests in flight, order, supersede and release),
// organisations, presets, recording calendars and cloud playlists; then
// reachability probes and relay discovery, stream start, route choice and
// generations, readiness polling, leases and stops.
#include "server/api/Tunables.h"
#include "tests/server/api/ApiTestSupport.h"
#include "tests/video/Peers.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>

using namespace kvr::core;
using namespace kvr::api;

using apitest::await;
using apitest::errorOf;
using orgserver::Answer;
using orgserver::Request;

namespace {

// What a progressive load reported: the bare list, then each completed site
// (with whether it came after the list and before the end), then the end.
struct Progress {
    QList<Site> sites;
    int sitesCalls = 0;
    QList<std::tuple<int, Site, bool>> completed;
    bool done = false;
    QString error;
    QList<std::pair<DeviceList, qint64>> listFailures; // of the site list

    ApiClient::CatalogHandlers handlers()
    {
        return {[this](const QList<Site>& s) { std::tie(sites, sitesCalls) = std::tuple(s, sitesCalls + 1); },
                [this](int i, const Site& s) { completed << std::tuple(i, s, sitesCalls == 1 && !done); },
                [this](const QString& e) { std::tie(error, done) = std::tuple(e, true); },
                [this](DeviceList outcome, qint64 retryAfterMs) { listFailures << std::pair(outcome, retryAfterMs); }};
    }
};

const QString kStartPath = "/v2/api/start/live/stream/";
const QString kPlaybackPath = "/v2/api/start/playback/stream/";

QStringList stopped(const orgserver::FakeOrgServer& server)
{
    QStringList ids;
    for (const Request& r : server.requestsTo("/v2/api/stop/live/stream/"))
        ids << r.queryValue("stream_id");
    return ids;
}

// The starts and stops the server received, in arrival order: "start <camera>", "stop <id>".
QStringList startsAndStops(const orgserver::FakeOrgServer& server)
{
    QStringList seen;
    for (const Request& r : server.requests()) {
        if (r.path.startsWith("/v2/api/start/"))
            seen << "start " + r.queryValue("camera_id");
        else if (r.path == "/v2/api/stop/live/stream/")
            seen << "stop " + r.queryValue("stream_id");
    }
    return seen;
}

// A wall of 36 cameras on one recorder, each started live (Sub); true once
// every one has its stream and nothing is left on its way to the server.
bool startWallOf36(apitest::Rig& rig)
{
    rig.server.populate(1, 1, 36);
    int started = 0;
    for (const orgserver::FakeCamera& c : rig.server.sites[0].devices[0].cameras)
        rig.client->startLiveHls(
            c.id, false, [&](const StreamInfo& info, const QString&) { started += info.url.isEmpty() ? 0 : 1; });
    return QTest::qWaitFor([&] { return started == 36 && rig.server.http().inFlight() == 0; }, 20000);
}

int probesTo(quint16 port)
{
    return int(std::count_if(apitest::sentLog().cbegin(), apitest::sentLog().cend(),
                             [port](const QUrl& u) { return u.scheme() == "tcp" && u.port() == port; }));
}

// Discovery runs for real only while the relay is not set in the environment;
// a relay that nothing answers makes routes fall through to HLS.
void discover(ApiClient& client, quint16 relayPort = kvrtest::freePort())
{
    qunsetenv("KVR_RTSP_HOST");
    qunsetenv("KVR_RTSP_PORT");
    client.setRelay("127.0.0.1", relayPort);
}

std::tuple<QString, int, QString> relay(ApiClient& client)
{
    return await<QString, int, QString>([&](auto cb) { client.resolveRelay(cb); });
}

// Whether the relay answer came at once, from the cache.
bool relayCached(ApiClient& client)
{
    auto done = std::make_shared<bool>(false);
    client.resolveRelay([done](const QString&, int, const QString&) { *done = true; });
    return *done;
}

// A start's callback and what it was called with.
struct Started {
    int calls = 0;
    StreamInfo info;
    QString error;
    ApiClient::StreamCallback callback()
    {
        calls = 0;
        return [this](const StreamInfo& i, const QString& e) {
            std::tie(info, error, calls) = std::tuple(i, e, calls + 1);
        };
    }
    // The failure's kind and text, or "superseded", or the address.
    QString outcome() const
    {
        if (!error.isEmpty())
            return QStringLiteral("failed %1: %2").arg(int(info.failure)).arg(error);
        return info.superseded ? "superseded" + info.url : info.url;
    }
};

Started start(ApiClient& client, const QString& camera, const QString& owner = {}, bool main = true)
{
    Started s;
    client.startLiveHls(camera, main, s.callback(), owner);
    [[maybe_unused]] const bool answered = QTest::qWaitFor([&] { return s.calls > 0; }, 15000);
    return s;
}

} // namespace

class ApiOperationsTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_certs;
    peers::Peer m_secureCamera;

    // The RTSPS test camera, started on first use: a real peer whose port
    // completes TLS handshakes. 0 when it could not start.
    quint16 secureCameraPort()
    {
        if (m_secureCamera.port)
            return m_secureCamera.port;
        QProcess make;
        make.start("sh", {kvrtest::fixturePath("rtsp/make_certs.sh"), m_certs.path()});
        if (!m_certs.isValid() || !make.waitForFinished(60000) || make.exitCode() != 0)
            return 0;
        return peers::startRtsp(m_secureCamera, {"--tls", m_certs.filePath("server.pem")}) ? m_secureCamera.port : 0;
    }

private Q_SLOTS:
    void initTestCase() { apitest::installLoopbackGuard(); }
    void init()
    {
        qputenv("KVR_RTSP_HOST", "127.0.0.1");
        qputenv("KVR_RTSP_PORT", "9");
        qunsetenv("KVR_RTSP_USER");
        qunsetenv("KVR_RTSP_PASS");
        apitest::sentLog().clear();
    }

    void loadsProgressivelyAtMostTenInFlight()
    {
        apitest::Rig rig(apitest::signedIn);
        rig.server.populate(12, 4, 2);
        // Site 1 answers at once, the others slowly.
        rig.server.delayRule = [](const Request& r) {
            return r.path == "/v2/get_devices_by_site/" && r.queryValue("site_id") != "1" ? 300 : 0;
        };
        apitest::sentLog().clear();
        Progress p;
        rig.client->fetchCatalogProgressive(rig.server.orgName, p.handlers());
        QTRY_VERIFY_WITH_TIMEOUT(p.done && p.error.isEmpty(), 30000);
        for (const Site& s : p.sites)
            QVERIFY(s.loading && s.devices.isEmpty());
        // Counted where requests leave the client (the server itself never
        // sees more than the network layer's six connections per host).
        QCOMPARE(ApiClientTestAccess::peakOutstanding(*rig.client), 10);
        // Every site once, complete when reported, at its own index, each record
        // tied to its owner.
        QSet<int> seen;
        for (const auto& [index, s, inOrder] : p.completed) {
            seen << index;
            QVERIFY(inOrder && !s.loading && s.id == p.sites.value(index).id && s.devices.size() == 4);
            for (const Device& d : s.devices)
                QVERIFY(d.siteId == s.id && d.channels.size() == 2 && d.channels[1].deviceId == d.id);
        }
        QCOMPARE(seen.size(), 12);
        QTRY_COMPARE(ApiClientTestAccess::liveCatalogLoads(), 0);
        // Ten device lists first; the place freed by site 1's answer goes to its
        // first channel list, ahead of the sites still waiting.
        QStringList order;
        for (const QUrl& u : apitest::sentLog())
            order << u.path() + "?" + u.query(QUrl::FullyDecoded);
        QCOMPARE(order.value(0), QString("/v2/get_sites_by_org_string?org_string=Demo Organisation"));
        for (int i = 1; i <= 10; ++i)
            QCOMPARE(order.value(i), QString("/v2/get_devices_by_site/?site_id=%1").arg(i));
        QCOMPARE(order.value(11),
                 QString("/v2/get_channels_by_device/?device_id=%1").arg(rig.server.sites[0].devices[0].id));
    }

    // A newer load, or signing out, drops a running load; the older load is
    // released once its last outstanding answer is in, and those answers
    // reach nobody and ask for nothing more. A blank organisation drops nothing.
    void runningLoadIsDroppedAndReleased()
    {
        for (int next : {0, 1, 2}) { // a newer load, sign-out, a blank organisation
            apitest::Rig rig(apitest::signedIn);
            rig.server.populate(30, 2, 1);
            rig.server.delayRule = [](const Request& r) { return r.path == "/v2/get_devices_by_site/" ? 200 : 0; };
            Progress first, second;
            rig.client->fetchCatalogProgressive(rig.server.orgName, first.handlers());
            QTRY_COMPARE(rig.server.countOf("/v2/get_devices_by_site/"), 6); // under way
            QCOMPARE(ApiClientTestAccess::liveCatalogLoads(), 1);
            if (next == 1)
                rig.client->logout();
            else
                rig.client->fetchCatalogProgressive(next == 0 ? "Nobody Here" : "   ", second.handlers());
            if (next == 2) {
                QVERIFY(second.done); // before the call returned
                QCOMPARE(second.error, QString("Organisation name missing."));
                QTRY_VERIFY_WITH_TIMEOUT(first.done, 30000);
                QCOMPARE(first.completed.size(), 30);
                continue;
            }
            QTRY_COMPARE(ApiClientTestAccess::liveCatalogLoads(), 0);
            QVERIFY(first.completed.isEmpty() && !first.done);
            QCOMPARE(rig.server.countOf("/v2/get_devices_by_site/"), 10);
            QCOMPARE(rig.server.countOf("/v2/get_channels_by_device/"), 0);
            QCOMPARE(second.sitesCalls, next == 0 ? 1 : 0);
        }
    }

    // Refusals and errors of each operation, and the requests of the
    // recording ones; then the catalogue's failures, and silence everywhere.
    void operationErrorsAndTheCloudPlaylist()
    {
        kvrtest::LogCapture log;
        apitest::Rig rig(apitest::signedIn);
        const auto save = [&](const QList<QString>& ids, const QString& presetId) {
            return [&, ids, presetId](auto cb) { rig.client->savePreset("Gates", "7", ids, presetId, cb); };
        };
        // Ids go out as numbers where they are numbers (the main window's
        // suite shows when a preset id goes with them).
        QVERIFY(errorOf(save({"5000001", "cam-x"}, "1")).isEmpty());
        QCOMPARE(rig.server.requestsTo("/v2/api/create/preset/").first().body,
                 R"({"camera_ids":[5000001,"cam-x"],"org_id":7,"preset_id":1,"preset_name":"Gates"})");

        // Refusals: each operation words its own (the main window's suite
        // shows the system status's).
        for (const char* path : {"/v2/organisations/list/", "/v2/api/organisation/presets/", "/v2/api/create/preset/"})
            rig.server.script(path, Answer::json(403, {{"message", "x"}}));
        QCOMPARE(errorOf([&](auto cb) { rig.client->fetchOrganisations(cb); }), QString());
        QCOMPARE(errorOf([&](auto cb) { rig.client->fetchPresets("7", cb); }),
                 QString("Your account cannot view presets."));
        QCOMPARE(errorOf(save({}, {})), QString("Your account is not allowed to save presets."));

        // Recordings: the requests (what the answers mean is read by the readers).
        const QString deviceId = rig.server.sites[0].devices[0].id;
        const auto calendar = [&](auto cb) { rig.client->fetchPlaybackCalendar("100001", 3, 2024, 5, cb); };
        const auto day = [&](auto cb) { rig.client->fetchPlaybackAvailability("5000001", QDate(2024, 5, 3), cb); };
        const auto cloud = [&](auto cb) { rig.client->fetchCloudDates(deviceId, "5000002", cb); };
        QVERIFY(errorOf(calendar).isEmpty() && errorOf(day).isEmpty() && errorOf(cloud).isEmpty());
        rig.server.script("/v2/api/playback/calendar/", Answer::json(502, {{"message", "Recorder offline"}}));
        QCOMPARE(errorOf(calendar), QString("Recorder offline"));
        QStringList queries;
        for (const char* path :
             {"/v2/api/playback/calendar/", "/v2/api/playback/availability/", "/v2/api/cloud/recording/dates/"})
            queries << rig.server.requestsTo(path).first().rawQuery;
        QCOMPARE(queries,
                 (QStringList{"device_id=100001&year=2024&month=5&channel_id=3", "camera_id=5000001&date=2024-05-03",
                              QString("device_id=%1&stream_type=MAIN").arg(deviceId)}));

        const auto load = [&] {
            Progress p;
            rig.client->fetchCatalogProgressive(rig.server.orgName, p.handlers());
            p.done = QTest::qWaitFor([&] { return p.done; }, 10000);
            rig.server.clearScripts();
            return p;
        };
        // A refused site list, and one without any answer: an error, not an empty organisation.
        rig.server.script("/v2/get_sites_by_org_string", Answer::json(500, {{"message", "Database down"}}));
        Progress p = load();
        QVERIFY(p.error == "Database down" && p.sitesCalls == 0);
        rig.server.script("/v2/get_sites_by_org_string", Answer::hangUp(), -1);
        p = load();
        QVERIFY(!p.error.isEmpty() && p.sitesCalls == 0);
        // A device list the server failed to give (an error, or no answer at
        // all) completes its site marked, not as a site without devices; only
        // no answer is reported. A refusal leaves the site empty.
        Site failedSite;
        for (const int status : {500, 0, 404}) {
            rig.server.scriptHandler("/v2/get_devices_by_site/", [status](const Request& r) {
                if (r.queryValue("site_id") != "2")
                    return Answer::json(200, {{"devices", QJsonArray()}});
                return status ? Answer::json(status, {}) : Answer::hangUp();
            });
            p = load();
            QCOMPARE(p.completed.size(), 2);
            const Site second = std::get<1>(*std::find_if(p.completed.cbegin(), p.completed.cend(),
                                                          [](const auto& c) { return std::get<0>(c) == 1; }));
            QVERIFY(second.devices.isEmpty() && !second.loading && second.devicesFailed() == (status != 404));
            QVERIFY2((status == 0) == p.error.contains("could not be loaded"), qPrintable(p.error));
            if (status == 500)
                failedSite = second;
        }
        // A marked site is loaded again on its own, complete with its channels.
        rig.server.clearRequests();
        Progress again;
        rig.client->reloadSites({failedSite}, again.handlers());
        QTRY_VERIFY(again.done);
        QCOMPARE(again.sitesCalls, 0);
        QCOMPARE(again.completed.size(), 1);
        const Site reloaded = std::get<1>(again.completed.first());
        QVERIFY(std::get<0>(again.completed.first()) == 0 && reloaded.id == "2" && !reloaded.devicesFailed()
                && !reloaded.loading && reloaded.devices.size() == 2 && reloaded.devices[1].channels.size() == 4);
        QCOMPARE(rig.server.requestsTo("/v2/get_devices_by_site/").first().queryValue("site_id"), QString("2"));

        // No answer at all is an error everywhere, never an empty result.
        const auto silent = [&](const QString& path, auto start) {
            rig.server.script(path, Answer::hangUp(), -1); // a hang-up is resent once by the network layer
            const QString text = apitest::errorOf(start);
            QVERIFY2(!text.isEmpty() && text != "(no answer)", qPrintable(path));
        };
        silent("/v2/auth/me/", [&](auto cb) { rig.client->fetchMe(cb); });
        silent("/v2/organisations/list/", [&](auto cb) { rig.client->fetchOrganisations(cb); });
        silent("/v2/api/organisation/presets/", [&](auto cb) { rig.client->fetchPresets("7", cb); });
        silent("/v2/api/create/preset/", [&](auto cb) { rig.client->savePreset("a", "7", {}, {}, cb); });
        silent("/v2/api/playback/calendar/", [&](auto cb) { rig.client->fetchPlaybackCalendar("1", 1, 2024, 5, cb); });
        silent("/v2/api/playback/availability/", [&](auto cb) { rig.client->fetchPlaybackAvailability("5", {}, cb); });
        silent("/v2/api/cloud/recording/dates/", [&](auto cb) { rig.client->fetchCloudDates("1", "5", cb); });
        silent("/v2/api/cloud/playback/", [&](auto cb) {
            rig.client->fetchCloudPlaylist({"5", {}, "09:00", "10"}, cb);
        });

        // The cloud playlist: its request, and its failures.
        const QString path = "/v2/api/cloud/playback/";
        const Answer playlist = Answer::text(200, " \n#EXTM3U\n#EXT-X-ENDLIST\n");
        QUrl fetchedFrom;
        const auto fetch = [&](const QString& from = "09:00") {
            auto [text, address, error] = await<QByteArray, QUrl, QString>([&](auto cb) {
                rig.client->fetchCloudPlaylist({"5000001", QDate(2024, 5, 3), from, "current"}, cb);
            });
            fetchedFrom = address;
            return std::make_tuple(text, error);
        };
        rig.server.clearScripts();
        const int before = rig.server.countOf(path);
        rig.server.script(path, playlist);
        QCOMPARE(fetch(" 09:00:00 "), std::make_tuple(playlist.body, QString())); // handed over untrimmed
        // With the address it came from, against which its relative lines are read.
        QCOMPARE(fetchedFrom.toString(QUrl::RemoveQuery), rig.server.baseUrl() + path);
        const Request req = rig.server.requestsTo(path).value(before);
        QCOMPARE(req.rawQuery,
                 QString("camera_id=5000001&date=2024-05-03&start_time=09%3A00&end_time=current&stream_type=MAIN"));
        QCOMPARE(req.header("accept"), QByteArray("application/vnd.apple.mpegurl, application/json"));
        QVERIFY(req.header("authorization").startsWith("Bearer ") && req.header("x-spa-secret").isEmpty());
        // A refused playlist is logged by its first bytes, addresses masked.
        rig.server.script(path, Answer::text(206, "#EXTM3U\n#EXTINF:2,\nhttp://u:seg-secret@127.0.0.1/a.ts\n"));
        QCOMPARE(std::get<1>(fetch()), QString("Cloud playback failed (HTTP 206)."));
        QVERIFY(log.contains("http://127.0.0.1/a.ts") && !log.contains("seg-secret"));
        // A 401 renews once and retries once; a second 401 is a failure.
        rig.server.script(path, Answer::json(401, {}));
        rig.server.script(path, playlist);
        QVERIFY(std::get<1>(fetch()).isEmpty());
        QCOMPARE(rig.server.countOf("/v2/token/refresh/"), 1);
        rig.server.script(path, Answer::json(401, {}), 2);
        QCOMPARE(std::get<1>(fetch()), QString("Cloud playback failed (HTTP 401)."));
        rig.server.revokeAll();
        rig.server.script(path, Answer::json(401, {}));
        QCOMPARE(std::get<1>(fetch()), QString("Your session has expired. Please sign in again."));
        QCOMPARE(rig.server.countOf(path) - before, 7);
    }

    // Answers are shared by everyone who asked at once and kept for a while,
    // measured on the monotonic clock: setting the wall clock keeps nothing
    // longer and throws nothing away.
    void relayDiscoveryAndProbes()
    {
        kvrtest::TestClock clock;
        ApiClient client;
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const int port = server.serverPort();
        discover(client, port);
        int answers = 0;
        client.resolveRelay([&](const QString&, int p, const QString&) { answers += p == port; });
        QCOMPARE(relay(client), std::make_tuple(QString("127.0.0.1"), port, QString()));
        QVERIFY(answers == 1 && probesTo(port) == 1);
        clock.setNowUtc(clock.nowUtc().addDays(-1));
        clock.advanceSecs(119);
        QVERIFY(relayCached(client));
        clock.advanceSecs(2);
        QVERIFY(!relayCached(client));
        QCOMPARE(std::get<1>(relay(client)), port);
        // setRelay forgets the answer, but not a probe already running: its
        // answer, for the candidates fixed when it started, goes to every waiter.
        discover(client, port);
        QVERIFY(!relayCached(client));
        discover(client, kvrtest::freePort());
        QCOMPARE(std::get<1>(relay(client)), port);

        // Answers in candidate order; a port out of range must not wrap into
        // the open one. A run whose context is gone never answers.
        QList<QList<bool>> results;
        client.probeRelays(&client,
                           {{"127.0.0.1", kvrtest::freePort()}, {"127.0.0.1", port}, {"127.0.0.1", port + 65536}},
                           [&](const QList<bool>& r) { results << r; });
        auto* context = new QObject;
        client.probeRelays(context, {{"127.0.0.1", port}}, [&](const QList<bool>& r) { results << r; });
        delete context;
        QTRY_VERIFY(!results.isEmpty());
        QTest::qWait(200);
        QCOMPARE(results, (QList<QList<bool>>{{false, true, false}}));

        // With no relay configured the built-in one on the organisation's
        // network is the second candidate. A guard that refuses it keeps the
        // probe from connecting at all, and the candidate counts as unreachable.
        QList<QUrl> refused;
        ApiClient::setAddressGuard([&refused](const QUrl& u) {
            refused << u;
            return kvrtest::isLoopbackHost(u.host());
        });
        client.setBaseUrl("http://127.0.0.1:1/");
        discover(client);
        client.setRelay("", client.configuredRelayPort());
        const QString unreachable = std::get<2>(relay(client));
        apitest::installLoopbackGuard();
        QCOMPARE(refused.last(), QUrl("tcp://" + ApiClient::builtInRelayHost() + ":8565"));
        QVERIFY2(unreachable.contains(ApiClient::builtInRelayHost() + ":8565);"), qPrintable(unreachable));
        // The environment's relay answers at once, without probing.
        qputenv("KVR_RTSP_HOST", "127.0.0.1");
        qputenv("KVR_RTSP_PORT", "abc");
        QVERIFY(relayCached(client));
        QCOMPARE(relay(client), std::make_tuple(QString("127.0.0.1"), 0, QString()));
    }

    void routesAndLeases()
    {
        kvrtest::TestClock clock;
        kvrtest::LogCapture log;
        apitest::Rig rig(apitest::signedIn);
        // Public RTSPS when the ticket's port completes a secure connection:
        // the RTSPS camera's.
        const quint16 rtsps = secureCameraPort();
        QVERIFY(rtsps);
        rig.server.rtspsTicketUrl = QString("rtsps://127.0.0.1:%1/cam/s").arg(rtsps);
        rig.server.ticketPassword = "p@ss word";
        Started s = start(*rig.client, "5000001");
        QCOMPARE(s.outcome(), QString("rtsps://app:p%40ss%20word@127.0.0.1:%1/cam/s").arg(rtsps));
        QVERIFY(s.info.route() == StreamRoute::PublicRtsps && s.info.rtspUser == "app"
                && s.info.rtspPassword == "p@ss word");
        QCOMPARE(rig.server.requestsTo(kStartPath).first().rawQuery,
                 QString("camera_id=5000001&stream_type=MAIN&warm_hls=0"));
        QVERIFY(!log.messages().join('\n').contains("p@ss word"));

        // The relay, with the environment's account, when the ticket port is
        // closed; without the environment the relay is found by probing it.
        QTcpServer relayPort;
        QVERIFY(relayPort.listen(QHostAddress::LocalHost));
        rig.server.rtspsTicketUrl = QString("rtsps://127.0.0.1:%1/s").arg(kvrtest::freePort());
        qputenv("KVR_RTSP_USER", "viewer");
        qputenv("KVR_RTSP_PASS", "s3cret");
        QCOMPARE(start(*rig.client, "5000002", {}, false).outcome(), QString("rtsp://viewer:s3cret@127.0.0.1:9/s2"));
        QCOMPARE(rig.server.requestsTo(kStartPath).last().queryValue("stream_type"), QString("SUB_STREAM"));
        discover(*rig.client, relayPort.serverPort());
        qunsetenv("KVR_RTSP_USER");
        qunsetenv("KVR_RTSP_PASS");
        QCOMPARE(start(*rig.client, "5000003").outcome(),
                 QString("rtsp://admin:wisp@127.0.0.1:%1/s3").arg(relayPort.serverPort()));
        // A ticket without a port is probed on 8322.
        rig.server.rtspsTicketUrl = "rtsps://127.0.0.1/s";
        start(*rig.client, "5000004");
        QCOMPARE(probesTo(8322), 1);

        // A failed start reaches its caller once, with its text and kind (the
        // rules are tabled in the rules suite), and leaves nothing held.
        rig.client->stopLive();
        rig.server.sites[0].devices[0].cameras[0].online = false; // answered 400 "Camera is offline."
        s = start(*rig.client, "5000001");
        QCOMPARE(s.outcome(), QString("failed %1: Camera is offline.").arg(int(ApiFailure::Offline)));
        QVERIFY(s.calls == 1 && ApiClientTestAccess::liveStreams(*rig.client).isEmpty());

        // Leases of public RTSPS streams.
        rig.server.sites[0].devices[0].cameras[0].online = true;
        rig.server.rtspsTicketUrl = QString("rtsps://127.0.0.1:%1/s").arg(rtsps);
        QVERIFY(start(*rig.client, "5000001").info.publicRtsps);
        QVERIFY(start(*rig.client, "5000002", "videowall").info.publicRtsps);
        const auto lease = [&](int answers) {
            ApiClientTestAccess::fireLease(*rig.client);
            QTRY_COMPARE(log.matching("KVR GET /v2/api/vms/stream/lease/ status").size(), answers);
        };
        // A renewed ticket replaces the password.
        rig.server.ticketPassword = "fresh";
        lease(2);
        QCOMPARE(ApiClientTestAccess::liveStreams(*rig.client).value("5000001").rtspPassword, QString("fresh"));
        const QString leased = rig.server.requestsTo("/v2/api/vms/stream/lease/").first().rawQuery;
        QVERIFY2(QRegularExpression("^path_id=s\\d&camera_id=500000\\d$").match(leased).hasMatch(), qPrintable(leased));

        // Answers without a ticket ask for a restart, at most once per key in
        // 31 s of the monotonic clock.
        QSignalSpy restart(rig.client.get(), &ApiClient::streamNeedsRestart);
        QSignalSpy ownedRestart(rig.client.get(), &ApiClient::ownedStreamNeedsRestart);
        rig.server.rtspsTicketUrl.clear();
        lease(4);
        QCOMPARE(restart, (QList<QVariantList>{{"5000001"}}));
        QCOMPARE(ownedRestart, (QList<QVariantList>{{"videowall", "5000002"}}));
        clock.advanceSecs(10);
        clock.setNowUtc(clock.nowUtc().addDays(-1));
        lease(6);
        QCOMPARE(restart.count(), 1);
        clock.advanceSecs(21);
        lease(8);
        QCOMPARE(restart.count(), 2);

        // Lease times set the interval; a refusal stops leasing until the next start.
        rig.server.script("/v2/api/vms/stream/lease/", Answer::json(200, {{"data", QJsonObject{{"ttl_s", 120}}}}), 2);
        lease(10);
        QCOMPARE(ApiClientTestAccess::leaseIntervalMs(*rig.client), 60000);
        rig.server.script("/v2/api/vms/stream/lease/", Answer::json(403, {}), 2);
        lease(12);
        QCOMPARE(ApiClientTestAccess::leaseIntervalMs(*rig.client), -1);
        start(*rig.client, "5000003");
        QCOMPARE(ApiClientTestAccess::leaseIntervalMs(*rig.client), 15000);
    }

    // A secure route whose port takes the connection but then never
    // completes the TLS handshake, or breaks it off, plays nothing: the start
    // falls back as for a refused port, and the log says that the secure
    // connection did not complete. (The RTSPS camera's port completes it:
    // routesAndLeases.) A plain RTSP ticket's port needs only to take the
    // connection.
    void aSecureRouteWhoseHandshakeFailsIsNotTaken()
    {
        kvrtest::LogCapture log;
        apitest::Rig rig(apitest::signedIn);
        ApiClientTestAccess::setHandshakeTimeout(*rig.client, 500);
        QTcpServer stalls; // its connections are taken, and never said a word to
        QVERIFY(stalls.listen(QHostAddress::LocalHost));
        QTcpServer hangsUp;
        QVERIFY(hangsUp.listen(QHostAddress::LocalHost));
        connect(&hangsUp, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket* c = hangsUp.nextPendingConnection())
                c->abort();
        });
        const QList<std::pair<quint16, QString>> peersOf{
            {stalls.serverPort(), "not reachable: the secure connection did not complete in time"},
            {hangsUp.serverPort(), "not reachable: the secure connection did not complete"}};
        int camera = 5000001;
        for (const auto& [port, said] : peersOf) {
            rig.server.rtspsTicketUrl = QString("rtsps://127.0.0.1:%1/s").arg(port);
            const Started s = start(*rig.client, QString::number(camera));
            QCOMPARE(s.outcome(), QString("rtsp://admin:wisp@127.0.0.1:9/s%1").arg(camera - 5000000));
            QVERIFY2(log.contains(QString("[route] tls://127.0.0.1:%1 %2").arg(port).arg(said)),
                     qPrintable(log.matching("[route]").join('\n')));
            ++camera;
        }
        QCOMPARE(stalls.hasPendingConnections(), true); // the stalled handshake was tried

        // A route that completed its handshake, then stalls (a network cut in
        // front of the RTSPS camera): the camera started again, as a tile
        // that could not play it retries, asks anew rather than trusting the
        // answer cached a moment ago.
        peers::Peer cut;
        QVERIFY(secureCameraPort() && peers::startProxy(cut, secureCameraPort(), "pass"));
        rig.server.rtspsTicketUrl = QString("rtsps://127.0.0.1:%1/s").arg(cut.port);
        QVERIFY(start(*rig.client, "5000003").info.publicRtsps);
        QVERIFY(peers::steerProxy(cut, "mute"));
        QCOMPARE(start(*rig.client, "5000003").outcome(), QString("rtsp://admin:wisp@127.0.0.1:9/s4"));
        QVERIFY(log.contains(QString("[route] tls://127.0.0.1:%1 not reachable: the secure connection did not "
                                     "complete in time")
                                 .arg(cut.port)));
        rig.server.rtspsTicketUrl = QString("rtsp://127.0.0.1:%1/s").arg(stalls.serverPort());
        QVERIFY(start(*rig.client, "5000004").info.publicRtsps);
    }

    // A secure route whose handshake takes longer than a connection may (a
    // busy camera, a slow link): once connected, the handshake has its own
    // time, and the route is taken when it completes past the connection's.
    void aSlowHandshakeHasItsOwnTime()
    {
        apitest::Rig rig(apitest::signedIn);
        // Long enough that only the connection's bound could end it here.
        ApiClientTestAccess::setHandshakeTimeout(*rig.client, 120000);
        peers::Peer slow; // takes the connection, then holds every byte until unmuted
        QVERIFY(secureCameraPort() && peers::startProxy(slow, secureCameraPort(), "pass"));
        QVERIFY(peers::steerProxy(slow, "mute"));
        std::optional<bool> reachable;
        rig.client->probeSecureEndpoint("127.0.0.1", slow.port, [&](bool r) { reachable = r; });
        QTest::qWait(int(kvr::api::tun::kProbeTimeout.count()) + 1000);
        QVERIFY2(!reachable, "ended while its handshake was under way");
        QVERIFY(peers::steerProxy(slow, "unmute"));
        QTRY_VERIFY_WITH_TIMEOUT(reachable.has_value(), 60000);
        QVERIFY(*reachable);
    }

    // A lease answered 404 is a stream the server no longer knows: its holder
    // is asked to start it afresh (once in 31 s per holder and camera) and
    // the dead lease is neither renewed nor given back; a late 404 for an
    // earlier start of the camera leaves the newer one alone.
    void leasesOfStreamsTheServerForgot()
    {
        kvrtest::TestClock clock;
        kvrtest::LogCapture log;
        apitest::Rig rig(apitest::signedIn);
        // Leases long enough that the minutes moved on below make none due:
        // here they are renewed when the test says.
        rig.server.streamTtlSecs = 3600;
        QSignalSpy restart(rig.client.get(), &ApiClient::streamNeedsRestart);
        QSignalSpy ownedRestart(rig.client.get(), &ApiClient::ownedStreamNeedsRestart);
        start(*rig.client, "5000001");
        start(*rig.client, "5000002", "videowall");
        start(*rig.client, "5000003");
        const auto streamOf = [&](const QString& key) { return ApiClientTestAccess::liveStreams(*rig.client)[key]; };
        const auto forget = [&](const QString& key) { rig.server.streams.remove(streamOf(key).streamId); };
        int answered = 0;
        const auto lease = [&](int answers) {
            ApiClientTestAccess::fireLease(*rig.client);
            answered += answers;
            QTRY_COMPARE(log.matching("KVR GET /v2/api/vms/stream/lease/ status").size(), answered);
        };
        forget("5000001");
        forget(ApiClient::liveKey("videowall", "5000002"));
        lease(3);
        QCOMPARE(restart, (QList<QVariantList>{{"5000001"}}));
        QCOMPARE(ownedRestart, (QList<QVariantList>{{"videowall", "5000002"}}));
        QCOMPARE(ApiClientTestAccess::liveStreams(*rig.client).keys(), QStringList{"5000003"});
        QVERIFY(
            log.contains("[route] camera 5000001 lease: the server no longer knows this stream; asking for a restart"));
        rig.server.clearRequests();
        lease(1);
        QCOMPARE(rig.server.requestsTo("/v2/api/vms/stream/lease/").first().queryValue("camera_id"), "5000003");

        // The holder starts again; nothing is given back for the dead stream.
        rig.client->stopLiveCamera("5000001");
        QVERIFY(stopped(rig.server).isEmpty());
        start(*rig.client, "5000001");
        // Gone again 10 s later: not renewed, but no second restart yet.
        clock.advanceSecs(10);
        forget("5000001");
        lease(2);
        QCOMPARE(restart.count(), 1);
        QVERIFY(!ApiClientTestAccess::liveStreams(*rig.client).contains("5000001"));
        clock.advanceSecs(21);
        start(*rig.client, "5000001");
        forget("5000001");
        lease(2);
        QCOMPARE(restart.count(), 2);

        // A 404 that arrives after the camera was started again is the old
        // start's: the new stream stays and is renewed.
        clock.advanceSecs(31);
        rig.client->stopLiveCamera("5000003");
        start(*rig.client, "5000001");
        rig.server.script("/v2/api/vms/stream/lease/", Answer::json(404, {}).after(400));
        ApiClientTestAccess::fireLease(*rig.client);
        start(*rig.client, "5000001");
        answered += 1;
        QTRY_COMPARE(log.matching("KVR GET /v2/api/vms/stream/lease/ status").size(), answered);
        QCOMPARE(restart.count(), 2);
        QVERIFY(ApiClientTestAccess::liveStreams(*rig.client).contains("5000001"));

        // The server forgets its streams twice within the spacing (it
        // restarted twice in an outage); the holders start their cameras
        // again when asked, as tiles do. The second 404 is not forgotten: once
        // the spacing ends the holder is asked again, unless it started or
        // stopped the camera by then, so no stream plays on without a lease.
        rig.client->stopLive("");
        rig.client->stopLive("videowall");
        QObject holders;
        connect(rig.client.get(), &ApiClient::streamNeedsRestart, &holders,
                [&](const QString& camera) { rig.client->startLiveHls(camera, true, {}); });
        connect(
            rig.client.get(), &ApiClient::ownedStreamNeedsRestart, &holders,
            [&](const QString& owner, const QString& camera) { rig.client->startLiveHls(camera, true, {}, owner); });
        clock.advanceSecs(31);
        start(*rig.client, "5000004");
        start(*rig.client, "5000005", "videowall");
        start(*rig.client, "5000006");
        QStringList wall{"5000004", "5000006", ApiClient::liveKey("videowall", "5000005")};
        wall.sort();
        const auto leased = [&] {
            QStringList keys = ApiClientTestAccess::liveStreams(*rig.client).keys();
            keys.sort();
            return keys;
        };
        rig.server.clearRequests();
        rig.server.streams.clear();
        lease(3);
        QTRY_COMPARE(leased(), wall);
        clock.advanceSecs(10);
        rig.server.streams.clear();
        lease(3);
        QVERIFY(leased().isEmpty());
        rig.client->stopLiveCamera("5000006"); // its holder lets go meanwhile
        ApiClientTestAccess::fireRestartsDue(*rig.client);
        const auto startsSorted = [&] {
            QStringList seen = startsAndStops(rig.server);
            seen.sort();
            return seen;
        };
        QCOMPARE(startsSorted(), (QStringList{"start 5000004", "start 5000005", "start 5000006"}));
        clock.advanceSecs(21);
        ApiClientTestAccess::fireRestartsDue(*rig.client);
        QTRY_COMPARE(leased().size(), 2);
        QCOMPARE(startsSorted(),
                 (QStringList{"start 5000004", "start 5000004", "start 5000005", "start 5000005", "start 5000006"}));
        rig.server.clearRequests();
        lease(2);
        QCOMPARE(rig.server.countOf("/v2/api/vms/stream/lease/"), 2);
        QCOMPARE(rig.server.streams.size(), 2);
    }

    // A wall whose tiles come back one by one, spread over seconds, on a
    // server that ends a stream whose lease runs out: a start never holds a
    // lease round off, so no stream lapses while the wall recovers.
    void leaseRoundsKeepTheirTimeWhileAWallComesBack()
    {
        apitest::Rig rig(apitest::signedIn);
        rig.server.populate(1, 1, 6);
        rig.server.streamTtlSecs = 6; // a round every 3 s
        rig.server.leasesExpire = true;
        for (int i = 1; i <= 6; ++i) {
            QVERIFY(!start(*rig.client, QString::number(5000000 + i)).info.url.isEmpty());
            QTest::qWait(1000);
        }
        QTest::qWait(1000); // past the lease of the first tile, had no round come
        QVERIFY2(rig.server.lapsed.isEmpty(), qPrintable(rig.server.lapsed.join(' ')));
        QCOMPARE(rig.server.streams.size(), 6);
        QSet<QString> renewed;
        for (const Request& r : rig.server.requestsTo("/v2/api/vms/stream/lease/"))
            renewed << r.queryValue("camera_id");
        QVERIFY(renewed.contains("5000001") && renewed.contains("5000003"));
        // Answers that name a longer lease set the time between rounds; they
        // do not hold off the round already due either.
        rig.server.streamTtlSecs = 120;
        const int before = rig.server.countOf("/v2/api/vms/stream/lease/");
        QTRY_VERIFY_WITH_TIMEOUT(rig.server.countOf("/v2/api/vms/stream/lease/") >= before + 6, 10000);
        QTRY_COMPARE(rig.server.http().inFlight(), 0);
        QCOMPARE(ApiClientTestAccess::leaseIntervalMs(*rig.client), 60000);
        const int renewed120 = rig.server.countOf("/v2/api/vms/stream/lease/");
        QTest::qWait(3500); // a lease of 6 s would have been renewed again by now
        QCOMPARE(rig.server.countOf("/v2/api/vms/stream/lease/"), renewed120);
        QCOMPARE(rig.server.lapsed, QStringList());

        // One answer that names a shorter lease brings the next renewals
        // forward, its own stream's and the others': at the interval of 60 s
        // the stream would lapse in 4 s, and the others after their next one.
        rig.server.streamTtlSecs = 4;
        ApiClientTestAccess::fireLease(*rig.client, "5000001");
        QTRY_COMPARE(ApiClientTestAccess::leaseIntervalMs(*rig.client), 2000);
        QTest::qWait(6000);
        QCOMPARE(rig.server.lapsed, QStringList());
        QCOMPARE(rig.server.streams.size(), 6);
    }

    // A server that answers each lease only after a while: the four leases on
    // their way renew fewer streams a second than the wall has streams per
    // interval, and still every stream is renewed within its lease, the one
    // waiting longest first, round after round, the first one included.
    void slowLeaseAnswersRenewEveryStreamWithinItsLease()
    {
        apitest::Rig rig(apitest::signedIn);
        rig.server.populate(1, 1, 12);
        rig.server.streamTtlSecs = 5; // renewed every 2.5 s while answers allow
        rig.server.leasesExpire = true;
        // Only leases are slow, and the client has yet to learn it: the
        // streams start within a second, and their first round must not
        // wait until it is due to find out.
        ApiClientTestAccess::setLeasePace(*rig.client, -1);
        rig.server.delayRule = [](const Request& r) { return r.path == "/v2/api/vms/stream/lease/" ? 1200 : 0; };
        QElapsedTimer clock;
        clock.start();
        QHash<QString, qint64> lastAsked; // camera -> its start or last lease reached the server
        qint64 longestGap = 0;
        connect(&rig.server.http(), &orgserver::HttpServer::requestReceived, this, [&](const Request& r) {
            if (r.path != "/v2/api/vms/stream/lease/" && r.path != kStartPath)
                return;
            const QString camera = r.queryValue("camera_id");
            if (lastAsked.contains(camera))
                longestGap = std::max(longestGap, clock.elapsed() - lastAsked.value(camera));
            lastAsked[camera] = clock.elapsed();
        });
        int started = 0;
        for (int i = 1; i <= 12; ++i)
            rig.client->startLiveHls(QString::number(5000000 + i), true, [&](const StreamInfo& info, const QString&) {
                started += info.url.isEmpty() ? 0 : 1;
            });
        QTRY_COMPARE_WITH_TIMEOUT(started, 12, 10000);
        QTest::qWait(12000);
        QVERIFY2(longestGap < 4500, qPrintable(QString::number(longestGap)));
        QCOMPARE(rig.server.lapsed, QStringList());
        QCOMPARE(rig.server.streams.size(), 12);
    }

    // Leases never take more than four of the six connections the network
    // layer gives the server, so a lease route that hangs leaves status,
    // organisations and session renewal answered at once, and each hung
    // lease gives up after its own time-out. A round that is still under way
    // when the next begins is not sent twice.
    void aHungLeaseRouteLeavesOtherRequestsFlowing()
    {
        apitest::Rig rig(apitest::signedIn);
        rig.server.populate(1, 1, 12);
        for (int i = 1; i <= 12; ++i)
            QVERIFY(!start(*rig.client, QString::number(5000000 + i)).info.url.isEmpty());
        ApiClientTestAccess::setLeaseTimeout(*rig.client, 1500);
        rig.server.script("/v2/api/vms/stream/lease/", Answer::never(), -1);
        int peakLeases = 0;
        connect(&rig.server.http(), &orgserver::HttpServer::requestReceived, this, [&](const Request& r) {
            if (r.path == "/v2/api/vms/stream/lease/")
                peakLeases = std::max(peakLeases, ApiClientTestAccess::leasesInFlight(*rig.client));
        });
        ApiClientTestAccess::fireLease(*rig.client);
        QTRY_COMPARE(rig.server.countOf("/v2/api/vms/stream/lease/"), 4);
        ApiClientTestAccess::fireLease(*rig.client);

        QElapsedTimer waited;
        waited.start();
        const auto [online, count, failure] =
            await<bool, int, ApiFailure>([&](auto cb) { rig.client->fetchSystemStatus(cb); }, 3000);
        const auto [orgs, orgError] =
            await<QList<Organisation>, QString>([&](auto cb) { rig.client->fetchOrganisations(cb); }, 3000);
        const auto [renewed] = await<bool>([&](auto cb) { rig.client->refreshSession(cb); }, 3000);
        QVERIFY2(waited.elapsed() < 1400, qPrintable(QString::number(waited.elapsed()))); // before any lease gave up
        QVERIFY(online && failure == ApiFailure::None && !orgs.isEmpty() && orgError.isEmpty() && renewed);

        // Three waves of four, each given up after 1.5 s, each lease once.
        QTRY_COMPARE_WITH_TIMEOUT(rig.server.countOf("/v2/api/vms/stream/lease/"), 12, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(ApiClientTestAccess::leasesInFlight(*rig.client), 0, 5000);
        QTest::qWait(300);
        QCOMPARE(rig.server.countOf("/v2/api/vms/stream/lease/"), 12);
        QCOMPARE(peakLeases, 4);
        QCOMPARE(ApiClientTestAccess::liveStreams(*rig.client).size(), 12); // no answer is no verdict
    }

    // An older start that ends after a newer one, well or badly, never
    // replaces it; a stream it did get is let go on the server unless someone
    // plays it: the server hands out one stream id per camera, so it may be
    // the very stream of the newer start or of another holder.
    void supersededStartsAndStops()
    {
        apitest::Rig rig(apitest::signedIn);
        const QList<std::tuple<QString, bool, QStringList>> rows{
            {"old", false, {"old"}}, {"old", true, {}}, {"new", false, {}}}; // older's id, fails, stops
        for (const auto& [olderId, olderFails, stops] : rows) {
            rig.server.clearRequests();
            rig.server.script(
                kStartPath,
                (olderFails ? Answer::json(500, {{"message", "Boom"}}) : Answer::json(200, {{"stream_id", olderId}}))
                    .after(300));
            rig.server.script(kStartPath, Answer::json(200, {{"stream_id", "new"}}));
            Started first, second;
            rig.client->startLiveHls("5000001", true, first.callback());
            QTRY_COMPARE(rig.server.countOf(kStartPath), 1);
            rig.client->startLiveHls("5000001", false, second.callback());
            QTRY_COMPARE(first.outcome(), QString("superseded"));
            QTRY_VERIFY(second.calls == 1 && !second.info.superseded && second.info.streamId == "new");
            QTest::qWait(100);
            QCOMPARE(stopped(rig.server), stops);
            rig.client->stopLive();
            QTRY_VERIFY(stopped(rig.server).contains("new"));
        }

        rig.server.clearRequests();
        // A stop while the start is under way: nothing to stop yet, and the late
        // answer ends superseded with its stream given back.
        rig.server.script(kStartPath, Answer::json(200, {{"stream_id", "late"}}).after(200));
        Started s;
        rig.client->startLiveHls("5000001", true, s.callback());
        QTRY_COMPARE(rig.server.countOf(kStartPath), 1);
        rig.client->stopLiveCamera("5000001");
        QTRY_COMPARE(s.outcome(), QString("superseded"));
        QTRY_COMPARE(stopped(rig.server), QStringList{"late"});

        // Two holders of one camera with one stream id: the first to stop sends
        // nothing (the wall still plays it), the second gives it back.
        rig.server.streamIdOverride = "shared";
        start(*rig.client, "5000001");
        start(*rig.client, "5000001", "videowall");
        rig.client->stopLive("");
        rig.client->stopLive("videowall");
        QTRY_COMPARE(stopped(rig.server), (QStringList{"late", "shared"}));
        QCOMPARE(ApiClientTestAccess::leaseIntervalMs(*rig.client), -1);

        // A real server gives one stream id per camera. An older start
        // answered while a newer one of the camera is still out does not stop
        // that id under it: the stop waits for the newer start, which takes
        // the id, so it is never sent.
        rig.server.streamIdOverride.clear();
        rig.server.streamIdPerCamera = true;
        rig.server.clearRequests();
        int answered = 0;
        rig.server.scriptHandler(
            kStartPath, [&](const Request& r) { return rig.server.modelAnswer(r).after(answered++ == 0 ? 50 : 400); },
            2);
        Started older, newer;
        rig.client->startLiveHls("5000001", true, older.callback());
        QTRY_COMPARE(rig.server.countOf(kStartPath), 1);
        rig.client->startLiveHls("5000001", true, newer.callback());
        QTRY_COMPARE(older.outcome(), QString("superseded"));
        QTRY_COMPARE(newer.info.streamId, QString("cam5000001_main"));
        QTest::qWait(100);
        QVERIFY(stopped(rig.server).isEmpty() && rig.server.streams.contains("cam5000001_main"));
        // The camera opened again, as the stage does it (its holder's streams
        // stopped, then the start), on a server whose stops take a while to
        // tear the stream down: the start goes out once the stop is answered,
        // and the fresh stream lives.
        rig.server.stopTakesMs = 300;
        rig.client->stopLive("");
        QCOMPARE(start(*rig.client, "5000001").info.streamId, QString("cam5000001_main"));
        const QList<Request> sent = rig.server.requests();
        QCOMPARE(sent.last().path, kStartPath);
        QCOMPARE(sent.value(sent.size() - 2).path, QString("/v2/api/stop/live/stream/"));
        QTest::qWait(400);
        QVERIFY(rig.server.streams.contains("cam5000001_main"));
        rig.server.stopTakesMs = 0;
        rig.client->stopLive("");
        QTRY_VERIFY(rig.server.streams.isEmpty());

        // Sign-out stops every holder's streams, and every start under way ends superseded.
        rig.server.streamIdPerCamera = false;
        start(*rig.client, "5000001");
        start(*rig.client, "5000002", "videowall");
        rig.server.delayRule = [](const Request& r) { return r.path.startsWith("/v2/api/start/") ? 200 : 0; };
        Started pending, pendingPlayback;
        rig.client->startLiveHls("5000003", true, pending.callback());
        rig.client->startDevicePlaybackHls("5000004", QDate(2024, 5, 3), "10:00", "11:00", pendingPlayback.callback());
        QTRY_COMPARE(rig.server.countOf(kPlaybackPath), 1);
        rig.client->logout();
        QCOMPARE(ApiClientTestAccess::leaseIntervalMs(*rig.client), -1);
        QTRY_COMPARE(pending.outcome() + ' ' + pendingPlayback.outcome(), QString("superseded superseded"));
        QTRY_COMPARE(stopped(rig.server).size(), 6); // two live ones, the late one and the late recording
        QVERIFY(ApiClientTestAccess::liveStreams(*rig.client).isEmpty());
    }

    // The fake server as the demo runs it tells the truth: each camera has a
    // stream of its own, which the relay serves, so the system status counts
    // the streams that play and a stop ends only its own; the recorders'
    // calendar, a day's availability and playback starts agree, and a
    // recording is refused where the day shows none.
    void theDemoServerTellsTheTruth()
    {
        apitest::Rig rig(apitest::signedIn);
        rig.server.streamIdPerCamera = rig.server.playbackIdPerRecorder = true;
        const QStringList relay = rig.server.relayPaths();
        const auto streams = [&] {
            const auto [online, count, failure] =
                await<bool, int, ApiFailure>([&](auto cb) { rig.client->fetchSystemStatus(cb); }, 3000);
            return online && failure == ApiFailure::None ? count : -1;
        };
        QStringList played;
        for (const char* camera : {"5000001", "5000002", "5000005"}) {
            const Started s = start(*rig.client, camera, {}, false);
            QVERIFY2(s.error.isEmpty() && relay.contains("/" + s.info.streamId), qPrintable(s.outcome()));
            played << s.info.streamId;
        }
        QCOMPARE(QSet<QString>(played.cbegin(), played.cend()).size(), 3);
        QCOMPARE(streams(), 3);
        rig.client->stopLiveCamera("5000002");
        QTRY_COMPARE(streams(), 2);

        const auto [days, supported, calendarError] = await<QList<QDate>, bool, QString>(
            [&](auto cb) { rig.client->fetchPlaybackCalendar("100001", 1, 2024, 5, cb); });
        QCOMPARE(days, (QList<QDate>{{2024, 5, 1}, {2024, 5, 2}, {2024, 5, 3}, {2024, 5, 4}, {2024, 5, 5}}));
        for (const QDate& day : {QDate(2024, 5, 3), QDate(2024, 5, 20)}) {
            const auto [ranges, has, error] = await<QList<std::pair<double, double>>, bool, QString>(
                [&](auto cb) { rig.client->fetchPlaybackAvailability("5000001", day, cb); });
            QCOMPARE(ranges.size(), days.contains(day) ? 2 : 0);
        }
        const auto playback = [&](const QDate& day, const QString& from) {
            Started s;
            rig.client->startDevicePlaybackHls("5000001", day, from, "current", s.callback());
            [[maybe_unused]] const bool answered = QTest::qWaitFor([&] { return s.calls > 0; }, 15000);
            return s;
        };
        for (const auto& [day, from] :
             {std::pair(QDate(2024, 5, 3), QString("07:00")), std::pair(QDate(2024, 5, 20), QString("10:00"))})
            QVERIFY2(playback(day, from).error == "No recording at this time.", qPrintable(day.toString()));
        const Started recorded = playback(QDate(2024, 5, 3), "08:00");
        QVERIFY2(recorded.error.isEmpty() && relay.contains("/" + recorded.info.streamId),
                 qPrintable(recorded.outcome()));
    }

    // The demo's recorders never record past its now (IST): at 08:03 a day
    // to come holds nothing, today's recording ends at 08:03, and a later
    // time is refused as empty.
    void theDemoRecordersNeverRecordPastNow()
    {
        kvrtest::TestClock clock(QDateTime(QDate(2026, 3, 2), QTime(2, 33), Qt::UTC)); // 08:03 IST
        apitest::Rig rig(apitest::signedIn);
        const auto [days, supported, calendarError] = await<QList<QDate>, bool, QString>(
            [&](auto cb) { rig.client->fetchPlaybackCalendar("100001", 1, 2026, 3, cb); });
        QCOMPARE(days, (QList<QDate>{{2026, 3, 1}, {2026, 3, 2}}));
        const auto available = [&](const QDate& day) {
            return std::get<0>(await<QList<std::pair<double, double>>, bool, QString>(
                [&](auto cb) { rig.client->fetchPlaybackAvailability("5000001", day, cb); }));
        };
        QCOMPARE(available(QDate(2026, 3, 2)), (QList<std::pair<double, double>>{{0.0, 21600.0}, {28800.0, 28980.0}}));
        QCOMPARE(available(QDate(2026, 3, 1)).size(), 2);
        QVERIFY(available(QDate(2026, 3, 3)).isEmpty());
        const auto playback = [&](const QDate& day, const QString& from) {
            Started s;
            rig.client->startDevicePlaybackHls("5000001", day, from, "current", s.callback());
            [[maybe_unused]] const bool answered = QTest::qWaitFor([&] { return s.calls > 0; }, 15000);
            return s.error;
        };
        QCOMPARE(playback(QDate(2026, 3, 2), "08:02"), QString());
        for (const auto& [day, from] :
             {std::pair(QDate(2026, 3, 2), QString("08:04")), std::pair(QDate(2026, 3, 2), QString("20:00")),
              std::pair(QDate(2026, 3, 3), QString("01:00"))})
            QVERIFY2(playback(day, from) == "No recording at this time.", qPrintable(day.toString() + " " + from));
    }

    void devicePlayback()
    {
        apitest::Rig rig(apitest::signedIn);
        auto playback = [&](const QString& from, Started& s) {
            rig.client->startDevicePlaybackHls("5000001", QDate(2024, 5, 3), from, "current", s.callback());
        };
        Started s, older, failing, newer;
        playback("10:30:45", s);
        QTRY_COMPARE(s.outcome(), QString("rtsp://admin:wisp@127.0.0.1:9/s1"));
        QCOMPARE(rig.server.requestsTo(kPlaybackPath).first().rawQuery,
                 QString("camera_id=5000001&playback_date=2024-05-03&start_time=10%3A30%3A00&end_time=current"));
        QVERIFY(ApiClientTestAccess::liveStreams(*rig.client).isEmpty()
                && ApiClientTestAccess::leaseIntervalMs(*rig.client) == -1); // never leased

        // An older playback, over RTSP or failing, does not replace a newer
        // one; stopLive with the empty owner abandons one under way.
        rig.server.script(kPlaybackPath, Answer::json(200, {{"stream_id", "a"}}).after(300));
        rig.server.script(kPlaybackPath, Answer::json(500, {}).after(300));
        rig.server.script(kPlaybackPath, Answer::json(200, {{"stream_id", "b"}}));
        rig.server.script(kPlaybackPath, Answer::json(200, {{"stream_id", "c"}}).after(200));
        playback("10:00", older);
        QTRY_COMPARE(rig.server.countOf(kPlaybackPath), 2); // once the recording before is given back
        playback("10:00", failing);
        QTRY_COMPARE(rig.server.countOf(kPlaybackPath), 3);
        playback("12:00", newer);
        QTRY_COMPARE(older.outcome() + ' ' + failing.outcome(), QString("superseded superseded"));
        QVERIFY(newer.info.streamId == "b");
        playback("10:00", s);
        QTRY_COMPARE(rig.server.countOf(kPlaybackPath), 5);
        rig.client->stopLive("");
        QTRY_COMPARE(s.outcome(), QString("superseded"));

        // Over HLS an older playback ends superseded at its first poll.
        discover(*rig.client);
        rig.server.delayRule = [](const Request& r) { return r.path == kPlaybackPath ? 200 : 0; };
        playback("10:00", older);
        playback("12:00", newer);
        QTRY_VERIFY_WITH_TIMEOUT(older.calls && newer.calls, 15000);
        QVERIFY(older.outcome() == "superseded" && newer.info.hls);
        QCOMPARE(rig.server.countOf("/v2/api/vms/stream/ready/"), 1);

        // Every recording started is given back: each by the next one, the
        // last when the stage lets go; none is left running on the server.
        rig.server.delayRule = nullptr;
        for (int i = 0; i < 7; ++i) {
            playback("10:00", s);
            QTRY_VERIFY_WITH_TIMEOUT(s.calls == 1, 15000);
        }
        QCOMPARE(rig.server.streams.size(), 1);
        rig.client->stopLive("");
        QTRY_VERIFY(rig.server.streams.isEmpty());
        // Sign-out gives back the recording that plays by itself: no live
        // stream is held, and no stop of the stage comes before it.
        playback("10:00", s);
        QTRY_VERIFY_WITH_TIMEOUT(s.calls == 1, 15000);
        QCOMPARE(rig.server.streams.size(), 1);
        rig.client->logout();
        QTRY_VERIFY(rig.server.streams.isEmpty());
    }

    // A real server gives one recording id per recorder ("pb1001") and takes
    // a while to tear a stream down, ending whatever holds the id by then. A
    // change of position gives the recording before back and starts the next
    // one under the same id: the start goes out once the stop is answered, so
    // the stop never ends the fresh recording, over the relay or over HLS.
    // A recording overtaken by a newer step whose start takes the id again
    // is not stopped under it.
    void aRecorderReusesItsRecordingId()
    {
        apitest::Rig rig(apitest::signedIn);
        rig.server.playbackIdPerRecorder = true;
        rig.server.stopTakesMs = 300;
        Started s, overtaken;
        auto playback = [&](const QString& from, Started& started) {
            rig.client->startDevicePlaybackHls("5000002", QDate(2024, 5, 3), from, "current", started.callback());
        };
        for (const bool overHls : {false, true}) {
            if (overHls) {
                discover(*rig.client);
                rig.server.readyAfterPolls = 2; // the second poll comes after the teardown
                rig.server.pollAfterMs = 500;
            }
            rig.server.clearRequests();
            playback("00:00", s);
            QTRY_VERIFY_WITH_TIMEOUT(s.calls == 1, 15000);
            QCOMPARE(s.info.streamId, QString("pb1001"));
            playback("00:01", s); // forward one minute
            QTRY_VERIFY_WITH_TIMEOUT(s.calls == 1, 15000);
            QVERIFY2(s.error.isEmpty() && s.info.hls == overHls, qPrintable(s.outcome()));
            QTest::qWait(400); // the teardown is over
            QVERIFY(rig.server.streams.contains("pb1001"));
            QStringList expected{"start 5000002", "stop pb1001", "start 5000002"};
            QCOMPARE(startsAndStops(rig.server), expected);

            // Two steps in quick succession: the first is answered after the
            // second was asked for, and before the second is answered; its id
            // is the one the second takes, so no stop goes.
            int asked = 0;
            rig.server.delayRule = [&asked](const Request& r) {
                return r.path == kPlaybackPath ? (asked++ == 0 ? 800 : 1600) : 0;
            };
            playback("00:02", overtaken);
            QTRY_COMPARE(rig.server.countOf(kPlaybackPath), 3);
            playback("00:03", s);
            QTRY_VERIFY_WITH_TIMEOUT(overtaken.calls == 1 && s.calls == 1, 15000);
            QVERIFY2(overtaken.info.superseded && s.error.isEmpty(), qPrintable(s.outcome()));
            QTest::qWait(400);
            QVERIFY(rig.server.streams.contains("pb1001"));
            expected << "stop pb1001"
                     << "start 5000002"
                     << "start 5000002";
            QCOMPARE(startsAndStops(rig.server), expected);
            rig.server.delayRule = nullptr;
            rig.client->stopLive("");
            QTRY_VERIFY(rig.server.streams.isEmpty());
        }
    }

    // HLS is polled until ready. The 60 s budget of the wait is a deadline: a
    // poll that hangs near its end does not stretch it by the transfer time-out.
    void hlsIsPolledUntilReadyWithinADeadline()
    {
        kvrtest::TestClock clock;
        apitest::Rig rig(apitest::signedIn);
        discover(*rig.client);
        rig.client->setBaseUrl(rig.server.baseUrl() + "/api/base");
        rig.server.readyAfterPolls = 3;
        Started s = start(*rig.client, "5000001");
        QCOMPARE(s.outcome(), rig.server.baseUrl() + "/mediamtx/hls/p1/index.m3u8");
        QCOMPARE(rig.server.countOf("/v2/api/vms/stream/ready/"), 3);
        QCOMPARE(rig.server.requestsTo("/v2/api/vms/stream/ready/").first().rawQuery,
                 QString("path_id=s1&play_id=p1&camera_id=5000001"));
        // Without a play id the stream id stands in.
        rig.server.script(kStartPath, Answer::json(200, {{"stream_id", "only-stream"}}));
        rig.server.script("/v2/api/vms/stream/ready/", Answer::json(200, {{"data", QJsonObject{{"ready", true}}}}));
        QCOMPARE(start(*rig.client, "5000002").outcome(),
                 rig.server.baseUrl() + "/mediamtx/hls/only-stream/index.m3u8");

        rig.server.readyAfterPolls = 1000000;
        rig.server.pollAfterMs = 10000; // lowered to 3000
        int polls = 0;
        rig.server.scriptHandler("/v2/api/vms/stream/ready/", [&](const Request& r) {
            clock.advanceSecs(++polls == 1 ? 59 : 0); // 59 s in: still polling, and the next poll hangs
            return polls == 1 ? rig.server.modelAnswer(r) : Answer::never();
        });
        QElapsedTimer t;
        t.start();
        s = start(*rig.client, "5000004");
        // The pause between the polls: the server's 10 s lowered to 3 s; then 1 s of budget.
        QVERIFY2(polls == 2 && t.elapsed() >= 3500 && t.elapsed() < 9000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(s.outcome(),
                 QString("failed %1: The server didn\u2019t finish preparing this video in time. Try again.")
                     .arg(int(ApiFailure::NoAnswer)));
    }

    // A route found unreachable is passed over for a few seconds on that
    // answer; once a holder's address at it answered again (a camera wall
    // asked its failed tile's source), the next start asks afresh instead.
    void aSourceThatAnswersAgainIsAskedAfresh()
    {
        kvrtest::TestClock clock; // the answers stay fresh while the test runs
        apitest::Rig rig(apitest::signedIn);
        const quint16 port = kvrtest::freePort();
        const auto reachable = [&] {
            return std::get<0>(await<bool>([&](auto cb) { rig.client->probeEndpoint("127.0.0.1", port, cb); }));
        };
        QVERIFY(!reachable());
        QTcpServer route;
        QVERIFY(route.listen(QHostAddress::LocalHost, port));
        QVERIFY(!reachable());                                                               // kept
        rig.client->sourceAnswers(QString("rtsp://app:pw@127.0.0.1:%1/live").arg(port + 1)); // another address
        QVERIFY(!reachable());
        rig.client->sourceAnswers(QString("rtsp://app:pw@127.0.0.1:%1/live").arg(port));
        QVERIFY(reachable());

        // The relay, found unreachable, likewise.
        discover(*rig.client, port + 2);
        QVERIFY(!std::get<2>(relay(*rig.client)).isEmpty());
        QTcpServer relayPort;
        QVERIFY(relayPort.listen(QHostAddress::LocalHost, port + 2));
        QVERIFY(relayCached(*rig.client));
        rig.client->sourceAnswers(QString("rtsp://admin:wisp@127.0.0.1:%1/s1").arg(port + 2));
        QVERIFY(!relayCached(*rig.client));
        QVERIFY(std::get<2>(relay(*rig.client)).isEmpty());
    }

    // Every kind of failure a live start can meet, from the server and from
    // the network, is told in the program's own words, which the camera
    // tile and the stage show as they come: the network layer's own text
    // ("Connection refused", "Error transferring ... server replied: ...")
    // goes to the log only. So are the cloud archive's failures, which the
    // stage shows too.
    void everyFailureOfAStartIsToldInTheProgramsWords()
    {
        kvrtest::LogCapture log;
        apitest::Rig rig(apitest::signedIn);
        ApiClientTestAccess::setTransferTimeout(*rig.client, 400);
        using F = ApiFailure;
        const QString busy = "The server is busy opening cameras. Try again in a moment.";
        const QList<std::tuple<Answer, F, QString>> answers{
            {Answer::json(429, {}), F::Throttled, busy},
            {Answer::text(500, "<html>oops</html>"), F::ServerError, "Could not start the stream (HTTP 500)."},
            {Answer::text(502, "Bad Gateway"), F::ServerError, "Could not start the stream (HTTP 502)."},
            {Answer::json(200, {{"accepted", true}}), F::ServerError, "The server did not return a stream id."},
            {Answer::json(400, {{"message", "Bad camera"}}), F::Refused, "Bad camera"},
            {Answer::json(409, {{"message", "Error"}}), F::Refused, "The server could not open this camera right now."},
            {Answer::json(200, {{"accepted", false}}), F::Refused, "The server refused to open this camera."},
            {Answer::json(403, {}), F::Forbidden, "Could not start the stream (HTTP 403)."},
            {Answer::json(404, {}), F::NotFound, "Could not start the stream (HTTP 404)."},
            {Answer::json(400, {{"message", "Camera is offline"}}), F::Offline, "Camera is offline"},
            {Answer::never(), F::NoAnswer, "The server did not answer in time."},
            {Answer::hangUp(), F::NoAnswer, "The connection to the server dropped before it answered."}};
        QStringList told;
        const auto expect = [&](const Started& s, F kind, const QString& text) {
            told << s.error;
            QCOMPARE(s.outcome(), QString("failed %1: %2").arg(int(kind)).arg(text));
        };
        for (const auto& [answer, kind, text] : answers) {
            // Every time: the network layer sends a GET again on a new
            // connection when the first one closed before an answer.
            rig.server.script(kStartPath, answer, -1);
            expect(start(*rig.client, "5000001"), kind, text);
            rig.server.clearScripts();
        }
        // The readiness of an HLS route: refused, or never ready.
        discover(*rig.client);
        rig.server.script("/v2/api/vms/stream/ready/", Answer::json(404, {}));
        expect(start(*rig.client, "5000002"), F::NotFound, "The server could not prepare this stream (HTTP 404).");
        rig.server.script("/v2/api/vms/stream/ready/", Answer::text(410, "Gone"));
        expect(start(*rig.client, "5000003"), F::Refused, "The server could not prepare this stream (HTTP 410).");
        // A session the server ended.
        rig.server.revokeAll();
        expect(start(*rig.client, "5000004"), F::Expired, "Your session has expired. Please sign in again.");
        // The server gone: nothing listens at its address any more.
        QVERIFY(rig.signIn());
        rig.client->setBaseUrl(QString("http://127.0.0.1:%1").arg(kvrtest::freePort()));
        expect(start(*rig.client, "5000005"), F::Unreachable, "The server refused the connection.");
        const QString refusedDates = errorOf([&](auto cb) { rig.client->fetchCloudDates("100001", "5000001", cb); });
        const QString refusedPlaylist = errorOf([&](auto cb) {
            rig.client->fetchCloudPlaylist({"5000001", QDate(2024, 5, 3), "09:00", "current"}, cb);
        });
        QCOMPARE(refusedDates, QString("The server refused the connection."));
        QCOMPARE(refusedPlaylist, QString("The server refused the connection."));
        rig.client->setBaseUrl(rig.server.baseUrl());
        rig.server.script("/v2/api/cloud/recording/dates/", Answer::text(500, "<html>oops</html>"));
        QCOMPARE(errorOf([&](auto cb) { rig.client->fetchCloudDates("100001", "5000001", cb); }),
                 QString("The server failed to answer this request (HTTP 500)."));
        // What the network layer said is kept for whoever reads the log.
        QVERIFY(log.contains("(network: Connection refused)"));
        QVERIFY(log.contains("server replied: Internal Server Error"));
        for (const QString& text : std::as_const(told))
            for (const char* network :
                 {"Connection refused", "Error transferring", "server replied", "canceled", "closed", "Operation"})
                QVERIFY2(!text.contains(QLatin1String(network)), qPrintable(text));
    }

    // A readiness poll answered "Too Many Requests" waits as long as the
    // answer asks before it polls again: seconds, or a date on the server's
    // clock, which here runs ten minutes ahead of ours. A wait that runs
    // out among such answers says the server is busy, not that it failed.
    void readinessWaitsAsTheServerAsks()
    {
        {
            apitest::Rig rig(apitest::signedIn);
            discover(*rig.client);
            rig.server.clockSkewSecs = 600;
            rig.server.script("/v2/api/vms/stream/ready/", Answer::throttled("2"));
            rig.server.scriptHandler(
                "/v2/api/vms/stream/ready/",
                [&](const Request&) {
                    const QDateTime serverNow = Clock::instance().nowUtc().addSecs(rig.server.clockSkewSecs);
                    return Answer::throttled(orgserver::httpDate(serverNow.addSecs(2)));
                },
                1);
            QElapsedTimer t;
            t.start();
            QList<qint64> polled;
            connect(&rig.server.http(), &orgserver::HttpServer::requestReceived, this, [&](const Request& r) {
                if (r.path == "/v2/api/vms/stream/ready/")
                    polled << t.elapsed();
            });
            const Started s = start(*rig.client, "5000001");
            QVERIFY(s.info.hls && s.error.isEmpty());
            QCOMPARE(polled.size(), 3);
            // Waits are timed on the coarse timers of the event loop, which
            // may end them a little early.
            QVERIFY2(polled[1] - polled[0] >= 1800 && polled[2] - polled[1] >= 1800,
                     qPrintable(QStringLiteral("%1 %2 %3").arg(polled[0]).arg(polled[1]).arg(polled[2])));
        }
        kvrtest::TestClock clock;
        apitest::Rig rig(apitest::signedIn);
        discover(*rig.client);
        int polls = 0;
        rig.server.scriptHandler("/v2/api/vms/stream/ready/", [&](const Request&) {
            clock.advanceSecs(++polls == 1 ? 61 : 0);
            return Answer::throttled("1");
        });
        QCOMPARE(start(*rig.client, "5000001").outcome(),
                 QString("failed %1: The server is busy opening cameras. Try again in a moment.")
                     .arg(int(ApiFailure::Throttled)));
    }

    // One slower lease answer raises the pace at once (a quicker one lowers it
    // a quarter of the way): with 36 streams and a lease answered in 3 s, the
    // next leases go eight at a time, where four were enough while answers
    // were quick; on connections of their own, so that the server sees all
    // eight at once, more than the six one connection pool would carry.
    void aSlowerLeaseAnswerRaisesThePaceAtOnce()
    {
        kvrtest::TestClock clock;
        apitest::Rig rig(apitest::signedIn);
        rig.server.populate(1, 1, 36);
        int started = 0;
        QStringList cameras;
        for (const orgserver::FakeCamera& c : rig.server.sites[0].devices[0].cameras) {
            cameras << c.id;
            rig.client->startLiveHls(
                c.id, false, [&](const StreamInfo& info, const QString&) { started += info.url.isEmpty() ? 0 : 1; });
        }
        QTRY_COMPARE_WITH_TIMEOUT(started, 36, 20000);
        const QString leasePath = "/v2/api/vms/stream/lease/";
        // The first lease takes 3 s by the client's clock; the others stay on
        // their way while the test looks.
        rig.server.scriptHandler(
            leasePath,
            [&](const Request& r) {
                clock.advanceMs(3000);
                return rig.server.modelAnswer(r);
            },
            1);
        rig.server.delayRule = [&](const Request& r) { return r.path == leasePath ? 3000 : 0; };
        int peakLeases = 0;
        connect(&rig.server.http(), &orgserver::HttpServer::requestReceived, this, [&](const Request& r) {
            if (r.path == leasePath)
                peakLeases = std::max(peakLeases, ApiClientTestAccess::leasesInFlight(*rig.client));
        });
        ApiClientTestAccess::fireLease(*rig.client, cameras.first());
        // At the pace of 3 s a round of 36 must begin 13 s early for its last
        // to be renewed in time: the last four of it fell due at once.
        QTRY_COMPARE(rig.server.countOf(leasePath), 5);
        QCOMPARE(peakLeases, 4);
        ApiClientTestAccess::fireLease(*rig.client);
        QTRY_COMPARE(rig.server.countOf(leasePath), 9);
        QCOMPARE(peakLeases, 8);
        QTRY_COMPARE(rig.server.http().peakInFlight(), 8);
    }

    // A wall whose 36 leases fall due together on a server that has just
    // turned slow (8 s an answer, 30 s leases): the round goes 24 at once, on
    // connections of its own beside the six the network layer gives a
    // manager, and once the first answers tell the pace the other 12 go at
    // once, so that every stream is renewed within its lease.
    void aWallThatFallsDueOnASlowServerIsRenewedWithinItsLease()
    {
        kvrtest::TestClock clock;
        apitest::Rig rig(apitest::signedIn);
        rig.server.leasesExpire = true;
        QVERIFY(startWallOf36(rig));
        const QString leasePath = "/v2/api/vms/stream/lease/";
        // Answers stay away while the test moves the client's clock on.
        rig.server.delayRule = [&](const Request& r) { return r.path == leasePath ? 1500 : 0; };
        rig.server.http().resetPeak();
        clock.advanceMs(15000); // every lease falls due
        ApiClientTestAccess::pumpLeases(*rig.client);
        QTRY_COMPARE(rig.server.countOf(leasePath), 24);
        QTRY_COMPARE(rig.server.http().peakInFlight(), 24);
        clock.advanceMs(8000); // the answers, when they come, took 8 s
        const auto renewed = [&] {
            QSet<QString> cameras;
            for (const Request& r : rig.server.requestsTo(leasePath))
                cameras << r.queryValue("camera_id");
            return cameras.size();
        };
        QTRY_COMPARE_WITH_TIMEOUT(renewed(), 36, 10000);
        clock.advanceMs(6900); // just short of the lease of the streams' start
        rig.server.expireLeases();
        QCOMPARE(rig.server.lapsed, QStringList());
        QCOMPARE(rig.server.streams.size(), 36);
    }

    // A wall started at once renews its streams first over several seconds,
    // a few at a time, rather than all together: a server that turns slow
    // just then has answered the first before the last fall due. Leases
    // still on their way count for the pace before their answers come: the
    // longer they wait, the more go at once, and the client wakes for that
    // itself.
    void aWallsFirstRenewalsAreSpreadAndASlowServerIsSeenBeforeItAnswers()
    {
        kvrtest::TestClock clock;
        const QString leasePath = "/v2/api/vms/stream/lease/";
        // Streams started at once on a quick server (known as such), then
        // stepped a second at a time: the renewals each step sent.
        const auto wall = [&](apitest::Rig& rig, int streams, int seconds) {
            rig.server.populate(1, 1, streams);
            int started = 0;
            for (const orgserver::FakeCamera& c : rig.server.sites[0].devices[0].cameras)
                rig.client->startLiveHls(c.id, false, [&](const StreamInfo& info, const QString&) {
                    started += info.url.isEmpty() ? 0 : 1;
                });
            // (Leases asked for as they began are answered before the clock moves.)
            [[maybe_unused]] const bool all = QTest::qWaitFor(
                [&] { return started == streams && ApiClientTestAccess::leasesInFlight(*rig.client) == 0; }, 20000);
            QList<int> perSecond;
            for (int second = 1; second <= seconds; ++second) {
                const int before = rig.server.countOf(leasePath);
                clock.advanceMs(1000);
                ApiClientTestAccess::pumpLeases(*rig.client);
                [[maybe_unused]] const bool answered =
                    QTest::qWaitFor([&] { return ApiClientTestAccess::leasesInFlight(*rig.client) == 0; }, 5000);
                perSecond << rig.server.countOf(leasePath) - before;
            }
            return perSecond;
        };
        apitest::Rig large(apitest::signedIn);
        // From half the interval on: four a second, the first step eight.
        const QList<int> spread{0, 0, 0, 0, 0, 0, 0, 8, 4, 4, 4, 4, 4, 4, 4};
        QCOMPARE(wall(large, 36, 15), spread);
        // The same on a client that has yet to learn the pace, whose leases
        // are asked for at once, as they begin.
        apitest::Rig fresh(apitest::signedIn);
        ApiClientTestAccess::setLeasePace(*fresh.client, -1);
        QCOMPARE(wall(fresh, 36, 15), spread);

        // Eight streams, renewed four at 14 s and four at 15 s; then the
        // server stops answering leases. At 29 s the first four go; at 30 s
        // the other four are due and wait (four on their way, the fewest),
        // and the client wakes when the four have waited long enough to say
        // the server takes 7.5 s a lease, which gives a fifth place.
        apitest::Rig small(apitest::signedIn);
        QCOMPARE(wall(small, 8, 15), (QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4}));
        small.server.script(leasePath, Answer::never(), -1);
        clock.advanceMs(14000);
        ApiClientTestAccess::pumpLeases(*small.client);
        QTRY_COMPARE(small.server.countOf(leasePath), 12);
        clock.advanceMs(1000);
        ApiClientTestAccess::pumpLeases(*small.client);
        QCOMPARE(ApiClientTestAccess::leasesInFlight(*small.client), 4);
        QCOMPARE(ApiClientTestAccess::leaseTimerMs(*small.client), 4 * 15000 / 8 + 1 - 1000);
        clock.advanceMs(4 * 15000 / 8 + 1 - 1000);
        ApiClientTestAccess::pumpLeases(*small.client);
        QCOMPARE(ApiClientTestAccess::leasesInFlight(*small.client), 5);
    }

    // Leases ride lanes of their own, never the main connections: with as
    // many leases on their way as the client sends at once, and the server
    // holding every one of them, the status and the organisations are still
    // asked and answered; each lease came on a connection of its own that
    // carried nothing else, as many connections as leases (every lane used).
    void leasesNeverTakeTheMainConnections()
    {
        apitest::Rig rig(apitest::signedIn);
        QVERIFY(startWallOf36(rig));
        const QString leasePath = "/v2/api/vms/stream/lease/";
        rig.server.script(leasePath, Answer::never(), -1);
        ApiClientTestAccess::setLeaseTimeout(*rig.client, 600000); // held for as long as the test looks
        ApiClientTestAccess::setLeasePace(*rig.client, 12000);     // a slow server: the most at once
        ApiClientTestAccess::fireLease(*rig.client);
        QTRY_COMPARE(rig.server.countOf(leasePath), tun::kLeasesInFlightMost);

        const auto [online, count, failure] =
            await<bool, int, ApiFailure>([&](auto cb) { rig.client->fetchSystemStatus(cb); }, 30000);
        const auto [orgs, orgError] =
            await<QList<Organisation>, QString>([&](auto cb) { rig.client->fetchOrganisations(cb); }, 30000);
        QVERIFY(online && failure == ApiFailure::None && !orgs.isEmpty() && orgError.isEmpty());
        QCOMPARE(ApiClientTestAccess::leasesInFlight(*rig.client), tun::kLeasesInFlightMost); // all still held

        QSet<int> leaseConnections, otherConnections;
        for (const Request& r : rig.server.requests())
            (r.path == leasePath ? leaseConnections : otherConnections).insert(r.connection);
        QCOMPARE(int(leaseConnections.size()), tun::kLeasesInFlightMost);
        QVERIFY(!leaseConnections.intersects(otherConnections));
    }

    // A lease the server throttles waits as long as its Retry-After asks,
    // though at the pace the server answers it would be due at once.
    void aThrottledLeaseWaitsAsAsked()
    {
        kvrtest::TestClock clock;
        kvrtest::LogCapture log;
        apitest::Rig rig(apitest::signedIn);
        // Answers take 12 s: the later of two streams is due 3 s early.
        ApiClientTestAccess::setLeasePace(*rig.client, 12000);
        start(*rig.client, "5000001");
        start(*rig.client, "5000002");
        const QString leasePath = "/v2/api/vms/stream/lease/";
        rig.server.scriptHandler(
            leasePath,
            [&](const Request&) {
                clock.advanceMs(12000);
                return Answer::throttled("10");
            },
            1);
        ApiClientTestAccess::fireLease(*rig.client, "5000002");
        QTRY_VERIFY(log.contains("KVR GET /v2/api/vms/stream/lease/ status 429"));
        QCOMPARE(ApiClientTestAccess::leasesInFlight(*rig.client), 0); // due now, but asked to wait 10 s
        const auto leasesOf = [&](const QString& camera) {
            const QList<Request> leases = rig.server.requestsTo(leasePath);
            return std::count_if(leases.cbegin(), leases.cend(),
                                 [&](const Request& r) { return r.queryValue("camera_id") == camera; });
        };
        clock.advanceMs(9900); // the other stream's lease falls due meanwhile
        ApiClientTestAccess::pumpLeases(*rig.client);
        QTRY_COMPARE(leasesOf("5000001"), 1);
        QCOMPARE(leasesOf("5000002"), 1);
        clock.advanceMs(100);
        ApiClientTestAccess::pumpLeases(*rig.client);
        QTRY_COMPARE(leasesOf("5000002"), 2);
    }

    // An answer shorter than its length says, or whose chunks never end,
    // whether the server then hangs up or holds the connection without a
    // word, fails in words within the answer's time bound; nothing of it is
    // used, not as a whole list nor as a site without devices.
    void answersCutShortAreNeverUsed()
    {
        kvrtest::LogCapture log;
        apitest::Rig rig(apitest::signedIn);
        ApiClientTestAccess::setTransferTimeout(*rig.client, 400);
        const QString cut = "The server's answer was cut short.";
        for (const std::pair<bool, bool>& way : {std::pair(false, false), {true, false}, {false, true}, {true, true}}) {
            const auto shortOf = [&, way](const Request& r) {
                return rig.server.modelAnswer(r).cutShort(64, way.first, way.second); // hold, chunked
            };
            rig.server.scriptHandler("/v2/organisations/list/", shortOf);
            QCOMPARE(errorOf([&](auto cb) { rig.client->fetchOrganisations(cb); }), cut);
            rig.server.clearScripts();
            QCOMPARE(errorOf([&](auto cb) { rig.client->fetchOrganisations(cb); }), QString());

            // A site's device list cut short: the site is marked as not
            // loaded, never completed as a site without devices.
            rig.server.scriptHandler("/v2/get_devices_by_site/", [&, shortOf](const Request& r) {
                return r.queryValue("site_id") == "2" ? shortOf(r) : rig.server.modelAnswer(r);
            });
            Progress p;
            rig.client->fetchCatalogProgressive(rig.server.orgName, p.handlers());
            QTRY_VERIFY_WITH_TIMEOUT(p.done, 10000);
            rig.server.clearScripts();
            const auto second = std::find_if(p.completed.cbegin(), p.completed.cend(),
                                             [](const auto& c) { return std::get<1>(c).id == "2"; });
            QVERIFY(second != p.completed.cend());
            QVERIFY(std::get<1>(*second).devicesFailed() && std::get<1>(*second).devices.isEmpty());
            QVERIFY2(p.error.contains("could not be loaded"), qPrintable(p.error));
        }
        QVERIFY(log.contains("cut short:"));
    }

    // Catalogue answers a broken server gives: records without names are
    // named from what is known of them; a site whose device list, or one of
    // whose camera lists, comes as an object stays, marked as unreadable, and
    // reads well when asked again; a device list throttled keeps the wait it
    // asked for. A recorded span that ends before it starts is dropped.
    void malformedCatalogueAnswers()
    {
        apitest::Rig rig(apitest::signedIn);
        orgserver::FakeSite& first = rig.server.sites[0];
        first.name.clear();
        first.devices[0].name.clear();
        first.devices[1].name.clear();
        first.devices[1].serial.clear();
        first.devices[0].cameras[2].name.clear();
        rig.server.devicesAsObject = {"2"};
        const auto load = [&] {
            Progress p;
            rig.client->fetchCatalogProgressive(rig.server.orgName, p.handlers());
            [[maybe_unused]] const bool done = QTest::qWaitFor([&] { return p.done; }, 10000);
            QHash<int, Site> sites;
            for (const auto& [index, site, inOrder] : std::as_const(p.completed))
                sites.insert(index, site);
            return std::pair(p, sites);
        };
        auto [p, sites] = load();
        QVERIFY(p.done && p.error.isEmpty() && sites.size() == 2);
        const Site& named = sites[0];
        QCOMPARE((QStringList{named.name, named.devices[0].name, named.devices[1].name,
                              named.devices[0].channels[2].name, named.devices[0].channels[1].name}),
                 (QStringList{"Site 1", "Device SN00000001", "Device 100002", "Channel 3", "Camera 2"}));
        QVERIFY(named.deviceList == DeviceList::Read);
        QVERIFY(sites[1].deviceList == DeviceList::Unreadable && sites[1].devicesFailed() && !sites[1].loading
                && sites[1].devices.isEmpty());
        // Asked again once the server mends its answer.
        rig.server.devicesAsObject.clear();
        Progress again;
        rig.client->reloadSites({sites[1]}, again.handlers());
        QTRY_VERIFY(again.done);
        QVERIFY(std::get<1>(again.completed.value(0)).deviceList == DeviceList::Read
                && std::get<1>(again.completed.value(0)).devices.size() == 2);

        // A camera list that comes as an object marks its site; a throttled
        // device list keeps the wait it asked for.
        const QString recorder = rig.server.sites[1].devices[0].id;
        rig.server.scriptHandler("/v2/get_channels_by_device/", [&](const Request& r) {
            return r.queryValue("device_id") == recorder
                ? Answer::json(200, {{"cameras", QJsonObject{{"1", QJsonObject{{"id", 1}}}}}})
                : rig.server.modelAnswer(r);
        });
        rig.server.scriptHandler("/v2/get_devices_by_site/", [&](const Request& r) {
            return r.queryValue("site_id") == "1" ? Answer::throttled("30") : rig.server.modelAnswer(r);
        });
        std::tie(p, sites) = load();
        QVERIFY(sites[0].deviceList == DeviceList::Failed && sites[0].retryAfterMs == 30000);
        QVERIFY(sites[1].deviceList == DeviceList::Unreadable);
        rig.server.clearScripts();

        // A site list that is a page, not a list, is said as unread; one the
        // server throttles as failed, with its wait; neither passes for an
        // organisation without sites.
        for (const auto& [answer, outcome, asked] :
             {std::tuple(Answer::text(200, "<html>Bad gateway</html>"), DeviceList::Unreadable, qint64(0)),
              std::tuple(Answer::throttled("30"), DeviceList::Failed, qint64(30000))}) {
            rig.server.script("/v2/get_sites_by_org_string", answer);
            Progress list;
            rig.client->fetchCatalogProgressive(rig.server.orgName, list.handlers());
            QTRY_VERIFY(list.done);
            QCOMPARE(list.listFailures, (QList<std::pair<DeviceList, qint64>>{{outcome, asked}}));
            QVERIFY(list.sitesCalls == 0 && !list.error.isEmpty());
        }
        rig.server.clearScripts();

        rig.server.recordedSpans = {
            {"14:00:00", "09:00:00"}, {"2026-03-02T23:00:00", "2026-03-03T01:00:00"}, {"02:00:00", "03:00:00"}};
        const auto [ranges, supported, error] = await<QList<std::pair<double, double>>, bool, QString>(
            [&](auto cb) { rig.client->fetchPlaybackAvailability("5000001", QDate(2026, 3, 2), cb); });
        QCOMPARE(ranges, (QList<std::pair<double, double>>{{82800.0, 86400.0}, {7200.0, 10800.0}}));
    }
};

KVR_TEST_MAIN(ApiOperationsTest)

#include "tst_api_operations.moc"
