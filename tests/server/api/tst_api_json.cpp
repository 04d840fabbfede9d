// Envelope reading, error texts, identifiers, redaction and the answer readers.
#include "server/api/ApiJson.h"
#include "server/api/ApiReaders.h"
#include "tests/support/TestKit.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

QJsonObject obj(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

} // namespace

class ApiJsonTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void envelopeLiftsByRule()
    {
        // Always-lifted keys replace, others fill only what is empty.
        QJsonObject r =
            unwrapEnvelope(obj(R"({"access_token":"A","name":"m","data":{"access_token":"B","name":"n"}})"));
        QCOMPARE(r.value("access_token").toString(), QString("B"));
        QCOMPARE(r.value("name").toString(), QString("m"));
        // A weak top message gives way to the inner one.
        r = unwrapEnvelope(obj(R"({"message":"Success","data":{"message":"Code sent to you"}})"));
        QCOMPARE(r.value("message").toString(), QString("Code sent to you"));
        r = unwrapEnvelope(obj(R"({"message":"Real","data":{"message":"Other"}})"));
        QCOMPARE(r.value("message").toString(), QString("Real"));
        // Second pass lifts what the first brought up.
        r = unwrapEnvelope(obj(R"({"result":{"data":{"user_id":42}}})"));
        QCOMPARE(r.value("user_id").toInt(), 42);
        // Empty top values count as absent.
        r = unwrapEnvelope(obj(R"({"x":"","y":[],"details":{"x":"filled","y":[1]}})"));
        QCOMPARE(r.value("x").toString(), QString("filled"));
        QCOMPARE(r.value("y").toArray().size(), 1);
        // Non-object containers are left alone.
        r = unwrapEnvelope(obj(R"({"data":[1,2]})"));
        QVERIFY(r.value("data").isArray());
    }

    void errorTexts()
    {
        QCOMPARE(errorMessage(obj(R"({"message":"Error","detail":{"description":"Quota reached"}})")),
                 QString("Quota reached"));
        QCOMPARE(errorMessage(obj(R"({"message":"Error"})")), QString("Error"));
        QCOMPARE(errorMessage(obj(R"({"error":["first","second"]})")), QString("first"));
        QCOMPARE(errorMessage(obj(R"({"detail":42})")), QString("42"));
        QCOMPARE(errorMessage(obj(R"({"message":"  "})")), QString("  "));
        QCOMPARE(findMessage(QJsonValue()), QString());
        QCOMPARE(findMessage(obj(R"({"message":{},"error":"x"})")), QString("x"));
        QCOMPARE(findMessage(QJsonArray()), QString());
    }

    void identifiersAndNumbers()
    {
        QCOMPARE(jsonIdToString(QJsonValue(12)), QString("12"));
        QCOMPARE(jsonIdToString(QJsonValue(12345678901.0)), QString("12345678901"));
        QCOMPARE(jsonIdToString(QJsonValue(7.5)), QString("0"));
        QCOMPARE(jsonIdToString(QJsonValue("ab")), QString("ab"));
        QCOMPARE(jsonIdToString(obj(R"({"id":{"id":9}})").value("id")), QString("9"));
        QCOMPARE(jsonIdToString(QJsonValue(true)), QString("true"));
        QCOMPARE(jsonIdToString(QJsonValue(QJsonValue::Null)), QString());
        QCOMPARE(jsonIdToString(QJsonArray{1}), QString());

        QCOMPARE(jsonInt(QJsonValue("12"), 5), 12);
        QCOMPARE(jsonInt(QJsonValue("12a"), 5), 5);
        QCOMPARE(jsonInt(QJsonValue(7.5), 5), 0);
        QCOMPARE(jsonInt(QJsonValue(true), 5), 5);
        QCOMPARE(jsonInt(QJsonValue(), 5), 5);
        // Values beyond 32 bits are clamped, never wrapped into negatives.
        QCOMPARE(jsonInt(QJsonValue(5e9), 0), std::numeric_limits<int>::max());
        QCOMPARE(jsonInt(QJsonValue("99999999999"), 0), std::numeric_limits<int>::max());
        QCOMPARE(jsonInt(QJsonValue(-5e9), 0), std::numeric_limits<int>::min());

        QCOMPARE(jsonString(obj(R"({"a":"","b":"x"})"), "a", "b"), QString("x"));
        QCOMPARE(jsonString(obj(R"({"a":1,"b":2})"), "a", "b"), QString());

        QCOMPARE(jsonIdValue64("007"), QJsonValue(qint64(7)));
        QCOMPARE(jsonIdValue64("7a"), QJsonValue("7a"));
        QCOMPARE(jsonIdValue32("12"), QJsonValue(12));
        QCOMPARE(jsonIdValue32("99999999999"), QJsonValue("99999999999"));
    }

    void redactionReachesEverySecret()
    {
        QJsonObject o = obj(R"({
            "username":"ann","password":"pw1","otp":"123456",
            "data":{"rtsp":{"password":"pw2","url":"rtsps:\/\/app:tick@203.0.113.5:8322/s1"}},
            "list":[{"access_token":"AT"},{"nested":[{"refresh_token":"RT"}]}],
            "deep":{"a":{"b":{"c":{"refresh":"R2","secret":"S"}}}},
            "link":"rtsp:\/\/admin:wisp@127.0.0.1/x"})");
        redactForLog(o);
        const QString text = QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
        for (const char* secret : {"pw1", "pw2", "123456", "tick", "AT\"", "RT\"", "R2", "\"S\"", "wisp"})
            QVERIFY2(!text.contains(QLatin1String(secret)), qPrintable(text + " holds " + secret));
        QVERIFY(text.contains("\"username\":\"ann\""));
        QVERIFY(text.contains("203.0.113.5:8322/s1"));
        QCOMPARE(redactUrl("rtsp://admin:wisp@127.0.0.1:8565/abc"), QString("rtsp://127.0.0.1:8565/abc"));
        QCOMPARE(redactUrl("http://127.0.0.1/x"), QString("http://127.0.0.1/x"));
        // Passwords that make the address unreadable to a URL parser, and
        // addresses inside a sentence, are masked all the same.
        QCOMPARE(redactUrl("rtsp://admin:p@ss@127.0.0.1/x"), QString("rtsp://127.0.0.1/x"));
        QCOMPARE(redactUrl("rtsps://app:p#1/2@[::1]:8322/s"), QString("rtsps://[::1]:8322/s"));
        QCOMPARE(redactUrl("Error transferring http://ops:pw@127.0.0.1:9/v2/x - server replied: Bad"),
                 QString("Error transferring http://127.0.0.1:9/v2/x - server replied: Bad"));
        // Answers are logged redacted, large ones by their size only.
        o = QJsonObject{{"password", "x"}};
        QCOMPARE(bodySummary(o, 6000), QString(R"({"password":"***"})"));
        QCOMPARE(bodySummary(o, 6001), QString("<5 KB>"));
        QCOMPARE(bodySummary(QJsonObject(), 10), QString("{}"));
    }

    void tokenSummaries()
    {
        auto jwt = [](const QJsonObject& claims) {
            return QString("h.")
                + QString::fromLatin1(QJsonDocument(claims)
                                          .toJson(QJsonDocument::Compact)
                                          .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
                + ".s";
        };
        QCOMPARE(tokenSummary("abc", 1000), QString("(not a JWT)"));
        QCOMPARE(tokenSummary("a.!!!.c", 1000), QString("(unreadable)"));
        QCOMPARE(tokenSummary(jwt({{"iat", 900}, {"exp", 1900}}), 1000),
                 QString("issued 100 s ago, ends 900 s from now, lifetime 1000 s"));
        QCOMPARE(tokenSummary(jwt({{"exp", 900}, {"jti", "0123456789abc"}}), 1000),
                 QString("ends 100 s ago, id 01234567"));
        const QString token = jwt({{"exp", 1900}});
        QVERIFY(!tokenSummary(token, 1000).contains(token));
    }

    void signInAnswers()
    {
        LoginStart r = parseLoginStart(obj(R"({"details":{"next":" OTP ","user_id":"0042"}})"), 200, "");
        QCOMPARE(r.step, int(LoginStart::CodeRequired));
        QCOMPARE(r.otpLength, 6);
        QCOMPARE(r.otpTime, 300);
        QCOMPARE(r.userId, QString("0042"));
        r = parseLoginStart(obj(R"({"message":"otp REQUIRED.","mobile_number":"+91 1"})"), 200, "");
        QCOMPARE(r.step, int(LoginStart::CodeRequired));
        QCOMPARE(r.contact, QString("+91 1"));
        r = parseLoginStart(obj(R"({"next":"otp","access_token":"T"})"), 200, "");
        QCOMPARE(r.step, int(LoginStart::Failed));
        QCOMPARE(r.error, QString("Sign-in did not return a session."));
        QCOMPARE(r.failure, ApiFailure::ServerError);
        r = parseLoginStart(obj(R"({"next":"ok","data":{"access":"A","refresh":"R","expires_in":"90"}})"), 200, "");
        QCOMPARE(r.step, int(LoginStart::SignedIn));
        QCOMPARE(r.refreshToken, QString("R"));
        QCOMPARE(r.expiresIn, 90);
        r = parseLoginStart(obj(R"({"next":"mobile","mobile_verification_link":"https:\/\/x.example/v"})"), 200, "");
        QCOMPARE(r.step, int(LoginStart::MobileVerification));
        QCOMPARE(r.verificationLink, QUrl("https://x.example/v"));
        r = parseLoginStart(obj(R"({"message":"Bad PASSWORD given"})"), 401, "t");
        QCOMPARE(r.error, QString("Username or password is incorrect."));
        QCOMPARE(r.failure, ApiFailure::Refused);
        r = parseLoginStart(obj(R"({"message":"Account locked"})"), 401, "t");
        QCOMPARE(r.error, QString("Account locked"));
        r = parseLoginStart(obj(R"({"next":"otp"})"), 429, "busy");
        QCOMPARE(r.step, int(LoginStart::Failed));
        QCOMPARE(r.message, QString("busy"));
        QCOMPARE(r.failure, ApiFailure::Throttled);
        QCOMPARE(parseLoginStart(obj("{}"), 404, "").failure, ApiFailure::NotFound);

        r = parseResendAnswer(obj(R"({"success":false,"message":"OTP already exists"})"), 200, "");
        QVERIFY(r.otpAlreadySent);
        QVERIFY(r.error.isEmpty());
        r = parseResendAnswer(obj(R"({"success":true,"time":120})"), 200, "");
        QVERIFY(r.otpResent);
        QCOMPARE(r.otpTime, 120);
        r = parseResendAnswer(obj(R"({"message":"Slow down"})"), 429, "");
        QCOMPARE(r.message, QString("Slow down"));
    }

    void profiles()
    {
        UserProfile p = parseUserProfile(obj(R"({"email":"a@b","organisation":"Acme","permissions":{}})"));
        QCOMPARE(p.username, QString("a@b"));
        QCOMPARE(p.organisationName, QString("Acme"));
        QVERIFY(p.organisationId.isEmpty());
        QVERIFY(p.canView && !p.canAdd && !p.canEdit);
        p = parseUserProfile(obj(R"({"organisation":{"id":5,"name":"","is_head_office":true,
            "cloud_recording_stream_type":["SUB","MAIN"]},"organisation_name":"Fallback"})"));
        QCOMPARE(p.organisationId, QString("5"));
        QCOMPARE(p.organisationName, QString("Fallback"));
        QVERIFY(p.headOffice);
        QCOMPARE(p.cloudRecordingStreamType, QString("SUB"));
        p = parseUserProfile(obj(R"({"organisation":{"cloud_recording_stream_type":[]}})"));
        QCOMPARE(p.cloudRecordingStreamType, QString("MAIN"));
        p = parseUserProfile(obj(R"({"permissions":{"vms":{"view":false,"add":true}}})"));
        QVERIFY(!p.canView && p.canAdd && !p.canEdit);
    }

    void catalogueRecords()
    {
        const QList<Device> devices =
            readDevices(obj(R"({"devices":[{"id":1,"brand":"Dahua"},{"id":2,"brand":"XIMOUX"},{"id":3},
                {"id":4,"brand":"Hikvision","device_status":false,"is_online":true},{"id":5,"is_online":"true"},
                {"id":6,"name":"n","device_name":""}, 17]})"),
                        "s1");
        QCOMPARE(devices.size(), 7);
        QCOMPARE(devices[0].brand, QString("imou"));
        QCOMPARE(devices[1].brand, QString("imou"));
        QCOMPARE(devices[2].brand, QString("imou"));
        QCOMPARE(devices[3].brand, QString("hikvision"));
        QVERIFY(!devices[3].online && devices[3].onlineKnown);
        QVERIFY(!devices[4].online && devices[4].onlineKnown);
        QCOMPARE(devices[5].name, QString("n"));
        QCOMPARE(devices[0].siteId, QString("s1"));
        QVERIFY(devices[6].id.isEmpty());
        QVERIFY(!devices[0].checkedAt.isValid());

        const QList<Channel> ch = readChannels(
            obj(R"({"cameras":[{"channel_id":3},{"channel_id":"0","channel_number":2},{},{"channel_id":0}]})"), "d");
        QCOMPARE(ch[0].number, 3);
        QCOMPARE(ch[1].number, 2);
        QCOMPARE(ch[2].number, 3);
        QCOMPARE(ch[3].number, 4);

        const QList<Organisation> orgs = readOrganisations(
            obj(R"({"details":{"details":[{"id":1,"organisation_name":"A"},{"id":2},{"id":3,"name":"C"}]}})"));
        QCOMPARE(orgs.size(), 2);
        QCOMPARE(orgs[0].name, QString("A"));

        const QList<PresetCamera> pc =
            readPresetCameras(obj(R"({"camera_presets":[{"camera_status":"Online"},{"camera_status":1},{}]})"));
        QVERIFY(pc[0].online && pc[0].onlineKnown);
        QVERIFY(!pc[1].online && pc[1].onlineKnown);
        QVERIFY(!pc[2].online && !pc[2].onlineKnown);

        SystemStatus s = readSystemStatus(obj(R"({"data":{"status":"ONLINE","stream_count":4}})"));
        QVERIFY(s.online);
        QCOMPARE(s.streamCount, 4);
        s = readSystemStatus(obj(R"({"status":"offline"})"));
        QVERIFY(!s.online);
        QCOMPARE(s.streamCount, 0);
    }

    void recordings()
    {
        CalendarAnswer c =
            readPlaybackCalendar(obj(R"({"dates_with_recording":["2024-05-03T00:00:00","2024-05-04",7]})"));
        QCOMPARE(c.days, (QList<QDate>{QDate(2024, 5, 3), QDate(2024, 5, 4)}));
        QVERIFY(c.supported);
        QVERIFY(!readPlaybackCalendar(obj(R"({"data":{"supported":false}})")).supported);

        AvailabilityAnswer a = readPlaybackAvailability(obj(R"({"availability":[
            {"start_time":"23:30:00","end_time":"00:15:00"},{"available":false,"start_time":"01:00","end_time":"02:00"},
            {"start_time":"0100","end_time":"02:00"}]})"));
        QCOMPARE(a.ranges.size(), 1);
        QCOMPARE(a.ranges[0].first, 23 * 3600.0 + 30 * 60);
        QCOMPARE(a.ranges[0].second, 86400.0);

        QCOMPARE(clockToSeconds("2024-05-03T10:30:15.250Z"), 10 * 3600.0 + 30 * 60 + 15);
        QCOMPARE(clockToSeconds("07:05"), 7 * 3600.0 + 5 * 60);
        QCOMPARE(clockToSeconds("0705"), -1.0);
        QCOMPARE(cloudTimeText("  09:00:00 "), QString("09:00"));
        QCOMPARE(cloudTimeText("current"), QString("current"));
        QCOMPARE(playbackTimeText("10:30:45"), QString("10:30:00"));
        QCOMPARE(playbackTimeText("9:30"), QString("9:30"));
        QCOMPARE(playbackTimeText("current"), QString("current"));

        QCOMPARE(readCloudDates(obj(R"({"cameras":[{"camera_id":5,"dates":[]},{"camera_id":5,"dates":["2024-01-02"]},
            {"camera_id":6,"dates":["2024-01-03"]}]})"),
                                "5"),
                 QList<QDate>{QDate(2024, 1, 2)});

        StreamTicket t = readTicket(obj(R"({"rtsp":{"url":"rtsps:\/\/h/s","password":"p","ttl_s":"40"}})"));
        QVERIFY(t.usable());
        QCOMPARE(t.user, QString("app"));
        QCOMPARE(t.ttlSecs, 40);
        QVERIFY(!readTicket(obj(R"({"rtsp":{"url":"","password":"p"}})")).usable());
        QVERIFY(!readTicket(obj(R"({"rtsp":{"url":"rtsps:\/\/h/s"}})")).usable());
    }

    void playlistOutcomes()
    {
        QCOMPARE(readCloudPlaylist(200, " \n#EXTM3U\n", "").playlist, QByteArray(" \n#EXTM3U\n"));
        QCOMPARE(readCloudPlaylist(206, "#EXTM3U\n", "").error, QString("Cloud playback failed (HTTP 206)."));
        QVERIFY(readCloudPlaylist(206, "#EXTM3U\n", "").playlist.isEmpty());
        QCOMPARE(readCloudPlaylist(404, R"({"message":"no segments here"})", "").error,
                 QString("No cloud recording for this time."));
        QCOMPARE(readCloudPlaylist(404, R"({"detail":"Recording path missing"})", "").error,
                 QString("This camera has no cloud archive."));
        QCOMPARE(readCloudPlaylist(404, R"({"message":"Camera not found"})", "").error, QString("Camera not found."));
        QCOMPARE(readCloudPlaylist(500, "", "").error, QString("Cloud playback failed (HTTP 500)."));
        QCOMPARE(readCloudPlaylist(200, "<html>", "").error,
                 QString("The server returned something that is not a playlist."));
        QCOMPARE(readCloudPlaylist(0, "", "Connection refused").error, QString("Connection refused"));
    }
};

KVR_TEST_MAIN(ApiJsonTest)
#include "tst_api_json.moc"
