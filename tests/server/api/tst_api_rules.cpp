// The client's rules as plain functions: the envelope, error texts,
// identifiers, redaction and the answer readers; intervals, cache ages,
// session-end wording, failure kinds, start and readiness answers,
// redirects, relay candidates and routes.
#include "server/api/ApiJson.h"
#include "server/api/ApiReaders.h"
#include "server/api/ApiRules.h"
#include "server/api/Tunables.h"
#include "tests/support/TestKit.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <climits>

using namespace kvr::api;

using namespace ApiRules;
using F = ApiFailure;

namespace {

QJsonObject obj(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// A token as the server signs them, with the claims given (0: left out).
QString token(qint64 iat, qint64 exp)
{
    QJsonObject claims;
    if (iat)
        claims.insert("iat", iat);
    if (exp)
        claims.insert("exp", exp);
    const auto part = [](const QJsonObject& o) {
        return QString::fromLatin1(QJsonDocument(o)
                                       .toJson(QJsonDocument::Compact)
                                       .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    return part({{"alg", "none"}}) + '.' + part(claims) + ".sig";
}

using Texts = QList<std::pair<const char*, const char*>>;

} // namespace

class ApiRulesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void envelopeErrorTextsAndIdentifiers()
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
        QCOMPARE((QList<QJsonValue>{jsonIdValue64("007"), jsonIdValue64("7a"), jsonIdValue32("99999999999")}),
                 (QList<QJsonValue>{qint64(7), "7a", "99999999999"}));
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
        // What the server says of a person is masked too; names of things are not.
        QJsonObject me = obj(R"({"user":{"username":"ann","name":"Ann Rao","first_name":"Ann","last_name":"Rao",
            "email":"ann.rao@example.org","mobile_number":"+91 98765 43210","phone":919876543210,
            "organisation":{"name":"Head Office"}},"note":"ask ann.rao@example.org","camera":{"name":"Gate"}})");
        redactForLog(me);
        const QString masked = QString::fromUtf8(QJsonDocument(me).toJson(QJsonDocument::Compact));
        for (const char* personal : {"Ann", "Rao", "example.org", "98765", "919876543210"})
            QVERIFY2(!masked.contains(QLatin1String(personal)), qPrintable(masked + " holds " + personal));
        QVERIFY2(masked.contains("\"username\":\"ann\"") && masked.contains("Head Office") && masked.contains("Gate"),
                 qPrintable(masked));
        // Answers are logged redacted, large ones by their size only.
        QCOMPARE(bodySummary({{"password", "x"}}, 6000) + bodySummary({{"password", "x"}}, 6001),
                 QString(R"({"password":"***"}<5 KB>)"));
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
            QVERIFY(r.step == LoginStart::Failed && r.error == text && r.failure == kind
                    && r.userNotFound == (status == 404));
        }
        QCOMPARE(parseLoginStart(obj("{}"), 429, "busy").message, QString("busy"));

        r = parseResendAnswer(obj(R"({"success":false,"message":"OTP already exists"})"), 200, "");
        QVERIFY(r.otpAlreadySent && r.error == "OTP already exists" && r.failure == ApiFailure::Refused);
        r = parseResendAnswer(obj(R"({"success":true,"time":120})"), 200, "");
        QVERIFY(r.otpResent && r.otpTime == 120);
        r = parseResendAnswer(obj(R"({"message":"Slow down"})"), 429, "");
        QVERIFY(r.message == "Slow down" && r.failure == ApiFailure::Throttled);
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

    void catalogueAndRecordingReaders()
    {
        const QList<Device> devices =
            readDevices(obj(R"({"devices":[{"id":1,"brand":"Dahua"},{"id":2,"brand":"XIMOUX"},{"id":3},
                {"id":4,"brand":"Hikvision","device_status":false,"is_online":true},{"id":5,"is_online":"true"},
                {"id":6,"name":"n","device_name":""}, 17]})"),
                        "s1");
        // Id, name (a device without one is named by its id), brand and
        // online state (unknown, online, offline) of each.
        QStringList seen;
        for (const Device& d : devices)
            seen << QString("%1 %2 %3 %4").arg(d.id, d.name, d.brand).arg(int(d.onlineState()));
        QCOMPARE(seen,
                 (QStringList{"1 Device 1 imou 0", "2 Device 2 imou 0", "3 Device 3 imou 0", "4 Device 4 hikvision 2",
                              "5 Device 5 imou 2", "6 n imou 0", " Device imou 0"}));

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
        QVERIFY(s.online && s.streamCount == 4 && !readSystemStatus(obj(R"({"status":"offline"})")).online);
        const CalendarAnswer c =
            readPlaybackCalendar(obj(R"({"dates_with_recording":["2024-05-03T00:00:00","2024-05-04",7]})"));
        QVERIFY(c.supported && c.days == (QList<QDate>{QDate(2024, 5, 3), QDate(2024, 5, 4)}));
        QVERIFY(!readPlaybackCalendar(obj(R"({"data":{"supported":false}})")).supported);
        // A span into the next day runs to midnight: by its dates, or by an
        // end at midnight; one that ends before it starts is no span.
        const AvailabilityAnswer a = readPlaybackAvailability(obj(R"({"availability":[
            {"start_time":"2024-05-03T23:30:00","end_time":"2024-05-04T00:15:00"},
            {"available":false,"start_time":"01:00","end_time":"02:00"},{"start_time":"0100","end_time":"02:00"},
            {"start_time":"22:00:00","end_time":"00:00:00"},{"start_time":"14:00:00","end_time":"09:00:00"},
            {"start_time":"23:30:00","end_time":"00:15:00"},{"start_time":"10:00:00","end_time":"10:00:00"},
            {"start_time":"2024-05-03T12:00:00","end_time":"2024-05-03T08:00:00"}]})"));
        QCOMPARE(a.ranges,
                 (QList<std::pair<double, double>>{{23 * 3600.0 + 30 * 60, 86400.0}, {22 * 3600.0, 86400.0}}));
        QCOMPARE((QList<double>{clockToSeconds("2024-05-03T10:30:15.250Z"), clockToSeconds("07:05"),
                                clockToSeconds("0705")}),
                 (QList<double>{10 * 3600.0 + 30 * 60 + 15, 7 * 3600.0 + 5 * 60, -1.0}));
        // Times as sent: the cloud archive's to the minute, device playback's with zero seconds.
        QCOMPARE((QStringList{cloudTimeText("  09:00:00 "), cloudTimeText("current"), playbackTimeText("10:30:45"),
                              playbackTimeText("9:30"), playbackTimeText("current")}),
                 (QStringList{"09:00", "current", "10:30:00", "9:30", "current"}));
        const char* dates = R"({"cameras":[{"camera_id":5,"dates":[]},{"camera_id":5,"dates":["2024-01-02"]},
            {"camera_id":6,"dates":["2024-01-03"]}]})";
        QCOMPARE(readCloudDates(obj(dates), "5"), QList<QDate>{QDate(2024, 1, 2)});

        const StreamTicket t = readTicket(obj(R"({"rtsp":{"url":"rtsps:\/\/h/s","password":"p","ttl_s":"40"}})"));
        QVERIFY(t.usable() && t.user == "app" && t.ttlSecs == 40);
        QVERIFY(!readTicket(obj(R"({"rtsp":{"url":"","password":"p"}})")).usable());
        QVERIFY(!readTicket(obj(R"({"rtsp":{"url":"rtsps:\/\/h/s"}})")).usable());
        const QList<std::tuple<int, const char*, const char*>> failed{
            {404, R"({"message":"no segments here"})", "No cloud recording for this time."},
            {404, R"({"detail":"Recording path missing"})", "This camera has no cloud archive."},
            {404, R"({"message":"Camera not found"})", "Camera not found."},
            {500, "", "Cloud playback failed (HTTP 500)."},
            {200, "<html>", "The server returned something that is not a playlist."},
            {0, "", "Connection refused"}};
        for (const auto& [status, body, text] : failed)
            QCOMPARE(readCloudPlaylist(status, body, status ? "" : "Connection refused").error, QString(text));
    }

    void intervalsAndSessionEnd()
    {
        // Renewal at max(20 s, 3/4 of the lifetime), 450 s without one; lifetimes
        // whose interval would overflow 32-bit milliseconds are clamped to a day.
        const QList<std::pair<qint64, qint64>> refresh{{0, 450000},         {-5, 450000},         {10, 20000},
                                                       {27, 20000},         {28, 21000},          {900, 675000},
                                                       {3456000, 86400000}, {LLONG_MAX, 86400000}};
        for (const auto& [secs, ms] : refresh)
            QCOMPARE(refreshDelayMs(secs), ms);
        // Leases: half the lease, at least 2 s, 45 s without one, at most an hour.
        const QList<std::pair<qint64, qint64>> lease{
            {0, 45000}, {3, 2000}, {5, 2500}, {120, 60000}, {LLONG_MAX, 3600000}};
        for (const auto& [secs, ms] : lease)
            QCOMPARE(leaseIntervalMs(secs), ms);
        // Cached reachability: 120 s when reachable, 5 s when not; a negative age is expired.
        QVERIFY(cacheFresh(119000, true) && !cacheFresh(120000, true) && !cacheFresh(-1, true));
        QVERIFY(cacheFresh(4999, false) && !cacheFresh(5000, false));
        QVERIFY(sessionEndText(45).contains("still had 1 minute left") && sessionEndText(61).contains("2 minutes"));
        QCOMPARE(sessionEndText(30), QString("Your sign-in ran out and could not be renewed."));
        // Tokens that cannot be read name no expiry and no lifetime.
        QCOMPARE(tokenSecondsLeft("abc", {}, 10, 1000), 0);
        QCOMPARE(tokenSummary("a.!!!.c", 1000), QString("(unreadable)"));
        // A start without any answer, not even the network's text: the status sentence.
        QCOMPARE(startErrorText(0, "Error"), QString("Could not start the stream (HTTP 0)."));
    }

    // Leases are renewed on their own times, the one tried longest ago first,
    // a few at once; a lease due without a place waits for an answer, not for
    // the timer. Against a server that answers each lease after 3 s, four on
    // their way renew 1.33 streams a second: 36 streams started together with
    // 30 s leases are each renewed every 27 s at most, round after round,
    // while a quick server's leases wait their whole interval.
    void leasesRenewOldestFirstWithinTheirTime()
    {
        const auto pace = [](qint64 latest, int room, qint64 answerMs = 0) {
            return LeasePace{latest, 4, room, answerMs};
        };
        const QList<LeaseState> waiting{
            {"a", 1000, 15000, false}, {"b", 0, 15000, false}, {"c", 20000, 15000, false}, {"d", 500, 15000, true}};
        LeasePick pick = pickLeases(waiting, 16000, pace(15000, 2));
        QCOMPARE(pick.now, (QStringList{"b", "d"}));
        QCOMPARE(pick.nextDueMs, qint64(35000)); // "a" is due but has no place: it goes at the next answer
        QCOMPARE(pickLeases(waiting, 16000, pace(15000, 4)).now, (QStringList{"b", "d", "a"}));
        QCOMPARE(pickLeases(waiting, 16000, pace(15000, 0)).now, QStringList());
        // A shorter lease named by any answer brings a renewal forward; a
        // longer one waits for the stream's own answer.
        QCOMPARE(pickLeases({{"a", 0, 60000, false}}, 4000, pace(3000, 1)).now, QStringList{"a"});
        QCOMPARE(pickLeases({{"a", 0, 3000, false}}, 4000, pace(60000, 1)).now, QStringList{"a"});
        QCOMPARE(pickLeases({{"a", 0, 60000, false}}, 4000, pace(60000, 1)).nextDueMs, qint64(60000));
        QCOMPARE(pickLeases({}, 4000, pace(3000, 4)).nextDueMs, qint64(-1));
        // Behind three others at 4 s an answer, four places: 3 s sooner.
        const QList<LeaseState> together{
            {"w", 0, 15000, false}, {"x", 0, 15000, false}, {"y", 0, 15000, false}, {"z", 0, 15000, false}};
        QCOMPARE(pickLeases(together, 0, pace(15000, 4, 4000)).nextDueMs, qint64(12000));
        QCOMPARE(pickLeases(together, 12000, pace(15000, 4, 4000)).now, QStringList{"z"});

        // Streams all started at once; each answer takes `answerMs`.
        const auto longestGap = [&](int streams, qint64 answerMs) {
            constexpr qint64 kInterval = 15000;
            QHash<QString, LeaseState> leases;
            for (int i = 0; i < streams; ++i)
                leases.insert(QString::number(i), {QString::number(i), 0, kInterval, false});
            QHash<QString, qint64> gaps;
            QList<std::pair<qint64, QString>> onTheirWay; // answered at, key
            for (qint64 now = 0; now < 600000;) {
                onTheirWay.removeIf([now](const auto& w) { return w.first <= now; });
                QList<LeaseState> free;
                for (const LeaseState& l : std::as_const(leases))
                    if (std::none_of(onTheirWay.cbegin(), onTheirWay.cend(),
                                     [&l](const auto& w) { return w.second == l.key; }))
                        free << l;
                const LeasePick p = pickLeases(free, now, pace(kInterval, 4 - int(onTheirWay.size()), answerMs));
                for (const QString& key : p.now) {
                    gaps[key] = std::max(gaps.value(key), now - leases[key].triedMs);
                    leases[key].triedMs = now;
                    onTheirWay.append({now + answerMs, key});
                }
                qint64 next = p.nextDueMs < 0 ? LLONG_MAX : p.nextDueMs;
                for (const auto& w : std::as_const(onTheirWay))
                    next = std::min(next, w.first);
                now = std::max(now + 1, next);
            }
            QList<qint64> sorted = gaps.values();
            std::sort(sorted.begin(), sorted.end());
            return std::pair(sorted.first(), sorted.last());
        };
        const auto slow = longestGap(36, 3000);
        QVERIFY2(slow.second <= 27000, qPrintable(QString::number(slow.second)));
        const auto quick = longestGap(36, 50);
        QVERIFY2(quick.first >= 14500 && quick.second <= 15100,
                 qPrintable(QStringLiteral("%1 %2").arg(quick.first).arg(quick.second)));
    }

    // The server's own times decide what a sign-in had left and how long a
    // Retry-After asks to wait: a clock here set ten minutes behind the
    // server's must not turn a 15-minute sign-in into 25 minutes, nor a
    // wait of 30 s into the longest wait there is.
    void theServersClockAndItsWaits()
    {
        const QDateTime server(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);
        const QDateTime here = server.addSecs(-600);
        const qint64 issued = server.toSecsSinceEpoch();
        const QString signIn = token(issued, issued + 900);
        // By the date of the server's answer; else by the token's issue time
        // and how long it has been held; by our clock only without either.
        QCOMPARE(tokenSecondsLeft(signIn, server, 0, here.toSecsSinceEpoch()), 900);
        QCOMPARE(tokenSecondsLeft(signIn, server.addSecs(300), 0, here.toSecsSinceEpoch()), 600);
        QCOMPARE(tokenSecondsLeft(signIn, {}, 300, here.toSecsSinceEpoch() + 300), 600);
        QCOMPARE(tokenSecondsLeft(token(0, issued + 900), {}, 300, here.toSecsSinceEpoch()), 1500);
        QCOMPARE(tokenSecondsLeft(token(issued, 0), server, 0, 0), 0);
        QVERIFY(sessionEndText(tokenSecondsLeft(signIn, server, 0, here.toSecsSinceEpoch()))
                    .contains("still had 15 minutes left"));

        // HTTP dates as servers write them, and the asctime form.
        QCOMPARE(httpDate("Mon, 02 Mar 2026 09:00:00 GMT"), server);
        QCOMPARE(httpDate("Mon Mar  2 09:00:00 2026"), server);
        QVERIFY(!httpDate("yesterday").isValid() && !httpDate("").isValid());
        // Retry-After: seconds, or a date read against the same answer's own
        // date; at most two minutes; nothing for what cannot be read or is past.
        const QList<std::tuple<QByteArray, QDateTime, qint64>> waits{
            {"20", {}, 20000},
            {" 0 ", {}, 0},
            {"-5", {}, 0},
            {"", {}, 0},
            {"soon", {}, 0},
            {"100000", {}, 120000},
            {"Mon, 02 Mar 2026 09:00:30 GMT", server, 30000},
            {"Mon, 02 Mar 2026 09:00:30 GMT", {}, 120000}, // by our clock, ten minutes off
            {"Mon, 02 Mar 2026 08:59:00 GMT", server, 0}};
        for (const auto& [value, serverNow, ms] : waits)
            QCOMPARE(retryAfterMs(value, serverNow, here), ms);

        // A readiness poll throttled with a Retry-After waits as long as asked;
        // a wait that ends among such answers says the server was busy.
        qint64 pause = -1;
        QVERIFY(!readinessStep(429, F::None, {{"poll_after_ms", 300}}, 20000, 0, &pause));
        QCOMPARE(pause, 20000);
        QVERIFY(!readinessStep(503, F::None, {{"poll_after_ms", 300}}, 0, 0, &pause));
        QCOMPARE(pause, 300);
        const StreamOutcome busy = readinessTimedOut(429);
        QVERIFY(busy.failure == F::Throttled && busy.text.contains("busy"));
        QCOMPARE(readinessTimedOut(200).failure, F::NoAnswer);
        // A lease the server asked to wait is not sent before then, however due.
        const LeasePace pace{15000, 4, 4, 0};
        QCOMPARE(pickLeases({{"a", 0, 15000, false, 20000}}, 16000, pace).nextDueMs, qint64(20000));
        QCOMPARE(pickLeases({{"a", 0, 15000, false, 20000}}, 20000, pace).now, QStringList{"a"});
    }

    // Leases answered slowly are sent more at a time, so that every stream
    // of a wall of 36 is renewed within 20 s of its last renewal (a 30 s
    // lease) with answers of 3 s, 5 s and 8 s: on a server known to be that
    // slow, and on one that turns slow all at once as the wall starts (its
    // leases begun together, their first renewals spread; the leases on their
    // way count for the pace before their answers come, which alone took
    // 23 s); with the window free, and so busy that it takes up an answer or a
    // timer only in the first fifth of each second. A quick server's leases
    // go four at a time; a lease begins at most half its interval early.
    void slowLeasesGoMoreAtATimeWithHeadroom()
    {
        QCOMPARE((QList<int>{leasePlaces(36, 3000, 15000), leasePlaces(36, 5000, 15000), leasePlaces(36, 50, 15000),
                             leasePlaces(200, 5000, 15000), leasePlaces(0, 5000, 15000), leasePlaces(36, 3000, 0)}),
                 (QList<int>{8, 12, 4, tun::kLeasesInFlightMost, 4, 4}));
        // First renewals of leases begun together: four a step, each step a
        // second earlier, never more than half the interval early; a lease
        // begun alone keeps its time, and a step with room takes the next.
        QList<qint64> begun;
        QList<qint64> spread;
        for (int i = 0; i < 40; ++i) {
            spread << firstRenewalEarlyMs(15000, begun, 4, 1000, 7500);
            begun << 15000 - spread.last();
        }
        QCOMPARE(spread.mid(0, 9), (QList<qint64>{0, 0, 0, 0, 1000, 1000, 1000, 1000, 2000}));
        QCOMPARE(*std::max_element(spread.cbegin(), spread.cend()), qint64(7000));
        QCOMPARE(firstRenewalEarlyMs(15000, {30000, 2000}, 4, 1000, 7500), qint64(0));
        QCOMPARE(firstRenewalEarlyMs(15000, {15000, 15000, 15000, 15000, 13500}, 4, 1000, 7500), qint64(1000));
        QCOMPARE(firstRenewalEarlyMs(15000, {15000}, 1, 0, 7500), qint64(0));
        // The pace counts the lease on its way longest; places grow with its wait.
        QCOMPARE((QList<qint64>{leaseAnswerMs(-1, -1, 5000), leaseAnswerMs(300, 1000, 5000),
                                leaseAnswerMs(6000, 1000, 5000)}),
                 (QList<qint64>{0, 4000, 6000}));
        QCOMPARE(leasePlaceGrowsAtMs(36, 1000, 12, 15000), qint64(6001));
        QCOMPARE(leasePlaces(36, 6001 - 1000, 15000), 13);
        QCOMPARE(leasePlaces(36, 6000 - 1000, 15000), 12);
        QCOMPARE(leasePlaceGrowsAtMs(36, 1000, tun::kLeasesInFlightMost, 15000), qint64(-1));
        QCOMPARE(leasePlaceGrowsAtMs(36, -1, 4, 15000), qint64(-1));
        // The window is free only in the first 200 ms of every second: an
        // event due meanwhile is taken up at the next free moment.
        const auto takenUp = [](qint64 t, bool busy) { return !busy || t % 1000 < 200 ? t : t - t % 1000 + 1000; };
        const auto longestGap = [&](qint64 answerMs, bool busy, bool paceKnown) {
            constexpr int kStreams = 36;
            constexpr qint64 kInterval = 15000;
            QHash<QString, LeaseState> leases;
            QList<qint64> dues;
            for (int i = 0; i < kStreams; ++i) {
                // Begun one after the other at once, as the client begins them.
                const qint64 early = firstRenewalEarlyMs(kInterval, dues, tun::kLeasesInFlight,
                                                         kInterval / tun::kLeaseSpreadSteps, kInterval / 2);
                dues << kInterval - early;
                leases.insert(QString::number(i), {QString::number(i), 0, kInterval, false, 0, early});
            }
            qint64 learned = paceKnown ? answerMs : 0;
            qint64 longest = 0;
            QList<std::tuple<qint64, QString, qint64>> onTheirWay; // answered at, key, sent at
            for (qint64 now = 0; now < 300000;) {
                for (qsizetype i = onTheirWay.size() - 1; i >= 0; --i) {
                    const auto [answered, key, sent] = onTheirWay.at(i);
                    if (takenUp(answered, busy) <= now) {
                        learned = now - sent;
                        onTheirWay.removeAt(i);
                    }
                }
                QList<LeaseState> free;
                for (const LeaseState& l : std::as_const(leases))
                    if (std::none_of(onTheirWay.cbegin(), onTheirWay.cend(),
                                     [&l](const auto& w) { return std::get<1>(w) == l.key; }))
                        free << l;
                qint64 oldestSent = -1;
                for (const auto& w : std::as_const(onTheirWay))
                    oldestSent = oldestSent < 0 ? std::get<2>(w) : std::min(oldestSent, std::get<2>(w));
                const qint64 pace = leaseAnswerMs(learned, oldestSent, now);
                const int places = leasePlaces(kStreams, pace, kInterval);
                const LeasePick p = pickLeases(
                    free, now, {kInterval, places, places - int(onTheirWay.size()), pace, tun::kLeasesInFlightMost});
                for (const QString& key : p.now) {
                    longest = std::max(longest, now - leases[key].triedMs);
                    leases[key].triedMs = now;
                    leases[key].earlyMs = 0;
                    onTheirWay.append({now + answerMs, key, now});
                }
                qint64 next = p.nextDueMs < 0 ? LLONG_MAX : takenUp(p.nextDueMs, busy);
                for (const auto& w : std::as_const(onTheirWay)) {
                    next = std::min(next, takenUp(std::get<0>(w), busy));
                    oldestSent = oldestSent < 0 ? std::get<2>(w) : std::min(oldestSent, std::get<2>(w));
                }
                const qint64 grows = leasePlaceGrowsAtMs(kStreams, oldestSent, int(onTheirWay.size()), kInterval);
                if (p.dueWaiting > 0 && grows >= 0)
                    next = std::min(next, takenUp(grows, busy));
                now = std::max(now + 1, next);
            }
            return longest;
        };
        for (const qint64 answerMs : {3000, 5000, 8000})
            for (const bool busy : {false, true})
                for (const bool paceKnown : {true, false}) {
                    const qint64 gap = longestGap(answerMs, busy, paceKnown);
                    QVERIFY2(gap <= 20000,
                             qPrintable(QStringLiteral("%1 ms answers%2%3: %4 ms between renewals")
                                            .arg(answerMs)
                                            .arg(busy ? ", busy window" : "")
                                            .arg(paceKnown ? "" : ", slowed at once")
                                            .arg(gap)));
                }
    }

    void failureKindsAndStreamAnswers()
    {
        const QList<std::pair<int, F>> statuses{{400, F::Refused},     {401, F::Refused},    {403, F::Forbidden},
                                                {404, F::NotFound},    {408, F::NoAnswer},   {429, F::Throttled},
                                                {500, F::ServerError}, {503, F::ServerError}};
        for (const auto& [status, kind] : statuses)
            QCOMPARE(failureOfStatus(status), kind);
        const QList<std::pair<QNetworkReply::NetworkError, F>> transport{
            {QNetworkReply::ConnectionRefusedError, F::Unreachable},
            {QNetworkReply::SslHandshakeFailedError, F::Unreachable},
            {QNetworkReply::RemoteHostClosedError, F::NoAnswer},
            {QNetworkReply::OperationCanceledError, F::NoAnswer},
            {QNetworkReply::ContentReSendError, F::NoAnswer}};
        for (const auto& [error, kind] : transport)
            QCOMPARE(failureOfTransport(error), kind);
        // Out of time before the request left: no connection was made, which
        // is not a server that took it and said nothing.
        QCOMPARE(failureOfTransport(QNetworkReply::OperationCanceledError, false), F::Unreachable);
        QCOMPARE(failureOfTransport(QNetworkReply::TimeoutError, false), F::Unreachable);
        QCOMPARE(failureOfTransport(QNetworkReply::TimeoutError, true), F::NoAnswer);
        QCOMPARE(failureOfTransport(QNetworkReply::RemoteHostClosedError, false), F::NoAnswer);
        QCOMPARE((QStringList{endpointText(QUrl("https://vms.example.org")), endpointText(QUrl("http://10.1.2.3")),
                              endpointText(QUrl("http://[fe80::1]:8480/x")), endpointText(QUrl("https:///"))}),
                 (QStringList{"vms.example.org:443", "10.1.2.3:80", "[fe80::1]:8480", ""}));
        // An answer that did not come whole: the connection failed after its
        // status, or its body is shorter than its length says (unless the
        // network layer decoded it from a coding).
        using E = QNetworkReply::NetworkError;
        QVERIFY(answerCutShort(E::RemoteHostClosedError, 10, "10", ""));
        QVERIFY(answerCutShort(E::OperationCanceledError, 0, "", ""));
        QVERIFY(answerCutShort(E::NoError, 9, " 10 ", ""));
        QVERIFY(answerCutShort(E::NoError, 9, "10", "Identity"));
        QVERIFY(!answerCutShort(E::NoError, 10, "10", ""));
        QVERIFY(!answerCutShort(E::NoError, 9, "", ""));
        QVERIFY(!answerCutShort(E::NoError, 9, "ten", ""));
        QVERIFY(!answerCutShort(E::NoError, 90, "10", "gzip"));
        QVERIFY(!answerCutShort(E::ContentNotFoundError, 10, "10", ""));
        QVERIFY(!answerCutShort(E::InternalServerError, 10, "10", ""));
        QCOMPARE(cutShortText(), QString("The server's answer was cut short."));
        // Relay addresses as the player's engine opens them: a link-local
        // host's zone as it is (the engine's suite of a zoned relay plays one).
        QCOMPARE((QStringList{relayUrl("10.1.2.3", 8565, "admin", "p@ss", "cam1"),
                              relayUrl("2001:db8::10", 8554, "admin", "wisp", "cam1"),
                              relayUrl("fe80::10%eth0", 8554, "admin", "wisp", "cam1"),
                              relayUrl("fe80::10%a/b", 8554, "admin", "wisp", "cam1")}),
                 (QStringList{"rtsp://admin:p%40ss@10.1.2.3:8565/cam1", "rtsp://admin:wisp@[2001:db8::10]:8554/cam1",
                              "rtsp://admin:wisp@[fe80::10%eth0]:8554/cam1",
                              "rtsp://admin:wisp@[fe80::10%25a/b]:8554/cam1"}));
        // The origin a stream's token belongs to: scheme, host and port, no user or path.
        QCOMPARE((QStringList{origin(QUrl("HTTPS://Vms.Example.org/api")), origin(QUrl("http://u:p@10.1.2.3:8480/x")),
                              origin(QUrl("http://[fe80::1]:8480")), origin(QUrl("https:///"))}),
                 (QStringList{"https://vms.example.org", "http://10.1.2.3:8480", "http://[fe80::1]:8480", ""}));
        // What no answer met is told in the program's words, whatever the
        // network layer met (the suite of operations walks those a socket here
        // can meet; a name that is not known, a certificate, a proxy cannot be).
        const QList<std::pair<QNetworkReply::NetworkError, const char*>> words{
            {QNetworkReply::HostNotFoundError, "The server\u2019s address could not be found."},
            {QNetworkReply::SslHandshakeFailedError, "The secure connection to the server could not be made."},
            {QNetworkReply::TemporaryNetworkFailureError, "The connection to the server dropped before it answered."},
            {QNetworkReply::ProxyConnectionRefusedError, "The server can\u2019t be reached."},
            {QNetworkReply::UnknownNetworkError, "The server can\u2019t be reached."}};
        for (const auto& [error, text] : words)
            QCOMPARE(transportWords(error), QString::fromUtf8(text));
        QCOMPARE(statusWords(403), QString("The server refused this request (HTTP 403)."));
        QCOMPARE(statusWords(504), QString("The server failed to answer this request (HTTP 504)."));
        // A session that ended (a 401 whose renewal was refused, or one held
        // back once it had) ends a start or a readiness wait as such, whatever
        // the server said of the token.
        qint64 never = -1;
        const QString ended = "Your session has expired. Please sign in again.";
        const auto expired = startFailure(401, ended, F::Expired, {{"message", "Given token not valid"}});
        QVERIFY(expired && expired->text == ended && expired->failure == F::Expired);
        const auto pollEnded = readinessStep(0, F::Expired, {}, 0, 0, &never);
        QVERIFY(pollEnded && pollEnded->text == ended && pollEnded->failure == F::Expired && never == -1);
        // A camera is offline when the server says so, in any letter case.
        QCOMPARE(streamFailure(400, F::None, "Camera is OFFLINE."), F::Offline);
        QCOMPARE(streamFailure(200, F::None, "Licence full"), F::Refused);
        QCOMPARE(streamFailure(0, F::NoAnswer, ""), F::NoAnswer);
        QCOMPARE(streamFailure(503, F::None, "Busy"), F::ServerError);
        // Outages keep a remembered sign-in; refusals and an ended session do not.
        for (F kind : {F::Unreachable, F::NoAnswer, F::Throttled, F::ServerError})
            QVERIFY(isOutage(kind));
        for (F kind : {F::None, F::Refused, F::Forbidden, F::NotFound, F::Expired, F::Offline})
            QVERIFY(!isOutage(kind));
        // A start answer: the text shown and its kind, or none when the start goes on.
        const QList<std::tuple<int, const char*, QString, F>> rows{
            {429, "{}", "The server is busy opening cameras. Try again in a moment.", F::Throttled},
            {409, R"({"message":"Error"})", "The server could not open this camera right now.", F::Refused},
            {500, "{}", "Could not start the stream (HTTP 500).", F::ServerError},
            {0, "{}", "Connection refused", F::Unreachable},
            {200, R"({"accepted":"yes","stream_id":"s"})", "The server refused to open this camera.", F::Refused},
            {200, R"({"accepted":false,"message":"Licence full"})", "Licence full", F::Refused},
            {200, R"({"accepted":true})", "The server did not return a stream id.", F::ServerError}};
        for (const auto& [status, json, text, kind] : rows) {
            const auto failed =
                startFailure(status, "Connection refused", F::Unreachable, QJsonDocument::fromJson(json).object());
            QVERIFY2(failed && failed->text == text && failed->failure == kind, json);
        }
        QVERIFY(!startFailure(200, {}, F::None, {{"stream_id", 7}}));
        QVERIFY(!startFailure(200, {}, F::None, {{"accepted", true}, {"stream_id", "s1"}}));
        // A readiness answer ends the wait (ready, or failed) or sets the pause
        // before the next poll; errors other than 408 and 429 end it at once.
        const QString late = "The server didn\u2019t finish preparing this video in time. Try again.";
        const QList<std::tuple<int, QJsonObject, qint64, QString, F, qint64>> polls{
            {200, {{"ready", true}}, 0, "", F::None, -1},
            {200, {{"ready", "true"}, {"poll_after_ms", 50}}, 0, "", F::None, 300},
            {503, {}, 59000, "", F::None, 750},
            {429, {{"poll_after_ms", 10000}}, 0, "", F::None, 3000},
            {0, {}, 0, "", F::None, 750},
            {200, {{"ready", false}}, 60001, late, F::NoAnswer, -1},
            {404, {}, 0, "The server could not prepare this stream (HTTP 404).", F::NotFound, -1},
            {403, {{"message", "No rights"}}, 0, "No rights", F::Forbidden, -1}};
        for (const auto& [status, payload, elapsed, text, kind, pause] : polls) {
            qint64 after = -1;
            const auto step = readinessStep(status, F::NoAnswer, payload, 0, elapsed, &after);
            QCOMPARE(after, pause);
            QCOMPARE(step.has_value(), pause < 0);
            if (step)
                QVERIFY(step->text == text && step->failure == kind);
        }
    }

    void redirectsRelayCandidatesAndRoutes()
    {
        const QList<std::tuple<int, QByteArray, QByteArray>> hops{{303, "POST", "GET"},
                                                                  {302, "POST", "GET"},
                                                                  {301, "GET", "GET"},
                                                                  {307, "POST", "POST"},
                                                                  {308, "POST", "POST"}};
        for (const auto& [status, verb, next] : hops)
            QCOMPARE(redirectVerb(status, verb), next);
        QVERIFY(!isRedirect(304) && isRedirect(308));
        QVERIFY(sameOrigin(QUrl("http://127.0.0.1:80/a"), QUrl("http://127.0.0.1/b")));
        QVERIFY(!sameOrigin(QUrl("https://a.example/a"), QUrl("http://a.example/a")));
        QVERIFY(!sameOrigin(QUrl("https://a.example/a"), QUrl("https://b.example/a")));
        QCOMPARE(relayCandidates("relay.lan", 9000, "srv", "10.20.0.8"), (QList<Endpoint>{{"relay.lan", 9000}}));
        QCOMPARE(relayCandidates("", 8565, "srv", "10.20.0.8"), (QList<Endpoint>{{"srv", 8565}, {"10.20.0.8", 8565}}));
        QCOMPARE(relayCandidates("", 9000, "10.20.0.8", "10.20.0.8"), (QList<Endpoint>{{"10.20.0.8", 9000}}));
        QVERIFY(relayUnreachableText({{"::1", 18565}}).contains(QStringLiteral("([::1]:18565)")));
        QCOMPARE(relayUnreachableText({{"srv", 8565}, {"10.20.0.8", 8565}}),
                 QString("The video relay isn\u2019t reachable from here (srv:8565, 10.20.0.8:8565); video uses the "
                         "public HLS route."));
        QCOMPARE((QList<int>{portFromText("abc"), portFromText("99999999999"), portFromText("8554")}),
                 (QList<int>{0, 0, 8554}));
        // The public route needs a ticket whose port answers; then the relay; then HLS.
        QCOMPARE(chooseRoute(true, false, false), StreamRoute::Hls);
    }
};

KVR_TEST_MAIN(ApiRulesTest)

#include "tst_api_rules.moc"
