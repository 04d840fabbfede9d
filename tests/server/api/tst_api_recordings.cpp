// Recording calendars, availability, cloud days and cloud playlists.
#include "tests/server/api/ApiTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

using orgserver::Answer;
using orgserver::Request;

class ApiRecordingsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { apitest::installLoopbackGuard(); }

    void deviceCalendarAndAvailability()
    {
        apitest::Rig rig;
        QVERIFY(rig.signIn());
        apitest::Reply<const QList<QDate>&, bool, const QString&> cal;
        const auto& [days, supported, calError] = cal.args;
        rig.client->fetchPlaybackCalendar("100001", 3, 2024, 5, cal.callback());
        QVERIFY(apitest::waitFor(cal.done));
        QVERIFY(calError.isEmpty() && supported);
        QCOMPARE(days.size(), 5);
        QCOMPARE(days.first(), QDate(2024, 5, 1));
        QCOMPARE(rig.server.requestsTo("/v2/api/playback/calendar/").first().rawQuery,
                 QString("device_id=100001&year=2024&month=5&channel_id=3"));

        rig.server.script("/v2/api/playback/calendar/", Answer::json(502, {{"message", "Recorder offline"}}));
        rig.client->fetchPlaybackCalendar("100001", 1, 2024, 5, cal.callback());
        QVERIFY(apitest::waitFor(cal.done));
        QCOMPARE(calError, QString("Recorder offline"));
        QVERIFY(supported);

        // No answer at all is an error, not a month without recordings.
        rig.server.script("/v2/api/playback/calendar/", Answer::hangUp(), -1);
        rig.client->fetchPlaybackCalendar("100001", 1, 2024, 5, cal.callback());
        QVERIFY(apitest::waitFor(cal.done));
        QVERIFY(!calError.isEmpty() && days.isEmpty());

        apitest::Reply<const QList<std::pair<double, double>>&, bool, const QString&> day;
        const auto& [ranges, daySupported, dayError] = day.args;
        rig.client->fetchPlaybackAvailability("5000001", QDate(2024, 5, 3), day.callback());
        QVERIFY(apitest::waitFor(day.done));
        QVERIFY(dayError.isEmpty() && daySupported);
        QCOMPARE(ranges.size(), 2);
        QCOMPARE(ranges[1], std::make_pair(8 * 3600.0, 86399.0));
        QCOMPARE(rig.server.requestsTo("/v2/api/playback/availability/").first().rawQuery,
                 QString("camera_id=5000001&date=2024-05-03"));

        rig.server.script("/v2/api/playback/availability/", Answer::hangUp(), -1);
        rig.client->fetchPlaybackAvailability("5000001", QDate(2024, 5, 3), day.callback());
        QVERIFY(apitest::waitFor(day.done));
        QVERIFY(!dayError.isEmpty() && ranges.isEmpty());
    }

    void cloudDays()
    {
        kvrtest::TestClock clock;
        apitest::Rig rig;
        QVERIFY(rig.signIn());
        apitest::Reply<const QList<QDate>&, const QString&> r;
        const auto& [days, error] = r.args;
        const QString deviceId = rig.server.sites[0].devices[0].id;
        const QString cameraId = rig.server.sites[0].devices[0].cameras[1].id;
        rig.client->fetchCloudDates(deviceId, cameraId, r.callback());
        QVERIFY(apitest::waitFor(r.done));
        QVERIFY(error.isEmpty());
        QCOMPARE(days.size(), 3);
        QCOMPARE(days.last(), clock.nowUtc().date());
        QCOMPARE(rig.server.requestsTo("/v2/api/cloud/recording/dates/").first().rawQuery,
                 QString("device_id=%1&stream_type=MAIN").arg(deviceId));

        rig.server.script("/v2/api/cloud/recording/dates/", Answer::hangUp(), -1);
        rig.client->fetchCloudDates(deviceId, cameraId, r.callback());
        QVERIFY(apitest::waitFor(r.done));
        QVERIFY(days.isEmpty() && !error.isEmpty());
    }

    void cloudPlaylist()
    {
        kvrtest::LogCapture log;
        apitest::Rig rig;
        QVERIFY(rig.signIn());
        QTemporaryDir dir;
        QFile seg(dir.filePath("seg0.ts"));
        QVERIFY(seg.open(QIODevice::WriteOnly));
        seg.write("x");
        seg.close();
        rig.server.hlsDir = dir.path();
        const QString cameraId = rig.server.sites[0].devices[0].cameras[0].id;

        apitest::Reply<const QByteArray&, const QString&> r;
        const auto& [playlist, error] = r.args;
        rig.client->fetchCloudPlaylist({cameraId, QDate(2024, 5, 3), " 09:00:00 ", "current"}, r.callback());
        QVERIFY(apitest::waitFor(r.done));
        QVERIFY(error.isEmpty());
        QVERIFY(playlist.startsWith("#EXTM3U") && playlist.contains("seg0.ts"));
        const Request req = rig.server.requestsTo("/v2/api/cloud/playback/").first();
        QCOMPARE(req.queryValue("start_time"), QString("09:00"));
        QCOMPARE(req.queryValue("end_time"), QString("current"));
        QCOMPARE(req.queryValue("stream_type"), QString("MAIN"));
        QCOMPARE(req.header("accept"), QByteArray("application/vnd.apple.mpegurl, application/json"));
        QVERIFY(req.header("authorization").startsWith("Bearer "));
        QVERIFY(req.header("x-spa-secret").isEmpty());
        QVERIFY(log.contains("[cloud] requesting playlist: camera_id=" + cameraId));
        QVERIFY(log.contains("[cloud] playlist HTTP 200"));

        // A refused playlist is logged by its first bytes, addresses masked.
        rig.server.script("/v2/api/cloud/playback/",
                          Answer::text(206, "#EXTM3U\n#EXTINF:2,\nhttp://u:seg-secret@127.0.0.1/a.ts\n"));
        rig.client->fetchCloudPlaylist({cameraId, QDate(2024, 5, 3), "09:00", "10:00"}, r.callback());
        QVERIFY(apitest::waitFor(r.done));
        QCOMPARE(error, QString("Cloud playback failed (HTTP 206)."));
        QVERIFY(log.contains("http://127.0.0.1/a.ts"));
        QVERIFY(!log.contains("seg-secret"));

        rig.server.script("/v2/api/cloud/playback/", Answer::hangUp(), -1);
        rig.client->fetchCloudPlaylist({cameraId, QDate(2024, 5, 3), "09:00", "10:00"}, r.callback());
        QVERIFY(apitest::waitFor(r.done));
        QVERIFY(playlist.isEmpty() && !error.isEmpty());
    }

    void cloudPlaylistRenewsOnce()
    {
        apitest::Rig rig;
        QVERIFY(rig.signIn());
        const CloudPlayRequest request{"5000001", QDate(2024, 5, 3), "09:00", "10:00"};
        apitest::Reply<const QByteArray&, const QString&> r;
        const auto& [playlist, error] = r.args;
        rig.server.script("/v2/api/cloud/playback/", Answer::json(401, {}));
        rig.server.script("/v2/api/cloud/playback/", Answer::text(200, "#EXTM3U\n#EXT-X-ENDLIST\n"));
        rig.client->fetchCloudPlaylist(request, r.callback());
        QVERIFY(apitest::waitFor(r.done));
        QVERIFY(error.isEmpty() && playlist.startsWith("#EXTM3U"));
        QCOMPARE(rig.server.countOf("/v2/token/refresh/"), 1);
        QCOMPARE(rig.server.countOf("/v2/api/cloud/playback/"), 2);

        rig.server.script("/v2/api/cloud/playback/", Answer::json(401, {}), 2);
        rig.client->fetchCloudPlaylist(request, r.callback());
        QVERIFY(apitest::waitFor(r.done));
        QCOMPARE(error, QString("Cloud playback failed (HTTP 401)."));
        QCOMPARE(rig.server.countOf("/v2/api/cloud/playback/"), 4);

        rig.server.revokeAll();
        rig.server.script("/v2/api/cloud/playback/", Answer::json(401, {}));
        rig.client->fetchCloudPlaylist(request, r.callback());
        QVERIFY(apitest::waitFor(r.done));
        QCOMPARE(error, QString("Your session has expired. Please sign in again."));
        QCOMPARE(r.calls, 3);
    }
};

KVR_TEST_MAIN(ApiRecordingsTest)
#include "tst_api_recordings.moc"
