// Envelope reading, error texts, identifiers, redaction and the answer readers.
#include "server/api/ApiJson.h"
#include "server/api/ApiReaders.h"
#include "tests/support/TestKit.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <climits>

namespace {

QJsonObject obj(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

using Texts = QList<std::pair<const char*, const char*>>;

} // namespace

class ApiJsonTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void envelopeLiftsByRule()
    {
        // Always-lifted keys replace, others fill only what is empty; a weak top
        // message gives way to the inner one; the second pass lifts what the
        // first brought up; non-object containers are left alone.
        const QList<std::tuple<const char*, const char*, QJsonValue>> rows{
            {R"({"access_token":"A","name":"m","data":{"access_token":"B","name":"n"}})", "access_token", "B"},
            {R"({"access_token":"A","name":"m","data":{"access_token":"B","name":"n"}})", "name", "m"},
            {R"({"message":"Success","data":{"message":"Code sent to you"}})", "message", "Code sent to you"},
            {R"({"message":"Real","data":{"message":"Other"}})", "message", "Real"},
            {R"({"result":{"data":{"user_id":42}}})", "user_id", 42},
            {R"({"x":"","y":[],"details":{"x":"filled","y":[1]}})", "x", "filled"},
            {R"({"x":"","y":[],"details":{"x":"filled","y":[1]}})", "y", QJsonArray{1}},
            {R"({"data":[1,2]})", "data", QJsonArray{1, 2}}};
        for (const auto& [json, key, value] : rows)
            QCOMPARE(unwrapEnvelope(obj(json)).value(key), value);
    }

    void errorTextsAndIdentifiers()
    {
        const Texts errors{{R"({"message":"Error","detail":{"description":"Quota reached"}})", "Quota reached"},
                           {R"({"message":"Error"})", "Error"},
                           {R"({"error":["first","second"]})", "first"},
                           {R"({"detail":42})", "42"},
                           {R"({"message":"  "})", "  "},
                           {R"({"message":{},"error":"x"})", "x"}};
        for (const auto& [json, text] : errors)
            QCOMPARE(errorMessage(obj(json)), QString(text));
        QCOMPARE(findMessage(QJsonArray()), QString());

        const QList<std::pair<QJsonValue, QString>> ids{
            {12, "12"},     {12345678901.0, "12345678901"}, {7.5, "0"},          {"ab", "ab"},
            {true, "true"}, {QJsonValue::Null, ""},         {QJsonArray{1}, ""}, {obj(R"({"id":{"id":9}})"), "9"}};
        for (const auto& [value, text] : ids)
            QCOMPARE(jsonIdToString(value), text);
        // Values beyond 32 bits are clamped, never wrapped into negatives.
        const QList<std::pair<QJsonValue, int>> ints{
            {"12", 12}, {"12a", -1},    {7.5, 0},        {true, -1},
            {{}, -1},   {5e9, INT_MAX}, {-5e9, INT_MIN}, {"99999999999", INT_MAX}};
        for (const auto& [value, n] : ints)
            QCOMPARE(jsonInt(value, -1), n);
        QCOMPARE(jsonString(obj(R"({"a":"","b":"x"})"), "a", "b"), QString("x"));
        QCOMPARE(jsonString(obj(R"({"a":1,"b":2})"), "a", "b"), QString());
        QCOMPARE(jsonIdValue64("007"), QJsonValue(qint64(7)));
        QCOMPARE(jsonIdValue64("7a"), QJsonValue("7a"));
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
        QVERIFY(text.contains("\"username\":\"ann\"") && text.contains("203.0.113.5:8322/s1"));
        // Passwords that make the address unreadable to a URL parser, and
        // addresses inside a sentence, are masked all the same.
        const Texts urls{{"rtsp://admin:wisp@127.0.0.1:8565/abc", "rtsp://127.0.0.1:8565/abc"},
                         {"http://127.0.0.1/x", "http://127.0.0.1/x"},
                         {"rtsp://admin:p@ss@127.0.0.1/x", "rtsp://127.0.0.1/x"},
                         {"rtsps://app:p#1/2@[::1]:8322/s", "rtsps://[::1]:8322/s"},
                         {"Error transferring http://ops:pw@127.0.0.1:9/v2/x - server replied: Bad",
                          "Error transferring http://127.0.0.1:9/v2/x - server replied: Bad"}};
        for (const auto& [url, masked] : urls)
            QCOMPARE(redactUrl(url), QString(masked));
        // Answers are logged redacted, large ones by their size only.
        QCOMPARE(bodySummary({{"password", "x"}}, 6000), QString(R"({"password":"***"})"));
        QCOMPARE(bodySummary({{"password", "x"}}, 6001), QString("<5 KB>"));
    }

    void tokenSummaries()
    {
        auto jwt = [](const QJsonObject& claims) {
            const QByteArray json = QJsonDocument(claims).toJson(QJsonDocument::Compact);
            return "h."
                + QString::fromLatin1(json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
                + ".s";
        };
        QCOMPARE(tokenSummary("abc", 1000), QString("(not a JWT)"));
        QCOMPARE(tokenSummary("a.!!!.c", 1000), QString("(unreadable)"));
        QCOMPARE(tokenSummary(jwt({{"iat", 900}, {"exp", 1900}}), 1000),
                 QString("issued 100 s ago, ends 900 s from now, lifetime 1000 s"));
        QCOMPARE(tokenSummary(jwt({{"exp", 900}, {"jti", "0123456789abc"}}), 1000),
                 QString("ends 100 s ago, id 01234567"));
    }

    void signInAnswers()
    {
        LoginStart r = parseLoginStart(obj(R"({"details":{"next":" OTP ","user_id":"0042"}})"), 200, "");
        QVERIFY(r.step == LoginStart::CodeRequired && r.otpLength == 6 && r.otpTime == 300 && r.userId == "0042");
        r = parseLoginStart(obj(R"({"message":"otp REQUIRED.","mobile_number":"+91 1"})"), 200, "");
        QVERIFY(r.step == LoginStart::CodeRequired && r.contact == "+91 1");
        r = parseLoginStart(obj(R"({"next":"ok","data":{"access":"A","refresh":"R","expires_in":"90"}})"), 200, "");
        QVERIFY(r.step == LoginStart::SignedIn && r.refreshToken == "R" && r.expiresIn == 90);
        r = parseLoginStart(obj(R"({"next":"mobile","mobile_verification_link":"https:\/\/x.example/v"})"), 200, "");
        QVERIFY(r.step == LoginStart::MobileVerification && r.verificationLink == QUrl("https://x.example/v"));
        // Failed steps: the text shown, and the kind the code decides on.
        const QList<std::tuple<const char*, int, QString, ApiFailure>> failed{
            {R"({"next":"otp","access_token":"T"})", 200, "Sign-in did not return a session.", ApiFailure::ServerError},
            {R"({"next":"ok","message":"No session today"})", 200, "No session today", ApiFailure::Refused},
            {R"({"message":"Bad PASSWORD given"})", 401, "Username or password is incorrect.", ApiFailure::Refused},
            {R"({"message":"Account locked"})", 401, "Account locked", ApiFailure::Refused},
            {R"({"next":"otp"})", 429, "busy", ApiFailure::Throttled},
            {"{}", 404, "User not found.", ApiFailure::NotFound},
            {"{}", 503, "busy", ApiFailure::ServerError}};
        for (const auto& [json, status, text, kind] : failed) {
            r = parseLoginStart(obj(json), status, "busy");
            QVERIFY(r.step == LoginStart::Failed && r.error == text && r.failure == kind);
        }
        QCOMPARE(parseLoginStart(obj("{}"), 429, "busy").message, QString("busy"));

        r = parseResendAnswer(obj(R"({"success":false,"message":"OTP already exists"})"), 200, "");
        QVERIFY(r.otpAlreadySent && r.error.isEmpty());
        r = parseResendAnswer(obj(R"({"success":true,"time":120})"), 200, "");
        QVERIFY(r.otpResent && r.otpTime == 120);
        r = parseResendAnswer(obj(R"({"message":"Slow down"})"), 429, "");
        QVERIFY(r.message == "Slow down" && r.failure == ApiFailure::Throttled);
    }

    void profiles()
    {
        UserProfile p = parseUserProfile(obj(R"({"email":"a@b","organisation":"Acme","permissions":{}})"));
        QVERIFY(p.username == "a@b" && p.organisationName == "Acme" && p.organisationId.isEmpty());
        QVERIFY(p.canView && !p.canAdd && !p.canEdit);
        p = parseUserProfile(obj(R"({"organisation":{"id":5,"name":"","is_head_office":true,
            "cloud_recording_stream_type":["SUB","MAIN"]},"organisation_name":"Fallback"})"));
        QVERIFY(p.organisationId == "5" && p.organisationName == "Fallback" && p.headOffice);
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
        QStringList brands;
        for (const Device& d : devices)
            brands << d.brand;
        QCOMPARE(brands, (QStringList{"imou", "imou", "imou", "hikvision", "imou", "imou", "imou"}));
        QVERIFY(devices[3].onlineState() == OnlineState::Offline && devices[4].onlineState() == OnlineState::Offline);
        QCOMPARE(devices[2].onlineState(), OnlineState::Unknown);
        QVERIFY(devices[5].name == "n" && devices[0].siteId == "s1" && devices[6].id.isEmpty());

        const QList<Channel> ch = readChannels(
            obj(R"({"cameras":[{"channel_id":3},{"channel_id":"0","channel_number":2},{},{"channel_id":0}]})"), "d");
        QCOMPARE((QList<int>{ch[0].number, ch[1].number, ch[2].number, ch[3].number}), (QList<int>{3, 2, 3, 4}));
        const QList<Organisation> orgs = readOrganisations(
            obj(R"({"details":{"details":[{"id":1,"organisation_name":"A"},{"id":2},{"id":3,"name":"C"}]}})"));
        QVERIFY(orgs.size() == 2 && orgs[0].name == "A");
        const QList<PresetCamera> pc =
            readPresetCameras(obj(R"({"camera_presets":[{"camera_status":"Online"},{"camera_status":1},{}]})"));
        QCOMPARE((QList<OnlineState>{pc[0].onlineState(), pc[1].onlineState(), pc[2].onlineState()}),
                 (QList<OnlineState>{OnlineState::Online, OnlineState::Offline, OnlineState::Unknown}));
        const SystemStatus s = readSystemStatus(obj(R"({"data":{"status":"ONLINE","stream_count":4}})"));
        QVERIFY(s.online && s.streamCount == 4);
        QVERIFY(!readSystemStatus(obj(R"({"status":"offline"})")).online);
    }

    void recordings()
    {
        const CalendarAnswer c =
            readPlaybackCalendar(obj(R"({"dates_with_recording":["2024-05-03T00:00:00","2024-05-04",7]})"));
        QVERIFY(c.supported && c.days == (QList<QDate>{QDate(2024, 5, 3), QDate(2024, 5, 4)}));
        QVERIFY(!readPlaybackCalendar(obj(R"({"data":{"supported":false}})")).supported);
        const AvailabilityAnswer a = readPlaybackAvailability(obj(R"({"availability":[
            {"start_time":"23:30:00","end_time":"00:15:00"},{"available":false,"start_time":"01:00","end_time":"02:00"},
            {"start_time":"0100","end_time":"02:00"}]})"));
        QCOMPARE(a.ranges, (QList<std::pair<double, double>>{{23 * 3600.0 + 30 * 60, 86400.0}}));
        QCOMPARE(clockToSeconds("2024-05-03T10:30:15.250Z"), 10 * 3600.0 + 30 * 60 + 15);
        QCOMPARE(clockToSeconds("07:05"), 7 * 3600.0 + 5 * 60);
        QCOMPARE(clockToSeconds("0705"), -1.0);
        const Texts times{{"  09:00:00 ", "09:00"}, {"current", "current"}};
        for (const auto& [text, sent] : times)
            QCOMPARE(cloudTimeText(text), QString(sent));
        const Texts playback{{"10:30:45", "10:30:00"}, {"9:30", "9:30"}, {"current", "current"}};
        for (const auto& [text, sent] : playback)
            QCOMPARE(playbackTimeText(text), QString(sent));
        QCOMPARE(readCloudDates(obj(R"({"cameras":[{"camera_id":5,"dates":[]},{"camera_id":5,"dates":["2024-01-02"]},
            {"camera_id":6,"dates":["2024-01-03"]}]})"),
                                "5"),
                 QList<QDate>{QDate(2024, 1, 2)});

        const StreamTicket t = readTicket(obj(R"({"rtsp":{"url":"rtsps:\/\/h/s","password":"p","ttl_s":"40"}})"));
        QVERIFY(t.usable() && t.user == "app" && t.ttlSecs == 40);
        QVERIFY(!readTicket(obj(R"({"rtsp":{"url":"","password":"p"}})")).usable());
        QVERIFY(!readTicket(obj(R"({"rtsp":{"url":"rtsps:\/\/h/s"}})")).usable());
    }

    void playlistOutcomes()
    {
        QCOMPARE(readCloudPlaylist(200, " \n#EXTM3U\n", "").playlist, QByteArray(" \n#EXTM3U\n"));
        QVERIFY(readCloudPlaylist(206, "#EXTM3U\n", "").playlist.isEmpty());
        const QList<std::tuple<int, const char*, const char*>> failed{
            {206, "#EXTM3U\n", "Cloud playback failed (HTTP 206)."},
            {404, R"({"message":"no segments here"})", "No cloud recording for this time."},
            {404, R"({"detail":"Recording path missing"})", "This camera has no cloud archive."},
            {404, R"({"message":"Camera not found"})", "Camera not found."},
            {500, "", "Cloud playback failed (HTTP 500)."},
            {200, "<html>", "The server returned something that is not a playlist."},
            {0, "", "Connection refused"}};
        for (const auto& [status, body, text] : failed)
            QCOMPARE(readCloudPlaylist(status, body, status ? "" : "Connection refused").error, QString(text));
    }
};

KVR_TEST_MAIN(ApiJsonTest)
#include "tst_api_json.moc"
