// The progressive catalogue (at most ten requests in flight, order,
// supersede and release), organisations, presets, the system status,
// recording calendars and cloud playlists.
#include "tests/server/api/ApiTestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

using apitest::await;
using orgserver::Answer;
using orgserver::Request;

namespace {

struct Progress {
    QList<Site> sites;
    int sitesCalls = 0;
    QList<int> completed;
    QList<Site> completedSites;
    bool done = false;
    QString error;

    ApiClient::CatalogHandlers handlers()
    {
        return {[this](const QList<Site>& s) {
                    sites = s;
                    ++sitesCalls;
                },
                [this](int i, const Site& s) {
                    QVERIFY(sitesCalls == 1 && !done); // the bare list first, the end last
                    completed << i;
                    completedSites << s;
                },
                [this](const QString& e) {
                    error = e;
                    done = true;
                }};
    }
};

} // namespace

class ApiCatalogTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { apitest::installLoopbackGuard(); }

    void loadsProgressivelyAtMostTenInFlight()
    {
        apitest::Rig rig;
        QVERIFY(rig.signIn());
        rig.server.populate(30, 3, 2);
        rig.server.delayRule = [](const Request& r) { return r.path.startsWith("/v2/get_") ? 20 : 0; };
        Progress p;
        rig.client->fetchCatalogProgressive(rig.server.orgName, p.handlers());
        QVERIFY(apitest::waitFor(p.done, 30000));
        QVERIFY(p.error.isEmpty());
        for (const Site& s : p.sites)
            QVERIFY(s.loading && s.devices.isEmpty());
        // Counted where requests leave the client (the server itself never
        // sees more than the network layer's six connections per host).
        QCOMPARE(ApiClientTestAccess::peakOutstanding(*rig.client), 10);
        // Every site once, complete when reported, at its own index; the early
        // sites finish before the late ones are even asked for.
        QList<int> sorted = p.completed;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(sorted.size(), 30);
        for (int i = 0; i < 30; ++i)
            QCOMPARE(sorted[i], i);
        for (int k = 0; k < p.completed.size(); ++k) {
            const Site& s = p.completedSites[k];
            QVERIFY(!s.loading && s.id == p.sites[p.completed[k]].id && s.devices.size() == 3);
            for (const Device& d : s.devices) {
                QVERIFY(d.siteId == s.id && d.channels.size() == 2);
                for (const Channel& c : d.channels)
                    QCOMPARE(c.deviceId, d.id);
            }
        }
        QVERIFY(p.completed.first() < 10 && p.completed.indexOf(29) > p.completed.indexOf(0));
        QCOMPARE(rig.server.countOf("/v2/get_channels_by_device/"), 90);
        QTRY_COMPARE(ApiClientTestAccess::liveCatalogLoads(), 0);
    }

    void channelRequestsJumpTheQueue()
    {
        apitest::Rig rig;
        QVERIFY(rig.signIn());
        rig.server.populate(12, 4, 1);
        // Site 1 answers at once, the others slowly.
        rig.server.delayRule = [](const Request& r) {
            return r.path == "/v2/get_devices_by_site/" && r.queryValue("site_id") != "1" ? 300 : 0;
        };
        apitest::sentLog().clear();
        Progress p;
        rig.client->fetchCatalogProgressive(rig.server.orgName, p.handlers());
        QVERIFY(apitest::waitFor(p.done, 30000));
        QStringList order;
        for (const QUrl& u : apitest::sentLog())
            order << u.path() + "?" + u.query(QUrl::FullyDecoded);
        QCOMPARE(order.value(0), QString("/v2/get_sites_by_org_string?org_string=Demo Organisation"));
        for (int i = 1; i <= 10; ++i)
            QCOMPARE(order.value(i), QString("/v2/get_devices_by_site/?site_id=%1").arg(i));
        // The place freed by site 1's answer goes to its first channel request.
        QCOMPARE(order.value(11),
                 QString("/v2/get_channels_by_device/?device_id=%1").arg(rig.server.sites[0].devices[0].id));
    }

    // A newer load, or signing out, drops a running load; the older load is
    // released once its last outstanding answer is in, and those answers
    // reach nobody and ask for nothing more. A blank organisation drops nothing.
    void runningLoadIsDroppedAndReleased_data()
    {
        QTest::addColumn<int>("next");
        QTest::newRow("newer load") << 0;
        QTest::newRow("sign-out") << 1;
        QTest::newRow("blank organisation") << 2;
    }
    void runningLoadIsDroppedAndReleased()
    {
        QFETCH(int, next);
        apitest::Rig rig;
        QVERIFY(rig.signIn());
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
            QVERIFY(apitest::waitFor(first.done, 30000));
            QCOMPARE(first.completed.size(), 30);
            return;
        }
        QTRY_COMPARE(ApiClientTestAccess::liveCatalogLoads(), 0);
        QVERIFY(first.completed.isEmpty() && !first.done);
        QCOMPARE(rig.server.countOf("/v2/get_devices_by_site/"), 10);
        QCOMPARE(rig.server.countOf("/v2/get_channels_by_device/"), 0);
        QCOMPARE(second.sitesCalls, next == 0 ? 1 : 0);
    }

    void failures()
    {
        apitest::Rig rig;
        QVERIFY(rig.signIn());
        const auto load = [&] {
            Progress p;
            rig.client->fetchCatalogProgressive(rig.server.orgName, p.handlers());
            apitest::waitFor(p.done);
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
        // The whole catalogue in one callback.
        const auto [sites, error] =
            await<QList<Site>, QString>([&](auto cb) { rig.client->fetchCatalog(rig.server.orgName, cb); });
        QVERIFY(error.isEmpty() && sites.size() == 2 && !sites[1].loading && sites[1].devices[0].channels.size() == 4);
    }

    // No answer at all is an error everywhere, never an empty result.
    void silenceIsAnError()
    {
        apitest::Rig rig;
        QVERIFY(rig.signIn());
        using Run = std::function<QString()>;
        const QList<std::pair<QString, Run>> operations{
            {"/v2/organisations/list/",
             [&] {
                 return std::get<1>(
                     await<QList<Organisation>, QString>([&](auto cb) { rig.client->fetchOrganisations(cb); }));
             }},
            {"/v2/api/vms/stream/status/",
             [&] {
                 return std::get<2>(await<bool, int, QString>([&](auto cb) { rig.client->fetchSystemStatus(cb); }));
             }},
            {"/v2/api/organisation/presets/",
             [&] {
                 return std::get<1>(await<QList<Preset>, QString>([&](auto cb) { rig.client->fetchPresets("7", cb); }));
             }},
            {"/v2/api/create/preset/",
             [&] {
                 return std::get<0>(await<QString>([&](auto cb) { rig.client->savePreset("a", "7", {}, {}, cb); }));
             }},
            {"/v2/api/playback/calendar/",
             [&] {
                 return std::get<2>(await<QList<QDate>, bool, QString>(
                     [&](auto cb) { rig.client->fetchPlaybackCalendar("100001", 1, 2024, 5, cb); }));
             }},
            {"/v2/api/playback/availability/",
             [&] {
                 return std::get<2>(await<QList<std::pair<double, double>>, bool, QString>(
                     [&](auto cb) { rig.client->fetchPlaybackAvailability("5000001", QDate(2024, 5, 3), cb); }));
             }},
            {"/v2/api/cloud/recording/dates/",
             [&] {
                 return std::get<1>(await<QList<QDate>, QString>(
                     [&](auto cb) { rig.client->fetchCloudDates("100001", "5000001", cb); }));
             }},
            {"/v2/api/cloud/playback/", [&] {
                 return std::get<1>(await<QByteArray, QString>([&](auto cb) {
                     rig.client->fetchCloudPlaylist({"5000001", QDate(2024, 5, 3), "09:00", "10:00"}, cb);
                 }));
             }}};
        for (const auto& [path, run] : operations) {
            rig.server.script(path, Answer::hangUp(), -1); // a hang-up is resent once by the network layer
            QVERIFY2(!run().isEmpty(), qPrintable(path));
        }
    }

    void organisationsPresetsAndStatus()
    {
        apitest::Rig rig;
        QVERIFY(rig.signIn());
        auto orgs = [&] {
            return await<QList<Organisation>, QString>([&](auto cb) { rig.client->fetchOrganisations(cb); });
        };
        const auto [list, error] = orgs();
        QVERIFY(list.size() == 1 && list[0].id == "7" && list[0].headOffice && error.isEmpty());
        rig.server.script("/v2/organisations/list/", Answer::json(403, {{"message", "No"}}));
        const auto [refused, refusedError] = orgs();
        QVERIFY(refused.isEmpty() && refusedError.isEmpty());
        const auto status = [&] {
            return await<bool, int, QString>([&](auto cb) { rig.client->fetchSystemStatus(cb); });
        };
        QCOMPARE(status(), std::make_tuple(true, 0, QString()));
        rig.server.script("/v2/api/vms/stream/status/", Answer::json(403, {}));
        QCOMPARE(status(), std::make_tuple(false, 0, QString("forbidden")));

        const auto save = [&](const QList<QString>& ids, const QString& presetId) {
            return std::get<0>(
                await<QString>([&](auto cb) { rig.client->savePreset("Gates", "7", ids, presetId, cb); }));
        };
        QVERIFY(save({"5000001", "cam-x"}, {}).isEmpty());
        const Request created = rig.server.requestsTo("/v2/api/create/preset/").first();
        QCOMPARE(created.json().value("org_id"), QJsonValue(7));
        QCOMPARE(created.json().value("camera_ids").toArray(), (QJsonArray{5000001, "cam-x"}));
        QVERIFY(!created.json().contains("preset_id") && created.header("x-spa-secret").isEmpty());
        const auto presets = [&] {
            return await<QList<Preset>, QString>([&](auto cb) { rig.client->fetchPresets("7", cb); });
        };
        const auto [saved, listError] = presets();
        QVERIFY(saved.size() == 2 && saved[1].name == "Gates"
                && saved[1].cameraIds == (QList<QString>{"5000001", "cam-x"}));
        QVERIFY(save({"5000002"}, saved[1].id).isEmpty());
        QCOMPARE(rig.server.requestsTo("/v2/api/create/preset/").last().json().value("preset_id"), QJsonValue(2));
        const auto [cams, camError] =
            await<QList<PresetCamera>, QString>([&](auto cb) { rig.client->fetchPresetCameras("1", cb); });
        QVERIFY(cams.size() == 4 && cams[0].onlineState() == OnlineState::Online);

        rig.server.script("/v2/api/organisation/presets/", Answer::json(403, {}));
        QCOMPARE(std::get<1>(presets()), QString("Your account cannot view presets."));
        rig.server.script("/v2/api/create/preset/", Answer::json(403, {{"message", "x"}}));
        QCOMPARE(save({}, {}), QString("Your account is not allowed to save presets."));
        rig.server.script("/v2/api/create/preset/", Answer::json(500, {}));
        QVERIFY(!save({}, {}).isEmpty());
    }

    void recordingRequests()
    {
        kvrtest::TestClock clock;
        apitest::Rig rig;
        QVERIFY(rig.signIn());
        const auto [days, supported, error] = await<QList<QDate>, bool, QString>(
            [&](auto cb) { rig.client->fetchPlaybackCalendar("100001", 3, 2024, 5, cb); });
        QVERIFY(error.isEmpty() && supported && days.size() == 5 && days.first() == QDate(2024, 5, 1));
        QCOMPARE(rig.server.requestsTo("/v2/api/playback/calendar/").first().rawQuery,
                 QString("device_id=100001&year=2024&month=5&channel_id=3"));
        rig.server.script("/v2/api/playback/calendar/", Answer::json(502, {{"message", "Recorder offline"}}));
        QCOMPARE((await<QList<QDate>, bool, QString>(
                     [&](auto cb) { rig.client->fetchPlaybackCalendar("100001", 1, 2024, 5, cb); })),
                 std::make_tuple(QList<QDate>(), true, QString("Recorder offline")));
        const auto [ranges, daySupported, dayError] = await<QList<std::pair<double, double>>, bool, QString>(
            [&](auto cb) { rig.client->fetchPlaybackAvailability("5000001", QDate(2024, 5, 3), cb); });
        QVERIFY(dayError.isEmpty() && ranges.size() == 2 && ranges[1] == std::make_pair(8 * 3600.0, 86399.0));
        QCOMPARE(rig.server.requestsTo("/v2/api/playback/availability/").first().rawQuery,
                 QString("camera_id=5000001&date=2024-05-03"));
        const QString deviceId = rig.server.sites[0].devices[0].id;
        const auto [cloudDays, cloudError] = await<QList<QDate>, QString>(
            [&](auto cb) { rig.client->fetchCloudDates(deviceId, rig.server.sites[0].devices[0].cameras[1].id, cb); });
        QVERIFY(cloudError.isEmpty() && cloudDays.size() == 3 && cloudDays.last() == clock.nowUtc().date());
        QCOMPARE(rig.server.requestsTo("/v2/api/cloud/recording/dates/").first().rawQuery,
                 QString("device_id=%1&stream_type=MAIN").arg(deviceId));
    }

    void cloudPlaylist()
    {
        kvrtest::LogCapture log;
        apitest::Rig rig;
        QVERIFY(rig.signIn());
        QTemporaryDir dir;
        QFile seg(dir.filePath("seg0.ts"));
        QVERIFY(seg.open(QIODevice::WriteOnly) && seg.write("x") == 1);
        seg.close();
        rig.server.hlsDir = dir.path();
        const QString cameraId = rig.server.sites[0].devices[0].cameras[0].id;
        const auto fetch = [&](const CloudPlayRequest& request) {
            return await<QByteArray, QString>([&](auto cb) { rig.client->fetchCloudPlaylist(request, cb); });
        };
        const auto [playlist, error] = fetch({cameraId, QDate(2024, 5, 3), " 09:00:00 ", "current"});
        QVERIFY(error.isEmpty() && playlist.startsWith("#EXTM3U") && playlist.contains("seg0.ts"));
        const Request req = rig.server.requestsTo("/v2/api/cloud/playback/").first();
        QCOMPARE(req.rawQuery,
                 "camera_id=" + cameraId
                     + "&date=2024-05-03&start_time=09%3A00&end_time=current"
                       "&stream_type=MAIN");
        QCOMPARE(req.header("accept"), QByteArray("application/vnd.apple.mpegurl, application/json"));
        QVERIFY(req.header("authorization").startsWith("Bearer ") && req.header("x-spa-secret").isEmpty());
        QVERIFY(log.contains("[cloud] requesting playlist: camera_id=" + cameraId));
        // A refused playlist is logged by its first bytes, addresses masked.
        const CloudPlayRequest request{cameraId, QDate(2024, 5, 3), "09:00", "10:00"};
        rig.server.script("/v2/api/cloud/playback/",
                          Answer::text(206, "#EXTM3U\n#EXTINF:2,\nhttp://u:seg-secret@127.0.0.1/a.ts\n"));
        QCOMPARE(std::get<1>(fetch(request)), QString("Cloud playback failed (HTTP 206)."));
        QVERIFY(log.contains("http://127.0.0.1/a.ts") && !log.contains("seg-secret"));

        // A 401 renews once and retries once; a second 401 is a failure.
        rig.server.script("/v2/api/cloud/playback/", Answer::json(401, {}));
        QVERIFY(std::get<0>(fetch(request)).startsWith("#EXTM3U"));
        QCOMPARE(rig.server.countOf("/v2/token/refresh/"), 1);
        rig.server.script("/v2/api/cloud/playback/", Answer::json(401, {}), 2);
        QCOMPARE(std::get<1>(fetch(request)), QString("Cloud playback failed (HTTP 401)."));
        rig.server.revokeAll();
        rig.server.script("/v2/api/cloud/playback/", Answer::json(401, {}));
        QCOMPARE(std::get<1>(fetch(request)), QString("Your session has expired. Please sign in again."));
        QCOMPARE(rig.server.countOf("/v2/api/cloud/playback/"), 7);
    }
};

KVR_TEST_MAIN(ApiCatalogTest)
#include "tst_api_catalog.moc"
