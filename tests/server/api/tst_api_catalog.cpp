// The progressive catalogue (at most ten requests in flight, order,
// supersede and release), organisations, presets, the system status,
// recording calendars and cloud playlists.
#include "tests/server/api/ApiTestSupport.h"

#include <QJsonArray>
#include <QSet>

using apitest::await;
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

    ApiClient::CatalogHandlers handlers()
    {
        return {[this](const QList<Site>& s) { std::tie(sites, sitesCalls) = std::tuple(s, sitesCalls + 1); },
                [this](int i, const Site& s) { completed << std::tuple(i, s, sitesCalls == 1 && !done); },
                [this](const QString& e) { std::tie(error, done) = std::tuple(e, true); }};
    }
};

} // namespace

class ApiCatalogTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { apitest::installLoopbackGuard(); }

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
        QTRY_VERIFY_WITH_TIMEOUT(p.done, 30000);
        QVERIFY(p.error.isEmpty());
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

    void failures()
    {
        apitest::Rig rig(apitest::signedIn);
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
        // A failing device list leaves its site empty and is not reported; one
        // without any answer completes its site but is reported.
        for (bool silent : {false, true}) {
            rig.server.scriptHandler("/v2/get_devices_by_site/", [silent](const Request& r) {
                if (r.queryValue("site_id") != "2")
                    return Answer::json(200, {{"devices", QJsonArray()}});
                return silent ? Answer::hangUp() : Answer::json(500, {});
            });
            p = load();
            QCOMPARE(p.completed.size(), 2);
            QVERIFY2(silent == p.error.contains("could not be loaded"), qPrintable(p.error));
        }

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
    }

    void smallerOperations()
    {
        apitest::Rig rig(apitest::signedIn);
        using apitest::errorOf;
        const auto orgs = [&](auto cb) { rig.client->fetchOrganisations(cb); };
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
        QCOMPARE(errorOf(orgs), QString());
        QCOMPARE(errorOf([&](auto cb) { rig.client->fetchPresets("7", cb); }),
                 QString("Your account cannot view presets."));
        QCOMPARE(errorOf(save({}, {})), QString("Your account is not allowed to save presets."));
        rig.server.script("/v2/api/create/preset/", Answer::json(500, {}));
        QVERIFY(!errorOf(save({}, {})).isEmpty());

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
    }

    void cloudPlaylist()
    {
        kvrtest::LogCapture log;
        apitest::Rig rig(apitest::signedIn);
        const QString path = "/v2/api/cloud/playback/";
        const Answer playlist = Answer::text(200, " \n#EXTM3U\n#EXT-X-ENDLIST\n");
        const auto fetch = [&](const QString& from = "09:00") {
            return await<QByteArray, QString>([&](auto cb) {
                rig.client->fetchCloudPlaylist({"5000001", QDate(2024, 5, 3), from, "current"}, cb);
            });
        };
        rig.server.script(path, playlist);
        QCOMPARE(fetch(" 09:00:00 "), std::make_tuple(playlist.body, QString())); // handed over untrimmed
        const Request req = rig.server.requestsTo(path).first();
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
        QCOMPARE(rig.server.countOf(path), 7);
    }
};

KVR_TEST_MAIN(ApiCatalogTest)
#include "tst_api_catalog.moc"
